"""worker_bootstrap.py run as the application runs it: a real interpreter, a
real install tree, a stand-in worker.py, and the files it leaves behind."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

from worker_stubs import harness

START_RECORD = ("Démarrage du moteur de traitement.", 1, False, "")


def run_bootstrap(python: str, root: Path, *args: str, timeout: float = 60):
    app = root / "program" / "app"
    env = dict(os.environ, PYTHONUTF8="1", QUOVINA_MODE="rapide")
    return subprocess.run(
        [python, str(app / "worker_bootstrap.py"), *args],
        cwd=app,
        env=env,
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=timeout,
    )


def install(tmp_path: Path, worker_source: str | None) -> Path:
    root = tmp_path / "Quovina"
    app = root / "program" / "app"
    app.mkdir(parents=True)
    shutil.copyfile(harness.PAYLOAD / "worker_bootstrap.py", app / "worker_bootstrap.py")
    if worker_source is not None:
        (app / "worker.py").write_text(textwrap.dedent(worker_source), encoding="utf-8")
    return root


def read_status(root: Path) -> dict:
    return json.loads((root / "program" / "status.json").read_bytes().decode("utf-8"))


def log_lines(root: Path) -> list[str]:
    raw = (root / "program" / "worker.log").read_bytes()
    assert b"\n" not in raw.replace(b"\r\n", b""), "every line of worker.log must end with CR LF"
    return raw.decode("utf-8").split("\r\n")[:-1]


ENDINGS = [
    # id, worker source, exit code, last log line, final record (message, percent, done) or None
    ("sys_exit_0", "import sys\nsys.exit(0)\n", 0, "Fin du worker avec SystemExit(0).", None),
    ("returns", "value = 1\n", 0, "", None),
    ("exit_none", "raise SystemExit\n", 0, "Fin du worker avec SystemExit(0).", None),
    ("exit_3", "raise SystemExit(3)\n", 3, "Fin du worker avec SystemExit(3).", None),
    ("exit_text", "raise SystemExit('arrêt demandé')\n", 1, "Fin du worker avec SystemExit(1).", None),
    (
        "argparse_refusal",
        """
        import argparse
        parser = argparse.ArgumentParser()
        parser.add_argument("source")
        parser.add_argument("--output-type", choices=["video", "audio"], default="video")
        parser.parse_args()
        """,
        2,
        "Fin du worker avec SystemExit(2).",
        None,
    ),
    (
        "import_error",
        "import quovina_missing_library_for_test\n",
        1,
        "ModuleNotFoundError: No module named 'quovina_missing_library_for_test'",
        ("Erreur interne du moteur.", 0, True),
    ),
    (
        "keyboard_interrupt",
        "raise KeyboardInterrupt\n",
        1,
        "KeyboardInterrupt",
        ("Erreur interne du moteur.", 0, True),
    ),
]


@pytest.mark.parametrize("source, code, last_line, final", [e[1:] for e in ENDINGS], ids=[e[0] for e in ENDINGS])
def test_every_way_the_worker_ends(tmp_path, engine_python, source, code, last_line, final):
    root = install(tmp_path, source)
    result = run_bootstrap(engine_python, root, "C:\\vidéos\\clip.mp4", "--output-type", "bogus")

    assert result.returncode == code, result.stderr
    lines = log_lines(root)
    assert lines[0] == "Quovina V2.13.4 - journal du moteur"
    assert lines[-1] == last_line
    status = read_status(root)
    if final is None:
        # Arguments refused or success without a record of the worker's own:
        # the start record stays.
        assert (status["message"], status["percent"], status["done"], status["error"]) == START_RECORD
    else:
        message, percent, done = final
        assert (status["message"], status["percent"], status["done"]) == (message, percent, done)
        assert "Traceback (most recent call last)" in status["error"]
        assert last_line in status["error"]
        assert "Traceback (most recent call last)" in "\n".join(lines)
    if "arrêt" in source:
        assert "arrêt demandé" in result.stderr
    if "argparse" in source:
        assert "invalid choice: 'bogus'" in result.stderr


def test_header_arguments_and_worker_argv(tmp_path, engine_python):
    root = install(
        tmp_path,
        """
        import json, sys
        from pathlib import Path
        Path(__file__).with_name("argv.json").write_text(json.dumps([sys.argv, __name__]), encoding="utf-8")
        sys.exit(0)
        """,
    )
    args = ["https://youtu.be/x?a=1&b=2", "--voice-name", "Microsoft Hortense", "--output-dir", "C:\\Mes vidéos\\l'été"]
    result = run_bootstrap(engine_python, root, *args)
    assert result.returncode == 0, result.stderr

    app = root / "program" / "app"
    argv, name = json.loads((app / "argv.json").read_text(encoding="utf-8"))
    assert name == "__main__"
    assert Path(argv[0]) == (app / "worker.py").resolve()
    assert argv[1:] == args

    lines = log_lines(root)
    program = (root / "program").resolve()
    assert lines[:6] == [
        "Quovina V2.13.4 - journal du moteur",
        "Python: " + lines[1][len("Python: ") :],
        "Worker: " + str(program / "app" / "worker.py"),
        "Racine canonique: " + str(program),
        "Arguments: " + repr(args),
        "",
    ]
    assert Path(lines[1][len("Python: ") :]).exists()
    assert lines[6:] == ["Fin du worker avec SystemExit(0)."]


def test_start_record_bytes(tmp_path, engine_python):
    root = install(tmp_path, "import sys\nsys.exit(0)\n")
    assert run_bootstrap(engine_python, root).returncode == 0
    raw = (root / "program" / "status.json").read_bytes()
    prefix = '{"percent": 1, "message": "Démarrage du moteur de traitement.", "done": false, "error": "", "output": "", "timestamp": '
    assert raw.startswith(prefix.encode("utf-8"))
    assert not raw.startswith(b"\xef\xbb\xbf") and not raw.endswith(b"\n") and raw.endswith(b"}")
    assert float(raw[len(prefix.encode("utf-8")) : -1]) > 1.7e9
    assert sorted(p.name for p in (root / "program").iterdir()) == ["app", "status.json", "worker.log"]


def test_missing_worker(tmp_path, engine_python):
    root = install(tmp_path, None)
    result = run_bootstrap(engine_python, root, "clip.mp4")
    assert result.returncode == 1
    worker = (root / "program" / "app" / "worker.py").resolve()
    sentence = f"Le moteur worker.py est introuvable : {worker}"
    assert log_lines(root)[-1] == sentence
    status = read_status(root)
    assert (status["percent"], status["message"], status["done"], status["error"]) == (
        0,
        "Erreur au démarrage du moteur.",
        True,
        sentence,
    )


def test_long_traceback_is_cut_in_status_but_whole_in_log(tmp_path, engine_python):
    root = install(tmp_path, "raise RuntimeError('début ' + 'x' * 6000 + ' fin')\n")
    assert run_bootstrap(engine_python, root).returncode == 1
    error = read_status(root)["error"]
    assert len(error) == 4000
    assert error.rstrip().endswith(" fin')") or error.rstrip().endswith(" fin")
    log = "\r\n".join(log_lines(root))
    assert "RuntimeError: début " in log and "x" * 6000 in log


def test_previous_log_and_status_are_replaced(tmp_path, engine_python):
    root = install(tmp_path, "raise ValueError('premier')\n")
    assert run_bootstrap(engine_python, root).returncode == 1
    (root / "program" / "app" / "worker.py").write_text("import sys\nsys.exit(0)\n", encoding="utf-8")
    assert run_bootstrap(engine_python, root).returncode == 0
    assert "premier" not in "\n".join(log_lines(root))
    assert read_status(root)["done"] is False


def test_status_that_cannot_be_replaced_costs_a_log_line(tmp_path, engine_python):
    root = install(tmp_path, "import sys\nsys.exit(0)\n")
    (root / "program" / "status.json").mkdir()
    result = run_bootstrap(engine_python, root)
    assert result.returncode == 0, result.stderr
    lines = log_lines(root)
    assert lines[6].startswith("AVERTISSEMENT : impossible de mettre à jour status.json : ")
    assert lines[-1] == "Fin du worker avec SystemExit(0)."
    assert [p.name for p in (root / "program").iterdir() if p.name.endswith(".tmp")] == []


def test_unwritable_log_fails_before_any_record(tmp_path, engine_python):
    root = install(tmp_path, "import sys\nsys.exit(0)\n")
    (root / "program" / "worker.log").mkdir()
    result = run_bootstrap(engine_python, root)
    assert result.returncode == 1
    assert "Traceback" in result.stderr
    assert not (root / "program" / "status.json").exists()


@pytest.mark.parametrize(
    "args, code, final_message",
    [
        (["clip.mp4", "--output-type", "bogus"], 2, None),
        (["/nowhere/clip.mp4"], 1, "Erreur pendant le traitement."),
    ],
    ids=["arguments_refused", "job_fails"],
)
def test_with_the_real_worker(tmp_path, engine_python, args, code, final_message):
    root = install(tmp_path, (harness.PAYLOAD / "worker.py").read_text(encoding="utf-8"))
    result = run_bootstrap(engine_python, root, *args)
    assert result.returncode == code, result.stderr
    assert log_lines(root)[-1] == f"Fin du worker avec SystemExit({code})."
    status = read_status(root)
    if final_message is None:
        assert (status["message"], status["percent"], status["done"], status["error"]) == START_RECORD
        assert not (root / "program" / "work").exists()
    else:
        assert (status["message"], status["percent"], status["done"]) == (final_message, 0, True)
        assert status["error"]
