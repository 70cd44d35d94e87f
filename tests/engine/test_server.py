"""server.py as a real service: started with the built translation model and
the faster-whisper "base" model, asked over HTTP with real speech."""

from __future__ import annotations

import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import httpx
import pytest

import models
from worker_stubs import harness


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _server_env(tmp: Path, **extra: str) -> dict:
    env = dict(os.environ, PYTHONUTF8="1", HF_HOME=str(tmp / "hf-home"), TMPDIR=str(tmp / "tmp"))
    (tmp / "tmp").mkdir(exist_ok=True)
    env.update(extra)
    return env


def _install(base: Path, with_model: Path | None) -> Path:
    app = base / "Quovina" / "program" / "app"
    app.mkdir(parents=True)
    shutil.copyfile(harness.PAYLOAD / "server.py", app / "server.py")
    if with_model is not None:
        models.copy_model(with_model, app.parent / "models" / "ct2fast-opus-mt-en-fr")
    return base / "Quovina"


class Service:
    def __init__(self, root: Path, tmp: Path, whisper: Path | None):
        """whisper: the --model argument; None for the default, "base"."""
        self.root = root
        self.tmp = tmp
        self.port = _free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.log_path = tmp / "server.err"
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [sys.executable, str(root / "program" / "app" / "server.py"), *(["--model", str(whisper)] if whisper else []),
             "--port", str(self.port)],
            cwd=root / "program" / "app",
            env=_server_env(tmp, HF_HUB_OFFLINE="1"),
            stdout=subprocess.DEVNULL,
            stderr=self._log,
        )
        deadline = time.monotonic() + 120
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("server exited: " + self.log())
            try:
                httpx.get(self.url + "/health", timeout=2)
                break
            except httpx.TransportError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def log(self) -> str:
        return self.log_path.read_text(encoding="utf-8", errors="replace")

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._log.close()

    def transcribe(self, audio: tuple | None, **fields: str) -> httpx.Response:
        files = {"audio": audio} if audio is not None else None
        return httpx.post(self.url + "/transcribe", files=files, data=fields, timeout=120)


@pytest.fixture(scope="module")
def service(tmp_path_factory, opus_mt_model):
    """The service as started on an installation: "base" is the installed speech model (found
    offline, with the library's cache left empty)."""
    tmp = tmp_path_factory.mktemp("server")
    root = _install(tmp, opus_mt_model)
    os.symlink(models.cached_whisper_base_hub(), root / "program" / "models" / "faster-whisper-base")
    running = Service(root, tmp, None)
    yield running
    running.stop()


def wav(path: Path, name: str | None = None) -> tuple:
    return (name if name is not None else path.name, path.read_bytes(), "application/octet-stream")


def test_health_and_cross_origin(service):
    response = httpx.get(service.url + "/health", headers={"Origin": "http://example.test"})
    assert response.status_code == 200
    assert response.json() == {
        "status": "ok",
        "whisper_loaded": True,
        "translation_en_fr": True,
        "translation_engine": "CTranslate2 OPUS-MT",
    }
    assert response.headers["Access-Control-Allow-Origin"] in ("*", "http://example.test")


def test_listens_on_loopback_only(service):
    # /proc/net/tcp lists listening sockets with their bound address in hex.
    port_hex = f"{service.port:04X}"
    bound = [
        line.split()[1]
        for line in Path("/proc/net/tcp").read_text().splitlines()[1:]
        if line.split()[1].endswith(":" + port_hex) and line.split()[3] == "0A"
    ]
    assert bound == ["0100007F:" + port_hex]
    assert not any(
        line.split()[1].endswith(":" + port_hex) for line in Path("/proc/net/tcp6").read_text().splitlines()[1:]
    )


