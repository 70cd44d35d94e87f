#!/usr/bin/env python
# Stand-in for the published get-pip.py, made by the end-to-end tests: like the real script it
# carries pip itself as an embedded wheel and runs that pip to install pip into the running
# interpreter, passing its own arguments on.
import base64
import os
import shutil
import sys
import tempfile

WHEEL_NAME = "@WHEEL_NAME@"
DATA = b"""
@WHEEL_DATA@
"""


def main():
    folder = tempfile.mkdtemp(prefix="get-pip-")
    try:
        wheel = os.path.join(folder, WHEEL_NAME)
        with open(wheel, "wb") as f:
            f.write(base64.b85decode(DATA.replace(b"\n", b"")))
        sys.path.insert(0, wheel)
        from pip._internal.cli.main import main as pip_main

        return pip_main(["install", "--upgrade", "--force-reinstall", "--no-index", wheel] + sys.argv[1:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
