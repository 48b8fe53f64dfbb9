// Compile and link command lines.
#include "launcher/build/command_lines.h"

#include <algorithm>

#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

// Path of the accepted profile, empty for none. common_flags reads it, so it must be settled
// before compile_lists runs; a change afterwards does not reach lists already made.
std::string pgo_profile;

static void add(Flags& to, std::span<const std::string> from) { to.insert(to.end(), from.begin(), from.end()); }

// A setting outside 0 to 3 is pulled to the nearer end: 7 gives -O3, -2 gives -O0.
static std::string opt_flag() {
    int64_t level = std::clamp<int64_t>(settings.opt_level, 0, 3);
    return "-O" + std::to_string(level);
}

// Clang-only flags: every cross build uses Clang; a build for this computer
// asks about the chosen compiler.
static bool uses_clang(const Build_Spec& spec) { return spec.target || spec.clang || compiler_is_clang(); }

Flags spec_arch_flags(const Build_Spec& spec) {
    if (!spec.target) return {};
    return {"--target=" + std::string(spec.target->triple), "--sysroot=" + spec.sysroot};
}

Flags common_flags(const Build_Spec& spec) {
    Flags f;
    f.push_back(spec.target ? "-mcpu=" + spec.cpu : "-march=native");
    // The order matters: -ffast-math switches a whole group on and the flags after it take parts
    // back, since the later flag wins. With -ffast-math last, reassociation and the assumption
    // that no NaN or infinity occurs would return. -ffp-contract=off keeps a*b+c at two roundings
    // instead of one fused step.
    for (const char* s : {"-ffast-math", "-fno-associative-math", "-fno-reciprocal-math", "-fsigned-zeros",
                          "-fno-finite-math-only", "-ffp-contract=off"})
        f.push_back(s);
    if (!spec.target) {
        f.push_back("-mrecip=none");
    } else if (spec.target->android) {
        // Android code ends up in a shared library, hence -fPIC. Hidden visibility keeps symbols
        // inside it unless a later flag or an attribute exports them.
        for (const char* s : {"-fPIC", "-fvisibility=hidden", "-mbranch-protection=none", "-fno-stack-protector"})
            f.push_back(s);
    } else {
        // Goes with -no-pie in link_option_flags; change the two together.
        for (const char* s : {"-fno-pie", "-mbranch-protection=none", "-fno-stack-protector"}) f.push_back(s);
    }
    // link_option_flags makes the same choice, and the two must agree: the objects hold the
    // compiler's intermediate code, which the link step has to understand.
    if (settings.lto) f.push_back(uses_clang(spec) ? "-flto=thin" : "-flto=auto");
    if (!pgo_profile.empty()) f.push_back("-fprofile-instr-use=" + pgo_profile);
    return f;
}

Flags page_option_flags(const Build_Spec& spec) {
    Flags f{opt_flag()};
    add(f, common_flags(spec));
    // Page code may read memory through unrelated types and may overflow signed integers: with
    // -fwrapv, INT_MAX + 1 is INT_MIN rather than undefined.
    for (const char* s : {"-w", "-fno-strict-aliasing", "-fwrapv"}) f.push_back(s);
    if (uses_clang(spec)) f.push_back("-fno-addrsig");
    return f;
}

// Unlike the pages, the runtime gets neither -fwrapv nor -fno-strict-aliasing, so its sources must
// keep to the language's overflow and aliasing rules.
Flags runtime_option_flags(const Build_Spec& spec) {
    Flags f{opt_flag(), "-w"};
    add(f, common_flags(spec));
    if (uses_clang(spec)) f.push_back("-fno-addrsig");
    f.push_back("-DZQR_FRAME_LIMIT=60");
    // An Android build never carries the tools.
    if (!settings.tools || (spec.target && spec.target->android)) f.push_back("-DZQR_NO_TOOLS");
    if (settings.experimental) f.push_back("-DZQR_EXPERIMENTAL");
    return f;
}

Flags link_option_flags(const Build_Spec& spec) {
    Flags f;
    if (spec.target && spec.target->android) {
        // A shared library may normally link with symbols missing and fail only on loading;
        // --no-undefined turns that into a link error. -u asks for the entry point that Android
        // looks up by name, so it is pulled in though no code here calls it. -nodefaultlibs leaves
        // it to link_command to name every library.
        f = {"-shared",
             "-fuse-ld=lld",
             "--ld-path=" + spec.linker,
             "-Wl,-z,max-page-size=16384",
             "-Wl,--no-undefined",
             "-u",
             "ANativeActivity_onCreate",
             "-nodefaultlibs",
             "-s"};
    } else if (spec.target) {
        f = {"-no-pie", "-fuse-ld=lld", "--ld-path=" + spec.linker, "-Wl,-S"};
    } else {
        f = {"-Wl,-S"};
    }
    // With LTO, code is generated during the link, so the optimization level is repeated here.
    if (settings.lto) {
        f.push_back(uses_clang(spec) ? "-flto=thin" : "-flto=auto");
        f.push_back(opt_flag());
    }
    return f;
}

