// Result<T>: the value of a fallible call, or a user-facing English message.
// Failures are values across module boundaries; exceptions stay inside a module.
//
// Result<T, E> is the same with an error type of its own, for modules whose
// callers tell failures apart (the `az` runner's AzError, the mock scan's
// ScanError); they name it through an alias.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The failure side of a Result: a message written for the user.
struct Failure {
  std::string message;
};

// Makes the failure side: `return Err("Container 'x' does not exist");`
inline Failure Err(std::string message) { return Failure{std::move(message)}; }

namespace result_detail {
// What error() gives: the message of a Failure, any other error type whole.
template <class E>
const auto& shown(const E& error) {
  if constexpr (std::is_same_v<E, Failure>) {
    return error.message;
  } else {
    return error;
  }
}
}  // namespace result_detail

template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The message (the error itself for other error types); only valid when !ok().
  const auto& error() const { return result_detail::shown(std::get<1>(state_)); }
  // The failure side, to pass on: `return r.failure();`.
  E failure() const { return std::get<1>(state_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The message (the error itself for other error types); empty when ok().
  const auto& error() const {
    static const E none{};
    return result_detail::shown(error_ ? *error_ : none);
  }
  E failure() const { return error_ ? *error_ : E{}; }

 private:
  std::optional<E> error_;
};

// The success value of Result<void>: `return Ok();`
inline Result<void> Ok() { return {}; }
