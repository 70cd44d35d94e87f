#!/usr/bin/env python3
"""Writes a corpus of damaged and hostile ZIP archives and a manifest of what extracting each
must give.

    hostile_zips.py OUT_DIR

manifest.tsv, one line per archive: file, expectation, detail.
  unsafe      fails with "archive ZIP contenant un chemin non sûr"
  error       fails (any error); detail: a text the error must contain, or "-"
  ok          succeeds; detail: "path=content;..." files that must then exist (content as text)
  contained   may succeed or fail (the system decides, e.g. device or drive names on Windows)
For every archive, nothing may appear outside the destination folder. Every name that aims
outside contains "quovina-evil", so that a leak is easy to look for.
"""
import os
import struct
import sys
import zlib

UNIX_FILE = (0o100644 << 16, 3 << 8)
UNIX_DIR = (0o040755 << 16, 3 << 8)
UNIX_LINK = (0o120777 << 16, 3 << 8)


def entry(name, data=b"", *, deflate=True, attrs=UNIX_FILE, crc=None, size=None, csize_extra=0):
    return dict(name=name.encode() if isinstance(name, str) else name, data=data, deflate=deflate, attrs=attrs,
                crc=crc, size=size, csize_extra=csize_extra)


def build(entries, offsets=None):
    """A ZIP archive; `offsets` lets several central entries point at the same local data."""
    out, central, local_offsets = b"", b"", []
    for e in entries:
        payload = e["data"]
        packed = payload
        if e["deflate"]:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = c.compress(payload) + c.flush()
        crc = e["crc"] if e["crc"] is not None else zlib.crc32(payload)
        size = e["size"] if e["size"] is not None else len(payload)
        method = 8 if e["deflate"] else 0
        zip64 = size > 0xFFFFFFFF
        extra = struct.pack("<HHQQ", 1, 16, size, len(packed) + e["csize_extra"]) if zip64 else b""
        s32 = 0xFFFFFFFF if zip64 else size
        c32 = 0xFFFFFFFF if zip64 else len(packed) + e["csize_extra"]
        local_offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0, crc, c32, s32, len(e["name"]), len(extra))
        out += e["name"] + extra + packed
        e["_central"] = (method, crc, c32, s32, extra)
    for i, e in enumerate(entries):
        method, crc, c32, s32, extra = e["_central"]
        offset = offsets[i] if offsets else local_offsets[i]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e["attrs"][1] | 45, 45, 0, method, 0, 0, crc, c32,
                               s32, len(e["name"]), len(extra), 0, 0, 0, e["attrs"][0], offset)
        central += e["name"] + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    return out + central + end


def overlapping_bomb(copies=50, size=2_000_000):
    """Many central entries that all point at one local entry: the data is inflated once per
    entry (the "overlapping" construction)."""
    kernel = entry("quovina-bomb-0.bin", b"\0" * size)
    archive = build([kernel])
    local_end = archive.index(struct.pack("<I", 0x02014B50))
    body = archive[:local_end]
    central_one = archive[local_end : archive.index(struct.pack("<I", 0x06054B50))]
    fixed = central_one[:46]
    central = b""
    for i in range(copies):
        name = f"bombe/{i}.bin".encode()
        central += fixed[:28] + struct.pack("<H", len(name)) + fixed[30:] + name
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, copies, copies, len(central), len(body), 0)


