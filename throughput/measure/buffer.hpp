// A buffer of 64-bit elements that reports a failed allocation to its caller. It is aligned to
// and sized in 2 MiB and asks for transparent huge pages: a buffer on physically contiguous
// memory maps onto the physically indexed L2 and L3 the same way in every run, where one on
// scattered 4 KiB pages can collide with itself in the cache differently from run to run.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

class AlignedBuffer {
public:
    static constexpr std::size_t ALIGNMENT = std::size_t{2} << 20;

    // Empty (data() == nullptr) when the allocation failed.
    static AlignedBuffer allocate(std::size_t bytes) {
        AlignedBuffer buffer;
        const std::size_t rounded = (bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
        buffer.data_.reset(static_cast<std::uint64_t*>(std::aligned_alloc(ALIGNMENT, rounded)));
        if (buffer.data_) {
            // Advice only: without huge pages the buffer still works, on 4 KiB pages.
            buffer.huge_pages_ = madvise(buffer.data_.get(), rounded, MADV_HUGEPAGE) == 0;
        }
        return buffer;
    }

    std::uint64_t* data() const { return data_.get(); }
    bool huge_pages_advised() const { return huge_pages_; }

private:
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint64_t, Free> data_;
    bool huge_pages_ = false;
};
