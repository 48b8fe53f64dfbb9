#pragma once
// The mods that the benchmarks of the overlay start from: the synthetic
// game of tests/fixtures/mods/game.py in a fresh work folder, Hard Mode
// with every option on (each file editing the game's three tables), and
// each of the six characters on an HD Models+ variant (the Ultimate one
// where there is one) with its model files made: 1 MB per ".trb", 2.4 MB
// per ".imgb", half structure and half noise, so that they compress about
// as model data does. Sets data_dir and the settings; the benchmark's own
// thread only. Needs VRNT_SOURCE_DIR (the repository) defined.
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/hard_mode.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace launcher {

// Writes the file whole, its folder made first; a failure ends the program.
inline void bench_put(const std::string& path, const std::string& bytes) {
    make_dirs(path.substr(0, path.rfind('/')));
    if (!file_write(path, bytes)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

// Model-like bytes: a structured half and a noisy half per 16-byte record.
inline std::string bench_model_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 16)
        for (size_t k = 0; k < 16 && i + k < n; k++) s[i + k] = char(k < 8 ? (i / 4096 + k) & 0xFF : rng() & 0xFF);
    return s;
}

// Makes root anew with the data folder and the game in it, then the mods
// above; hd_models_on is the setting (the model files are made either
// way). *seed is where the model files' noise starts, and where it goes on
// for more files. False when the game could not be made.
inline bool bench_mods_setup(const std::string& root, bool hd_models_on, uint32_t* seed) {
    if (system(("rm -rf '" + root + "' && mkdir -p '" + root + "'").c_str()) != 0) return false;
    data_dir = root + "/data";
    settings.game_dir = root + "/game";
    if (system(("/usr/bin/python3 " VRNT_SOURCE_DIR "/tests/fixtures/mods/game.py make '" + settings.game_dir + "'")
                   .c_str()) != 0)
        return false;

    std::string edits = "db/btl/bt_chara.wdb\nrec_a,0,w,7\nrec_b,1,bb,3\ndb/btl/bt_ability.wdb\nrec_a,2,f,1.5\n"
                        "db/item/item.wdb\nlongname16bytes!,0,l,alpha\n";
    bench_put(data_dir + "/mod_src/hardmode/" + std::string(HARD_MARKER), edits);
    for (size_t i = 0; i < 8; i++) {
        settings.hard[i] = 1;
        bench_put(data_dir + "/mod_src/hardmode/" + std::string(HARD_MODS[i].files[1]), edits);
    }
    settings.hd_models_on = hd_models_on;
    for (int64_t c = 0; c < 6; c++) {
        const Hd_Model_Char& row = HDM_CHARS[c];
        size_t v = 1;
        for (size_t k = 1; k < row.variants.size(); k++)
            if (row.variants[k].label == "Ultimate") v = k;
        settings.hd_models[size_t(c)] = uint8_t(v);
        for (std::string_view code : row.variants[v].codes)
            for (const char* ext : {".trb", ".imgb"})
                bench_put(std::string(hdm_model_file(code, ext)),
                          bench_model_bytes(std::string(ext) == ".trb" ? 1000000 : 2400000, (*seed)++));
        bench_put(data_dir + "/hdmodels/out/" + ascii_lower(row.name) + ".txt", std::string(hdm_want(c)));
    }
    return true;
}

}  // namespace launcher
