"""YouTube subtitle tracks: track and key choice, the readers and rolling-caption
cleanup as tables with realistic fixtures; the direct download against a local
HTTP server, the yt-dlp fallback and the metadata read through a yt-dlp
stand-in written by the test; the fast route on both kinds of original track."""

from __future__ import annotations

import itertools
import json
import sys
from pathlib import Path

import pytest

from worker_stubs import harness

_COUNTER = itertools.count()


@pytest.fixture
def job_dir(worker):
    folder = worker.WORK / "20260101_120000"
    folder.mkdir(parents=True)
    return folder


def subtitle_log(worker) -> list:
    """The subtitle log's messages, without their time stamps."""
    if not worker.YOUTUBE_SUBTITLE_LOG.exists():
        return []
    lines = worker.YOUTUBE_SUBTITLE_LOG.read_text(encoding="utf-8").splitlines()
    return [line.split("] ", 1)[1] if line.startswith("[") else line for line in lines]


def write(path: Path, text: str) -> Path:
    path.write_bytes(text.encode("utf-8"))
    return path


# ----------------------------------------------------------------------
# A local server for the signed subtitle addresses
# ----------------------------------------------------------------------


class SubtitleServer(harness.LocalServer):
    """Answers each path from a list of (status, body), the last one repeated."""

    def __init__(self):
        self.routes: dict = {}
        self.requests: list = []
        super().__init__(self._answer)

    def _answer(self, path, headers):
        self.requests.append((path, dict(headers.items())))
        answers = self.routes.get(path.split("?")[0]) or [(404, b"")]
        status, body = answers.pop(0) if len(answers) > 1 else answers[0]
        return status, body, {}

    def route(self, path, *answers):
        self.routes[path] = [(s, b.encode("utf-8") if isinstance(b, str) else b) for s, b in answers]
        return f"{self.url}{path}?signature=abc&expire=1"

    def paths(self):
        return [path.split("?")[0] for path, _ in self.requests]


@pytest.fixture
def server():
    stand_in = SubtitleServer()
    yield stand_in
    stand_in.stop()


class Sleeps(list):
    def __call__(self, seconds):
        self.append(seconds)


# ----------------------------------------------------------------------
# yt-dlp stand-in written per test
# ----------------------------------------------------------------------

YTDLP_STUB = '''#!{python}
import json, os, sys
plan = json.load(open({plan!r}, encoding="utf-8"))
argv = sys.argv[1:]
with open({calls!r}, "a", encoding="utf-8") as fh:
    fh.write(json.dumps(argv) + "\\n")
if "-J" in argv:
    sys.stdout.write(plan["metadata"])
    sys.stderr.write(plan.get("metadata_stderr", ""))
    sys.exit(plan.get("metadata_rc", 0))
runs = plan.get("subtitle_runs") or [{{"rc": 1, "output": "ERROR: no plan"}}]
done = sum(1 for line in open({calls!r}, encoding="utf-8") if "--skip-download" in line and "-J" not in line) - 1
answer = runs[min(done, len(runs) - 1)]
template = argv[argv.index("-o") + 1]
for ext, body in answer.get("files", {{}}).items():
    open(template.replace("%(ext)s", ext), "w", encoding="utf-8").write(body)
sys.stderr.write(answer.get("output", ""))
sys.exit(answer.get("rc", 0))
'''


def install_ytdlp(worker, tmp_path, metadata, metadata_rc=0, metadata_stderr="", subtitle_runs=()):
    plan = tmp_path / f"ytdlp-plan-{next(_COUNTER)}.json"
    calls = tmp_path / "ytdlp-calls.jsonl"
    text = metadata if isinstance(metadata, str) else json.dumps(metadata)
    plan.write_text(json.dumps({"metadata": text, "metadata_rc": metadata_rc, "metadata_stderr": metadata_stderr,
                                "subtitle_runs": list(subtitle_runs)}), encoding="utf-8")
    worker.TOOLS.mkdir(parents=True, exist_ok=True)
    stub = worker.YTDLP
    if stub.exists() or stub.is_symlink():
        stub.unlink()
    stub.write_text(YTDLP_STUB.format(python=sys.executable, plan=str(plan), calls=str(calls)), encoding="utf-8")
    stub.chmod(0o755)

    def read_calls():
        return [json.loads(line) for line in calls.read_text(encoding="utf-8").splitlines()] if calls.exists() else []

    return read_calls


