#pragma once
// Errors are values. A Result holds either the value or the error; the error
// of most operations is an Error carrying the text the clerk is shown.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/check.hpp"

namespace lav {

// An error whose text reaches the page unchanged.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
inline Unexpected<Error> fail_text(std::string text) { return {Error{std::move(text)}}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    LAV_CHECK(ok(), "value() of a failed Result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    LAV_CHECK(ok(), "value() of a failed Result");
    return std::get<0>(v_);
  }
  T&& value() && {
    LAV_CHECK(ok(), "value() of a failed Result");
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    LAV_CHECK(!ok(), "error() of a successful Result");
    return std::get<1>(v_);
  }
  E&& error() && {
    LAV_CHECK(!ok(), "error() of a successful Result");
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// A result without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : err_(E(std::move(u.error))), failed_(true) {}
  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const& {
    LAV_CHECK(failed_, "error() of a successful Result");
    return err_;
  }
  E&& error() && {
    LAV_CHECK(failed_, "error() of a successful Result");
    return std::move(err_);
  }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void, Error>;

}  // namespace lav

// Takes the value of a Result into `var`, or returns its error from the
// enclosing function.
#define LAV_TRY(var, expr)                                     \
  auto var##_result_ = (expr);                                 \
  if (!var##_result_) return ::lav::fail(std::move(var##_result_).error()); \
  auto var = std::move(var##_result_).value()

// Returns the error of a Status-like Result from the enclosing function.
#define LAV_TRY_STATUS(expr)                                   \
  do {                                                         \
    auto lav_status_ = (expr);                                 \
    if (!lav_status_) return ::lav::fail(std::move(lav_status_).error()); \
  } while (0)
