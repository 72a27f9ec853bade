// For override_message_test.py: eight threads make the library's first calls at once, each
// calling every function twice, then the program prints bswap_swap64's kernel. Whatever
// BSWAP_KERNEL holds, the library says at most one line.
#define BSWAP_NO_INLINE
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "bswap/bswap.h"

int main() {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&go] {
            while (!go.load()) {
            }
            std::uint64_t elements[100] = {};
            std::uint64_t copies[100];
            for (int round = 0; round < 2; ++round) {
                bswap_swap16(elements, 400);
                bswap_swap32(elements, 200);
                bswap_swap64(elements, 100);
                bswap_swap_bytes(elements, 100);
                (void)bswap_copy16(copies, elements, 400);
                (void)bswap_copy32(copies, elements, 200);
                (void)bswap_copy64(copies, elements, 100);
                (void)bswap_kernel_for(BSWAP_COPY16, 100);
                (void)bswap_kernel_of(BSWAP_SWAP32);
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("%s\n", bswap_kernel_name());
    return 0;
}
