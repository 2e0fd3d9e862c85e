// JSON codec: an ordered value tree, writers and a strict reader.
//
// Lexing and syntax checks are nlohmann's (its SAX interface); the tree,
// number handling and writers are ours so that repeated keys survive to the
// record readers, integers stay exact to 128 bits, and invalid UTF-8 in a
// string can never make a writer fail. Printing large reports is a hot
// path: keys are sorted in place, plain text runs are copied at once and
// numbers are formatted in a stack buffer.
#include "support/json.h"

#include "support/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace support::json {

// ---- Value -----------------------------------------------------------------

Value::Value(const Value& other) : type_(other.type_), negative_(other.negative_) { construct_from(other); }

// The source keeps its type_, with a moved-from string, array or object still alive in its
// storage, so it can be destroyed or assigned to as usual.
Value::Value(Value&& other) noexcept : type_(other.type_), negative_(other.negative_) {
  construct_from(std::move(other));
}

// Built aside first, so that assigning a value from inside this one (a
// member or item of it) reads it before it is destroyed.
Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Value copy(other);
  // destroy() picks the member to end by type_, so it has to run before type_ is overwritten;
  // construct_from then fills storage that holds no live object.
  destroy();
  type_ = copy.type_;
  negative_ = copy.negative_;
  construct_from(std::move(copy));
  return *this;
}

// Moves through a temporary for the same reason as the copy: in `v = std::move(v.items()[0])` the
// source lives inside this value's own array, which destroy() frees.
Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value taken(std::move(other));
  destroy();
  type_ = taken.type_;
  negative_ = taken.negative_;
  construct_from(std::move(taken));
  return *this;
}

// Starts the lifetime of the member that other.type_ selects. It neither ends the old member nor
// sets type_ and negative_: the caller must have done both, or a string or container leaks or is
// later destroyed as the wrong type.
void Value::construct_from(const Value& other) {
  switch (other.type_) {
    case Type::null: bool_ = false; break;
    case Type::boolean: bool_ = other.bool_; break;
    case Type::integer: magnitude_ = other.magnitude_; break;
    case Type::floating: double_ = other.double_; break;
    case Type::string: std::construct_at(&string_, other.string_); break;
    case Type::array: std::construct_at(&array_, other.array_); break;
    case Type::object: std::construct_at(&object_, other.object_); break;
  }
}

// The moving twin, under the same preconditions. Scalars are simply copied; for strings and
// containers only the contents move, and the emptied member in `other` still has to be destroyed
// by its owner.
void Value::construct_from(Value&& other) noexcept {
  switch (other.type_) {
    case Type::null: bool_ = false; break;
    case Type::boolean: bool_ = other.bool_; break;
    case Type::integer: magnitude_ = other.magnitude_; break;
    case Type::floating: double_ = other.double_; break;
    case Type::string: std::construct_at(&string_, std::move(other.string_)); break;
    case Type::array: std::construct_at(&array_, std::move(other.array_)); break;
    case Type::object: std::construct_at(&object_, std::move(other.object_)); break;
  }
}

// Leaves type_ as it was, so a caller that goes on using the value must construct a new member at
// once; a second destroy() would end the same object twice.
void Value::destroy() noexcept {
  switch (type_) {
    case Type::string: std::destroy_at(&string_); break;
    case Type::array: std::destroy_at(&array_); break;
    case Type::object: std::destroy_at(&object_); break;
    default: break;
  }
}

// The three shared empties live until the program ends, so a reference to one stays valid whatever
// happens to the value it was asked of.
const std::string& Value::empty_string() {
  static const std::string empty;
  return empty;
}
const Value::Array& Value::empty_array() {
  static const Array empty;
  return empty;
}
const Value::Object& Value::empty_object() {
  static const Object empty;
  return empty;
}
// The scratch objects are cleared at each call and shared by the whole thread: what is written to
// one is gone at the next call, and two references obtained this way name the same object.
std::string& Value::scratch_string() {
  thread_local std::string scratch;
  scratch.clear();
  return scratch;
}
Value::Array& Value::scratch_array() {
  thread_local Array scratch;
  scratch.clear();
  return scratch;
}
Value::Object& Value::scratch_object() {
  thread_local Object scratch;
  scratch.clear();
  return scratch;
}

// A fresh Value holds nothing that needs destroying, so its type can be switched and the array
// constructed directly in its storage.
Value Value::array(Array items) {
  Value v;
  v.type_ = Type::array;
  std::construct_at(&v.array_, std::move(items));
  return v;
}

Value Value::object(Object members) {
  Value v;
  v.type_ = Type::object;
  std::construct_at(&v.object_, std::move(members));
  return v;
}

