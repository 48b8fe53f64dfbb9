#!/usr/bin/python3
"""Checks that every source file includes only headers of its own layer or
of the layers below it. The repository root is on every include path, so
the compiler accepts any include; only linking would notice a reach upward,
and only when the header needs something that is not inline.

    layers_check.py [ROOT]        (fails, exit 1, naming each wrong include)
    layers_check.py --self-test   (the layer rules on a table of cases)

The layers, lowest first (a layer may include its own headers and those of
the layers before it, never those of a layer beside it):
    base        shared/zo_system/base (memory, files, lower-casing, integers)
    i18n, input shared/zo_i18n, shared/zo_input (beside each other)
    ren         shared/zo_system/ren and its back ends, fonts and assets
    platform    shared/zo_system/platform (the window and input over SDL2)
    system      the rest of shared/zo_system (the whole, the window harness)
    lzma, rar5  launcher/lzma, launcher/rar5 (beside each other)
    core        launcher/core, but for the entry files
    build       launcher/build
    mods        launcher/mods
    screens     launcher/screens
    entry       launcher/core/entry.*, frame.*, main.cpp and their tests
Test files (the .cpp and .h files named *_test, *_test_util or *_fuzz)
belong to the layer of their folder and may also include tests/. tests/,
tools/ and bench/ stand above everything and are not checked; nothing of a
layer includes them except its test files (tests/ only). An include is
read in both forms, "path" and <path>.
"""
import re
import sys
import tempfile
from pathlib import Path

RANK = {"base": 0, "i18n": 1, "input": 1, "ren": 2, "platform": 3, "system": 4,
        "lzma": 5, "rar5": 5, "core": 6, "build": 7, "mods": 8, "screens": 9, "entry": 10}
# The libraries of shared/, the most specific folder first.
SHARED = {"shared/zo_system/base": "base", "shared/zo_i18n": "i18n", "shared/zo_input": "input",
          "shared/zo_system/ren": "ren", "shared/zo_system/platform": "platform", "shared/zo_system": "system"}
FOLDERS = {"launcher/lzma": "lzma", "launcher/rar5": "rar5", "launcher/core": "core", "launcher/build": "build",
           "launcher/mods": "mods", "launcher/screens": "screens"}
ENTRY = {"launcher/core/entry", "launcher/core/frame", "launcher/core/main"}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc)$")
# "path", or <path> when it starts in a folder of the repository: the root
# is on the include path, so both reach the same file.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<((?:launcher|shared|tests|tools|bench)/[^>]+)>)', re.M)
TEST = re.compile(r"(_test|_test_util|_fuzz)\.(cpp|h)$")


def layer_of(rel):
    """The layer of the file at rel (a path from the root with "/"), or None
    for the folders that are not checked; raises for a launcher folder that
    is in no layer, so a new folder cannot pass unchecked."""
    if rel.startswith("shared/"):
        for folder, layer in SHARED.items():
            if rel.startswith(folder + "/"):
                return layer
        raise ValueError(rel + " is in no layer: add its folder to tools/layers_check.py")
    if not rel.startswith("launcher/"):
        return None
    stem = re.sub(r"(_test)?\.[a-z]+$", "", rel)
    if stem in ENTRY:
        return "entry"
    for folder, layer in FOLDERS.items():
        if rel.startswith(folder + "/"):
            return layer
    raise ValueError(rel + " is in no layer: add its folder to tools/layers_check.py")


def wrong_include(rel, inc):
    """Why the file rel may not include inc (both paths from the root), or
    None when it may. inc without a "/" names a file beside rel."""
    own = layer_of(rel)
    if own is None or "/" not in inc:
        return None
    if inc.startswith("tests/"):
        return None if TEST.search(rel) else "only test files include tests/"
    if inc.startswith(("tools/", "bench/")):
        return "nothing of a layer includes " + inc.split("/")[0] + "/"
    theirs = layer_of(inc)
    if theirs is None:
        return "includes a file outside the layers"
    if theirs == own or RANK[theirs] < RANK[own]:
        return None
    return "%s includes %s, a layer %s" % (own, theirs, "beside it" if RANK[theirs] == RANK[own] else "above it")


def check(root):
    problems, files = [], 0
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        if not path.is_file() or not SOURCE.search(rel) or rel.split("/")[0] not in ("shared", "launcher"):
            continue
        files += 1
        text = path.read_text(encoding="utf-8", errors="replace")
        for m in INCLUDE.finditer(text):
            inc = m.group(1) or m.group(2)
            why = wrong_include(rel, inc)
            if why:
                line = text.count("\n", 0, m.start()) + 1
                problems.append('%s:%d: #include "%s": %s' % (rel, line, inc, why))
    if files == 0:
        problems.append("no sources found under %s/shared and %s/launcher" % (root, root))
    return problems


