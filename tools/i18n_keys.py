#!/usr/bin/python3
"""Lists the English texts the launcher passes through tr: the keys its
translation catalogs translate, one per line, sorted.

    i18n_keys.py [--where] [--unresolved] [ROOT]

ROOT is the repository (default: the one this script is in); the sources
read are the non-test .cpp and .h files under launcher/ and shared/.

A text is a key when a C string literal (adjacent literals joined, escapes
decoded) is the whole value of an argument that reaches tr. The arguments
that do are those of SINKS below, and of every function that hands one of
its own parameters on to such an argument (found by reading the function
bodies, repeated until nothing new turns up). An argument is followed
through conditional expressions, std::string / std::string_view wrappers,
local and file-level variables and arrays (their initialisers, assignments
and push_backs), range-for variables, and struct fields (assignments to the
field and brace initialisers of every struct that has it). Anything else
(a text built at run time, a call's result) is not a key: such texts are
shown in English.

Task bodies report through printf-style functions (logf, set_status,
task_fail): the task keeps each format with its arguments and the Activity
panel fills the format's translation, so the format is the key as written
(a format without arguments is shown as it stands: tr finds it by that
written form, "%%" and all). The window's own formats go through trf,
which does the same at once. A format given to tr before formatting
("Starts %s.") is a key as it stands.

Keys are printed trimmed (tr looks texts up without their surrounding
blanks) and in the catalog's form: a line break as "\n", a backslash as
"\\". A text the code shows as it stands with a percent sign in it is
printed as it stands; the catalog writes it with "%%" (i18n_check.py
matches the two). --unresolved lists the arguments that could not be
followed, on standard error.
"""
import re
import sys
from pathlib import Path

# Function -> the argument positions (from 0) that reach tr.
SINKS = {
    "tr": [0],
    "wrap": [1],          # translates before breaking into lines
    "note_text": [1],
    "button": [2],
    "tooltip_zone": [3],
    "dropdown": [3],      # the items, unless raw
    "task_start": [0],    # the task name, shown in the Activity panel
    "log_line": [1],      # the Activity panel's log lines
    "plain_text": [0],    # a kept text, shown through tr later
    "tr_later": [0],      # likewise, an argument of a format shown through tr
}
# Task names, and the marks the Activity panel's title adds to one once its
# task has ended.
TITLE_SINKS = {("task_start", 0)}
TITLE_MARKS = (" — done", " — failed", " — cancelled")
# printf-style: the format, as written, is the key (trf translates it and
# fills it for the window). step_fail is the HD Project import's failure,
# which hands its format on to task_vfail; zip_fail keeps an archive
# reader's reason as a text (vtextf).
PRINTF_SINKS = {"logf": 1, "set_status": 2, "task_fail": 1, "trf": 0, "step_fail": 1, "textf": 0, "vtextf": 0, "zip_fail": 1,
                "lock_refusal": 0}  # the start-up refusal of a data folder that cannot be taken
# The labels of the window: the texts that name a control, a row or a
# heading, which other texts name to point the user there ("Discard Old
# Assets again"). The arguments that take one (and those of every function
# that hands a parameter on to one, found as for SINKS), and the kinds of
# widget_log lines whose label is one (the tab bar's).
LABEL_SINKS = {("button", 2), ("dropdown", 3), ("draw_features_next_row", 1), ("draw_options_next_row", 1),
               ("draw_cross_next", 4), ("draw_features_section", 1), ("draw_options_section", 1),
               ("draw_input_map_section", 3)}
LABEL_LOG_KINDS = ("button", "tab", "toggle", "dropdown", "dd_row")
# A dropdown whose items are shown raw (the language menu) translates none;
# so does any sink whose parameter named raw is passed true (found below).
RAW_ARG = {"dropdown": 7}

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "static_assert", "decltype",
            "alignof", "defined", "else", "do", "case", "new", "delete", "throw", "operator"}