# ----------------------------------------------------------------------
# Fixtures: what YouTube serves
# ----------------------------------------------------------------------

# Automatic captions as YouTube writes them in WebVTT: every cue rolls the
# previous line up and adds words, with inline word timings, cue settings,
# and a 10 ms "display" cue repeating the finished line. "␠" marks the lines
# that hold a single blank.
ROLLING_VTT = """\ufeffWEBVTT
Kind: captions
Language: en

STYLE
::cue(c) { color: white }

00:00:00.160 --> 00:00:02.950 align:start position:0%
␠
hello<00:00:00.480><c> everyone</c><00:00:00.800><c> and</c><00:00:01.120><c> welcome</c>

00:00:02.950 --> 00:00:02.960 align:start position:0%
hello everyone and welcome
␠

00:00:02.960 --> 00:00:05.030 align:start position:0%
hello everyone and welcome
to<00:00:03.280><c> the</c><00:00:03.600><c> show</c><00:00:03.920><c> today</c>

00:00:05.030 --> 00:00:05.040 align:start position:0%
to the show today
␠

00:00:05.040 --> 00:00:07.000 align:start position:0%
to the show today
[Music]

12
00:00:09.000 --> 00:00:10.500 line:90%
Tom &amp; Jerry&nbsp;are&#39;nt here

00:00:11.000 --> 00:00:10.000
end before start is dropped

00:00:12.000 --> 00:00:13.000
<b></b>&#8203;
""".replace("␠", " ")

JSON3 = {
    "wireMagic": "pb3",
    "pens": [{}],
    "events": [
        {"tStartMs": 0, "dDurationMs": 5000, "id": 1, "wpWinPosId": 1, "wsWinStyleId": 1},
        {"tStartMs": 160, "dDurationMs": 2790, "wWinId": 1,
         "segs": [{"utf8": "bonjour"}, {"utf8": " à", "tOffsetMs": 320}, {"utf8": " tous", "tOffsetMs": 640}]},
        {"tStartMs": 2950, "wWinId": 1, "aAppend": 1, "segs": [{"utf8": "\n"}]},
        {"tStartMs": 3000, "dDurationMs": 1500, "segs": [{"utf8": "à tous"}, {"utf8": " et bienvenue"}]},
        {"tStartMs": "4600", "dDurationMs": 900, "segs": [{"utf8": "texte sans heure lisible"}]},
        {"dDurationMs": 400, "segs": [{"utf8": "&lt;i&gt;début&lt;/i&gt;"}]},
        {"tStartMs": 7000, "dDurationMs": None, "segs": [{"utf8": "fin\u200b"}, "pas un segment", {"utf8": None}]},
    ],
}


def test_read_rolling_webvtt(worker, tmp_path):
    cues = worker._parse_any_subtitle_file(write(tmp_path / "youtube_subtitle.vtt", ROLLING_VTT))
    # "[Music]" stays a cue: the subtitle blocks, not the reader, set sound markers aside
    assert cues == [
        {"start": 0.16, "end": 2.96, "text": "hello everyone and welcome"},
        {"start": 2.96, "end": 5.03, "text": "to the show today"},
        {"start": 5.04, "end": 7.0, "text": "[Music]"},
        {"start": 9.0, "end": 10.5, "text": "Tom & Jerry are'nt here"},
    ]
    assert subtitle_log(worker) == [
        "Normalisation des sous-titres défilants : 12 mot(s) déjà affiché(s) retiré(s) avant synthèse."
    ]


def test_read_json3(worker, tmp_path):
    cues = worker._parse_json3_subtitles(write(tmp_path / "a.json3", json.dumps(JSON3)))
    assert cues == [
        {"start": 0.16, "end": 2.95, "text": "bonjour à tous"},
        {"start": 3.0, "end": 4.5, "text": "à tous et bienvenue"},
        {"start": 0.0, "end": 0.4, "text": "début"},
        {"start": 7.0, "end": 7.15, "text": "fin"},
    ]
    # through the cleanup, the rolled-over words go
    cleaned = worker._parse_any_subtitle_file(write(tmp_path / "b.json3", json.dumps(JSON3)))
    assert [c["text"] for c in cleaned] == ["début", "bonjour à tous", "et bienvenue", "fin"]


