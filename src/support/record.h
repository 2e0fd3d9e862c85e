// One declaration per record: its JSON keys, in written order, each tied to
// the member it holds and the rule for when it is written and how it is read.
//
//   constexpr auto paths_fields = json::fields(
//       json::field("snapshotPath", &Paths::snapshot_path),
//       json::field("budgetKb", &Paths::budget_kb).if_set(),
//       json::field("level", &Paths::level).encode(level_name).decode(read_level));
//
//   Value to_json(const Paths& p) { return json::write_record(p, paths_fields); }
//   Paths read_paths(const json::Fields& f) { return json::read_record<Paths>(f, paths_fields); }
//
// Writing: each field in order becomes one member of an object. A member is
// written as itself when it converts to a Value (texts, numbers, booleans,
// Values), an optional as null when empty, a vector as an array of its
// items, anything else through `to_json` found by argument lookup; `encode`
// names another writer. `if_set` leaves an empty optional out, `if_any` an
// empty container or optional, `if_nonzero` a number that is 0; `when(p)`
// writes the key only where `p(record)` holds (a key that stands or falls
// with another member).
//
// `inlined(&R::header, header_fields)` writes a nested record's fields into
// the parent's object where it stands, keys and order as the nested table
// gives them, and reads them back from the parent's object; a run of keys
// several records share is declared once as a struct of its own.
//
// Reading goes through `Fields`, so the shared reading rules hold: a scalar
// key is required, an optional one may be missing or null, `or_default`
// reads a missing key as the given value, or what the given function returns
// (null still fails), `keep_if_missing` leaves the member as it starts. Members of
// other types name their reader with `decode`, called as `f(fields, key)`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.h"

namespace support::json {

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// No writer or reader of the field's own: the member's type decides.
struct ByType {};
// No condition on the record: the omission rule alone decides.
struct Always {};
// Nothing to default to: the key is read as the member's type requires.
struct NoDefault {};

enum class Omit { never, unset, empty, zero };

template <class M>
Value encode_by_type(M&& m) {
  using T = std::remove_cvref_t<M>;
  if constexpr (is_optional<T>::value) {
    if (!m) return Value();
    return encode_by_type(*std::forward<M>(m));
  } else if constexpr (std::is_constructible_v<Value, M&&>) {
    return Value(std::forward<M>(m));
  } else if constexpr (std::is_same_v<T, CountMap>) {
    return count_map_value(m);
  } else if constexpr (is_vector<T>::value) {
    Value out = Value::array();
    out.items().reserve(m.size());
    for (auto& item : m) {
      if constexpr (std::is_lvalue_reference_v<M>) {
        out.push(encode_by_type(item));
      } else {
        out.push(encode_by_type(std::move(item)));
      }
    }
    return out;
  } else {
    return to_json(std::forward<M>(m));
  }
}

template <class T>
T read_item(const Value& v) {
  if constexpr (std::is_same_v<T, std::string>) return read_string(v);
  else if constexpr (std::is_same_v<T, bool>) return read_bool(v);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return read_u64(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return read_u32(v);
  else if constexpr (std::is_same_v<T, std::int64_t>) return read_i64(v);
  else if constexpr (std::is_same_v<T, std::int32_t>) return read_i32(v);
  else if constexpr (std::is_same_v<T, u128>) return read_u128(v);
  else if constexpr (std::is_same_v<T, double>) return read_f64(v);
  else static_assert(sizeof(T) == 0, "no reader for this item type: give the field a decode");
}

template <class M>
M decode_by_type(const Fields& f, std::string_view key) {
  if constexpr (std::is_same_v<M, std::string>) return f.str(key);
  else if constexpr (std::is_same_v<M, bool>) return f.boolean(key);
  else if constexpr (std::is_same_v<M, std::uint64_t>) return f.u64(key);
  else if constexpr (std::is_same_v<M, std::uint32_t>) return f.u32(key);
  else if constexpr (std::is_same_v<M, std::int64_t>) return f.i64(key);
  else if constexpr (std::is_same_v<M, std::int32_t>) return f.i32(key);
  else if constexpr (std::is_same_v<M, u128>) return f.u128_(key);
  else if constexpr (std::is_same_v<M, double>) return f.f64(key);
  else if constexpr (std::is_same_v<M, CountMap>) return f.count_map(key);
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return f.opt_str(key);
  else if constexpr (std::is_same_v<M, std::optional<bool>>) return f.opt_bool(key);
  else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) return f.opt_u64(key);
  else if constexpr (std::is_same_v<M, std::optional<std::uint32_t>>) return f.opt_u32(key);
  else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return f.opt_i64(key);
  else if constexpr (std::is_same_v<M, std::optional<u128>>) return f.opt_u128(key);
  else if constexpr (std::is_same_v<M, std::optional<double>>) return f.opt_f64(key);
  else if constexpr (is_vector<M>::value) return f.list(key, read_item<typename M::value_type>);
  else static_assert(sizeof(M) == 0, "no reader for this member type: give the field a decode");
}

}  // namespace detail

template <class R, class M, class Enc = detail::ByType, class Dec = detail::ByType, class Def = detail::NoDefault,
          class When = detail::Always>
struct Field {
  std::string_view key;
  M R::*member;
  detail::Omit omit = detail::Omit::never;
  bool keep_missing = false;
  Enc encoder{};
  Dec decoder{};
  Def fallback{};
  When condition{};

