/*
 * Answers a subcommand with an error that names it and reports its absence.
 */
#include "cli/handlers.h"

#include <string>

namespace cli {

support::Result<support::json::Value> not_available(const Invocation& inv) {
  return support::Error::other(std::string(subcommand_name(inv.command)) + ": not available in this build");
}

}  // namespace cli
