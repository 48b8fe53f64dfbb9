// Translation catalogs and tr (see i18n.h).
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/text.h"

#include "shared/zo_system/base/embed.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>

// Turns the program's English texts into the chosen language, using catalogs built into the
// binary. i18n_init registers the languages, lang_select parses a language's catalog the first
// time it is chosen, and tr looks a text up in the current one. Formatted messages are split into
// a format and already printed arguments, so that a translation can reorder them, pick plural
// forms and change the decimal sign. All of it works on the shared catalog and lang_cur, so
// i18n_init has to run before lang_select, and results may point into the catalog or into
// temporary memory.
VRNT_EMBEDDED(zo_catalog_ja);
VRNT_EMBEDDED(zo_catalog_zh_Hant);
VRNT_EMBEDDED(zo_catalog_zh_Hans);
VRNT_EMBEDDED(zo_catalog_ko);
VRNT_EMBEDDED(zo_catalog_ru);
VRNT_EMBEDDED(zo_catalog_de);
VRNT_EMBEDDED(zo_catalog_fr);
VRNT_EMBEDDED(zo_catalog_es);
VRNT_EMBEDDED(zo_catalog_pt_BR);
VRNT_EMBEDDED(zo_catalog_it);
VRNT_EMBEDDED(zo_catalog_pl);

namespace zo_i18n {

namespace {

// The errors file and process work meets, each with the C library's
// English words for it (strerrordesc_np's), written here so that the
// catalogs translate them.
struct Errno_Words {
    int err;
    // Has to view a whole string literal: errno_reason hands out data() as a C string and relies
    // on the zero byte after the words.
    std::string_view en;
};
constexpr Errno_Words ERRNO_WORDS[] = {
    {EPERM, tr_later("Operation not permitted")},
    {ENOENT, tr_later("No such file or directory")},
    {EINTR, tr_later("Interrupted system call")},
    {EIO, tr_later("Input/output error")},
    {ENXIO, tr_later("No such device or address")},
    {E2BIG, tr_later("Argument list too long")},
    {EBADF, tr_later("Bad file descriptor")},
    {EAGAIN, tr_later("Resource temporarily unavailable")},
    {ENOMEM, tr_later("Cannot allocate memory")},
    {EACCES, tr_later("Permission denied")},
    {EBUSY, tr_later("Device or resource busy")},
    {EEXIST, tr_later("File exists")},
    {EXDEV, tr_later("Invalid cross-device link")},
    {ENODEV, tr_later("No such device")},
    {ENOTDIR, tr_later("Not a directory")},
    {EISDIR, tr_later("Is a directory")},
    {EINVAL, tr_later("Invalid argument")},
    {ENFILE, tr_later("Too many open files in system")},
    {EMFILE, tr_later("Too many open files")},
    {ETXTBSY, tr_later("Text file busy")},
    {EFBIG, tr_later("File too large")},
    {ENOSPC, tr_later("No space left on device")},
    {EROFS, tr_later("Read-only file system")},
    {EMLINK, tr_later("Too many links")},
    {EPIPE, tr_later("Broken pipe")},
    {ENAMETOOLONG, tr_later("File name too long")},
    {ENOSYS, tr_later("Function not implemented")},
    {ENOTEMPTY, tr_later("Directory not empty")},
    {ELOOP, tr_later("Too many levels of symbolic links")},
    {EOVERFLOW, tr_later("Value too large for defined data type")},
    {EOPNOTSUPP, tr_later("Operation not supported")},
    {ESTALE, tr_later("Stale file handle")},
    {EDQUOT, tr_later("Disk quota exceeded")},
};

}  // namespace

// The table is searched first so that the words match the catalog keys exactly. Other errors get
// the C library's untranslated description, and a number it does not know gives "Unknown error",
// so the result is never null.
const char* errno_reason(int err) {
    for (const Errno_Words& w : ERRNO_WORDS)
        if (w.err == err) return w.en.data();
    const char* words = strerrordesc_np(err);
    return words ? words : "Unknown error";
}

// The reason goes in as an argument of its own, not as part of the format. format_args_tr later
// looks each argument up in the catalog, which translates the reason and leaves a path that is no
// key as it is.
Text file_reason(std::string_view path, int err) {
    return textf("%s: %s", std::string(path).c_str(), errno_reason(err));
}

// EINVAL is taken here to mean that the path is not a regular file, which tells the user more than
// "Invalid argument". Every other error is worded by file_reason.
Text file_read_reason(std::string_view path, int err) {
    if (err == EINVAL) return textf("%s: not a regular file", std::string(path).c_str());
    return file_reason(path, err);
}

static std::string_view catalog_text(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Row i belongs to LANGS[i + 1], because English has no catalog and lang_select reads
// TRANSLATIONS[index - 1]. A language added or moved in LANGS needs the same change here, or the
// wrong catalog is loaded for it.
const std::string_view TRANSLATIONS[11] = {
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_ja)),      catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_zh_Hant)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_zh_Hans)), catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_ko)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_ru)),      catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_de)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_fr)),      catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_es)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_pt_BR)),   catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_it)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_pl)),
};

Catalog catalog;
// Row of LANGS now shown; 0 is English and lets tr skip the lookup. lang_select changes it
// together with catalog.current.
int64_t lang_cur = 0;

