// A stand-in for Wine in tests. Installed (by fake_wine_install) as "wine"
// with "wineserver" beside it, both the same program told apart by the name
// they are called by. Every call is journaled to journal.txt in the folder
// it was installed in; the Windows programs the launcher runs are played by
// the contract the launcher relies on:
//   wineboot --init         makes $WINEPREFIX/system.reg
//   bink2mp4.exe            no arguments: usage, exit 2; else converts every
//                           Bink stream of the .wmp containers that has no MP4
//   vrnttool.exe            no arguments: its banner; -x, -c, -i on archives
//                           in a small text form of this program's own
//   VARNHT_HDProject.exe    a block or model with an original: exit 5 and its
//                           .trb/.imgb written to the mod folder; else exit 0
//   VARNHT_ModelsHD.exe     writes the files named on "out <path>" lines of
//                           its instruction file; exit 0
//   Varnholt HD Models.exe  models every code (c + 3 digits) its description
//                           names into models/mod/chr/pc/<code>/bin; exit 0
//   wineserver              -p, -k: exit 0
// rules.txt beside it changes that per call: lines
// "<tool>[#n][:<argument>] <action>", tool being the program's lower-case
// file name ("wineboot", "wineserver"), #n only its n-th call (counting
// every call of the tool), :<argument> only calls whose first argument it
// is ("vrnttool.exe:-i"), actions applied in file order:
//   print <text>   prints a line          exit <n>     ends at once with n % 256
//   status <n>     does its work, then ends with n % 256 instead of its own code
//   crash          Wine's crash line, exit 5
//   hang           never ends             slow <ms>    pause per frame
//   no-output      writes no output files
//   omit <name>    the models tool leaves out the output file of that name
//   detach         leaves a process running in a session of its own (as
//                  Wine's server does when it goes into the background),
//                  its id added to detached.txt beside the fake, then goes on
// A server that does not answer: "wineserver#2 hang" (the second call is
// the end of the server that the first one kept).
// Windows paths ("Z:\..." or relative with backslashes) are resolved as
// Wine does, ignoring case.
#include "shared/zo_system/base/lower.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string self_dir;

std::string base_name(const std::string& p) {
    size_t s = p.find_last_of("/\\");
    return s == std::string::npos ? p : p.substr(s + 1);
}

bool read_file(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

bool write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return bool(f);
}

void make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A host path for a Windows one, each element found ignoring case; elements
// that do not exist keep their spelling (for outputs).
std::string host_path(const std::string& win) {
    std::string p = win;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
    std::string at = p.starts_with("/") ? "" : ".";
    std::stringstream ss(p);
    std::string el;
    while (std::getline(ss, el, '/')) {
        if (el.empty() || el == ".") continue;
        std::string exact = at + "/" + el;
        if (!exists(exact)) {
            if (DIR* d = opendir(at.empty() ? "/" : at.c_str())) {
                while (dirent* e = readdir(d))
                    if (ascii_lower(e->d_name) == ascii_lower(el)) {
                        exact = at + "/" + e->d_name;
                        break;
                    }
                closedir(d);
            }
        }
        at = exact;
    }
    if (at.empty()) at = "/";
    return at.starts_with("./") ? at.substr(2) : at;
}

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "?";
}

