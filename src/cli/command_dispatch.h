// The process entry: parse, dispatch to exactly one handler, print.
//
// Every subcommand has one entry in the dispatch table, in the order of
// `Command`. A handler receives the parsed options and, for the "root"
// subcommands, the artifact root already derived; it returns the report as
// a JSON value (key order does not matter: the entry sorts every object's
// keys before printing) or an error, whose text the entry prints.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/command.h"
#include "support/json.h"
#include "support/result.h"

namespace cli {

// The relative path of the default artifact root inside a repository.
inline constexpr std::string_view kDefaultArtifactDir = ".quor/zero-rirudoraruvu";

struct Invocation {
  Command command;
  // Set for the root subcommands only: `--artifact-root` when given, else
  // `--repo` joined with ".quor/zero-rirudoraruvu" (a plain join).
  std::optional<Path> artifact_root;
  // The process ends right after the answer is written, so what the
  // handler holds need not be freed.
  bool ends_process = false;
};

// A handler's typed view of its options: `args<IndexSql>(inv)`.
template <class T>
const T& args(const Invocation& inv) {
  return std::get<T>(inv.command);
}

using Handler = support::Result<support::json::Value> (*)(const Invocation&);

enum class OutputForm {
  compact,
  indented_unless_json,  // `index` and `query`: compact only with --json
  none,                  // the MCP servers print nothing
};

struct DispatchEntry {
  Handler handler = nullptr;
  bool root = false;
  OutputForm output = OutputForm::compact;
};

// One entry per subcommand, indexed like `Command` and `kSubcommandNames`.
const std::array<DispatchEntry, kSubcommandCount>& dispatch_table();

// The artifact root of a root subcommand; nothing for the others, which take
// their paths from their own options.
std::optional<Path> default_artifact_root(const Command& command);
// `--artifact-root` when given, else `--repo` joined with the default
// directory, for any subcommand that has both options; nothing otherwise.
std::optional<Path> repo_artifact_root(const Command& command);

Invocation make_invocation(Command command);

// Runs one parsed subcommand to its end: the bind check of `mcp-http`, the
// handler, the printed report or error. Returns the exit status (0 or 1);
// internal errors end the process with 101.
int run_command(Command command);
// The same with the entry and the streams given (the table's entry,
// standard output and standard error above). With `end_after_answer` a
// printed report ends the process (status 0) once `out` is flushed, without
// freeing what the answer built; for subcommands whose handler leaves
// nothing open (read-only ones, and a one-file patch).
int run_command(Command command, const DispatchEntry& entry, std::FILE* out, std::FILE* err,
                bool end_after_answer = false);

// The read-only lookups that may end the process after their answer.
bool ends_after_answer(const Command& command);

// Parses the arguments, runs one subcommand and returns the exit status.
int run_main(int argc, char** argv);
// The process entry of the command line: help, usage errors and the symbol
// lookups (`query-symbols-sql`, `define-sql`) are answered here; every other
// call replaces the process with the whole program (the executable named
// `kFullProgramName` beside this one) with the same arguments. Returns the
// exit status of what it answered itself.
int run_front(int argc, char** argv);
inline constexpr const char* kFullProgramName = "quor-zero-rirudoraruvu-full";

// Ends the process with status 101 after "internal error: {subcommand}:
// {message}" on standard error.
[[noreturn]] void internal_error(std::string_view subcommand, std::string_view message);

// Ends the process with status 101 after "{message}" on standard error.
[[noreturn]] void abort_process(std::string_view message);

}  // namespace cli