  // Left out of the object when the optional member holds nothing.
  constexpr Field if_set() const {
    static_assert(detail::is_optional<M>::value, "if_set is for optional members");
    Field f = *this;
    f.omit = detail::Omit::unset;
    return f;
  }
  // Left out of the object when the member is empty (an empty container or
  // an unset optional).
  constexpr Field if_any() const {
    Field f = *this;
    f.omit = detail::Omit::empty;
    return f;
  }
  // Left out of the object when the member is 0.
  constexpr Field if_nonzero() const {
    static_assert(std::is_arithmetic_v<M>, "if_nonzero is for numbers");
    Field f = *this;
    f.omit = detail::Omit::zero;
    return f;
  }
  // A missing key leaves the member as the record starts it.
  constexpr Field keep_if_missing() const {
    Field f = *this;
    f.keep_missing = true;
    return f;
  }
  // Written as `e(member)`.
  template <class E>
  constexpr Field<R, M, E, Dec, Def, When> encode(E e) const {
    return {key, member, omit, keep_missing, e, decoder, fallback, condition};
  }
  // Read as `d(fields, key)`.
  template <class D>
  constexpr Field<R, M, Enc, D, Def, When> decode(D d) const {
    return {key, member, omit, keep_missing, encoder, d, fallback, condition};
  }
  // A missing key reads as `value`; a present one as the field reads it.
  template <class V>
  constexpr Field<R, M, Enc, Dec, V, When> or_default(V value) const {
    return {key, member, omit, keep_missing, encoder, decoder, value, condition};
  }
  // Left out of the object where `p(record)` does not hold; read as ever.
  template <class P>
  constexpr Field<R, M, Enc, Dec, Def, P> when(P p) const {
    return {key, member, omit, keep_missing, encoder, decoder, fallback, p};
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

// A nested record whose fields stand among the parent's own.
template <class R, class M, class Table>
struct Inlined {
  M R::*member;
  Table table;
};

template <class R, class M, class Table>
constexpr Inlined<R, M, Table> inlined(M R::*member, Table table) {
  return {member, table};
}

template <class... F>
constexpr std::tuple<F...> fields(F... f) {
  return {f...};
}

namespace detail {

template <class Rec, class F>
void write_field(Value& out, Rec&& record, const F& f) {
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.condition)>, Always>) {
    if (!f.condition(std::as_const(record))) return;
  }
  auto&& m = std::forward<Rec>(record).*(f.member);
  if (f.omit == Omit::unset) {
    if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>::value) {
      if (!m) return;
    }
  } else if (f.omit == Omit::empty) {
    if constexpr (requires { m.empty(); }) {
      if (m.empty()) return;
    } else if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>::value) {
      if (!m) return;
    }
  } else if (f.omit == Omit::zero) {
    if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(m)>>) {
      if (m == 0) return;
    }
  }
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.encoder)>, ByType>) {
    out.append(std::string(f.key), encode_by_type(std::forward<decltype(m)>(m)));
  } else {
    out.append(std::string(f.key), Value(f.encoder(m)));
  }
}

template <class Rec, class R, class M, class Table>
void write_field(Value& out, Rec&& record, const Inlined<R, M, Table>& f) {
  std::apply([&](const auto&... nested) { (write_field(out, std::forward<Rec>(record).*(f.member), nested), ...); },
             f.table);
}

template <class R, class F>
void read_field(const Fields& in, R& record, const F& f) {
  using M = std::remove_cvref_t<decltype(record.*(f.member))>;
  if (f.keep_missing && !in.has(f.key)) return;
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.fallback)>, NoDefault>) {
    if (!in.has(f.key)) {
      if constexpr (std::is_invocable_v<decltype(f.fallback)>) {
        record.*(f.member) = M(f.fallback());
      } else {
        record.*(f.member) = M(f.fallback);
      }
      return;
    }
  }
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.decoder)>, ByType>) {
    record.*(f.member) = decode_by_type<M>(in, f.key);
  } else {
    record.*(f.member) = f.decoder(in, f.key);
  }
}

template <class Rec, class R, class M, class Table>
void read_field(const Fields& in, Rec& record, const Inlined<R, M, Table>& f) {
  std::apply([&](const auto&... nested) { (read_field(in, record.*(f.member), nested), ...); }, f.table);
}

}  // namespace detail

// The record as an object with its fields' keys in declared order. An rvalue
// record gives up its members rather than copying them.
template <class Rec, class... F>
Value write_record(Rec&& record, const std::tuple<F...>& table) {
  Value out = Value::object();
  out.members().reserve(sizeof...(F));
  std::apply([&](const auto&... f) { (detail::write_field(out, std::forward<Rec>(record), f), ...); }, table);
  return out;
}

// The record's fields appended in declared order to `out`, an object a
// hand-written writer builds.
template <class Rec, class... F>
void append_record(Value& out, Rec&& record, const std::tuple<F...>& table) {
  std::apply([&](const auto&... f) { (detail::write_field(out, std::forward<Rec>(record), f), ...); }, table);
}

// A record read field by field in declared order (the first failing key is
// the one reported). Members no field names keep their initial values.
template <class R, class... F>
R read_record(const Fields& in, const std::tuple<F...>& table) {
  R record{};
  std::apply([&](const auto&... f) { (detail::read_field(in, record, f), ...); }, table);
  return record;
}

// A writer for `encode`: a list of records, each written by `table`.
template <class Table>
constexpr auto records_by(Table table) {
  return [table](const auto& list) {
    Value out = Value::array();
    out.items().reserve(list.size());
    for (const auto& item : list) out.push(write_record(item, table));
    return out;
  };
}

// Readers for `decode`: a nested record read by `reader(Fields)`, and a list
// whose items are read by `reader(Value)`.
template <class F>
constexpr auto nested(F reader) {
  return [reader](const Fields& f, std::string_view key) { return f.record(key, reader); };
}
template <class F>
constexpr auto list_of(F reader) {
  return [reader](const Fields& f, std::string_view key) { return f.list(key, reader); };
}

}  // namespace support::json
