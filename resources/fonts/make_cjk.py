#!/usr/bin/python3
# Cuts the four CJK fallback faces out of Debian's Noto Sans CJK collection
# (fonts-noto-cjk) with fontTools, keeping only the characters in the lists
# beside this script.
#
#   /usr/bin/python3 make_cjk.py --lists   writes the character lists
#   /usr/bin/python3 make_cjk.py           cuts the faces from the lists
#
# The lists come from the national character sets, through Python's codecs:
# JIS X 0208 level 1 kanji, GB 2312 level 1 hanzi, Big5 level 1 hanzi and
# the KS X 1001 hangul syllables, plus kana, CJK punctuation, full-width
# forms and the languages' native names (common.txt, in every face). Every
# character of a CJK language's translation catalog (resources/i18n) joins
# that language's list, so the face its fallback order puts first draws all
# of the catalog's text.
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
COLLECTION = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
# Face numbers inside the collection.
FACES = {"ja": 0, "ko": 1, "zh-Hans": 2, "zh-Hant": 3}
OUT = {"ja": "NotoSansJP-Regular-subset.otf", "zh-Hant": "NotoSansTC-Regular-subset.otf",
       "zh-Hans": "NotoSansSC-Regular-subset.otf", "ko": "NotoSansKR-Regular-subset.otf"}
NATIVE_NAMES = "日本語繁體中文简体中文한국어"
CATALOGS = HERE.parent / "i18n"


def catalog_chars(lang):
    """The characters outside ASCII in the translations of a catalog."""
    text = (CATALOGS / f"{lang}.txt").read_text(encoding="utf-8")
    return [c for line in text.split("\n") if line.startswith("\t") for c in line[1:] if ord(c) > 0x7F]


def two_byte_range(codec, lead, trail):
    out = []
    for a in lead:
        for b in trail:
            try:
                out.append(bytes([a, b]).decode(codec))
            except UnicodeDecodeError:
                pass
    return out


def lists():
    common = [chr(c) for c in range(0x3000, 0x3040)]          # CJK symbols and punctuation
    common += [chr(c) for c in range(0x3041, 0x3097)]         # hiragana
    common += [chr(c) for c in range(0x30A0, 0x3100)]         # katakana
    common += [chr(c) for c in range(0xFF01, 0xFF5F)]         # full-width ASCII forms
    common += [chr(c) for c in range(0xFF61, 0xFFA0)]         # half-width katakana
    common += list(NATIVE_NAMES)
    sets = {
        # JIS X 0208 rows 16..47 (EUC-JP lead bytes 0xB0..0xCF).
        "ja": two_byte_range("euc_jp", range(0xB0, 0xD0), range(0xA1, 0xFF)),
        # GB 2312 rows 16..55 (lead bytes 0xB0..0xD7).
        "zh-Hans": two_byte_range("gb2312", range(0xB0, 0xD8), range(0xA1, 0xFF)),
        # Big5 frequently used hanzi, 0xA440..0xC67E.
        "zh-Hant": [c for c in two_byte_range("big5", range(0xA4, 0xC7),
                                              list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)))
                    if "\u4e00" <= c <= "\u9fff"],
        # KS X 1001 hangul syllables (lead bytes 0xB0..0xC8) and compatibility jamo.
        "ko": two_byte_range("euc_kr", range(0xB0, 0xC9), range(0xA1, 0xFF))
              + [chr(c) for c in range(0x3131, 0x318F)],
    }
    for lang in sets:
        sets[lang] += catalog_chars(lang)
    (HERE / "chars-common.txt").write_text("".join(sorted(set(common))) + "\n", encoding="utf-8")
    for lang, chars in sets.items():
        (HERE / f"chars-{lang}.txt").write_text("".join(sorted(set(chars))) + "\n", encoding="utf-8")


def cut():
    common = (HERE / "chars-common.txt").read_text(encoding="utf-8").strip()
    for lang, face in FACES.items():
        text = common + (HERE / f"chars-{lang}.txt").read_text(encoding="utf-8").strip()
        tmp = HERE / f".chars-{lang}.tmp"
        tmp.write_text(text, encoding="utf-8")
        subprocess.run([sys.executable, "-m", "fontTools.subset", COLLECTION,
                        f"--font-number={face}", f"--text-file={tmp}", "--layout-features=",
                        "--no-hinting", "--name-IDs=*", "--notdef-outline",
                        f"--output-file={HERE / OUT[lang]}"], check=True)
        tmp.unlink()
        print(OUT[lang], (HERE / OUT[lang]).stat().st_size, "bytes,", len(set(text)), "characters")


if __name__ == "__main__":
    if "--lists" in sys.argv:
        lists()
    else:
        cut()
