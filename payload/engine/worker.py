# -*- coding: utf-8 -*-
"""Quovina V2.13.4 processing engine: one dubbing job from a video to its French version."""

from __future__ import annotations

import argparse
import base64
import concurrent.futures
import difflib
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

# Cheap text evidence: it only splits and stabilises the transcription; the
# audio probabilities of faster-whisper have the last word on French passages.
LANGUAGE_WORDS = {
    "en": frozenset(
        "the and is are was were to of in that it for you i we they he she this with on have has had "
        "but not what when where why how my your our their from as at be been do does did can could "
        "would should will because about people".split()
    ),
    "fr": frozenset(
        "le la les un une des et est sont était étaient de du dans que qui il elle nous vous ils elles "
        "ce cette avec sur avoir a ont mais pas quoi quand où pourquoi comment mon votre notre leur "
        "depuis comme au être été peut pourrait voudrait parce personnes".split()
    ),
    "es": frozenset(
        "el la los las un una unos unas y es son era eran de del en que quien él ella nosotros vosotros "
        "ellos ellas este esta con sobre tener tiene han pero no qué cuando donde por para como porque "
        "mi tu su nuestro desde puede podría personas muy más también todo".split()
    ),
    "it": frozenset(
        "il lo la i gli le un uno una e è sono era erano di del in che chi lui lei noi voi loro questo "
        "questa con su avere ha hanno ma non cosa quando dove perché come mio tuo suo nostro da può "
        "potrebbe persone molto più anche tutto".split()
    ),
    "de": frozenset(
        "der die das ein eine und ist sind war waren von im in dass wer er sie wir ihr diese dieser mit "
        "auf haben hat aber nicht was wann wo warum wie mein dein unser seit als zu sein kann könnte "
        "würde weil menschen sehr mehr auch alles".split()
    ),
    "nl": frozenset(
        "de het een en is zijn was waren van in dat wie hij zij wij jullie ze dit deze met op hebben "
        "heeft maar niet wat wanneer waar waarom hoe mijn jouw ons hun sinds als te kan zou omdat mensen "
        "heel meer ook alles".split()
    ),
}

# Whole-word markers worth 2 points per occurrence.
_LANGUAGE_MARKERS = {
    "en": frozenset(
        "the this that these those with from have has had would could should will don't doesn't "
        "didn't it's i'm you're we're they're".split()
    ),
    "fr": frozenset(
        "le la les des du une un avec dans pour mais pas est sont être été avoir nous vous ils elles "
        "c'est j'ai je tu on".split()
    ),
    "es": frozenset("qué porque para pero también tiene tienen está están somos muy más desde hacia".split()),
    "it": frozenset("perché quindi anche questo questa sono siamo avere molto più della degli delle".split()),
    "de": frozenset("und nicht dass weil aber haben sind wird werden dieser diese dieses für über".split()),
    "nl": frozenset("het een niet maar omdat hebben heeft zijn wordt deze voor over ook meer".split()),
}
# English contractions are nearly proof on their own: 3 more points each.
_ENGLISH_CONTRACTIONS = frozenset(
    "i'm you're we're they're it's that's don't doesn't didn't can't won't i've we've they've".split()
)
# Elided articles and pronouns at the start of a word: 2 points each.
_ELISION_PREFIXES = {
    "fr": ("j'", "l'", "d'", "qu'", "c'", "n'", "s'", "t'"),
    "it": ("l'", "dell'", "all'", "un'"),
}
_TEXT_WORD_RE = re.compile(r"[a-zà-ÿß']+")
_SENTENCE_END_RE = re.compile(r"[.!?…][\"'’)]?$")


def multilingual_language_scores(text) -> dict:
    """Word-list, marker and accent evidence for each supported language (all 0 without words)."""
    lowered = str(text or "").lower().replace("’", "'")
    words = _TEXT_WORD_RE.findall(lowered)
    scores = {code: 0 for code in SUPPORTED_LANGUAGES}
    if not words:
        return scores
    for code in SUPPORTED_LANGUAGES:
        vocabulary = LANGUAGE_WORDS[code]
        markers = _LANGUAGE_MARKERS[code]
        score = 2 * sum(1 for word in words if word in vocabulary)
        score += 2 * sum(1 for word in words if word in markers)
        if code == "en":
            score += 3 * sum(1 for word in words if word in _ENGLISH_CONTRACTIONS)
        prefixes = _ELISION_PREFIXES.get(code)
        if prefixes:
            score += 2 * sum(1 for word in words if word.startswith(prefixes))
        scores[code] = score
    word_set = set(words)
    if any(ch in lowered for ch in "éèêëàâçùûôîïÿœ"):
        scores["fr"] += 3
    if any(ch in lowered for ch in "¿¡ñ"):
        scores["es"] += 5
    if any(ch in lowered for ch in "áíóú"):
        scores["es"] += 2
    if any(ch in lowered for ch in "äöüß"):
        scores["de"] += 5
    if any(ch in lowered for ch in "àèéìíîòóùú"):
        scores["it"] += 1
    if word_set & {"ij", "sch", "geen", "jij", "wij"}:
        scores["nl"] += 3
    return scores


def language_scores(text) -> dict:
    """The English and French text scores only (keys "en" and "fr")."""
    scores = multilingual_language_scores(text)
    return {"en": scores["en"], "fr": scores["fr"]}


