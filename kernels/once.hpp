// A value computed on first use, without a lock, a guard or a destructor: constinit storage of
// atomic words. Threads that race on the first use each compute the same value and store it; the
// value is published by the flag stored after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class Once {
    static_assert(std::is_trivially_copyable_v<T>, "stored as raw words");

public:
    constexpr Once() = default;

    // The value `compute()` gives, computed on the first call (by every thread that races on it).
    template <typename Compute>
    T get(Compute compute) {
        if (ready_.load(std::memory_order_acquire)) {
            return load();
        }
        const T value = compute();
        set(value);
        return value;
    }

    // Stores `value` as though computed now (a test's new first call).
    void set(const T& value) {
        std::uint64_t words[WORDS] = {};
        std::memcpy(words, &value, sizeof(T));
        for (std::size_t i = 0; i < WORDS; ++i) {
            words_[i].store(words[i], std::memory_order_relaxed);
        }
        ready_.store(true, std::memory_order_release);
    }

private:
    static constexpr std::size_t WORDS = (sizeof(T) + 7) / 8;

    T load() const {
        std::uint64_t words[WORDS];
        for (std::size_t i = 0; i < WORDS; ++i) {
            words[i] = words_[i].load(std::memory_order_relaxed);
        }
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }

    std::atomic<bool> ready_{false};
    std::atomic<std::uint64_t> words_[WORDS] = {};
};
