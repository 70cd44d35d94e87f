"""The installer's pin list (C++ data) and the engine environment used by the
tests must name the same 33 libraries in the same order."""

from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def _inc_pins() -> list[str]:
    lines = (REPO / "src" / "provision" / "pinned_packages.inc").read_text(encoding="utf-8").splitlines()
    pins = []
    for line in lines:
        assert line.startswith('"') and line.endswith('",'), f"unexpected line in pinned_packages.inc: {line!r}"
        pins.append(line[1:-2])
    return pins


def test_requirements_file_matches_installer_pins():
    requirements = (Path(__file__).parent / "requirements-engine.txt").read_text(encoding="utf-8").splitlines()
    pins = _inc_pins()
    assert len(pins) == 33
    assert requirements == pins


def test_pins_are_exact_and_start_with_flask():
    pins = _inc_pins()
    assert pins[:2] == ["Flask==3.1.3", "Flask-Cors==6.0.5"]
    for pin in pins:
        name, _, version = pin.partition("==")
        assert name and version and " " not in pin, pin
    assert len({p.split("==")[0].lower().replace("_", "-") for p in pins}) == 33


def test_engine_environment_has_exactly_the_pinned_versions():
    from importlib.metadata import version

    wrong = []
    for pin in _inc_pins():
        name, _, expected = pin.partition("==")
        if version(name) != expected:
            wrong.append((name, expected, version(name)))
    assert wrong == []