@pytest.mark.parametrize(
    ("raw", "clean"),
    [
        ("&amp; &lt;b&gt;gras&lt;/b&gt; &#39;ok&#39;", "& gras 'ok'"),
        ("<00:00:01.500><c>Hello</c><00:00:02,000> world", "Hello world"),
        ("a\u200bb\ufeffc", "a b c"),
        ("  deux\n  lignes\t ", "deux lignes"),
        ("<font color=\"#fff\">x</font>", "x"),
        ("", ""),
    ],
)
def test_clean_subtitle_text(worker, raw, clean):
    assert worker._clean_subtitle_text(raw) == clean


@pytest.mark.parametrize(
    ("value", "seconds"),
    [("01:02:03.500", 3723.5), ("02:03,250", 123.25), ("00:00:05", 5.0), ("abc", 0.0), ("1:2:3:4", 0.0),
     ("", 0.0), ("00:nan", 0.0), ("00:00:inf", 0.0)],
)
def test_subtitle_timestamp(worker, value, seconds):
    assert worker._subtitle_timestamp(value) == seconds


# ----------------------------------------------------------------------
# Rolling captions
# ----------------------------------------------------------------------

DELTA_CASES = [
    # previous, current, close, (new part, removed words)
    ("we are going to the", "going to the park today", True, ("park today", 3)),
    ("hello there my friend", "there my", True, ("", 2)),
    ("I said yes", "yes we can", True, ("we can", 1)),
    # one repeated word after a real pause is kept
    ("I said yes", "yes we can", False, ("yes we can", 0)),
    ("a b c", "b c", False, ("", 2)),
    ("le chat noir", "chat noir, — et le chien", True, ("et le chien", 2)),
    ("Ça va très", "ca va tres bien", True, ("bien", 3)),
    ("", "Hello", True, ("Hello", 0)),
    ("...", " ♪♪ ", True, ("♪♪", 0)),
    ("nothing shared", "at all here", True, ("at all here", 0)),
]


@pytest.mark.parametrize(("previous", "current", "close", "expected"), DELTA_CASES)
def test_rolling_caption_delta(worker, previous, current, close, expected):
    assert worker._rolling_caption_delta(previous, current, close) == expected


@pytest.mark.parametrize(
    ("text", "collapsed"),
    [
        ("non, non, non, non", "non, non, non, non"),
        ("c'est c'est vrai ça", "c'est c'est vrai ça"),
        ("je suis là je suis là", "je suis là"),
        ("Bonjour à tous, bonjour à tous, et merci", "Bonjour à tous, et merci"),
        ("a b c d a b c d a b c d", "a b c d"),
        ("— — — — — —", "— — — — — —"),
        ("un deux trois quatre cinq six", "un deux trois quatre cinq six"),
    ],
)
def test_collapse_adjacent_repeated_phrases(worker, text, collapsed):
    assert worker._collapse_adjacent_repeated_phrases(text) == collapsed


def cue(start, end, text):
    return {"start": start, "end": end, "text": text}


def test_dedupe_subtitle_cues(worker):
    cues = [
        cue(5.0, 6.0, "after a pause the the game"),
        cue(0.0, 2.0, "we are going to the"),
        cue(2.0, 4.0, "going to the park today"),
        cue(4.0, 4.5, "going to the park today"),
        cue(4.5, 4.9, "   "),
    ]
    assert worker._dedupe_subtitle_cues(cues) == [
        cue(0.0, 2.0, "we are going to the"),
        cue(2.0, 4.5, "park today"),  # the exact repeat only lengthened it
        cue(5.0, 6.0, "after a pause the the game"),
    ]
    assert subtitle_log(worker)[-1] == (
        "Normalisation des sous-titres défilants : 3 mot(s) déjà affiché(s) retiré(s) avant synthèse."
    )


# ----------------------------------------------------------------------
# Track and format choice
# ----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("keys", "language", "chosen"),
    [
        (["fr-orig", "fr"], "fr", "fr"),
        (["fr-CA", "fr-orig"], "fr", "fr-orig"),
        (["fr-CA", "fr-FR"], "fr", "fr-FR"),
        (["fr-CA"], "fr", "fr-CA"),
        (["FR"], "fr", "FR"),
        (["live_chat", "en"], "fr", None),
        (["fro", "french"], "fr", None),
        (["en-GB", "en-orig"], "en", "en-orig"),
    ],
)
def test_pick_subtitle_language(worker, keys, language, chosen):
    assert worker._pick_subtitle_language({key: [] for key in keys}, language) == chosen


