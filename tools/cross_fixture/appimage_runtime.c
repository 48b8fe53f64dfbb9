/* A small AppImage runtime for the launcher's tests, built static for x86_64
 * and aarch64. It keeps the outward behaviour of a type 2 runtime: the
 * squashfs image starts where this ELF file ends; "--appimage-extract"
 * unpacks it into ./squashfs-root; with APPIMAGE_EXTRACT_AND_RUN=1 (or
 * "--appimage-extract-and-run") it unpacks it into a fresh temporary folder,
 * runs AppRun from there with APPIMAGE, APPDIR and ARGV0 set, removes the
 * folder and exits with AppRun's exit code. It never mounts the image: a
 * plain start unpacks and runs too. The unpacking is done by unsquashfs
 * (squashfs-tools), found on PATH. */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Where the ELF file ends: past its section header table or its last
 * segment, whichever lies further. 0 when the header cannot be read. */
static unsigned long long elf_end(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf64_Ehdr eh;
    unsigned long long end = 0;
    if (pread(fd, &eh, sizeof eh, 0) == (ssize_t)sizeof eh && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64) {
        end = eh.e_shoff + (unsigned long long)eh.e_shentsize * eh.e_shnum;
        for (unsigned i = 0; i < eh.e_phnum; i++) {
            Elf64_Phdr ph;
            if (pread(fd, &ph, sizeof ph, (off_t)(eh.e_phoff + (unsigned long long)i * eh.e_phentsize)) !=
                (ssize_t)sizeof ph)
                break;
            if (ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
        }
    }
    close(fd);
    return end;
}

/* Runs unsquashfs on the image inside self; its exit code, or 127 when it
 * cannot be started. */
static int unpack(const char* self, unsigned long long offset, const char* dest) {
    char off[32];
    snprintf(off, sizeof off, "%llu", offset);
    pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        char* argv[] = {"unsquashfs", "-q", "-n", "-f", "-d", (char*)dest, "-o", off, (char*)self, NULL};
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
        execvp(argv[0], argv);
        fprintf(stderr, "appimage runtime: cannot start unsquashfs: %s\n", strerror(errno));
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : 127;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st, (void)flag, (void)ftw;
    remove(path);
    return 0;
}

static int extract_and_run(const char* self, unsigned long long offset, char** argv) {
    const char* tmp = getenv("TMPDIR");
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s/appimage_extracted_XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(dir)) {
        fprintf(stderr, "appimage runtime: cannot make a folder in %s: %s\n", tmp && *tmp ? tmp : "/tmp",
                strerror(errno));
        return 1;
    }
    int rc = unpack(self, offset, dir);
    if (rc != 0) {
        fprintf(stderr, "appimage runtime: cannot unpack the image (unsquashfs: %d)\n", rc);
    } else {
        char apprun[PATH_MAX + 16];
        snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
        setenv("APPIMAGE", self, 1);
        setenv("APPDIR", dir, 1);
        setenv("ARGV0", argv[0], 1);
        pid_t pid = fork();
        if (pid == 0) {
            argv[0] = apprun;
            execv(apprun, argv);
            fprintf(stderr, "appimage runtime: cannot run %s: %s\n", apprun, strerror(errno));
            _exit(127);
        }
        int st = 0;
        while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        rc = pid < 0 ? 127 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return rc;
}

int main(int argc, char** argv) {
    (void)argc;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "appimage runtime: cannot find its own file\n");
        return 1;
    }
    self[n] = 0;
    unsigned long long offset = elf_end(self);
    if (offset == 0) {
        fprintf(stderr, "appimage runtime: cannot read its own ELF header\n");
        return 1;
    }
    if (argv[1] && strcmp(argv[1], "--appimage-extract") == 0) return unpack(self, offset, "squashfs-root");
    if (argv[1] && strcmp(argv[1], "--appimage-extract-and-run") == 0) {
        argv[1] = argv[0];
        return extract_and_run(self, offset, argv + 1);
    }
    return extract_and_run(self, offset, argv);
}
