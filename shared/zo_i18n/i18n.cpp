// Translation catalogs and tr (see i18n.h).
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/text.h"

#include "shared/zo_system/base/embed.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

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

static std::string_view catalog_text(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

const std::string_view TRANSLATIONS[11] = {
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_ja)),    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_zh_Hant)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_zh_Hans)), catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_ko)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_ru)),    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_de)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_fr)),    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_es)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_pt_BR)), catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_it)),
    catalog_text(VRNT_EMBEDDED_SPAN(zo_catalog_pl)),
};

Catalog catalog;
int64_t lang_cur = 0;

uint32_t key_hash(std::string_view text) {
    uint32_t h = 0x811C9DC5u;
    for (char c : text) {
        h ^= uint8_t(c);
        h *= 0x01000193u;
    }
    return h ^ (h >> 15);
}

void init() {
    catalog.languages.clear();
    catalog.keys.clear();
    catalog.index.clear();
    catalog.texts.clear();
    catalog.current = 0;
    catalog.keep_ruby = true;
    catalog.stripped.clear();
}

int64_t add_language(std::string_view code) {
    for (size_t i = 0; i < catalog.languages.size(); i++) {
        if (catalog.languages[i].code == code) return int64_t(i);
    }
    catalog.languages.push_back({std::string(code), std::string(code), false});
    catalog.texts.emplace_back();
    return int64_t(catalog.languages.size()) - 1;
}

void clear_stripped() { catalog.stripped.clear(); }

bool set_language(std::string_view code) {
    for (size_t i = 0; i < catalog.languages.size(); i++) {
        if (catalog.languages[i].code != code) continue;
        if (int64_t(i) != catalog.current) {
            catalog.current = int64_t(i);
            clear_stripped();
        }
        return true;
    }
    return false;
}

int64_t keys_find(std::string_view text, uint32_t hash) {
    size_t n = catalog.index.size();
    if (n == 0) return -1;
    for (size_t slot = hash & (n - 1);; slot = (slot + 1) & (n - 1)) {
        uint32_t v = catalog.index[slot];
        if (v == 0) return -1;
        const Catalog_Key& k = catalog.keys[v - 1];
        if (k.hash == hash && k.text == text) return int64_t(v) - 1;
    }
}

static void index_place(uint32_t key_number, uint32_t hash) {
    size_t n = catalog.index.size();
    size_t slot = hash & (n - 1);
    while (catalog.index[slot] != 0) slot = (slot + 1) & (n - 1);
    catalog.index[slot] = key_number + 1;
}

int64_t keys_intern(std::string_view text, uint32_t hash) {
    int64_t found = keys_find(text, hash);
    if (found >= 0) return found;
    // Grow so that the index is never more than half full.
    size_t need = 2 * catalog.keys.size() + 2;
    if (need > catalog.index.size()) {
        size_t n = catalog.index.size() < 16 ? 16 : catalog.index.size();
        while (n < need) n *= 2;
        catalog.index.assign(n, 0);
        for (size_t i = 0; i < catalog.keys.size(); i++) index_place(uint32_t(i), catalog.keys[i].hash);
    }
    catalog.keys.push_back({text, hash});
    uint32_t number = uint32_t(catalog.keys.size() - 1);
    index_place(number, hash);
    return number;
}

void text_put(int64_t language, int64_t key, std::string_view text) {
    Text_Table& table = catalog.texts[size_t(language)];
    if (table.entries.size() <= size_t(key)) table.entries.resize(size_t(key) + 1);
    Text_Entry& e = table.entries[size_t(key)];
    if (!e.present) table.count++;
    e = {text, true};
}

bool next_word(std::string_view* line, std::string_view* word) {
    size_t i = 0;
    while (i < line->size() && ((*line)[i] == ' ' || (*line)[i] == '\t')) i++;
    size_t j = i;
    while (j < line->size() && (*line)[j] != ' ' && (*line)[j] != '\t') j++;
    *word = line->substr(i, j - i);
    *line = line->substr(j);
    return !word->empty();
}

// The printf conversions of a text, one token per conversion: position,
// '*' widths and precisions, length and conversion letter (flags and digit
// widths cannot change what a conversion reads). "%%" is none.
static std::string conversions(std::string_view s) {
    std::string out;
    size_t i = 0, n = s.size();
    auto digits = [&] {
        size_t from = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') i++;
        return s.substr(from, i - from);
    };
    while (i < n) {
        if (s[i++] != '%') continue;
        if (i < n && s[i] == '%') {
            i++;
            continue;
        }
        size_t at = i;
        std::string_view pos = digits();
        if (!pos.empty() && i < n && s[i] == '$') {
            out.append(pos).append("$");
            i++;
        } else {
            i = at;
        }
        while (i < n && std::string_view("-+ #0'").find(s[i]) != std::string_view::npos) i++;
        if (i < n && s[i] == '*') {
            out += '*';
            i++;
        } else {
            digits();
        }
        if (i < n && s[i] == '.') {
            i++;
            if (i < n && s[i] == '*') {
                out += ".*";
                i++;
            } else {
                digits();
            }
        }
        while (i < n && std::string_view("hljztLq").find(s[i]) != std::string_view::npos) out += s[i++];
        out += i < n ? s[i++] : '!';
        out += ';';
    }
    return out;
}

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
            std::string_view translation = line.substr(1);
            if (have_key && cursor < columns.size() && conversions(translation) == conversions(key)) {
                if (key_number < 0) key_number = keys_intern(key, hash);
                text_put(columns[cursor], key_number, translation);
            }
            cursor++;
            continue;
        }
        std::string_view rest = line, word;
        next_word(&rest, &word);
        if (line[0] == '@' || word == "@languages") {
            if (word != "@languages") continue;
            columns.clear();
            while (next_word(&rest, &word)) columns.push_back(add_language(word));
            cursor = 0;
            have_key = false;
            continue;
        }
        if (text_trim(line, " ") == "-") {
            cursor++;
            continue;
        }
        key = text_trim(line, " \t\r\n");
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

std::string_view tr(std::string_view text) {
    if (lang_cur == 0 || text.empty()) return text;
    // Keys are stored trimmed: a text drawn with blanks around it is looked
    // up without them and keeps them.
    std::string_view core = text_trim(text, " \t\r\n");
    if (core.size() == text.size()) return lookup(text);
    if (core.empty()) return text;
    std::string_view t = lookup(core);
    if (t.data() == core.data()) return text;
    size_t lead = size_t(core.data() - text.data());
    std::string_view tail = text.substr(lead + core.size());
    return temp_printf("%.*s%.*s%.*s", int(lead), text.data(), int(t.size()), t.data(), int(tail.size()), tail.data());
}

void i18n_init() {
    init();
    add_language("en");
    for (std::string_view t : TRANSLATIONS) {
        load_lines(t);
        clear_stripped();
    }
}

void lang_select(int64_t index) {
    if (index < 0 || index >= 12) return;
    if (index == 0) {
        set_language("en");
        lang_cur = 0;
        return;
    }
    if (set_language(LANGS[index].code)) lang_cur = index;
}

void language_load(std::string_view path) {
    std::string text;
    if (!file_read(path, &text)) return;
    std::string_view code = text_trim(text, " \t\r\n");
    for (int64_t i = 0; i < 12; i++) {
        if (LANGS[i].code == code) {
            lang_select(i);
            return;
        }
    }
}

bool language_save(std::string_view path) {
    int64_t row = lang_cur >= 0 && lang_cur < 12 ? lang_cur : 0;
    return file_write_atomic(path, LANGS[row].code);
}

} // namespace zo_i18n
