// A 64-byte aligned buffer of 64-bit elements that reports a failed allocation to its caller.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

class AlignedBuffer {
public:
    static constexpr std::size_t ALIGNMENT = 64;

    // Empty (data() == nullptr) when the allocation failed.
    static AlignedBuffer allocate(std::size_t bytes) {
        AlignedBuffer buffer;
        const std::size_t rounded = (bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
        buffer.data_.reset(static_cast<std::uint64_t*>(std::aligned_alloc(ALIGNMENT, rounded)));
        return buffer;
    }

    std::uint64_t* data() const { return data_.get(); }

private:
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint64_t, Free> data_;
};
