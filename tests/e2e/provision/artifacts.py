#!/usr/bin/env python3
"""Builds the provisioning artifacts of the end-to-end tests in the published shapes.

The local mirror serves them under the same URL paths as the real hosts:

  ftp/python/3.11.9/python-3.11.9-embed-amd64.zip   embeddable-runtime stand-in (python.exe runs
                                                     this machine's CPython 3.11, see python-launcher.sh)
  get-pip.py                                        pip as an embedded wheel (get-pip-template.py)
  GyanD/codexffmpeg/releases/download/8.1.2/ffmpeg-8.1.2-essentials_build.zip
                                                     Debian's ffmpeg and ffprobe, three folders deep
  yt-dlp/yt-dlp/releases/download/2026.07.04/yt-dlp.exe
                                                     the registry's yt-dlp as one runnable file
  denoland/deno/releases/download/v2.9.3/deno-x86_64-pc-windows-msvc.zip
                                                     the registry's real Deno for Linux, named deno.exe

plus SHA256SUMS (for quovina-run --digests) and pip.env (the pip settings of the test environment:
the 33 pins come from a local wheel cache filled from the registry on first use).

For the runs under Wine, "artifacts.py --windows OUT" builds site-windows/ and
SHA256SUMS-windows: the registry's Windows builds of FFmpeg and FFprobe (npm packages of
ffmpeg-installer and ffprobe-installer) in the essentials-build shape, and MinGW-built stand-ins for
yt-dlp.exe (no Windows build in a registry), deno.exe (the registry's Windows Deno does not run
under Wine 8) and the embeddable Python package with get-pip.py (no Windows build of CPython, pip
or the 33 pins is available here; winpython.cpp says what its python.exe answers).

Usage: artifacts.py [--windows] OUT    (prints OUT; cached: rebuilt only when an input changed)
"""

import base64
import glob
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "quovina")
WHEELS = os.path.join(CACHE, "wheels")
DOWNLOADS = os.path.join(CACHE, "e2e-downloads")
PINS = os.path.join(ROOT, "src", "provision", "pinned_packages.inc")

YT_DLP_PIN = "yt-dlp==2026.10.26"
DENO_PACKAGE = "@deno/linux-x64-glibc@2.9.6"

PATHS = {
    "python": "ftp/python/3.11.9/python-3.11.9-embed-amd64.zip",
    "getpip": "get-pip.py",
    "ffmpeg": "GyanD/codexffmpeg/releases/download/8.1.2/ffmpeg-8.1.2-essentials_build.zip",
    "ytdlp": "yt-dlp/yt-dlp/releases/download/2026.07.04/yt-dlp.exe",
    "deno": "denoland/deno/releases/download/v2.9.3/deno-x86_64-pc-windows-msvc.zip",
}

OFFICIAL_PTH = "python311.zip\r\n.\r\n\r\n# Uncomment to run site.main() automatically\r\n#import site\r\n"


def log(message):
    print("artifacts: " + message, file=sys.stderr, flush=True)


def python311():
    for candidate in (os.environ.get("QUOVINA_PYTHON311", ""), "/root/.pyenv/versions/3.11.7/bin/python3.11",
                      shutil.which("python3.11") or ""):
        if candidate and os.access(candidate, os.X_OK):
            ok = subprocess.run([candidate, "-c", "import sys; sys.exit(sys.version_info[:2] != (3, 11))"])
            if ok.returncode == 0:
                return os.path.realpath(candidate)
    sys.exit("artifacts: no CPython 3.11 on this machine")


def pins():
    with open(PINS, encoding="utf-8") as f:
        return [line.strip().strip(",").strip('"') for line in f if line.strip()]


def fill_wheel_cache(py):
    """The 33 pins (and whatever they need) as wheels, fetched from the registry once."""
    wanted = pins()
    have = {os.path.basename(p).split("-")[0].lower().replace("_", "-") for p in glob.glob(WHEELS + "/*.whl")}
    missing = [p for p in wanted if p.split("==")[0].lower().replace("_", "-") not in have]
    if not missing:
        return
    os.makedirs(WHEELS, exist_ok=True)
    log("filling the wheel cache (%d pins)" % len(missing))
    env = dict(os.environ)
    for key in ("PIP_NO_INDEX", "PIP_FIND_LINKS"):
        env.pop(key, None)
    subprocess.run([py, "-m", "pip", "download", "--disable-pip-version-check", "--no-input", "--prefer-binary",
                    "--dest", WHEELS] + wanted, check=True, env=env, stdout=subprocess.DEVNULL)


