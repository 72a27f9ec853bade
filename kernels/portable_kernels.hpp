// The kernels of a CPU other than x86-64: C++ loops the compiler builds for the target, one element
// at a time through memcpy, so any byte alignment. The table's only row there (kernel_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The signatures of the x86-64 kernels of each column (kernels.hpp), so the table and the entry
// points take them alike.
void swap_bytes_portable(std::uint64_t* elements, std::uint32_t count);
void swap16_portable(void* elements, std::size_t count);
void swap32_portable(void* elements, std::size_t count);
int copy16_portable(void* destination, const void* source, std::size_t count);
int copy32_portable(void* destination, const void* source, std::size_t count);
int copy64_portable(void* destination, const void* source, std::size_t count);
}
