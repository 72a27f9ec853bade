// What a user of Highway would write instead of this library: one byte-table shuffle per vector,
// compiled for every target Highway knows and picked at run time by its dynamic dispatch. Each is
// a pass like the others: pass(buffer, words), the source after the destination for a copy.
#include "throughput/measure/highway_passes.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "throughput/measure/highway_passes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace bswap_highway {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Byte k of each element of `Bytes` bytes from byte Bytes - 1 - k: index i ^ (Bytes - 1), which
// stays within the 16-byte block TableLookupBytes reads from. The tail one element at a time.
template <std::size_t Bytes>
void Reverse(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto indices = hn::Xor(hn::Iota(d, 0), hn::Set(d, static_cast<std::uint8_t>(Bytes - 1)));
    std::size_t i = 0;
    for (; i + lanes <= bytes; i += lanes) {
        hn::StoreU(hn::TableLookupBytes(hn::LoadU(d, src + i), indices), d, dst + i);
    }
    for (; i + Bytes <= bytes; i += Bytes) {
        std::uint8_t element[Bytes];
        for (std::size_t k = 0; k < Bytes; ++k) {
            element[k] = src[i + Bytes - 1 - k];
        }
        for (std::size_t k = 0; k < Bytes; ++k) {
            dst[i + k] = element[k];
        }
    }
}

void Reverse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
    Reverse<2>(dst, src, bytes);
}
void Reverse4(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
    Reverse<4>(dst, src, bytes);
}
void Reverse8(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
    Reverse<8>(dst, src, bytes);
}

}  // namespace HWY_NAMESPACE
}  // namespace bswap_highway
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace bswap_highway {
HWY_EXPORT(Reverse2);
HWY_EXPORT(Reverse4);
HWY_EXPORT(Reverse8);
}  // namespace bswap_highway

namespace {

std::uint8_t* bytes_of(std::uint64_t* words) {
    return reinterpret_cast<std::uint8_t*>(words);
}

}  // namespace

const char* highway_target() {
    // Highway numbers its targets best first, lowest bit first.
    const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    return targets == 0 ? "none" : hwy::TargetName(targets & -targets);
}

void highway_swap16(std::uint64_t* buffer, std::uint32_t words) {
    HWY_DYNAMIC_DISPATCH(bswap_highway::Reverse2)(bytes_of(buffer), bytes_of(buffer), std::size_t{words} * 8);
}
void highway_swap32(std::uint64_t* buffer, std::uint32_t words) {
    HWY_DYNAMIC_DISPATCH(bswap_highway::Reverse4)(bytes_of(buffer), bytes_of(buffer), std::size_t{words} * 8);
}
void highway_swap64(std::uint64_t* buffer, std::uint32_t words) {
    HWY_DYNAMIC_DISPATCH(bswap_highway::Reverse8)(bytes_of(buffer), bytes_of(buffer), std::size_t{words} * 8);
}
void highway_copy16(std::uint64_t* buffer, std::uint32_t words) {
    HWY_DYNAMIC_DISPATCH(bswap_highway::Reverse2)(bytes_of(buffer), bytes_of(buffer + words), std::size_t{words} * 8);
}
void highway_copy32(std::uint64_t* buffer, std::uint32_t words) {
    HWY_DYNAMIC_DISPATCH(bswap_highway::Reverse4)(bytes_of(buffer), bytes_of(buffer + words), std::size_t{words} * 8);
}
void highway_copy64(std::uint64_t* buffer, std::uint32_t words) {
    HWY_DYNAMIC_DISPATCH(bswap_highway::Reverse8)(bytes_of(buffer), bytes_of(buffer + words), std::size_t{words} * 8);
}
#endif