def fetch_downloads(py):
    os.makedirs(DOWNLOADS, exist_ok=True)
    if not glob.glob(DOWNLOADS + "/yt_dlp-*.whl"):
        log("fetching " + YT_DLP_PIN)
        env = dict(os.environ)
        for key in ("PIP_NO_INDEX", "PIP_FIND_LINKS"):
            env.pop(key, None)
        subprocess.run([py, "-m", "pip", "download", "--disable-pip-version-check", "--no-deps", "--only-binary",
                        ":all:", "--dest", DOWNLOADS, YT_DLP_PIN], check=True, env=env, stdout=subprocess.DEVNULL)
    if not glob.glob(DOWNLOADS + "/deno-linux-x64-glibc-*.tgz"):
        log("fetching " + DENO_PACKAGE)
        subprocess.run(["npm", "pack", "--silent", DENO_PACKAGE], check=True, cwd=DOWNLOADS,
                       stdout=subprocess.DEVNULL)


def add_file(archive, name, data, mode):
    info = zipfile.ZipInfo(name, date_time=(2026, 7, 4, 12, 0, 0))
    info.create_system = 3
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def add_folder(archive, name):
    info = zipfile.ZipInfo(name.rstrip("/") + "/", date_time=(2026, 7, 4, 12, 0, 0))
    info.create_system = 3
    info.external_attr = (0o040755 << 16) | 0x10
    archive.writestr(info, b"")


def launcher(interpreter, reported_version):
    with open(os.path.join(HERE, "python-launcher.sh"), encoding="utf-8") as f:
        text = f.read()
    return text.replace("@PYTHON_BIN@", interpreter).replace("@REPORTED_VERSION@", reported_version)


def write_runtime(folder, interpreter, reported_version, pth_name="python311._pth"):
    """A runtime folder as the package extracts it (used by the cases to stage older runtimes)."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "python.exe"), "w", encoding="utf-8") as f:
        f.write(launcher(interpreter, reported_version))
    os.chmod(os.path.join(folder, "python.exe"), 0o755)
    with open(os.path.join(folder, pth_name), "w", encoding="utf-8", newline="") as f:
        f.write(OFFICIAL_PTH.replace("python311.zip", pth_name.replace("._pth", ".zip")))


def write_older_runtime(folder, py):
    """A runtime of another minor version (3.12), which the installer must replace: the launcher of
    this machine's 3.11 reporting 3.12.1, beside a python312._pth, so that no second CPython is
    needed (Debian 12 has none)."""
    write_runtime(folder, py, "3.12.1", "python312._pth")


def python_package(py):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        add_file(archive, "python.exe", launcher(py, "3.11.9"), 0o755)
        add_file(archive, "python311._pth", OFFICIAL_PTH, 0o644)
        add_file(archive, "LICENSE.txt", "Stand-in of the embeddable package for the Quovina tests.\n", 0o644)
        # The standard library of the package is served from the interpreter's own folder (the
        # ._pth entry "python311.zip"); this file only gives the download a realistic size, so that
        # a cancellation between its chunks can be tested.
        add_file(archive, "python311.zip", os.urandom(6 * 1024 * 1024), 0o644)
    return buffer.getvalue()


def get_pip(py):
    bundled = glob.glob(os.path.join(os.path.dirname(os.path.dirname(py)), "lib", "python3.11", "ensurepip",
                                     "_bundled", "pip-*.whl"))
    # Debian's CPython keeps ensurepip's wheels apart (python3-pip-whl).
    bundled = bundled or glob.glob("/usr/share/python-wheels/pip-*.whl")
    if not bundled:
        sys.exit("artifacts: no pip wheel bundled with " + py)
    wheel = sorted(bundled)[-1]
    with open(wheel, "rb") as f:
        data = base64.b85encode(f.read())
    lines = b"\n".join(data[i:i + 100] for i in range(0, len(data), 100)).decode()
    with open(os.path.join(HERE, "get-pip-template.py"), encoding="utf-8") as f:
        template = f.read()
    return template.replace("@WHEEL_NAME@", os.path.basename(wheel)).replace("@WHEEL_DATA@", lines)


def ffmpeg_archive():
    buffer = io.BytesIO()
    top = "ffmpeg-8.1.2-essentials_build/"
    with zipfile.ZipFile(buffer, "w") as archive:
        for folder in ("", "bin/", "doc/", "presets/"):
            add_folder(archive, top + folder)
        for name in ("ffmpeg", "ffprobe"):
            with open(shutil.which(name), "rb") as f:
                add_file(archive, top + "bin/" + name + ".exe", f.read(), 0o755)
        add_file(archive, top + "README.txt", "FFmpeg essentials build (Debian's programs, repackaged).\n", 0o644)
        add_file(archive, top + "doc/ffmpeg.html", "<html></html>\n", 0o644)
    return buffer.getvalue()


def yt_dlp_executable():
    """The registry's yt-dlp wheel as one file that runs by itself, as the project publishes it."""
    wheel = sorted(glob.glob(DOWNLOADS + "/yt_dlp-*.whl"))[-1]
    buffer = io.BytesIO()
    with zipfile.ZipFile(wheel) as source, zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            if item.filename.startswith("yt_dlp/"):
                target.writestr(item.filename, source.read(item))
        target.writestr("__main__.py", "import sys\nimport yt_dlp\n\nif __name__ == '__main__':\n"
                                       "    sys.exit(yt_dlp.main())\n")
    return b"#!/usr/bin/env python3\n" + buffer.getvalue()


