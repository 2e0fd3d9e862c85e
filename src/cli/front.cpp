// The front of the command line: a small executable without the build's
// libraries (no thread pool, no parsers), so that a lookup or the help
// starts nearly as fast as a process that does nothing. Whatever it does
// not answer itself runs in the whole program, which replaces it.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "cli/command_dispatch.h"
#include "cli/grammar.h"
#include "cli/handlers.h"
#include "cli/output.h"
#include "sql_index/one_shot_sqlite.h"

namespace cli {

namespace {

bool is_lookup_name(std::string_view name) { return name == "query-symbols-sql" || name == "define-sql"; }

bool is_subcommand_name(std::string_view name) {
  for (std::string_view known : kSubcommandNames)
    if (name == known) return true;
  return false;
}

// The whole program: `kFullProgramName` in the folder of this executable.
[[noreturn]] void run_full_program(char** argv) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path full = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / kFullProgramName;
  ::execv(full.c_str(), argv);
  int e = errno;
  write_error_line(stderr, "cannot run " + full.string() + ": " + std::strerror(e) +
                               "; it must sit beside this executable, as the build leaves it");
  std::_Exit(101);
}

}  // namespace

// The whole program's `--help`, written at build time.
extern const char kProgramHelp[];
extern const std::size_t kProgramHelpSize;

int run_front(int argc, char** argv) {
  // Any other subcommand goes to the whole program before anything is
  // parsed here, so that it reports its own usage errors.
  if (argc > 1 && is_subcommand_name(argv[1]) && !is_lookup_name(argv[1])) run_full_program(argv);
  // The program's help, on its own or as the answer to no arguments.
  if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    std::signal(SIGPIPE, SIG_IGN);
    std::fwrite(kProgramHelp, 1, kProgramHelpSize, argc == 1 ? stderr : stdout);
    return argc == 1 ? 2 : 0;
  }
  ParseOutcome parsed = parse_process_arguments(argc, argv);
  if (!parsed.command) return parsed.exit_status;
  const bool search = std::holds_alternative<QuerySymbolsSql>(*parsed.command);
  if (search || std::holds_alternative<DefineSql>(*parsed.command)) {
    // One lookup on this thread, then the process ends.
    (void)sql_index::tune_sqlite_for_one_thread();
    return run_command(std::move(*parsed.command), search ? kQuerySymbolsSqlEntry : kDefineSqlEntry, stdout,
                       stderr, true);
  }
  // A parse that ends in another subcommand: the whole program parses the
  // same arguments again and runs it.
  run_full_program(argv);
}

}  // namespace cli