def detect_language_text(text, fallback="unknown", preferred="unknown") -> str:
    """A supported code when the text clearly leans to one language, else the fallback."""
    scores = multilingual_language_scores(text)
    if preferred in SUPPORTED_LANGUAGES and preferred != "fr":
        scores[preferred] += 2
    ranked = sorted(scores.items(), key=lambda item: item[1], reverse=True)
    best_code, best = ranked[0]
    second = ranked[1][1]
    if best >= 3 and best - second >= 2:
        return best_code
    if best >= 2 and best > second and best_code == preferred:
        return best_code
    if fallback in SUPPORTED_LANGUAGES:
        return fallback
    if preferred in SUPPORTED_LANGUAGES:
        return preferred
    return "unknown"


def _segment_value(segment, name, default=None):
    if isinstance(segment, dict):
        return segment.get(name, default)
    return getattr(segment, name, default)


def _ends_sentence(text) -> bool:
    return bool(_SENTENCE_END_RE.search(str(text or "").strip()))


def sentence_groups(segments, preferred="unknown") -> list:
    """Sentence-sized groups of one language each, built from transcription segments."""
    previous = preferred if preferred in SUPPORTED_LANGUAGES else "unknown"
    groups: list = []
    current = None
    for segment in segments:
        text = str(_segment_value(segment, "text", "") or "").strip()
        if not text:
            continue
        start = float(_segment_value(segment, "start", 0.0) or 0.0)
        end = float(_segment_value(segment, "end", start) or start)
        language = detect_language_text(text, fallback=previous, preferred=preferred)
        if language == "unknown":
            language = previous if previous in SUPPORTED_LANGUAGES else "fr"
        if (
            current is None
            or start > current["end"] + 1.0
            or language != current["language"]
            or current["end"] - current["start"] >= 18.0
            or _ends_sentence(current["text"])
        ):
            current = {"start": start, "end": end, "text": text, "language": language}
            groups.append(current)
        else:
            current["text"] = f"{current['text']} {text}"
            current["end"] = end
        if _ends_sentence(current["text"]):
            current = None
        previous = language
    groups = [group for group in groups if group["text"].strip()]

    # A short tail ("right now.") said just after a sentence belongs to it.
    merged: list = []
    for group in groups:
        if merged:
            last = merged[-1]
            if (
                len(group["text"].split()) < 4
                and group["language"] == last["language"]
                and group["start"] - last["end"] < 0.45
                and max(last["end"], group["end"]) - last["start"] < 20.0
            ):
                last["text"] = f"{last['text']} {group['text']}"
                last["end"] = max(last["end"], group["end"])
                continue
        merged.append(group)
    return merged


def _language_counts_text(groups, codes) -> str:
    return ", ".join(
        f"{sum(1 for g in groups if g.get('language') == code)} {LANGUAGE_NAMES[code]}" for code in codes
    )


def transcribe_sentence_groups(model, media, duration) -> list:
    """Transcribe the whole medium (precise route) and group it into sentences."""
    started = time.monotonic()
    update_status(34, "Transcription précise multilingue en cours — démarrage de l’analyse.")
    log_worker("Début de la transcription multilingue.")
    state = {"fraction": 0.0}
    stop = threading.Event()

    def progress_loop():
        # Long silent stretches yield no segment: keep the user informed anyway.
        while not stop.wait(5.0):
            fraction = state["fraction"]
            elapsed = int(time.monotonic() - started)
            update_status(
                int(34 + 24 * fraction),
                f"Étape 3/6 : transcription en cours — {int(100 * fraction)} % de la vidéo analysée "
                f"— {elapsed} s écoulées.",
            )

    thread = threading.Thread(target=progress_loop, name="transcription-progress", daemon=True)
    thread.start()
    segments = []
    try:
        iterator, info = model.transcribe(
            str(media),
            beam_size=3,
            vad_filter=True,
            vad_parameters={"min_silence_duration_ms": 500},
            word_timestamps=False,
            condition_on_previous_text=True,
            multilingual=True,
        )
        for segment in iterator:
            segments.append(segment)
            fraction = min(1.0, float(segment.end) / duration) if duration > 0 else 0.0
            state["fraction"] = fraction
            elapsed = int(time.monotonic() - started)
            update_status(
                int(34 + 24 * fraction),
                f"Étape 3/6 : transcription — {int(100 * fraction)} % de la vidéo — {elapsed} s écoulées.",
            )
    finally:
        stop.set()
        thread.join(timeout=10)
    detected = str(getattr(info, "language", "") or "").lower()
    global_language = detected if detected in SUPPORTED_LANGUAGES else "unknown"
    log_worker(
        f"Transcription terminée en {time.monotonic() - started:.1f} s — {len(segments)} segment(s), "
        f"langue globale Whisper={global_language}."
    )
    groups = sentence_groups(segments, global_language)
    log_worker(
        f"Regroupement initial V2.13.4 : {len(groups)} groupe(s) homogène(s) — "
        + _language_counts_text(groups, SUPPORTED_LANGUAGES)
        + "."
    )
    return groups


def all_language_probabilities(info):
    """(detected code, its probability, probability per supported language) from faster-whisper's info."""
    detected = str(getattr(info, "language", "") or "").lower()
    try:
        probability = float(getattr(info, "language_probability", 0.0) or 0.0)
    except (TypeError, ValueError):
        probability = 0.0
    probabilities = {code: 0.0 for code in SUPPORTED_LANGUAGES}
    if detected in probabilities:
        probabilities[detected] = probability
    for item in getattr(info, "all_language_probs", None) or []:
        try:
            code, value = item
            code = str(code).lower()
            if code in probabilities:
                probabilities[code] = float(value)
        except (TypeError, ValueError):
            continue
    return detected, probability, probabilities


