#pragma once
// One error type for the whole program: a chain of context texts, outermost
// first, rendered joined by ": ". Failures travel as Result<T>.

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmar {

class Error {
  public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Puts a context text in front of the chain (it becomes the outermost).
    Error& context(std::string outer) {
        chain_.insert(chain_.begin(), std::move(outer));
        return *this;
    }
    [[nodiscard]] Error with_context(std::string outer) const& {
        Error e = *this;
        e.context(std::move(outer));
        return e;
    }
    [[nodiscard]] Error with_context(std::string outer) && {
        context(std::move(outer));
        return std::move(*this);
    }

    const std::vector<std::string>& chain() const { return chain_; }
    // The whole chain, outermost first, joined by ": ".
    std::string text() const;

  private:
    std::vector<std::string> chain_;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    // Adds a context text to a failure; a success passes through unchanged.
    Result context(std::string outer) && {
        if (!ok()) std::get<1>(v_).context(std::move(outer));
        return std::move(*this);
    }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }

    Result context(std::string outer) && {
        if (failed_) error_.context(std::move(outer));
        return std::move(*this);
    }

  private:
    Error error_{""};
    bool failed_ = false;
};

inline Result<void> success() { return {}; }

}  // namespace velmar