// The 32-bit FNV-1a hash, with the high bits folded into the low ones at the end, since keys_find
// takes its first slot from the low bits alone.
uint32_t key_hash(std::string_view text) {
    uint32_t h = 0x811C9DC5u;
    for (char c : text) {
        // The cast keeps bytes above 127 from being sign-extended, so UTF-8 text hashes alike
        // whether char is signed or not.
        h ^= uint8_t(c);
        h *= 0x01000193u;
    }
    return h ^ (h >> 15);
}

// Empties the catalog down to no languages at all, so views handed out from it earlier must not be
// used afterwards. The languages have to be added again before a lookup or a load.
void init() {
    catalog.languages.clear();
    catalog.keys.clear();
    catalog.index.clear();
    catalog.texts.clear();
    catalog.current = 0;
    catalog.keep_ruby = true;
    catalog.stripped.clear();
    catalog.unescaped.clear();
    catalog.unread = {};
}

// Returns the number of the language, adding it when the code is new. A known code gives its old
// number, so an "@languages" line in a catalog finds the languages i18n_init registered and does
// not double them.
int64_t add_language(std::string_view code) {
    for (size_t i = 0; i < catalog.languages.size(); i++) {
        if (catalog.languages[i].code == code) return int64_t(i);
    }
    catalog.languages.push_back({std::string(code), std::string(code), false});
    // Keeps texts parallel to languages: one number indexes both.
    catalog.texts.emplace_back();
    return int64_t(catalog.languages.size()) - 1;
}

void clear_stripped() { catalog.stripped.clear(); }

// Makes an already added language the current one. An unknown code returns false and changes
// nothing.
bool set_language(std::string_view code) {
    for (size_t i = 0; i < catalog.languages.size(); i++) {
        if (catalog.languages[i].code != code) continue;
        if (int64_t(i) != catalog.current) {
            catalog.current = int64_t(i);
            // The stripped copies are filed under the English text without the language, so a copy
            // made for the previous language would otherwise be shown for this one.
            clear_stripped();
        }
        return true;
    }
    return false;
}

// Open addressing with linear probing. The index size is a power of two, so "& (n - 1)" wraps
// around, and a slot holds the key number plus one so that 0 can mean empty. The loop ends because
// keys_intern keeps at least half of the slots empty.
int64_t keys_find(std::string_view text, uint32_t hash) {
    size_t n = catalog.index.size();
    if (n == 0) return -1;
    for (size_t slot = hash & (n - 1);; slot = (slot + 1) & (n - 1)) {
        uint32_t v = catalog.index[slot];
        if (v == 0) return -1;
        const Catalog_Key& k = catalog.keys[v - 1];
        // The hash is compared first, so the texts themselves are compared only when the full 32
        // bits agree.
        if (k.hash == hash && k.text == text) return int64_t(v) - 1;
    }
}

// Puts a key into the first free slot of its probe chain. It does not look for duplicates and
// needs a free slot, both of which keys_intern sees to.
static void index_place(uint32_t key_number, uint32_t hash) {
    size_t n = catalog.index.size();
    size_t slot = hash & (n - 1);
    while (catalog.index[slot] != 0) slot = (slot + 1) & (n - 1);
    catalog.index[slot] = key_number + 1;
}

// Returns the number of the key, adding it when it is new. Numbers count up from 0 and stay fixed
// when the index grows, because text tables are indexed by them.
int64_t keys_intern(std::string_view text, uint32_t hash) {
    int64_t found = keys_find(text, hash);
    if (found >= 0) return found;
    // Grow so that the index is never more than half full.
    size_t need = 2 * catalog.keys.size() + 2;
    // With 7 keys need is 16, so the eighth still fits an index of 16 and fills it to half. With 8
    // keys need is 18 and the index grows to 32.
    if (need > catalog.index.size()) {
        size_t n = catalog.index.size() < 16 ? 16 : catalog.index.size();
        while (n < need) n *= 2;
        catalog.index.assign(n, 0);
        // A slot depends on the index size, so every key is placed again, from its stored hash.
        for (size_t i = 0; i < catalog.keys.size(); i++) index_place(uint32_t(i), catalog.keys[i].hash);
    }
    catalog.keys.push_back({text, hash});
    uint32_t number = uint32_t(catalog.keys.size() - 1);
    index_place(number, hash);
    return number;
}

// Stores a translation under the key's number. Entries skipped by the resize stay not present,
// which lookup takes as no translation. Putting a key a second time replaces the text and leaves
// count as it is.
void text_put(int64_t language, int64_t key, std::string_view text) {
    Text_Table& table = catalog.texts[size_t(language)];
    if (table.entries.size() <= size_t(key)) table.entries.resize(size_t(key) + 1);
    Text_Entry& e = table.entries[size_t(key)];
    if (!e.present) table.count++;
    e = {text, true};
}

// Takes the next word off the front of line, with spaces and tabs as separators. At the end of the
// line it returns false, with both word and line empty.
bool next_word(std::string_view* line, std::string_view* word) {
    size_t i = 0;
    while (i < line->size() && ((*line)[i] == ' ' || (*line)[i] == '\t')) i++;
    size_t j = i;
    while (j < line->size() && (*line)[j] != ' ' && (*line)[j] != '\t') j++;
    *word = line->substr(i, j - i);
    *line = line->substr(j);
    return !word->empty();
}

// [SECTION] Formats