def test_format_candidates(worker):
    formats = [
        {"ext": "srv3", "url": "https://x/" + "s" * 50},
        {"ext": "vtt", "url": "https://x/v"},
        {"ext": "json3", "url": "https://x/j"},
        {"ext": "json3", "url": "https://x/jjjj"},
        {"ext": "ttml"},
        {"ext": "json3", "url": "file:///etc/passwd" + "x" * 50},
        "not a format",
    ]
    assert [f["url"] for f in worker._subtitle_format_candidates(formats)] == ["https://x/jjjj", "https://x/j"]
    assert worker._subtitle_format_candidates(None) == []


# ----------------------------------------------------------------------
# Direct download
# ----------------------------------------------------------------------

GOOD_VTT = "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nBonjour à tous et bienvenue.\n"


def test_direct_download_retries_429_then_takes_the_next_format(worker, job_dir, server):
    formats = [
        {"ext": "json3", "url": server.route("/a.json3", (429, "Too Many Requests"))},
        {"ext": "vtt", "url": server.route("/a.vtt", (200, GOOD_VTT))},
    ]
    sleeps = Sleeps()
    path = worker._download_subtitle_direct(formats, job_dir / "youtube_subtitle", sleeps)
    assert path == job_dir / "youtube_subtitle.vtt" and path.read_text(encoding="utf-8") == GOOD_VTT
    assert sleeps == [5, 15, 30]
    assert server.paths() == ["/a.json3"] * 4 + ["/a.vtt"]
    for _, headers in server.requests:
        assert headers["User-Agent"] == "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"
        assert headers["Accept-Language"] == "fr-FR,fr;q=0.9,en;q=0.8"
    assert subtitle_log(worker) == [
        "HTTP 429 lors du téléchargement direct, tentative 1/4.",
        "Téléchargement direct limité ou indisponible. Nouvelle tentative 2/4 après 5 s.",
        "HTTP 429 lors du téléchargement direct, tentative 2/4.",
        "Téléchargement direct limité ou indisponible. Nouvelle tentative 3/4 après 15 s.",
        "HTTP 429 lors du téléchargement direct, tentative 3/4.",
        "Téléchargement direct limité ou indisponible. Nouvelle tentative 4/4 après 30 s.",
        "HTTP 429 lors du téléchargement direct, tentative 4/4.",
        f"Piste téléchargée directement depuis l'URL minutée YouTube à la tentative 1 ({len(GOOD_VTT.encode())} octets).",
    ]


def test_direct_download_gives_up_a_format_on_other_statuses(worker, job_dir, server):
    formats = [
        {"ext": "json3", "url": server.route("/gone.json3", (403, "Forbidden"))},
        # a short body is retried like a network failure
        {"ext": "srv3", "url": server.route("/short", (200, "{}"), (200, json.dumps(JSON3)))},
    ]
    sleeps = Sleeps()
    path = worker._download_subtitle_direct(formats, job_dir / "youtube_subtitle", sleeps)
    assert path == job_dir / "youtube_subtitle.json3"
    assert server.paths() == ["/gone.json3", "/short", "/short"] and sleeps == [5]
    log = subtitle_log(worker)
    assert log[0].startswith("HTTP 403 lors du téléchargement direct (HTTP Error 403")
    assert log[1] == "Échec du téléchargement direct, tentative 1/4 : réponse de sous-titres vide ou trop courte"
    assert worker._download_subtitle_direct([], job_dir / "x", sleeps) is None


# ----------------------------------------------------------------------
# Finding the track
# ----------------------------------------------------------------------


def metadata(subtitles=None, automatic=None, title="  Mon voyage en train  "):
    return {"id": "abc", "title": title, "subtitles": subtitles or {}, "automatic_captions": automatic or {}}


