/* Stands in for a new version of the program in the end-to-end update test: it records which
   process it runs in, from which file and with which arguments, then ends with status 0. */

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* report = getenv("VORN_E2E_MARKER");
    if (report == NULL) {
        return 2;
    }
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[length < 0 ? 0 : length] = '\0';
    FILE* out = fopen(report, "w");
    if (out == NULL) {
        return 3;
    }
    fprintf(out, "%ld\n%s\n", (long)getpid(), exe);
    for (int i = 0; i < argc; ++i) {
        fprintf(out, "%s\n", argv[i]);
    }
    fclose(out);
    return 0;
}