// Zero loses its sign here: integer(true, 0) equals integer(false, 0). Without that, operator==,
// which compares negative_ as well, would tell the two zeros apart.
Value Value::integer(bool negative, u128 magnitude) {
  Value v;
  v.type_ = Type::integer;
  v.negative_ = negative && magnitude != 0;
  v.set_magnitude(magnitude);
  return v;
}

// The magnitude is stored as two 64-bit halves; a non-zero upper half means the number is 2^64 or
// more.
std::optional<std::uint64_t> Value::to_u64() const {
  if (type_ != Type::integer || negative_ || magnitude_.hi != 0) return std::nullopt;
  return magnitude_.lo;
}

// The negative side reaches one further than the positive: magnitude 9223372036854775808 gives
// INT64_MIN when negative and nothing when positive. The negation is done in 128 bits because that
// magnitude does not fit an int64_t.
std::optional<std::int64_t> Value::to_i64() const {
  if (type_ != Type::integer) return std::nullopt;
  if (negative_) {
    if (magnitude() > u128(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(-static_cast<__int128>(magnitude()));
  }
  if (magnitude() > u128(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude());
}

std::optional<u128> Value::to_u128() const {
  if (type_ != Type::integer || negative_) return std::nullopt;
  return magnitude();
}

// Integers convert too, rounded to the nearest double when they need more than 53 bits:
// 9007199254740993 becomes 9007199254740992.
std::optional<double> Value::to_f64() const {
  if (type_ == Type::floating) return double_;
  if (type_ == Type::integer) {
    double d = static_cast<double>(magnitude());
    return negative_ ? -d : d;
  }
  return std::nullopt;
}

// Replaces the first member of that name where it stands, or adds one at the end. A value that is
// not an object is discarded and becomes an empty object first. The returned reference can be
// invalidated by the next member added.
Value& Value::set(std::string key, Value v) {
  if (type_ != Type::object) *this = object();
  for (auto& m : object_) {
    if (m.first == key) {
      m.second = std::move(v);
      return m.second;
    }
  }
  object_.emplace_back(std::move(key), std::move(v));
  return object_.back().second;
}

// Unlike set(), looks for no existing member, so it costs no search and can leave repeated keys.
// The parser depends on this: Fields can report a duplicate only if both members reach the tree.
Value& Value::append(std::string key, Value v) {
  if (type_ != Type::object) *this = object();
  object_.emplace_back(std::move(key), std::move(v));
  return object_.back().second;
}

// Gives the first of several equal keys, whereas compact_json writes the last: for {"a":1,"a":2}
// this finds 1 and compact_json prints 2. Readers that go through Fields have had repeats refused
// beforehand.
const Value* Value::find(std::string_view key) const {
  if (type_ != Type::object) return nullptr;
  for (const auto& m : object_)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Casting const away is sound because this overload is reached only through a non-const value,
// whose members are therefore not const either.
Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// A value of another type is dropped and replaced by an empty array before the item goes in. The
// reference may dangle once another item is pushed.
Value& Value::push(Value v) {
  if (type_ != Type::array) *this = array();
  array_.push_back(std::move(v));
  return array_.back();
}

// Counts items or members; a string gives 0, not its length.
std::size_t Value::size() const {
  if (type_ == Type::array) return array_.size();
  if (type_ == Type::object) return object_.size();
  return 0;
}

// Types must match first, so the integer 1 differs from the floating 1.0. Objects compare member
// by member in stored order: {"a":1,"b":2} differs from {"b":2,"a":1} unless both went through
// sorted_keys. A floating NaN is unequal even to itself.
bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::null: return true;
    case Type::boolean: return bool_ == o.bool_;
    case Type::integer: return negative_ == o.negative_ && magnitude() == o.magnitude();
    case Type::floating: return double_ == o.double_;
    case Type::string: return string_ == o.string_;
    case Type::array: return array_ == o.array_;
    case Type::object: return object_ == o.object_;
  }
  return false;
}

// ---- formatting ------------------------------------------------------------

namespace {

// Numbers are formatted into a stack buffer and appended once. 48 bytes hold
// any integer up to 128 bits with its sign and any double's form.
constexpr std::size_t kNumberBuffer = 48;

// Writes the decimal digits at p, without terminator, and returns the end; the caller provides
// room for up to 39 digits. Zero takes the 64-bit path, which matters because the loop below would
// produce no digit for it.
char* put_u128(char* p, u128 n) {
  if (n <= UINT64_MAX) return std::to_chars(p, p + 40, static_cast<std::uint64_t>(n)).ptr;
  char tmp[40];
  int i = 40;
  while (n > 0) {
    tmp[--i] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  }
  // The digits came out lowest first and were laid down from the back of tmp, so the number
  // occupies tmp[i] to tmp[39].
  std::memcpy(p, tmp + i, static_cast<std::size_t>(40 - i));
  return p + (40 - i);
}

char* put_literal(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// JSON has no form for NaN or the infinities, so they become null. Zeros are settled before the
// layout code, keeping the sign of -0.0.
char* put_double(char* p, double d) {
  if (!std::isfinite(d)) return put_literal(p, "null");
  if (d == 0) return put_literal(p, std::signbit(d) ? "-0.0" : "0.0");
  // Shortest digits from the scientific form, then laid out the way common
  // JSON writers do: plain decimals for moderate exponents, else d.ddde±x.
  char sci[40];
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // double, at most 17, so both sci and digits have room to spare.
  char* sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[24];
  int len = 0;
  // Gathers the digits without their point: 2.5e-04 leaves "25", len 2, and the exponent part to
  // be read next.
  for (; s < sci_end && *s != 'e'; ++s)
    if (*s != '.') digits[len++] = *s;
  ++s;  // 'e'
  bool exp_negative = s < sci_end && *s == '-';
  if (s < sci_end && (*s == '-' || *s == '+')) ++s;
  int exp10 = 0;
  for (; s < sci_end; ++s) exp10 = exp10 * 10 + (*s - '0');
  if (exp_negative) exp10 = -exp10;
  // For 1500, digits "15" and exponent 3 give k = 2 and kk = 4; for 0.00025, digits "25" and
  // exponent -4 give k = -5 and kk = -3. The branches below choose the layout from these two.
  int k = exp10 - (len - 1);  // value = digits * 10^k
  int kk = len + k;           // 10^(kk-1) <= value < 10^kk
  // A whole number: 1500 is "15", two zeros and ".0". The ".0" keeps it a floating value when the
  // text is parsed again, since a bare 1500 would come back as an integer.
  if (k >= 0 && kk <= 16) {
    p = put_literal(p, std::string_view(digits, static_cast<std::size_t>(len)));
    std::memset(p, '0', static_cast<std::size_t>(k));
    p += k;
    p = put_literal(p, ".0");
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1234.5 has digits "12345" and kk = 4, so four digits go
    // before it and one after.
    p = put_literal(p, std::string_view(digits, static_cast<std::size_t>(kk)));
    *p++ = '.';
    p = put_literal(p, std::string_view(digits + kk, static_cast<std::size_t>(len - kk)));
  } else if (kk > -5 && kk <= 0) {
    // A small fraction: with kk = -3, three zeros follow "0." and then the digits, giving 0.00025.
    // The smallest power of ten written this way is 0.00001 (kk = -4); 1e-6 takes the exponent
    // form.
    p = put_literal(p, "0.");
    std::memset(p, '0', static_cast<std::size_t>(-kk));
    p += -kk;
    p = put_literal(p, std::string_view(digits, static_cast<std::size_t>(len)));
  } else {
    *p++ = digits[0];
    if (len > 1) {
      *p++ = '.';
      p = put_literal(p, std::string_view(digits + 1, static_cast<std::size_t>(len - 1)));
    }
    *p++ = 'e';
    // kk - 1 is the scientific exponent again, now printed without plus sign or zero padding: 1e16
    // comes out as "1e16", not "1e+16".
    p = std::to_chars(p, p + 8, kk - 1).ptr;
  }
  return p;
}

}  // namespace

std::string u128_to_string(u128 n) {
  char buf[kNumberBuffer];
  return std::string(buf, put_u128(buf, n));
}

std::string format_double(double d) {
  char buf[kNumberBuffer];
  return std::string(buf, put_double(buf, d));
}

// ---- writers ---------------------------------------------------------------

namespace {

// The sign is written apart because put_u128 takes a magnitude. For the other branch the caller
// must pass a floating value: to_f64() of a non-number is empty and is dereferenced here.
void write_number(std::string& out, const Value& v) {
  char buf[kNumberBuffer];
  char* p = buf;
  if (v.type() == Value::Type::integer) {
    if (v.negative()) *p++ = '-';
    p = put_u128(p, v.magnitude());
  } else {
    p = put_double(p, *v.to_f64());
  }
  out.append(buf, p);
}

// `depth` is the level of the value itself: its items are indented one level deeper and its
// closing bracket returns to `depth`. The caller has already written whatever stands before the
// value on its line. Recursion goes as deep as the tree.
void write_pretty(std::string& out, const Value& v, int depth) {
  auto indent = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case Value::Type::array: {
      // An empty container stays on one line; the general path would put a line break between the
      // brackets.
      if (v.items().empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        write_pretty(out, item, depth + 1);
      }
      indent(depth);
      out.push_back(']');
      return;
    }
    case Value::Type::object: {
      if (v.members().empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        write_string(out, key);
        out += ": ";
        write_pretty(out, item, depth + 1);
      }
      indent(depth);
      out.push_back('}');
      return;
    }
    default:
      write_compact(out, v);
  }
}

}  // namespace

namespace {
// Bytes copied as they stand: printable ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> kPlainByte = [] {
  // Control bytes and bytes from 0x80 up stay false and take the slower path in write_string. 0x7F
  // falls within the range and is copied unescaped, as JSON permits.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The escape of a quote, a backslash or a control byte.
void append_escaped_byte(std::string& out, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(esc, sizeof esc);
    }
  }
}

// The end of the run of bytes from `i` on that start no valid UTF-8
// sequence (the byte at `i` starts none).
std::size_t invalid_run_end(std::string_view s, std::size_t i) {
  // Stops at an ASCII byte or at the start of a valid sequence, so good text after the damage is
  // kept. The result is at least i + 1, which keeps the loop in write_string moving.
  std::size_t j = i + 1;
  while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80 && utf8_sequence_length(s, j) == 0) ++j;
  return j;
}

}  // namespace

