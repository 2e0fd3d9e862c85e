// The command grammar, built on CLI11.
//
// Every option is long only; its value name is the field name in upper case;
// there are no aliases, short forms or parser environment bindings, and one
// help text in the whole grammar (`--shard-root`). Each option may be given
// once, except the text lists. Numbers are parsed here rather than by CLI11,
// whose integer conversion accepts octal, hexadecimal and wrapped negative
// values: counts are plain unsigned decimals with an optional "+". Paths
// take any bytes but not the empty text; every other value must be UTF-8.
//
// The parser writes straight into one record per subcommand; after a
// successful parse the record of the chosen subcommand becomes the
// `Command`. Help goes to standard output with status 0, usage errors to
// standard error with status 2.
#include "cli/grammar.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <tuple>
#include <utility>

#include "cli/value_lists.h"
#include "support/text.h"

namespace cli {

std::optional<std::uint64_t> parse_count(std::string_view text) { return support::parse_unsigned_decimal(text); }

std::optional<double> parse_real(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  bool special = lower == "inf" || lower == "infinity" || lower == "nan";
  if (!special) {
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
  }
  std::string owned(text);
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  return value;  // overflow gives an infinity, underflow zero, as decimal parsers do
}

namespace {

using Strings = std::vector<std::string>;

// "--max-files" -> "MAX_FILES".
std::string value_name(const std::string& option) {
  std::string out;
  std::size_t start = option.find_first_not_of('-');
  for (std::size_t i = start == std::string::npos ? option.size() : start; i < option.size(); ++i) {
    char c = option[i];
    out.push_back(c == '-' ? '_' : static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c));
  }
  return out;
}

// Paths are operating-system strings and take any bytes; every other value
// must be valid UTF-8.
void require_utf8(const std::string& name, const std::string& v) {
  if (!support::is_valid_utf8(v)) throw CLI::ValidationError(name, "invalid UTF-8 in value");
}

// One-valued option whose text is handed to `assign`; at most once.
template <class F>
CLI::Option* single(CLI::App* app, const std::string& name, F assign, bool any_bytes = false) {
  auto* opt = app->add_option_function<std::string>(name, [assign = std::move(assign), name, any_bytes](
                                                              const std::string& v) {
    if (!any_bytes) require_utf8(name, v);
    assign(v);
  });
  opt->type_name(value_name(name));
  opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return opt;
}

// An empty text names no path.
Path non_empty_path(const std::string& name, const std::string& v) {
  if (v.empty()) throw CLI::ValidationError(name, "a path must not be empty");
  return Path(v);
}

CLI::Option* path(CLI::App* app, const std::string& name, Path& target) {
  return single(app, name, [&target, name](const std::string& v) { target = non_empty_path(name, v); }, true);
}

CLI::Option* path(CLI::App* app, const std::string& name, std::optional<Path>& target) {
  return single(app, name, [&target, name](const std::string& v) { target = non_empty_path(name, v); }, true);
}

CLI::Option* text(CLI::App* app, const std::string& name, std::string& target) {
  auto* opt = single(app, name, [&target](const std::string& v) { target = v; });
  if (!target.empty()) opt->default_str(target);
  return opt;
}

CLI::Option* text(CLI::App* app, const std::string& name, std::optional<std::string>& target) {
  return single(app, name, [&target](const std::string& v) { target = v; });
}

// A text of a fixed list, matched exactly.
CLI::Option* choice(CLI::App* app, const std::string& name, std::string& target, const Strings& values) {
  return text(app, name, target)->check(CLI::IsMember(values));
}

CLI::Option* choice(CLI::App* app, const std::string& name, std::optional<std::string>& target,
                    const Strings& values) {
  return text(app, name, target)->check(CLI::IsMember(values));
}

std::uint64_t count_or_throw(const std::string& name, const std::string& v, std::uint64_t max) {
  auto n = parse_count(v);
  if (!n) throw CLI::ValidationError(name, "invalid value '" + v + "': expected an unsigned decimal integer");
  if (*n > max) {
    throw CLI::ValidationError(name, "invalid value '" + v + "': expected a number from 0 to " + std::to_string(max));
  }
  return *n;
}

template <class T>
CLI::Option* number(CLI::App* app, const std::string& name, T& target) {
  auto* opt = single(app, name, [&target, name](const std::string& v) {
    target = static_cast<T>(count_or_throw(name, v, std::numeric_limits<T>::max()));
  });
  opt->default_str(std::to_string(target));
  return opt;
}

template <class T>
CLI::Option* number(CLI::App* app, const std::string& name, std::optional<T>& target) {
  return single(app, name, [&target, name](const std::string& v) {
    target = static_cast<T>(count_or_throw(name, v, std::numeric_limits<T>::max()));
  });
}

CLI::Option* real(CLI::App* app, const std::string& name, double& target) {
  auto* opt = single(app, name, [&target, name](const std::string& v) {
    auto d = parse_real(v);
    if (!d) throw CLI::ValidationError(name, "invalid value '" + v + "': expected a number");
    target = *d;
  });
  std::ostringstream shown;
  shown << target;
  opt->default_str(shown.str());
  return opt;
}

CLI::Option* truth(CLI::App* app, const std::string& name, std::optional<bool>& target) {
  return single(app, name, [&target](const std::string& v) { target = v == "true"; })
      ->check(CLI::IsMember(Strings{"true", "false"}));
}

CLI::Option* socket_address(CLI::App* app, const std::string& name, SocketAddress& target) {
  auto* opt = single(app, name, [&target, name](const std::string& v) {
    auto addr = parse_socket_address(v);
    if (!addr) throw CLI::ValidationError(name, "invalid socket address '" + v + "'");
    target = *addr;
  });
  opt->default_str(to_string(target));
  return opt;
}

CLI::Option* flag(CLI::App* app, const std::string& name, bool& target) {
  auto* opt = app->add_flag(name, target);
  opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  opt->disable_flag_override();
  return opt;
}

// Repeatable; each occurrence takes exactly one value, appended in order.
// With `split_commas` each value is also cut at every ",", keeping empty
// pieces ("a,,b" gives "a", "", "b").
CLI::Option* list(CLI::App* app, const std::string& name, Strings& target, bool split_commas = false) {
  auto* opt = app->add_option(name, [&target, name, split_commas](const CLI::results_t& values) {
    for (const auto& v : values) {
      require_utf8(name, v);
      if (!split_commas) {
        target.push_back(v);
        continue;
      }
      std::size_t start = 0;
      while (true) {
        std::size_t comma = v.find(',', start);
        target.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    return true;
  });
  opt->type_name(value_name(name));
  opt->allow_extra_args(false);
  opt->expected(1);
  opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return opt;
}

// ---- the option tables, added to the parser ---------------------------------

template <class S, class R, class M>
void add_option(CLI::App* app, S& s, const Opt<R, M>& o) {
  M& target = s.*(o.member);
  const std::string name = o.name;
  CLI::Option* added = nullptr;
  if constexpr (std::is_same_v<M, Path> || std::is_same_v<M, std::optional<Path>>) {
    added = path(app, name, target);
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    added = o.values.empty() ? text(app, name, target)
                             : choice(app, name, target, Strings(o.values.begin(), o.values.end()));
  } else if constexpr (std::is_same_v<M, bool>) {
    added = flag(app, name, target);
  } else if constexpr (std::is_same_v<M, Strings>) {
    added = list(app, name, target, o.splits_commas);
  } else if constexpr (std::is_same_v<M, double>) {
    added = real(app, name, target);
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    added = truth(app, name, target);
  } else if constexpr (std::is_same_v<M, SocketAddress>) {
    added = socket_address(app, name, target);
  } else {
    added = number(app, name, target);
  }
  if (o.is_required) added->required();
  if (!name.starts_with('-')) added->type_name("");
  if (o.description != nullptr) added->description(o.description);
}

// Adds the options of a table in its order (the order help lists them in).
template <class S, class... O>
void add_options(CLI::App* app, S& s, const std::tuple<O...>& table) {
  std::apply([&](const auto&... o) { (add_option(app, s, o), ...); }, table);
}

// Each subcommand's table (command.h), filling its record.
template <class T>
void define(CLI::App* app, T& s) {
  add_options(app, s, option_table_of<T>());
}

// Without a seed there is nothing to walk from.
template <class T>
void define_direct_calls(CLI::App* app, T& s) {
  add_options(app, s, option_table_of<T>());
  app->callback([&s] {
    if (!s.query && !s.stable_key) throw CLI::RequiredError("--query or --stable-key");
  });
}
void define(CLI::App* app, CallersSql& s) { define_direct_calls(app, s); }
void define(CLI::App* app, CalleesSql& s) { define_direct_calls(app, s); }

// One record of every alternative of `Command`, for the parser to fill.
template <class V>
struct RecordsOf;
template <class... Ts>
struct RecordsOf<std::variant<Ts...>> {
  using type = std::tuple<Ts...>;
};
using Records = RecordsOf<Command>::type;

struct Grammar {
  CLI::App app{kAboutText, kProgramName};
  Records records;
  std::array<CLI::App*, kSubcommandCount> subcommands{};

  // Every subcommand, or only `only` (the others stay null).
  explicit Grammar(std::optional<std::size_t> only = std::nullopt) {
    app.require_subcommand(1);
    add_all(only, std::make_index_sequence<kSubcommandCount>{});
  }

  template <std::size_t... I>
  void add_all(std::optional<std::size_t> only, std::index_sequence<I...>) {
    ((!only || *only == I ? add<I>() : void()), ...);
  }
  template <std::size_t I>
  void add() {
    CLI::App* sub = app.add_subcommand(std::string(kSubcommandNames[I]), "");
    subcommands[I] = sub;
    define(sub, std::get<I>(records));
  }

  // CLI11 would take "--flag=true" as the bare flag and "--option=" as an
  // option without its value. A flag takes no value at all, and "--option="
  // gives the empty text like "--option ''".
  std::vector<std::string> normalize(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    CLI::App* sub = nullptr;
    for (std::size_t i = 0; i < kSubcommandCount && !args.empty(); ++i) {
      if (args.front() == kSubcommandNames[i]) sub = subcommands[i];
    }
    bool options_done = sub == nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (i == 0 || options_done || arg.rfind("--", 0) != 0) {
        out.push_back(arg);
        continue;
      }
      if (arg == "--") {
        options_done = true;
        out.push_back(arg);
        continue;
      }
      std::size_t eq = arg.find('=');
      const CLI::Option* opt = eq == std::string::npos ? nullptr : sub->get_option_no_throw(arg.substr(0, eq));
      if (opt == nullptr) {
        out.push_back(arg);
      } else if (opt->get_expected_min() == 0) {
        throw CLI::ValidationError(arg.substr(0, eq), "a flag takes no value");
      } else if (eq + 1 == arg.size()) {
        out.push_back(arg.substr(0, eq));
        out.emplace_back();
      } else {
        out.push_back(arg);
      }
    }
    return out;
  }

  template <std::size_t... I>
  Command take(std::size_t index, std::index_sequence<I...>) {
    std::optional<Command> out;
    ((I == index ? (out.emplace(std::in_place_index<I>, std::move(std::get<I>(records))), 0) : 0), ...);
    return std::move(*out);
  }
};

// The subcommand named by the first argument when no later argument is
// the name of a subcommand: only then can a grammar of that one subcommand
// parse the call as the whole grammar would.
std::optional<std::size_t> sole_subcommand(const std::vector<std::string>& args) {
  auto named = [](const std::string& arg) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < kSubcommandCount; ++i)
      if (arg == kSubcommandNames[i]) return i;
    return std::nullopt;
  };
  if (args.empty()) return std::nullopt;
  std::optional<std::size_t> first = named(args.front());
  if (!first) return std::nullopt;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (named(args[i])) return std::nullopt;
  return first;
}

