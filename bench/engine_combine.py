#!/usr/bin/env python3
"""Benchmark of the French track's assembly against the medium's length (figures are printed,
never asserted). Goal: linear, the time per minute of medium about the same at every length.

Synthetic passages: one every 4 seconds (a 2.5-second slot each), their voices spoken once by
espeak-ng and reused. For 10, 30 and 60 minutes of medium, the assembly (`_assemble_french_track`)
is timed by stage: the batches of 24 voices, the joins that lay the batches into the track (at
most 24 inputs per FFmpeg run), and the track's validation. For comparison, the same batch files
are also mixed the plain way, each delayed from time 0 in one run (whose cost grows with
batches x length).

Run with the engine's interpreter: scripts/engine-python bench/engine_combine.py [minutes...]
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "engine"))

from worker_stubs import harness  # noqa: E402

SENTENCES = [
    "Bonjour à tous.", "Merci beaucoup pour votre question.", "C'est une très bonne idée.",
    "Nous allons parler du voyage.", "Le train arrive à Rome ce soir.", "Je ne suis pas d'accord.",
]
STEP = 4.0
SLOT = 2.5


def voices(folder: Path) -> list:
    spoken = []
    for n, text in enumerate(SENTENCES):
        wav = folder / f"voice_{n}.wav"
        subprocess.run(["espeak-ng", "-v", "fr", "-w", str(wav), text], check=True)
        spoken.append(wav)
    return spoken


def passages(worker, spoken: list, minutes: int, job: Path) -> list:
    lengths = [worker.media_duration(wav) for wav in spoken]
    items = []
    for i in range(int(minutes * 60 / STEP)):
        wav = job / f"tts_{i + 1:03d}.wav"
        os.link(spoken[i % len(spoken)], wav)
        items.append({"start": i * STEP + 0.5, "end": i * STEP + 0.5 + SLOT, "text": "Source.", "language": "en",
                      "translation": SENTENCES[i % len(SENTENCES)], "translation_source": "banc d'essai",
                      "wav": str(wav), "tts_duration": lengths[i % len(spoken)]})
    return items


def assemble(minutes: int, spoken: list, scratch: Path) -> dict:
    root = harness.make_engine_tree(scratch / f"m{minutes}")
    worker = harness.load_worker(root)
    worker.update_status = lambda *a, **k: None
    stages = {"lots": 0.0, "réunion": 0.0, "validation": 0.0}
    original_run = worker.run

    def timed_run(cmd, *args, **kwargs):
        name = Path(str(cmd[-1])).name
        stage = ("lots" if name.startswith("french_chunk_")
                 else "réunion" if name.startswith("french_join_") or name == "piste_francaise.wav"
                 else "validation")
        started = time.perf_counter()
        try:
            return original_run(cmd, *args, **kwargs)
        finally:
            stages[stage] += time.perf_counter() - started

    worker.run = timed_run
    job = root / "program" / "work" / "bench"
    job.mkdir(parents=True)
    items = passages(worker, spoken, minutes, job)
    duration = minutes * 60.0
    started = time.perf_counter()
    worker._assemble_french_track(items, job, duration)
    total = time.perf_counter() - started
    chunks = sorted(job.glob("french_chunk_*.wav"))
    joins = len(list(job.glob("french_join_*.wav"))) + 1
    plain = plain_mix(worker, chunks, items, duration, scratch / f"plain_{minutes}.wav")
    shutil.rmtree(root, ignore_errors=True)
    return {"passages": len(items), "batches": len(chunks), "joins": joins, "total": total, "plain": plain, **stages}


def plain_mix(worker, chunks: list, items: list, duration: float, output: Path) -> float:
    """Every batch delayed from time 0 and all mixed in one run (no input limit)."""
    bases = [min(float(p["start"]) for p in batch) for batch in worker._voice_batches(items)]
    cmd, filters = [str(worker.FFMPEG), "-nostdin", "-y"], []
    for j, (chunk, base) in enumerate(zip(chunks, bases)):
        cmd += ["-i", str(chunk)]
        filters.append(f"[{j}:a]{worker._STEREO_48K},adelay={int(round(base * 1000))}:all=1[c{j}]")
    filters.append("".join(f"[c{j}]" for j in range(len(chunks)))
                   + f"amix=inputs={len(chunks)}:duration=longest:dropout_transition=0:normalize=0,"
                     "alimiter=limit=0.95[out]")
    cmd += ["-filter_complex", ";".join(filters), "-map", "[out]", "-c:a", "pcm_s16le", "-t", f"{duration:.3f}",
            str(output)]
    started = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    output.unlink()
    return elapsed


def main() -> None:
    lengths = [int(arg) for arg in sys.argv[1:]] or [10, 30, 60]
    print(f"Passage toutes les {STEP:g} s (fenêtre {SLOT:g} s), voix espeak-ng réutilisées.")
    print("durée | passages | lots | réunions | lots s | réunion s | validation s | total s | total s/min"
          " | mélange depuis 0 s (comparaison)")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        spoken = voices(scratch)
        for minutes in lengths:
            f = assemble(minutes, spoken, scratch)
            print(f"{minutes:3d} min | {f['passages']:8d} | {f['batches']:4d} | {f['joins']:8d} | {f['lots']:6.1f} | "
                  f"{f['réunion']:9.1f} | {f['validation']:12.1f} | {f['total']:7.1f} | "
                  f"{f['total'] / minutes:11.2f} | {f['plain']:.1f}", flush=True)
    print(f"Charge de la machine pendant la mesure : {os.getloadavg()[0]:.1f} (2 cœurs)")


if __name__ == "__main__":
    main()
