#!/usr/bin/python3
"""Checks the eleven translation catalogs against the texts the code passes
through tr (as listed by i18n_keys.py) and prints the coverage per language.

    i18n_check.py [--walk DIR] [ROOT [MORE_SOURCES...]]
    i18n_check.py --self-test      (how formats are compared, on a table of cases)

MORE_SOURCES are further trees whose texts count as used too (a branch
whose screens are not merged yet). DIR holds the window walk's verdicts
(i18n-walk/ in the build folder, one <code>.txt per language, written by
the i18n_walk_tests program): when it is there, the coverage of what the
window really drew is printed too, with the texts it found untranslated
or cut (the walk test itself fails on them).

Fails (exit 1) when a catalog
  - holds a key the code does not use,
  - has a translation that reads other printf arguments than its key
    (in any order: "%2$s %1$s" reads what "%s %s" reads), or mixes
    positional and sequential conversions (the launcher would show the
    English text instead),
  - leaves a key of the code with neither a translation nor "-",
  - gives a key twice, or a translation without a key.
A "-" (the key stays English) must follow a comment line saying why.
Catalog keys are written in the catalog's form: a percent sign "%%" (also
in a text the code shows as it stands, where the code writes "%"), a line
break "\n".
"""
import re
import sys
from pathlib import Path

CODES = ["ja", "zh-Hant", "zh-Hans", "ko", "ru", "de", "fr", "es", "pt-BR", "it", "pl"]


CONVERSION = re.compile(r"%(?:(\d+)\$)?[-+ #0']*(?:\*(?:(\d+)\$)?|\d*)(?:\.(?:\*(?:(\d+)\$)?|\d*))?"
                        r"([hljztLq]*)(.|$)", re.S)


def arguments(s):
    """The arguments the printf format s reads, by number from 0: each
    argument's type (length and conversion letter, '*' for a width or
    precision), or None when the format is unusable: positional ("%1$s")
    and sequential conversions mixed, a gap in the positional arguments,
    one argument read as two types, "%n", or a conversion cut off at the
    end. The same reading as the catalog loader's."""
    types = {}
    kinds = set()
    nxt = 0

    def take(number, t):
        if types.setdefault(number, t) != t:
            raise ValueError
    i = 0
    try:
        while True:
            i = s.find('%', i)
            if i < 0:
                break
            if s.startswith('%%', i):
                i += 2
                continue
            m = CONVERSION.match(s, i)
            pos, wpos, ppos, length, conv = m.groups()
            if conv in ('', 'n'):
                return None
            spec = m.group(0)
            star_w = re.match(r"%(?:\d+\$)?[-+ #0']*\*", spec) is not None
            star_p = '.*' in spec
            for star, p in ((star_w, wpos), (star_p, ppos)):
                if star:
                    kinds.add('positional' if p else 'sequential')
                    if p:
                        take(int(p) - 1, '*')
                    else:
                        take(nxt, '*')
                        nxt += 1
            kinds.add('positional' if pos else 'sequential')
            if pos:
                take(int(pos) - 1, length + conv)
            else:
                take(nxt, length + conv)
                nxt += 1
            i = m.end()
    except ValueError:
        return None
    if len(kinds) > 1 or sorted(types) != list(range(len(types))):
        return None
    return [types[k] for k in sorted(types)]


def shown_as_written(key):
    """A catalog key with its "%%" read as "%": how the code writes a text
    it shows as it stands."""
    return key.replace('%%', '%')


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


# How arguments() reads formats: (key, translation, accepted). Run with
# --self-test.
RULES = [
    ("%s of %s", "%s von %s", True),
    ("Swapped %s %d", "%2$d %1$s", True),                # reordered, all positional
    ("Swapped %s %d", "%d %s", False),                   # reordered without positions
    ("Mixed %s %d", "%2$d %s", False),                   # positional and sequential mixed
    ("Gap %s %d", "%2$d", False),                        # an argument left out
    ("Twice %s", "%1$s %1$s", True),
    ("Two types %s", "%1$s %1$d", False),
    ("Star %.*s", "%2$.*1$s", True),
    ("Star %.*s", "%.5s", False),
    ("Long %lld", "%d", False),
    ("About 20%% less", "Etwa 20 %% weniger", True),
    ("Written %s", "%n %s", False),
]


def self_test():
    failed = 0
    for key, translation, accepted in RULES:
        k, t = arguments(key), arguments(translation)
        got = k is not None and t is not None and k == t
        if got != accepted:
            print(f"{key!r} -> {translation!r}: {'accepted' if got else 'refused'}, should be "
                  f"{'accepted' if accepted else 'refused'}")
            failed += 1
    return 1 if failed else 0


def main(argv):
    if argv[:1] == ["--self-test"]:
        return self_test()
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
        known = set()
        for k, t in entries.items():
            code_key = k if k in keys else shown_as_written(k)
            if code_key not in keys:
                problems.append(f"{k!r} is not a text the code passes through tr")
                continue
            known.add(code_key)
            if t is None:
                continue
            if arguments(k) is None:
                problems.append(f"{k!r}: the key is not a format the catalog can hold (write a percent sign \"%%\")")
            elif arguments(t) is None:
                problems.append(f"{k!r}: the translation mixes positional and other conversions, "
                                f"leaves an argument out or reads one as two types")
            elif arguments(t) != arguments(k):
                problems.append(f"{k!r}: the translation reads the arguments {arguments(t)}, the key {arguments(k)}")
        entries = {k if k in keys else shown_as_written(k): t for k, t in entries.items()}
        missing = sorted(keys - known)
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
