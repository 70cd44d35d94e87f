"""The uninstall mode of the installer under Wine, driven from the keyboard: started as the
uninstall entry starts it, its message boxes read through the uninstall inspector (named by
QUOVINA_UNINSTALL_INSPECT) and answered with keys. Used by the uninstall walk
(tests/gui/uninstall/walk.py) and by the wizard's walk of what its installs left.
"""

import os
import subprocess
import tempfile
import time
from pathlib import Path

from wine_walk import Failed, check, give_focus, key, read_inspector, wine, x_windows

DRIVE_C = Path(os.environ["WINEPREFIX"]) / "drive_c"
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quovina"

CONFIRM_TITLE = "Désinstallation de Quovina"
CONFIRM_TEXT = ("Voulez-vous désinstaller complètement Quovina ?\n\nLes vidéos produites dans les dossiers de "
                "sortie seront conservées.")
DONE_TEXT = "La désinstallation est terminée. Les éventuels fichiers de sortie ont été conservés."
# The deleting command pings three times before it deletes: give it time on a loaded machine.
SELF_DELETION_WAIT = 15.0


def windows_path(linux):
    linux = Path(linux)
    try:
        return "C:\\" + str(linux.relative_to(DRIVE_C)).replace("/", "\\")
    except ValueError:
        return "Z:" + str(linux).replace("/", "\\")


def tree(root):
    """Relative file paths (and empty folders, with a trailing slash) under root, with contents."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for name in filenames:
            full = os.path.join(dirpath, name)
            out[os.path.normpath(os.path.join(rel, name))] = Path(full).read_bytes()
        if not dirnames and not filenames and rel != ".":
            out[rel + "/"] = b""
    return out


def key_values():
    run = wine("reg", "query", KEY)
    return run.stdout if run.returncode == 0 else None


def key_exists():
    return key_values() is not None


def boxes(image):
    try:
        return read_inspector(Path(os.environ["QUOVINA_UNINSTALL_INSPECT"]), "boxes", image, timeout=20, missing=[])
    except ValueError:
        return []


class Uninstaller:
    """uninstall.exe /uninstall started from its install root, its boxes answered from the keyboard."""

    def __init__(self, root, args=("/uninstall",), name="uninstall.exe"):
        self.exe = root / name
        self.image = windows_path(self.exe)
        self.proc = subprocess.Popen(["wine", self.image, *args], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def box(self, title, timeout=30.0):
        """Waits for the box of that title; returns it as the inspector reads it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for box in boxes(self.image):
                if box["title"] == title:
                    return box
            if self.proc.poll() is not None:
                raise Failed(f"le programme s'est terminé sans afficher « {title} »")
            time.sleep(0.2)
        raise Failed(f"la boîte « {title} » n'est pas apparue")

    def answer(self, title, keys):
        # A key pressed while the box is still taking the focus can be lost: focus and press again
        # while the box is still there.
        for _ in range(3):
            windows = x_windows("--onlyvisible", "--name", f"^{title}$", timeout=None)
            check(windows, f"fenêtre X de « {title} » introuvable")
            give_focus(windows[-1])
            # Without a window manager Wine may not take the focus it was given as activation; a
            # click on the box's icon (no button there) activates it the way a person's first click does.
            subprocess.run(["xdotool", "mousemove", "--window", windows[-1], "12", "12", "click", "1"],
                           capture_output=True, timeout=20)
            if os.environ.get("QUOVINA_UNINSTALL_DEBUG"):
                focus = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
                print(f"  {title}: fenêtres {windows}, focus {focus}, touche {keys}", flush=True)
            time.sleep(0.3)
            key(keys)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if not any(b["title"] == title for b in boxes(self.image)):
                    return
                time.sleep(0.2)
        raise Failed(f"la boîte « {title} » est restée ouverte après {keys}")

    def confirm(self, yes):
        box = self.box(CONFIRM_TITLE)
        check(box["texts"] == [CONFIRM_TEXT], f"texte de confirmation : {box['texts']!r}")
        check(len(box["buttons"]) == 2, f"boutons de confirmation : {box['buttons']!r}")
        # The mnemonic of the button, whatever the language of the prefix: Yes then No.
        caption = box["buttons"][0 if yes else 1]
        letter = caption[caption.index("&") + 1].lower() if "&" in caption else ("Return" if yes else "Tab")
        self.answer(CONFIRM_TITLE, letter)

    def final_box(self):
        box = self.box("Quovina")
        self.answer("Quovina", "Return")
        return "\n".join(box["texts"])

    def exited(self, timeout=30.0):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failed("le programme ne s'est pas terminé") from None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def unattended(exe, *args, timeout=60.0, watch=True):
    """The setup program (or uninstall.exe) started with these arguments and no one at the screen:
    its exit code, its standard error stream as text, and the titles of the X windows it mapped
    while it ran (watched every quarter second; none is expected)."""
    # A file, not a pipe: the deferred deletion's command interpreter may inherit the stream and
    # would keep a pipe open after the program itself has ended.
    with tempfile.TemporaryFile() as stream:
        proc = subprocess.Popen(["wine", windows_path(exe), *args], stdout=subprocess.DEVNULL, stderr=stream)
        mapped = set()
        deadline = time.monotonic() + timeout
        try:
            while proc.poll() is None and time.monotonic() < deadline:
                if watch:
                    for window in x_windows("--onlyvisible", "--pid", str(proc.pid), timeout=None):
                        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                                              text=True).stdout.strip()
                        mapped.add(name or window)
                time.sleep(0.25)
            if proc.poll() is None:
                proc.kill()
                raise Failed(f"{' '.join(args)} : pas terminé après {timeout:.0f} s")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        stream.seek(0)
        return proc.returncode, stream.read().decode("utf-8", "replace"), mapped