// Copies text in runs: bytes that may stand as they are only advance i, and the pending run from
// `run` to i is flushed when a byte needs replacing. For a"b the quote flushes "a", its escape is
// written, run becomes 2, and the last append adds "b".
void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* data = s.data();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (kPlainByte[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A valid multi-byte sequence joins the pending run as a whole; stepping into its middle
      // would make its continuation bytes look invalid.
      std::size_t n = utf8_sequence_length(s, i);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out.append(data + run, i - run);
    if (c < 0x80) {
      append_escaped_byte(out, c);
      ++i;
    } else {
      // Rare: replace the whole invalid run the way utf8_lossy does.
      std::size_t j = invalid_run_end(s, i);
      out += utf8_lossy(s.substr(i, j - i));
      i = j;
    }
    // The bytes before i have now been written in another form, so the next run must start after
    // them or they would appear twice.
    run = i;
  }
  out.append(data + run, s.size() - run);
  out.push_back('"');
}

// Writes members in stored order, repeated keys included, with no whitespace. Strings pass through
// write_string, so invalid UTF-8 does not reach the output.
void write_compact(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::null: out += "null"; return;
    case Value::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
    case Value::Type::integer:
    case Value::Type::floating: write_number(out, v); return;
    case Value::Type::string: write_string(out, v.as_string()); return;
    case Value::Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_compact(out, item);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

namespace {

// Writes a form that does not depend on member order, at any depth: {"b":1,"a":2,"b":3} becomes
// {"a":2,"b":3}. Scalars look the same as in write_compact.
void write_canonical(std::string& out, const Value& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      write_canonical(out, item);
    }
    out.push_back(']');
    return;
  }
  if (!v.is_object()) {
    write_compact(out, v);
    return;
  }
  // Members by key, stable, so the last of equal keys is the last repeat.
  std::vector<const Value::Member*> members;
  // Sorting pointers leaves the const input untouched and copies no subtree.
  members.reserve(v.members().size());
  for (const auto& m : v.members()) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(),
                   [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Equal keys are neighbours after the sort; skipping a member whose successor has the same key
    // leaves the last repeat. As the member at index 0 may be the one skipped, the comma depends
    // on `first` and not on i.
    if (i + 1 < members.size() && members[i + 1]->first == members[i]->first) continue;
    if (!first) out.push_back(',');
    first = false;
    write_string(out, members[i]->first);
    out.push_back(':');
    write_canonical(out, members[i]->second);
  }
  out.push_back('}');
}

}  // namespace