namespace {
// One conversion of a printf format, as read from it.
struct Conversion {
    // The end is one past the letter: in "a%5.2fb" begin is 1 and end is 6, so end - begin is the
    // length of the whole conversion.
    size_t begin = 0, end = 0;                             // its bytes, "%" to the conversion letter
    int64_t position = 0;                                  // n of "%n$", 0 when sequential
    int64_t width_position = -1, precision_position = -1;  // n of "*n$"; 0 for a plain "*"; -1 none
    std::string type;                                      // length and conversion letter
};
}  // namespace

// The conversions of s in order; "%%" is none. False when a conversion is
// cut off at the end of the text.
static bool conversions_of(std::string_view s, std::vector<Conversion>* out) {
    out->clear();
    size_t i = 0, n = s.size();
    // Reads digits at i and tells whether there were any. It stops once the value reaches a
    // million, so the value stays below ten million and cannot overflow however many digits
    // follow.
    auto number = [&](int64_t* v) {
        size_t from = i;
        int64_t x = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9' && x < 1000000) x = x * 10 + (s[i++] - '0');
        *v = x;
        return i > from;
    };
    // "*" or "*n$" at i: the position (0 plain), or -1 when there is none.
    auto star = [&](int64_t* pos) {
        *pos = -1;
        if (i >= n || s[i] != '*') return;
        i++;
        size_t at = i;
        int64_t v;
        if (number(&v) && i < n && s[i] == '$') {
            *pos = v;
            i++;
        } else {
            // Digits without a "$" after them do not belong to the star, so reading goes back to
            // just behind it.
            i = at;
            *pos = 0;
        }
    };
    while (i < n) {
        if (s[i] != '%') {
            i++;
            continue;
        }
        Conversion c;
        c.begin = i++;
        if (i < n && s[i] == '%') {
            i++;
            continue;
        }
        // Leading digits are a position only when "$" follows. Otherwise reading goes back, so
        // that in "%05d" the 0 is taken as a flag and the 5 as the width.
        size_t at = i;
        int64_t v;
        if (number(&v) && i < n && s[i] == '$') {
            c.position = v;
            i++;
        } else {
            i = at;
        }
        while (i < n && std::string_view("-+ #0'").find(s[i]) != std::string_view::npos) i++;
        star(&c.width_position);
        // The digits of a fixed width, and of a fixed precision below, are only stepped over. They
        // stay part of the conversion's bytes, which format_args_capture passes on to snprintf.
        if (c.width_position < 0) number(&v);
        if (i < n && s[i] == '.') {
            i++;
            star(&c.precision_position);
            if (c.precision_position < 0) number(&v);
        }
        while (i < n && std::string_view("hljztLq").find(s[i]) != std::string_view::npos) c.type += s[i++];
        // A text such as "100%" ends before a conversion letter and is refused here, which is why
        // a plain percent sign has to be written "%%" in a format.
        if (i >= n) return false;
        c.type += s[i++];
        c.end = i;
        out->push_back(std::move(c));
    }
    return true;
}

// format_arguments for a text without count groups.
static bool plain_arguments(std::string_view fmt, std::vector<std::string>* types) {
    types->clear();
    std::vector<Conversion> cs;
    if (!conversions_of(fmt, &cs)) return false;
    bool positional = false, sequential = false;
    // Notes the type of one argument. A positional format may read an argument twice, but only
    // with the same type both times.
    auto take = [&](int64_t number, std::string_view type) {
        if (size_t(number) >= types->size()) types->resize(size_t(number) + 1);
        std::string& t = (*types)[size_t(number)];
        if (!t.empty() && t != type) return false;
        t = type;
        return true;
    };
    int64_t next = 0;
    for (const Conversion& c : cs) {
        // "%n" writes through a pointer argument and shows nothing, so a format with it is
        // refused.
        if (c.type.back() == 'n') return false;
        // printf takes a "*" width, then a "*" precision, then the value, each as an argument of
        // its own. "%*d" therefore gives the types "*", "d".
        for (int64_t p : {c.width_position, c.precision_position}) {
            if (p < 0) continue;
            (p > 0 ? positional : sequential) = true;
            if (!take(p > 0 ? p - 1 : next++, "*")) return false;
        }
        (c.position > 0 ? positional : sequential) = true;
        if (!take(c.position > 0 ? c.position - 1 : next++, c.type)) return false;
    }
    // Mixing numbered and unnumbered conversions in one format is undefined in printf.
    if (positional && sequential) return false;
    for (const std::string& t : *types) {
        if (t.empty()) return false;  // a positional format must read every argument up to its last
    }
    return true;
}

// [SECTION] Counts

int64_t plural_forms(std::string_view code) {
    if (code == "ja" || code == "zh-Hant" || code == "zh-Hans" || code == "ko") return 1;
    if (code == "ru" || code == "pl") return 4;
    return 2;
}

// The number of the form to use, from 0. Russian gives 0 for 1 and 21, 1 for 2 and 22, and 2 for 5
// and 12. Polish differs in that only 1 itself gives 0, so 21 gives 2. French and Brazilian
// Portuguese count 0 as singular.
int64_t plural_form(std::string_view code, int64_t count) {
    // The CLDR rules for whole numbers; a negative count takes the form of
    // its size.
    uint64_t n = count < 0 ? 0 - uint64_t(count) : uint64_t(count);
    uint64_t n10 = n % 10, n100 = n % 100;
    bool few = n10 >= 2 && n10 <= 4 && !(n100 >= 12 && n100 <= 14);
    switch (plural_forms(code)) {
    case 1: return 0;
    case 4:
        if (code == "ru") return n10 == 1 && n100 != 11 ? 0 : few ? 1 : 2;
        return n == 1 ? 0 : few ? 1 : 2;
    default:
        if (code == "fr" || code == "pt-BR") return n <= 1 ? 0 : 1;
        return n == 1 ? 0 : 1;
    }
}

