// The command grammar: the 34 subcommands with their options, value names,
// defaults and value lists. The only place that knows the parser library.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

inline constexpr const char* kProgramName = "quor-zero-rirudoraruvu";
inline constexpr const char* kAboutText = "Quor native Vrel zero-rirudoraruvu producer";

struct ParseOutcome {
  // The parsed subcommand; absent when the parser answered by itself.
  std::optional<Command> command;
  // When `command` is absent: 0 after help (printed on `out`), 2 after a
  // usage error or an empty call (printed on `err`).
  int exit_status = 0;
};

// `args` are the process arguments without the program name.
ParseOutcome parse_arguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The arguments of the process (`argv` past the program name) parsed with
// help and usage errors printed on standard output and error (flushed).
// Ignores SIGPIPE first: a closed pipe on standard output is a failed
// write, not a signal.
ParseOutcome parse_process_arguments(int argc, char** argv);
// The same parse with every subcommand built (`parse_arguments` builds only
// the called one where that cannot change the outcome).
ParseOutcome parse_with_whole_grammar(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Decimal unsigned 64-bit with an optional leading "+"; nothing otherwise.
std::optional<std::uint64_t> parse_count(std::string_view text);
// A decimal or exponent-notation 64-bit float (also "inf", "nan").
std::optional<double> parse_real(std::string_view text);

}  // namespace cli
