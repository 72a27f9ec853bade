// The benchmark's buffer size and its three-line report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::uint32_t ELEMENT_COUNT = 0x400000;
inline constexpr std::size_t BUFFER_BYTES = std::size_t{ELEMENT_COUNT} * sizeof(std::uint64_t);
inline constexpr std::size_t BUFFER_ALIGNMENT = 16;
static_assert(BUFFER_BYTES == 0x2000000);

inline constexpr const char* REPORT_FORMAT = "Reference: %llu cycles\nSSE2: %llu cycles\n%f%% Slower\n";

// 100 - 100 * reference / sse2, each step rounded in double precision. Positive when the SSE2 pass
// took more cycles. A zero sse2 count gives -infinity, or NaN when both are zero.
double slowdown_percentage(std::uint64_t reference_cycles, std::uint64_t sse2_cycles);

// Formats the report and writes it to the stream's descriptor with one write(2), more only when a
// write is short. Returns false when the report did not reach the destination (errno tells why);
// a regular file is then left as it was before.
bool write_report(std::FILE* out, std::uint64_t reference_cycles, std::uint64_t sse2_cycles);
