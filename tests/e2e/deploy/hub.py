#!/usr/bin/env python3
"""Model hub stand-in for the end-to-end install runs: serves a tiny English-to-French
CTranslate2 model (built by tests/engine/models.py) at the revision the model installer pins.

    hub.py URL_FILE     (run with scripts/engine-python; stops on SIGTERM)

Writes the hub's base address to URL_FILE once it listens; every download is appended to
URL_FILE + ".log", one path per line.
"""

import signal
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "engine"))

import hubstub  # noqa: E402
import models  # noqa: E402

REPO = "michaelfeil/ct2fast-opus-mt-en-fr"
REVISION = "55bcef18761227161433d86b81bbbcd9d813b429"


def main() -> int:
    url_file = Path(sys.argv[1])
    hub = hubstub.HubStub()
    hub.add_folder(REPO, REVISION, models.cached_opus_mt())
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