def _foreign_audio_decision(detected, probability, probabilities, rule="strong"):
    """Apply one audio rule: (foreign language, Pf, Pfr, foreign?, French?).

    `rule` is "strong" (long windows), "weak" (subtitle blocks and transitions)
    or "check" (a group the text called French; French unless clearly foreign).
    """
    foreign = max(FOREIGN_LANGUAGES, key=lambda code: float(probabilities.get(code, 0.0) or 0.0))
    pf = float(probabilities.get(foreign, 0.0) or 0.0)
    pfr = float(probabilities.get("fr", 0.0) or 0.0)
    p = float(probability or 0.0)
    detected_foreign = detected in FOREIGN_LANGUAGES
    if rule == "strong":
        is_foreign = (pf >= 0.55 and pf >= pfr + 0.12) or (detected_foreign and p >= 0.62)
        is_french = (pfr >= 0.55 and pfr >= pf + 0.12) or (detected == "fr" and p >= 0.62)
    elif rule == "weak":
        is_foreign = (pf >= 0.32 and pf >= pfr + 0.03) or (detected_foreign and p >= 0.45)
        is_french = pfr >= 0.52 and pfr >= pf + 0.08
    elif rule == "check":
        is_foreign = (pf >= 0.42 and pf >= pfr + 0.08) or (detected_foreign and p >= 0.52 and pfr < 0.45)
        is_french = not is_foreign
    else:
        raise ValueError(f"règle de décision audio inconnue : {rule}")
    return foreign, pf, pfr, is_foreign, is_french


def extract_audio_slice(media, start, end, output) -> Path:
    """Cut a mono 16 kHz 16-bit excerpt of the medium for a language probe."""
    start = max(0.0, float(start))
    end = max(start + 0.25, float(end))
    output = Path(output)
    result = run(
        [FFMPEG, "-y", "-ss", f"{start:.3f}", "-to", f"{end:.3f}", "-i", str(media),
         "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", str(output)],
        capture=True,
        check=False,
    )
    if result.returncode != 0 or not output.exists():
        detail = ((result.stderr or "") + (result.stdout or ""))[-2000:]
        raise RuntimeError("Impossible d'extraire un passage audio pour la détection de langue. " + detail)
    return output


def _probe_audio_language(model, wav):
    """Cheapest run that yields faster-whisper's language probabilities for one excerpt."""
    segments, info = model.transcribe(
        str(wav),
        beam_size=1,
        vad_filter=False,
        word_timestamps=False,
        condition_on_previous_text=False,
        multilingual=True,
    )
    for _ in segments:  # the probabilities are final only once the run completes
        pass
    return all_language_probabilities(info)


def force_language_transcription(model, wav, language) -> str:
    """Transcribe an excerpt again in a given language, for a precise text."""
    segments, _info = model.transcribe(
        str(wav),
        language=language,
        beam_size=5,
        vad_filter=False,
        word_timestamps=False,
        condition_on_previous_text=False,
    )
    return " ".join(text for text in (str(s.text or "").strip() for s in segments) if text)


def _remove_file_quietly(path) -> None:
    try:
        Path(path).unlink()
    except OSError:
        pass


def _store_audio_fields(item, detected, probability, probabilities) -> None:
    item["audio_language"] = detected or "unknown"
    item["audio_language_probability"] = probability
    item["audio_en_probability"] = probabilities.get("en", 0.0)
    item["audio_fr_probability"] = probabilities.get("fr", 0.0)
    item["audio_probabilities"] = dict(probabilities)


def verify_french_groups_with_audio(media, groups, model, job_dir) -> list:
    """Reclassify French-looking groups whose audio is clearly in a foreign language."""
    candidates = [g for g in groups if g.get("language") == "fr" and g["end"] - g["start"] >= 0.8]
    if not candidates:
        return groups
    total = len(candidates)
    update_status(59, f"Analyse audio de la langue : 0/{total} bloc(s) français vérifié(s).")
    changed = 0
    for idx, group in enumerate(candidates, 1):
        wav = Path(job_dir) / f"langue_{idx:03d}.wav"
        try:
            extract_audio_slice(media, group["start"], group["end"], wav)
            detected, probability, probabilities = _probe_audio_language(model, wav)
            _store_audio_fields(group, detected, probability, probabilities)
            foreign, pf, pfr, is_foreign, _ = _foreign_audio_decision(
                detected, probability, probabilities, rule="check"
            )
            if is_foreign:
                precise = force_language_transcription(model, wav, foreign).strip()
                if precise and (
                    detect_language_text(precise, preferred=foreign) == foreign or pf >= 0.65
                ):
                    initial = group["text"]
                    group["text_initial"] = initial
                    group["text"] = precise
                    group["language"] = foreign
                    group["language_source"] = "audio_verified"
                    changed += 1
                    log_worker(
                        f"Bloc reclassé FR->{foreign.upper()} [{group['start']:.1f}-{group['end']:.1f}] "
                        f"P({foreign})={pf:.3f}, P(FR)={pfr:.3f}. Initial='{initial}' | Texte précis='{precise}'"
                    )
        except Exception as exc:
            log_worker(f"AVERTISSEMENT vérification audio [{group['start']:.1f}-{group['end']:.1f}] : {exc}")
        finally:
            _remove_file_quietly(wav)
        update_status(int(59 + 5 * idx / total), f"Analyse audio de la langue : {idx}/{total} bloc(s) français vérifié(s).")
    log_worker(f"Vérification audio terminée : {changed} bloc(s) reclassé(s) du français vers une langue étrangère.")
    return groups