def test_speech_is_transcribed_and_english_translated(service, english_speech, french_speech):
    cases = [
        # fields, speech, expected language, translated?
        ({"sequence": "12"}, english_speech, "en", True),
        ({"sequence": "13", "source": "EN", "target": "FR"}, english_speech, "en", True),
        ({"sequence": "14", "source": "es"}, english_speech, "en", False),
        ({"sequence": "15", "target": "de"}, english_speech, "en", False),
        ({"sequence": "16", "source": "en"}, french_speech, "fr", False),
    ]
    # Sent together: recognition and translation are serialised by their own
    # locks, so concurrent requests must all succeed.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        responses = list(pool.map(lambda case: service.transcribe(wav(case[1]), **case[0]), cases))

    for (fields, _, language, translated), response in zip(cases, responses):
        assert response.status_code == 200, response.text
        body = response.json()
        assert body["status"] == "ok"
        assert body["sequence"] == fields["sequence"]
        assert body["language"] == language
        assert 0.5 < body["language_probability"] <= 1.0
        assert body["translated_text"] == (models.DEFAULT_OUTPUT if translated else "")
        words = body["original_text"].lower()
        if language == "en":
            assert "hello" in words and "test" in words
        else:
            assert "bonjour" in words
    assert list((service.tmp / "tmp").iterdir()) == []


def test_upload_without_extension(service, english_speech):
    response = service.transcribe(wav(english_speech, "segment"), sequence="21")
    assert response.status_code == 200, response.text
    assert response.json()["status"] == "ok"
    assert "hello" in response.json()["original_text"].lower()
    assert list((service.tmp / "tmp").iterdir()) == []


def test_silence_is_no_speech(service, tmp_path):
    silence = models.make_silence_wav(tmp_path / "silence.wav", seconds=2.0)
    response = service.transcribe(wav(silence), sequence="31")
    assert response.status_code == 200
    body = response.json()
    assert body["status"] == "no_speech"
    assert body["sequence"] == "31"
    assert body["original_text"] == "" and body["translated_text"] == ""
    assert isinstance(body["language"], str)
    assert isinstance(body["language_probability"], float)


def test_missing_audio_field(service, english_speech):
    response = httpx.post(
        service.url + "/transcribe",
        data={"sequence": "41", "source": "en", "target": "fr"},
        files={"other": ("a.wav", english_speech.read_bytes())},
        timeout=30,
    )
    assert response.status_code == 400
    assert response.json() == {"error": "Fichier audio manquant."}


def test_undecodable_audio_gets_500_and_service_goes_on(service):
    response = service.transcribe(("clip.webm", b"this is not audio at all" * 10, "audio/webm"), sequence="51")
    assert response.status_code == 500
    body = response.json()
    assert body["sequence"] == "51"
    assert "Invalid data" in body["error"]
    log = service.log()
    assert "ERROR Erreur pendant la transcription ou la traduction" in log
    assert "Traceback (most recent call last)" in log
    assert httpx.get(service.url + "/health").status_code == 200
    assert list((service.tmp / "tmp").iterdir()) == []


def test_deleted_model_file_shows_in_health_but_translation_goes_on(service, english_speech):
    target = service.root / "program" / "models" / "ct2fast-opus-mt-en-fr" / "target.spm"
    saved = target.read_bytes()
    target.unlink()
    try:
        assert httpx.get(service.url + "/health").json()["translation_en_fr"] is False
        response = service.transcribe(wav(english_speech), sequence="61")
        assert response.json()["translated_text"] == models.DEFAULT_OUTPUT
    finally:
        target.write_bytes(saved)
    assert httpx.get(service.url + "/health").json()["translation_en_fr"] is True


