// Start script, desktop entry, property list and icon family: the texts and
// bytes that the per-OS installers write.
#include "launcher/build/app_bundle.h"

#include <cstdint>
#include <mutex>

#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "shared/zo_system/base/embed.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"

VRNT_EMBEDDED(vrnt_icon_256);
VRNT_EMBEDDED(vrnt_icon_1024);

namespace launcher {

std::span<const uint8_t> icon_png_256() { return VRNT_EMBEDDED_SPAN(vrnt_icon_256); }

std::span<const uint8_t> icon_png_1024() { return VRNT_EMBEDDED_SPAN(vrnt_icon_1024); }

// Both stay in English: start_alert begins with them as they stand, and each translate looks them
// up again from here, not from an earlier translation.
static constexpr std::string_view NOT_BUILT = zo_i18n::tr_later("VARNHOLT is not built");
static constexpr std::string_view PRESS_BUILD = zo_i18n::tr_later("Open the Corvanthile launcher and press Build.");

static std::mutex start_alert_mutex;
static Start_Script_Alert start_alert{std::string(NOT_BUILT), std::string(PRESS_BUILD)};  // guarded by the mutex

// Translates before taking the lock, which is then held just for the move. Title and message
// change together, so a reader never gets them in two languages.
void start_script_alert_translate() {
    Start_Script_Alert a{std::string(zo_i18n::tr(NOT_BUILT)), std::string(zo_i18n::tr(PRESS_BUILD))};
    std::lock_guard lock(start_alert_mutex);
    start_alert = std::move(a);
}

// The copy is made while the lock is held; a reference would let the caller read strings that a
// translate is replacing.
Start_Script_Alert start_script_alert() {
    std::lock_guard lock(start_alert_mutex);
    return start_alert;
}

// exec puts the game in place of the shell, so the later lines run when the file is missing or not
// executable, or when cd fails.
std::string app_start_script(std::string_view program, std::string_view dir, std::string_view open_launcher_lines,
                             std::string_view alert_lines) {
    std::string s = "#!/bin/sh\n# made by Corvanthile's launcher (each Build): starts the built game\n";
    s += "GAME=";
    s += sh_quote(program);
    s += "\nDIR=";
    s += sh_quote(dir);
    s += "\nif [ -x \"$GAME\" ]; then cd \"$DIR\" && exec \"$GAME\"; fi\n";
    s += open_launcher_lines;
    s += alert_lines;
    s += "exit 1\n";
    return s;
}

// The order of the passes matters: "<&" becomes "<&amp;", then "&lt;&amp;". With "<" first, the
// "&" of "&lt;" would be escaped again. Quotes stay as they are, so the result suits element text,
// not attribute values.
std::string xml_escape(std::string_view s) {
    std::string amp;
    for (char c : s) {
        if (c == '&') amp += "&amp;";
        else amp += c;
    }
    std::string out;
    for (char c : amp) {
        if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

std::string app_plist_text(std::string_view program) {
    struct Entry {
        const char* key;
        std::string value;
    };  // value empty: <true/>
    // Just the program path is escaped; a new fixed value with "&" or "<" would need it too. The
    // path must not be empty, as an empty value is written as <true/>.
    const Entry entries[] = {
        {"CFBundleName", "VARNHOLT"},
        {"CFBundleDisplayName", "VARNHOLT (Corvanthile)"},
        {"CFBundleIdentifier", "org.vrnt.Corvanthile"},
        {"CFBundleExecutable", "Corvanthile"},
        {"CFBundleIconFile", "Corvanthile"},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleShortVersionString", "1.0"},
        {"CFBundleVersion", "1"},
        {"LSMinimumSystemVersion", "11.0"},
        {"NSHighResolutionCapable", ""},
        {"LSApplicationCategoryType", "public.app-category.role-playing-games"},
        {"CorvanthileGame", xml_escape(program)},
    };
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    for (const Entry& e : entries) {
        s += "\t<key>";
        s += e.key;
        s += "</key>\n\t";
        s += e.value.empty() ? "<true/>" : "<string>" + e.value + "</string>";
        s += "\n";
    }
    s += "</dict>\n</plist>\n";
    return s;
}

// Every length is big-endian and counts its own 8-byte header. Images of 1000 and 5000 bytes give
// e1 = 1008, e2 = 5008 and a file length of 8 + 1008 + 5008 = 6024.
std::string icns(std::span<const uint8_t> png256, std::span<const uint8_t> png1024) {
    uint32_t e1 = 8 + (uint32_t)png256.size(), e2 = 8 + (uint32_t)png1024.size();
    std::string s = "icns";
    be_append(s, 8 + e1 + e2, 4);
    s += "ic08";
    be_append(s, e1, 4);
    s.append((const char*)png256.data(), png256.size());
    s += "ic10";
    be_append(s, e2, 4);
    s.append((const char*)png1024.data(), png1024.size());
    return s;
}

// Two passes, in the reverse of the reader's order: "$" becomes "\$", then "\\$"; one backslash
// ends as four.
std::string desktop_exec_quote(std::string_view arg) {
    // Quoting rule first: inside double quotes, ", `, $ and \ take a
    // backslash; "%" would start a field code and is doubled.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Then the escapes of every string value, which a reader undoes first.
    std::string out;
    // Runs over the quoted text, not arg, so the backslashes added above are doubled too.
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// script becomes a single quoted argument, but icon_name goes in unchanged, so it must hold no
// backslash or line break.
std::string desktop_entry_text(std::string_view script, std::string_view icon_name) {
    std::string s = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Version=1.4\n"
                    "Name=VARNHOLT (Corvanthile)\n"
                    "Comment=Starts the game built by the Corvanthile launcher\n"
                    "Exec=";
    s += desktop_exec_quote(script);
    s += "\nIcon=";
    s += icon_name;
    s += "\nTerminal=false\nCategories=Game;RolePlaying;\n";
    return s;
}

}  // namespace launcher
