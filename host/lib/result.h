// Errors as values: a value or an error, everywhere in the program and its libraries.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace plink {

// A failure with its display text; the texts are the ones the pages and the run log show.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& failure() const { return std::get<1>(v_); }
  // The display text of the failure (for E = Error).
  const std::string& error() const { return failure().text; }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& failure() const { return *error_; }
  const std::string& error() const { return error_->text; }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace plink