// The call parsed by the grammar of its one subcommand; nothing on help or
// any usage error, which the whole grammar then reports with its own texts.
std::optional<Command> parse_sole(std::size_t index, const std::vector<std::string>& args) {
  auto grammar = std::make_unique<Grammar>(index);
  try {
    std::vector<std::string> normalized = grammar->normalize(args);
    std::vector<std::string> reversed(normalized.rbegin(), normalized.rend());
    grammar->app.parse(reversed);
  } catch (const CLI::Error&) {
    return std::nullopt;
  }
  if (!grammar->subcommands[index]->parsed()) return std::nullopt;
  return grammar->take(index, std::make_index_sequence<kSubcommandCount>{});
}

// Edits (insert, delete, replace) between two names.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string unknown_subcommand_message(std::string_view given) {
  std::string out = "unknown subcommand `" + std::string(given) + "`";
  std::string_view nearest;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  for (std::string_view name : kSubcommandNames) {
    // A name without its "-sql" ending is as near as a name can be.
    std::size_t d = name == std::string(given) + "-sql" ? 0 : edit_distance(given, name);
    if (d < best) {
      best = d;
      nearest = name;
    }
  }
  // Only a near miss is a suggestion; anything further is another word.
  if (best <= std::max<std::size_t>(2, given.size() / 4)) out += "; did you mean `" + std::string(nearest) + "`?";
  return out;
}

}  // namespace

