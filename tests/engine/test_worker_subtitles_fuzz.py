"""Property tests of the subtitle stage: whatever YouTube or yt-dlp hands
over, the readers give well-formed cues or a decoding error, and the
metadata handling never raises (the job must fall back, not fail)."""

from __future__ import annotations

import json
import math
import subprocess
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from worker_stubs import harness

SETTINGS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    base = tmp_path_factory.mktemp("fuzz")
    root = harness.make_engine_tree(base, tools=False)
    harness.install_tools(root, stand_ins=False)
    worker = harness.load_worker(root)
    worker.update_status = lambda *args, **kwargs: None
    job = worker.WORK / "job"
    job.mkdir(parents=True)
    return worker, job


def check_cues(cues):
    for cue in cues:
        assert set(cue) == {"start", "end", "text"}
        assert math.isfinite(cue["start"]) and math.isfinite(cue["end"])
        assert cue["end"] > cue["start"]
        assert cue["text"] == cue["text"].strip() and cue["text"]


timestamps = st.one_of(
    st.from_regex(r"\A\d{1,2}:\d{2}:\d{2}[.,]\d{3}\Z"),
    st.from_regex(r"\A\d{2}:\d{2}\.\d{3}\Z"),
    st.text(max_size=8),
)
vtt_lines = st.one_of(
    st.builds(lambda a, b, s: f"{a} --> {b}{s}", timestamps, timestamps, st.sampled_from(["", " align:start position:0%", " line:90%"])),
    st.sampled_from(["", " ", "WEBVTT", "NOTE x", "STYLE", "[Music]", "<c>", "&amp;", "&#0;", "&#x110000;", "\u200b", "-->", "12"]),
    st.builds(lambda w, t: f"{w}<{t}><c> {w}</c>", st.text(max_size=6), timestamps),
    st.text(max_size=30),
)


@SETTINGS
@given(st.lists(vtt_lines, max_size=40), st.sampled_from(["\n", "\r\n", "\r"]), st.booleans())
def test_webvtt_reader_never_raises(env, lines, newline, bom):
    worker, job = env
    path = job / "youtube_subtitle.vtt"
    path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + newline.join(lines).encode("utf-8", "surrogatepass"))
    check_cues(worker._parse_any_subtitle_file(path))


json_values = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=10)),
    lambda children: st.one_of(st.lists(children, max_size=5), st.dictionaries(st.text(max_size=8), children, max_size=5)),
    max_leaves=20,
)
numbers = st.one_of(
    st.integers(-10**7, 10**9), st.floats(), st.sampled_from([float("nan"), float("inf"), -1e308, 1e308]),
    st.none(), st.text(max_size=3), st.booleans(),
)
words = st.sampled_from(["bonjour", "à tous", "hello", "&amp;", "<c>", "[Music]", "\n", " ", "\u200b", "je suis là"])
segments = st.lists(
    st.one_of(st.fixed_dictionaries({"utf8": st.one_of(words, st.text(max_size=20), st.none(), st.integers())}), json_values),
    min_size=1,
    max_size=4,
)
events = st.lists(
    st.one_of(
        st.fixed_dictionaries({"segs": segments}, optional={"tStartMs": numbers, "dDurationMs": numbers}),
        st.fixed_dictionaries({}, optional={"tStartMs": numbers, "segs": json_values}),
        json_values,
    ),
    max_size=12,
)


@SETTINGS
@given(st.one_of(st.fixed_dictionaries({"events": events}), json_values))
def test_json3_reader_never_raises_on_json(env, document):
    worker, job = env
    path = job / "youtube_subtitle.json3"
    path.write_text(json.dumps(document), encoding="utf-8")
    check_cues(worker._parse_any_subtitle_file(path))


@SETTINGS
@given(st.binary(max_size=200))
def test_json3_reader_refuses_garbage_with_a_value_error(env, data):
    worker, job = env
    path = job / "youtube_subtitle.json3"
    path.write_bytes(data)
    try:
        cues = worker._parse_any_subtitle_file(path)
    except ValueError:
        return
    check_cues(cues)


track_tables = st.one_of(
    json_values,
    st.dictionaries(
        st.one_of(st.sampled_from(["fr", "fr-FR", "fr-orig", "FR-ca", "en", "en-orig", "EN-US", "live_chat", "de-orig", "ja-orig"]), st.text(max_size=6)),
        st.one_of(
            json_values,
            st.lists(st.fixed_dictionaries({}, optional={"ext": json_values, "url": st.one_of(st.just("https://x/y"), json_values)}), max_size=3),
        ),
        max_size=6,
    ),
)
metadata = st.one_of(
    json_values,
    st.fixed_dictionaries({}, optional={"subtitles": track_tables, "automatic_captions": track_tables, "title": json_values}),
)


@SETTINGS
@given(metadata, st.sampled_from(["json3", "vtt"]), st.text(max_size=200))
def test_metadata_handling_never_raises(env, monkeypatch_module, meta, ext, content):
    """The search itself (without its last-resort guard) copes with any metadata and file."""
    worker, job = env
    monkeypatch_module.setattr(
        worker, "run", lambda cmd, capture=True, check=True, **kw: subprocess.CompletedProcess(cmd, 0, json.dumps(meta), "")
    )

    def fetched(*args, **kwargs):
        path = Path(job) / f"youtube_subtitle.{ext}"
        path.write_text(content, encoding="utf-8", errors="surrogatepass")
        return path

    monkeypatch_module.setattr(worker, "_download_subtitle_direct", fetched)
    monkeypatch_module.setattr(worker, "_download_subtitle_with_ytdlp", fetched)
    track = worker._discover_youtube_subtitle_track("https://youtu.be/x", job, lambda s: None)
    if track is not None:
        check_cues(track["cues"])
        assert track["language"] in ("fr", "en") and isinstance(track["video_title"], str)
        # the fast route takes any such track without raising either
        zones = worker._build_fast_youtube_french_units(track, job, lambda s: None)
        for zone in zones:
            assert zone["end"] > zone["start"] and zone["translation"]


@pytest.fixture(scope="module")
def monkeypatch_module():
    patcher = pytest.MonkeyPatch()
    yield patcher
    patcher.undo()
