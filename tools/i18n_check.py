#!/usr/bin/python3
"""Checks the eleven translation catalogs against the texts the code passes
through tr (as listed by i18n_keys.py) and prints the coverage per language.

    i18n_check.py [--walk DIR] [ROOT [MORE_SOURCES...]]
    i18n_check.py --self-test      (how formats are compared, on a table of cases)
    i18n_check.py --help

MORE_SOURCES are further trees whose texts count as used too (a branch
whose screens are not merged yet). DIR holds the window walk's verdicts
(i18n-walk/ in the build folder, one <code>.txt per language, written by
the i18n_walk_tests program): when it is there, the coverage of what the
window really drew is printed too, with the texts it found untranslated,
cut or run past their box (the walk test itself fails on them).

Fails (exit 1) when the walk found a text cut or run past its box, or
when a catalog
  - holds a key the code does not use,
  - has a translation that reads other printf arguments than its key
    (in any order: "%2$s %1$s" reads what "%s %s" reads), or mixes
    positional and sequential conversions (the launcher would show the
    English text instead),
  - leaves a key of the code with neither a translation nor "-",
  - gives a key twice, or a translation without a key,
  - has a count group ("{%lld file|%lld files}") with another number of
    forms than its language has (two in a key, four in Russian and Polish,
    one in Japanese, Chinese and Korean, two in the others), or whose
    forms read different arguments,
  - has no "@decimal" line, or more than one,
  - names a label of the window otherwise than as that label's own
    translation (see below);
and when the code (the non-test sources under launcher/ and shared/) turns
an errno into words with strerror rather than zo_i18n::errno_reason: the C
library's words would stand English in a translated line (SYSTEM_WORDS
lists the one file that may: errno_reason's own).
A "-" (the key stays English) must follow a comment line saying why.

Labels quoted as the window shows them. The labels of the window are the
texts the code passes to the widgets as labels: push buttons, dropdown
items, rows, headings and tabs (i18n_keys.py, LABEL_SINKS). English names a
label by writing it as it stands, unquoted ("close the game and Discard Old
Assets again", "Cutscene Files chooses"): a label is named by a key when its
text (without a "|meaning" and a row's colon) is in the key as whole words,
with its case. Then, in each translation:
  1. Every span in the language's own quotes (QUOTES: „…“ in German, «…» in
     Russian, 「…」 in Japanese...) is the translation of a label the key
     names (without a row's colon), or a text that stands in the key as it
     is (a product's name, "%s"). Only a name of another program's window
     or place that the key gives (OUTSIDE: Steam's "Verify integrity of game
     files", the Mac's "Applications") excuses one quoted span each, since
     its words are that program's own.
  2. A push button the key names (a label of two words or more, or ending
     in "…": a single word such as "Get" is too often the plain verb) is in
     the translation as the button's translation, quoted or not, letter
     case aside; not in task titles (those name the task, not the button)
     nor in the labels themselves.
  3. A task's title once it has ended ("Build — done") begins with the
     title the task had while it ran ("Build"), as the translation gives it,
     and " — ": the Activity panel shows the one and then the other.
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


def plural_forms(code):
    """How many forms a count group holds in the language (the loader's
    plural_forms): one|other, one|few|many|other for Russian and Polish,
    one form for Japanese, Chinese and Korean."""
    if code in ("ja", "zh-Hant", "zh-Hans", "ko"):
        return 1
    if code in ("ru", "pl"):
        return 4
    return 2


def groups_of(s):
    """The count groups of s: (start, end, [forms]) for each "{" with a "}"
    after it and no other "{" between the two; "{{" opens a ruby span."""
    out, i = [], 0
    while True:
        i = s.find('{', i)
        if i < 0:
            break
        if s.startswith('{{', i):
            end = s.find('}}', i + 2)
            i = i + 2 if end < 0 else end + 2
            continue
        close = s.find('}', i + 1)
        if close < 0:
            break
        again = s.find('{', i + 1)
        if 0 <= again < close:
            i = again
            continue
        out.append((i, close + 1, s[i + 1:close].split('|')))
        i = close + 1
    return out


def variant(s, groups, pick):
    """s with form pick[g] of each group: (text, [(start, end) of each form])."""
    text, spans, at = '', [], 0
    for (start, end, forms), p in zip(groups, pick):
        text += s[at:start]
        spans.append((len(text), len(text) + len(forms[min(p, len(forms) - 1)])))
        text += forms[min(p, len(forms) - 1)]
        at = end
    return text + s[at:], spans


def count_arguments(text, spans):
    """The argument each group counts by (None when there is none): the
    first integer its form reads, else the nearest integer conversion
    before it, else the first after it."""
    convs, nxt = [], 0
    i = 0
    while True:
        i = text.find('%', i)
        if i < 0:
            break
        if text.startswith('%%', i):
            i += 2
            continue
        m = CONVERSION.match(text, i)
        pos, wpos, ppos, length, conv = m.groups()
        spec = m.group(0)
        if re.match(r"%(?:\d+\$)?[-+ #0']*\*(?!\d+\$)", spec):
            nxt += 1
        if re.search(r"\.\*(?!\d+\$)", spec):
            nxt += 1
        number = int(pos) - 1 if pos else nxt
        if not pos:
            nxt += 1
        if conv in ('d', 'i', 'u'):
            convs.append((m.start(), m.end(), number))
        i = m.end()
    out = []
    for start, end in spans:
        inside = [n for a, b, n in convs if a >= start and b <= end]
        before = [n for a, b, n in convs if b <= start]
        after = [n for a, b, n in convs if a >= end]
        out.append(inside[0] if inside else before[-1] if before else after[0] if after else None)
    return out


def arguments(s):
    """The arguments the format s reads, as plain_arguments; with count
    groups, those its first forms read, or None when another form of a
    group reads something else or a group has no integer to count by."""
    groups = groups_of(s)
    if not groups:
        return plain_arguments(s)
    pick = [0] * len(groups)
    text, spans = variant(s, groups, pick)
    first = plain_arguments(text)
    if first is None or None in count_arguments(text, spans):
        return None
    for g, (_, _, forms) in enumerate(groups):
        for f in range(1, len(forms)):
            pick[g] = f
            if plain_arguments(variant(s, groups, pick)[0]) != first:
                return None
            pick[g] = 0
    return first


def plain_arguments(s):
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
    """(entries, problems, decimals): entries maps key -> translation (None
    for "-"); decimals lists the separators the "@decimal" lines give."""
    entries, problems, decimals = {}, [], []
    key, filled, comment_before = None, False, False
    for number, raw in enumerate(text.split('\n'), 1):
        line = raw[:-1] if raw.endswith('\r') else raw
        if not line:
            continue
        if line.startswith('#'):
            comment_before = True
            continue
        if line.startswith('@'):
            words = line.split()
            if words[0] == '@decimal':
                decimals.append(words[1] if len(words) > 1 else '')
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
    return entries, problems, decimals


def walk_report(walk_dir):
    """Prints, per language, how many of the texts the window walk drew
    are translated, and the ones that are not, were cut or ran past their
    box. True when any text was cut or ran past its box."""
    whole = True
    for code in ["en"] + CODES:
        path = Path(walk_dir) / f"{code}.txt"
        if not path.exists():
            continue
        verdicts = {"ok": [], "english": [], "cut": [], "past": []}
        for line in path.read_text(encoding="utf-8").splitlines():
            verdict, _, rest = line.partition("\t")
            text, _, view = rest.rpartition("\t")
            verdicts.setdefault(verdict, []).append((text, view))
        drawn = len(verdicts["ok"]) + len(verdicts["english"])
        share = 100.0 * len(verdicts["ok"]) / drawn if drawn else 100.0
        print(f"walk {code:8} {share:6.1f}% of {drawn} drawn texts translated, {len(verdicts['english'])} in English, "
              f"{len(verdicts['cut'])} cut, {len(verdicts['past'])} past their box")
        for kind in ("english", "cut", "past"):
            for text, view in verdicts[kind]:
                print(f"  walk {code}: {kind}: {text!r} ({view})")
        whole = whole and not verdicts["cut"] and not verdicts["past"]
    return not whole


# [SECTION] Labels named in texts

# The quotes each language sets a label in: (opening, closing) pairs.
QUOTES = {
    "ja": [("「", "」")], "zh-Hant": [("「", "」")], "zh-Hans": [("“", "”")], "ko": [("「", "」"), ("“", "”")],
    "ru": [("«", "»"), ("„", "“")], "de": [("„", "“"), ("»", "«")], "fr": [("«", "»"), ("“", "”")],
    "es": [("«", "»"), ("“", "”")], "pt-BR": [('"', '"'), ("“", "”")], "it": [("«", "»"), ("“", "”")],
    "pl": [("„", "”"), ("«", "»")],
}
# Names of another program's controls and places that texts quote in that
# program's own translation, which no catalog here decides.
OUTSIDE = ("Verify integrity", "Applications")


def label_name(text):
    """How a label reads inside a sentence: without its "|meaning" and
    without a row's trailing colon."""
    return text.split("|")[0].strip().rstrip(":：").strip()


