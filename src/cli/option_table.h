// The form of a subcommand's option table, free of the parser library.
//
// One line an option: its name and the record member it fills. The member's
// type decides how its value is read (a path, a text, a count, a real, a
// truth value, a socket address, a flag, a repeatable text list) and its
// initial value is the default the help shows. A name without "--" is a
// positional argument.
//
// `env` names the variable that stands in for the option; the parser never
// reads it (help shows no variable), the command's conversion does
// (env_overrides.h), and the option's type decides the precedence:
//   a flag: the given flag (or its "--no-" partner) first, then the
//     variable read as a truth value, then the command's own default;
//   a text of a value list: the variable when it holds one of the list's
//     texts, otherwise the option;
//   an optional text: the option when given (even empty), then the
//     variable, then "".
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace cli {

// The variables of an option: `fallback` is read only when `name` is unset
// or not UTF-8. An empty name: the option has none.
struct EnvOverride {
  std::string_view name;
  std::string_view fallback;
};

template <class R, class M>
struct Opt {
  const char* name;
  M R::*member;
  bool is_required = false;
  bool splits_commas = false;
  std::span<const std::string_view> values{};  // a choice among these, when any
  const char* description = nullptr;
  EnvOverride env_override{};

  constexpr Opt required() const {
    Opt o = *this;
    o.is_required = true;
    return o;
  }
  // A text list whose values are also cut at every ",".
  constexpr Opt split_commas() const {
    Opt o = *this;
    o.splits_commas = true;
    return o;
  }
  template <std::size_t N>
  constexpr Opt one_of(const std::array<std::string_view, N>& list) const {
    Opt o = *this;
    o.values = list;
    return o;
  }
  constexpr Opt help(const char* text) const {
    Opt o = *this;
    o.description = text;
    return o;
  }
  constexpr Opt env(std::string_view variable, std::string_view fallback = {}) const {
    Opt o = *this;
    o.env_override = {variable, fallback};
    return o;
  }
};

template <class R, class M>
constexpr Opt<R, M> opt(const char* name, M R::*member) {
  return {name, member};
}

template <class... O>
constexpr std::tuple<O...> options(O... o) {
  return {o...};
}

// `--repo` required and `--artifact-root` optional, first in every root
// subcommand.
template <class T, class... O>
constexpr auto with_repo_and_root(O... o) {
  return options(opt("--repo", &T::repo).required(), opt("--artifact-root", &T::artifact_root), o...);
}

// `--artifact-root` required and `--set` optional, first in every workspace
// subcommand that reads a set.
template <class T, class... O>
constexpr auto with_artifact_root_and_set(O... o) {
  return options(opt("--artifact-root", &T::artifact_root).required(), opt("--set", &T::set), o...);
}

// The tag by which each record's table is found: the table of `T` is an
// `option_table(OptionsOf<T>)` declared beside the record, in this namespace
// even where the record comes from elsewhere.
template <class T>
struct OptionsOf {};

template <class T>
constexpr auto option_table_of() {
  return option_table(OptionsOf<T>{});
}

// The line of `R`'s table for the option filling `member`; a line without
// a name when the table has none.
template <class R, class M>
constexpr Opt<R, M> option_line_of(M R::*member) {
  Opt<R, M> out{nullptr, member};
  std::apply(
      [&](const auto&... o) {
        auto take = [&](const auto& line) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(line)>, Opt<R, M>>) {
            if (line.member == member) out = line;
          }
        };
        (take(o), ...);
      },
      option_table_of<R>());
  return out;
}

}  // namespace cli
