#!/usr/bin/env python3
"""Benchmark of the engine's rendering stage (figures are printed, never asserted).

1. A 10-minute local video with 120 French passages: wall time of render_output against
   the bare external commands it has to run (the same commands replayed directly: the
   voices three at a time, the FFmpeg and FFprobe runs one after the other). Goal: <= 1.3x.
2. Writing the lowering envelope of a 6-hour medium with 4,000 passages. Goal: < 1 s.
3. Peak memory of the rendering job (the engine process, and the largest tool it ran).

Run with the engine's interpreter: scripts/engine-python bench/engine_render.py
Voices come from the powershell.exe stand-in of the tests (espeak-ng).
"""

from __future__ import annotations

import base64
import concurrent.futures
import json
import os
import re
import resource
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


def long_video(minutes: int = 10) -> Path:
    seconds = minutes * 60

    def build(target: Path, scratch: Path) -> None:
        harness._ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=640x360:rate=25:duration={seconds}",
                        "-f", "lavfi", "-i", f"sine=frequency=220:sample_rate=48000:duration={seconds}",
                        "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "800k", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "128k", "-ac", "2", target)

    return harness._cached_file(f"bench_{minutes}min.mp4", build)


def passages(count: int, duration: float) -> list:
    step = duration / count
    return [{"start": i * step + 0.5, "end": i * step + 3.0, "text": "Source.", "language": "en",
             "translation": SENTENCES[i % len(SENTENCES)], "translation_source": "banc d'essai"}
            for i in range(count)]


def child(workdir: str) -> None:
    """Runs one rendering in this process and prints its figures as JSON."""
    base = Path(workdir)
    root = harness.make_engine_tree(base)
    os.environ["PATH"] = str(harness.STUBS) + os.pathsep + os.environ["PATH"]
    worker = harness.load_worker(root)
    worker.update_status = lambda *a, **k: None
    commands = []
    original_run, original_progress = worker.run, worker._run_ffmpeg_with_progress

    def recording_run(cmd, *args, **kwargs):
        commands.append(("run", [str(c) for c in cmd]))
        return original_run(cmd, *args, **kwargs)

    def recording_progress(cmd, *args, **kwargs):
        commands.append(("progress", [str(c) for c in cmd]))
        return original_progress(cmd, *args, **kwargs)

    worker.run, worker._run_ffmpeg_with_progress = recording_run, recording_progress
    media = long_video()
    duration = worker.media_duration(media)
    job = root / "program" / "work" / "bench"
    job.mkdir(parents=True)
    commands.clear()
    output = base / "out.mp4"
    started = time.perf_counter()
    worker.render_output(media, passages(120, duration), job, output, 0.18, "video", "mp4", "m4a", "", 0)
    elapsed = time.perf_counter() - started
    own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    tools = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    phases = [line.split("] ", 1)[-1] for line in harness.read_log(root).splitlines() if "] Temps " in line]
    print(json.dumps({"render_s": elapsed, "commands": commands, "python_kib": own, "tool_kib": tools,
                      "phases": phases}))


def _speech_wav(cmd) -> str:
    literals = re.findall(r"FromBase64String\('([A-Za-z0-9+/=]*)'\)", cmd[-1])
    return base64.b64decode(literals[-1]).decode("utf-8")


def replay(commands: list) -> float:
    """The same external commands, run bare: each voice with its measurement, three at a time
    (as the renderer does), then the FFmpeg and FFprobe runs in order."""
    speech = [cmd for _, cmd in commands if cmd[0] == "powershell.exe"]
    wavs = {_speech_wav(cmd) for cmd in speech}
    probes = {cmd[-1]: cmd for _, cmd in commands if cmd[-1] in wavs}
    others = [cmd for _, cmd in commands if cmd[0] != "powershell.exe" and cmd[-1] not in wavs]
    env = harness.stub_environment()

    def call(cmd):
        subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def voice(cmd):
        call(cmd)
        probe = probes.get(_speech_wav(cmd))
        if probe:
            call(probe)

    started = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(voice, speech))
    for cmd in others:
        call(cmd)
    return time.perf_counter() - started


def envelope_6h() -> float:
    with tempfile.TemporaryDirectory() as scratch:
        root = harness.make_engine_tree(Path(scratch), tools=False)
        worker = harness.load_worker(root)
        duration = 6 * 3600.0
        items = passages(4000, duration)
        started = time.perf_counter()
        path = worker._write_ducking_envelope(items, duration, 0.18, Path(scratch) / "env.wav")
        elapsed = time.perf_counter() - started
        size = path.stat().st_size
    return elapsed, size


def main() -> None:
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        child(sys.argv[2])
        return
    print("Préparation de la vidéo de 10 minutes (mise en cache)...", flush=True)
    long_video()
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run([sys.executable, __file__, "--child", scratch], check=True,
                                stdout=subprocess.PIPE, text=True)
        figures = json.loads(result.stdout.strip().splitlines()[-1])
        bare = replay(figures["commands"])
    ffmpeg_count = sum(1 for _, cmd in figures["commands"] if cmd[0] != "powershell.exe")
    print(f"Rendu 10 min, 120 passages : {figures['render_s']:.1f} s ; commandes nues rejouées "
          f"({len(figures['commands'])} dont {ffmpeg_count} FFmpeg/FFprobe) : {bare:.1f} s ; "
          f"rapport {figures['render_s'] / bare:.2f} (objectif <= 1.3)")
    for line in figures["phases"]:
        print("  " + line)
    seconds, size = envelope_6h()
    print(f"Enveloppe 6 h, 4000 passages : {seconds:.3f} s, {size / 1e6:.1f} Mo (objectif < 1 s)")
    print(f"Charge de la machine pendant la mesure : {os.getloadavg()[0]:.1f} (2 cœurs)")
    print(f"Mémoire de pointe : moteur {figures['python_kib'] / 1024:.0f} Mio, "
          f"plus gros outil {figures['tool_kib'] / 1024:.0f} Mio")


if __name__ == "__main__":
    main()