_CUE_LETTER_RE = re.compile(r"[A-Za-zÀ-ÿ]")
_CUE_MARKER_RE = re.compile(r"\[[^\]]*\]|\([^)]*\)")


def _cue_has_speech(text) -> bool:
    # "[Musique]" or "(applaudissements)" describe sound, not speech.
    return bool(_CUE_LETTER_RE.search(text)) and bool(_CUE_LETTER_RE.search(_CUE_MARKER_RE.sub(" ", text)))


def build_subtitle_blocks(cues) -> list:
    """Join subtitle cues into windows long enough for an audio check, without mixing speakers."""
    blocks: list = []
    current = None
    for cue in cues:
        text = str(cue.get("text") or "").strip()
        if not _cue_has_speech(text):
            continue
        start, end = float(cue["start"]), float(cue["end"])
        if (
            current is not None
            and current["end"] - current["start"] < 1.5
            and start <= current["end"] + 0.35
            and max(current["end"], end) - current["start"] <= 4.5
        ):
            if text != current["text"]:
                current["text"] = f"{current['text']} {text}"
            current["end"] = max(current["end"], end)
            continue
        current = {"start": start, "end": end, "text": text}
        blocks.append(current)

    merged: list = []
    for block in blocks:
        if merged:
            last = merged[-1]
            if (
                block["end"] - block["start"] < 1.2
                and block["start"] <= last["end"] + 0.5
                and max(last["end"], block["end"]) - last["start"] <= 10.0
            ):
                last["text"] = f"{last['text']} {block['text']}"
                last["end"] = max(last["end"], block["end"])
                continue
        merged.append(block)
    return merged


def build_coarse_subtitle_blocks(cues, max_span=16.0) -> list:
    """Windows of up to `max_span` seconds made of neighbouring subtitle blocks."""
    coarse: list = []
    for block in build_subtitle_blocks(cues):
        if coarse:
            last = coarse[-1]
            if block["start"] <= last["end"] + 0.8 and max(last["end"], block["end"]) - last["start"] <= max_span:
                if block["text"] not in last["text"]:
                    last["text"] = f"{last['text']} {block['text']}"
                last["end"] = max(last["end"], block["end"])
                continue
        coarse.append(dict(block))
    return coarse


def _foreign_zone(item, language, subtitle_language, source, pf, pfr) -> dict:
    return {
        "start": item["start"],
        "end": item["end"],
        "text": item["text"],
        "language": language,
        "subtitle_language": subtitle_language,
        "translation_source": source,
        "audio_language_probability": pf,
        "audio_fr_probability": pfr,
    }


def detect_english_subtitle_units(media, track, model, job_dir, duration) -> list:
    """Subtitle blocks that the audio shows to be foreign (precise route, weak rule)."""
    blocks = build_subtitle_blocks(track.get("cues") or [])
    if not blocks:
        return []
    total = len(blocks)
    update_status(64, f"Vérification audio des sous-titres YouTube : 0/{total}.")
    source = track.get("label") or "sous-titres YouTube"
    zones: list = []
    for idx, block in enumerate(blocks, 1):
        wav = Path(job_dir) / f"youtube_langue_{idx:04d}.wav"
        start = max(0.0, block["start"] - 0.15)
        end = min(float(duration), block["end"] + 0.15) if duration and duration > 0 else block["end"] + 0.15
        try:
            extract_audio_slice(media, start, end, wav)
            detected, probability, probabilities = _probe_audio_language(model, wav)
            _store_audio_fields(block, detected, probability, probabilities)
            foreign, pf, pfr, is_foreign, _ = _foreign_audio_decision(detected, probability, probabilities, rule="weak")
            if is_foreign:
                zones.append(_foreign_zone(block, foreign, track.get("language"), source, pf, pfr))
                _log_subtitle(
                    f"Zone audio {LANGUAGE_NAMES[foreign]} confirmée [{block['start']:.2f}-{block['end']:.2f}] "
                    f"P({foreign})={pf:.2f}, P(FR)={pfr:.2f}."
                )
        except Exception as exc:
            _log_subtitle(f"Vérification audio impossible [{block['start']:.2f}-{block['end']:.2f}] : {exc}")
        finally:
            _remove_file_quietly(wav)
        update_status(int(64 + 4 * idx / total), f"Vérification audio des sous-titres YouTube : {idx}/{total}.")

    merged: list = []
    for zone in zones:
        if merged:
            last = merged[-1]
            if (
                zone["language"] == last["language"]
                and zone["start"] <= last["end"] + 0.55
                and max(last["end"], zone["end"]) - last["start"] <= 18.0
            ):
                if zone["text"] != last["text"]:
                    last["text"] = f"{last['text']} {zone['text']}"
                last["end"] = max(last["end"], zone["end"])
                last["audio_language_probability"] = max(
                    last["audio_language_probability"], zone["audio_language_probability"]
                )
                continue
        merged.append(zone)
    _log_subtitle(f"{len(merged)} zone(s) étrangère(s) retenue(s) à partir de la piste minutée YouTube.")
    return merged


