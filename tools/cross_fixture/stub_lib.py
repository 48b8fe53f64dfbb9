#!/usr/bin/env python3
"""Writes AArch64 assembly for a stub shared library: every function and data
object that the given ELF shared libraries export, as a bare return or a
zeroed object of the same size. Linking against the stub resolves the same
names as linking against the originals; nothing in it is meant to run.

usage: stub_lib.py OUT.s [LIBRARY.so ...]      (no library: an empty stub)
"""
import struct
import sys

SHT_DYNSYM = 11
STT_OBJECT, STT_FUNC, STT_GNU_IFUNC = 1, 2, 10
STB_GLOBAL, STB_WEAK = 1, 2


def exported(path):
    """(name, kind, size, weak) of every defined global or weak function or
    object in the library's dynamic symbol table."""
    data = open(path, "rb").read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit(f"stub_lib: {path} is not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    out = []
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != SHT_DYNSYM:
            continue
        strtab = sections[link]
        for i in range(1, size // entsize):
            name_off, info, _, shndx, _, sym_size = struct.unpack_from("<IBBHQQ", data, offset + i * entsize)
            bind, stype = info >> 4, info & 0xF
            if shndx == 0 or bind not in (STB_GLOBAL, STB_WEAK) or stype not in (STT_OBJECT, STT_FUNC, STT_GNU_IFUNC):
                continue
            start = strtab[4] + name_off
            name = data[start:data.index(b"\0", start)].decode()
            out.append((name, "object" if stype == STT_OBJECT else "function", sym_size, bind == STB_WEAK))
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    seen, lines = set(), []
    for lib in sys.argv[2:]:
        for name, kind, size, weak in exported(lib):
            if name in seen:
                continue
            seen.add(name)
            bind = ".weak" if weak else ".globl"
            if kind == "function":
                lines += [".text", f"{bind} {name}", f".type {name}, %function", f"{name}:", "  ret"]
            else:
                lines += [".data", ".balign 16", f"{bind} {name}", f".type {name}, %object",
                          f".size {name}, {max(size, 1)}", f"{name}:", f"  .zero {max(size, 1)}"]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