// Writes a list as quoted strings: -O2 and a"b become ["-O2", "a\"b"], and an empty list becomes
// []. The result views a temporary copy, because s ends with the function.
std::string_view flags_text(std::span<const std::string> flags) {
    std::string s = "[";
    for (size_t i = 0; i < flags.size(); i++) {
        if (i) s += ", ";
        s += '"';
        for (char c : flags[i]) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        s += '"';
    }
    s += ']';
    return temp_copy(s);
}

Compile_Lists compile_lists(Task& t, const Build_Spec& spec) {
    Compile_Lists l;
    std::string src(data_path(DATA_SRC));
    Flags arch = spec_arch_flags(spec);

    l.page = arch;
    add(l.page, page_option_flags(spec));
    l.page.push_back("-I");
    l.page.push_back(std::string(pjoin({src, "include"})));

    // Copied once page is complete, so match differs only by the extra include folder.
    l.match = l.page;
    l.match.push_back("-I");
    l.match.push_back(std::string(pjoin({src, "runtime"})));

    // Android leaves the FFmpeg folder empty; link_command returns before it would use it.
    if (spec.target) {
        if (!spec.target->android) {
            l.ffmpeg_dir = spec.ffmpeg;
            l.ffmpeg_sub = "lib";
        }
    } else {
        std::string own(data_path(DATA_FFMPEG));
        // This one archive decides for the whole folder: when it exists, link_command takes all
        // four FFmpeg archives from there.
        if (file_exists(pjoin({own, "lib", "libavcodec.a"}))) {
            l.ffmpeg_dir = own;
            l.ffmpeg_sub = "lib";
            l.own_ffmpeg = own;
            logf(t, "FFmpeg: your own build in %s", own.c_str());
        } else {
            l.ffmpeg_dir = std::string(pjoin({src, "ffmpeg"}));
            l.ffmpeg_sub = "lib_x86_64";
        }
    }

    l.runtime = arch;
    add(l.runtime, runtime_option_flags(spec));
    for (std::string_view dir : {"include", "runtime", "ffmpeg/include"}) {
        l.runtime.push_back("-I");
        l.runtime.push_back(std::string(pjoin({src, dir})));
    }
    if (!l.own_ffmpeg.empty()) {
        l.runtime.push_back("-I");
        l.runtime.push_back(std::string(pjoin({l.own_ffmpeg, "include"})));
    }
    l.runtime.push_back("-DZQR_VULKAN");
    l.runtime.push_back("-I");
    l.runtime.push_back(std::string(pjoin({src, "vulkan", "include"})));
    if (spec.target && spec.target->android) {
        l.runtime.push_back("-I");
        l.runtime.push_back(std::string(pjoin({spec.sysroot, "glue"})));
        // Copied after the last runtime flag. The added -fvisibility=default comes later than the
        // hidden one from common_flags and so wins, which lets the library export what the glue
        // defines.
        l.glue = l.runtime;
        l.glue.push_back("-fvisibility=default");
    }
    return l;
}

Flags compile_command(std::string_view compiler, std::span<const std::string> flags, std::string_view src,
                      std::string_view obj) {
    Flags c;
    // The five are the compiler, -c, the source, -o and the object.
    c.reserve(flags.size() + 5);
    c.emplace_back(compiler);
    add(c, flags);
    c.emplace_back("-c");
    c.emplace_back(src);
    c.emplace_back("-o");
    c.emplace_back(obj);
    return c;
}

Flags link_command(std::string_view compiler, const Build_Spec& spec, const Compile_Lists& lists,
                   std::string_view output, std::string_view rsp) {
    Flags c{std::string(compiler)};
    add(c, spec_arch_flags(spec));
    add(c, link_option_flags(spec));
    c.emplace_back("-o");
    c.emplace_back(output);
    // The compiler driver reads further arguments from this file, which keeps a long list of
    // inputs off the command line. It stands before the libraries because a traditional linker
    // takes from an archive only what earlier inputs still need.
    c.push_back("@" + std::string(rsp));
    if (spec.target && spec.target->android) {
        c.emplace_back(pjoin({spec.sysroot, "builtins", "libclang_rt.builtins-aarch64-android.a"}));
        for (const char* s : {"-landroid", "-llog", "-laaudio", "-lmediandk", "-lm", "-ldl", "-lc"}) c.push_back(s);
        return c;
    }
    // Users come before what they use: libavformat calls libavcodec, and all of them call
    // libavutil, which is therefore last.
    for (std::string_view lib : {"libavformat.a", "libavcodec.a", "libswresample.a", "libavutil.a"})
        c.emplace_back(pjoin({lists.ffmpeg_dir, lists.ffmpeg_sub, lib}));
    // The same system libraries for this computer and the Linux target.
    for (const char* s : {"-l:libssl.so.3", "-l:libcrypto.so.3", "-pthread", "-lm", "-ldl"}) c.push_back(s);
    return c;
}

}  // namespace launcher
