/* A tiny Windows console program for the smoke test under the real Wine:
   prints its arguments and working folder, writes them to echo_out.txt in
   that folder, and ends with exit code 3. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    char cwd[MAX_PATH];
    FILE* out = fopen("echo_out.txt", "w");
    GetCurrentDirectoryA(sizeof cwd, cwd);
    printf("cwd %s\n", cwd);
    for (int i = 1; i < argc; i++) {
        printf("arg %s\n", argv[i]);
        if (out) fprintf(out, "%s\n", argv[i]);
    }
    if (out) fclose(out);
    return 3;
}