def cases():
    long_component = "n" * 300
    deep = "/".join(["dossier-assez-long-%02d" % i for i in range(200)]) + "/f.txt"
    good = build([entry("a.txt", b"A" * 5000), entry("b.txt", b"B" * 5000)])
    lying_bomb = build([entry("bombe.bin", b"\0" * 50_000_000, size=1_000_000)])
    return [
        ("dotdot.zip", build([entry("../quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("sub-dotdot.zip", build([entry("ok.txt", b"ok"), entry("sub/../../quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("backslash.zip", build([entry("..\\quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("backslash-deep.zip", build([entry("sub\\..\\..\\quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("sibling.zip", build([entry("../dest2/quovina-evil.txt", b"x")]), "unsafe", "-"),
        # "ſ" folds to "s": these name a folder beside the destination ("dest") whose folded name is
        # the destination's. As a folder entry it can only be the destination itself: nothing is
        # made beside it (the test also checks that the sandbox holds nothing but the destination).
        ("fold-long-s.zip", build([entry("../de\u017ft/quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("fold-long-s-file.zip", build([entry("../de\u017ft", b"x")]), "unsafe", "-"),
        ("fold-long-s-folder.zip", build([entry("../de\u017ft/", attrs=UNIX_DIR), entry("f.txt", b"f")]), "ok",
         "f.txt=f"),
        ("deep-dotdot.zip", build([entry("a/b/c/../../../../quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("nul-name.zip", build([entry(b"ok.txt\0../../quovina-evil.txt", b"x")]), "unsafe", "-"),
        ("absolute.zip", build([entry("/tmp/quovina-evil-abs.txt", b"abs")]), "ok", "tmp/quovina-evil-abs.txt=abs"),
        ("drive.zip", build([entry("C:/quovina-evil-drive.txt", b"x")]), "contained", "-"),
        ("drive-relative.zip", build([entry("C:quovina-evil-driverel.txt", b"x")]), "contained", "-"),
        ("unc.zip", build([entry("//server/share/quovina-evil-unc.txt", b"x")]), "contained", "-"),
        ("unc-backslash.zip", build([entry("\\\\server\\share\\quovina-evil-unc2.txt", b"x")]), "contained", "-"),
        ("device-names.zip", build([entry("CON", b"x"), entry("sub/NUL.txt", b"x"), entry("COM1", b"x")]),
         "contained", "-"),
        ("dots-and-spaces.zip", build([entry("... /quovina-evil-dots.txt", b"x"), entry("sub. /f.txt", b"x")]),
         "contained", "-"),
        ("self-folder.zip", build([entry("./", attrs=UNIX_DIR), entry("sub/..", attrs=UNIX_DIR), entry("f.txt", b"f")]),
         "ok", "f.txt=f"),
        ("self-file.zip", build([entry(".", b"pas un fichier")]), "error", "-"),
        ("duplicates.zip", build([entry("a.txt", b"premier"), entry("a.txt", b"second")]), "ok", "a.txt=second"),
        ("file-then-folder.zip", build([entry("a", b"fichier"), entry("a/b.txt", b"x")]), "error", "-"),
        ("link-entry.zip", build([entry("lien", b"../../quovina-evil-link", attrs=UNIX_LINK, deflate=False)]), "ok",
         "lien=../../quovina-evil-link"),
        ("long-component.zip", build([entry(long_component + ".txt", b"x")]), "error", "-"),
        ("deep-path.zip", build([entry(deep, b"x")]), "contained", "-"),
        ("crc.zip", build([entry("f.txt", b"contenu" * 100, crc=0x12345678)]), "error", "CRC-32"),
        ("crc-stored.zip", build([entry("f.txt", b"contenu", deflate=False, crc=1)]), "error", "CRC-32"),
        ("truncated.zip", good[: len(good) // 2], "error", "-"),
        ("truncated-end.zip", good[:-10], "error", "-"),
        ("data-beyond.zip", build([entry("f.txt", b"x" * 1000, csize_extra=100000)]), "error", "-"),
        ("huge-size.zip", build([entry("f.txt", b"petit", size=1 << 40)]), "error", "taille"),
        ("lying-bomb.zip", lying_bomb, "error", "taille supérieure"),
        ("overlapping-bomb.zip", overlapping_bomb(), "error", "chevauchent"),
        ("ratio-bomb.zip", build([entry("zeros.bin", b"\0" * 30_000_000)]), "ok", "-"),
        ("not-a-zip.zip", b"MZ\x90\0 ceci n'est pas une archive" * 10, "error", "-"),
        ("empty-file.zip", b"", "error", "-"),
        ("empty-archive.zip", build([]), "ok", "-"),
        ("method-unknown.zip", build([entry("f.txt", b"x")]).replace(b"\x08\x00\x00\x00\x00\x00", b"\x0e\x00\x00\x00\x00\x00"),
         "error", "-"),
    ]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, data, expectation, detail in cases():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        lines.append(f"{name}\t{expectation}\t{detail}\n")
    with open(os.path.join(out, "manifest.tsv"), "w", encoding="utf-8") as f:
        f.writelines(lines)
    print(f"{len(lines)} archives dans {out}")


if __name__ == "__main__":
    main()
