"""Quovina V2.13.4 - point d'entrée du moteur.

Starts a fresh engine log, publishes the first progress record, runs worker.py
as the main program with the same arguments, and turns every way the worker
can end into an exit code (and, for failures, a final progress record).
"""

import json
import os
import runpy
import sys
import time
import traceback
from pathlib import Path

APP_DIR = Path(__file__).resolve().parent
ROOT = APP_DIR.parent
STATUS = ROOT / "status.json"
LOG = ROOT / "worker.log"
WORKER = APP_DIR / "worker.py"

ERROR_TAIL = 4000


def _crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def write_header(arguments):
    ROOT.mkdir(parents=True, exist_ok=True)
    lines = [
        "Quovina V2.13.4 - journal du moteur",
        "Python: " + sys.executable,
        "Worker: " + str(WORKER),
        "Racine canonique: " + str(ROOT),
        "Arguments: " + repr(list(arguments)),
        "",
    ]
    with open(LOG, "w", encoding="utf-8", errors="replace", newline="") as handle:
        handle.write("\r\n".join(lines) + "\r\n")


def log(text):
    # One open/append/close per line: the application tails this file while
    # the job runs, and the worker's threads append to it too.
    try:
        ROOT.mkdir(parents=True, exist_ok=True)
        with open(LOG, "a", encoding="utf-8", errors="replace", newline="") as handle:
            handle.write(_crlf(str(text).rstrip()) + "\r\n")
            handle.flush()
    except OSError:
        pass


def write_status(message, done=False, error="", percent=0):
    record = {
        "percent": max(0, min(100, int(percent))),
        "message": message,
        "done": bool(done),
        "error": error,
        "output": "",
        "timestamp": time.time(),
    }
    temporary = None
    try:
        ROOT.mkdir(parents=True, exist_ok=True)
        payload = json.dumps(record, ensure_ascii=False)
        temporary = ROOT / f"status.bootstrap.{os.getpid()}.{time.time_ns()}.tmp"
        with open(temporary, "w", encoding="utf-8", newline="") as handle:
            handle.write(payload)
        # A reader sees the previous record or this one, never a partial one.
        os.replace(temporary, STATUS)
    except Exception as exc:
        if temporary is not None:
            try:
                temporary.unlink()
            except OSError:
                pass
        log(f"AVERTISSEMENT : impossible de mettre à jour status.json : {exc}")


def _exit_code(code):
    if code is None:
        return 0
    if isinstance(code, int):
        return int(code)
    return 1


def main():
    arguments = sys.argv[1:]
    write_header(arguments)
    write_status("Démarrage du moteur de traitement.", percent=1)

    if not WORKER.exists():
        sentence = f"Le moteur worker.py est introuvable : {WORKER}"
        log(sentence)
        write_status("Erreur au démarrage du moteur.", done=True, error=sentence, percent=0)
        return 1

    sys.argv = [str(WORKER)] + list(arguments)
    try:
        runpy.run_path(str(WORKER), run_name="__main__")
    except SystemExit as exc:
        code = _exit_code(exc.code)
        if exc.code is not None and not isinstance(exc.code, int):
            # What the interpreter itself would have shown for a text exit.
            print(exc.code, file=sys.stderr)
        log(f"Fin du worker avec SystemExit({code}).")
        return code
    except BaseException:
        details = traceback.format_exc()
        log(details)
        write_status("Erreur interne du moteur.", done=True, error=details[-ERROR_TAIL:], percent=0)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