// Differs from to_compact by sorting the keys and dropping repeats, so two objects that differ
// only in member order give the same text.
std::string compact_json(const Value& v) {
  std::string out;
  write_canonical(out, v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

namespace {

bool key_less(const Value::Member& a, const Value::Member& b) { return a.first < b.first; }

// Stable order by key bytes. Objects are mostly small and often already in
// order, so those cost one pass; small ones are insertion-sorted in place.
void sort_members(Value::Object& ms) {
  if (std::is_sorted(ms.begin(), ms.end(), key_less)) return;
  if (ms.size() > 16) {
    std::stable_sort(ms.begin(), ms.end(), key_less);
    return;
  }
  for (std::size_t i = 1; i < ms.size(); ++i) {
    // An element not below its left neighbour is already in place, since everything to its left is
    // sorted.
    if (!key_less(ms[i], ms[i - 1])) continue;
    Value::Member moving = std::move(ms[i]);
    std::size_t j = i;
    // Shifts greater members one place right until the gap fits: for keys b, d, a the last one
    // moves d and then b, and lands at index 0. The strict comparison stops at an equal key, so
    // repeats keep their order.
    for (; j > 0 && key_less(moving, ms[j - 1]); --j) ms[j] = std::move(ms[j - 1]);
    ms[j] = std::move(moving);
  }
}

// Recurses into containers and passes over scalars without a call. Repeated keys all stay, side by
// side, unlike in compact_json.
void sort_keys_in_place(Value& v) {
  if (v.is_array()) {
    for (auto& item : v.items())
      if (item.is_array() || item.is_object()) sort_keys_in_place(item);
  } else if (v.is_object()) {
    for (auto& m : v.members())
      if (m.second.is_array() || m.second.is_object()) sort_keys_in_place(m.second);
    sort_members(v.members());
  }
}

}  // namespace

// Taken by value and sorted in place: a caller that moves its tree in avoids copying it.
Value sorted_keys(Value v) {
  sort_keys_in_place(v);
  return v;
}

// ---- parser ----------------------------------------------------------------

namespace {

// The deepest nesting accepted: the 513th open container is refused. The writers and the key sort
// recurse once per level, so for parsed text this also bounds their use of the call stack.
constexpr std::size_t kMaxDepth = 512;

// Builds a Value from nlohmann's SAX events, keeping repeated keys.
struct TreeBuilder {
  using json = nlohmann::json;
  Value root;
  // The open containers, outermost first, as pointers into the tree under root. They stay valid
  // because new values go only into the innermost one: a parent's storage cannot be reallocated
  // while a child of it is still open.
  std::vector<Value*> stack;
  // The name read last and not yet used. place() moves it into the member before the keys of a
  // nested object can overwrite it.
  std::string pending_key;
  std::string error;

  // Puts a finished or just opened value where it belongs and returns its address in the tree.
  // Containers must push this address on the stack; the parameter itself is gone on return.
  Value* place(Value v) {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* top = stack.back();
    if (top->is_array()) return &top->push(std::move(v));
    return &top->append(std::move(pending_key), std::move(v));
  }
  bool null() { place(Value()); return true; }
  bool boolean(bool b) { place(Value(b)); return true; }
  bool number_integer(json::number_integer_t n) { place(Value(n)); return true; }
  bool number_unsigned(json::number_unsigned_t n) { place(Value(n)); return true; }
  bool number_float(json::number_float_t d, const std::string& raw) {
    // An integer literal too wide for 64 bits arrives here: keep it exact
    // when it fits 128 bits.
    std::string_view s = raw;
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.remove_prefix(1);
    // A fraction or an exponent fails this test, so 1.0 and 1e3 become doubles although their
    // values are whole.
    bool integral = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    // 39 digits is the length of the largest 128-bit number; anything longer goes to the double
    // below, except that the exact limit still needs the overflow check.
    if (integral && s.size() <= 39) {
      u128 m = 0;
      bool overflow = false;
      for (char c : s) {
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap unnoticed. The maximum ends in
        // 455: at its last digit, 5 gives a bound equal to m and passes, while a 6 gives a bound
        // one lower and is an overflow.
        if (m > (~u128(0) - digit) / 10) {
          overflow = true;
          break;
        }
        m = m * 10 + digit;
      }
      if (!overflow) {
        place(Value::integer(negative, m));
        return true;
      }
    }
    // Fractions, exponent forms and integers beyond 128 bits end here; the last of these lose
    // precision.
    place(Value(static_cast<double>(d)));
    return true;
  }
  bool string(std::string& s) { place(Value(std::move(s))); return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    // The check comes before place(), so a refused container is not added to the tree. Returning
    // false makes nlohmann stop, and parse() reports `error`.
    if (stack.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    Value* object = place(Value::object());
    // Most records have a handful of keys: one allocation instead of four.
    object->members().reserve(8);
    stack.push_back(object);
    return true;
  }
  bool key(std::string& k) { pending_key = std::move(k); return true; }
  bool end_object() { stack.pop_back(); return true; }
  bool start_array(std::size_t) {
    if (stack.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    stack.push_back(place(Value::array()));
    return true;
  }
  bool end_array() { stack.pop_back(); return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The message is kept here because nlohmann's own result is just false; parse() turns it into
    // the returned Error.
    error = ex.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; keep the text.
    if (auto pos = error.find("] "); pos != std::string::npos && error.rfind("[json.exception", 0) == 0)
      error = error.substr(pos + 2);
    return false;
  }
};

// A TreeBuilder that leaves out the values of some keys of the root object,
// each checked to be a flat map of unsigned integers with distinct names;
// `unusual` is set (and the parse stopped) at anything else there.
struct CountMapSkipper {
  using json = nlohmann::json;
  // Receives the events outside the left-out maps. With `counts` to be left out,
  // {"a":1,"counts":{"x":2}} builds {"a":1}: neither the key nor its map reaches the tree.
  TreeBuilder tree;
  const std::vector<std::string_view>* keys = nullptr;
  std::vector<std::string> met;    // left-out keys seen so far
  // Hashes of the names of the map being left out: two equal ones stop the
  // parse (a repeated name, or a collision the whole reading then settles).
  std::vector<std::size_t> names;
  // build passes events on to the tree, expect_map lasts from a left-out key to the event of its
  // value, and in_map lasts until that map closes.
  enum class State { build, expect_map, in_map } state = State::build;
  bool unusual = false;

  // Ends the parse without an error text; `unusual` is what tells this apart from malformed JSON.
  bool stop() {
    unusual = true;
    return false;
  }
  bool skipping() const { return state != State::build; }
  bool null() { return skipping() ? stop() : tree.null(); }
  bool boolean(bool b) { return skipping() ? stop() : tree.boolean(b); }
  // nlohmann reports non-negative integers as unsigned, so an integer arriving here inside a
  // left-out map carries a minus sign and is no count.
  bool number_integer(json::number_integer_t n) { return skipping() ? stop() : tree.number_integer(n); }
  // Inside the map the count is checked by its type and dropped. Directly after the key, a number
  // stands where the map should be.
  bool number_unsigned(json::number_unsigned_t n) {
    if (state == State::expect_map) return stop();
    return state == State::in_map ? true : tree.number_unsigned(n);
  }
  // An integer above 64 bits also arrives as a float, so it stops the parse, matching read_u64,
  // which would refuse it.
  bool number_float(json::number_float_t d, const std::string& raw) {
    return skipping() ? stop() : tree.number_float(d, raw);
  }
  bool string(std::string& s) { return skipping() ? stop() : tree.string(s); }
  bool binary(json::binary_t& b) { return skipping() ? stop() : tree.binary(b); }
  bool start_object(std::size_t n) {
    // The map has to be flat, so an object opening within it ends the attempt.
    if (state == State::in_map) return stop();
    if (state == State::expect_map) {
      state = State::in_map;
      names.clear();
      return true;
    }
    return tree.start_object(n);
  }
  bool key(std::string& k) {
    if (state == State::in_map) {
      names.push_back(std::hash<std::string>{}(k));
      return true;
    }
    // A stack of one means the root object is the innermost open container, so a key of the same
    // name deeper down is built as usual.
    if (tree.stack.size() == 1 && std::find(keys->begin(), keys->end(), k) != keys->end()) {
      // A second occurrence must stop the parse: neither is in the tree, so a duplicate check on
      // the result could not see it.
      if (std::find(met.begin(), met.end(), k) != met.end()) return stop();
      met.push_back(std::move(k));
      state = State::expect_map;
      return true;
    }
    return tree.key(k);
  }
  bool end_object() {
    if (state != State::in_map) return tree.end_object();
    // Sorting brings equal hashes together, so one pass over neighbours finds them. The order of
    // the names is of no further use; start_object clears them for the next map.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return stop();
    state = State::build;
    return true;
  }
  bool start_array(std::size_t n) { return skipping() ? stop() : tree.start_array(n); }
  // Needs no state check: start_array stops the parse while skipping, so an array that closes was
  // opened by the tree.
  bool end_array() { return tree.end_array(); }
  // Broken syntax inside a left-out map is still a real error: the text goes to the tree's `error`
  // and `unusual` stays false.
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& ex) {
    return tree.parse_error(at, token, ex);
  }
};

// Text nlohmann would take but JSON does not allow.
std::optional<Error> refused_text(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of input, which would let
  // "{}\0garbage" through; a raw NUL is never valid JSON text.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t line_start = before.rfind('\n');
    std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return Error::invalid_data("parse error at line " + std::to_string(line) + ", column " +
                               std::to_string(column) + ": unexpected NUL byte");
  }
  // nlohmann skips a leading byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Error::invalid_data("parse error at line 1, column 1: unexpected byte-order mark");
  return std::nullopt;
}

}  // namespace

// Reads one whole JSON text, or gives an Error; nothing of a partly built tree is returned.
// Repeated keys are not refused here but left for Fields to find.
Result<Value> parse(std::string_view text) {
  if (auto refused = refused_text(text)) return std::move(*refused);
  TreeBuilder builder;
  bool ok = false;
  try {
    // The final `true` makes nlohmann demand the end of input after the value, so trailing text is
    // an error.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return Error::invalid_data(e.what());
  }
  if (!ok) return Error::invalid_data(builder.error.empty() ? "invalid json" : builder.error);
  return std::move(builder.root);
}

// Has three outcomes: an Error for malformed text, an empty optional when a left-out key holds
// something other than a plain count map, and otherwise the tree without those keys. After an
// empty optional the caller needs parse(), and may still get an error from it, as the rest of the
// text was not read.
Result<std::optional<Value>> parse_leaving_out_count_maps(std::string_view text,
                                                          const std::vector<std::string_view>& keys) {
  if (auto refused = refused_text(text)) return std::move(*refused);
  CountMapSkipper builder;
  builder.keys = &keys;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return Error::invalid_data(e.what());
  }
  // Must come before the test of ok: stop() also makes sax_parse return false but leaves no
  // message, so the result would be reported as "invalid json".
  if (builder.unusual) return std::optional<Value>();
  if (!ok) return Error::invalid_data(builder.tree.error.empty() ? "invalid json" : builder.tree.error);
  return std::optional<Value>(std::move(builder.tree.root));
}

// ---- strict reading --------------------------------------------------------

void fail(const std::string& message) { throw ReadError(message); }

// Describes a value for an error message, scalars with their content: -5 gives integer `-5`.
// Containers give only their kind, which keeps the message short.
std::string type_name(const Value& v) {
  switch (v.type()) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::integer:
      return (v.negative() ? "integer `-" : "integer `") + u128_to_string(v.magnitude()) + "`";
    case Value::Type::floating: return "floating point `" + format_double(*v.to_f64()) + "`";
    case Value::Type::string: return "string \"" + v.as_string() + "\"";
    case Value::Type::array: return "sequence";
    case Value::Type::object: return "map";
  }
  return "value";
}

