/* Reads Corvanthile.cfg from the working folder and writes back every line
 * it read, as "cfg KEY=VALUE". */
#include "zqr_runtime.h"

#include <string.h>

int zqr_cfg_report(FILE* out) {
    FILE* f = fopen("Corvanthile.cfg", "r");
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