def deno_archive():
    tarball = sorted(glob.glob(DOWNLOADS + "/deno-linux-x64-glibc-*.tgz"))[-1]
    with tarfile.open(tarball) as tar:
        data = tar.extractfile("package/deno").read()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        add_file(archive, "deno.exe", data, 0o755)
    return buffer.getvalue()


def stamp(py):
    digest = hashlib.sha256()
    for name in ("artifacts.py", "python-launcher.sh", "get-pip-template.py"):
        with open(os.path.join(HERE, name), "rb") as f:
            digest.update(f.read())
    digest.update(py.encode())
    return digest.hexdigest()


def write_site(site, contents, sums_file):
    """Each artifact under its URL path in `site`, and their digests in `sums_file`."""
    sums = []
    for key, data in contents.items():
        path = os.path.join(site, PATHS[key])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        sums.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), os.path.basename(path)))
    with open(sums_file, "w") as f:
        f.writelines(sums)


def build(out):
    py = python311()
    fill_wheel_cache(py)
    fetch_downloads(py)
    site = os.path.join(out, "site")
    stamp_file = os.path.join(out, "stamp")
    if os.path.exists(stamp_file) and open(stamp_file).read() == stamp(py):
        return out
    shutil.rmtree(out, ignore_errors=True)
    contents = {
        "python": python_package(py),
        "getpip": get_pip(py).encode(),
        "ffmpeg": ffmpeg_archive(),
        "ytdlp": yt_dlp_executable(),
        "deno": deno_archive(),
    }
    write_site(site, contents, os.path.join(out, "SHA256SUMS"))
    with open(os.path.join(out, "pip.env"), "w") as f:
        # The runtime's pip installs the pins from the local wheel cache, never from the network.
        f.write("PIP_NO_INDEX=1\nPIP_FIND_LINKS=%s\nPIP_ROOT_USER_ACTION=ignore\nPIP_NO_CACHE_DIR=1\n"
                "PIP_DISABLE_PIP_VERSION_CHECK=1\n" % WHEELS)
    with open(os.path.join(out, "interpreters"), "w") as f:
        f.write("python311=%s\n" % py)
    with open(stamp_file, "w") as f:
        f.write(stamp(py))
    return out


WINDOWS_PACKAGES = ["@ffmpeg-installer/win32-x64@4.1.0", "@ffprobe-installer/win32-x64@5.1.0"]


def npm_member(pattern, member):
    tarball = sorted(glob.glob(os.path.join(DOWNLOADS, "win", pattern)))[-1]
    with tarfile.open(tarball) as tar:
        return tar.extractfile(member).read()