// Appends the call to the journal and returns how many calls of this tool
// came before it (counting this one).
int journal(const std::string& caller, const std::string& tool, int argc, char** argv) {
    std::string text, old;
    read_file(self_dir + "/journal.txt", &old);
    int n = 1;
    std::string mark = "tool " + tool + "\n";
    for (size_t at = old.find(mark); at != std::string::npos; at = old.find(mark, at + 1))
        if (at == 0 || old[at - 1] == '\n') n++;
    text += "call " + caller + "\n";
    text += "tool " + tool + "\n";
    for (int i = 1; i < argc; i++) text += std::string("arg ") + argv[i] + "\n";
    text += "cwd " + cwd() + "\n";
    for (const char* v : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"})
        if (const char* val = getenv(v)) text += std::string("env ") + v + "=" + val + "\n";
    text += "end\n";
    FILE* f = fopen((self_dir + "/journal.txt").c_str(), "a");
    if (f) {
        fputs(text.c_str(), f);
        fclose(f);
    }
    return n;
}

struct Rules {
    int slow_ms = 0;
    bool no_output = false;
    int status = -1;                // the exit code in place of the tool's own; -1 keeps it
    std::vector<std::string> omit;  // output file names left out
};

// Runs the rules for this call (first_arg: the program's first argument);
// returns when the call goes on to its normal behaviour.
Rules apply_rules(const std::string& tool, int nth, const std::string& first_arg) {
    Rules r;
    std::string text;
    if (!read_file(self_dir + "/rules.txt", &text)) return r;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        // The tool's own name may hold blanks ("varnholt hd models.exe").
        bool named = line.compare(0, tool.size(), tool) == 0 && line.size() > tool.size() &&
                     (line[tool.size()] == ' ' || line[tool.size()] == '#' || line[tool.size()] == ':');
        size_t sp = line.find(' ', named ? tool.size() : 0);
        if (sp == std::string::npos) sp = line.size();
        std::string who = line.substr(0, sp), what = sp < line.size() ? line.substr(sp + 1) : "";
        size_t colon = who.find(':');
        if (colon != std::string::npos) {
            if (who.substr(colon + 1) != first_arg) continue;
            who = who.substr(0, colon);
        }
        size_t hash = who.find('#');
        if (hash != std::string::npos) {
            if (atoi(who.c_str() + hash + 1) != nth) continue;
            who = who.substr(0, hash);
        }
        if (who != tool) continue;
        std::string action = what.substr(0, what.find(' '));
        std::string rest = what.find(' ') == std::string::npos ? "" : what.substr(what.find(' ') + 1);
        if (action == "print") {
            printf("%s\n", rest.c_str());
            fflush(stdout);
        } else if (action == "exit") {
            exit(atoi(rest.c_str()) & 255);
        } else if (action == "status") {
            r.status = atoi(rest.c_str()) & 255;
        } else if (action == "crash") {
            fprintf(stderr, "wine: Unhandled page fault on read access to 00000000 at address 00401A2B "
                            "(thread 0024), starting debugger...\n");
            exit(5);
        } else if (action == "hang") {
            for (;;) pause();
        } else if (action == "detach") {
            fflush(stdout);
            if (fork() == 0) {
                setsid();
                int null_fd = open("/dev/null", O_RDWR);
                for (int fd = 0; fd < 3; fd++) dup2(null_fd, fd);
                if (FILE* f = fopen((self_dir + "/detached.txt").c_str(), "a")) {
                    fprintf(f, "%d\n", int(getpid()));
                    fclose(f);
                }
                for (;;) pause();
            }
        } else if (action == "slow") {
            r.slow_ms = atoi(rest.c_str());
        } else if (action == "no-output") {
            r.no_output = true;
        } else if (action == "omit") {
            r.omit.push_back(ascii_lower(rest));
        }
    }
    return r;
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An MP4 of a sort: a real "ftyp" box, then a note of what it stands for.
std::string fake_mp4(const std::string& what) {
    std::string box("\0\0\0\x18"
                    "ftypisom\0\0\x02\0isomiso2",
                    24);
    return box + "fake movie of " + what + "\n";
}

int bink2mp4(int argc, char** argv, const Rules& rules) {
    if (argc <= 2) {
        printf("bink2mp4: Bink 2 to MP4 converter\n"
               "usage: bink2mp4 --dll <bink2w32.dll> --ffmpeg <ffmpeg.exe> --threads <n> all <in> <out>\n");
        return 2;
    }
    std::map<std::string, std::string> opt;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a.starts_with("--") && i + 1 < argc) opt[a] = argv[++i];
        else rest.push_back(a);
    }
    if (!exists(host_path(opt["--dll"]))) {
        printf("bink2mp4: cannot load %s\n", opt["--dll"].c_str());
        return 1;
    }
    if (!exists(host_path(opt["--ffmpeg"]))) {
        printf("bink2mp4: no ffmpeg at %s\n", opt["--ffmpeg"].c_str());
        return 1;
    }
    if (atoi(opt["--threads"].c_str()) < 1 || rest.size() != 3 || rest[0] != "all") {
        printf("bink2mp4: bad arguments\n");
        return 1;
    }
    std::string in = host_path(rest[1]), out = host_path(rest[2]);
    std::vector<std::string> names;
    if (DIR* d = opendir(in.c_str())) {
        while (dirent* e = readdir(d))
            if (ascii_lower(e->d_name).ends_with(".wmp")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FILE* f = fopen((in + "/" + name).c_str(), "rb");
        if (!f) continue;
        unsigned char head[48];
        std::vector<std::pair<uint32_t, uint32_t>> streams;  // offset, frames
        if (fread(head, 1, 16, f) == 16 && !memcmp(head, "WMP", 3)) {
            long off = 16;
            while (streams.size() < 256 && fseek(f, off, SEEK_SET) == 0 && fread(head, 1, 48, f) == 48 &&
                   !memcmp(head, "KB2", 3)) {
                streams.emplace_back(uint32_t(off), le32(head + 8));
                uint32_t len = le32(head + 4);
                if (len == 0) break;
                off += long(len) + 8;
            }
        }
        fclose(f);
        std::string stem = name.substr(0, name.size() - 4);
        for (auto [offset, frames] : streams) {
            std::string mp4 = offset == 16 ? stem + ".mp4" : stem + "_" + std::to_string(offset) + ".mp4";
            if (exists(out + "/" + mp4)) continue;
            printf("%s\\%s: %u frames at 29.97 fps -> %s\n", rest[1].c_str(), name.c_str(), frames, mp4.c_str());
            fflush(stdout);
            std::string tmp = out + "/" + mp4.substr(0, mp4.size() - 4) + ".tmp.mp4";
            if (!rules.no_output) write_file(tmp, fake_mp4(name));
            for (uint32_t i = 1; i <= frames; i++) {
                if (rules.slow_ms) usleep(useconds_t(rules.slow_ms) * 1000);
                printf("frame %u of %u\r", i, frames);
                fflush(stdout);
            }
            if (!rules.no_output) rename(tmp.c_str(), (out + "/" + mp4).c_str());
            printf("\ndone in 0.1 s\n");
            fflush(stdout);
        }
    }
    return 0;
}