def detect_english_subtitle_units_coarse(media, track, model, job_dir, duration) -> list:
    """Foreign windows of a French track (grouped route): long windows first, fine blocks on transitions."""
    cues = track.get("cues") or []
    coarse = build_coarse_subtitle_blocks(cues, 16.0)
    blocks = build_subtitle_blocks(cues)
    if not coarse:
        return []
    total_steps = len(coarse)
    update_status(42, f"Analyse audio groupée : 0/{total_steps} zone(s).")
    source = track.get("label") or "sous-titres français YouTube"
    limit = float(duration) if duration and duration > 0 else None
    zones: list = []
    job_dir = Path(job_dir)
    for idx, window in enumerate(coarse, 1):
        wav = job_dir / f"youtube_groupe_{idx:03d}.wav"
        transition_wav = None
        try:
            start = max(0.0, window["start"] - 0.15)
            end = window["end"] + 0.15 if limit is None else min(limit, window["end"] + 0.15)
            extract_audio_slice(media, start, end, wav)
            detected, probability, probabilities = _probe_audio_language(model, wav)
            _remove_file_quietly(wav)
            foreign, pf, pfr, is_foreign, is_french = _foreign_audio_decision(
                detected, probability, probabilities, rule="strong"
            )
            if is_foreign:
                zones.append(_foreign_zone(window, foreign, "fr", source, pf, pfr))
                _log_subtitle(
                    f"Zone groupée {LANGUAGE_NAMES[foreign]} [{window['start']:.2f}-{window['end']:.2f}] "
                    f"P({foreign})={pf:.2f}, P(FR)={pfr:.2f}."
                )
            elif not is_french:
                # A window that mixes French and a foreign language: decide block by block.
                inner = [b for b in blocks if _interval_overlap(b["start"], b["end"], window["start"], window["end"]) > 0]
                for jdx, block in enumerate(inner, 1):
                    transition_wav = job_dir / f"youtube_transition_{idx:03d}_{jdx:02d}.wav"
                    b_start = max(0.0, block["start"] - 0.1)
                    b_end = block["end"] + 0.1 if limit is None else min(limit, block["end"] + 0.1)
                    extract_audio_slice(media, b_start, b_end, transition_wav)
                    t_detected, t_probability, t_probabilities = _probe_audio_language(model, transition_wav)
                    _remove_file_quietly(transition_wav)
                    transition_wav = None
                    t_foreign, t_pf, t_pfr, t_is_foreign, _ = _foreign_audio_decision(
                        t_detected, t_probability, t_probabilities, rule="weak"
                    )
                    if t_is_foreign:
                        zones.append(_foreign_zone(block, t_foreign, "fr", source, t_pf, t_pfr))
                        _log_subtitle(
                            f"Zone groupée {LANGUAGE_NAMES[t_foreign]} [{block['start']:.2f}-{block['end']:.2f}] "
                            f"P({t_foreign})={t_pf:.2f}, P(FR)={t_pfr:.2f}."
                        )
        except Exception as exc:
            _log_subtitle(f"Analyse audio groupée impossible [{window['start']:.2f}-{window['end']:.2f}] : {exc}")
        finally:
            _remove_file_quietly(wav)
            if transition_wav is not None:
                _remove_file_quietly(transition_wav)
        update_status(int(42 + 28 * idx / total_steps), f"Analyse audio groupée : {idx}/{total_steps} zone(s).")
    merged = _merge_units(zones)
    _log_subtitle(
        f"Analyse audio groupée terminée : {total_steps} grande(s) fenêtre(s) analysée(s), "
        f"{len(merged)} zone(s) étrangère(s) retenue(s)."
    )
    return merged


# ======================================================================
# Guarded translation
# ======================================================================

# Long outputs already produced in this process, by their words, with the
# source they came from: one output reused for a different source is the
# signature of a model that stopped listening to its input.
_TRANSLATION_SEEN: dict = {}
_TRANSLATION_SEEN_LOCK = threading.Lock()

_TRANSLATION_WORD_RE = re.compile(r"[^\W_]+(?:[’'\-][^\W_]+)*")
_ENGLISH_MODEL_FILES = ("model.bin", "config.json", "shared_vocabulary.txt", "source.spm", "target.spm")
_MULTILINGUAL_MODEL_FILES = ("model.bin", "config.json", "shared_vocabulary.txt", "sentencepiece.bpe.model")
_M2M_LANGUAGES = ("es", "it", "de", "nl")
_MODEL_INSTALLER_PROGRESS_RE = re.compile(r"model\.bin\s*:\s*(\d+)\s*%", re.IGNORECASE)
_TRIM_TRAILING = " ,;:-"


def _translation_guard_log(message) -> None:
    """One line in translation-guard.log and its echo in worker.log; never fails the job."""
    try:
        APP_ROOT.mkdir(parents=True, exist_ok=True)
        stamp = datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        with open(TRANSLATION_GUARD_LOG, "a", encoding="utf-8", errors="replace", newline=TEXT_NEWLINE) as fh:
            fh.write(f"[{stamp}] {message}\n")
    except Exception:
        pass
    log_worker(f"Garde traduction : {message}")


def _translation_words(text) -> list:
    return [word.casefold() for word in _TRANSLATION_WORD_RE.findall(str(text or ""))]


def _missing_model_files(folder, names) -> list:
    return [name for name in names if not (Path(folder) / name).exists()]


