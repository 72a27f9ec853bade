// Every function of the library at the end of a program's life: from an atexit handler registered
// before the library's first call, and from a global object's destructor. Both run after whatever
// the library would have registered for exit on its first call, so a library with a static object
// to destroy would be read after its destruction here (valgrind and ASan see it). Exit status 1
// after the failing case's line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kernels/every_function_check.h"

namespace {

void at_exit() {
    if (check_every_function("in an atexit handler") != 0) {
        _exit(1);
    }
    std::puts("in an atexit handler: every function gave the oracle's answer");
}

// Built before main, so before the library's first call; destroyed after main, before at_exit runs.
struct CallsTheLibraryWhenDestroyed {
    CallsTheLibraryWhenDestroyed() {
        if (std::atexit(at_exit) != 0) {
            std::fputs("atexit failed\n", stderr);
            _exit(1);
        }
    }
    ~CallsTheLibraryWhenDestroyed() {
        if (check_every_function("in a global object's destructor") != 0) {
            _exit(1);
        }
        std::puts("in a global object's destructor: every function gave the oracle's answer");
    }
};

CallsTheLibraryWhenDestroyed last_user;

}  // namespace

int main() {
    if (check_every_function("in main") != 0) {
        return 1;
    }
    std::printf("in main: every function gave the oracle's answer (%s)\n", bswap_kernel_name());
    return 0;
}