// The archives of the fake vrnttool: "FAKEVRNT\n", then per entry its
// relative path, a line feed, its size in decimal, a line feed and its bytes.
using Archive = std::vector<std::pair<std::string, std::string>>;

bool archive_read(const std::string& path, Archive* a) {
    std::string s;
    if (!read_file(path, &s) || !s.starts_with("FAKEVRNT\n")) return false;
    size_t at = 9;
    while (at < s.size()) {
        size_t nl = s.find('\n', at), nl2 = nl == std::string::npos ? nl : s.find('\n', nl + 1);
        if (nl2 == std::string::npos) return false;
        std::string name = s.substr(at, nl - at);
        size_t size = strtoull(s.c_str() + nl + 1, nullptr, 10);
        if (nl2 + 1 + size > s.size()) return false;
        a->emplace_back(name, s.substr(nl2 + 1, size));
        at = nl2 + 1 + size;
    }
    return true;
}

bool archive_write(const std::string& path, const Archive& a) {
    std::string s = "FAKEVRNT\n";
    for (const auto& [name, data] : a) s += name + "\n" + std::to_string(data.size()) + "\n" + data;
    return write_file(path, s);
}

void archive_collect(const std::string& root, const std::string& rel, Archive* a) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string data;
        if (is_dir(root + "/" + r)) archive_collect(root, r, a);
        else if (read_file(root + "/" + r, &data)) a->emplace_back(r, data);
    }
}

std::string strip_archive_suffix(const std::string& p) {
    return ascii_lower(p).ends_with(".win32.bin") ? p.substr(0, p.size() - 10) : p;
}

int vrnttool(int argc, char** argv, const Rules& rules) {
    if (argc <= 2) {
        printf("VRNT extract/repack tool\nusage: vrnttool -x -vrnt <filelist> <archive> | -c <filelist> <folder> | "
               "-i <filelist> <archive> <file>\n");
        return 1;
    }
    std::string mode = argv[2];
    if (mode == "-x" && argc == 6) {
        std::string arc = host_path(argv[5]);
        Archive a;
        if (!archive_read(arc, &a)) {
            printf("vrnttool: %s is not an archive\n", argv[5]);
            return 1;
        }
        std::string dir = strip_archive_suffix(arc);
        for (const auto& [name, data] : a) {
            std::string p = dir + "/" + name;
            make_dirs(p.substr(0, p.rfind('/')));
            if (!rules.no_output) write_file(p, data);
        }
        printf("extracted %zu files\n", a.size());
        return 0;
    }
    if (mode == "-c" && argc == 5) {
        std::string dir = host_path(argv[4]);
        Archive a;
        archive_collect(dir, "", &a);
        if (!rules.no_output) archive_write(dir + ".win32.bin", a);
        printf("packed %zu files\n", a.size());
        return 0;
    }
    if (mode == "-i" && argc == 6) {
        std::string arc = host_path(argv[4]), file = argv[5];
        Archive a;
        std::string data;
        if (!archive_read(arc, &a) || !read_file(host_path(file), &data)) {
            printf("vrnttool: cannot put %s into %s\n", argv[5], argv[4]);
            return 1;
        }
        std::replace(file.begin(), file.end(), '\\', '/');
        bool found = false;
        for (auto& [name, old] : a)
            if (ascii_lower(name) == ascii_lower(file)) old = data, found = true;
        if (!found) a.emplace_back(file, data);
        if (!rules.no_output) archive_write(arc, a);
        return 0;
    }
    printf("vrnttool: bad arguments\n");
    return 1;
}

