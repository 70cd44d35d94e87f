"""Shared fixtures of the engine tests: the built models, speech clips, an
install tree laid out as the installer leaves it, and the worker loaded from
one (the helpers behind them are in worker_stubs/harness.py)."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

import models
from worker_stubs import harness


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


@pytest.fixture
def install_root(tmp_path: Path) -> Path:
    """An install root with program/app holding copies of the four scripts, without tools."""
    return harness.make_engine_tree(tmp_path, tools=False)


@pytest.fixture
def worker(install_root):
    """The install root's worker.py with FFmpeg and FFprobe, its progress records kept in
    `worker.statuses`."""
    harness.install_tools(install_root, stand_ins=False)
    return harness.record_statuses(harness.load_worker(install_root))


@pytest.fixture(scope="module")
def pure(tmp_path_factory):
    """One worker module for a test file's pure functions (no tools, nothing recorded)."""
    root = harness.make_engine_tree(tmp_path_factory.mktemp("pure"), tools=False)
    return harness.load_worker(root)


@pytest.fixture
def engine(tmp_path, monkeypatch):
    """A whole engine tree with the stand-ins on PATH (see harness.Engine)."""
    return harness.Engine(tmp_path, monkeypatch)


@pytest.fixture
def hub():
    """A running hub stand-in (see hubstub.py); its address is ``hub.url``."""
    from hubstub import HubStub

    stub = HubStub()
    stub.start()
    yield stub
    stub.stop()
