#!/usr/bin/python3
"""Checks the eleven translation catalogs against the texts the code passes
through tr (as listed by i18n_keys.py) and prints the coverage per language.

    i18n_check.py [--walk DIR] [ROOT [MORE_SOURCES...]]

MORE_SOURCES are further trees whose texts count as used too (a branch
whose screens are not merged yet). DIR holds the window walk's verdicts
(i18n-walk/ in the build folder, one <code>.txt per language, written by
the i18n_walk_tests program): when it is there, the coverage of what the
window really drew is printed too, with the texts it found untranslated
or cut (the walk test itself fails on them).

Fails (exit 1) when a catalog
  - holds a key the code does not use,
  - has a translation whose printf conversions differ from its key's
    (the launcher would show the English text instead),
  - leaves a key of the code with neither a translation nor "-",
  - gives a key twice, or a translation without a key.
A "-" (the key stays English) must follow a comment line saying why.
"""
import re
import sys
from pathlib import Path

CODES = ["ja", "zh-Hant", "zh-Hans", "ko", "ru", "de", "fr", "es", "pt-BR", "it", "pl"]


def conversions(s):
    """The printf conversions of s, one token each: position, '*' width and
    precision, length and conversion letter. "%%" is none. The same reading
    as the catalog loader's."""
    out = []
    i, n = 0, len(s)

    def star_or_digits(i, star):
        """Skips a '*' or a run of digits at i: the index after it, and
        `star` for the token when it was a '*'."""
        if i < n and s[i] == '*':
            return i + 1, star
        while i < n and s[i].isdigit():
            i += 1
        return i, ''

    while i < n:
        c = s[i]
        i += 1
        if c != '%':
            continue
        if i < n and s[i] == '%':
            i += 1
            continue
        tok = ''
        m = re.match(r'(\d+)\$', s[i:])
        if m:
            tok += m.group(1) + '$'
            i += m.end()
        while i < n and s[i] in "-+ #0'":
            i += 1
        i, width = star_or_digits(i, '*')
        tok += width
        if i < n and s[i] == '.':
            i, precision = star_or_digits(i + 1, '.*')
            tok += precision
        while i < n and s[i] in 'hljztLq':
            tok += s[i]
            i += 1
        tok += s[i] if i < n else '!'
        i += 1
        out.append(tok)
    return out


def parse(text):
    """(entries, problems): entries maps key -> translation (None for "-")."""
    entries, problems = {}, []
    key, filled, comment_before = None, False, False
    for number, raw in enumerate(text.split('\n'), 1):
        line = raw[:-1] if raw.endswith('\r') else raw
        if not line:
            continue
        if line.startswith('#'):
            comment_before = True
            continue
        if line.startswith('@'):
            key = None
            comment_before = False
            continue
        if line.startswith('\t') or line.strip(' ') == '-':
            if key is None:
                problems.append(f"line {number}: a translation without a key")
            elif filled:
                problems.append(f"line {number}: a second translation of {key!r}")
            elif line.startswith('\t'):
                entries[key] = line[1:]
            else:
                entries[key] = None
                if not keep_comment:
                    problems.append(f"line {number}: {key!r} is kept English without a comment saying why")
            filled = True
            comment_before = False
            continue
        key = line.strip(' \t\r\n')
        keep_comment = comment_before
        comment_before = False
        if key in entries:
            problems.append(f"line {number}: {key!r} is given twice")
        filled = False
    return entries, problems


def walk_report(walk_dir):
    """Prints, per language, how many of the texts the window walk drew
    are translated, and the ones that are not or were cut."""
    for code in ["en"] + CODES:
        path = Path(walk_dir) / f"{code}.txt"
        if not path.exists():
            continue
        verdicts = {"ok": [], "english": [], "cut": []}
        for line in path.read_text(encoding="utf-8").splitlines():
            verdict, _, rest = line.partition("\t")
            text, _, view = rest.rpartition("\t")
            verdicts.setdefault(verdict, []).append((text, view))
        drawn = len(verdicts["ok"]) + len(verdicts["english"])
        share = 100.0 * len(verdicts["ok"]) / drawn if drawn else 100.0
        print(f"walk {code:8} {share:6.1f}% of {drawn} drawn texts translated, {len(verdicts['english'])} in English, "
              f"{len(verdicts['cut'])} cut")
        for kind in ("english", "cut"):
            for text, view in verdicts[kind]:
                print(f"  walk {code}: {kind}: {text!r} ({view})")


def main(argv):
    walk_dir = None
    if len(argv) >= 2 and argv[0] == "--walk":
        walk_dir, argv = argv[1], argv[2:]
    root = Path(argv[0]) if argv else Path(__file__).resolve().parent.parent
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import i18n_keys
    keys = set()
    for tree in [root] + [Path(a) for a in argv[1:]]:
        keys |= set(i18n_keys.collect(tree).keys)
    failed = False
    for code in CODES:
        path = root / "resources" / "i18n" / f"{code}.txt"
        entries, problems = parse(path.read_text(encoding="utf-8"))
        for k, t in entries.items():
            if k not in keys:
                problems.append(f"{k!r} is not a text the code passes through tr")
            elif t is not None and conversions(t) != conversions(k):
                problems.append(f"{k!r}: the translation's conversions {conversions(t)} differ from {conversions(k)}")
        missing = sorted(keys - entries.keys())
        for k in missing:
            problems.append(f"{k!r} has neither a translation nor \"-\"")
        translated = sum(1 for k in keys if entries.get(k) is not None)
        kept = sum(1 for k in keys if k in entries and entries[k] is None)
        share = 100.0 * (translated + kept) / len(keys) if keys else 100.0
        print(f"{code:8} {share:6.1f}% of {len(keys)} keys: {translated} translated, {kept} kept English, "
              f"{len(missing)} missing")
        for p in problems:
            print(f"  {code}: {p}")
        failed = failed or bool(problems)
    if walk_dir:
        walk_report(walk_dir)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