def named_in(name, key):
    """The (start, end) spans where the label name stands in key as whole words."""
    if not re.search(r"\w", name):
        return []
    return [m.span() for m in re.finditer(r"(?<![\w])" + re.escape(name) + r"(?![\w])", key)]


def quoted_spans(code, text):
    """The texts text sets in the language's quotes, trimmed."""
    out = []
    for opening, closing in QUOTES.get(code, []):
        for m in re.finditer(re.escape(opening) + "([^" + re.escape(opening + closing) + "\n]{1,120}?)" +
                             re.escape(closing), text):
            out.append(m.group(1).strip(" \u00a0\u202f"))
    return out


def label_problems(code, key, text, labels, buttons, titles, translate):
    """What is wrong with how the translation text of key names the window's
    labels (the rules in this file's help): a list of messages. labels,
    buttons and titles (the task titles) are English texts; translate gives
    a label's translation."""
    named = [l for l in labels if label_name(l) and named_in(label_name(l), key)]
    allowed = {label_name(translate(l)) for l in named}
    excuses = sum(key.count(o) for o in OUTSIDE)
    problems = []
    for q in quoted_spans(code, text):
        q = q.rstrip(":：").strip()
        if not q or q in key or "%" in q or q in allowed:
            continue
        if excuses:
            excuses -= 1
            continue
        said = ", ".join(sorted({f"{label_name(l)!r} is {label_name(translate(l))!r}" for l in named
                                 if re.search(r"[^\W\d]", label_name(l))}))
        problems.append(f"quotes {q!r}, which is no label the English names" + (f" ({said})" if said else ""))
    taken = []
    for b in sorted(buttons, key=lambda b: -len(label_name(b))):
        name = label_name(b)
        if key in titles or " " not in name and not name.endswith("…"):
            continue
        for start, end in named_in(name, key):
            if any(a <= start < z for a, z in taken):
                continue
            taken.append((start, end))
            want = label_name(translate(b))
            if want.lower() not in text.lower():
                problems.append(f"names the button {name!r} without its translation {want!r}")
            break
    return problems