def test_discover_prefers_french_and_reads_the_track(worker, job_dir, server, tmp_path):
    (job_dir / "youtube_subtitle.vtt").write_text("left from an earlier run")
    (job_dir / "youtube_subtitle_en-orig.json3").write_text("left too")
    calls = install_ytdlp(worker, tmp_path, metadata(
        subtitles={"en": [{"ext": "vtt", "url": server.route("/en.vtt", (200, GOOD_VTT))}],
                   "live_chat": [{"ext": "json", "url": "https://x/chat"}]},
        automatic={"fr": [{"ext": "json3", "url": server.route("/fr.json3", (200, json.dumps(JSON3)))}],
                   "en-orig": [{"ext": "json3", "url": "https://x/orig"}]},
    ))
    write(worker.YOUTUBE_SUBTITLE_LOG, "old log\n")
    track = worker.discover_youtube_subtitle_track("https://www.youtube.com/watch?v=abc", job_dir)
    assert {k: v for k, v in track.items() if k not in ("cues", "manual_tracks", "automatic_tracks")} == {
        "kind": "auto",
        "language": "fr",
        "language_key": "fr",
        "label": "sous-titres français automatiques ou auto-traduits YouTube",
        "path": str(job_dir / "youtube_subtitle.json3"),
        "video_title": "Mon voyage en train",
    }
    assert [c["text"] for c in track["cues"]] == ["début", "bonjour à tous", "et bienvenue", "fin"]
    assert set(track["automatic_tracks"]) == {"fr", "en-orig"} and set(track["manual_tracks"]) == {"en", "live_chat"}
    assert sorted(p.name for p in job_dir.iterdir()) == ["youtube_subtitle.json3"]
    assert worker.statuses == [(3, "Recherche de sous-titres minutés sur YouTube.")]
    log = subtitle_log(worker)
    assert log[0] == "Quovina V2.13.4 - choix de sortie et qualité"
    assert log[1] == "Piste prioritaire détectée : sous-titres français automatiques ou auto-traduits YouTube (code fr)."
    assert log[-1] == "Piste chargée : 4 repère(s) minuté(s), fichier youtube_subtitle.json3."
    (argv,) = calls()
    assert argv[:2] == ["--ignore-config", "--no-playlist"] and argv[-3:] == ["--skip-download", "-J",
                                                                              "https://www.youtube.com/watch?v=abc"]
    assert "Sous-titres YouTube : Piste chargée" in worker.WORKER_LOG.read_text(encoding="utf-8")


def test_discover_falls_back_to_ytdlp_after_direct_failures(worker, job_dir, server, tmp_path):
    calls = install_ytdlp(
        worker, tmp_path,
        metadata(subtitles={"en": [{"ext": "json3", "url": server.route("/en.json3", (429, "slow down"))},
                                   {"ext": "vtt", "url": server.route("/en.vtt", (500, "boom"))}]}),
        subtitle_runs=[
            {"rc": 1, "output": "ERROR: Unable to download video subtitles for 'en': HTTP Error 429: Too Many Requests"},
            {"rc": 1, "output": "WARNING: x\nERROR: unable to extract"},
            {"rc": 0, "files": {"en.vtt": GOOD_VTT, "en.json3": json.dumps(JSON3)}, "output": "[info] Writing"},
        ],
    )
    sleeps = Sleeps()
    track = worker.discover_youtube_subtitle_track("https://youtu.be/abc", job_dir, sleeps)
    assert track["kind"] == "manual" and track["language"] == "en" and track["language_key"] == "en"
    assert track["label"] == "sous-titres anglais fournis par la vidéo"
    # the largest .json3 wins over the .vtt
    assert track["path"] == str(job_dir / "youtube_subtitle.en.json3")
    assert sleeps == [5, 15, 30, 10, 25]
    subtitle_runs = calls()[1:]
    assert len(subtitle_runs) == 3
    argv = subtitle_runs[0]
    for flag, value in (("--socket-timeout", "30"), ("--retries", "3"), ("--sub-langs", "en"),
                        ("--sub-format", "json3/vtt"), ("-o", str(job_dir / "youtube_subtitle.%(ext)s"))):
        assert argv[argv.index(flag) + 1] == value
    assert "--write-subs" in argv and "--write-auto-subs" not in argv
    log = subtitle_log(worker)
    assert "HTTP 500 lors du téléchargement direct (HTTP Error 500: Internal Server Error)." in log
    assert "HTTP 429 lors de la tentative yt-dlp 1/3." in log
    assert "Nouvelle tentative yt-dlp 2/3 après 10 s." in log
    assert "Échec yt-dlp à la tentative 2/3 : ERROR: unable to extract" in log
    assert "Piste récupérée par yt-dlp à la tentative 3/3." in log


