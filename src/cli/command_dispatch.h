#pragma once

namespace cli {
// Parses the arguments, runs one subcommand and returns the exit status.
int run_main(int argc, char** argv);
}  // namespace cli
