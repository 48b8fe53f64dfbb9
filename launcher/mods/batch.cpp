// The batch-file interpreter. Index: [SECTION] Texts, Parsing, Expansion,
// Arithmetic, Running, Entry points.
#include "launcher/mods/batch.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/quote.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>

namespace launcher {

// [SECTION] Texts

namespace {

enum class Bat_Kind : uint8_t { Command = 0, If = 1, For = 2 };

struct Bat_Node {
    Bat_Kind kind = Bat_Kind::Command;
    std::string text;  // Command: the statement; For: the file between the parentheses
    bool negated = false;
    bool exist = false;
    std::string left, op, right;
    std::vector<Bat_Node> then;  // the If's then-block or the For's body
    std::vector<Bat_Node> els;
};

struct Bat_State {
    std::vector<std::string> lines;
    std::map<std::string, int64_t> labels;  // lower-case name -> line after the label
    Bat_Map vars;
    const Bat_Map* answers = nullptr;
    const Bat_Map* files = nullptr;
    std::vector<std::string> args;  // of the call being run
    std::string last_echo;
    std::string out;
    std::string jump;
    bool returning = false;
    std::string stop;
    int64_t steps = 0;
    int64_t work = 0;       // statements parsed and bytes expanded, see BAT_WORK_MAX
    int64_t calls = 0;      // nested calls now running
    int64_t var_bytes = 0;  // names and values set so far, see BAT_VARS_MAX
    zo_i18n::Text error;    // why the run stopped, for the task log
};

constexpr int64_t BAT_NODE_WORK = 32;  // what one statement parsed or copied counts

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string_view var_get(const Bat_State& st, std::string_view name) {
    auto it = st.vars.find(ascii_lower(name));
    return it == st.vars.end() ? std::string_view() : std::string_view(it->second);
}

bool var_set(Bat_State& st, std::string name, std::string_view value) {
    if (int64_t(value.size()) > BAT_VAR_MAX) {
        st.error = zo_i18n::textf("a variable longer than %ld bytes", long(BAT_VAR_MAX));
        return false;
    }
    std::string& v = st.vars[name];
    int64_t grown = st.var_bytes - int64_t(v.size()) + int64_t(value.size()) + (v.empty() ? int64_t(name.size()) : 0);
    if (grown > BAT_VARS_MAX) {
        st.error = zo_i18n::textf("variables holding more than %ld bytes", long(BAT_VARS_MAX));
        return false;
    }
    st.var_bytes = grown;
    v = std::string(value);
    return true;
}

// [SECTION] Parsing

// One word at *p: skips blanks; a double-quoted word keeps its quotes (to
// the end when unclosed); another ends before a blank or "==".
std::string_view bat_word(std::string_view s, size_t* p) {
    size_t i = *p;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t end = i;
    if (i < s.size() && s[i] == '"') {
        size_t q = s.find('"', i + 1);
        end = q == std::string_view::npos ? s.size() : q + 1;
    } else {
        while (end < s.size() && s[end] != ' ' && s[end] != '\t' &&
               !(s[end] == '=' && end + 1 < s.size() && s[end + 1] == '='))
            end++;
    }
    *p = end;
    return s.substr(i, end - i);
}

struct Parser {
    const std::vector<std::string>& lines;
    zo_i18n::Text* error;
    int64_t* work;
};

size_t bat_parse_stmt(Parser& ps, size_t n, int64_t depth, Bat_Node* node);

// Statements from line i up to a line beginning with ")"; *close gets that
// line's index (the line count when none).
std::vector<Bat_Node> bat_parse_block(Parser& ps, size_t i, int64_t depth, size_t* close) {
    std::vector<Bat_Node> list;
    if (depth > BAT_BLOCKS_MAX) {
        *ps.error = zo_i18n::textf("blocks nested deeper than %ld", long(BAT_BLOCKS_MAX));
        *close = ps.lines.size();
        return list;
    }
    while (i < ps.lines.size() && ps.error->en.empty()) {
        std::string_view t = text_trim(ps.lines[i]);
        if (!t.empty() && t[0] == ')') {
            *close = i;
            return list;
        }
        if (t.empty()) {
            i++;
            continue;
        }
        list.emplace_back();
        i = bat_parse_stmt(ps, i, depth, &list.back());
    }
    *close = ps.lines.size();
    return list;
}

// The statement at line n into *node; returns the index of the line after it.
size_t bat_parse_stmt(Parser& ps, size_t n, int64_t depth, Bat_Node* node) {
    std::string_view t = text_trim(ps.lines[n]);
    std::string low = ascii_lower(t);
    *node = Bat_Node{};
    *ps.work += BAT_NODE_WORK + int64_t(t.size());
    if (low.starts_with("for /f ")) {
        size_t open = t.find('('), shut = t.find(')');
        if (open != std::string_view::npos && shut != std::string_view::npos && shut >= open && t.back() == '(') {
            node->kind = Bat_Kind::For;
            node->text = std::string(t.substr(open + 1, shut - open - 1));
            size_t close = 0;
            node->then = bat_parse_block(ps, n + 1, depth + 1, &close);
            return close + 1;
        }
    }
    if (low.starts_with("if ")) {
        node->kind = Bat_Kind::If;
        std::string_view rest = t.substr(3);
        size_t p = 0;
        std::string_view w = bat_word(rest, &p);
        if (ascii_lower(w) == "not") {
            node->negated = true;
            w = bat_word(rest, &p);
        }
        if (ascii_lower(w) == "exist") {
            node->exist = true;
            node->left = std::string(bat_word(rest, &p));
        } else {
            node->left = std::string(w);
            while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t')) p++;
            if (rest.substr(p, 2) == "==") {
                node->op = "==";
                p += 2;
            } else {
                node->op = upper(bat_word(rest, &p));
            }
            node->right = std::string(bat_word(rest, &p));
        }
        std::string_view r = text_trim(rest.substr(std::min(p, rest.size())));
        if (r == "(") {
            size_t close = 0;
            node->then = bat_parse_block(ps, n + 1, depth + 1, &close);
            if (close < ps.lines.size() && ascii_lower(ps.lines[close]).find("else") != std::string::npos)
                node->els = bat_parse_block(ps, close + 1, depth + 1, &close);
            return close + 1;
        }
        node->then.emplace_back();
        node->then.back().text = std::string(r);
        return n + 1;
    }
    node->text = std::string(t);
    return n + 1;
}

// [SECTION] Expansion

using Bat_Fn = std::string (*)(std::string_view, Bat_State&, std::string_view);

// A copy of the node whose texts went through fn.
Bat_Node bat_map_node(const Bat_Node& n, Bat_Fn fn, Bat_State& st, std::string_view extra) {
    Bat_Node r;
    r.kind = n.kind;
    r.negated = n.negated;
    r.exist = n.exist;
    r.op = n.op;
    r.text = fn(n.text, st, extra);
    r.left = fn(n.left, st, extra);
    r.right = fn(n.right, st, extra);
    st.work += BAT_NODE_WORK + int64_t(r.text.size() + r.left.size() + r.right.size());
    r.then.reserve(n.then.size());
    for (const Bat_Node& c : n.then) r.then.push_back(bat_map_node(c, fn, st, extra));
    r.els.reserve(n.els.size());
    for (const Bat_Node& c : n.els) r.els.push_back(bat_map_node(c, fn, st, extra));
    return r;
}

// %-expansion when the statement is reached: %name%, %1..%9; "%%" stays.
std::string bat_pct_f(std::string_view s, Bat_State& st, std::string_view) {
    if (s.find('%') == std::string_view::npos) return std::string(s);
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '%') {
            out += "%%";
            i += 2;
        } else if (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            size_t d = size_t(s[i + 1] - '0');
            if (d >= 1 && d <= st.args.size()) out += st.args[d - 1];
            i += 2;
        } else if (size_t close = s.find('%', i + 1); i + 1 < s.size() && close != std::string_view::npos) {
            out += var_get(st, s.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Every "%%A" replaced by the line of the for /f being run.
std::string bat_forvar_f(std::string_view s, Bat_State&, std::string_view line) {
    std::string out;
    size_t i = 0;
    for (size_t at; (at = s.find("%%A", i)) != std::string_view::npos; i = at + 3) {
        out.append(s.substr(i, at - i));
        out.append(line);
    }
    out.append(s.substr(i));
    return out;
}

// The integer at the start of s (0 when none), as substring ranges read it.
int64_t leading_int(std::string_view s) { return int_read(text_trim(s)).value; }

std::string bang_expr(std::string_view e, Bat_State& st) {
    size_t sub = e.find(":~");
    if (sub != std::string_view::npos) {
        std::string_view v = var_get(st, e.substr(0, sub)), range = e.substr(sub + 2);
        if (range.empty()) return std::string(v);
        size_t comma = range.find(',');
        int64_t len = int64_t(v.size());
        int64_t start = leading_int(range.substr(0, comma));
        if (start < 0) start += len;  // no overflow: len >= 0
        start = std::clamp<int64_t>(start, 0, len);
        int64_t end = len;
        if (comma != std::string_view::npos) {
            int64_t n = leading_int(range.substr(comma + 1));
            end = n < 0 ? len + n : (n > len - start ? len : start + n);
            end = std::clamp<int64_t>(end, start, len);
        }
        return std::string(v.substr(size_t(start), size_t(end - start)));
    }
    size_t colon = e.find(':');
    size_t eq = colon == std::string_view::npos ? colon : e.find('=', colon + 1);
    if (eq != std::string_view::npos) {
        std::string_view v = var_get(st, e.substr(0, colon));
        std::string old = ascii_lower(e.substr(colon + 1, eq - colon - 1));
        std::string_view repl = e.substr(eq + 1);
        if (old.empty()) return std::string(v);
        std::string lv = ascii_lower(v), out;
        for (size_t i = 0; i < v.size();) {
            if (lv.compare(i, old.size(), old) == 0) {
                out += repl;
                i += old.size();
            } else {
                out += v[i++];
            }
        }
        return out;
    }
    return std::string(var_get(st, e));
}

// !-expansion when the statement runs: !name!, !name:~start,n!, !name:old=new!.
std::string bat_bang(std::string_view s, Bat_State& st) {
    if (s.find('!') == std::string_view::npos) return std::string(s);
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t close = s[i] == '!' ? s.find('!', i + 1) : std::string_view::npos;
        if (close != std::string_view::npos && close > i + 1) {
            out += bang_expr(s.substr(i + 1, close - i - 1), st);
            i = close + 1;
        } else {
            out += s[i++];
        }
    }
    return out;
}

}  // namespace

std::string bat_q(std::string_view s) {
    s = text_trim(s);
    while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.remove_suffix(1);
    return ascii_lower(s);
}

// [SECTION] Arithmetic

// 64-bit arithmetic that wraps instead of overflowing: the most negative
// number negated, multiplied or divided by -1 gives itself back.
static int64_t wrap(uint64_t v) { return int64_t(v); }

static bool factor_value(std::string_view f, const Bat_Map& vars, int64_t* v) {
    Int_Read r = int_read(f);
    if (r.valid) {
        *v = r.value;
        return true;
    }
    auto it = vars.find(ascii_lower(f));
    if (it == vars.end()) return false;
    r = int_read(text_trim(it->second));
    *v = r.value;
    return r.valid;
}

bool bat_calc(std::string_view s, const Bat_Map& vars, int64_t* value) {
    s = text_trim(s);
    uint64_t sum = 0;
    size_t i = 0;
    do {
        bool neg = false;
        while (i < s.size() && (s[i] == '+' || s[i] == '-')) neg ^= s[i++] == '-';
        size_t end = s.find_first_of("+-", i);
        if (end == std::string_view::npos) end = s.size();
        std::string_view term = s.substr(i, end - i);
        i = end;

        uint64_t v = 1;
        bool zero = false;
        char op = '*';
        size_t at = 0;
        for (;;) {
            size_t next = term.find_first_of("*/", at);
            std::string_view f = text_trim(term.substr(at, next == std::string_view::npos ? next : next - at));
            if (f.empty()) {
                if (op == '/') return false;
                zero = true;
            } else {
                int64_t x = 0;
                if (!factor_value(f, vars, &x)) return false;
                if (op == '*') {
                    v = v * uint64_t(x);
                } else {
                    if (x == 0) return false;
                    int64_t a = wrap(v);
                    v = x == -1 ? 0 - v : uint64_t(a / x);
                }
            }
            if (next == std::string_view::npos) break;
            op = term[next];
            at = next + 1;
        }
        if (zero) v = 0;
        sum += neg ? 0 - v : v;
    } while (i < s.size());
    *value = wrap(sum);
    return true;
}

// [SECTION] Running

namespace {

void bat_exec(Bat_State& st, const std::vector<Bat_Node>& list);

bool stop_label(std::string_view g) { return g == "endbatch" || g == "missingfiles" || g == "modifymodel"; }

void bat_run_from(Bat_State& st, size_t i) {
    while (i < st.lines.size() && st.error.en.empty() && st.stop.empty()) {
        std::string_view t = text_trim(st.lines[i]);
        if (t.empty() || t[0] == ')' || (t[0] == ':' && (t.size() == 1 || t[1] != ':'))) {
            i++;
            continue;
        }
        Bat_Node node;
        Parser ps{st.lines, &st.error, &st.work};
        size_t next = bat_parse_stmt(ps, i, 0, &node);
        if (!st.error.en.empty()) return;
        Bat_Node expanded = bat_map_node(node, bat_pct_f, st, {});
        std::vector<Bat_Node> one;
        one.push_back(std::move(expanded));
        bat_exec(st, one);
        if (st.returning) return;
        if (!st.jump.empty()) {
            std::string g = std::move(st.jump);
            st.jump.clear();
            if (stop_label(g)) {
                st.stop = g;
                return;
            }
            auto it = st.labels.find(g);
            if (it == st.labels.end()) {
                st.error = zo_i18n::textf("a goto to a missing label :%s", g.c_str());
                return;
            }
            i = size_t(it->second);
            continue;
        }
        i = next;
    }
}

void bat_echo(Bat_State& st, std::string_view t) {
    size_t sp = t.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : t.substr(sp + 1);
    size_t p = rest.rfind(">>");
    if (p == std::string_view::npos) {
        if (rest.find("Default") == std::string_view::npos) st.last_echo = std::string(text_trim(rest));
        return;
    }
    std::string target = ascii_lower(text_trim(rest.substr(p + 2)));
    if (target.size() < 11 || target.compare(target.size() - 11, 11, "_sculpt.txt") != 0) {
        st.error = zo_i18n::textf("an echo into another file: %s", quoted(t).c_str());
        return;
    }
    if (int64_t(st.out.size() + p + 2) > BAT_OUT_MAX) {
        st.error = zo_i18n::textf("output longer than %ld bytes", long(BAT_OUT_MAX));
        return;
    }
    st.out.append(rest.substr(0, p));
    st.out += "\r\n";
}

void bat_choice(Bat_State& st, std::string_view t) {
    std::string low = ascii_lower(t);
    std::string keys, msg;
    if (size_t c = low.find("/c "); c != std::string::npos) {
        size_t p = c + 3;
        keys = std::string(bat_word(t, &p));
    }
    if (size_t m = low.find("/m "); m != std::string::npos) {
        size_t p = m + 3;
        msg = std::string(text_trim(bat_word(t, &p), "\""));
    }
    std::string q = bat_q(msg);
    if (msg.empty() || q.starts_with("1   2")) q = bat_q(st.last_echo);
    auto it = st.answers->find(q);
    if (it == st.answers->end()) {
        st.error = zo_i18n::textf("a question the launcher does not know: %s", quoted(q).c_str());
        return;
    }
    size_t k = ascii_lower(keys).find(ascii_lower(it->second));
    if (k == std::string::npos) {
        st.error = zo_i18n::textf("%s is not one of %s's keys", quoted(it->second).c_str(), quoted(q).c_str());
        return;
    }
    st.vars["errorlevel"] = std::to_string(k + 1);
}

void bat_command(Bat_State& st, const Bat_Node& node) {
    std::string t = bat_bang(node.text, st);
    std::string low = ascii_lower(t);
    if (low.starts_with("@echo.") || low.starts_with("echo.")) return;
    if (low.starts_with("@echo ") || low.starts_with("echo ")) return bat_echo(st, t);
    // "::" lines are comments in Windows batch files; they are skipped like rem.
    if (low.starts_with("rem") || low.starts_with("@rem") || low.starts_with("::") || low.empty()) return;
    if (low.starts_with("goto")) {
        std::string_view g = text_trim(std::string_view(t).substr(4));
        while (!g.empty() && g[0] == ':') g.remove_prefix(1);
        std::string label = ascii_lower(g);
        if (label == "eof") st.returning = true;
        else if (label.empty()) st.error = zo_i18n::plain_text("a goto without a label");
        else st.jump = label;
        return;
    }
    if (low.starts_with("call :")) {
        std::vector<std::string> fields;
        for (std::string_view f : text_fields(std::string_view(t).substr(6))) fields.emplace_back(f);
        if (fields.empty()) {
            st.error = zo_i18n::plain_text("a call without a label");
            return;
        }
        auto it = st.labels.find(ascii_lower(fields[0]));
        if (it == st.labels.end()) {
            st.error = zo_i18n::textf("a call to a missing label :%s", fields[0].c_str());
            return;
        }
        if (st.calls >= BAT_CALLS_MAX) {
            st.error = zo_i18n::textf("calls nested deeper than %ld", long(BAT_CALLS_MAX));
            return;
        }
        std::vector<std::string> keep = std::move(st.args);
        st.args.assign(fields.begin() + 1, fields.end());
        st.calls++;
        bat_run_from(st, size_t(it->second));
        st.calls--;
        st.args = std::move(keep);
        st.returning = false;
        return;
    }
    if (low.starts_with("choice")) return bat_choice(st, t);
    if (low.starts_with("set /a ")) {
        size_t e = t.find('=', 7);
        int64_t v = 0;
        if (e == std::string::npos || !bat_calc(std::string_view(t).substr(e + 1), st.vars, &v)) {
            st.error = zo_i18n::textf("a set /A the launcher does not read: %s", quoted(t).c_str());
            return;
        }
        var_set(st, ascii_lower(text_trim(std::string_view(t).substr(7, e - 7))), std::to_string(v));
        return;
    }
    if (low.starts_with("set ")) {
        size_t e = t.find('=', 4);
        if (e == std::string::npos) {
            st.error = zo_i18n::textf("a set the launcher does not read: %s", quoted(t).c_str());
            return;
        }
        var_set(st, ascii_lower(std::string_view(t).substr(4, e - 4)), std::string_view(t).substr(e + 1));
        return;
    }
    st.error = zo_i18n::textf("a command the launcher does not run: %s", quoted(t).c_str());
}

// -1, 0 or 1: numbers by value when both sides read as integers, else bytes.
int bat_compare(std::string_view a, std::string_view b) {
    Int_Read x = int_read(a), y = int_read(b);
    if (x.valid && y.valid) return x.value < y.value ? -1 : x.value > y.value ? 1 : 0;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void bat_if(Bat_State& st, const Bat_Node& node) {
    bool result = false;
    if (node.exist) {
        result = node.negated;  // no file is ever looked at: nothing exists
    } else {
        int c = bat_compare(bat_bang(node.left, st), bat_bang(node.right, st));
        const std::string& op = node.op;
        if (op == "==" || op == "EQU") result = c == 0;
        else if (op == "NEQ") result = c != 0;
        else if (op == "LSS") result = c < 0;
        else if (op == "LEQ") result = c <= 0;
        else if (op == "GTR") result = c > 0;
        else if (op == "GEQ") result = c >= 0;
        else {
            st.error = zo_i18n::textf("an if the launcher does not read: %s %s %s", node.left.c_str(), node.op.c_str(),
                                      node.right.c_str());
            return;
        }
        if (node.negated) result = !result;
    }
    bat_exec(st, result ? node.then : node.els);
}

bool bat_halted(const Bat_State& st) {
    return !st.jump.empty() || st.returning || !st.stop.empty() || !st.error.en.empty();
}

void bat_for(Bat_State& st, const Bat_Node& node) {
    std::string file(text_trim(bat_bang(node.text, st)));
    if (file.empty()) file = ".";
    size_t slash = file.rfind('/');
    std::string name = ascii_lower(slash == std::string::npos ? file : file.substr(slash + 1));
    auto it = st.files->find(name);
    if (it == st.files->end()) {
        st.error = zo_i18n::textf("the model file %s is not there", name.c_str());
        return;
    }
    // The file is read again each time the loop is reached: its bytes count
    // as work, like a block parsed again.
    st.work += int64_t(it->second.size());
    std::string text;
    for (char c : it->second)
        if (c != '\r') text += c;
    std::string_view rest = text;
    std::string_view line;
    while (text_next_line(&rest, &line)) {
        while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
        if (line.empty() || line[0] == ';') continue;
        std::vector<Bat_Node> body;
        body.reserve(node.then.size());
        for (const Bat_Node& c : node.then) body.push_back(bat_map_node(c, bat_forvar_f, st, line));
        bat_exec(st, body);
        if (bat_halted(st)) return;
    }
}

void bat_exec(Bat_State& st, const std::vector<Bat_Node>& list) {
    for (const Bat_Node& node : list) {
        if (bat_halted(st)) return;
        if (++st.steps > BAT_STEPS_MAX || st.work > BAT_WORK_MAX) {
            st.error = zo_i18n::plain_text("the batch file does not end");
            return;
        }
        switch (node.kind) {
        case Bat_Kind::Command: bat_command(st, node); break;
        case Bat_Kind::If: bat_if(st, node); break;
        case Bat_Kind::For: bat_for(st, node); break;
        }
    }
}

}  // namespace

// [SECTION] Entry points

Bat_Result bat_run_text(std::string_view text, std::string_view bat_name, std::string_view char_name,
                        const Bat_Map& answers, const Bat_Map& files) {
    Bat_State st;
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r') clean += c;
    std::string_view rest = clean;
    std::string_view line;
    while (text_next_line(&rest, &line)) st.lines.emplace_back(line);

    int64_t start = -1;
    for (size_t i = 0; i < st.lines.size(); i++) {
        std::string_view t = text_trim(st.lines[i]);
        if (t.size() >= 2 && t[0] == ':' && t[1] != ':') {
            std::string name = ascii_lower(text_trim(t.substr(1)));
            st.labels.emplace(name, int64_t(i + 1));
            if (name == "contsculpt" && start < 0) {
                start = int64_t(i + 1);
                continue;
            }
        }
        if (start < 0 && ascii_lower(t).starts_with("set file=")) st.vars["file"] = std::string(t.substr(9));
    }
    Bat_Result r;
    if (start < 0) {
        r.error = zo_i18n::textf("%.*s has no :CONTSCULPT", int(bat_name.size()), bat_name.data());
        return r;
    }
    st.vars["errorlevel"] = "0";
    st.answers = &answers;
    st.files = &files;
    bat_run_from(st, size_t(start));
    if (!st.error.en.empty()) {
        // The reason is argument 2: the name's length and text come first.
        r.error = zo_i18n::text_with(zo_i18n::textf("%.*s: %s (is HD Models+ 4.1.7 imported?)", int(bat_name.size()),
                                                    bat_name.data(), st.error.en.c_str()),
                                     2, st.error);
    } else if (st.stop == "modifymodel") {
        r.output = std::move(st.out);
    } else {
        r.error = zo_i18n::textf("%.*s's HD Models+ Ultimate model could not be sculpted (its .txt has no SCULPTING "
                                 "line: HD Models+ older than the mod?).",
                                 int(char_name.size()), char_name.data());
    }
    return r;
}

Bat_Result sculpt_make_txt(int64_t character, const Bat_Map& answers, const Bat_Map& files) {
    const Sculpt_Char& row = SCULPT_CHARS[character];
    std::string text;
    if (!file_read(pjoin({data_path(DATA_MOD_SRC, "sculpt"), row.bat}), &text)) {
        Bat_Result r;
        r.error =
            zo_i18n::textf("Cannot read %.*s (import Body Sculpting again).", int(row.bat.size()), row.bat.data());
        return r;
    }
    return bat_run_text(text, row.bat, row.name, answers, files);
}

}  // namespace launcher
