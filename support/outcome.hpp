// A value or the one-line reason there is none. Helpers return one instead of exiting, so that
// main alone turns a failure into the message on stderr and the exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>

struct Failure {
    std::string message;
};

template <typename T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}  // NOLINT: implicit, like std::optional
    Outcome(Failure failure) : failure_(std::move(failure.message)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return failure_; }

private:
    std::optional<T> value_;
    std::string failure_;
};

// For steps that give nothing but may fail.
struct Done {};
using Status = Outcome<Done>;
inline Status ok() {
    return Done{};
}
