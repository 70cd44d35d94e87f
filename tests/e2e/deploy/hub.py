#!/usr/bin/env python3
"""Model hub stand-in for the end-to-end install runs: serves a tiny English-to-French
CTranslate2 model and the test copy of the faster-whisper "base" model (both from
tests/engine/models.py) at the revisions the model installer pins.

    hub.py URL_FILE     (run with scripts/engine-python; stops on SIGTERM)

The test copy of the speech model is not the published one, whose digests the carried model
installer expects: beside URL_FILE it writes model_installer.py, the carried script expecting the
digests of what this hub serves (quovina-run --engine-script installs it). Then it writes the hub's
base address to URL_FILE once it listens; every download is appended to URL_FILE + ".log", one path
per line.
"""

import importlib.util
import signal
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "engine"))

import hubstub  # noqa: E402
import models  # noqa: E402

INSTALLER = ROOT / "payload" / "engine" / "model_installer.py"


def model_specs():
    spec = importlib.util.spec_from_file_location("carried_model_installer", INSTALLER)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # its dataclass looks its own module up while being built
    spec.loader.exec_module(module)
    return module.ENGLISH_MODEL, module.SPEECH_MODEL


def main() -> int:
    url_file = Path(sys.argv[1])
    english, speech = model_specs()
    served_speech = models.cached_whisper_base_hub()
    script = models.with_digests_of(INSTALLER.read_text(encoding="utf-8"), speech, served_speech)
    (url_file.parent / "model_installer.py").write_text(script, encoding="utf-8", newline="\n")
    hub = hubstub.HubStub()
    hub.add_folder(english.repo, english.revision, models.cached_opus_mt())
    hub.add_folder(speech.repo, speech.revision, served_speech)
    url = hub.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    url_file.write_text(url)
    seen = 0
    with open(str(url_file) + ".log", "a") as log:
        while not stop.wait(0.2):
            downloads = hub.downloads()
            for path in downloads[seen:]:
                log.write(path + "\n")
                log.flush()
            seen = len(downloads)
    hub.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
