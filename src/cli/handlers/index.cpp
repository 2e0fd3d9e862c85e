// `index`: scan a repository, reuse its JSON index cache, parse the rest and
// optionally write the cache and its sidecars. `--json` stays here.
#include "cli/handlers.h"
#include "json_index/index_command.h"

namespace cli {

support::Result<support::json::Value> handle_index(const Invocation& inv) {
  const auto& a = args<Index>(inv);
  QUOR_TRY(auto report, json_index::run_index(a.repo_path, a.max_files, a.summary_only, a.cache_path, a.write_cache,
                                              a.trust_cache, a.verify_cache_metadata));
  return json_index::to_json(report);
}

}  // namespace cli
