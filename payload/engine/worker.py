# -*- coding: utf-8 -*-
"""Quovina V2.13.4 processing engine: one dubbing job from a video to its French version."""

from __future__ import annotations

import argparse
import base64
import concurrent.futures
import json
import math
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
import traceback
import unicodedata
import wave
from datetime import datetime
from pathlib import Path

# ======================================================================
# Paths, status and shared helpers
# ======================================================================

APP_DIR = Path(__file__).resolve().parent
APP_ROOT = APP_DIR.parent
V2_ROOT = APP_ROOT
INSTALL_ROOT = APP_ROOT.parent
RUNTIME_ROOT = INSTALL_ROOT / "engine" / "runtime"
TOOLS = APP_ROOT / "tools"
TRANSLATION_DIR = APP_ROOT / "models" / "ct2fast-opus-mt-en-fr"
MULTILINGUAL_TRANSLATION_DIR = APP_ROOT / "models" / "ct2fast-m2m100_418M"
WORK = APP_ROOT / "work"
OUTPUTS = INSTALL_ROOT / "videos_preparees"
STATUS_FILE = APP_ROOT / "status.json"
WORKER_LOG = APP_ROOT / "worker.log"
DOWNLOAD_LOG = APP_ROOT / "dernier_telechargement.log"
YOUTUBE_SUBTITLE_LOG = APP_ROOT / "sous_titres_youtube.log"
TRANSLATION_GUARD_LOG = APP_ROOT / "translation-guard.log"
TRANSCRIPTION_CACHE = APP_ROOT / "derniere_transcription.json"
LAST_FRENCH_TRACK = APP_ROOT / "derniere_voix_francaise.wav"

FFMPEG = TOOLS / "ffmpeg.exe"
FFPROBE = TOOLS / "ffprobe.exe"
YTDLP = TOOLS / "yt-dlp.exe"
DENO = TOOLS / "deno.exe"

SUPPORTED_LANGUAGES = ("fr", "en", "es", "it", "de", "nl")
FOREIGN_LANGUAGES = ("en", "es", "it", "de", "nl")
LANGUAGE_NAMES = {
    "fr": "français",
    "en": "anglais",
    "es": "espagnol",
    "it": "italien",
    "de": "allemand",
    "nl": "néerlandais",
}

# Every text file of the engine is written as Windows text mode would write it,
# whatever the platform the engine runs on: UTF-8 with CR LF line ends.
TEXT_NEWLINE = "\r\n"

_STATUS_LOCK = threading.Lock()


def log_worker(message) -> None:
    """Append one time-stamped line to worker.log (never raises for the caller's sake)."""
    try:
        APP_ROOT.mkdir(parents=True, exist_ok=True)
        line = f"[{datetime.now().strftime('%H:%M:%S')}] {message}\n"
        with open(WORKER_LOG, "a", encoding="utf-8", errors="replace", newline=TEXT_NEWLINE) as fh:
            fh.write(line)
            fh.flush()
    except Exception:
        pass


def _replace_status_file(record: dict) -> None:
    APP_ROOT.mkdir(parents=True, exist_ok=True)
    data = json.dumps(record, ensure_ascii=False).encode("utf-8")
    tmp = APP_ROOT / f"status.{os.getpid()}.{threading.get_ident()}.{time.time_ns()}.tmp"
    try:
        with open(tmp, "wb") as fh:
            fh.write(data)
        os.replace(tmp, STATUS_FILE)
    except BaseException:
        try:
            if tmp.exists():
                tmp.unlink()
        except OSError:
            pass
        raise


def update_status(percent, message, done=False, error="", output="") -> None:
    """Replace status.json with one complete record, retrying briefly while a reader blocks it."""
    deadline = time.monotonic() + (6.0 if done else 2.0)
    try:
        value = int(float(percent))
    except (TypeError, ValueError):
        value = 0
    value = max(0, min(100, value))
    last_error = None
    with _STATUS_LOCK:
        while True:
            record = {
                "percent": value,
                "message": str(message),
                "done": bool(done),
                "error": str(error or ""),
                "output": str(output or ""),
                "timestamp": time.time(),
            }
            try:
                _replace_status_file(record)
                return
            except Exception as exc:  # a reader holding the file, a full disk...
                last_error = exc
            if time.monotonic() >= deadline:
                break
            time.sleep(0.05)
    try:
        log_worker(f"AVERTISSEMENT : impossible de mettre à jour status.json : {last_error}")
    except Exception:
        pass


def _hidden_window_options() -> dict:
    """Process options that keep a console child invisible on Windows (nothing elsewhere)."""
    if os.name != "nt":
        return {}
    info = subprocess.STARTUPINFO()
    info.dwFlags |= subprocess.STARTF_USESHOWWINDOW
    info.wShowWindow = 0  # SW_HIDE
    return {"startupinfo": info, "creationflags": getattr(subprocess, "CREATE_NO_WINDOW", 0)}


def run(cmd, capture=True, check=True, timeout=None, cwd=None) -> subprocess.CompletedProcess:
    """Run a program hidden, exchanging UTF-8 text; with check, a non-zero exit raises in French."""
    args = [str(part) for part in cmd]
    result = subprocess.run(
        args,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE if capture else None,
        stderr=subprocess.PIPE if capture else None,
        text=True,
        encoding="utf-8",
        errors="replace",
        timeout=timeout,
        cwd=cwd,
        **_hidden_window_options(),
    )
    if check and result.returncode != 0:
        detail = (result.stderr or "").strip() or (result.stdout or "").strip()
        raise RuntimeError(f"Commande échouée ({result.returncode}) : " + " ".join(args[:3]) + "\n" + detail)
    return result


def media_duration(path) -> float:
    """Container duration in seconds as ffprobe reports it; 0.0 when it is not a number."""
    result = run([FFPROBE, "-v", "error", "-show_entries", "format=duration",
                  "-of", "default=noprint_wrappers=1:nokey=1", str(path)])
    try:
        value = float((result.stdout or "").strip().splitlines()[-1])
    except (ValueError, IndexError):
        return 0.0
    return value if math.isfinite(value) else 0.0


def _youtube_common_args() -> list:
    return [str(YTDLP), "--ignore-config", "--no-playlist", "--js-runtimes", f"deno:{DENO}",
            "--ffmpeg-location", str(TOOLS)]


def _interval_overlap(a_start, a_end, b_start, b_end) -> float:
    return max(0.0, min(float(a_end), float(b_end)) - max(float(a_start), float(b_start)))


def _covered_by_units(item, units, threshold=0.45) -> bool:
    """True when the units overlap at least `threshold` of the item's duration (counted as >= 0.1 s)."""
    start, end = float(item["start"]), float(item["end"])
    length = max(0.1, end - start)
    covered = sum(_interval_overlap(start, end, u["start"], u["end"]) for u in units)
    return covered >= threshold * length

# ======================================================================
# Language identification and grouping
# ======================================================================


# ======================================================================
# Guarded translation
# ======================================================================


# ======================================================================
# YouTube subtitle tracks
# ======================================================================


# ======================================================================
# French voice and rendering
# ======================================================================


# ======================================================================
# Job processing and command line
# ======================================================================