ParseOutcome parse_arguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A call that names one subcommand builds only that one: the whole
  // grammar (34 subcommands) is much of a short command's start-up.
  if (auto sole = sole_subcommand(args)) {
    if (auto command = parse_sole(*sole, args)) return {std::move(*command), 0};
  }
  return parse_with_whole_grammar(args, out, err);
}

ParseOutcome parse_process_arguments(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseOutcome parsed = parse_arguments(args, std::cout, std::cerr);
  std::cout.flush();
  return parsed;
}

ParseOutcome parse_with_whole_grammar(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto grammar = std::make_unique<Grammar>();
  if (args.empty()) {
    err << grammar->app.help();
    return {std::nullopt, 2};
  }
  // The program's help alone, as the parser would print it, without the
  // exception by which the parser asks for it (a static executable's first
  // exception sorts the unwind tables of the whole program).
  if (const CLI::Option* help = grammar->app.get_help_ptr();
      args.size() == 1 && help != nullptr && help->check_name(args.front())) {
    out << grammar->app.help();
    return {std::nullopt, 0};
  }
  // A first word that is no subcommand: name it instead of asking for one.
  const std::string& first = args.front();
  bool known = std::find(std::begin(kSubcommandNames), std::end(kSubcommandNames), first) != std::end(kSubcommandNames);
  if (!known && !first.starts_with('-')) {
    err << unknown_subcommand_message(first) << "\nRun with --help for more information.\n";
    return {std::nullopt, 2};
  }
  std::vector<std::string> reversed;
  try {
    std::vector<std::string> normalized = grammar->normalize(args);
    reversed.assign(normalized.rbegin(), normalized.rend());
    grammar->app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    grammar->app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::CallForAllHelp& e) {
    grammar->app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    grammar->app.exit(e, out, err);
    return {std::nullopt, 2};
  }
  for (std::size_t i = 0; i < kSubcommandCount; ++i) {
    if (grammar->subcommands[i]->parsed()) {
      return {grammar->take(i, std::make_index_sequence<kSubcommandCount>{}), 0};
    }
  }
  // The grammar requires a subcommand; report its absence like a usage error.
  err << "A subcommand is required\n" << grammar->app.help();
  return {std::nullopt, 2};
}

}  // namespace cli