FAILURES = [
    # metadata, rc, stderr, runs, expected last log line
    ("{}", 1, "ERROR: Video unavailable", [],
     "Impossible de lire la liste des sous-titres. Repli sur Whisper. ERROR: Video unavailable"),
    ("not json", 0, "", [], "Métadonnées yt-dlp illisibles (Expecting value: line 1 column 1 (char 0)). Repli sur Whisper."),
    (metadata(subtitles={"de": []}, automatic={"live_chat": []}), 0, "", [],
     "Aucune piste française ou anglaise exploitable annoncée par YouTube. Repli sur Whisper."),
    ("[1, 2]", 0, "", [], "Aucune piste française ou anglaise exploitable annoncée par YouTube. Repli sur Whisper."),
    (metadata(automatic={"en": []}), 0, "", [{"rc": 1, "output": "ERROR: boom"}],
     "La piste annoncée n'a pas pu être téléchargée après les nouvelles tentatives. Repli sur Whisper. ERROR: boom"),
    (metadata(automatic={"en": []}), 0, "", [{"rc": 0, "files": {"en.json3": "{ not json at all, really }"}}],
     "Impossible de lire youtube_subtitle.en.json3 (Expecting property name enclosed in double quotes: line 1 column 3 "
     "(char 2)). Repli sur Whisper."),
    (metadata(automatic={"en": []}), 0, "", [{"rc": 0, "files": {"en.vtt": "WEBVTT\n\nNOTE nothing to show here\n"}}],
     "La piste téléchargée ne contient aucun sous-titre minuté exploitable. Repli sur Whisper."),
]


@pytest.mark.parametrize(("meta", "rc", "stderr", "runs", "last"), FAILURES)
def test_discover_falls_back_to_whisper(worker, job_dir, tmp_path, meta, rc, stderr, runs, last):
    install_ytdlp(worker, tmp_path, meta, metadata_rc=rc, metadata_stderr=stderr, subtitle_runs=runs)
    assert worker.discover_youtube_subtitle_track("https://youtu.be/x", job_dir, Sleeps()) is None
    assert subtitle_log(worker)[-1] == last


def test_discover_survives_a_missing_ytdlp(worker, job_dir):
    assert not worker.YTDLP.exists()
    assert worker.discover_youtube_subtitle_track("https://youtu.be/x", job_dir) is None
    assert subtitle_log(worker)[-1].startswith("Recherche de sous-titres interrompue (")


# ----------------------------------------------------------------------
# Merging and overlaps
# ----------------------------------------------------------------------


def unit(start, end, translation, language="en", text="[t]"):
    return {"start": start, "end": end, "translation": translation, "language": language, "text": text}


def test_merge_units(worker):
    units = [
        unit(5.0, 6.0, "trois"),
        unit(0.0, 2.0, "un"),
        unit(2.5, 4.0, "deux"),           # gap 0.5: joins
        unit(4.6, 4.9, "deux"),           # gap 0.6, already contained: only the end moves
        unit(6.3, 21.0, "quatre"),        # would end beyond 20 s after the start
        unit(21.5, 22.0, "cinq", "es"),   # another language
    ]
    merged = worker._merge_units(units)
    assert [(u["start"], u["end"], u["translation"], u["text"]) for u in merged] == [
        (0.0, 6.0, "un deux trois", "[t]"),
        (6.3, 21.0, "quatre", "[t]"),
        (21.5, 22.0, "cinq", "[t]"),
    ]
    assert units[1]["translation"] == "un"  # the inputs are not changed
    assert len(worker._merge_units(units, 18.0, 0.4)) == 4


