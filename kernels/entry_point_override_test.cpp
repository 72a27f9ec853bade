// The entry points under BSWAP_KERNEL: the first call reads it, and in one process, through the
// test-only choose_entry_point_kernels_again, every kernel's name in turn, names of levels, an
// unknown one and an empty one. Each function runs the named level's kernel where it can use it
// here, its own choice otherwise, and either way every element comes out byte-reversed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/entry_point.hpp"
#include "kernels/kernel_table.hpp"
#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"

namespace {

// The level whose kernels a value has the functions other than bswap_swap_bytes use: the named
// kernel's, the scalar levels' all the scalar kernels (bswap64's row); none for an unknown name.
std::optional<Level> width_level(const std::string& value) {
    const KernelInfo* named = find_kernel(value);
    if (named == nullptr) {
        return std::nullopt;
    }
#if defined(__x86_64__)
    return named->level == Level::reference || named->level == Level::movbe ? Level::bswap64 : named->level;
#else
    return named->level;
#endif
}

// The kernel `function` runs on `count` elements when BSWAP_KERNEL is `value`: the named level's
// for every function where the entry point can use all of them here, the rule's for every one
// otherwise.
std::string expected_kernel(bswap_function function, std::size_t count, const std::string& value) {
    const bool usable = !value.empty() && check_override(value, cpu_features());
    if (function == BSWAP_SWAP64) {
        return usable ? level_row(find_kernel(value)->level).swap_bytes.name
                      : choose_kernel(cpu_features(), cpu_identity()).kernel->name;
    }
    if (usable) {
        return level_row(*width_level(value)).kernel(function)->name;  // at every size: the user's choice
    }
    const WidthChoice choice = choose_width_kernels(function, cpu_features(), cpu_identity());
    return choice.for_bytes(count * choice.kernel->bits / 8).name;
}

// Every function's kernel, for data in the core's caches and for as much as the address space holds.
void expect_kernels(const std::string& value) {
    EXPECT_EQ(bswap_kernel_name(), expected_kernel(BSWAP_SWAP64, 0, value))
        << "BSWAP_KERNEL=" << value << " on " << describe(cpu_identity());
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        for (const std::size_t count : {std::size_t{0}, SIZE_MAX / 8}) {
            EXPECT_EQ(bswap_kernel_for(column.function, count), expected_kernel(column.function, count, value))
                << "BSWAP_KERNEL=" << value << ", function " << column.function << " on " << count << " elements";
        }
    }
}

// The first word of `output` that is not `input`'s with each `bits`-bit element byte-reversed.
Status check_words(const std::vector<std::uint64_t>& input, const std::uint64_t* output, unsigned bits) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint64_t expected = reversed_elements_bytewise(input[i], bits);
        if (output[i] != expected) {
            return Failure{"word " + std::to_string(i) + ": input " + hex64(input[i]) + ", expected " +
                           hex64(expected) + ", got " + hex64(output[i])};
        }
    }
    return ok();
}

// Runs `column`'s entry point over `words` 64-bit words at `offset` words past a 64-byte boundary
// (a copy's source one word further), against the oracle, with nothing outside written.
void check_function(const KernelColumn& column, std::uint32_t words, std::uint32_t offset, const std::string& value) {
    const std::size_t count = std::size_t{words} * 64 / column.bits;
    GuardedArray destination(words, 0x0E550000 + words * 8 + offset, offset);
    GuardedArray source(words, 0x5EC00000 + words * 8 + offset, (offset + 1) % 8);
    const std::vector<std::uint64_t> input =
        column.placement == Placement::in_place ? destination.contents() : source.contents();
    std::uint64_t* d = destination.data();
    const std::uint64_t* s = source.data();
    switch (column.function) {
        case BSWAP_SWAP16:
            bswap_swap16(d, count);
            break;
        case BSWAP_SWAP32:
            bswap_swap32(d, count);
            break;
        case BSWAP_SWAP64:
            bswap_swap_bytes(d, count);
            break;
        case BSWAP_COPY16:
            ASSERT_EQ(bswap_copy16(d, s, count), 0);
            break;
        case BSWAP_COPY32:
            ASSERT_EQ(bswap_copy32(d, s, count), 0);
            break;
        case BSWAP_COPY64:
            ASSERT_EQ(bswap_copy64(d, s, count), 0);
            break;
    }
    const std::string context = "BSWAP_KERNEL=" + value + ": " + bswap_kernel_for(column.function, count) +
                                " via the entry point, " + std::to_string(words) + " words at word " +
                                std::to_string(offset) + " of a 64-byte line";
    const Status reversed = column.bits == 64 && column.placement == Placement::in_place
                                ? check_reversal(input, d)
                                : check_words(input, d, column.bits);
    ASSERT_TRUE(reversed) << context << ": " << reversed.error();
    if (column.placement == Placement::copy) {
        EXPECT_EQ(source.contents(), input) << context << ": the source was written";
    }
    destination.expect_guards_untouched(context);
    source.expect_guards_untouched(context);
}

