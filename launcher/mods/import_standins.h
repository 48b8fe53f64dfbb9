#pragma once
// TEMPORARY: stand-ins until the tool runner and HD folder state land.
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>
namespace launcher {
struct Task;
struct Hd_Ctx {
    Task* task = nullptr;
    std::string work, out, region, wine;
    FILE* log = nullptr;
    bool failed = false;
};
struct Tool_Run {
    int64_t exit_code = -1;
    bool started = false;
};
Tool_Run hd_tool(Hd_Ctx& ctx, std::string_view exe, std::span<const std::string> args, std::string_view cwd = {});
bool hd_inject(Hd_Ctx& ctx, std::string_view a, std::string_view b, std::string_view c, std::string_view cwd);
bool copy_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst);
bool move_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst);
bool copy_tree(Hd_Ctx& ctx, std::string_view src, std::string_view dst, std::span<const std::string_view> suffixes);
void clear_files(std::string_view dir);
std::vector<std::string> subdirs(std::string_view dir);
std::string_view find_ci(std::string_view folder, std::string_view rel);
struct Hd_Place { std::string base, hd; };
Hd_Place hd_place();
std::string hd_dir_find();
}
