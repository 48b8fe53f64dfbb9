// TEMPORARY: stand-ins until the tool runner and HD folder state land.
#include "launcher/mods/import_standins.h"

#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "launcher/core/wine.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace launcher {
namespace fs = std::filesystem;

Tool_Run hd_tool(Hd_Ctx& ctx, std::string_view exe, std::span<const std::string> args, std::string_view cwd) {
    std::vector<std::string> a = {std::string(pjoin({ctx.work, "SupportFiles", exe}))};
    a.insert(a.end(), args.begin(), args.end());
    Wine_Cmd cmd = wine_cmd(ctx.wine, a);
    std::string dir(cwd.empty() ? std::string_view(ctx.work) : cwd);
    std::string said;
    Run_Result r = run_to_file(*ctx.task, cmd.argv, dir, &said, pjoin({ctx.work, ".tool_output.txt"}),
                               1800 * 1000000000ll, cmd.env);
    std::string joined;
    for (const std::string& s : args) joined += (joined.empty() ? "" : " ") + s;
    hlog(ctx.log, "> %.*s %s  [%s]\n%s(exit %lld)", int(exe.size()), exe.data(), joined.c_str(), dir.c_str(),
         said.c_str(), (long long)r.exit_code);
    if (!r.started) {
        logf(*ctx.task, "Cannot run %.*s.", int(exe.size()), exe.data());
        ctx.failed = true;
    }
    return {r.exit_code, r.started};
}
bool hd_inject(Hd_Ctx& ctx, std::string_view a, std::string_view b, std::string_view c, std::string_view cwd) {
    std::vector<std::string> args = {"-i", std::string(a), std::string(b), std::string(c)};
    return hd_tool(ctx, "vrnttool.exe", args, cwd).started;
}
bool copy_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst) {
    std::error_code ec;
    fs::create_directories(fs::path(std::string(dst)).parent_path(), ec);
    if (!fs::copy_file(std::string(src), std::string(dst), fs::copy_options::overwrite_existing, ec) || ec) {
        logf(*ctx.task, "Cannot copy %.*s to %.*s (is there room?).", int(src.size()), src.data(), int(dst.size()),
             dst.data());
        ctx.failed = true;
        return false;
    }
    return true;
}
bool move_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst) {
    std::error_code ec;
    fs::create_directories(fs::path(std::string(dst)).parent_path(), ec);
    if (rename(std::string(src).c_str(), std::string(dst).c_str()) == 0) return true;
    if (!copy_into(ctx, src, dst)) return false;
    unlink(std::string(src).c_str());
    return true;
}
bool copy_tree(Hd_Ctx& ctx, std::string_view src, std::string_view dst, std::span<const std::string_view> suffixes) {
    std::error_code ec;
    for (fs::directory_iterator it(std::string(src), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string target = std::string(pjoin({dst, name}));
        if (it->is_directory()) {
            if (!copy_tree(ctx, it->path().string(), target, suffixes)) return false;
            continue;
        }
        std::string lower = utf8_lower(name);
        for (std::string_view s : suffixes) {
            if (!lower.ends_with(s)) continue;
            if (!copy_into(ctx, it->path().string(), target)) return false;
            break;
        }
    }
    return true;
}
void clear_files(std::string_view dir) {
    std::error_code ec;
    for (fs::directory_iterator it(std::string(dir), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory() && !it->is_symlink()) clear_files(it->path().string());
        else fs::remove(it->path(), ec);
    }
}
std::vector<std::string> subdirs(std::string_view dir) {
    std::vector<std::string> r;
    std::error_code ec;
    for (fs::directory_iterator it(std::string(dir), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory()) r.push_back(it->path().filename().string());
    std::sort(r.begin(), r.end(), [](const std::string& a, const std::string& b) { return utf8_lower(a) < utf8_lower(b); });
    return r;
}
std::string_view find_ci(std::string_view folder, std::string_view rel) {
    std::string cur(folder);
    size_t i = 0;
    while (i <= rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        std::string el(rel.substr(i, j - i));
        i = j + 1;
        if (el.empty()) continue;
        std::string exact = cur + "/" + el;
        if (access(exact.c_str(), F_OK) == 0) { cur = exact; continue; }
        std::string want = utf8_lower(el), hit;
        std::error_code ec;
        for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec))
            if (utf8_lower(it->path().filename().string()) == want) { hit = it->path().string(); break; }
        if (hit.empty()) return {};
        cur = hit;
    }
    return temp_copy(cur);
}
static bool has_info(std::string_view d) {
    return file_exists(pjoin({d, "corvanthile_hd.txt"})) || file_exists(pjoin({d, "corvanthile_hd_gui.txt"}));
}
std::string hd_dir_find() {
    std::string game = settings_get(&Settings::game_dir);
    if (!game.empty() && has_info(pjoin({game, "ulmar_data_hd"}))) return std::string(pjoin({game, "ulmar_data_hd"}));
    if (has_info(data_path("hd"))) return std::string(data_path("hd"));
    return {};
}
Hd_Place hd_place() {
    std::string game = settings_get(&Settings::game_dir);
    std::string probe(pjoin({game, "corvanthile_hd_probe.tmp"}));
    FILE* f = fopen(probe.c_str(), "wb");
    bool ok = f && fputc('x', f) != EOF;
    if (f && fclose(f) != 0) ok = false;
    unlink(probe.c_str());
    if (ok) return {game, std::string(pjoin({game, "ulmar_data_hd"}))};
    return {data_dir, std::string(data_path("hd"))};
}
}