def self_test():
    cases = [
        # (file, include, allowed)
        ("launcher/core/task.cpp", "shared/zo_system/base/file.h", True),
        ("launcher/core/task.cpp", "launcher/core/paths.h", True),
        ("launcher/core/bundle.cpp", "launcher/lzma/lzma.h", True),
        ("launcher/core/task.cpp", "launcher/build/compile.h", False),
        ("launcher/core/task.cpp", "launcher/core/entry.h", False),
        ("launcher/core/entry.cpp", "launcher/screens/window.h", True),
        ("launcher/core/frame_test.cpp", "launcher/screens/home.h", True),
        ("launcher/core/entry_test.cpp", "tests/support/support.h", True),
        ("launcher/core/paths_test.cpp", "launcher/mods/zip.h", False),
        ("launcher/core/paths.cpp", "tests/support/support.h", False),
        ("launcher/mods/hd_project_test.cpp", "tests/fake_wine/fake_wine.h", True),
        ("launcher/mods/zip.cpp", "launcher/rar5/rar5.h", True),
        ("launcher/rar5/rar5.cpp", "launcher/lzma/lzma.h", False),
        ("launcher/lzma/lzma.cpp", "launcher/core/task.h", False),
        ("launcher/screens/home.cpp", "launcher/mods/hd_state.h", True),
        ("launcher/build/compile.cpp", "launcher/screens/ui.h", False),
        ("launcher/build/compile.cpp", "tools/bundle_pack.cpp", False),
        ("shared/zo_system/base/file.cpp", "launcher/core/paths.h", False),
        ("shared/zo_system/base/file.cpp", "shared/zo_system/platform/platform.h", False),
        ("shared/zo_system/base/file.cpp", "shared/zo_i18n/i18n.h", False),
        ("shared/zo_i18n/i18n.cpp", "shared/zo_input/keys.h", False),
        ("shared/zo_i18n/i18n.cpp", "shared/zo_system/base/temp.h", True),
        ("shared/zo_system/ren/text.cpp", "shared/zo_system/platform/platform.h", False),
        ("shared/zo_system/ren/vulkan/vk_device.cpp", "shared/zo_system/ren/ren.h", True),
        ("shared/zo_system/platform/events.cpp", "shared/zo_input/input.h", True),
        ("shared/zo_system/zo_system.cpp", "shared/zo_system/platform/platform.h", True),
        ("launcher/lzma/lzma.cpp", "shared/zo_system/base/file.h", True),
        ("shared/zo_system/base/lower.cpp", "lower_table.inc", True),
        ("shared/zo_system/base/lower_test.cpp", "tests/support/support.h", True),
        ("tests/e2e/home_e2e_test.cpp", "launcher/core/entry.h", True),
        ("bench/mods/overlay_bench.cpp", "launcher/mods/overlay.h", True),
    ]
    bad = 0
    for rel, inc, allowed in cases:
        if (wrong_include(rel, inc) is None) != allowed:
            print("self-test: %s including %s should be %s" % (rel, inc, "allowed" if allowed else "refused"))
            bad += 1
    for rel in ("launcher/newfolder/x.cpp", "shared/zo_new/x.cpp"):
        try:
            layer_of(rel)
            print("self-test: a folder in no layer passed: " + rel)
            bad += 1
        except ValueError:
            pass
    # Both forms of an include are read: the root is on the include path,
    # so <launcher/...> reaches a layer as "launcher/..." does. The system's
    # own headers (<string>, <sys/stat.h>) are no layer's.
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp, "launcher/core/x.cpp")
        src.parent.mkdir(parents=True)
        src.write_text('#include <string>\n#include <sys/stat.h>\n#include "launcher/core/paths.h"\n'
                       '#include <launcher/screens/ui.h>\n#  include "launcher/mods/zip.h"\n')
        want = ['launcher/core/x.cpp:4: #include "launcher/screens/ui.h": core includes screens, a layer above it',
                'launcher/core/x.cpp:5: #include "launcher/mods/zip.h": core includes mods, a layer above it']
        got = check(Path(tmp))
        if got != want:
            print("self-test: the includes of a file read as %r, not %r" % (got, want))
            bad += 1
    return bad


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    root = Path(argv[1] if len(argv) > 1 else Path(__file__).resolve().parent.parent)
    try:
        problems = check(root)
    except ValueError as e:
        problems = [str(e)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