def title_problem(key, text, translate):
    """What is wrong with the translation text of a task's ended title key
    (rule 3 of this file's help), or None; translate gives the translation
    of the running title."""
    for mark in (" — done", " — failed", " — cancelled"):
        if key.endswith(mark):
            running = translate(key[:-len(mark)])
            if not text.startswith(running + " — "):
                return f"the ended title does not begin with the running title {running!r} and \" — \""
    return None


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
    ("{%lld file|%lld files}", "{%lld Datei|%lld Dateien}", True),
    ("{%lld file|%lld files}", "{%lld Datei|Dateien}", False),    # a form without the count
    ("%d .dat {file|files}", "{%d файл|%d файла|%d файлов|%d файла} .dat", True),
    ("%s: {%lld file|%lld files}", "%2$lld {plik|pliki|plików|pliku}: %1$s", True),
    ("{one|other} of %s", "{eins|andere} %s", False),            # no integer to count by
    ("%d of {%d file|%d files}", "{%2$d Datei|%2$d Dateien} (%1$d)", True),
    ("Sorted %s {%d|%d}", "{%d|%d} %s", False),                  # the order read changed
]

# Count groups and the forms they hold: (catalog code, translation, what
# groups_problems says, or None).
GROUP_RULES = [
    ("ru", "{%lld файл|%lld файла|%lld файлов|%lld файла}", None),
    ("ru", "{%lld файл|%lld файлов}", "a count group holds 2 forms, ru has 4"),
    ("ja", "%lld 個のファイル", None),
    ("ja", "{%lld 個}", None),
    ("de", "{%lld Datei|%lld Dateien|%lld Dateien}", "a count group holds 3 forms, de has 2"),
    ("en", "{%lld file|%lld files}", None),
]