namespace {
// A count group "{form|form}" of a format.
struct Count_Group {
    // In "%d {file|files}" begin is 3 and end is 15, with the forms "file" and "files".
    size_t begin = 0, end = 0;  // from its "{" to after its "}"
    std::vector<std::string_view> forms;
};
// One choice of forms written out: the text, and where each group's form
// stands in it.
struct Variant {
    std::string text;
    // Offsets into text, not into the format it was made from, so count_arguments can compare them
    // with the conversions it finds in text.
    std::vector<std::pair<size_t, size_t>> spans;
};
}  // namespace

// The count groups of s, in order: each "{" with a "}" after it and no
// other "{" between the two. "{{" opens a ruby span, never a group.
static std::vector<Count_Group> groups_of(std::string_view s) {
    std::vector<Count_Group> out;
    size_t i = 0;
    while ((i = s.find('{', i)) != std::string_view::npos) {
        // A whole ruby span is skipped, so a "|" or a brace inside it starts no group. When the
        // span is never closed, only the two braces are skipped.
        if (s.compare(i, 2, "{{") == 0) {
            size_t end = s.find("}}", i + 2);
            i = end == std::string_view::npos ? i + 2 : end + 2;
            continue;
        }
        size_t close = s.find('}', i + 1);
        if (close == std::string_view::npos) break;
        size_t again = s.find('{', i + 1);
        // A "{" before the closing brace makes the first one plain text: in "{a {b|c}" the group
        // is "{b|c}".
        if (again < close) {
            i = again;
            continue;
        }
        Count_Group g{i, close + 1, {}};
        std::string_view inner = s.substr(i + 1, close - i - 1);
        // Splits at each "|" and adds at least one form, even for "{}". variant_of subtracts one
        // from the number of forms and depends on this.
        for (size_t from = 0;;) {
            size_t bar = inner.find('|', from);
            g.forms.push_back(inner.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
            if (bar == std::string_view::npos) break;
            from = bar + 1;
        }
        out.push_back(std::move(g));
        i = close + 1;
    }
    return out;
}

// The number of forms in each group of the format, in order; empty when it has no groups.
std::vector<int64_t> plural_groups(std::string_view fmt) {
    std::vector<int64_t> out;
    for (const Count_Group& g : groups_of(fmt)) out.push_back(int64_t(g.forms.size()));
    return out;
}

// s with form pick[g] of each group g (its last form when it has fewer).
static Variant variant_of(std::string_view s, const std::vector<Count_Group>& groups,
                          const std::vector<int64_t>& pick) {
    Variant v;
    size_t at = 0;
    for (size_t g = 0; g < groups.size(); g++) {
        v.text.append(s.substr(at, groups[g].begin - at));
        // A form number past the end falls back to the last form, so picking form 2 of
        // "{file|files}" gives "files".
        size_t f = std::min<size_t>(size_t(std::max<int64_t>(pick[g], 0)), groups[g].forms.size() - 1);
        size_t from = v.text.size();
        v.text.append(groups[g].forms[f]);
        v.spans.push_back({from, v.text.size()});
        at = groups[g].end;
    }
    v.text.append(s.substr(at));
    return v;
}

// The argument number each conversion reads its value from (from 0).
static std::vector<int64_t> argument_numbers(const std::vector<Conversion>& cs) {
    std::vector<int64_t> out;
    int64_t next = 0;
    for (const Conversion& c : cs) {
        for (int64_t p : {c.width_position, c.precision_position}) {
            if (p == 0) next++;
        }
        out.push_back(c.position > 0 ? c.position - 1 : next++);
    }
    return out;
}

// Only conversions printed in decimal can serve as a count, because format_args_fill reads the
// count back from the printed text in base 10.
static bool is_integer(const Conversion& c) {
    return std::string_view("diu").find(c.type.back()) != std::string_view::npos;
}

// The argument each group of v counts by, -1 when there is none: the first
// integer its form reads, else the nearest integer conversion before it,
// else the first after it.
static std::vector<int64_t> count_arguments(const Variant& v) {
    std::vector<Conversion> cs;
    std::vector<int64_t> out(v.spans.size(), -1);
    if (!conversions_of(v.text, &cs)) return out;
    std::vector<int64_t> numbers = argument_numbers(cs);
    for (size_t g = 0; g < v.spans.size(); g++) {
        auto [from, to] = v.spans[g];
        int64_t inside = -1, before = -1, after = -1;
        for (size_t k = 0; k < cs.size(); k++) {
            if (!is_integer(cs[k])) continue;
            if (cs[k].begin >= from && cs[k].end <= to) {
                if (inside < 0) inside = numbers[k];
            } else if (cs[k].end <= from) {
                // Overwritten by each later conversion that still ends before the group, so the
                // nearest one is left: "%d of %d {file|files}" counts by argument 1.
                before = numbers[k];
            } else if (cs[k].begin >= to && after < 0) {
                after = numbers[k];
            }
        }
        out[g] = inside >= 0 ? inside : before >= 0 ? before : after;
    }
    return out;
}

// Checks a format and gives the types of its arguments, with count groups allowed. It is the
// common test for formats in the code and in the catalogs. After false, types holds nothing of
// use.
bool format_arguments(std::string_view fmt, std::vector<std::string>* types) {
    std::vector<Count_Group> groups = groups_of(fmt);
    if (groups.empty()) return plain_arguments(fmt, types);
    // Every choice of forms must read what the first forms read; trying
    // each form of each group against the first forms covers them all.
    std::vector<int64_t> pick(groups.size(), 0);
    Variant first = variant_of(fmt, groups, pick);
    if (!plain_arguments(first.text, types)) return false;
    // A group needs an integer to count by. Braces in a text without one, such as "{name}", make
    // the format fail.
    for (int64_t c : count_arguments(first)) {
        if (c < 0) return false;
    }
    std::vector<std::string> other;
    for (size_t g = 0; g < groups.size(); g++) {
        for (size_t f = 1; f < groups[g].forms.size(); f++) {
            pick[g] = int64_t(f);
            bool same = plain_arguments(variant_of(fmt, groups, pick).text, &other) && other == *types;
            // Only one group at a time leaves its first form; it is put back before the next try.
            pick[g] = 0;
            if (!same) {
                types->clear();
                return false;
            }
        }
    }
    return true;
}

// [SECTION] Filling formats

// True when the translation reads the same arguments with the same types
// as the key, in any order.
static bool same_arguments(std::string_view key, std::string_view translation) {
    std::vector<std::string> a, b;
    return format_arguments(key, &a) && format_arguments(translation, &b) && a == b;
}

// Prints each argument by itself with its own conversion and keeps the results as strings. Filling
// a translation later needs no va_list, and the width and precision written in the code are
// already applied. On false, fmt and args are empty and ap has not been read, so the caller can
// still print with it.
bool format_args_capture(const char* fmt, va_list ap, Format_Args* out) {
    out->fmt.clear();
    out->args.clear();
    std::vector<Conversion> cs;
    std::vector<std::string> types;
    // Every form of a count group reads the same arguments: the first
    // forms say what the caller passed.
    std::string_view f(fmt);
    if (!format_arguments(f, &types)) return false;
    std::vector<Count_Group> groups = groups_of(f);
    std::string first;
    // The conversions are read from the text with the first forms chosen. Reading them from fmt
    // itself would count those of every form and take too many values from the caller.
    if (!groups.empty()) {
        first = variant_of(f, groups, std::vector<int64_t>(groups.size(), 0)).text;
        f = first;
    }
    if (!conversions_of(f, &cs)) return false;
    for (const Conversion& c : cs) {
        // The code's own formats are sequential: each conversion reads its
        // "*" values, then its value, in order.
        if (c.position > 0 || c.width_position > 0 || c.precision_position > 0) {
            out->args.clear();
            return false;
        }
    }
    va_list aq;
    // Works on a copy because vtextf and trf go on to use ap with temp_vprintf, when the capture
    // fails and, in vtextf, also for formats without a brace.
    va_copy(aq, ap);
    bool ok = true;
    for (const Conversion& c : cs) {
        int stars[2];
        int k = 0;
        // A "*" value gets an empty entry in args, which keeps args in step with the argument
        // numbers: "%*d" with 5 and 42 gives "" and "   42".
        if (c.width_position == 0) {
            stars[k++] = va_arg(aq, int);
            out->args.emplace_back();
        }
        if (c.precision_position == 0) {
            stars[k++] = va_arg(aq, int);
            out->args.emplace_back();
        }
        std::string spec(f.substr(c.begin, c.end - c.begin));
        char conv = c.type.back();
        std::string_view len(c.type.data(), c.type.size() - 1);
        std::string text;
        // Prints one value with its conversion and any star values before it. The value comes in
        // as a parameter because va_arg can fetch it only once, while a result of 256 bytes or
        // more is printed twice: once to learn its length, once into a buffer of that size.
        auto put = [&](auto value) {
            char small[256];
            int m = k == 2   ? snprintf(small, sizeof small, spec.c_str(), stars[0], stars[1], value)
                    : k == 1 ? snprintf(small, sizeof small, spec.c_str(), stars[0], value)
                             : snprintf(small, sizeof small, spec.c_str(), value);
            if (m < 0) return;
            if (size_t(m) < sizeof small) {
                text.assign(small, size_t(m));
                return;
            }
            text.resize(size_t(m) + 1);
            if (k == 2) snprintf(text.data(), text.size(), spec.c_str(), stars[0], stars[1], value);
            else if (k == 1) snprintf(text.data(), text.size(), spec.c_str(), stars[0], value);
            else snprintf(text.data(), text.size(), spec.c_str(), value);
            text.resize(size_t(m));
        };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        // The type given to va_arg has to match what the caller passed. Arguments for "h" and "hh"
        // arrive promoted to int, and a float arrives as a double.
        if (std::string_view("diouxXc").find(conv) != std::string_view::npos) {
            if (len == "l") put(va_arg(aq, long));
            else if (len == "ll" || len == "q") put(va_arg(aq, long long));
            else if (len == "j") put(va_arg(aq, intmax_t));
            else if (len == "z") put(va_arg(aq, size_t));
            else if (len == "t") put(va_arg(aq, ptrdiff_t));
            else if (len.empty() || len == "h" || len == "hh") put(va_arg(aq, int));
            else ok = false;
        } else if (std::string_view("eEfFgGaA").find(conv) != std::string_view::npos) {
            if (len == "L") put(va_arg(aq, long double));
            else if (len.empty() || len == "l") put(va_arg(aq, double));
            else ok = false;
        } else if (conv == 's' && len.empty()) {
            put(va_arg(aq, const char*));
        } else if (conv == 'p' && len.empty()) {
            put(va_arg(aq, void*));
        } else {
            ok = false;
        }
#pragma GCC diagnostic pop
        // A conversion of unknown type ends the walk, because the arguments after it cannot be
        // found without knowing its size.
        if (!ok) break;
        out->args.push_back(std::move(text));
    }
    va_end(aq);
    if (!ok) {
        out->args.clear();
        return false;
    }
    // Set only once everything has worked: an empty fmt tells text_tr and format_args_tr that
    // there is no captured format.
    out->fmt = fmt;
    return true;
}

// Puts the printed arguments into a format or its translation. A conversion in fmt_in only says
// which argument goes there: its flags, width and precision have no effect, since the text was
// printed with those of the key. Language 0, or one out of range, uses English plurals and a
// decimal point.
std::string format_args_fill(std::string_view fmt_in, const Format_Args& a, int64_t language) {
    std::string_view code = "en", decimal = ".";
    if (language > 0 && size_t(language) < catalog.languages.size()) {
        code = catalog.languages[size_t(language)].code;
        decimal = catalog.languages[size_t(language)].decimal;
    }
    // The form of each group, by the count it reads.
    std::string chosen;
    std::string_view fmt = fmt_in;
    std::vector<Count_Group> groups = groups_of(fmt);
    if (!groups.empty()) {
        std::vector<int64_t> pick(groups.size(), 0);
        std::vector<int64_t> counts = count_arguments(variant_of(fmt, groups, pick));
        for (size_t g = 0; g < groups.size(); g++) {
            int64_t c = counts[g];
            // Without a count to go by, the last form is taken.
            if (c < 0 || size_t(c) >= a.args.size()) {
                pick[g] = int64_t(groups[g].forms.size()) - 1;
                continue;
            }
            // The count is read back from its printed text; strtoll skips the blanks of a padded
            // number. With an argument of "1", "{file|files}" gives "file" in English, and with
            // "3" it gives "files".
            pick[g] = plural_form(code, strtoll(a.args[size_t(c)].c_str(), nullptr, 10));
        }
        chosen = variant_of(fmt, groups, pick).text;
        fmt = chosen;
    }
    std::vector<Conversion> cs;
    if (!conversions_of(fmt, &cs)) return std::string(fmt);
    std::string out;
    size_t at = 0;
    int64_t next = 0;
    // Copies the text between conversions, with each "%%" shown as one percent sign.
    auto literal = [&](std::string_view piece) {
        for (size_t i = 0; i < piece.size(); i++) {
            out += piece[i];
            if (piece[i] == '%' && i + 1 < piece.size() && piece[i + 1] == '%') i++;
        }
    };
    for (const Conversion& c : cs) {
        literal(fmt.substr(at, c.begin - at));
        // A plain "*" uses up its placeholder in args and shows nothing.
        for (int64_t p : {c.width_position, c.precision_position}) {
            if (p == 0) next++;
        }
        int64_t number = c.position > 0 ? c.position - 1 : next++;
        // A number with no argument behind it adds nothing to the text.
        if (number >= 0 && size_t(number) < a.args.size()) {
            const std::string& arg = a.args[size_t(number)];
            size_t point = arg.find('.');
            // Only floating-point conversions get the language's decimal sign, so "3.50" can
            // become "3,50" while a file name or version passed as "%s" keeps its dots.
            if (decimal != "." && point != std::string::npos &&
                std::string_view("eEfFgGaA").find(c.type.back()) != std::string_view::npos) {
                out.append(arg, 0, point);
                out += decimal;
                out.append(arg, point + 1);
            } else {
                out += arg;
            }
        }
        at = c.end;
    }
    literal(fmt.substr(at));
    return out;
}

// Translates the format, then its arguments, then fills one with the other. Without a captured
// format the fallback is translated as a plain text.
std::string format_args_tr(const Format_Args& a, std::string_view fallback) {
    if (a.fmt.empty()) return std::string(tr(fallback));
    // An argument that is itself a text of the catalog (a tool's name, a
    // note such as "none found") is shown translated too; paths, numbers
    // and names are no keys and stay as they are.
    Format_Args shown{a.fmt, {}, {}};
    shown.args.reserve(a.args.size());
    for (size_t i = 0; i < a.args.size(); i++) {
        const std::string& arg = a.args[i];
        // An argument that was a formatted message itself is translated from its own format, to
        // whatever depth they are nested. Its finished English text would be no key of the
        // catalog.
        if (i < a.inner.size() && !a.inner[i].fmt.empty()) shown.args.push_back(format_args_tr(a.inner[i], arg));
        else shown.args.emplace_back(arg.empty() ? std::string_view() : tr(arg));
    }
    return format_args_fill(tr(a.fmt), shown, lang_cur == 0 ? 0 : catalog.current);
}

// Builds a message with its English text and, where possible, the format and arguments to
// translate it from later. Keeping both lets the same Text be shown again after the language has
// changed.
Text vtextf(const char* fmt, va_list ap) {
    Text t;
    bool captured = format_args_capture(fmt, ap, &t.format);
    // printf knows nothing of count groups and would print their braces, so a captured format with
    // a "{" is filled here.
    if (captured && strchr(fmt, '{') != nullptr) t.en = format_args_english(t.format);
    else t.en = std::string(temp_vprintf(fmt, ap));
    return t;
}

Text textf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Text t = vtextf(fmt, ap);
    va_end(ap);
    return t;
}

