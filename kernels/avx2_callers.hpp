// The public functions called by name from code built for AVX2 (-mavx2), where the header swaps
// arrays of up to 2 KiB in the caller's own vectors: what a program built that way runs. Call them
// only where the CPU has AVX2.
#pragma once

#include <cstddef>

void avx2_caller_swap16(void* elements, std::size_t count);
void avx2_caller_swap32(void* elements, std::size_t count);
void avx2_caller_swap64(void* elements, std::size_t count);
int avx2_caller_copy16(void* destination, const void* source, std::size_t count);
int avx2_caller_copy32(void* destination, const void* source, std::size_t count);
int avx2_caller_copy64(void* destination, const void* source, std::size_t count);