int hdproject(int argc, char** argv, const Rules& rules) {
    if (argc < 6) return 1;
    std::string name = argv[2], orig = host_path(argv[3]), mod = host_path(argv[4]);
    std::string data;
    if (!read_file(orig + "/" + name + ".trb", &data)) {
        printf("%s: nothing to change\n", name.c_str());
        return 0;
    }
    make_dirs(mod);
    if (!rules.no_output)
        for (const char* ext : {".trb", ".imgb"}) write_file(mod + "/" + name + ext, data + "+hd" + ext);
    printf("%s: put in\n", name.c_str());
    return 5;
}

int modelshd(int argc, char** argv, const Rules& rules) {
    std::string text;
    if (argc < 3 || !read_file(host_path(argv[2]), &text)) return 1;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        if (line.starts_with("out ") && !rules.no_output) {
            std::string p = host_path(line.substr(4));
            make_dirs(p.substr(0, p.rfind('/')));
            write_file(p, "hd model from " + std::string(argv[2]) + "\n");
        }
    return 0;
}

int hdmodels(int argc, char** argv, const Rules& rules) {
    std::string text;
    if (argc < 3 || !read_file(host_path(argv[2]), &text)) {
        printf("cannot read %s\n", argc < 3 ? "" : argv[2]);
        return 1;
    }
    std::vector<std::string> codes;
    for (size_t i = 0; i + 4 <= text.size(); i++)
        if ((text[i] == 'c' || text[i] == 'C') && isdigit(text[i + 1]) && isdigit(text[i + 2]) &&
            isdigit(text[i + 3]) && (i + 4 == text.size() || !isdigit(text[i + 4])) &&
            (i == 0 || !isalnum(static_cast<unsigned char>(text[i - 1]))))
            codes.push_back(ascii_lower(text.substr(i, 4)));
    for (const std::string& code : codes) {
        std::string dir = "models/mod/chr/pc/" + code + "/bin";
        make_dirs(dir);
        for (const char* ext : {".trb", ".imgb"}) {
            std::string orig;
            read_file("models/orig/chr/pc/" + code + "/bin/" + code + ".win32" + ext, &orig);
            std::string name = code + ".win32" + ext;
            bool omitted = std::find(rules.omit.begin(), rules.omit.end(), name) != rules.omit.end();
            if (!rules.no_output && !omitted) write_file(dir + "/" + name, orig + "model by " + argv[2] + "\n");
        }
        printf("made %s\n", code.c_str());
    }
    return 0;
}

// The call's normal behaviour: its exit code.
int run_program(const std::string& program, const std::string& tool, int argc, char** argv, const Rules& rules) {
    if (tool == "wineboot") {
        const char* prefix = getenv("WINEPREFIX");
        if (!prefix || argc < 3 || std::string(argv[2]) != "--init") return 1;
        make_dirs(prefix);
        write_file(std::string(prefix) + "/system.reg", "WINE REGISTRY Version 2\n");
        return 0;
    }
    if (!exists(host_path(program))) {
        fprintf(stderr, "wine: cannot find '%s'\n", program.c_str());
        return 53;
    }
    if (tool == "bink2mp4.exe") return bink2mp4(argc, argv, rules);
    if (tool == "vrnttool.exe") return vrnttool(argc, argv, rules);
    if (tool == "varnht_hdproject.exe") return hdproject(argc, argv, rules);
    if (tool == "varnht_modelshd.exe") return modelshd(argc, argv, rules);
    if (tool == "varnholt hd models.exe") return hdmodels(argc, argv, rules);
    printf("%s ran\n", program.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string me = argv[0];
    size_t slash = me.rfind('/');
    self_dir = slash == std::string::npos ? "." : me.substr(0, slash);
    std::string caller = base_name(me);

    if (caller == "wineserver") {
        Rules r = apply_rules("wineserver", journal(caller, "wineserver", argc, argv), argc > 1 ? argv[1] : "");
        return r.status >= 0 ? r.status : 0;
    }
    if (argc < 2) {
        printf("Usage: wine PROGRAM [ARGUMENTS...]\n");
        return 1;
    }
    std::string program = argv[1];
    std::string tool = ascii_lower(base_name(program));
    Rules rules = apply_rules(tool, journal(caller, tool, argc, argv), argc > 2 ? argv[2] : "");
    int code = run_program(program, tool, argc, argv, rules);
    return rules.status >= 0 ? rules.status : code;
}