def mingw_stub(version_text):
    source = os.path.join(HERE, "winstub.c")
    out = os.path.join(DOWNLOADS, "win", "stub-%s.exe" % hashlib.sha256(version_text.encode()).hexdigest()[:12])
    if not os.path.exists(out):
        subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-static", "-o", out, source,
                        '-DVERSION_TEXT="%s"' % version_text], check=True)
    with open(out, "rb") as f:
        return f.read()


def mingw_python():
    source = os.path.join(HERE, "winpython.cpp")
    with open(source, "rb") as f:
        key = hashlib.sha256(f.read()).hexdigest()[:12]
    out = os.path.join(DOWNLOADS, "win", "python-%s.exe" % key)
    if not os.path.exists(out):
        subprocess.run(["x86_64-w64-mingw32-g++-posix", "-std=c++20", "-O2", "-static", "-municode", "-o", out,
                        source], check=True)
    with open(out, "rb") as f:
        return f.read()


def windows_python_package():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        add_file(archive, "python.exe", mingw_python(), 0o755)
        add_file(archive, "python311._pth", OFFICIAL_PTH, 0o644)
        add_file(archive, "LICENSE.txt", "Stand-in of the embeddable package for the Quovina tests.\n", 0o644)
        # Filler with the size of the real package's standard library, so that a cancellation
        # between download chunks can happen.
        add_file(archive, "python311.zip", os.urandom(6 * 1024 * 1024), 0o644)
    return buffer.getvalue()


def build_windows(out):
    folder = os.path.join(DOWNLOADS, "win")
    os.makedirs(folder, exist_ok=True)
    if len(glob.glob(folder + "/*-installer-win32-x64-*.tgz")) < 2:
        log("fetching the Windows builds of FFmpeg and FFprobe")
        subprocess.run(["npm", "pack", "--silent"] + WINDOWS_PACKAGES, check=True, cwd=folder,
                       stdout=subprocess.DEVNULL)
    key = hashlib.sha256()
    for name in ("winstub.c", "winpython.cpp"):
        with open(os.path.join(HERE, name), "rb") as f:
            key.update(f.read())
    key = hashlib.sha256((key.hexdigest() + stamp(python311())).encode()).hexdigest()
    stamp_file = os.path.join(out, "stamp-windows")
    if os.path.exists(stamp_file) and open(stamp_file).read() == key:
        return out
    site = os.path.join(out, "site-windows")
    shutil.rmtree(site, ignore_errors=True)
    ffmpeg = io.BytesIO()
    top = "ffmpeg-8.1.2-essentials_build/"
    with zipfile.ZipFile(ffmpeg, "w") as archive:
        for sub in ("", "bin/", "doc/"):
            add_folder(archive, top + sub)
        # Stored, not deflated: 145 MB of executables compress slowly and gain nothing here.
        for name, pattern in (("ffmpeg.exe", "ffmpeg-installer-*.tgz"), ("ffprobe.exe", "ffprobe-installer-*.tgz")):
            info = zipfile.ZipInfo(top + "bin/" + name, date_time=(2026, 7, 4, 12, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100755) << 16
            archive.writestr(info, npm_member(pattern, "package/" + name), zipfile.ZIP_STORED)
    deno = io.BytesIO()
    with zipfile.ZipFile(deno, "w") as archive:
        add_file(archive, "deno.exe", mingw_stub("deno 2.9.3 (stand-in)"), 0o755)
    contents = {"ffmpeg": ffmpeg.getvalue(), "ytdlp": mingw_stub("2026.07.04"), "deno": deno.getvalue(),
                "python": windows_python_package(),
                "getpip": b"# get-pip.py for the Windows stand-in runtime: its python.exe installs pip itself.\n"}
    write_site(site, contents, os.path.join(out, "SHA256SUMS-windows"))
    with open(stamp_file, "w") as f:
        f.write(key)
    return out


if __name__ == "__main__":
    args = sys.argv[1:]
    windows = args[:1] == ["--windows"]
    if windows:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    out = os.path.abspath(args[0])
    print(build_windows(out) if windows else build(out))
