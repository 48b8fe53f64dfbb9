// The AppImage packer.
#include "launcher/build/appimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "launcher/build/app_bundle.h"
#include "launcher/build/squashfs.h"
#include "launcher/core/bundle.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

static constexpr std::string_view NOT_COMPRESSED =
    "not compressed: install squashfs-tools (mksquashfs) for a smaller file";

std::string apprun_text(bool with_game_dir, std::string_view program) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Corvanthile's AppImage: written by the Corvanthile launcher.\n";
    s += "HERE=\"$(dirname \"$(readlink -f \"$0\")\")\"\n";
    s += "OUT=\"$(dirname \"${APPIMAGE:-$HERE/x}\")\"\n";
    if (with_game_dir) {
        s += "# the game's install, its saves (cdrive) and its pipeline cache: beside the .AppImage (the "
             "environment wins)\n";
        s += ": \"${ZQR_GAME_DIR:=$OUT/VARNHOLT}\"\n";
        s += ": \"${ZQR_EXE:=$ZQR_GAME_DIR/ulmar_data/prog/win/bin/varnhtimg.exe}\"\n";
        s += ": \"${ZQR_CDRIVE:=$OUT/cdrive}\"\n";
        s += "export ZQR_GAME_DIR ZQR_EXE ZQR_CDRIVE\n";
        s += "if [ ! -f \"$ZQR_EXE\" ]; then\n";
        s += "\techo \"Corvanthile: the game is not at $ZQR_GAME_DIR\" >&2\n";
        s += "\techo \"Copy your \\\"VARNHOLT\\\" folder (the one with ulmar_data in it) next to the AppImage, or set "
             "ZQR_GAME_DIR.\" >&2\n";
        s += "\texit 1\n";
        s += "fi\n";
        s += "mkdir -p \"$ZQR_CDRIVE\"\n";
    }
    s += "cd \"$OUT\" || exit 1\n";
    s += temp_printf("exec \"$HERE/usr/bin/%.*s\" \"$@\"\n", (int)program.size(), program.data());
    return s;
}

std::string_view appimage_desktop_text() {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvanthile\n"
           "Comment=VARNHOLT, recompiled\n"
           "Exec=Corvanthile\n"
           "Icon=corvanthile\n"
           "Terminal=false\n"
           "Categories=Game;\n";
}

// [SECTION] Staging folder

// Removes the staging folder with everything in it, but only when it lies
// inside the data folder: a link or a mount on the way there is refused,
// and links inside it are removed themselves, never followed. True when
// nothing is left at the path.
static bool remove_staging(std::string_view dir) {
    std::string root(data_path());
    if (data_dir.empty() || root.empty() || dir.size() <= root.size() + 1 || dir.substr(0, root.size()) != root ||
        dir[root.size()] != '/')
        return false;
    return own_path_remove_tree(dir);
}

// [SECTION] Image

// Copies a file into the staging folder through the kernel, or through a
// small buffer where it cannot: the program is not read into memory whole.
static bool stage_copy(const std::string& from, const std::string& to) {
    int in = file_open_read(from);
    if (in < 0) return false;
    int out = own_path_open_write(to, Own_Write::Empty, 0644);
    bool ok = out >= 0, kernel = true;
    std::string buf;
    while (ok) {
        ssize_t n;
        if (kernel) {
            n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n < 0 && errno != EINTR) {
                kernel = false;
                continue;
            }
        } else {
            buf.resize(size_t(1) << 20);
            n = read(in, buf.data(), buf.size());
            if (n > 0 && !file_write_all(out, std::string_view(buf.data(), size_t(n)))) ok = false;
        }
        if (n == 0) break;
        if (n < 0 && errno != EINTR) ok = false;
    }
    if (out >= 0 && close(out) != 0) ok = false;
    close(in);
    return ok;
}

namespace {
struct Sq_Packed {
    bool ok = false;
    std::string image;
    zo_i18n::Text note;  // how the image was packed, for the success line
};
}  // namespace

// Packs the AppDir with mksquashfs (zstd, or gzip for a mksquashfs without
// zstd) through a staging folder in the data folder. Not ok when the folder
// cannot be staged, mksquashfs cannot be started or fails with both
// compressors, or its output cannot be read; the caller then uses its own
// writer. The staging folder and the output are removed in every case.
static Sq_Packed squashfs_mksquashfs(Task& t, std::string_view program, std::span<const AppDir_File> files) {
    Sq_Packed r;
    std::string stage(data_path(DATA_APPIMAGE, "AppDir"));
    std::string out(data_path(DATA_APPIMAGE, "image.sqfs"));
    bool staged = remove_staging(stage) && own_path_make_dirs(stage) == 0;
    for (size_t i = 0; staged && i < files.size(); i++) {
        std::string path(pjoin({stage, files[i].path}));
        staged = files[i].source.empty() ? own_path_write(path, files[i].data, Write_Way::Plain) == 0
                                         : stage_copy(files[i].source, path);
        staged = staged && own_path_chmod(path, files[i].executable ? 0755 : 0644) == 0;
    }
    if (staged) {
        std::vector<std::string> cmd = {std::string(program), stage,   out,    "-root-owned", "-noappend",
                                        "-no-progress",       "-comp", "zstd", "-b",          "1M"};
        (void)own_path_unlink(out);
        Run_Result run_r = run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0);
        if (run_r.started && run_r.exit_code != 0) {
            // A mksquashfs built without zstd: its gzip is always there.
            (void)own_path_unlink(out);
            cmd[7] = "gzip";
            run_r = run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0);
        }
        if (run_r.started && run_r.exit_code == 0 && file_read(out, &r.image)) {
            r.ok = true;
            r.note = zo_i18n::textf("%s, packed by mksquashfs", cmd[7].c_str());
        }
    }
    (void)own_path_unlink(out);
    remove_staging(stage);
    if (!r.ok) r.image.clear();
    return r;
}

