#pragma once
// Translation catalogs. Every text of the user interface is English in the
// code and goes through `tr` when it is shown. The catalog holds the
// languages, the English keys with a hash index, and per language the
// translation of each key; i18n_init sets it up at start-up, and a
// language's texts are read from the catalog text built into the program
// (TRANSLATIONS) when that language is first picked. LANGS is the table of
// the twelve UI languages; lang_select picks one, and language.txt in the
// data folder remembers the pick between runs.
//
// Main thread only: the catalog is set up before any other thread exists
// and is then read, grown and switched on the UI thread. No locks.
//
// Catalog text (UTF-8, lines split at "\n", a "\r" ending a line dropped,
// empty lines ignored):
//   # comment
//   @languages ja ko      the columns of the lines below (codes added as languages;
//                         blanks may come before it)
//   English key           a new key (trimmed); the column cursor goes back to the first
//   <TAB>translation      the current key in the column under the cursor (not trimmed)
//   -                     no translation in this column
// Each tab or "-" line moves the cursor one column on. A key is stored
// only once its first translation is met.
//
// Escapes, in keys and translations alike:
//   \n   a line break (a key is one catalog line; the text shown may be several)
//   \\   a backslash
//   %%   a percent sign. Keys are written as the code formats them, so a
//        text the code shows as it stands ("About 20% less HP") is written
//        with "%%" too; tr finds it by that form and shows "%" again.
//   |    "Home|folder": a "|" and lower-case letters or dashes ending a key
//        are a context that tells two meanings of one English text apart.
//        It is never shown: tr of such a text without a translation, or in
//        English, gives the part before the "|".
// Formats: a translation must read exactly the arguments its key reads,
// with the same types; it may read them in another order with positional
// conversions ("%2$s ... %1$s", all of them positional, never mixed). A
// translation that reads anything else, or mixes the two kinds, is
// skipped, so formatting it can never read what the caller did not pass.
//
// Counts: a noun that goes with a number is a group of forms in braces,
// and the form is chosen by the number when the format is filled:
//   "Compiling %lld of %lld {file|files} on %lld {core|cores}"
// A group counts by the integer its first form reads; a group that reads
// none counts by the nearest integer conversion before it, else by the
// first one after it. Every form of a group reads the same arguments. The
// code's groups read none (the compiler checks its formats as printf's and
// would count a conversion in each form); a translation's may
// ("{Найден %d файл|Найдено %d файла|...}"). "{{" opens a ruby span, not
// a group. The code writes English groups as {one|other}; a
// translation's groups hold its language's forms (plural_forms), in the
// order of the CLDR categories: one|other for de, es, it; fr and pt-BR
// the same with "one" for 0 and 1; one|few|many|other for ru and pl
// ("other" is for fractions, which counts never are); one form for ja,
// zh-Hant, zh-Hans and ko, which need no group at all. A text with a group
// is always a format: it is shown filled (format_args_fill), never as it
// stands.
//
// Decimals: "@decimal ," after "@languages" makes "," the decimal
// separator of those languages (else "."); the floating conversions of a
// format filled for the window use it. The command line keeps ".".
#include <array>
#include <cstdarg>
#include <deque>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zo_i18n {

struct Catalog_Language {
    std::string code;
    std::string label;          // a second copy of the code
    bool strip_ruby = false;    // show translations without their {{ruby}} spans
    std::string decimal = ".";  // the decimal separator of filled formats ("@decimal")
};

struct Catalog_Key {
    std::string_view text;  // a view into the catalog text, alive for the whole run
    uint32_t hash = 0;
};

struct Text_Entry {
    std::string_view text;  // a view into the catalog text
    bool present = false;
};

struct Text_Table {
    std::vector<Text_Entry> entries;  // indexed by key number
    int64_t count = 0;                // present entries
};

struct Catalog {
    std::vector<Catalog_Language> languages;  // language 0 is always "en"
    std::vector<Catalog_Key> keys;
    std::vector<uint32_t> index;    // power-of-two slots, key number + 1, 0 empty; never over half full
    std::vector<Text_Table> texts;  // one per language, in language order
    int64_t current = 0;
    bool keep_ruby = true;                                  // while set, translations are shown exactly as stored
    std::unordered_map<std::string, std::string> stripped;  // English key -> current translation without ruby
    std::deque<std::string> unescaped;  // keys and translations whose escapes were decoded; never moved
    // Rows of LANGS whose built-in catalog text is still to be read: a
    // language's texts are read when it is first selected.
    std::array<bool, 12> unread{};
};

