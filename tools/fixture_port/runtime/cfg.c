/* Reads Corvanthile.cfg from the program's own folder, as the game does,
 * and writes back every line it read, as "cfg KEY=VALUE". */
#include "zqr_runtime.h"

#include <string.h>
#include <unistd.h>

/* The path of Corvanthile.cfg beside the running program; the bare name
 * (the working folder) only when the program's own path is unknown. */
static void cfg_path(char* buf, size_t size) {
    static const char NAME[] = "Corvanthile.cfg";
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    char* slash = NULL;
    if (n > 0) {
        buf[n] = 0;
        slash = strrchr(buf, '/');
    }
    if (!slash || (size_t)(slash + 1 - buf) + sizeof NAME > size) {
        memcpy(buf, NAME, sizeof NAME);
        return;
    }
    memcpy(slash + 1, NAME, sizeof NAME);
}

int zqr_cfg_report(FILE* out) {
    char path[4096];
    cfg_path(path, sizeof path);
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(out, "no Corvanthile.cfg\n");
        return 1;
    }
    char line[4096];
    unsigned n = 0;
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        fprintf(out, "cfg %s\n", line);
        n++;
    }
    fclose(f);
    fprintf(out, "read Corvanthile.cfg: %u lines\n", n);
    return 0;
}
