#!/usr/bin/env python3
"""Small faults put into the code one at a time, each run against the tests that should notice it.

    bench/mutants.py [NAME...]     (all faults without names; NAME: a fault's short name)

Each fault is one textual change to one file of the working tree: the file is changed, the
matching tests run (the engine's language tests, or the native test binary with a filter after
rebuilding it), and the file is put back, whatever happens. A fault the tests miss is a
"survivor": either a test is missing or the change does not alter behaviour (say which in review).
Nothing here is asserted in CI; the table printed at the end is the result. The native build
(cmake --preset native) must exist; it is left rebuilt from the unchanged sources.
"""

import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
WORKER = "payload/engine/worker.py"
NATIVE = ROOT / "build" / "native"

UNATTENDED = "CommandLine.*:Unattended*:RegisteredFolder.*:PassiveWindow.*:PrefilledWizard.*"

# short name, file, text to change (must occur exactly once), its replacement, tests (engine or a gtest filter)
FAULTS = [
    ("texte-avance-1", WORKER, "best >= 3 and best - second >= 2", "best >= 3 and best - second >= 1", "engine"),
    ("texte-score-4", WORKER, "best >= 3 and best - second >= 2", "best >= 4 and best - second >= 2", "engine"),
    ("texte-egalite-preferee", WORKER, "best >= 2 and best > second", "best >= 2 and best >= second", "engine"),
    ("fort-marge-0.10", WORKER, "pf >= 0.55 and pf >= pfr + 0.12", "pf >= 0.55 and pf >= pfr + 0.10", "engine"),
    ("fort-seuil-strict", WORKER, "(pf >= 0.55 and", "(pf > 0.55 and", "engine"),
    ("fort-p-0.58", WORKER, "(detected_foreign and p >= 0.62)", "(detected_foreign and p >= 0.58)", "engine"),
    ("fort-fr-marge", WORKER, "pfr >= pf + 0.12", "pfr >= pf + 0.10", "engine"),
    ("fort-fr-p", WORKER, '(detected == "fr" and p >= 0.62)', '(detected == "fr" and p >= 0.60)', "engine"),
    ("faible-seuil-0.30", WORKER, "pf >= 0.32", "pf >= 0.30", "engine"),
    ("faible-marge-0.01", WORKER, "pf >= pfr + 0.03", "pf >= pfr + 0.01", "engine"),
    ("faible-p-0.40", WORKER, "(detected_foreign and p >= 0.45)", "(detected_foreign and p >= 0.40)", "engine"),
    ("faible-fr-0.50", WORKER, "pfr >= 0.52 and pfr >= pf + 0.08", "pfr >= 0.50 and pfr >= pf + 0.08", "engine"),
    ("faible-fr-marge", WORKER, "pfr >= 0.52 and pfr >= pf + 0.08", "pfr >= 0.52 and pfr >= pf + 0.06", "engine"),
    ("controle-seuil-0.40", WORKER, "pf >= 0.42", "pf >= 0.40", "engine"),
    ("controle-marge", WORKER, "pf >= 0.42 and pf >= pfr + 0.08", "pf >= 0.42 and pf >= pfr + 0.10", "engine"),
    ("controle-p-0.50", WORKER, "p >= 0.52 and pfr < 0.45", "p >= 0.50 and pfr < 0.45", "engine"),
    ("controle-pfr-large", WORKER, "p >= 0.52 and pfr < 0.45", "p >= 0.52 and pfr <= 0.45", "engine"),
    ("verif-ffprobe", "src/run/verify.cpp", '        path::join(toolsDir, "ffprobe.exe"),\n', "", "FinalVerification.*"),
    ("verif-deno", "src/run/verify.cpp", '        path::join(toolsDir, "deno.exe"),\n', "", "FinalVerification.*"),
    ("verif-amorce", "src/run/verify.cpp", '        path::join(appDir, "worker_bootstrap.py"),\n', "",
     "FinalVerification.*"),
    ("verif-sentencepiece", "src/run/verify.cpp", '"sentencepiece", ', "", "FinalVerification.*"),
    ("verif-flask-cors", "src/run/verify.cpp", ',         "flask_cors"}', "}", "FinalVerification.*"),
    ("verif-lanceur", "src/run/verify.cpp", " || !fsutil::samePath(config->target, app)", "", "FinalVerification.*"),
    ("arret-quovina-exe", "src/run/install.cpp", ', "Quovina.exe"}', "}", "Preparation.*"),
    ("arret-arbre", "src/run/install.cpp", '{"/T", "/F", "/IM"', '{"/F", "/IM"', "Preparation.*"),
    ("renommage-40", "src/fsutil/replace.cpp", "retry(30,", "retry(40,", "Replace.*"),
    ("ecriture-1", "src/fsutil/replace.cpp", "retry(25,", "retry(1,", "Replace.*"),
    ("pause-sautee", "src/fsutil/replace.cpp", "        if (last) return last;\n",
     "        if (last || i + 1 == attempts) return last;\n", "Replace.*"),
    ("empreinte-apres", "src/fsutil/replace.cpp", "platform::sha256(*installed) == expected", "true", "Replace.*"),
    ("empreinte-avant", "src/fsutil/replace.cpp", "platform::sha256(*staged) != expected", "false", "Replace.*"),
    ("json-u2029", "src/common/launcher_config.cpp", '"\\\\u2028" : "\\\\u2029"', '"\\\\u2028" : "\\\\u2028"',
     "LauncherJson.*:LauncherConfig.*"),
    ("json-a9", "src/common/launcher_config.cpp", "static_cast<unsigned char>(text[i + 2]) == 0xA9",
     "static_cast<unsigned char>(text[i + 2]) == 0xAA", "LauncherJson.*:LauncherConfig.*"),
    ("json-et", "src/common/launcher_config.cpp", '"\\\\u0026"', '"&"', "LauncherJson.*:LauncherConfig.*"),
    # The wave's other changes: unattended runs, the speech model, the uninstall's marks.
    ("silencieux-guillemets", "src/installer/unattended.cpp", "value.front() == '\"' && value.back() == '\"'",
     "value.front() == '\"'", UNATTENDED),
    ("silencieux-tiret", "src/installer/unattended.cpp", "(arg[0] == '/' || arg[0] == '-') && text::equalFold",
     "arg[0] == '/' && text::equalFold", UNATTENDED),
    ("silencieux-et-passif", "src/installer/unattended.cpp", "if (silent && passive && request.refusal.empty())",
     "if (false && request.refusal.empty())", UNATTENDED),
    ("silencieux-unc", "src/installer/unattended.cpp",
     "if (p.size() >= 2 && separator(p[0]) && separator(p[1])) return true;\n", "", UNATTENDED),
    ("silencieux-code-annule", "src/installer/unattended.cpp", "end.cancelled ? kExitCancelled : kExitFailed",
     "kExitFailed", UNATTENDED),
    ("silencieux-dossier-inscrit", "src/installer/unattended.cpp",
     "!folder.empty() && run::detectInstallMode(folder) != run::kModeFresh", "!folder.empty()", UNATTENDED),
    ("silencieux-copie-journal", "src/installer/unattended.cpp", "if (!copied && !end.succeeded)", "if (!copied)",
     UNATTENDED),
    ("modele-vocal-tokenizer", "src/deploy/model.hpp", '"model.bin", "config.json", "tokenizer.json",',
     '"model.bin", "config.json",', "ModelStage.*:TranslationModelComplete.*:SpeechModel*:FinalVerification.*"),
    ("desinstallation-app-ui", "src/uninstall/uninstall.cpp", '        "app-ui.log",\n', "",
     "Uninstall.*:SilentUninstall.*"),
    ("desinstallation-sauvegarde", "src/uninstall/uninstall.cpp", "[0-9]{8}-[0-9]{6}", "[0-9]{8}",
     "Uninstall.*:SilentUninstall.*"),
    ("desinstallation-output", "src/uninstall/uninstall.hpp", '"sorties", "output", ', '"sorties", ',
     "Uninstall.*:SilentUninstall.*"),
]


