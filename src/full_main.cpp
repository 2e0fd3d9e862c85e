#include <sqlite3.h>

#include <string_view>

#include "cli/command_dispatch.h"
#if QUOR_TBB_ON_DEMAND
#include "cli/tbb_on_demand.h"
#endif

int main(int argc, char** argv) {
  // Nothing here reads SQLite's memory statistics; without them no
  // allocation of SQLite's takes its global mutex. Set before SQLite starts.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#if QUOR_TBB_ON_DEMAND
  // A one-file patch parses its file on this thread and starts no pool.
  if (argc > 1 && std::string_view(argv[1]) == "patch-file-sql") cli::serve_scalable_allocations_from_malloc();
#endif
  return cli::run_main(argc, argv);
}
