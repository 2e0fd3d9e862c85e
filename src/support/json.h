// The one JSON codec of the system.
//
// `Value` is an ordered JSON tree: objects keep their members in insertion
// order, which is how records write their keys in declared order. The value
// tree that reports become before printing is the same type passed through
// `sorted_keys`, which orders every object's keys by bytes.
//
// Parsing goes through nlohmann's SAX parser (strict RFC 8259, UTF-8
// validated) into a `Value` that keeps repeated keys, so that record readers
// can reject them. Integers keep their exact value up to unsigned 128 bits.
//
// Record readers use `Fields`, which enforces the reading rules shared by
// every record: unknown keys ignored, a repeated key fails, a missing
// required key fails, a wrong type or an out-of-range integer fails, null
// only where the field is optional. Its helpers throw `ReadError` inside a
// reader; `read_json` turns that into a Result, so nothing escapes.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/result.h"

namespace support::json {

using u128 = unsigned __int128;

// A tagged union: the scalars and the one container a value holds share
// storage (40 bytes), which keeps large report trees compact. Accessors of
// another type than the value's give an empty container or text (writes to
// it are dropped), never undefined behaviour.
class Value {
 public:
  enum class Type { null, boolean, integer, floating, string, array, object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() {}
  Value(std::nullptr_t) {}
  Value(bool b) : type_(Type::boolean), bool_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) : type_(Type::integer) {
    if constexpr (std::is_signed_v<T>) {
      negative_ = n < 0;
      set_magnitude(negative_ ? u128(-(static_cast<__int128>(n))) : u128(n));
    } else {
      set_magnitude(u128(n));
    }
  }
  Value(u128 n) : type_(Type::integer) { set_magnitude(n); }
  Value(double d) : type_(Type::floating), double_(d) {}
  Value(std::string s) : type_(Type::string), string_(std::move(s)) {}
  Value(std::string_view s) : type_(Type::string), string_(s) {}
  Value(const char* s) : type_(Type::string), string_(s) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroy(); }

  static Value array(Array items = {});
  static Value object(Object members = {});
  // An integer from its sign and magnitude (the parser's form).
  static Value integer(bool negative, u128 magnitude);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool is_bool() const { return type_ == Type::boolean; }
  bool is_integer() const { return type_ == Type::integer; }
  bool is_number() const { return type_ == Type::integer || type_ == Type::floating; }
  bool is_string() const { return type_ == Type::string; }
  bool is_array() const { return type_ == Type::array; }
  bool is_object() const { return type_ == Type::object; }

  bool as_bool() const { return type_ == Type::boolean && bool_; }
  const std::string& as_string() const { return type_ == Type::string ? string_ : empty_string(); }
  std::string& as_string() { return type_ == Type::string ? string_ : scratch_string(); }
  const Array& items() const { return type_ == Type::array ? array_ : empty_array(); }
  Array& items() { return type_ == Type::array ? array_ : scratch_array(); }
  const Object& members() const { return type_ == Type::object ? object_ : empty_object(); }
  Object& members() { return type_ == Type::object ? object_ : scratch_object(); }

  // Integer views; nothing when the value is not an integer or out of range.
  std::optional<std::uint64_t> to_u64() const;
  std::optional<std::int64_t> to_i64() const;
  std::optional<u128> to_u128() const;
  // Any number as a double.
  std::optional<double> to_f64() const;
  bool negative() const { return type_ == Type::integer && negative_; }
  u128 magnitude() const { return type_ == Type::integer ? u128(magnitude_.hi) << 64 | magnitude_.lo : 0; }

  // Object access. `set` replaces the value of an existing key in place, or
  // appends the key; `append` always appends (the parser keeps repeats).
  Value& set(std::string key, Value v);
  Value& append(std::string key, Value v);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Array access.
  Value& push(Value v);
  std::size_t size() const;

  bool operator==(const Value& other) const;

 private:
  // Two halves keep the union 8-byte aligned (a u128 member would make it 16).
  struct Magnitude {
    std::uint64_t lo, hi;
  };
  void set_magnitude(u128 n) { magnitude_ = {static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n >> 64)}; }
  // Takes over `other`'s payload; this value holds none when called.
  void construct_from(const Value& other);
  void construct_from(Value&& other) noexcept;
  void destroy() noexcept;
  static const std::string& empty_string();
  static const Array& empty_array();
  static const Object& empty_object();
  // Cleared on every call: a write through the wrong type's accessor is lost.
  static std::string& scratch_string();
  static Array& scratch_array();
  static Object& scratch_object();

  Type type_ = Type::null;
  bool negative_ = false;
  union {
    bool bool_ = false;
    double double_;
    Magnitude magnitude_;
    std::string string_;
    Array array_;
    Object object_;
  };
};

