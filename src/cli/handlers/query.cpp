// `query`: a substring search over the symbols of a JSON-indexed
// repository, answered from the index's sidecars. `--json` stays here.
#include "cli/handlers.h"
#include "json_index/query_command.h"

namespace cli {

support::Result<support::json::Value> handle_query(const Invocation& inv) {
  const auto& a = args<Query>(inv);
  QUOR_TRY(auto report, json_index::run_query(a.repo_path, a.query, a.max_files, a.cache_path, a.trust_cache,
                                              a.verify_cache_metadata, a.limit));
  return json_index::to_json(report);
}

}  // namespace cli
