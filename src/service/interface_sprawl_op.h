// The interface-sprawl op: public exports grouped into families by shared
// name and path words, reported as advisory candidates when a family is
// spread over several paths and surfaces without a shared home.
#pragma once

#include <filesystem>

#include "reuse/interface_sprawl.h"
#include "support/result.h"

namespace service {

// Reads summary.json and the public exports of code-index.sqlite in the
// artifact root (read-only; nothing is written). The scope (paths from the
// input and its evidence object) is applied before the row limit. Errors:
// the summary reader's, or "sqlite error: {e}".
support::Result<reuse::InterfaceSprawlSqlReport> interface_sprawl_sql(const std::filesystem::path& artifact_root,
                                                                      const reuse::InterfaceSprawlSqlInput& input);

}  // namespace service