extern Catalog catalog;

// The UI languages, in menu order. cjk_order lists the CJK fallback fonts
// for the language, by face: 0 JP, 1 TC, 2 SC, 3 KR.
struct Lang {
    std::string_view code;
    std::string_view name;  // the language's own name
    std::array<uint8_t, 4> cjk_order;
};
inline constexpr Lang LANGS[12] = {
    {"en", "English", {0, 1, 2, 3}},       {"ja", "日本語", {0, 1, 2, 3}},
    {"zh-Hant", "繁體中文", {1, 2, 0, 3}}, {"zh-Hans", "简体中文", {2, 1, 0, 3}},
    {"ko", "한국어", {3, 0, 1, 2}},        {"ru", "Русский", {0, 1, 2, 3}},
    {"de", "Deutsch", {0, 1, 2, 3}},       {"fr", "Français", {0, 1, 2, 3}},
    {"es", "Español", {0, 1, 2, 3}},       {"pt-BR", "Português (Brasil)", {0, 1, 2, 3}},
    {"it", "Italiano", {0, 1, 2, 3}},      {"pl", "Polski", {0, 1, 2, 3}},
};

// The row of LANGS in use (0 English).
extern int64_t lang_cur;

// The eleven built-in catalog texts, one per language other than English,
// in the order ja, zh-Hant, zh-Hans, ko, ru, de, fr, es, pt-BR, it, pl.
extern const std::string_view TRANSLATIONS[11];

// FNV-1a over the bytes in 32 bits, then h ^ (h >> 15).
uint32_t key_hash(std::string_view text);

// Empties the catalog (keep_ruby set, current 0).
void init();
// The index of the language with this code, appending it when new.
int64_t add_language(std::string_view code);
// False when no language has the code; otherwise makes it current.
bool set_language(std::string_view code);
// The key number, or -1.
int64_t keys_find(std::string_view text, uint32_t hash);
// The key number, adding the key when new. text must outlive the catalog.
int64_t keys_intern(std::string_view text, uint32_t hash);
// Stores the translation of a key for a language (replacing an older one).
void text_put(int64_t language, int64_t key, std::string_view text);
// Parses one catalog text into the catalog. The text must outlive it.
void load_lines(std::string_view text);
// Frees the cache of translations without ruby.
void clear_stripped();
// Skips blanks and tabs, takes the next run of other bytes as *word and
// moves *line past it. False, both empty, at the end of the line.
bool next_word(std::string_view* line, std::string_view* word);

// The text to show for an English text: its translation into the current
// language, else the text itself (without its "|context"). The text itself
// while English is selected or when it is empty. A text with blanks, tabs or line breaks at
// either end is looked up without them and keeps them around its
// translation (that one copy lives in the thread's temporary memory).
std::string_view tr(std::string_view text);

// The arguments a printf format reads, by argument number from 0: per
// argument its type (length and conversion letter, "*" for a width or
// precision). False when the format mixes positional ("%1$s") and
// sequential conversions, leaves an argument of a positional format unread,
// reads one argument as two types, or has "%n"; and, for a format with
// count groups, when two forms of a group read different arguments or a
// group has no integer to count by.
bool format_arguments(std::string_view fmt, std::vector<std::string>* types);

// How many forms a count group holds in the language with this code (an
// unknown code counts as English: one|other), and which of them the count
// n takes (from 0, in the order of plural_forms' comment above).
int64_t plural_forms(std::string_view code);
int64_t plural_form(std::string_view code, int64_t n);
// The number of forms in each count group of fmt, in order; empty when it
// has none.
std::vector<int64_t> plural_groups(std::string_view fmt);

