// A test array filled by the generator, 64-byte aligned (enough for every vector width) or a given
// number of elements past a 64-byte boundary, with at least one 64-byte block of guard elements on
// each side so that a write past either end shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rng/rng.hpp"

class GuardedArray {
public:
    static constexpr std::size_t GUARD = 8;
    static constexpr std::uint64_t GUARD_VALUE = 0xA5A5A5A5A5A5A5A5u;

    // offset: elements between the 64-byte boundary and element 0; the guard before grows by as many.
    GuardedArray(std::uint32_t count, std::uint32_t seed, std::uint32_t offset = 0)
        : count_(count), front_(GUARD + offset) {
        const std::size_t bytes = (front_ + count + GUARD) * sizeof(std::uint64_t);
        storage_.reset(static_cast<std::uint64_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        for (std::size_t i = 0; i < front_; ++i) {
            storage_.get()[i] = GUARD_VALUE;
        }
        for (std::size_t i = 0; i < GUARD; ++i) {
            storage_.get()[front_ + count + i] = GUARD_VALUE;
        }
        RngState state;
        rng_init(state, seed);
        fill_test_data(state, data(), count);
    }

    std::uint64_t* data() { return storage_.get() + front_; }
    std::vector<std::uint64_t> contents() { return {data(), data() + count_}; }

    void expect_guards_untouched(const std::string& context) {
        for (std::size_t i = 0; i < front_; ++i) {
            EXPECT_EQ(storage_.get()[i], GUARD_VALUE) << context << ": guard before element 0 written";
        }
        for (std::size_t i = 0; i < GUARD; ++i) {
            EXPECT_EQ(storage_.get()[front_ + count_ + i], GUARD_VALUE) << context << ": guard after the end written";
        }
    }

private:
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::uint32_t count_;
    std::size_t front_;  // guard elements before element 0
    std::unique_ptr<std::uint64_t, Free> storage_;
};