// Translates for the language chosen at the time of the call, not the one in use when the Text was
// made.
std::string text_tr(const Text& t) {
    return t.format.fmt.empty() ? std::string(tr(t.en)) : format_args_tr(t.format, t.en);
}

// Attaches the format of inner to argument number of t, counted from 0 with a "*" as an argument
// too. An inner text without a format needs no entry, as format_args_tr looks the argument itself
// up.
void text_arg(Text* t, size_t number, const Text& inner) {
    if (inner.format.fmt.empty()) return;
    if (t->format.inner.size() <= number) t->format.inner.resize(number + 1);
    t->format.inner[number] = inner.format;
}

Text text_with(Text t, size_t number, const Text& inner) {
    text_arg(&t, number, inner);
    return t;
}

std::string format_args_english(const Format_Args& a) { return format_args_fill(a.fmt, a, 0); }

// Formats and translates in one step. The result is in temporary memory, so a caller who keeps it
// has to copy it.
std::string_view trf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Format_Args a;
    std::string_view out;
    if (format_args_capture(fmt, ap, &a)) out = temp_copy(format_args_tr(a, fmt));
    else out = temp_vprintf(fmt, ap);
    va_end(ap);
    return out;
}

// The text with "\n" and "\\" decoded; the text itself when it has no
// backslash (the decoded copy lives in the catalog).
static std::string_view unescape(std::string_view t) {
    if (t.find('\\') == std::string_view::npos) return t;
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
        // Any other backslash, or one at the very end, is kept as it stands.
        if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == '\\')) {
            out += t[++i] == 'n' ? '\n' : '\\';
            continue;
        }
        out += t[i];
    }
    return catalog.unescaped.emplace_back(std::move(out));
}