// [SECTION] Packing

bool appimage_pack(Task& t, std::string_view out, std::string_view bin, bool with_game_dir, std::string_view cfg,
                   std::string_view cpu) {
    set_status(t, 0.97f, "Packing the AppImage");
    const std::string_view prefixes[] = {"appimage/"};
    if (bundle_extract(t, data_path(), prefixes) < 0) return false;

    const int cpu_len = (int)cpu.size();
    std::string runtime;
    if (!file_read(data_path(DATA_APPIMAGE, temp_printf("runtime-%.*s", cpu_len, cpu.data())), &runtime)) {
        logf(t, "This launcher carries no AppImage runtime for %.*s.", cpu_len, cpu.data());
        return false;
    }
    // The program goes from its file into the image when the image is
    // written; it is never held in memory whole.
    std::string program(bin);
    int program_fd = file_open_read(program);
    bool readable = program_fd >= 0;
    if (readable) close(program_fd);
    if (!readable) {
        logf(t, "Cannot read %.*s.", (int)bin.size(), bin.data());
        return false;
    }

    std::span<const uint8_t> icon = icon_png_256();
    std::string png((const char*)icon.data(), icon.size());
    std::vector<AppDir_File> files;
    files.push_back({"AppRun", apprun_text(with_game_dir, "Corvanthile"), true});
    files.push_back({"corvanthile.desktop", std::string(appimage_desktop_text()), false});
    files.push_back({"corvanthile.png", png, false});
    files.push_back({".DirIcon", png, false});
    files.push_back({std::string(temp_printf("usr/bin/%s", "Corvanthile")), "", true, std::move(program)});
    files.push_back({std::string(temp_printf("usr/bin/%s.cfg", "Corvanthile")), std::string(cfg), false});
    Bundle_File ffx = bundle_read(temp_printf("tools/libamd_fidelityfx_vk_%.*s.so", cpu_len, cpu.data()));
    if (ffx.ok) files.push_back({"usr/bin/libamd_fidelityfx_vk.so", std::move(ffx.bytes), false});
    if (cpu == "aarch64") {
        // An x86-64 program that the game starts; ARM64 computers run it
        // through their x86-64 emulator.
        Bundle_File helper = bundle_read("tools/steamhelper_linux_x64");
        if (helper.ok) files.push_back({"usr/bin/steamhelper_linux_x64", std::move(helper.bytes), true});
    }

    Sq_Packed packed;
    std::string mksquashfs = find_program("mksquashfs");
    if (!mksquashfs.empty()) packed = squashfs_mksquashfs(t, mksquashfs, files);
    if (!packed.ok) packed.note = zo_i18n::plain_text(NOT_COMPRESSED);

    // A temporary file of this write's own, renamed over out only when
    // whole: a failure, or two writers at once, leave the older AppImage
    // whole.
    Own_Atomic f;
    if (own_atomic_open(&f, out) != 0) {
        logf(t, "Cannot write %.*s.", (int)out.size(), out.data());
        return false;
    }
    // Our own image goes straight from the files to the AppImage.
    zo_i18n::Text err;
    bool written = file_write_all(f.fd, runtime) &&
                   (packed.ok ? file_write_all(f.fd, packed.image) : squashfs_write_fd(files, f.fd, &err)) &&
                   fchmod(f.fd, 0755) == 0;
    off_t size = lseek(f.fd, 0, SEEK_CUR);
    if (!written) {
        if (err.en.empty() || err.en.starts_with("cannot write"))
            logf(t, "Cannot write %.*s.", (int)out.size(), out.data());
        else log_text(t, zo_i18n::text_with(zo_i18n::textf("Cannot pack the AppImage: %s.", err.en.c_str()), 0, err));
        own_atomic_drop(&f);
        return false;
    }
    if (own_atomic_commit(&f, true) != 0) {
        logf(t, "Cannot write %.*s.", (int)out.size(), out.data());
        return false;
    }
    // The note is argument 3: the path's length and text come first.
    log_text(t, zo_i18n::text_with(zo_i18n::textf("AppImage: %.*s (%.0f MB, %s)", (int)out.size(), out.data(),
                                                  (double)size / 1000000.0, packed.note.en.c_str()),
                                   3, packed.note));
    return true;
}

}  // namespace launcher