def groups_problem(code, text):
    """What is wrong with the count groups of a text of the catalog code
    ("en" for a key), or None."""
    for _, _, forms in groups_of(text):
        if len(forms) != plural_forms(code):
            return f"a count group holds {len(forms)} forms, {code} has {plural_forms(code)}"
    return None


# Labels named in texts: (catalog code, key, translation, the problems
# label_problems finds), over a window with the labels below.
LABEL_CATALOG = {"Discard Old Assets": "Отбросить старые ресурсы", "Cutscene Files:": "Dateien der Zwischensequenzen:",
                 "Get": "Holen", "Import Archive…": "Importar archivo comprimido…", "Home": "Start"}
LABEL_BUTTONS = {"Discard Old Assets", "Get", "Import Archive…"}
LABEL_TITLES = {"Discard Old Assets — done"}
LABEL_RULES = [
    ("ru", "Close the game and Discard Old Assets again.", "Закройте игру и снова нажмите «Отбросить старые ресурсы».",
     []),
    ("ru", "Close the game and Discard Old Assets again.", "Закройте игру и снова нажмите «Удалить старые ресурсы».",
     ["quotes 'Удалить старые ресурсы', which is no label the English names "
      "('Discard Old Assets' is 'Отбросить старые ресурсы')",
      "names the button 'Discard Old Assets' without its translation 'Отбросить старые ресурсы'"]),
    ("de", "Plays the files Cutscene Files chooses.", "Spielt die Dateien, die „Filmdateien“ wählt.",
     ["quotes 'Filmdateien', which is no label the English names "
      "('Cutscene Files' is 'Dateien der Zwischensequenzen')"]),
    ("de", "Plays the files Cutscene Files chooses.", "Spielt die Dateien, die „Dateien der Zwischensequenzen“ wählt.",
     []),
    ("de", "Get it with Get.", "Hol sie mit „Holen“.", []),
    ("de", "Fetch it.", "Hol sie mit „Holen“.", ["quotes 'Holen', which is no label the English names"]),
    ("es", "Import Archive… unpacks it", "«Importar archivo…» lo extrae",
     ["quotes 'Importar archivo…', which is no label the English names "
      "('Import Archive…' is 'Importar archivo comprimido…')",
      "names the button 'Import Archive…' without its translation 'Importar archivo comprimido…'"]),
    ("es", "Import Archive… unpacks it", "importar archivo comprimido… lo extrae", []),   # unquoted, any case
    ("de", "Needs \"%s\" (the Hard Mode)", "Braucht „%s“ („Hard Mode“)", []),          # kept as written
    ("ja", "Steam's Verify integrity of game files (Home tab)", "Steam の「ゲームファイルの整合性を確認」（「Start」）", []),
    ("ja", "Steam's Verify integrity of game files", "「ゲームファイルの整合性を確認」「ホーム」",
     ["quotes 'ホーム', which is no label the English names"]),               # one excuse per name
    ("pt-BR", "Discard Old Assets — done", "Descarte — concluído", []),                # a title is not checked here
]


# Ended task titles: (key, translation, running title's translation, whether accepted).
TITLE_RULES = [
    ("Build — done", "Erstellen — abgeschlossen", "Erstellen", True),
    ("Build — done", "Erstellung — abgeschlossen", "Erstellen", False),
    ("Build — failed", "Erstellen—fehlgeschlagen", "Erstellen", False),
]


def self_test():
    failed = 0
    for key, text, running, accepted in TITLE_RULES:
        if (title_problem(key, text, lambda _: running) is None) != accepted:
            print(f"{key!r} -> {text!r} after {running!r}: should be {'accepted' if accepted else 'refused'}")
            failed += 1
    for code, key, text, want in LABEL_RULES:
        got = label_problems(code, key, text, LABEL_CATALOG, LABEL_BUTTONS, LABEL_TITLES,
                             lambda l: LABEL_CATALOG[l])
        if got != want:
            print(f"{code} {key!r} -> {text!r}: {got!r}, should be {want!r}")
            failed += 1
    for code, text, want in GROUP_RULES:
        got = groups_problem(code, text)
        if got != want:
            print(f"{code} {text!r}: {got!r}, should be {want!r}")
            failed += 1
    for key, translation, accepted in RULES:
        k, t = arguments(key), arguments(translation)
        got = k is not None and t is not None and k == t
        if got != accepted:
            print(f"{key!r} -> {translation!r}: {'accepted' if got else 'refused'}, should be "
                  f"{'accepted' if accepted else 'refused'}")
            failed += 1
    return 1 if failed else 0


