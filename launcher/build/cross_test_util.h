#pragma once
// Helpers of the cross-build tests: small bundles packed on the spot with the
// project's bundle packer, the cross fixture files made at build time, and
// reading a task's log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <string>
#include <string_view>

#include "launcher/core/bundle.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

namespace cross_test {

// The cross-build files made by tools/cross_fixture/make.sh.
inline std::string stage() { return test_binary_dir() + "/cross_fixture/stage"; }

// Writes a file below root, making its folders; mode applies to it.
inline void put(const std::string& root, const std::string& rel, std::string_view data, mode_t mode = 0644) {
    std::string path = root + "/" + rel;
    test_sh("mkdir -p " + launcher::sh_quote(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(file_write(path, data)) << path;
    chmod(path.c_str(), mode);
}

// Packs the folder into a bundle with the project's packer and makes it the
// launcher's bundle. The bytes stay alive until the test program ends.
// A tree packed once is reused when asked for again by the same key.
inline void load_bundle(const std::string& tree, const std::string& key = "") {
    static std::deque<std::pair<std::string, std::string>> kept;  // key, bytes
    const std::string* bytes = nullptr;
    for (const auto& [k, b] : kept)
        if (!key.empty() && k == key) bytes = &b;
    if (!bytes) {
        std::string out = test_temp_dir() + "/test.bundle";
        int status = 0;
        std::string log = test_sh(launcher::sh_quote(test_binary_dir() + "/tools/bundle-pack") + " " +
                                      launcher::sh_quote(out) + " " + launcher::sh_quote(tree) + " 2>&1",
                                  &status);
        ASSERT_EQ(status, 0) << log;
        kept.emplace_back(key, "");
        ASSERT_TRUE(file_read(out, &kept.back().second));
        bytes = &kept.back().second;
    }
    ASSERT_TRUE(launcher::bundle_load({(const uint8_t*)bytes->data(), bytes->size()}));
}

// A bundle tree with the AppImage runtimes and, when helpers is set, the
// FidelityFX stand-ins for both CPU words and the x86-64 Steam helper.
inline std::string runtime_tree(bool helpers) {
    static std::string made[2];
    if (!made[helpers].empty()) return made[helpers];
    std::string tree = test_temp_dir();
    for (const char* cpu : {"x86_64", "aarch64"}) {
        std::string runtime;
        EXPECT_TRUE(file_read(stage() + "/appimage/runtime-" + cpu, &runtime)) << "the cross fixture is not built";
        put(tree, std::string("appimage/runtime-") + cpu, runtime, 0755);
        if (helpers) put(tree, std::string("tools/libamd_fidelityfx_vk_") + cpu + ".so", std::string("ffx ") + cpu);
    }
    if (helpers) put(tree, "tools/steamhelper_linux_x64", "#!/bin/sh\necho helper\n", 0755);
    return made[helpers] = tree;
}

// The bundle of runtime_tree, packed once per program.
inline void load_runtime_bundle(bool helpers) {
    load_bundle(runtime_tree(helpers), helpers ? "runtimes+helpers" : "runtimes");
}

// The task's log, a line feed after each line.
inline std::string log_text(launcher::Task& t) {
    std::string s;
    for (const std::string& l : launcher::log_of(t)) s += l + "\n";
    return s;
}

inline std::string read(const std::string& path) { return test_read(path, true); }

inline bool exists(const std::string& path) { return file_exists_for_test(path); }

}  // namespace cross_test