namespace {
// For a value of the wrong kind; fail_range below is for an integer of the right kind that the
// target type cannot hold.
[[noreturn]] void fail_value(const Value& v, std::string_view expected) {
  fail("invalid type: " + type_name(v) + ", expected " + std::string(expected));
}
[[noreturn]] void fail_range(const Value& v, std::string_view expected) {
  fail("invalid value: " + type_name(v) + ", expected " + std::string(expected));
}
// Reads an integer of any width without narrowing it unchecked. Signed types go through to_i64 and
// are then compared with their own limits; unsigned ones are compared in 128 bits. 3000000000 read
// as i32 passes to_i64 but exceeds 2147483647, so it fails as out of range. A floating 1.0 is
// refused by type.
template <class T>
T read_int(const Value& v, std::string_view expected) {
  if (!v.is_integer()) fail_value(v, expected);
  if constexpr (std::is_signed_v<T>) {
    auto n = v.to_i64();
    if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max()) fail_range(v, expected);
    return static_cast<T>(*n);
  } else {
    if (v.negative() || v.magnitude() > u128(std::numeric_limits<T>::max())) fail_range(v, expected);
    return static_cast<T>(v.magnitude());
  }
}
}  // namespace

std::string read_string(const Value& v) {
  if (!v.is_string()) fail_value(v, "a string");
  return v.as_string();
}
bool read_bool(const Value& v) {
  if (!v.is_bool()) fail_value(v, "a boolean");
  return v.as_bool();
}
std::uint64_t read_u64(const Value& v) { return read_int<std::uint64_t>(v, "u64"); }
std::uint32_t read_u32(const Value& v) { return read_int<std::uint32_t>(v, "u32"); }
std::int64_t read_i64(const Value& v) { return read_int<std::int64_t>(v, "i64"); }
std::int32_t read_i32(const Value& v) { return read_int<std::int32_t>(v, "i32"); }
// No wider type exists to compare against, so a minus sign is the one way to be out of range.
u128 read_u128(const Value& v) {
  if (!v.is_integer()) fail_value(v, "u128");
  if (v.negative()) fail_range(v, "u128");
  return v.magnitude();
}
double read_f64(const Value& v) {
  if (!v.is_number()) fail_value(v, "f64");
  return *v.to_f64();
}

