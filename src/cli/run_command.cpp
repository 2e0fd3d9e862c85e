// Running one parsed subcommand through its dispatch entry: the handler,
// then the report or the error. Nothing here names the dispatch table, so
// an entry point that runs a few subcommands links only their handlers.
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_dispatch.h"
#include "cli/output.h"
#include "cli/socket_address.h"
#include "sql_index/index_check.h"

namespace cli {

namespace json = support::json;

std::optional<Path> repo_artifact_root(const Command& command) {
  return std::visit(
      [](const auto& s) -> std::optional<Path> {
        if constexpr (requires { s.repo; s.artifact_root.has_value(); }) {
          if (s.artifact_root) return *s.artifact_root;
          return s.repo / Path(kDefaultArtifactDir);
        } else {
          return std::nullopt;
        }
      },
      command);
}

namespace {

// The artifact root a failing command worked on, for naming a damaged
// index: the repository's (given or default) or the workspace's.
std::optional<Path> worked_artifact_root(const Command& command) {
  if (std::optional<Path> root = repo_artifact_root(command)) return root;
  return std::visit(
      [](const auto& s) -> std::optional<Path> {
        if constexpr (requires { { s.artifact_root } -> std::convertible_to<const Path&>; }) {
          return s.artifact_root;
        } else {
          return std::nullopt;
        }
      },
      command);
}

}  // namespace

void abort_process(std::string_view message) {
  write_error_line(stderr, message);
  std::_Exit(101);
}

void internal_error(std::string_view subcommand, std::string_view message) {
  std::fflush(stdout);
  abort_process("internal error: " + std::string(subcommand) + ": " + std::string(message));
}

namespace {

// "--json" of `index` and `query`.
bool json_flag(const Command& command) {
  if (const auto* s = std::get_if<Index>(&command)) return s->json;
  if (const auto* s = std::get_if<Query>(&command)) return s->json;
  return false;
}

}  // namespace

bool ends_after_answer(const Command& command) {
  return std::holds_alternative<QuerySymbolsSql>(command) || std::holds_alternative<DefineSql>(command) ||
         std::holds_alternative<NeighborsSql>(command) || std::holds_alternative<ImpactSql>(command) ||
         std::holds_alternative<WorkspaceImpactSql>(command);
}

int run_command(Command command, const DispatchEntry& entry, std::FILE* out, std::FILE* err,
                bool end_after_answer) {
  // Before anything else: no artifact root, no token lookup, no runtime.
  if (const auto* http = std::get_if<McpHttp>(&command)) {
    if (!http->allow_non_loopback && !is_loopback(http->bind)) {
      write_error_line(err, "mcp-http refuses non-loopback bind " + to_string(http->bind) +
                                "; pass --allow-non-loopback deliberately");
      return 1;
    }
  }
  OutputForm form = entry.output;
  if (form == OutputForm::indented_unless_json && json_flag(command)) form = OutputForm::compact;

  const std::optional<Path> worked = worked_artifact_root(command);
  support::Result<json::Value> report = [&] {
    std::optional<Path> root = entry.root ? repo_artifact_root(command) : std::nullopt;
    Invocation inv{std::move(command), std::move(root), end_after_answer};
    return entry.handler(inv);
  }();
  if (!report) {
    // Damage met at any step names the database and its repair.
    support::Error error = std::move(report).error();
    if (worked) error = sql_index::index_check::name_damaged_index(*worked, std::move(error));
    write_error_line(err, error.message);
    return 1;
  }
  if (form == OutputForm::none) return 0;
  json::Value value = json::sorted_keys(std::move(report).value());
  support::Status written =
      form == OutputForm::compact ? write_compact_line(out, value) : write_indented_line(out, value);
  // "serialize report: {e}" or "write newline: {e}"; what was written stays.
  if (!written) abort_process(written.error().message);
  // The answer is out (the writers flush): freeing the report and closing a
  // read-only database change nothing anyone sees.
  if (end_after_answer) std::_Exit(0);
  return 0;
}

}  // namespace cli