def _run_model_installer(option, label) -> None:
    """Run model_installer.py with one option and turn its printed lines into progress."""
    cmd = [sys.executable, str(APP_DIR / "model_installer.py"), option]
    proc = subprocess.Popen(
        cmd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        encoding="utf-8",
        errors="replace",
        bufsize=1,
        **_hidden_window_options(),
    )
    last_line = ""
    try:
        for raw in proc.stdout:
            line = raw.strip()
            if not line:
                continue
            last_line = line
            log_worker(f"{label} : {line}")
            match = _MODEL_INSTALLER_PROGRESS_RE.search(line)
            if match:
                percent = int(match.group(1))
                update_status(int(69 + 10 * percent / 100), f"{label} : {percent} % du fichier principal.")
            else:
                update_status(69, f"{label} : {line[:160]}")
        returncode = proc.wait()
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    finally:
        proc.stdout.close()
    if returncode != 0:
        raise RuntimeError(f"{label} impossible. " + (last_line or "Erreur inconnue."))


def load_translator():
    """The OPUS-MT English-to-French translator and its two SentencePiece processors."""
    missing = _missing_model_files(TRANSLATION_DIR, _ENGLISH_MODEL_FILES)
    if missing:
        update_status(69, "Premier téléchargement du modèle anglais-français.")
        _run_model_installer("--install-models", "Téléchargement du modèle anglais-français")
        missing = _missing_model_files(TRANSLATION_DIR, _ENGLISH_MODEL_FILES)
        if missing:
            raise RuntimeError("Modèle anglais-français indisponible : " + ", ".join(missing))
    import ctranslate2
    import sentencepiece

    translator = ctranslate2.Translator(str(TRANSLATION_DIR), device="cpu", compute_type="int8")
    source = sentencepiece.SentencePieceProcessor(model_file=str(TRANSLATION_DIR / "source.spm"))
    target = sentencepiece.SentencePieceProcessor(model_file=str(TRANSLATION_DIR / "target.spm"))
    return translator, source, target


def _install_multilingual_model(label) -> None:
    update_status(69, f"{label}, environ 1 Go.")
    _run_model_installer("--install-multilingual", label)
    missing = _missing_model_files(MULTILINGUAL_TRANSLATION_DIR, _MULTILINGUAL_MODEL_FILES)
    if missing:
        raise RuntimeError("Modèle multilingue indisponible : " + ", ".join(missing))


def _open_multilingual_translator():
    import ctranslate2
    import sentencepiece

    translator = ctranslate2.Translator(str(MULTILINGUAL_TRANSLATION_DIR), device="cpu", compute_type="int8")
    processor = sentencepiece.SentencePieceProcessor(
        model_file=str(MULTILINGUAL_TRANSLATION_DIR / "sentencepiece.bpe.model")
    )
    if processor.get_piece_size() <= 0:
        raise RuntimeError("Le vocabulaire SentencePiece multilingue est vide.")
    return translator, processor


def load_multilingual_translator():
    """The M2M-100 translator and its processor, installed or repaired once when needed."""
    if _missing_model_files(MULTILINGUAL_TRANSLATION_DIR, _MULTILINGUAL_MODEL_FILES):
        _install_multilingual_model("Premier téléchargement du modèle multilingue")
    try:
        return _open_multilingual_translator()
    except Exception as first_error:
        # A file cut short by an earlier interrupted download is present but unreadable.
        log_worker(f"Modèle multilingue illisible, réparation automatique : {first_error}")
        for name in _MULTILINGUAL_MODEL_FILES:
            _remove_file_quietly(MULTILINGUAL_TRANSLATION_DIR / name)
    _install_multilingual_model("Réparation du modèle multilingue")
    return _open_multilingual_translator()


def _translate_batch_compatible(translator, tokens, max_tokens, strict=False, target_prefix=None) -> list:
    """Decode one token list, dropping decoding options that an older library refuses."""
    options = {
        "beam_size": 3 if strict else 5,
        "max_decoding_length": max(8, int(max_tokens)),
        "repetition_penalty": 1.25 if strict else 1.12,
        "no_repeat_ngram_size": 3,
    }
    prefix = {"target_prefix": [list(target_prefix)]} if target_prefix else {}
    attempts = [
        dict(options),
        {k: v for k, v in options.items() if k != "no_repeat_ngram_size"},
        {k: v for k, v in options.items() if k not in ("no_repeat_ngram_size", "repetition_penalty")},
        {"beam_size": options["beam_size"]},
    ]
    for number, attempt in enumerate(attempts, 1):
        try:
            results = translator.translate_batch([list(tokens)], **attempt, **prefix)
        except TypeError:
            if number == len(attempts):
                raise
            continue
        return list(results[0].hypotheses[0])
    raise AssertionError("unreachable")


def translate(text, translator, sp_source, sp_target, strict=False):
    """One chunk through OPUS-MT: (French text, source token count)."""
    tokens = list(sp_source.encode(str(text), out_type=str)) + ["</s>"]
    limit = _translation_limits(text, len(tokens))[2]
    if strict:
        limit = max(20, int(limit * 0.78))
    hypothesis = _translate_batch_compatible(translator, tokens, limit, strict=strict)
    pieces = [token for token in hypothesis if token not in ("</s>", "<pad>")]
    return sp_target.decode(pieces).strip(), len(tokens)