CountMap read_count_map(const Value& v) {
  if (!v.is_object()) fail_value(v, "a map");
  CountMap out;
  // Assignment makes the last of repeated names win. A count that is null, negative or not an
  // integer throws, which abandons the whole map.
  for (const auto& [key, count] : v.members()) out[key] = read_u64(count);
  return out;
}

// Sorts the entries by name so that equal maps give the same text whatever order CountMap iterates
// in. The pointers refer into m, and append() may skip the search for repeats because a map's
// names are distinct.
Value count_map_value(const CountMap& m) {
  std::vector<const CountMap::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Value out = Value::object();
  out.members().reserve(entries.size());
  for (auto* e : entries) out.append(e->first, Value(e->second));
  return out;
}

// Keeps a pointer to v, not a copy, so v must outlive the reader. Refusing repeats here means
// later lookups by name have a single answer.
Fields::Fields(const Value& v) : v_(&v) {
  if (!v.is_object()) fail_value(v, "a map");
  const auto& ms = v.members();
  // Up to 16 members, at most 120 pairs are compared with no allocation. Larger objects sort views
  // of their keys instead, so the work does not grow with the square of their size.
  if (ms.size() <= 16) {
    for (std::size_t i = 0; i < ms.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (ms[i].first == ms[j].first) fail("duplicate field `" + ms[i].first + "`");
  } else {
    std::vector<std::string_view> keys;
    keys.reserve(ms.size());
    for (const auto& m : ms) keys.push_back(m.first);
    std::sort(keys.begin(), keys.end());
    auto dup = std::adjacent_find(keys.begin(), keys.end());
    if (dup != keys.end()) fail("duplicate field `" + std::string(*dup) + "`");
  }
}

void Fields::fail_null(std::string_view key) {
  fail("invalid type: null, expected a value for field `" + std::string(key) + "`");
}

void Fields::fail_type(std::string_view key, const Value& v, std::string_view expected) {
  fail("invalid type: " + type_name(v) + ", expected " + std::string(expected) + " for field `" +
       std::string(key) + "`");
}

// A null pointer means the key is absent; a JSON null gives a pointer to a null value. required()
// words the two differently, while the opt_ readers treat them alike.
const Value* Fields::get(std::string_view key) const { return v_->find(key); }

// The reference points into the object that Fields was built on and lives no longer than it.
const Value& Fields::required(std::string_view key) const {
  const Value* v = get(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  if (v->is_null()) fail_null(key);
  return *v;
}

namespace {
// Adds the field name to a scalar reader's error.
template <class F>
auto with_field(std::string_view key, F f) {
  // The scalar readers know no field names, so their message is completed here: a string "x" in
  // field `n` gives: invalid type: string "x", expected u64 for field `n`. Exceptions other than
  // ReadError pass unchanged.
  try {
    return f();
  } catch (const ReadError& e) {
    throw ReadError(std::string(e.what()) + " for field `" + std::string(key) + "`");
  }
}
}  // namespace

// In these readers required(key) runs in the lambda's capture, before with_field is entered. Its
// own errors already name the field, and so do not get the name added a second time.
std::string Fields::str(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_string(v); }); }
bool Fields::boolean(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_bool(v); }); }
std::uint64_t Fields::u64(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_u64(v); }); }
std::uint32_t Fields::u32(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_u32(v); }); }
std::int64_t Fields::i64(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_i64(v); }); }
std::int32_t Fields::i32(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_i32(v); }); }
u128 Fields::u128_(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_u128(v); }); }
double Fields::f64(std::string_view key) const { return with_field(key, [&v = required(key)] { return read_f64(v); }); }
CountMap Fields::count_map(std::string_view key) const {
  return with_field(key, [&v = required(key)] { return read_count_map(v); });
}

