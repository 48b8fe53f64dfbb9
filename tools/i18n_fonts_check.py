#!/usr/bin/python3
"""Checks that the fonts carried in the program draw every character of the
translation catalogs.

    i18n_fonts_check.py [ROOT]

The launcher draws with a main face (Noto Sans Regular, or Liberation Sans
Bold for bold text) and falls back to the four CJK faces in the order that
the language's row of LANGS gives (shared/zo_i18n/i18n.h). For every
language and both main faces, each character of its catalog (keys and
translations) must be in the face that order reaches first; for Chinese,
Japanese and Korean, a character the main face lacks must be in the
language's own face (the first of its order), so that it is never drawn
with another language's glyph shapes. Reads the fonts' character maps with
fontTools (Debian's python3-fonttools).
"""
import re
import sys
from pathlib import Path

from fontTools.ttLib import TTFont

# CJK_FONTS, by index in the LANGS orders.
CJK_FACES = ["NotoSansJP-Regular-subset.otf", "NotoSansTC-Regular-subset.otf",
             "NotoSansSC-Regular-subset.otf", "NotoSansKR-Regular-subset.otf"]
MAIN_FACES = ["NotoSans-Regular.ttf", "LiberationSans-Bold.ttf"]
OWN_FACE_LANGS = {"ja", "zh-Hant", "zh-Hans", "ko"}


def langs(root):
    """(code, [face indices]) of each LANGS row but English."""
    header = (root / "shared/zo_i18n/i18n.h").read_text(encoding="utf-8")
    rows = re.findall(r'\{"([\w-]+)",\s*"[^"]*",\s*\{(\d),\s*(\d),\s*(\d),\s*(\d)\}\}', header)
    return [(r[0], [int(x) for x in r[1:]]) for r in rows if r[0] != "en"]


def catalog_chars(path):
    chars = set()
    for line in path.read_text(encoding="utf-8").split("\n"):
        if not line or line.startswith(("#", "@")):
            continue
        text = line[1:] if line.startswith("\t") else line
        chars.update(c for c in text if ord(c) >= 0x20)
    return chars


def main(argv):
    root = Path(argv[0]) if argv else Path(__file__).resolve().parent.parent
    fonts = root / "resources/fonts"
    cmaps = {name: set(TTFont(fonts / name).getBestCmap()) for name in MAIN_FACES + CJK_FACES}
    rows = langs(root)
    problems = []
    if len(rows) != 11:
        problems.append(f"LANGS: {len(rows)} rows besides English, expected 11")
    for code, order in rows:
        chars = catalog_chars(root / "resources/i18n" / f"{code}.txt")
        fallback = [CJK_FACES[i] for i in order]
        for main_face in MAIN_FACES:
            missing, foreign = [], []
            for c in sorted(chars):
                if ord(c) in cmaps[main_face]:
                    continue
                face = next((f for f in fallback if ord(c) in cmaps[f]), None)
                if face is None:
                    missing.append(c)
                elif code in OWN_FACE_LANGS and face != fallback[0]:
                    foreign.append(c)
            if missing:
                problems.append(f"{code} with {main_face}: in no face: {''.join(missing)}")
            if foreign:
                problems.append(f"{code} with {main_face}: not in {fallback[0]}: {''.join(foreign)}")
        print(f"{code:8} {len(chars)} characters")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
