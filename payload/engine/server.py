"""Moteur local de Quovina V2.13.4.

A small HTTP service on the loopback interface: it transcribes a short audio
segment with faster-whisper and, when the segment is English, translates the
text into French with the OPUS-MT model on CTranslate2. Started by hand with
the runtime's interpreter; it can also install the English-to-French model.
"""

from __future__ import annotations

import argparse
import logging
import os
import re
import sys
import tempfile
import threading
from pathlib import Path

HOST = "127.0.0.1"
PORT = 8765
TRANSLATION_REPO = "michaelfeil/ct2fast-opus-mt-en-fr"
ROOT = Path(__file__).resolve().parent.parent
TRANSLATION_MODEL_DIR = ROOT / "models" / "ct2fast-opus-mt-en-fr"
TRANSLATION_FILES = ("model.bin", "config.json", "shared_vocabulary.txt", "source.spm", "target.spm")
# faster-whisper "base" as the installer leaves it (model_installer.py --install-speech).
SPEECH_MODEL_DIR = ROOT / "models" / "faster-whisper-base"
SPEECH_FILES = ("model.bin", "config.json", "tokenizer.json", "vocabulary.txt")
INSTALL_STEPS = (
    ("model.bin", "Sous-étape 1/5 : moteur CTranslate2 (model.bin)"),
    ("config.json", "Sous-étape 2/5 : configuration CTranslate2"),
    ("shared_vocabulary.txt", "Sous-étape 3/5 : vocabulaire CTranslate2"),
    ("source.spm", "Sous-étape 4/5 : tokenizer anglais"),
    ("target.spm", "Sous-étape 5/5 : tokenizer français"),
)
DEFAULT_UPLOAD_NAME = "segment.webm"
DEFAULT_SUFFIX = ".webm"
# The upload's extension only hints the container to the decoder; anything
# beyond a short alphanumeric suffix (a stream name after ':', say) is not
# allowed to shape the temporary file's path.
SAFE_SUFFIX = re.compile(r"\.[A-Za-z0-9]{1,16}")

LOGGER = logging.getLogger("quovina.server")

# Process-wide state shared by every request thread.
whisper_model = None
translator = None
sp_source = None
sp_target = None
model_lock = threading.Lock()
translation_lock = threading.Lock()


def _file_ok(path: Path) -> bool:
    try:
        return path.is_file() and path.stat().st_size > 0
    except OSError:
        return False


def translation_available() -> bool:
    return all(_file_ok(TRANSLATION_MODEL_DIR / name) for name in TRANSLATION_FILES)


def install_translation_model() -> None:
    if translation_available():
        LOGGER.info("Modèle OPUS-MT anglais -> français déjà présent et complet.")
        return
    from huggingface_hub import hf_hub_download

    TRANSLATION_MODEL_DIR.mkdir(parents=True, exist_ok=True)
    LOGGER.info("Installation du modèle OPUS-MT anglais -> français...")
    for filename, step in INSTALL_STEPS:
        LOGGER.info(step)
        target = TRANSLATION_MODEL_DIR / filename
        if _file_ok(target):
            LOGGER.info("Déjà présent : %s", filename)
            continue
        LOGGER.info("Téléchargement : %s (%s)", filename, TRANSLATION_REPO)
        hf_hub_download(repo_id=TRANSLATION_REPO, filename=filename, local_dir=str(TRANSLATION_MODEL_DIR))
        if not _file_ok(target):
            raise RuntimeError(f"Le fichier {filename} n'a pas été téléchargé correctement.")
    if not translation_available():
        missing = [name for name in TRANSLATION_FILES if not (TRANSLATION_MODEL_DIR / name).exists()]
        raise RuntimeError(
            "Le modèle de traduction reste incomplet. Fichiers manquants : " + ", ".join(missing)
        )
    LOGGER.info("Modèle OPUS-MT anglais -> français installé et vérifié.")


def load_translation() -> None:
    global translator, sp_source, sp_target
    import ctranslate2
    import sentencepiece

    LOGGER.info("Chargement du moteur de traduction OPUS-MT...")
    translator = ctranslate2.Translator(str(TRANSLATION_MODEL_DIR), device="cpu", compute_type="int8")
    sp_source = sentencepiece.SentencePieceProcessor(model_file=str(TRANSLATION_MODEL_DIR / "source.spm"))
    sp_target = sentencepiece.SentencePieceProcessor(model_file=str(TRANSLATION_MODEL_DIR / "target.spm"))