def run(command, cwd=ROOT, timeout=1800):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout + done.stderr


def build_native():
    return run(["cmake", "--build", str(NATIVE), "--target", "quovina_tests", "-j2"])


def try_fault(name, file, old, new, tests):
    path = ROOT / file
    original = path.read_text(encoding="utf-8")
    if original.count(old) != 1:
        return "introuvable", f"{old!r} apparaît {original.count(old)} fois dans {file}"
    path.write_text(original.replace(old, new), encoding="utf-8")
    try:
        if tests == "engine":
            code, output = run([str(ROOT / "scripts/engine-python"), "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                                "test_worker_language.py"], cwd=ROOT / "tests/engine")
        else:
            code, output = build_native()
            if code != 0:
                return "ne compile pas", output[-400:]
            code, output = run([str(NATIVE / "quovina_tests"), f"--gtest_filter={tests}"])
        last = output.strip().splitlines()[-1] if output.strip() else ""
        return ("tué" if code != 0 else "SURVIT"), last
    finally:
        path.write_text(original, encoding="utf-8")


def main():
    wanted = set(sys.argv[1:])
    faults = [f for f in FAULTS if not wanted or f[0] in wanted]
    results = []
    for name, file, old, new, tests in faults:
        started = time.monotonic()
        outcome, detail = try_fault(name, file, old, new, tests)
        results.append((name, outcome))
        print(f"{outcome:15} {name:24} ({time.monotonic() - started:.0f} s) {detail}", flush=True)
    if any(tests != "engine" for *_, tests in faults):
        build_native()  # back to the unchanged sources
    survivors = [name for name, outcome in results if outcome != "tué"]
    print(f"mutants : {len(results) - len(survivors)} tués sur {len(results)} ; non tués : {' '.join(survivors) or '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