def test_start_without_translation_model(tmp_path, whisper_model):
    root = _install(tmp_path, None)
    result = subprocess.run(
        [sys.executable, str(root / "program" / "app" / "server.py"), "--model", str(whisper_model), "--port", str(_free_port())],
        env=_server_env(tmp_path, HF_HUB_OFFLINE="1"),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 1
    assert result.stderr.strip().splitlines()[-1] == "Modèle OPUS-MT anglais-français absent. Relancez INSTALLER_AUTOMATIQUE.bat."


def test_port_in_use_ends_the_process(tmp_path, opus_mt_model, whisper_model):
    root = _install(tmp_path, opus_mt_model)
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = subprocess.run(
            [sys.executable, str(root / "program" / "app" / "server.py"), "--model", str(whisper_model), "--port", str(port)],
            env=_server_env(tmp_path, HF_HUB_OFFLINE="1"),
            capture_output=True,
            text=True,
            timeout=120,
        )
    assert result.returncode == 1
    assert "in use" in result.stderr


def _load_server_module(root: Path):
    return harness.load_script(root / "program" / "app" / "server.py")


def test_requests_before_whisper_is_loaded(tmp_path, english_speech):
    server = _load_server_module(_install(tmp_path, None))
    client = server.create_app().test_client()
    response = client.post("/transcribe", data={"audio": (english_speech.open("rb"), "segment.wav")})
    assert response.status_code == 503
    assert response.get_json() == {"error": "Whisper n'est pas chargé."}
    health = client.get("/health").get_json()
    assert health["whisper_loaded"] is False and health["translation_en_fr"] is False
    with pytest.raises(RuntimeError, match="Le moteur de traduction n'est pas chargé."):
        server.translate_text("hello")
    assert server.translate_text("   ") == ""


@pytest.mark.parametrize(
    "filename, suffix",
    [
        ("clip.wav", ".wav"),
        ("a.b.ogg", ".ogg"),
        ("segment", ".webm"),
        ("", ".webm"),
        (None, ".webm"),
        ("trailing.", ".webm"),
        ("x.webm:stream", ".webm"),
        ("..\\..\\evil.exe\\seg", ".webm"),
    ],
)
def test_upload_suffix(tmp_path, filename, suffix):
    server = _load_server_module(_install(tmp_path, None))
    assert server.upload_suffix(filename) == suffix


def _install_models(root: Path, tmp: Path, hub):
    return subprocess.run(
        [sys.executable, str(root / "program" / "app" / "server.py"), "--install-models"],
        env=_server_env(tmp, HF_ENDPOINT=hub.url, HF_HUB_DISABLE_TELEMETRY="1"),
        capture_output=True,
        text=True,
        timeout=120,
    )


def test_install_models_from_the_hub(tmp_path, hub, opus_mt_model):
    hub.add_folder("michaelfeil/ct2fast-opus-mt-en-fr", "a" * 40, opus_mt_model, branch="main")
    root = _install(tmp_path, None)
    result = _install_models(root, tmp_path, hub)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == "Modèle de traduction anglais -> français installé."
    folder = root / "program" / "models" / "ct2fast-opus-mt-en-fr"
    for name in ("model.bin", "config.json", "shared_vocabulary.txt", "source.spm", "target.spm"):
        assert (folder / name).read_bytes() == (opus_mt_model / name).read_bytes()
    steps = [line.split(" INFO ", 1)[1] for line in result.stderr.splitlines() if " INFO Sous-étape" in line]
    assert steps == [
        "Sous-étape 1/5 : moteur CTranslate2 (model.bin)",
        "Sous-étape 2/5 : configuration CTranslate2",
        "Sous-étape 3/5 : vocabulaire CTranslate2",
        "Sous-étape 4/5 : tokenizer anglais",
        "Sous-étape 5/5 : tokenizer français",
    ]
    assert "Modèle OPUS-MT anglais -> français installé et vérifié." in result.stderr

    again = _install_models(root, tmp_path, hub)
    assert again.returncode == 0
    assert "Modèle OPUS-MT anglais -> français déjà présent et complet." in again.stderr


@pytest.mark.parametrize(
    "mode, data, message",
    [
        ("missing", None, "404"),
        ("normal", b"", "Le fichier source.spm n'a pas été téléchargé correctement."),
    ],
)
def test_install_models_failure_keeps_fetched_files(tmp_path, hub, opus_mt_model, mode, data, message):
    hub.add_folder("michaelfeil/ct2fast-opus-mt-en-fr", "b" * 40, opus_mt_model, branch="main")
    hub.set_mode("michaelfeil/ct2fast-opus-mt-en-fr", "b" * 40, "source.spm", mode, data)
    root = _install(tmp_path, None)
    result = _install_models(root, tmp_path, hub)
    assert result.returncode == 1
    assert "Traceback (most recent call last)" in result.stderr
    assert message in result.stderr
    folder = root / "program" / "models" / "ct2fast-opus-mt-en-fr"
    assert all((folder / n).stat().st_size > 0 for n in ("model.bin", "config.json", "shared_vocabulary.txt"))
    assert not (folder / "target.spm").exists()