def translate_multilingual(text, language, translator, processor, strict=False):
    """One chunk through M2M-100 towards French: (French text, source piece count)."""
    if language not in FOREIGN_LANGUAGES:
        return text, 0
    pieces = list(processor.encode(str(text), out_type=str))
    limit = _translation_limits(text, len(pieces))[2]
    if strict:
        limit = max(20, int(limit * 0.78))
    source = [f"__{language}__"] + pieces
    hypothesis = _translate_batch_compatible(translator, source, limit, strict=strict, target_prefix=["__fr__"])
    if hypothesis and hypothesis[0] == "__fr__":
        hypothesis = hypothesis[1:]
    output = [token for token in hypothesis if token not in ("</s>", "<pad>", "__fr__")]
    return processor.decode(output).strip(), len(pieces)


def translate_to_french(text, language, translators) -> str:
    """French text for a passage; models are loaded into `translators` on first need."""
    text = str(text or "").strip()
    if not text or language == "fr":
        return text
    if language == "en":
        if "english" not in translators:
            translators["english"] = load_translator()
        translator, sp_source, sp_target = translators["english"]
        return _guarded_translation(
            text, language, lambda chunk, strict: translate(chunk, translator, sp_source, sp_target, strict=strict)
        )
    if language in _M2M_LANGUAGES:
        if "multilingual" not in translators:
            translators["multilingual"] = load_multilingual_translator()
        translator, processor = translators["multilingual"]
        return _guarded_translation(
            text,
            language,
            lambda chunk, strict: translate_multilingual(chunk, language, translator, processor, strict=strict),
        )
    raise RuntimeError(f"Langue non prise en charge pour la traduction : {language}")