void check_every_function(const std::string& value) {
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        for (std::uint32_t offset = 0; offset < 8; ++offset) {
            for (const std::uint32_t words : {0u, 1u, 31u, 32u, 33u, 1027u}) {
                check_function(column, words, offset, value);
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// ctest sets BSWAP_KERNEL for this program (to swap32_scalar, a level no CPU's rule picks; elsewhere
// than on x86-64 swap32_portable, the one level): catches
// an entry point that no longer reads it.
TEST(EntryPointOverride, TheFirstCallReadsBswapKernel) {
    const char* value = std::getenv(KERNEL_OVERRIDE_VARIABLE);
    ASSERT_NE(value, nullptr) << "run by ctest with " << KERNEL_OVERRIDE_VARIABLE << " set";
    expect_kernels(value);
    check_every_function(value);
}

// Every kernel's name, an unknown and an empty one: catches a name the entry point ignores or takes
// where it cannot run it, a function that keeps an earlier choice, and a kernel that goes wrong only
// when it is the one an override picked.
TEST(EntryPointOverride, EachNameRunsItsLevelWhereItCanAndTheRulesChoiceOtherwise) {
    std::vector<std::string> values;
    for (const KernelInfo* kernel : all_kernels()) {
        values.emplace_back(kernel->name);
    }
    values.emplace_back("no_such_kernel");
    values.emplace_back("");
    for (const std::string& value : values) {
        choose_entry_point_kernels_again(value.c_str());
        expect_kernels(value);
        check_every_function(value);
        if (HasFatalFailure()) {
            return;
        }
    }
    choose_entry_point_kernels_again(nullptr);
    expect_kernels("");
}

// What a user writes, with the kernels it must give, spelled out: a kernel of one function names
// its level for every function. Where this CPU cannot run that level the rule's choice stands for
// every function, which the test above checks.
TEST(EntryPointOverride, ANameOfAnyFunctionPicksItsLevelForEveryFunction) {
    const struct {
        const char* value;
        Level level;
        const char* swap_bytes;  // bswap_swap_bytes' kernel, where the CPU runs it
        const char* copy16;      // and bswap_copy16's
    } cases[] = {
#if defined(__x86_64__)
        {"copy16_avx2", Level::avx2, "swap_bytes_avx2", "copy16_avx2"},
        {"swap16_avx512", Level::avx512, "swap_bytes_avx512", "copy16_avx512"},
        {"copy64_ssse3", Level::ssse3, "swap_bytes_ssse3", "copy16_ssse3"},
        {"swap32_scalar", Level::bswap64, "swap_bytes_bswap64", "copy16_scalar"},
        {"swap_bytes_movbe", Level::movbe, "swap_bytes_movbe", "copy16_scalar"},
        {"swap_bytes_reference", Level::reference, "swap_bytes_reference", "copy16_scalar"},
#else
        {"copy64_portable", Level::portable, "swap_bytes_portable", "copy16_portable"},
        {"swap_bytes_portable", Level::portable, "swap_bytes_portable", "copy16_portable"},
#endif
    };
    for (const auto& c : cases) {
        const KernelLevel& level = level_row(c.level);
        if (!runnable(level.swap_bytes, cpu_features()) ||
            (level.copy16.name != nullptr && !runnable(level.copy16, cpu_features()))) {
            continue;
        }
        choose_entry_point_kernels_again(c.value);
        EXPECT_STREQ(bswap_kernel_name(), c.swap_bytes) << "BSWAP_KERNEL=" << c.value;
        EXPECT_STREQ(bswap_kernel_of(BSWAP_COPY16), c.copy16) << "BSWAP_KERNEL=" << c.value;
        EXPECT_STREQ(bswap_kernel_for(BSWAP_COPY16, SIZE_MAX / 2), c.copy16) << "BSWAP_KERNEL=" << c.value;
    }
    choose_entry_point_kernels_again(nullptr);
}

}  // namespace
