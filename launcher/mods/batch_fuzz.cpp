// Fuzz target: the batch interpreter over any text, with a fixed set of
// answers and one model description that `for /f` can read.
#include "launcher/mods/batch.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const launcher::Bat_Map answers = {{"hips", "7"}, {"hair", "N"}, {"size", "2"}};
    static const launcher::Bat_Map files = {{"x_kessa2.txt", "line one\n;comment\n  SCULPTING a b\n"}};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    launcher::Bat_Result r = launcher::bat_run_text(text, "fuzz.bat", "Kessa", answers, files);
    if (!r.error.en.empty() && !r.output.empty()) __builtin_trap();  // one or the other
    return 0;
}