// A format and its arguments rendered to text one by one, so that the same
// line can be shown later in any language: the catalog's translation of
// fmt is filled with the same texts (format_args_fill).
struct Format_Args {
    std::string fmt;                // empty: the line is shown as it stands
    std::vector<std::string> args;  // per argument number; "" for a width or precision
    // By argument number (shorter than args when the last have none): an
    // argument that is itself a text made from a format (a reason inside a
    // sentence) is shown through that format; the others through tr.
    std::vector<Format_Args> inner;
};
// Reads the arguments of fmt (a sequential format, as the code writes them)
// from ap and renders each with its own conversion. False, with *out
// cleared, when fmt is not a format this can read.
bool format_args_capture(const char* fmt, va_list ap, Format_Args* out);
// fmt (the translation of a captured format, or the format itself) with
// each conversion replaced by the captured text of the argument it reads
// and "%%" by "%", each count group by the form its count takes in the
// catalog's language number `language` (0 English), and the decimal point
// of each floating conversion by that language's separator. A conversion
// past the captured arguments gives "".
std::string format_args_fill(std::string_view fmt, const Format_Args& a, int64_t language = 0);
// The line in the current language: tr of the format, filled with the
// arguments (each one that is a key of the catalog translated); fallback
// when a has no format.
std::string format_args_tr(const Format_Args& a, std::string_view fallback);
// The line in English, as the command line prints it: fmt filled with
// English forms and decimal points (the same text as printf gives for a
// format without count groups).
std::string format_args_english(const Format_Args& a);

// A text made from a format and kept to be shown later in whatever
// language is current: a reason a record holds, or an argument of another
// text or log line. en is the English text (what the command line prints).
struct Text {
    std::string en;
    Format_Args format;  // empty fmt: en is shown through tr as it stands
};
// Formats the English text and keeps the format and arguments.
Text textf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
Text vtextf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// A text without values: shown through tr as it stands.
inline Text plain_text(std::string_view en) { return {std::string(en), {}}; }
// The text in the current language.
std::string text_tr(const Text& t);
// Marks an English text that is kept and shown later through tr, as an
// argument of a format (a status line's first words, say): it is a key of
// the catalogs like any text given to tr.
constexpr std::string_view tr_later(std::string_view en) { return en; }
// What a failed system call's errno means, in the C library's English
// words: a key of the catalogs, so a line that carries it as an argument
// ("Cannot write %s: %s.") shows it in the window's language, and the
// command line in English. The one way the launcher turns an errno into
// words (strerror would leave them English in a translated line). Any
// thread. An errno the catalogs do not hold gives the C library's words.
const char* errno_reason(int err);
// A file call's failure in words: the path, then errno's reason, as
// "%s: %s". The base layer's file calls leave only errno; their callers
// word it here, so that no English reason reaches a translated line.
Text file_reason(std::string_view path, int err);
// The same for a read that file_read_at_most (or file_open_read) refused:
// their EINVAL is the refusal of whatever is not a regular file, worded so.
Text file_read_reason(std::string_view path, int err);
// Argument `number` of t (a "%s" given inner.en) is shown through inner's
// format. Nothing when inner has none: tr shows such an argument anyway.
void text_arg(Text* t, size_t number, const Text& inner);
// t with argument `number` shown through inner's format (text_arg): how a
// sentence carries a reason made elsewhere, say
//   text_with(textf("Cannot unpack %s: %s.", name, why.en.c_str()), 1, why)
Text text_with(Text t, size_t number, const Text& inner);

// The format translated into the current language and filled with the
// arguments, in the thread's temporary memory: what the window shows of a
// format. Counts take their language's forms and decimals its separator;
// an argument that is a key of the catalog is shown translated.
std::string_view trf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Start-up: the catalog with the twelve languages in LANGS order, English
// first, none of their texts read yet.
void i18n_init();
// Picks row `index` of LANGS: 0 is English; another row becomes current
// only when the catalog has its language. The first pick of a language
// after i18n_init reads its TRANSLATIONS text (a command-line job in
// English reads none). Indices outside the table are ignored.
void lang_select(int64_t index);
// Reads language.txt at path and selects the row whose code equals its
// content with surrounding blanks, tabs and line breaks removed. A missing
// file or an unknown code leaves the language as it is; so does anything
// but a regular file of at most SMALL_FILE_MAX bytes, and then the result
// is the reason it was not read (file_read_reason; en empty otherwise).
Text language_load(std::string_view path);
// Writes the code of row lang_cur, without a line end, as the whole file
// (through a link to a regular file, that file: the link stays). False when
// it could not be written.
bool language_save(std::string_view path);

}  // namespace zo_i18n