// An array of each item's JSON form: the item itself when it converts to a
// Value (texts, numbers, optionals), else `to_json(item)` found by argument
// lookup in the item's namespace.
template <class Range>
Value array_of(const Range& items) {
  Value out = Value::array();
  out.items().reserve(std::size(items));
  for (const auto& item : items) {
    if constexpr (std::is_constructible_v<Value, decltype(item)>) {
      out.push(Value(item));
    } else {
      out.push(to_json(item));
    }
  }
  return out;
}

// Text and number formatting.
std::string u128_to_string(u128 n);
// Shortest round-trip form; integral values keep ".0"; NaN and infinities
// are written as null by the writers.
std::string format_double(double d);

// Writers. Invalid UTF-8 in a string is written with U+FFFD in place of each
// bad sequence; only '"', '\\' and control characters are escaped.
void write_compact(std::string& out, const Value& v);
std::string to_compact(const Value& v);
// Indented by two spaces, "key": value, like the usual pretty printers.
std::string to_pretty(const Value& v);
void write_string(std::string& out, std::string_view s);
// Compact text with every object's keys in ascending byte order at every
// level, a repeated key written once with its last value; "null" when the
// value cannot be written.
std::string compact_json(const Value& v);

// Every object's members ordered by key bytes (stable for repeated keys).
Value sorted_keys(Value v);

// Parsing. Errors are invalid-data errors with a message naming the place.
Result<Value> parse(std::string_view text);

// Parses like `parse`, leaving out of the root object the values of `keys`
// when each is a map of unsigned 64-bit integers with distinct names, met
// once: values that a reader of those keys accepts, so that a reader which
// never looks at them gets the answer and the errors it gets from `parse`.
// Any other shape of those values gives no tree (nullopt): the caller then
// reads the whole text.
Result<std::optional<Value>> parse_leaving_out_count_maps(std::string_view text,
                                                          const std::vector<std::string_view>& keys);

// ---- strict record reading -------------------------------------------------

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);
std::string type_name(const Value& v);

// Scalar readers for array elements and map values; each throws ReadError.
std::string read_string(const Value& v);
bool read_bool(const Value& v);
std::uint64_t read_u64(const Value& v);
std::uint32_t read_u32(const Value& v);
std::int64_t read_i64(const Value& v);
std::int32_t read_i32(const Value& v);
u128 read_u128(const Value& v);
double read_f64(const Value& v);

using CountMap = std::unordered_map<std::string, std::uint64_t>;
// Count maps: later duplicates replace earlier ones; written in key order.
CountMap read_count_map(const Value& v);
Value count_map_value(const CountMap& m);

class Fields {
 public:
  // Fails (throws ReadError) when `v` is no object or repeats a key.
  explicit Fields(const Value& v);

  // The value of a key, or null when absent.
  const Value* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // A required key's value (missing fails; null fails).
  const Value& required(std::string_view key) const;

  std::string str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  u128 u128_(std::string_view key) const;
  double f64(std::string_view key) const;
  CountMap count_map(std::string_view key) const;

  // Optional keys: missing or null give nothing.
  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::optional<u128> opt_u128(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;

  // Defaulted keys: missing gives the default; null fails.
  std::string str_or(std::string_view key, std::string_view def) const;
  bool bool_or(std::string_view key, bool def) const;
  std::uint64_t u64_or(std::string_view key, std::uint64_t def) const;
  std::uint32_t u32_or(std::string_view key, std::uint32_t def) const;
  CountMap count_map_or_empty(std::string_view key) const;

  // Lists: each element read by `f`; `list_or_empty` accepts a missing key.
  template <class F>
  auto list(std::string_view key, F f) const {
    return read_list(required(key), key, f);
  }
  template <class F>
  auto list_or_empty(std::string_view key, F f) const {
    const Value* v = get(key);
    if (!v) return decltype(read_list(*v, key, f)){};
    if (v->is_null()) fail_null(key);
    return read_list(*v, key, f);
  }
  // A nested record, required.
  template <class F>
  auto record(std::string_view key, F f) const {
    return f(Fields(required(key)));
  }

  const Value& value() const { return *v_; }

 private:
  template <class F>
  static auto read_list(const Value& v, std::string_view key, F f) {
    using T = std::decay_t<decltype(f(v))>;
    if (!v.is_array()) fail_type(key, v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items().size());
    for (const auto& item : v.items()) out.push_back(f(item));
    return out;
  }
  [[noreturn]] static void fail_null(std::string_view key);
  [[noreturn]] static void fail_type(std::string_view key, const Value& v, std::string_view expected);

  const Value* v_;
};

// Runs a reader over parsed JSON, catching its ReadError.
template <class F>
auto read_value(const Value& v, F reader) -> Result<std::decay_t<decltype(reader(v))>> {
  try {
    return reader(v);
  } catch (const ReadError& e) {
    return Error::invalid_data(e.what());
  }
}

// Parses text and runs a reader over it.
template <class F>
auto read_json(std::string_view text, F reader) -> Result<std::decay_t<decltype(reader(std::declval<const Value&>()))>> {
  auto parsed = parse(text);
  if (!parsed) return std::move(parsed).error();
  return read_value(*parsed, reader);
}

}  // namespace support::json