def test_translation_windows_never_overlap(worker):
    items = [
        unit(0.0, 2.0, "un"),
        unit(0.03, 2.5, "un bis"),  # starts 0.03 s later: folded in
        unit(2.2, 4.0, "deux"),     # the first is shortened to end at 2.2
        unit(3.95, 5.0, "trois"),   # leaves "deux" 1.75 s, fine
        unit(4.95, 6.0, "quatre"),  # leaves "trois" 1.0 s
        unit(5.9, 5.95, "court"),   # 0.05 s: dropped
        unit(7.0, 7.0, "vide"),
        unit(8.0, 9.0, "  "),
    ]
    result = worker._make_translation_windows_non_overlapping(items)
    assert [(u["start"], u["end"], u["translation"]) for u in result] == [
        (0.0, 2.2, "un un bis"), (2.2, 3.95, "deux"), (3.95, 4.95, "trois"), (4.95, 5.9, "quatre"),
    ]
    assert subtitle_log(worker)[-1] == (
        "Synchronisation anti-bégaiement : 4 chevauchement(s) temporel(s) supprimé(s) entre voix françaises."
    )


# ----------------------------------------------------------------------
# The fast route
# ----------------------------------------------------------------------


def json3(*cues) -> str:
    return json.dumps({"events": [
        {"tStartMs": int(s * 1000), "dDurationMs": int((e - s) * 1000), "segs": [{"utf8": t}]} for s, e, t in cues
    ]})


def test_unique_alignment_speaks_each_french_cue_once(worker):
    original = [cue(0.0, 2.0, "hello"), cue(2.5, 4.0, "there"), cue(8.0, 10.0, "again"), cue(12.0, 12.05, "tiny")]
    french = [
        cue(3.5, 8.5, "Une phrase à cheval sur deux zones."),  # midpoint 6.0 is in no zone; 13 % and 10 % overlaps
        cue(1.0, 3.0, "Bonjour à vous tous ici."),
        cue(7.5, 9.0, "Encore une fois."),            # midpoint in zone 2
        cue(9.5, 12.2, "pas moins de trente pour cent"),  # overlap 0.5 of 2.7 s: under 30 %, midpoint outside
        cue(8.2, 8.8, "   "),  # nothing to say: used up without a passage
    ]
    units = worker._build_unique_french_units_from_original_intervals(original, french, "en-orig")
    assert [(u["start"], u["end"], u["translation"]) for u in units] == [
        (1.0, 3.0, "Bonjour à vous tous ici."),
        (8.0, 9.0, "Encore une fois."),
    ]
    assert units[0]["translation_source"] == "sous-titres français YouTube alignés une seule fois sur en-orig"
    assert subtitle_log(worker) == [
        "Alignement anti-répétition : 2 repère(s) français utilisé(s) une seule fois sur 3 zone(s) originale(s)."
    ]
    # a cue overlapping two zones is spoken only in the first
    twice = worker._build_unique_french_units_from_original_intervals(
        [cue(0, 3.5, "a"), cue(4.7, 7, "b")], [cue(2.0, 6.0, "Une seule fois.")], "en-orig")
    assert [(u["start"], u["end"]) for u in twice] == [(2.0, 3.5)]


def test_unique_alignment_removes_rolled_over_words(worker):
    original = [cue(0.0, 6.0, "speech")]
    french = [cue(0.0, 2.0, "nous allons au parc"), cue(2.0, 4.0, "allons au parc demain matin")]
    units = worker._build_unique_french_units_from_original_intervals(original, french, "en-orig")
    assert [u["translation"] for u in units] == ["nous allons au parc", "demain matin"]
    assert subtitle_log(worker)[-1] == (
        "Alignement anti-répétition : 3 mot(s) redondant(s) supplémentaire(s) retiré(s) entre repères voisins."
    )


def french_track(server, automatic, cues, key="fr"):
    return {"kind": "auto", "language": "fr", "language_key": key, "label": "sous-titres français",
            "cues": cues, "automatic_tracks": automatic, "manual_tracks": {}}


def test_fast_route_with_an_english_original(worker, job_dir, server):
    original = json3((1.0, 3.0, "Thank you for having me"), (3.5, 6.0, "I travel by train"), (20.0, 22.0, "bye"))
    track = french_track(server, {
        "fr": [], "EN-orig": [{"ext": "json3", "url": server.route("/orig.json3", (200, original))}],
        "fr-orig": [{"ext": "json3", "url": "https://x/fr"}],
    }, [cue(0.0, 1.0, "Bonjour."), cue(1.2, 3.2, "Merci de m'avoir invité."),
        cue(3.4, 6.0, "Je voyage en train."), cue(10.0, 12.0, "Silence.")])
    zones = worker.build_fast_youtube_french_units(track, job_dir, Sleeps())
    assert zones == [{
        "start": 1.2, "end": 6.0, "text": "[piste originale YouTube anglais]", "language": "en",
        "subtitle_language": "fr", "translation": "Merci de m'avoir invité. Je voyage en train.",
        "translation_source": "sous-titres français YouTube alignés une seule fois sur EN-orig",
    }]
    assert (job_dir / "youtube_subtitle_en-orig.json3").exists()
    log = subtitle_log(worker)
    assert "Voie rapide : piste originale détectée (EN-orig)." in log
    assert log[-1] == (
        "Voie rapide activée avec EN-orig : 1 zone(s) anglais(s) retenue(s), alignement français à usage unique, "
        "sans transcription complète, sans analyse audio et sans traduction locale."
    )


