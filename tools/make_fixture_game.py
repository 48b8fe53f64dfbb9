#!/usr/bin/env python3
"""Makes a fake install of the game for the launcher's tests and demo.

Under HOME it writes a Steam root (~/.local/share/Steam) whose
steamapps/libraryfolders.vdf lists the root and, with --library, a second
library; the game goes into <library>/steamapps/common/<install name> with a
fake 32-bit Windows executable ulmar_data/prog/win/bin/varnhtimg.exe and
bink2w32.dll beside it, and the library's steamapps folder gets
appmanifest_418730.acf. The executable's bytes over the ranges of the fixture
port's gen/zqr_table.c hash to the table's digest (edition "en"), or to the
second edition's digest ("jp"). Prints the game folder.

  make_fixture_game.py --home HOME [--library DIR] [--install-name NAME]
      [--edition en|jp] [--large-address-aware] [--modified] [--depot N]
  make_fixture_game.py --exe PATH [--edition en|jp] [--large-address-aware]
      [--modified]
  make_fixture_game.py --print-digest en|jp

--modified changes one byte inside the first hashed range (a release the
launcher does not know); --large-address-aware sets the PE header's bit 0x20,
which lies outside the hashed ranges.
"""
import argparse
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "fixture_port", "gen", "zqr_table.c")

IMAGE_BASE = 0x400000
PE_AT = 0x80
# name, virtual address, file offset, size, flags: every hashed range starts
# at a section; .rsrc is not hashed.
SECTIONS = [
    (b".text", 0x1000, 0x400, 0x2000, 0x60000020),
    (b".rsrc", 0x3000, 0x2400, 0x400, 0x40000040),
    (b".rdata", 0x4000, 0x2800, 0x400, 0x40000040),
    (b".data", 0x5000, 0x2C00, 0x200, 0xC0000040),
]
FILE_SIZE = 0x2E00


def fnv1a64(data, h=0xCBF29CE484222325):
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def table():
    """(ranges, digest) from the fixture's gen/zqr_table.c."""
    text = open(TABLE).read()
    body = text[text.index("zqr_hash_ranges[] = {"):]
    body = body[:body.index("};")]
    ranges = [(int(a, 16), int(n)) for a, n in re.findall(r"\{0x([0-9a-fA-F]{8})u, (\d+)\}", body)]
    digest = int(re.search(r"zqr_data_hash = 0x([0-9a-fA-F]{16})", text).group(1), 16)
    return ranges, digest


def content(seed, n):
    """Deterministic bytes: a 32-bit LCG's high bytes."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 16 & 0xFF
    return out


def make_exe(edition="en", large_address_aware=False, modified=False):
    b = bytearray(FILE_SIZE)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 60, PE_AT)
    b[0x40:0x40 + 39] = b"This program cannot be run in DOS mode."
    chars = 0x0102 | (0x20 if large_address_aware else 0)
    b[PE_AT:PE_AT + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", b, PE_AT + 4, 0x14C, len(SECTIONS), 0x5A000000, 0, 0, 224, chars)
    opt = PE_AT + 24
    struct.pack_into("<HBBIIIIII", b, opt, 0x10B, 14, 0, 0x2000, 0xE00, 0, 0x1000, 0x1000, 0x4000)
    struct.pack_into("<IIIHHHHHHIIIIHHIIIIII", b, opt + 28, IMAGE_BASE, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                     0x6000, 0x400, 0, 2, 0x8140, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    for i, (name, va, raw, size, flags) in enumerate(SECTIONS):
        h = opt + 224 + 40 * i
        struct.pack_into("<8sIIIIIIHHI", b, h, name, size, va, size, raw, 0, 0, 0, 0, flags)
    seeds = {"en": 0x454E, "jp": 0x4A50}
    for i, (name, va, raw, size, _) in enumerate(SECTIONS):
        seed = seeds[edition] if name == b".text" else 0x1000 + i
        b[raw:raw + size] = content(seed, size)
    if modified:
        b[SECTIONS[0][2] + 100] ^= 0xFF
    return bytes(b)


def exe_digest(exe):
    ranges, _ = table()
    h = 0xCBF29CE484222325
    for start, size in ranges:
        sec = [s for s in SECTIONS if IMAGE_BASE + s[1] == start][-1]
        h = fnv1a64(exe[sec[2]:sec[2] + size], h)
    return h


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def vdf_path(p):
    return p.replace("\\", "\\\\")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--home")
    ap.add_argument("--exe")
    ap.add_argument("--print-digest", choices=["en", "jp"])
    ap.add_argument("--library")
    ap.add_argument("--install-name", default="VARNHOLT")
    ap.add_argument("--edition", choices=["en", "jp"], default="en")
    ap.add_argument("--large-address-aware", action="store_true")
    ap.add_argument("--modified", action="store_true")
    ap.add_argument("--depot", default="418732")
    a = ap.parse_args()

    if a.print_digest:
        print("0x%016x" % exe_digest(make_exe(a.print_digest)))
        return 0
    exe = make_exe(a.edition, a.large_address_aware, a.modified)
    _, want = table()
    if a.edition == "en" and not a.modified and exe_digest(exe) != want:
        sys.exit("make_fixture_game: the fixture table's digest is 0x%016x, the executable's 0x%016x: "
                 "put the latter into %s" % (want, exe_digest(exe), TABLE))
    if a.exe:
        write(a.exe, exe)
        return 0
    if not a.home:
        ap.error("give --home, --exe or --print-digest")

    root = os.path.join(os.path.abspath(a.home), ".local", "share", "Steam")
    library = os.path.abspath(a.library) if a.library else root
    libraries = [root] + ([library] if library != root else [])
    vdf = ['"libraryfolders"', "{"]
    for i, lib in enumerate(libraries):
        vdf += ['\t"%d"' % i, "\t{", '\t\t"path"\t\t"%s"' % vdf_path(lib), "\t}"]
    vdf.append("}")
    write(os.path.join(root, "steamapps", "libraryfolders.vdf"), ("\n".join(vdf) + "\n").encode())

    game = os.path.join(library, "steamapps", "common", a.install_name)
    bin_dir = os.path.join(game, "ulmar_data", "prog", "win", "bin")
    write(os.path.join(bin_dir, "varnhtimg.exe"), exe)
    write(os.path.join(bin_dir, "bink2w32.dll"), b"MZ" + bytes(1022))
    acf = [
        '"AppState"', "{", '\t"appid"\t\t"418730"', '\t"name"\t\t"VARNHOLT"',
        '\t"installdir"\t\t"%s"' % a.install_name, '\t"InstalledDepots"', "\t{", '\t\t"%s"' % a.depot, "\t\t{",
        '\t\t\t"manifest"\t\t"1234567890123456789"', '\t\t\t"size"\t\t"%d"' % FILE_SIZE, "\t\t}", "\t}", "}",
    ]
    write(os.path.join(library, "steamapps", "appmanifest_418730.acf"), ("\n".join(acf) + "\n").encode())
    print(game)
    return 0


if __name__ == "__main__":
    sys.exit(main())