// Reads a catalog line by line. "@languages" names the columns, a line without a tab in front is a
// key, and the tabbed lines after it are its translations, one per column in order. Empty lines
// and those starting with "#" are skipped.
void load_lines(std::string_view text) {
    std::vector<int64_t> columns;
    size_t cursor = 0;
    bool have_key = false;
    std::string_view key;
    uint32_t hash = 0;
    int64_t key_number = -1;  // -1 until the key's first translation
    std::string_view line;
    while (text_next_line(&text, &line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '\t') {
            // A translation that reads other arguments than its key would
            // make a format call undefined: the English text is shown instead.
            std::string_view translation = unescape(line.substr(1));
            if (have_key && cursor < columns.size() && same_arguments(key, translation)) {
                // The key is added only with its first accepted translation, so a key whose
                // translations are all missing or refused takes no place in the index.
                if (key_number < 0) key_number = keys_intern(key, hash);
                text_put(columns[cursor], key_number, translation);
            }
            // Moves on even when the translation was refused, so the next line still lands in its
            // own language's column.
            cursor++;
            continue;
        }
        std::string_view rest = line, word;
        next_word(&rest, &word);
        if (line[0] == '@' || word == "@languages" || word == "@decimal") {
            if (word == "@decimal") {
                if (next_word(&rest, &word)) {
                    // Applies to the columns named so far, so "@decimal" has to come after its
                    // "@languages" line.
                    for (int64_t c : columns) catalog.languages[size_t(c)].decimal = std::string(word);
                }
                continue;
            }
            // Other lines starting with "@" are ignored and do not become keys.
            if (word != "@languages") continue;
            columns.clear();
            while (next_word(&rest, &word)) columns.push_back(add_language(word));
            cursor = 0;
            // Tabbed lines before the next key would otherwise be stored for a key read under the
            // old columns.
            have_key = false;
            continue;
        }
        // A lone "-" stands for a missing translation and uses up its column, so with three
        // columns a "-" in second place leaves the third line to the third language.
        if (text_trim(line, " ") == "-") {
            cursor++;
            continue;
        }
        key = unescape(text_trim(line, " \t\r\n"));
        hash = key_hash(key);
        key_number = -1;
        have_key = true;
        cursor = 0;
    }
}