def load_whisper(model_name: str) -> None:
    global whisper_model
    from faster_whisper import WhisperModel

    if model_name == "base" and all(_file_ok(SPEECH_MODEL_DIR / name) for name in SPEECH_FILES):
        LOGGER.info("Chargement de faster-whisper (%s).", SPEECH_MODEL_DIR)
        whisper_model = WhisperModel(str(SPEECH_MODEL_DIR), device="cpu", compute_type="int8")
        return
    LOGGER.info("Chargement de faster-whisper (%s). Le premier lancement peut télécharger le modèle.", model_name)
    # A model fetched by name is kept in the models folder, not in the user's profile.
    whisper_model = WhisperModel(model_name, device="cpu", compute_type="int8", download_root=str(ROOT / "models"))


def translate_text(text: str) -> str:
    if not text or not text.strip():
        return ""
    if translator is None:
        raise RuntimeError("Le moteur de traduction n'est pas chargé.")
    with translation_lock:
        # Converted from Marian: the end-of-sequence token must be explicit.
        tokens = sp_source.encode(text, out_type=str) + ["</s>"]
        results = translator.translate_batch([tokens], beam_size=1)
        pieces = [piece for piece in results[0].hypotheses[0] if piece not in ("</s>", "<pad>")]
        return sp_target.decode(pieces).strip()


def upload_suffix(filename: str | None) -> str:
    suffix = os.path.splitext(filename or DEFAULT_UPLOAD_NAME)[1]
    return suffix if SAFE_SUFFIX.fullmatch(suffix) else DEFAULT_SUFFIX


def transcribe_file(path: str) -> tuple[str, str, float]:
    with model_lock:
        segments, info = whisper_model.transcribe(
            path,
            beam_size=1,
            vad_filter=True,
            condition_on_previous_text=False,
        )
        # The segments are produced lazily: reading them is the recognition.
        text = " ".join(segment.text.strip() for segment in segments).strip()
    return text, info.language or "", float(info.language_probability or 0.0)


def create_app():
    from flask import Flask, jsonify, request
    from flask_cors import CORS

    app = Flask(__name__)
    CORS(app)

    @app.get("/health")
    def health():
        return jsonify(
            status="ok",
            whisper_loaded=whisper_model is not None,
            translation_en_fr=translation_available(),
            translation_engine="CTranslate2 OPUS-MT",
        )

    @app.post("/transcribe")
    def transcribe():
        sequence = request.form.get("sequence", "0")
        if whisper_model is None:
            return jsonify(error="Whisper n'est pas chargé."), 503
        upload = request.files.get("audio")
        if upload is None:
            return jsonify(error="Fichier audio manquant."), 400
        source = request.form.get("source", "en").lower()
        target = request.form.get("target", "fr").lower()
        temporary = None
        try:
            handle, temporary = tempfile.mkstemp(suffix=upload_suffix(upload.filename))
            with os.fdopen(handle, "wb") as stream:
                upload.save(stream)
            text, language, probability = transcribe_file(temporary)
            if not text:
                return jsonify(
                    status="no_speech",
                    sequence=sequence,
                    language=language,
                    language_probability=probability,
                    original_text="",
                    translated_text="",
                )
            language = language.lower()
            translated = ""
            if language == "en" and source == "en" and target == "fr":
                translated = translate_text(text)
            return jsonify(
                status="ok",
                sequence=sequence,
                language=language,
                language_probability=probability,
                original_text=text,
                translated_text=translated,
            )
        except Exception as exc:
            LOGGER.exception("Erreur pendant la transcription ou la traduction")
            return jsonify(error=str(exc), sequence=sequence), 500
        finally:
            if temporary:
                try:
                    os.remove(temporary)
                except OSError:
                    pass

    return app


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description="Moteur local de Quovina V2.13.4")
    parser.add_argument("--model", default="base", help="Modèle faster-whisper (défaut : base)")
    parser.add_argument(
        "--install-models",
        action="store_true",
        help="Télécharger le modèle OPUS-MT anglais-français puis quitter",
    )
    # Test harnesses only: several services cannot share 8765. The address
    # stays the loopback one whatever the port.
    parser.add_argument("--port", type=int, default=PORT, help=argparse.SUPPRESS)
    return parser


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(levelname)s %(message)s", stream=sys.stderr)

    if args.install_models:
        install_translation_model()
        print("Modèle de traduction anglais -> français installé.", flush=True)
        return 0

    if not translation_available():
        print("Modèle OPUS-MT anglais-français absent. Relancez INSTALLER_AUTOMATIQUE.bat.", file=sys.stderr)
        return 1
    load_translation()
    load_whisper(args.model)
    app = create_app()
    LOGGER.info("Moteur prêt sur http://%s:%s", HOST, args.port)
    app.run(host=HOST, port=args.port, threaded=True, debug=False, use_reloader=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