# [SECTION] Lexing

def strip_comments(src):
    """The source with comments blanked out (strings and characters kept)."""
    out, i, n = [], 0, len(src)
    while i < n:
        c = src[i]
        if c == '/' and i + 1 < n and src[i + 1] == '/':
            j = src.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif c == '/' and i + 1 < n and src[i + 1] == '*':
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', src[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = skip_quoted(src, i)
            out.append(src[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def skip_quoted(s, i):
    q = s[i]
    j = i + 1
    while j < len(s) and s[j] != q:
        j += 2 if s[j] == '\\' else 1
    return j + 1


ESC = {'n': '\n', 't': '\t', 'r': '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'", '?': '?', 'a': '\a',
       'b': '\b', 'f': '\f', 'v': '\v'}


def decode_literal(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == 'u' or e == 'U':
            k = 4 if e == 'u' else 8
            out.append(chr(int(body[i + 2:i + 2 + k], 16)))
            i += 2 + k
        elif e == 'x':
            m = re.match(r'[0-9a-fA-F]+', body[i + 2:])
            out.append(bytes([int(m.group(0), 16) & 0xFF]).decode('latin-1'))
            i += 2 + len(m.group(0))
        elif e in '01234567':
            m = re.match(r'[0-7]{1,3}', body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(ESC.get(e, e))
            i += 2
    return ''.join(out)


LITERALS = re.compile(r'^(?:\s*(?:u8|L|u|U)?"(?:[^"\\]|\\.)*")+\s*$', re.S)


def literal_value(expr):
    """The joined value of an expression made only of string literals, or None."""
    if not LITERALS.match(expr):
        return None
    return ''.join(decode_literal(m) for m in re.findall(r'"((?:[^"\\]|\\.)*)"', expr, re.S))


def match_close(s, i):
    """Index after the bracket group opening at s[i]."""
    pairs = {'(': ')', '[': ']', '{': '}'}
    stack = [pairs[s[i]]]
    j = i + 1
    while j < len(s) and stack:
        c = s[j]
        if c == '"' or c == "'":
            j = skip_quoted(s, j)
            continue
        if c in pairs:
            stack.append(pairs[c])
        elif c in ')]}':
            stack.pop()
        j += 1
    return j


def top_level(s, start=0, end=None):
    """(position, character, depth) of each character of s outside string and
    character literals; depth counts the brackets open around it (a closing
    bracket is counted as closed)."""
    end = len(s) if end is None else end
    depth, j = 0, start
    while j < end:
        c = s[j]
        if c == '"' or c == "'":
            j = skip_quoted(s, j)
            continue
        if c in ')]}':
            depth -= 1
        yield j, c, depth
        if c in '([{':
            depth += 1
        j += 1


def split_top(s, sep=','):
    """s split at top-level separators (outside brackets and strings)."""
    parts, start = [], 0
    for j, c, depth in top_level(s):
        if c == sep and depth == 0:
            parts.append(s[start:j])
            start = j + 1
    parts.append(s[start:])
    return [p.strip() for p in parts]


def find_ternary(s):
    """(question, colon) positions of a top-level ?: or None."""
    q, nested = -1, 0
    for j, c, depth in top_level(s):
        if depth != 0:
            continue
        if c == '?':
            if q < 0:
                q = j
            else:
                nested += 1
        elif c == ':' and q >= 0 and s[j + 1:j + 2] != ':' and s[j - 1:j] != ':':
            if nested == 0:
                return q, j
            nested -= 1
    return None


# [SECTION] The sources

class Source:
    def __init__(self, path, text):
        self.path = path
        self.text = strip_comments(text)
        self.functions = list(find_functions(self.text))


FUNC_DEF = re.compile(r'([A-Za-z_][\w:<>,\s\*&]*?)\b([A-Za-z_]\w*)\s*\(')


def literal_spans(text):
    """(start, end) of each string and character literal of text."""
    spans, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '"' or c == "'":
            j = skip_quoted(text, i)
            spans.append((i, j))
            i = j
        else:
            i += 1
    return spans


def find_functions(text):
    """(name, [param names], [param types], body start, body end) of each function definition."""
    spans = literal_spans(text)
    starts = [a for a, _ in spans]
    import bisect
    for m in re.finditer(r'\b([A-Za-z_]\w*)\s*\(', text):
        name = m.group(1)
        if name in KEYWORDS:
            continue
        # Not a name inside a string (a C program the code writes out).
        k = bisect.bisect_right(starts, m.start()) - 1
        if k >= 0 and spans[k][0] <= m.start() < spans[k][1]:
            continue
        open_at = m.end() - 1
        close = match_close(text, open_at)
        k = close
        tail = re.match(r'\s*(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>&\*\s]+?)?\s*\{', text[k:])
        if not tail:
            continue
        # A definition's name is preceded by a type (or ~, ::) rather than
        # an operator or another call's bracket.
        before = text[:m.start()].rstrip()
        if not before or before[-1] in '=(,+-!?:;{}|&<' and not before.endswith('::') and \
                not re.search(r'[\w\*&>]\s*$', before):
            continue
        if re.search(r'(\breturn|\belse|=|\(|,|\?|:)\s*$', before) and not before.endswith('::'):
            continue
        body_start = k + tail.end() - 1
        body_end = match_close(text, body_start)
        # A parameter's type may hold a comma between angle brackets
        # (std::span<const T, 2>): join such pieces again.
        params = []
        for piece in split_top(text[open_at + 1:close - 1]):
            if params and params[-1].count('<') > params[-1].count('>'):
                params[-1] += ',' + piece
            else:
                params.append(piece)
        names, types = [], []
        for p in params:
            p = p.split('=')[0].strip()
            pm = re.search(r'([A-Za-z_]\w*)\s*(\[[^\]]*\])?$', p)
            if not p or p == 'void' or not pm:
                names.append(None)
                types.append(p)
                continue
            names.append(pm.group(1))
            types.append(p[:pm.start()].strip())
        yield name, names, types, body_start, body_end


def iter_calls(text, start, end, names):
    """(name, args, position) of each call to one of names between start and end."""
    pat = re.compile(r'(?<![\w.>])(?:[\w:]*::)?(' + '|'.join(map(re.escape, names)) + r')\s*\(')
    for m in pat.finditer(text, start, end):
        # Not the function's own definition or declaration.
        before = text[:m.start()].rstrip()
        if re.search(r'\b(void|bool|int|int64_t|auto|Rect|Dropdown_Result|Toggle_Result|Slider_Result|'
                     r'std::string_view|std::string|static|inline)\s*[\*&]?$', before):
            continue
        close = match_close(text, m.end() - 1)
        yield m.group(1), split_top(text[m.end():close - 1]), m.start()


# [SECTION] Following values

class Finder:
    def __init__(self, sources):
        self.sources = sources
        self.keys = {}            # key -> set of "path:line"
        self.labels = set()       # the keys that are labels of the window (LABEL_SINKS)
        self.buttons = set()      # the labels of push buttons (those of "button")
        self.titles = set()       # task names and the titles made of them (TITLE_SINKS)
        self.unresolved = []
        self.multiline = set()
        self.list_fields = {}
        self.structs = self.find_structs()
        self.field_cache = {}
        self.untyped = set()
        # struct name -> [(function, parameter position)] of the functions taking one.
        self.takers = {}
        for src in sources:
            for fn in src.functions:
                for i, ty in enumerate(fn[2]):
                    for w in re.findall(r'[A-Za-z_]\w*', ty or ''):
                        if w in self.structs:
                            self.takers.setdefault(w, []).append((fn[0], i))

    def find_structs(self):
        """struct name -> [member names in order], over all sources."""
        out = {}
        for src in self.sources:
            for m in re.finditer(r'\b(?:struct|class)\s+([A-Za-z_]\w*)\s*(?::[^{;]*)?\{', src.text):
                body_end = match_close(src.text, m.end() - 1)
                body = src.text[m.end():body_end - 1]
                members = []
                depth = 0
                for stmt in split_top(body, ';'):
                    st = stmt.strip()
                    if not st or re.match(r'(static|using|friend|typedef|enum|struct|class|public|private|'
                                          r'protected|template)\b', st) or '(' in st.split('=')[0]:
                        continue
                    st = st.split('=')[0]
                    st = re.sub(r'\{[^}]*\}', '', st)
                    decls = split_top(st)
                    first = re.match(r'(.*?)([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*$', decls[0])
                    if not first:
                        continue
                    members.append(first.group(2))
                    if re.search(r'(span|array|vector)\s*<[^>]*string_view', first.group(1)) or \
                            (first.group(3) and 'string_view' in first.group(1)):
                        self.list_fields.setdefault(m.group(1), set()).add(first.group(2))
                    for d in decls[1:]:
                        dm = re.match(r'\s*[\*&]?\s*([A-Za-z_]\w*)', d)
                        if dm:
                            members.append(dm.group(1))
                out.setdefault(m.group(1), members)
        return out

    def add(self, key, src, pos, printf, label=False):
        key = key.strip(' \t\r\n')
        if not key:
            return
        # The catalog's form: a line break written "\n", a backslash "\\".
        key = key.replace('\\', '\\\\').replace('\n', '\\n')
        line = src.text.count('\n', 0, pos) + 1
        self.keys.setdefault(key, set()).add(f'{src.path}:{line}')
        if label:
            self.labels.add(key)

    def values(self, expr, src, func, depth=0, allow_list=False):
        """The whole-text literal values expr may have, following variables; [] when none."""
        expr = expr.strip()
        if depth > 8 or not expr:
            return []
        while expr.startswith('(') and match_close(expr, 0) == len(expr):
            expr = expr[1:-1].strip()
        lit = literal_value(expr)
        if lit is not None:
            return [lit]
        t = find_ternary(expr)
        if t:
            q, c = t
            return self.values(expr[q + 1:c], src, func, depth + 1) + self.values(expr[c + 1:], src, func, depth + 1)
        m = re.match(r'^(?:std::)?(?:string_view|string)\s*([({])', expr)
        if m and match_close(expr, m.end() - 1) == len(expr):
            inner = split_top(expr[m.end():-1])
            return self.values(inner[0], src, func, depth + 1) if len(inner) == 1 else []
        m = re.match(r'^(.*?)\s*\.\s*(c_str|data)\s*\(\s*\)$', expr)
        if m:
            return self.values(m.group(1), src, func, depth + 1)
        # A list: {"a", "b"} or std::span(ARRAY, n).
        if (depth == 0 or allow_list) and expr.startswith('{') and match_close(expr, 0) == len(expr):
            items = [literal_value(i) for i in split_top(expr[1:-1]) if i]
            return items if items and None not in items else []
        m = re.match(r'^(?:std::)?span\s*(?:<[^()]*>)?\s*\(', expr)
        if m and match_close(expr, m.end() - 1) == len(expr):
            return self.values(split_top(expr[m.end():-1])[0], src, func, depth + 1)
        m = re.match(r'^([A-Za-z_][\w:]*)\s*(\[[^\]]*\])?$', expr)
        if m:
            return self.variable(m.group(1).split('::')[-1], src, func, depth)
        # A call of a function of the same file: the texts it returns.
        m = re.match(r'^([A-Za-z_]\w*)\s*\(', expr)
        if m and match_close(expr, m.end() - 1) == len(expr):
            out = []
            for fn in src.functions:
                if fn[0] == m.group(1):
                    body = src.text[fn[3]:fn[4]]
                    for r in re.finditer(r'\breturn\s+', body):
                        stop = find_stmt_end(src.text, fn[3] + r.end(), fn[4])
                        out += self.values(src.text[fn[3] + r.end():stop], src, fn, depth + 1)
            return out
        m = re.match(r'^([\w:\[\]\s\.\->\(\)]*?)(?:\.|->)\s*([A-Za-z_]\w*)$', expr)
        if m:
            return self.field(self.struct_of(m.group(1), src, func), m.group(2), depth)
        return []

    def struct_of(self, base, src, func):
        """The struct type of the object expression base, or None when it cannot be told."""
        base = base.strip()
        m = re.match(r'^([A-Za-z_]\w*)\s*(\[[^\]]*\])?$', base)
        if not m:
            return None
        name = m.group(1)
        if func:
            for pname, ptype in zip(func[1], func[2]):
                if pname == name:
                    return self.struct_in(ptype)
        scopes = ([(func[3], func[4])] if func else []) + [(0, len(src.text))]
        for start, end in scopes:
            t = self.declared_type(name, src.text[start:end], src, func)
            if t:
                return t
        for other in self.sources:
            if other is not src:
                t = self.declared_type(name, other.text, other, None, top_only=True)
                if t:
                    return t
        return None

    def declared_type(self, name, text, src, func, top_only=False):
        n = re.escape(name)
        for m in re.finditer(r'([A-Za-z_][\w:]*)\s*(?:const\s*)?[&\*]*\s*\b' + n + r'\s*(\[[^\]]*\])?\s*(=|\{|;|:(?!:)|\()',
                             text):
            ty = m.group(1)
            if ty in ('return', 'else', 'case', 'goto', 'const', 'static', 'constexpr', 'inline'):
                continue
            if ty == 'auto' and m.group(3) == ':':
                # for (auto& x : RANGE): the element type of RANGE.
                rng = re.match(r'\s*([A-Za-z_]\w*)', text[m.end():])
                if rng:
                    return self.struct_of(rng.group(1), src, func)
                return None
            t = self.struct_in(ty)
            if t:
                return t
            if top_only:
                continue
            return None
        return None

    def struct_in(self, type_text):
        for w in reversed(re.findall(r'[A-Za-z_]\w*', type_text or '')):
            if w in self.structs:
                return w
        return None

    def variable(self, name, src, func, depth):
        """Values of a variable or array, from its own function's body, then its file."""
        if func and name in func[1]:
            return []  # a parameter: its callers' arguments are followed instead
        if func:
            found = self.assigned(name, src, func[3], func[4], func, depth)
            if found is not None:
                return found
        found = self.assigned(name, src, 0, len(src.text), None, depth, outside=src.functions)
        if found is not None:
            return found
        # A constant of another file (a header's table).
        if not re.match(r'^[A-Z][A-Z0-9_]*$', name):
            return []
        for other in self.sources:
            if other is src:
                continue
            found = self.assigned(name, other, 0, len(other.text), None, depth, decl_only=True)
            if found:
                return found
        return []

    def assigned(self, name, src, start, end, func, depth, decl_only=False, outside=()):
        """Values given to name between start and end (not inside the bodies
        of `outside`); None when it is never given one there."""
        text = src.text

        def inside(pos):
            return any(f[3] <= pos < f[4] for f in outside)
        out, seen = [], False
        n = re.escape(name)
        # Declarations and assignments: name = ..., name[] = {...}, name{...}, name(...)
        for m in re.finditer(r'(?<![\w.>])' + n + r'\s*(\[[^\]]*\])?\s*(=(?!=)|\{|\()', text[start:end]):
            at = start + m.end()
            if m.group(2) == '(' and not re.match(r'\s*"', text[at:]) and not re.search(
                    r'(string_view|string)\s*$', text[:start + m.start()].rstrip()):
                continue  # a call, not a declaration with a value
            if m.group(2) == '=':
                rest = text[at:end]
                j = 0
                while j < len(rest) and rest[j] in ' \n\t':
                    j += 1
                if j < len(rest) and rest[j] == '{':
                    close = match_close(text, at + j)
                    inner = text[at + j + 1:close - 1]
                    value_exprs = split_top(inner)
                else:
                    stop = find_stmt_end(text, at, end)
                    value_exprs = [text[at:stop]]
            else:
                close = match_close(text, at - 1)
                inner = text[at:close - 1]
                value_exprs = split_top(inner) if m.group(1) is not None or m.group(2) == '{' else [inner]
            before = text[:start + m.start()].rstrip()
            if inside(start + m.start()):
                continue
            if decl_only and not re.search(r'(string_view|string|char\s*\*|auto)\s*(const)?\s*$', before):
                continue
            seen = True
            for e in value_exprs:
                out += self.values(e, src, func, depth + 1)
        # A table made by a macro: LIST(NAME, "a", "b").
        for m in re.finditer(r'(?<![\w.>])[A-Z][A-Z0-9_]*\s*\(\s*' + n + r'\s*,', text[start:end]):
            if inside(start + m.start()):
                continue
            close = match_close(text, start + m.end() - len(m.group(0)) + m.group(0).index('('))
            seen = True
            for e in split_top(text[start + m.end():close - 1]):
                out += self.values(e, src, func, depth + 1)
        if not decl_only:
            for m in re.finditer(r'(?<![\w.>])' + n + r'\s*\.\s*(?:push_back|emplace_back)\s*\(', text[start:end]):
                if inside(start + m.start()):
                    continue
                close = match_close(text, start + m.end() - 1)
                seen = True
                out += self.values(text[start + m.end():close - 1], src, func, depth + 1)
            # for (... name : RANGE)
            for m in re.finditer(r'\bfor\s*\(([^;()]*?)\b' + n + r'\s*:\s*', text[start:end]):
                if inside(start + m.start()):
                    continue
                close = match_close(text, start + m.start() + m.group(0).index('('))
                rng = text[start + m.end():close - 1]
                seen = True
                out += self.values(rng.strip(), src, func, depth + 1)
        return out if seen else None

    def field(self, struct, fname, depth):
        """Values of a field of struct (any struct having it when None): its
        assignments and brace initialisers."""
        if struct is None:
            # A field of an object whose type is not told here (a chain,
            # a call's result): not followed, as many structs share names.
            self.untyped.add(fname)
            return []
        key = (struct, fname)
        if key not in self.field_cache:
            self.field_cache[key] = []  # a field reached again while it is followed adds nothing
            self.field_cache[key] = self.field_values(struct, fname, depth)
        return self.field_cache[key]

    def field_values(self, struct, fname, depth):
        out = []
        owners = {s: ms.index(fname) for s, ms in self.structs.items()
                  if fname in ms and (struct is None or s == struct)}
        for src in self.sources:
            text = src.text
            for m in re.finditer(r'([\w\]\[]*)\s*(?:\.|->)\s*' + re.escape(fname) + r'\s*=(?!=)', text):
                stop = find_stmt_end(text, m.end(), len(text))
                func = enclosing(src, m.start())
                if struct is not None and self.struct_of(m.group(1), src, func) != struct:
                    continue
                out += self.values(text[m.end():stop], src, func, depth + 1)
            for sname, pos in owners.items():
                for init, at in self.brace_inits(src, sname):
                    items = split_top(init)
                    if pos < len(items) and not any(i.startswith('.') for i in items):
                        out += self.values(items[pos], src, enclosing(src, at), depth + 1,
                                           allow_list=self.list_field(sname, fname))
        return out

    def list_field(self, sname, fname):
        """Whether the field holds a list of texts (a span or array of string views)."""
        return fname in self.list_fields.get(sname, ())

    def brace_inits(self, src, sname):
        """(inner text, position) of each brace list that makes a sname in src."""
        text = src.text
        n = re.escape(sname)
        # Variables and arrays of the type.
        for m in re.finditer(r'\b' + n + r'\s+([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*(=\s*)?\{', text):
            close = match_close(text, m.end() - 1)
            inner = text[m.end():close - 1]
            if m.group(2) is not None:
                for item in split_top(inner):
                    if item.startswith('{'):
                        yield item[1:match_close(item, 0) - 1], m.end()
            else:
                yield inner, m.end()
            # Later element assignments: name[...] = {...}
            var = re.escape(m.group(1))
            for a in re.finditer(r'(?<![\w.])' + var + r'\s*\[[^\]]*\]\s*=\s*\{', text):
                yield text[a.end():match_close(text, a.end() - 1) - 1], a.end()
        for m in re.finditer(r'\b' + n + r'\s+([A-Za-z_]\w*)\s*\[[^\]]*\]\s*;', text):
            var = re.escape(m.group(1))
            for a in re.finditer(r'(?<![\w.])' + var + r'\s*\[[^\]]*\]\s*=\s*\{', text):
                yield text[a.end():match_close(text, a.end() - 1) - 1], a.end()
        # Temporaries made by name: Type{...} (a return value, an argument).
        for m in re.finditer(r'(?<![\w:])' + n + r'\s*\{', text):
            if text[max(0, m.start() - 8):m.start()].rstrip().endswith(('struct', 'class')):
                continue
            yield text[m.end():match_close(text, m.end() - 1) - 1], m.end()
        # Arguments to functions that take one.
        takers = self.takers.get(sname, [])
        names = sorted({t[0] for t in takers})
        if names:
            for call, args, at in iter_calls(text, 0, len(text), names):
                for fn_name, i in takers:
                    if fn_name == call and i < len(args) and args[i].startswith('{'):
                        yield args[i][1:match_close(args[i], 0) - 1], at


def find_stmt_end(text, at, end):
    """Where the expression starting at `at` ends: its top-level ';' or ',',
    or the bracket that closes around it."""
    for j, c, depth in top_level(text, at, end):
        if depth < 0 or (depth == 0 and c in ';,'):
            return j
    return end


def enclosing(src, pos):
    best = None
    for f in src.functions:
        if f[3] <= pos < f[4] and (best is None or f[3] > best[3]):
            best = f
    return best


# [SECTION] Main

def sources_of(root):
    out = []
    for top in ("launcher", "shared"):
        for p in sorted((root / top).rglob("*")):
            if p.suffix not in (".cpp", ".h") or not p.is_file():
                continue
            stem = p.stem
            if stem.endswith(("_test", "_fuzz", "_bench")) or "_test_" in stem or stem.endswith("test_util"):
                continue
            out.append(Source(str(p.relative_to(root)), p.read_text(encoding="utf-8")))
    return out


def passes(expr, name):
    """Whether expr's value is the variable name itself (or one branch of a ?:)."""
    expr = expr.strip()
    while expr.startswith('(') and match_close(expr, 0) == len(expr):
        expr = expr[1:-1].strip()
    if expr == name:
        return True
    t = find_ternary(expr)
    if t:
        return passes(expr[t[0] + 1:t[1]], name) or passes(expr[t[1] + 1:], name)
    m = re.match(r'^(?:std::)?(?:string_view|string)\s*([({])', expr)
    if m and match_close(expr, m.end() - 1) == len(expr):
        return passes(expr[m.end():-1], name)
    m = re.match(r'^(.*?)\s*\.\s*(c_str|data)\s*\(\s*\)$', expr)
    return bool(m) and passes(m.group(1), name)


def collect(root):
    sources = sources_of(root)
    finder = Finder(sources)
    sinks = {k: list(v) for k, v in SINKS.items()}
    # The arguments that name a task: the Activity panel's title shows the
    # name, then the name with its end mark, each as one text.
    titles = set(TITLE_SINKS)
    labels = set(LABEL_SINKS)
    buttons = {("button", 2)}
    # Functions that hand a parameter on to a sink argument are sinks too.
    changed = True
    while changed:
        changed = False
        for src in sources:
            for fn in src.functions:
                name, params = fn[0], fn[1]
                for call, args, _ in iter_calls(src.text, fn[3], fn[4], list(sinks) + list(PRINTF_SINKS)):
                    positions = sinks.get(call, [])
                    for i in positions:
                        if i >= len(args):
                            continue
                        for p_i, p in enumerate(params):
                            if p and passes(args[i], p) and name not in SINKS and name not in PRINTF_SINKS:
                                if p_i not in sinks.get(name, []):
                                    sinks.setdefault(name, []).append(p_i)
                                    changed = True
                                for marked in (titles, labels, buttons):
                                    if (call, i) in marked and (name, p_i) not in marked:
                                        marked.add((name, p_i))
                                        changed = True
    # A function with a parameter named raw shows its text untranslated
    # when the call passes true there.
    raw_at = dict(RAW_ARG)
    for src in sources:
        for fn in src.functions:
            if fn[0] in sinks and 'raw' in fn[1]:
                raw_at[fn[0]] = fn[1].index('raw')
    for src in sources:
        for call, args, pos in iter_calls(src.text, 0, len(src.text), list(sinks) + list(PRINTF_SINKS)):
            if call in raw_at and raw_at[call] < len(args) and args[raw_at[call]] == 'true':
                continue
            func = enclosing(src, pos)
            if call in PRINTF_SINKS:
                i = PRINTF_SINKS[call]
                if i < len(args) and 'Log_Level' not in args[0]:
                    lit = literal_value(args[i])
                    if lit is not None:
                        finder.add(lit, src, pos, True)
                continue
            for i in sinks[call]:
                if i >= len(args):
                    continue
                params = func[1] if func else []
                found = finder.values(args[i], src, func)
                for v in found:
                    finder.add(v, src, pos, False, label=(call, i) in labels)
                    if (call, i) in buttons:
                        finder.buttons.add(v.strip())
                    if (call, i) in titles:
                        finder.titles.add(v.strip())
                        for mark in TITLE_MARKS:
                            finder.add(v + mark, src, pos, False)
                            finder.titles.add((v + mark).strip())
                if not found and args[i].strip() not in params and '"' not in args[i] or \
                        not found and '"' in args[i] and literal_value(args[i]) is None:
                    line = src.text.count('\n', 0, pos) + 1
                    finder.unresolved.append(f'{src.path}:{line}: {call}(...{args[i]}...)')
    for src in sources:
        for _, args, pos in iter_calls(src.text, 0, len(src.text), ["widget_log"]):
            if len(args) > 3 and literal_value(args[1]) in LABEL_LOG_KINDS:
                for v in finder.values(args[3], src, enclosing(src, pos)):
                    finder.labels.add(v.strip().replace('\\', '\\\\').replace('\n', '\\n'))
    finder.labels &= set(finder.keys)
    finder.buttons &= finder.labels
    return finder


def main(argv):
    where = "--where" in argv
    unresolved = "--unresolved" in argv
    rest = [a for a in argv if not a.startswith("--")]
    root = Path(rest[0]) if rest else Path(__file__).resolve().parent.parent
    finder = collect(root)
    for key in sorted(finder.keys):
        if where:
            print(key + "\t" + " ".join(sorted(finder.keys[key])))
        else:
            print(key)
    if unresolved:
        for u in finder.unresolved:
            print("unresolved: " + u, file=sys.stderr)
        for f in sorted(finder.untyped):
            print("field of an unknown struct: " + f, file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
