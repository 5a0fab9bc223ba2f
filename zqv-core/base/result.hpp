#pragma once
// Result<T>: a value or an Error, in the manner of std::expected (which
// GCC 12 lacks). No exception crosses a module boundary; operations that can
// fail return one of these.
//
//   Result<int> parse(std::string_view s);
//   if (!r) return zqv::fail(r.error().context("reading the port"));
//   ZQV_TRY(auto port, parse(text));  // early-returns the error
//   ZQV_CO_TRY(auto body, co_await fetch(url));  // the same in a coroutine

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "zqv-core/base/error.hpp"

namespace zqv {

namespace detail {

// The JSON library converts a value to whatever its get<T>() reads (a text,
// a flag, a number, a list, a map) as its content happens to be, and throws
// at run time when it has another shape; a JSON pointer converts to its
// text. A Result is never made through either conversion, only from JSON
// as itself (a Result<json::Value>, an optional one) or by a type's own
// constructor (dispatch::Answer's).
template <class U>
inline constexpr bool is_json_value = false;
template <template <class, class, class...> class Object, template <class, class...> class Array, class String,
          class Boolean, class Integer, class Unsigned, class Float, template <class> class Allocator,
          template <class, class> class Serializer, class Binary>
inline constexpr bool is_json_value<
    nlohmann::basic_json<Object, Array, String, Boolean, Integer, Unsigned, Float, Allocator, Serializer, Binary>> =
    true;
template <class U>
inline constexpr bool is_json_pointer = false;
template <class String>
inline constexpr bool is_json_pointer<nlohmann::json_pointer<String>> = true;

template <class U, class T>
inline constexpr bool json_reads_as = requires(const U& value) { value.template get<T>(); };
// An optional takes what its value converts from: the same conversion.
template <class U, class T>
inline constexpr bool json_reads_as<U, std::optional<T>> = json_reads_as<U, T>;

template <class U, class T>
inline constexpr bool converted_by_json = !std::is_same_v<T, U> && !std::is_same_v<T, std::optional<U>> &&
                                          ((is_json_value<U> && json_reads_as<U, T>) || is_json_pointer<U>);

template <class U>
inline constexpr bool never = false;

}  // namespace detail

// The error half of a Result, convertible to any Result<T>.
struct Failure {
  Error error;
};

inline Failure fail(Error error) { return Failure{std::move(error)}; }
inline Failure fail(std::string message) { return Failure{Error(std::move(message))}; }
inline Failure fail(const char* message) { return Failure{Error(message)}; }

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_reference_v<T>, "Result holds values");

 public:
  using value_type = T;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // A record (an aggregate) is made only from what converts to it, never
  // from a value for its first member: a JSON value, say, which would read
  // as that member at run time (`Result<SmokeResult> f() { return json; }`).
  template <class U>
    requires(std::is_constructible_v<T, U &&> && (!std::is_aggregate_v<T> || std::is_convertible_v<U&&, T>) &&
             !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result> && !detail::converted_by_json<std::remove_cvref_t<U>, T>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // Nor is a typed value made from JSON, whose conversion would be checked
  // only at run time: `Result<std::string> f() { return json; }` compiles
  // through the JSON library's implicit conversions and fails as an internal
  // error when the value has another shape. This is a better match than the
  // constructors above, which would take the value through that conversion.
  template <class U>
    requires(detail::converted_by_json<std::remove_cvref_t<U>, T>)
  Result(U&&) : state_(std::in_place_index<1>) {
    static_assert(detail::never<U>,
                  "a Result<T> holds a T, not JSON that converts to one at run time: build the T, or read it with "
                  "json::from_value");
  }
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*std::get_if<1>(&state_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // Adds an outer message to a failure; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return Failure{std::move(*this).error().context(std::move(outer))};
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

  Result context(std::string outer) && {
    if (ok()) return {};
    return Failure{std::move(*error_).context(std::move(outer))};
  }

 private:
  std::optional<Error> error_;
};

inline Result<void> ok() { return {}; }

}  // namespace zqv

#define ZQV_CONCAT_INNER(a, b) a##b
#define ZQV_CONCAT(a, b) ZQV_CONCAT_INNER(a, b)

// ZQV_TRY(decl, expr): evaluates expr (a Result); on failure returns its error
// from the enclosing function, otherwise binds the value to decl.
#define ZQV_TRY(decl, expr)                                                                                           \
  auto ZQV_CONCAT(zqv_try_, __LINE__) = (expr);                                                                       \
  if (!ZQV_CONCAT(zqv_try_, __LINE__).ok()) return ::zqv::Failure{std::move(ZQV_CONCAT(zqv_try_, __LINE__)).error()}; \
  decl = std::move(ZQV_CONCAT(zqv_try_, __LINE__)).value()

// ZQV_CHECK(expr): evaluates a Result<void> (or any Result) and returns its error.
#define ZQV_CHECK(expr)                                                                     \
  do {                                                                                      \
    auto zqv_check_result = (expr);                                                         \
    if (!zqv_check_result.ok()) return ::zqv::Failure{std::move(zqv_check_result).error()}; \
  } while (0)

// ZQV_CO_TRY(decl, expr) and ZQV_CO_TRY(expr): ZQV_TRY and ZQV_CHECK for
// coroutines, which leave with co_return. `expr` is most often an awaited
// step (`ZQV_CO_TRY(auto page, co_await fetch(url))`); the error goes back
// as it came, with no context of its own, as with ZQV_TRY.
//
// The awaited Result goes straight into a named variable, and everything else
// happens in later statements: the co_await statement builds no object of the
// macro's own, which GCC 12 could destroy twice.
#define ZQV_CO_TRY(...) ZQV_CO_TRY_PICK(__VA_ARGS__, ZQV_CO_TRY_BIND, ZQV_CO_TRY_CHECK, )(__VA_ARGS__)
#define ZQV_CO_TRY_PICK(first, second, chosen, ...) chosen

#define ZQV_CO_TRY_BIND(decl, expr)                                              \
  auto ZQV_CONCAT(zqv_co_try_, __LINE__) = (expr);                               \
  if (!ZQV_CONCAT(zqv_co_try_, __LINE__).ok())                                   \
    co_return ::zqv::fail(std::move(ZQV_CONCAT(zqv_co_try_, __LINE__)).error()); \
  decl = std::move(ZQV_CONCAT(zqv_co_try_, __LINE__)).value()

#define ZQV_CO_TRY_CHECK(expr)                                                                    \
  do {                                                                                            \
    auto zqv_co_check_result = (expr);                                                            \
    if (!zqv_co_check_result.ok()) co_return ::zqv::fail(std::move(zqv_co_check_result).error()); \
  } while (0)