def _ceil_hundredths(numerator: int) -> int:
    # Exact ceiling of numerator / 100: 2.35 * 20 in floating point is not 47.
    return -(-numerator // 100)


def _translation_limits(source, token_count=None):
    """(maximum words, maximum characters, maximum decoding tokens) allowed for a source."""
    words = max(1, len(_translation_words(source)))
    chars = max(1, len(str(source or "").strip()))
    base = max(words, int(token_count or 0))
    max_words = max(18, _ceil_hundredths(235 * words + 800))
    max_chars = max(140, _ceil_hundredths(290 * chars + 8000))
    max_tokens = min(224, max(28, _ceil_hundredths(230 * base + 1800)))
    return max_words, max_chars, max_tokens


def _find_repeated_word_span(words):
    """(start, length, count) of the first run said 3+ times back to back over 6+ words, or None."""
    count_words = len(words)
    if count_words < 6:
        return None
    for size in range(min(10, count_words // 3), 0, -1):
        for start in range(0, count_words - size + 1):
            run_words = words[start:start + size]
            repeats = 1
            position = start + size
            while position + size <= count_words and words[position:position + size] == run_words:
                repeats += 1
                position += size
            if repeats >= 3 and repeats * size >= 6:
                return start, size, repeats
    return None


def _translation_issues(source, translated, token_count=None) -> list:
    """Reasons, in French, why an output cannot be spoken; empty when it passes."""
    translated = str(translated or "").strip()
    if not translated:
        return ["sortie vide"]
    max_words, max_chars, _ = _translation_limits(source, token_count)
    words = _translation_words(translated)
    issues = []
    if len(words) > max_words:
        issues.append(f"{len(words)} mots pour une limite de {max_words}")
    if len(translated) > max_chars:
        issues.append(f"{len(translated)} caractères pour une limite de {max_chars}")
    span = _find_repeated_word_span(words)
    if span:
        start, size, repeats = span
        issues.append(f"séquence de {size} mot(s) répétée {repeats} fois à partir du mot {start + 1}")
    if len(words) >= 16:
        trigrams = [tuple(words[i:i + 3]) for i in range(len(words) - 2)]
        counts: dict = {}
        for trigram in trigrams:
            counts[trigram] = counts.get(trigram, 0) + 1
        repeated = sum(count - 1 for count in counts.values())
        if max(counts.values()) >= 4 or repeated > 0.34 * len(trigrams):
            issues.append("répétitions anormales de groupes de trois mots")
    return issues


def _remember_translation(source, translated, language) -> bool:
    """True when this long output was already produced for a clearly different source."""
    output_words = _translation_words(translated)
    if len(output_words) < 20:
        return False
    key = " ".join(output_words)
    source_key = " ".join(_translation_words(source))
    with _TRANSLATION_SEEN_LOCK:
        seen = _TRANSLATION_SEEN.get(key)
        if seen is None:
            _TRANSLATION_SEEN[key] = (source_key, language)
            return False
        return difflib.SequenceMatcher(None, seen[0], source_key).ratio() < 0.72


def _cut_at_sentence_end(text) -> str:
    last = max(text.rfind("."), text.rfind("!"), text.rfind("?"))
    if last >= 0 and last >= max(20, len(text) / 2):
        return text[:last + 1]
    return text


def _trim_repetitive_translation(translated, source, token_count=None) -> str:
    """Last resort: cut a runaway output down to its first repetition and the limits."""
    text = " ".join(str(translated or "").split())
    if not text:
        return ""
    max_words, max_chars, _ = _translation_limits(source, token_count)
    matches = list(_TRANSLATION_WORD_RE.finditer(text))
    span = _find_repeated_word_span([m.group(0).casefold() for m in matches])
    if span:
        start, size, _repeats = span
        if start + size < len(matches):
            text = text[:matches[start + size].start()].rstrip(_TRIM_TRAILING)
    matches = list(_TRANSLATION_WORD_RE.finditer(text))
    if len(matches) > max_words:
        text = _cut_at_sentence_end(text[:matches[max_words].start()].rstrip(_TRIM_TRAILING))
    if len(text) > max_chars:
        text = _cut_at_sentence_end(text[:max_chars].rstrip(_TRIM_TRAILING))
    if not text.endswith((".", "!", "?", "…")):
        text += "."
    return text


def _split_translation_source(text, max_words) -> list:
    """Chunks of at most `max_words` words, cut at sentence ends where possible."""
    text = " ".join(str(text or "").split())
    if not text:
        return []
    if len(text.split()) <= max_words:
        return [text]
    chunks: list = []
    current: list = []
    for sentence in re.split(r"(?<=[.!?…])\s+", text):
        words = sentence.split()
        if not words:
            continue
        if len(words) > max_words:
            if current:
                chunks.append(" ".join(current))
                current = []
            for index in range(0, len(words), max_words):
                chunks.append(" ".join(words[index:index + max_words]))
            continue
        if current and len(current) + len(words) > max_words:
            chunks.append(" ".join(current))
            current = []
        current.extend(words)
    if current:
        chunks.append(" ".join(current))
    return chunks


def _guarded_translation(text, language, translate_chunk) -> str:
    """Translate chunk by chunk with `translate_chunk(chunk, strict) -> (text, tokens)`,
    retrying, splitting and trimming outputs that run away; refuse what stays abnormal."""
    code = str(language).upper()
    chunks = _split_translation_source(text, 38)
    total = len(chunks)
    outputs: list = []
    for index, chunk in enumerate(chunks, 1):
        output, tokens = translate_chunk(chunk, False)
        issues = _translation_issues(chunk, output, tokens)
        duplicate = _remember_translation(chunk, output, language)
        if issues or duplicate:
            reasons = issues + (["sortie longue identique pour une source différente"] if duplicate else [])
            _translation_guard_log(f"{code} bloc {index}/{total} rejeté au premier essai : " + "; ".join(reasons))
            output, tokens = translate_chunk(chunk, True)
            issues = _translation_issues(chunk, output, tokens)
            duplicate = _remember_translation(chunk, output, language)
        if issues or duplicate:
            pieces = _split_translation_source(chunk, 14)
            if len(pieces) > 1:
                piece_outputs: list = []
                for piece in pieces:
                    piece_output, piece_tokens = translate_chunk(piece, True)
                    if _translation_issues(piece, piece_output, piece_tokens):
                        piece_output = _trim_repetitive_translation(piece_output, piece, piece_tokens)
                        if _translation_issues(piece, piece_output, piece_tokens):
                            piece_outputs = []
                            break
                    piece_outputs.append(piece_output)
                if piece_outputs:
                    output = " ".join(piece_outputs)
                    tokens = sum(max(1, len(_translation_words(piece))) for piece in pieces)
                    issues = _translation_issues(chunk, output, tokens)
                    duplicate = _remember_translation(chunk, output, language)
        if issues or duplicate:
            output = _trim_repetitive_translation(output, chunk, tokens)
            issues = _translation_issues(chunk, output, tokens)
            duplicate = _remember_translation(chunk, output, language)
        if issues or duplicate:
            reasons = issues + (["duplication persistante"] if duplicate else [])
            shown = " ".join(str(output or "").split())[:220]
            _translation_guard_log(
                f"{code} traduction abandonnée après reprises : " + "; ".join(reasons) + f'. Sortie : "{shown}"'
            )
            raise RuntimeError(
                "La traduction d'un passage est restée anormalement longue ou répétitive après plusieurs "
                "tentatives. Le traitement a été arrêté avant de produire une voix française incompréhensible. "
                "Consultez translation-guard.log."
            )
        outputs.append(str(output).strip())
    whole = " ".join(outputs)
    issues = _translation_issues(text, whole)
    if issues:
        whole = _trim_repetitive_translation(whole, text)
        issues = _translation_issues(text, whole)
        if issues:
            raise RuntimeError("La traduction complète reste disproportionnée malgré les reprises : " + "; ".join(issues))
    return whole


# ======================================================================
# YouTube subtitle tracks
# ======================================================================


def _log_subtitle(message) -> None:
    """One line of the subtitle search log, echoed to worker.log; never fails the job."""
    try:
        APP_ROOT.mkdir(parents=True, exist_ok=True)
        with open(YOUTUBE_SUBTITLE_LOG, "a", encoding="utf-8", errors="replace", newline=TEXT_NEWLINE) as fh:
            fh.write(f"[{datetime.now().strftime('%H:%M:%S')}] {message}\n")
    except Exception:
        pass
    log_worker(f"Sous-titres YouTube : {message}")


def _merge_units(units, max_span=20.0, max_gap=0.65) -> list:
    """Join neighbouring zones of one language so that one voice speaks a whole passage."""
    merged: list = []
    for unit in sorted(units, key=lambda u: (float(u["start"]), float(u["end"]))):
        if merged:
            last = merged[-1]
            if (
                unit.get("language") == last.get("language")
                and float(unit["start"]) <= float(last["end"]) + max_gap
                and float(unit["end"]) <= float(last["start"]) + max_span
            ):
                for key in ("translation", "text"):
                    piece = str(unit.get(key) or "").strip()
                    if piece and piece not in str(last.get(key) or ""):
                        last[key] = f"{last.get(key) or ''} {piece}".strip()
                last["end"] = max(float(last["end"]), float(unit["end"]))
                continue
        merged.append(dict(unit))
    return merged


# ======================================================================
# French voice and rendering
# ======================================================================


# ======================================================================
# Job processing and command line
# ======================================================================