// The translation with every "{{...}}" span removed; a "{{" with no "}}"
// after it stays.
static std::string strip_ruby(std::string_view t) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        if (t.compare(i, 2, "{{") == 0) {
            size_t close = t.find("}}", i + 2);
            if (close != std::string_view::npos) {
                i = close + 2;
                continue;
            }
        }
        out += t[i++];
    }
    return out;
}

// The stored text for a key, or the key itself.
static std::string_view lookup(std::string_view text) {
    int64_t k = keys_find(text, key_hash(text));
    if (k < 0) return text;
    size_t cur = size_t(catalog.current);
    const Text_Table& table = catalog.texts[cur];
    if (size_t(k) < table.entries.size() && table.entries[size_t(k)].present) {
        std::string_view t = table.entries[size_t(k)].text;
        if (!catalog.keep_ruby && catalog.languages[cur].strip_ruby && t.find("{{") != std::string_view::npos) {
            // The stripped text is made once and kept, because a view is returned. That view is
            // good until clear_stripped runs.
            auto it = catalog.stripped.find(std::string(text));
            if (it == catalog.stripped.end()) it = catalog.stripped.emplace(std::string(text), strip_ruby(t)).first;
            return it->second;
        }
        return t;
    }
    if (cur != 0 && !catalog.texts.empty()) {
        const Text_Table& en = catalog.texts[0];
        if (size_t(k) < en.entries.size() && en.entries[size_t(k)].present) return en.entries[size_t(k)].text;
    }
    return text;
}

