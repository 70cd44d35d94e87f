"""What the end-to-end runners share: the checks and their summary, digests, install logs, the
build's settings, the artifacts, and the stand-ins of the outside world (the download mirror, the
model hub, a user profile with the native registry and tools), with quovina-run driven over them.

A runner puts this folder first on sys.path (with sys.dont_write_bytecode set, so that no
__pycache__ is left in the source tree) and imports it.
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
STAND_INS = ROOT / "tests" / "deploy" / "stand-ins"
ARTIFACTS = ROOT / "build" / "e2e-deploy" / "artifacts"
LOG_NAME = "installation-v2.13.4.log"
FINAL_LINE = "Vérification finale réussie. Mode "
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "provision"))
import artifacts  # noqa: E402

# --- Checks: one line each, counted for the summary line.
results = []


def check(name, condition, detail=""):
    results.append((name, bool(condition)))
    print(("ok     " if condition else "ÉCHEC  ") + name + ("" if condition or not detail else "\n       " + str(detail)))
    sys.stdout.flush()
    return bool(condition)


def all_passed():
    return all(ok for _, ok in results)


def summary(prefix=""):
    """Prints the summary line (that scripts/test reads) and returns the exit code."""
    passed = sum(1 for _, ok in results if ok)
    print("%s%d passed, %d failed" % (prefix, passed, len(results) - passed))
    return 0 if passed == len(results) else 1


def require(suite, *commands):
    if subprocess.run([str(ROOT / "tests/require-commands"), suite, *commands]).returncode:
        sys.exit(1)


def build_folder(argv, prefix=""):
    """The native build named on the command line (build/native by default), or None after the
    summary line of a run that could not start."""
    build = Path(argv[1] if len(argv) > 1 else ROOT / "build" / "native").resolve()
    if not (build / "quovina-run").exists():
        print("quovina-run absent de %s" % build)
        print("%s0 passed, 1 failed" % prefix)
        return None
    return build


def keep_or_remove(work):
    """The work folder stays for a look when a check failed."""
    if all_passed():
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("dossier conservé : %s" % work)


# --- Files, logs and processes.
def sha256(path):
    path = Path(path)
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def pe_blob(path, size, fill):
    path.write_bytes(b"MZ" + fill * (size - 2))


def failing_program(path):
    path.write_text("#!/bin/sh\nexit 3\n")
    path.chmod(0o755)


def wait_for_file(path, seconds):
    """The text of a file another process writes, once it is there and not empty."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if path.exists() and path.stat().st_size > 0:
            return path.read_text()
        time.sleep(0.1)
    raise TimeoutError("%s n'est pas apparu" % path)


def settings(path):
    """NAME=VALUE lines (pip.env, interpreters) as a dict."""
    return dict(line.split("=", 1) for line in Path(path).read_text().splitlines())


def install_log(root):
    path = root / LOG_NAME
    return path.read_text(encoding="utf-8-sig", errors="replace") if path.exists() else ""


def log_lines(log):
    """The non-empty lines of an install log."""
    return [line for line in log.replace("\r\n", "\n").split("\n") if line.strip()]


def stamped(log):
    """The install log's stamped lines without their stamps."""
    return [line.split("] ", 1)[1] for line in log.replace("\r\n", "\n").split("\n") if line.startswith("[")]


def starting(text, prefix):
    """The lines of a program's output that start with prefix."""
    return [line for line in text.splitlines() if line.startswith(prefix)]


def in_order(lines, wanted):
    """Whether lines starting with each wanted text come in that order."""
    at = 0
    for item in wanted:
        while at < len(lines) and not lines[at].startswith(item):
            at += 1
        if at == len(lines):
            return False
        at += 1
    return True


def processes_mentioning(text):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if text in cmdline:
                found.append(cmdline)
    return found


def cache_value(build, name):
    """A setting of the build's CMake cache (a digest it carries, a folder), or ""."""
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return ""


# --- The stand-ins of the outside world.
def serve(spawn, folder, site):
    """Starts the download mirror over site and the model hub stand-in, their files in folder
    (mirror.ports, mirror.log, hub.url and hub.url.log); spawn(args, name) starts one program.
    Returns the mirror's address and the hub's."""
    spawn([sys.executable, str(ROOT / "tests/e2e/mirror.py"), "--root", str(site), "--port-file",
           str(folder / "mirror.ports"), "--log", str(folder / "mirror.log")], "mirror")
    port = json.loads(wait_for_file(folder / "mirror.ports", 30))["http"]
    spawn([str(ROOT / "scripts/engine-python"), str(ROOT / "tests/e2e/deploy/hub.py"), str(folder / "hub.url")], "hub")
    return "http://127.0.0.1:%d" % port, wait_for_file(folder / "hub.url", 300)


def user_profile(folder, env, path):
    """A user profile of its own under folder, the registry's file store and the native stand-ins
    of the Windows tools first on the PATH (path: the one they go before), set in env."""
    home = folder / "utilisateur"
    for name, sub in (("USERPROFILE", "profil"), ("APPDATA", "roaming"), ("LOCALAPPDATA", "local")):
        (home / sub).mkdir(parents=True, exist_ok=True)
        env[name] = str(home / sub)
    (home / "profil" / "Desktop").mkdir()
    env["QUOVINA_REGISTRY_FILE"] = str(folder / "registre-hkcu.txt")
    env["PATH"] = str(STAND_INS) + os.pathsep + path
    return home


class Installs:
    """Complete quovina-run installs over the mirror and the hub, in a profile of their own."""

    def __init__(self, build, work):
        self.build, self.work = build, work
        self.processes = []
        self.quovina_run = build / "quovina-run"
        self.env = dict(os.environ)

    def start(self):
        built = Path(artifacts.build(str(ARTIFACTS)))
        self.env.update(settings(built / "pip.env"))
        mirror, self.env["HF_ENDPOINT"] = serve(lambda args, name: self.processes.append(subprocess.Popen(args)),
                                                self.work, built / "site")
        self.mirror_log = self.work / "mirror.log"
        self.hub_log = self.work / "hub.url.log"
        self.options = ["--mirror", mirror, "--digests", str(built / "SHA256SUMS"),
                        "--engine-script", str(self.work / "model_installer.py")]

        # The executables the build carries, or stand-ins when its Windows build folder had none.
        windows = Path(cache_value(self.build, "QUOVINA_WINDOWS_PAYLOAD_DIR") or ROOT / "build/windows")
        exes = self.work / "executables"
        exes.mkdir()
        self.executables = windows
        if not (windows / "QuovinaApp.exe").exists() or not (windows / "QuovinaLauncher.exe").exists():
            self.executables = exes
            pe_blob(exes / "QuovinaApp.exe", 200000, b"a")
            pe_blob(exes / "QuovinaLauncher.exe", 150000, b"l")
            self.options += ["--executables-from", str(exes)]
            print("note : exécutables de substitution (aucun dans %s)" % windows)
        self.installer = windows / "Quovina_Setup_V2_13_4.exe"
        if not self.installer.exists():
            self.installer = exes / "Quovina_Setup_V2_13_4.exe"
            pe_blob(self.installer, 120000, b"s")
            self.options += ["--installer-image", str(self.installer)]
            print("note : installateur de substitution pour uninstall.exe")

        home = user_profile(self.work, self.env, self.env.get("PATH", ""))
        self.desktop = home / "profil" / "Desktop"
        self.menu = home / "roaming/Microsoft/Windows/Start Menu/Programs/Quovina"

    def stop(self):
        for process in self.processes:
            process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