# Where strerror may be called: errno_reason itself, for an errno the
# catalogs do not hold. Nothing below the catalogs words an errno: the base
# layer leaves errno, and its callers word it (zo_i18n::file_reason).
SYSTEM_WORDS = {"shared/zo_i18n/i18n.cpp"}
STRERROR = re.compile(r"\bstrerror(?:_r|_l)?\s*\(")


def system_words_problems(root):
    """Each call of strerror outside SYSTEM_WORDS, as "file:line"."""
    out = []
    for top in ("launcher", "shared"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".cpp", ".h") or path.stem.endswith(("_test", "_fuzz", "_test_util")):
                continue
            rel = path.relative_to(root).as_posix()
            if rel in SYSTEM_WORDS:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").split("\n"), 1):
                code = line.split("//")[0]
                if STRERROR.search(code):
                    out.append(f"{rel}:{number}")
    return out


def main(argv):
    if argv[:1] in (["--help"], ["-h"]):
        print(__doc__.strip())
        return 0
    if argv[:1] == ["--self-test"]:
        return self_test()
    walk_dir = None
    if len(argv) >= 2 and argv[0] == "--walk":
        walk_dir, argv = argv[1], argv[2:]
    for a in argv:
        if a.startswith("-"):
            print(f"i18n_check.py: unknown option {a!r} (see --help)", file=sys.stderr)
            return 2
    root = Path(argv[0]) if argv else Path(__file__).resolve().parent.parent
    if not (root / "resources" / "i18n").is_dir():
        print(f"i18n_check.py: {str(root)!r} holds no resources/i18n: not the launcher's repository", file=sys.stderr)
        return 2
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import i18n_keys
    keys, labels, buttons, titles = set(), set(), set(), set()
    for tree in [root] + [Path(a) for a in argv[1:]]:
        found = i18n_keys.collect(tree)
        keys |= set(found.keys)
        labels |= found.labels
        buttons |= found.buttons
        titles |= found.titles
    failed = False
    for code in CODES:
        path = root / "resources" / "i18n" / f"{code}.txt"
        entries, problems, decimals = parse(path.read_text(encoding="utf-8"))
        if len(decimals) != 1 or decimals[0] not in (".", ","):
            problems.append(f"the catalog needs one \"@decimal\" line giving \".\" or \",\", it has {decimals}")
        known = set()
        unmarked = {k for k in titles if not k.endswith(i18n_keys.TITLE_MARKS)}

        def translate_title(name):
            return entries.get(name) or name
        for k, t in entries.items():
            code_key = k if k in keys else shown_as_written(k)
            if code_key not in keys:
                problems.append(f"{k!r} is not a text the code passes through tr")
                continue
            known.add(code_key)
            if t is None:
                continue
            if groups_problem("en", k):
                problems.append(f"{k!r}: the key's {groups_problem('en', k)}")
            elif groups_problem(code, t):
                problems.append(f"{k!r}: {groups_problem(code, t)}")
            if arguments(k) is None:
                problems.append(f"{k!r}: the key is not a format the catalog can hold (write a percent sign \"%%\", "
                                f"give every form of a count group the same conversions and something to count by)")
            elif arguments(t) is None:
                problems.append(f"{k!r}: the translation mixes positional and other conversions, "
                                f"leaves an argument out or reads one as two types")
            elif arguments(t) != arguments(k):
                problems.append(f"{k!r}: the translation reads the arguments {arguments(t)}, the key {arguments(k)}")
            if code_key in titles and code_key not in unmarked:
                problem = title_problem(k, t, translate_title)
                if problem:
                    problems.append(f"{k!r}: {problem}")
            if code_key not in labels:
                def translate(label):
                    return entries.get(label) or entries.get(label.replace("%", "%%")) or label
                for p in label_problems(code, k, t, labels, buttons, titles, translate):
                    problems.append(f"{k!r}: {p}")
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
    for where in system_words_problems(root):
        print(f"  code: {where} calls strerror: give zo_i18n::errno_reason(err) instead, whose words the catalogs "
              f"translate")
        failed = True
    if walk_dir and walk_report(walk_dir):
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
