#!/bin/sh
# Stand-in for the python.exe of the Windows embeddable package, for the native end-to-end tests.
# It runs this machine's CPython with its start-up made to behave as the embeddable runtime's:
# sys.path is exactly what the python3XY._pth file beside it lists (relative to this folder; the
# "python3XY.zip" entry stands for the interpreter's own standard library), the user's and the
# machine's site-packages are never seen, and "import site" in that file is what makes
# Lib/site-packages a site folder (its .pth files processed). The prefix is this folder and installs
# use the Windows layout (Lib/site-packages, Scripts), so pip behaves as on Windows.
# REPORTED_VERSION, when set, is the text platform.python_version() gives (the package must report
# the patch level the installer expects, which this machine's interpreter may not have).
PYTHON_BIN='@PYTHON_BIN@'
REPORTED_VERSION='@REPORTED_VERSION@'
here=$(cd "$(dirname "$0")" && pwd -P)
exec "$PYTHON_BIN" -I -S -c '
def _boot():
    import os, sys
    here, reported, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    stdlib = list(sys.path)
    zipname = "python%d%d.zip" % sys.version_info[:2]
    pth = None
    for name in ("python%d%d._pth" % sys.version_info[:2], "python._pth"):
        if os.path.isfile(os.path.join(here, name)):
            pth = os.path.join(here, name)
            break
    paths, import_site = [], False
    if pth is None:
        paths, import_site = stdlib + [here], True
    else:
        with open(pth, encoding="utf-8-sig") as f:
            for raw in f.read().splitlines():
                line = raw.partition("#")[0].strip()
                if not line:
                    continue
                if line == "import site":
                    import_site = True
                elif line.startswith("import "):
                    print("unsupported import line in ._pth file", file=sys.stderr)
                elif line.replace("\\", "/").lower() == zipname:
                    paths.extend(stdlib)
                else:
                    paths.append(os.path.normpath(os.path.join(here, line.replace("\\", "/"))))
    sys.path[:] = paths
    sys.prefix = sys.exec_prefix = sys.base_prefix = sys.base_exec_prefix = here
    sys.executable = sys._base_executable = os.path.join(here, "python.exe")
    import sysconfig
    sysconfig._INSTALL_SCHEMES["posix_prefix"] = dict(sysconfig._INSTALL_SCHEMES["nt"])
    if import_site:
        import site
        site.main()
        site.addsitedir(os.path.join(here, "Lib", "site-packages"))
    if reported:
        import platform
        platform.python_version = lambda: reported
    i = 0
    while i < len(args) and args[i].startswith("-") and args[i] not in ("-c", "-m", "-"):
        i += 2 if args[i] in ("-W", "-X") else 1
    rest = args[i:]
    import __main__
    if not rest:
        return
    if rest[0] == "-c":
        sys.argv = ["-c"] + rest[2:]
        exec(compile(rest[1], "<string>", "exec"), __main__.__dict__)
    elif rest[0] == "-m":
        import runpy
        sys.argv = [rest[1]] + rest[2:]
        runpy.run_module(rest[1], run_name="__main__", alter_sys=True)
    else:
        import runpy
        sys.argv = rest
        runpy.run_path(rest[0], run_name="__main__")
_boot()
del _boot
' "$here" "$REPORTED_VERSION" "$@"