// Defines an optional reader: an absent key and an explicit null both give nothing, but a present
// value of the wrong type or range still throws instead of passing for absent.
#define QUOR_OPT_READER(name, type, reader)                                  \
  std::optional<type> Fields::name(std::string_view key) const {             \
    const Value* v = get(key);                                               \
    if (!v || v->is_null()) return std::nullopt;                             \
    return with_field(key, [&] { return reader(*v); });                      \
  }
QUOR_OPT_READER(opt_str, std::string, read_string)
QUOR_OPT_READER(opt_bool, bool, read_bool)
QUOR_OPT_READER(opt_u64, std::uint64_t, read_u64)
QUOR_OPT_READER(opt_u32, std::uint32_t, read_u32)
QUOR_OPT_READER(opt_i64, std::int64_t, read_i64)
QUOR_OPT_READER(opt_u128, u128, read_u128)
QUOR_OPT_READER(opt_f64, double, read_f64)
#undef QUOR_OPT_READER

std::string Fields::str_or(std::string_view key, std::string_view def) const {
  // The default replaces a key that has() does not find; it does not cover a bad value, which
  // throws from str() as for a required field. The other defaulting readers work the same way.
  return has(key) ? str(key) : std::string(def);
}
bool Fields::bool_or(std::string_view key, bool def) const { return has(key) ? boolean(key) : def; }
std::uint64_t Fields::u64_or(std::string_view key, std::uint64_t def) const { return has(key) ? u64(key) : def; }
std::uint32_t Fields::u32_or(std::string_view key, std::uint32_t def) const { return has(key) ? u32(key) : def; }
CountMap Fields::count_map_or_empty(std::string_view key) const { return has(key) ? count_map(key) : CountMap{}; }

}  // namespace support::json