def test_fast_route_with_a_french_original(worker, job_dir, server):
    original = json3(
        (0.0, 2.0, "bonjour à tous et bienvenue"),            # same words: French passage
        (3.0, 5.0, "thank you for having me here today"),     # English words in the "French" original
        (6.0, 8.0, "zorg dat je op tijd komt"),               # no resemblance: foreign
    )
    track = french_track(server, {"fr-orig": [{"ext": "json3", "url": server.route("/fo.json3", (200, original))}]}, [
        cue(0.0, 2.0, "Bonjour à tous et bienvenue !"),
        cue(3.0, 5.0, "Merci de me recevoir aujourd'hui."),
        cue(6.0, 8.0, "Veillez à arriver à l'heure."),
        cue(10.0, 12.0, "Un passage sans piste originale."),
        cue(14.0, 15.5, "Deux mots"),
    ])
    zones = worker.build_fast_youtube_french_units(track, job_dir, Sleeps())
    assert [(z["start"], z["end"], z["translation"]) for z in zones] == [
        (3.0, 5.0, "Merci de me recevoir aujourd'hui."),
        (6.0, 8.0, "Veillez à arriver à l'heure."),
        (10.0, 12.0, "Un passage sans piste originale."),
    ]
    assert zones[0]["text"] == "[piste originale YouTube] thank you for having me here today"
    assert zones[2]["text"] == "[passage étranger détecté par comparaison de sous-titres]"
    assert zones[2]["similarity_sequence"] == 0.0 and zones[2]["similarity_jaccard"] == 0.0
    assert zones[0]["translation_source"] == "sous-titres français YouTube - voie rapide textuelle"
    assert subtitle_log(worker)[-1] == (
        "Voie rapide activée avec fr-orig : 5 bloc(s) comparé(s), 3 zone(s) traduite(s) retenue(s), "
        "sans analyse audio ni Whisper."
    )


@pytest.mark.parametrize(
    ("key", "automatic", "last"),
    [
        ("fr-orig", {"fr-orig": []}, "Voie rapide non utilisée : la piste française sélectionnée est elle-même une piste originale."),
        ("fr", {"fr": []}, "Voie rapide directe non disponible : aucune piste originale *-orig annoncée par YouTube."),
        ("fr", {"ja-orig": []}, "Voie rapide directe non disponible : la piste *-orig n'utilise pas une langue prise en charge."),
        ("fr", {"de-orig": [{"ext": "json3", "url": "/missing"}]},
         "Voie rapide abandonnée : impossible de récupérer de-orig. Repli sur l'analyse audio groupée."),
        ("fr", {"nl-orig": [{"ext": "json3", "url": "/broken"}]},
         "Voie rapide abandonnée : lecture de nl-orig impossible (Expecting value: line 1 column 1 (char 0))."),
    ],
)
def test_fast_route_refusals(worker, job_dir, server, key, automatic, last):
    server.route("/missing", (404, ""))
    server.route("/broken", (200, "this is not json, but long enough"))
    for formats in automatic.values():
        for fmt in formats:
            fmt["url"] = server.url + fmt["url"]
    track = french_track(server, automatic, [cue(0, 2, "Bonjour à tous.")], key)
    assert worker.build_fast_youtube_french_units(track, job_dir, Sleeps()) == []
    assert subtitle_log(worker)[-1] == last


def test_cue_files_from_any_key_stay_in_the_job_folder(worker):
    assert worker._subtitle_track_file_key("../../EN-orig") == "______en-orig"
    assert worker._subtitle_track_file_key("zh-Hans-orig") == "zh-hans-orig"
