// Errors as values: every fallible operation returns Result<T> (or Status),
// carrying an I/O-style kind and the message text that the command line
// prints. Exceptions never cross a module boundary.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

enum class ErrorKind {
  not_found,
  permission_denied,
  invalid_input,
  invalid_data,
  other,
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;

  static Error not_found(std::string m) { return {ErrorKind::not_found, std::move(m)}; }
  static Error permission_denied(std::string m) { return {ErrorKind::permission_denied, std::move(m)}; }
  static Error invalid_input(std::string m) { return {ErrorKind::invalid_input, std::move(m)}; }
  static Error invalid_data(std::string m) { return {ErrorKind::invalid_data, std::move(m)}; }
  static Error other(std::string m) { return {ErrorKind::other, std::move(m)}; }

  // An operating-system error from errno, with the system's own text
  // ("No such file or directory (os error 2)").
  static Error from_errno(int err);
  // Same, with the message given first: "{context}: {system text}".
  static Error from_errno(int err, std::string_view context);

  bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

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
  const Error& error() const& { assert(failed_); return error_; }
  Error&& error() && { assert(failed_); return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace support

// Propagates an error out of the enclosing function:
//   QUOR_TRY(auto file, open(path));   QUOR_TRY_STATUS(write(file));
#define QUOR_CONCAT_INNER(a, b) a##b
#define QUOR_CONCAT(a, b) QUOR_CONCAT_INNER(a, b)
#define QUOR_TRY_IMPL(tmp, decl, expr)          \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define QUOR_TRY(decl, expr) QUOR_TRY_IMPL(QUOR_CONCAT(quor_try_, __LINE__), decl, expr)
#define QUOR_TRY_STATUS(expr)                                        \
  do {                                                               \
    auto quor_status_ = (expr);                                      \
    if (!quor_status_.ok()) return std::move(quor_status_).error(); \
  } while (0)
