#include "cli/command_dispatch.h"

namespace cli {
int run_main(int, char**) { return 2; }
}  // namespace cli
