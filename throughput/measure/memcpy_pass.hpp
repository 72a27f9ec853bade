// The C library's memcpy as a candidate for the out-of-place limit, and the widest vector register
// its code uses here, read back from the code the dynamic linker chose.
#pragma once

#include <cstdint>

// The C library's memcpy from the source after the destination, called through a volatile pointer
// so that the compiler can neither inline it nor replace it with its own copy.
inline constexpr const char* MEMCPY_PASS = "outofplace_memcpy";
void outofplace_memcpy(std::uint64_t* buffer, std::uint32_t words);

// The widest vector register, in bytes, in the first instructions of the memcpy this process runs
// (the library picks its code by the CPU: glibc 2.36 ran __memmove_avx512_unaligned_erms, zmm, on a
// Zen 5 guest), or `widest` where that code cannot be read back or names no vector register.
unsigned memcpy_vector_bytes(unsigned widest);