// The text without its "|context": a "|" and one or more lower-case
// letters and dashes at the very end, after some text.
static std::string_view without_context(std::string_view text) {
    size_t bar = text.rfind('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == text.size()) return text;
    for (char c : text.substr(bar + 1)) {
        if (!(c >= 'a' && c <= 'z') && c != '-') return text;
    }
    return text.substr(0, bar);
}

// The text to show for a trimmed, non-empty text.
static std::string_view translate(std::string_view text) {
    std::string_view t = lookup(text);
    if (t.data() != text.data()) return t;
    if (text.find('%') != std::string_view::npos) {
        // A text shown as it stands is written in the catalog with its
        // percent signs doubled, as every other text with a percent sign.
        std::string escaped;
        // "100%" is looked up as "100%%", and a translation found that way has its percent signs
        // made single again before it is shown.
        for (char c : text) escaped.append(c == '%' ? 2 : 1, c);
        t = lookup(escaped);
        if (t.data() != escaped.data()) {
            std::string shown;
            for (size_t i = 0; i < t.size(); i++) {
                shown += t[i];
                if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == '%') i++;
            }
            // shown is local to this block, so the text has to move to temporary memory to outlive
            // it.
            return temp_copy(shown);
        }
    }
    // Nothing was found, so the English text is shown, without its context mark.
    return without_context(text);
}

// Translates a text, or returns it unchanged when there is nothing to do. The result may view the
// argument, the catalog or temporary memory, so it should not be kept longer than the
// shortest-lived of these.
std::string_view tr(std::string_view text) {
    if (text.empty()) return text;
    // English needs no lookup; only a text with a "|" goes on, as it may have a context to remove.
    if (lang_cur == 0 && text.find('|') == std::string_view::npos) return text;
    // Keys are stored trimmed: a text drawn with blanks around it is looked
    // up without them and keeps them.
    std::string_view core = text_trim(text, " \t\r\n");
    if (core.empty()) return text;
    std::string_view t = lang_cur == 0 ? without_context(core) : translate(core);
    // The size is compared too, because removing a context keeps the start of the text and only
    // shortens it.
    if (t.data() == core.data() && t.size() == core.size()) return text;
    if (core.size() == text.size()) return t;
    size_t lead = size_t(core.data() - text.data());
    std::string_view tail = text.substr(lead + core.size());
    // Puts the original blanks back around the translation: "  Open " keeps its two blanks in
    // front and one behind.
    return temp_printf("%.*s%.*s%.*s", int(lead), text.data(), int(t.size()), t.data(), int(tail.size()), tail.data());
}

// Adds the languages in the order of LANGS to an empty catalog, so that a row of LANGS and a
// language number are the same. The catalogs are only marked unread, and each is parsed when first
// chosen.
void i18n_init() {
    init();
    for (const Lang& l : LANGS) add_language(l.code);
    for (size_t i = 1; i < 12; i++) catalog.unread[i] = true;
}

// Switches the language shown; an index outside 0 to 11 is ignored. lang_cur changes only once
// set_language has found the language, which keeps it in step with catalog.current.
void lang_select(int64_t index) {
    if (index < 0 || index >= 12) return;
    if (index == 0) {
        set_language("en");
        lang_cur = 0;
        return;
    }
    if (catalog.unread[size_t(index)]) {
        // Cleared so that choosing the language again does not parse its catalog a second time.
        catalog.unread[size_t(index)] = false;
        load_lines(TRANSLATIONS[index - 1]);
        clear_stripped();
    }
    if (set_language(LANGS[index].code)) lang_cur = index;
}

// Reads a language code from a file and selects that language. A file that does not exist is no
// error and gives an empty Text, as does a code that LANGS does not have; both leave the language
// as it was. Other read failures return their reason.
Text language_load(std::string_view path) {
    std::string text;
    if (!file_read_at_most(path, &text, SMALL_FILE_MAX))
        return errno == ENOENT ? Text{} : file_read_reason(path, errno);
    std::string_view code = text_trim(text, " \t\r\n");
    for (int64_t i = 0; i < 12; i++) {
        if (LANGS[i].code == code) {
            lang_select(i);
            break;
        }
    }
    return {};
}

// Writes the code of the current language, which language_load reads back. The code is stored and
// not the row number, so a saved choice survives a change in the order of LANGS.
bool language_save(std::string_view path) {
    int64_t row = lang_cur >= 0 && lang_cur < 12 ? lang_cur : 0;
    // A language.txt that is the user's link stays one: its target changes.
    return file_write_atomic(file_link_target(path), LANGS[row].code);
}

}  // namespace zo_i18n
