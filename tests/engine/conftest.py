"""Shared fixtures of the engine tests: the built models, speech clips and an
install tree laid out as the installer leaves it."""

from __future__ import annotations

import shutil
import sys
from pathlib import Path

import pytest

import models

REPO = Path(__file__).resolve().parents[2]
PAYLOAD = REPO / "payload" / "engine"
SCRIPTS = ("worker_bootstrap.py", "model_installer.py", "server.py", "worker.py")


@pytest.fixture(scope="session")
def payload_dir() -> Path:
    return PAYLOAD


@pytest.fixture(scope="session")
def engine_python() -> str:
    """The interpreter that runs the engine scripts in the tests (the
    engine environment's own)."""
    return sys.executable


@pytest.fixture(scope="session")
def opus_mt_model() -> Path:
    """Read-only OPUS-MT en->fr model folder; copy it before changing it."""
    return models.cached_opus_mt()


@pytest.fixture(scope="session")
def m2m100_model() -> Path:
    """Read-only M2M-100 model folder; copy it before changing it."""
    return models.cached_m2m100()


@pytest.fixture(scope="session")
def whisper_model() -> Path:
    """Read-only faster-whisper "base" (multilingual) model folder."""
    return models.cached_whisper_base()


@pytest.fixture(scope="session")
def english_speech() -> Path:
    return models.cached_speech_wav("Hello, this is a short test of the speech engine.", "en")


@pytest.fixture(scope="session")
def french_speech() -> Path:
    return models.cached_speech_wav("Bonjour, ceci est un petit essai du moteur de parole.", "fr")


def make_install_root(base: Path, scripts=SCRIPTS) -> Path:
    """An install root with program/app holding copies of the payload
    scripts that exist (worker.py may still be missing)."""
    root = base / "Quovina"
    app = root / "program" / "app"
    app.mkdir(parents=True)
    for name in scripts:
        source = PAYLOAD / name
        if source.exists():
            shutil.copyfile(source, app / name)
    return root


@pytest.fixture
def install_root(tmp_path: Path) -> Path:
    return make_install_root(tmp_path)


@pytest.fixture
def hub():
    """A running hub stand-in (see hubstub.py); its address is ``hub.url``."""
    from hubstub import HubStub

    stub = HubStub()
    stub.start()
    yield stub
    stub.stop()
