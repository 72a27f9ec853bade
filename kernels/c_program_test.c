/* A C program linked with the archive users link and libc alone (no C++ runtime): every function
 * from main, and again from an atexit handler registered before the library's first call, when the
 * library's own state must still be there. */
#include <stdlib.h>
#include <unistd.h>

#include "every_function_check.h"

static void at_exit(void) {
    if (check_every_function("at exit") != 0) {
        _exit(1);
    }
    fputs("at exit: every function gave the oracle's answer\n", stdout);
}

int main(void) {
    if (atexit(at_exit) != 0) {
        fputs("atexit failed\n", stderr);
        return 1;
    }
    if (check_every_function("in main") != 0) {
        return 1;
    }
    printf("in main: every function gave the oracle's answer (%s)\n", bswap_kernel_name());
    return 0;
}
