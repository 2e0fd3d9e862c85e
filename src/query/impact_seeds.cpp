// Seed expansion runs two cached statements per changed path: an existence
// probe of the file node, then the file's nodes in seed order. Duplicates
// are dropped as they arrive, so a key keeps the place of its first push.
#include "query/impact_seeds.h"

#include <algorithm>

#include "query/neighbor_queries.h"
#include "query/runtime.h"

namespace query {

namespace {

// Serves both the changed stable keys and the "file:" keys made from changed paths.
constexpr const char* kFileNodeProbe = R"sql(SELECT 1 FROM nodes WHERE stable_key = ?1 LIMIT 1)sql";

constexpr const char* kFileNodes = R"sql(
SELECT n.stable_key
FROM files f
JOIN nodes n ON n.file_id = f.file_id
WHERE f.path = ?1
ORDER BY
  CASE n.kind
    WHEN 'symbol' THEN 0
    WHEN 'module' THEN 1
    WHEN 'file' THEN 2
    ELSE 9
  END ASC,
  COALESCE(n.start_line, 0) ASC,
  n.stable_key ASC
LIMIT ?2)sql";

}  // namespace

std::vector<std::string> impact_edge_kinds() { return default_edge_kinds(); }

// seeds and seen must be passed together throughout, since a key missing from seen would be
// appended again.
void push_seed(std::vector<std::string>& seeds, std::set<std::string>& seen, std::string key) {
  if (seen.contains(key)) return;
  seen.insert(key);
  seeds.push_back(std::move(key));
}

namespace {

support::Result<bool> node_exists(sql_index::Connection& connection, const std::string& stable_key) {
  QUOR_TRY(sql_index::Statement * probe, connection.prepare_cached(kFileNodeProbe));
  StatementResetGuard probe_guard{probe};
  QUOR_TRY_STATUS(probe->bind_text(1, stable_key));
  return probe->step();
}

}  // namespace

support::Result<std::vector<std::string>> expand_path_to_symbol_seeds(
    sql_index::Connection& connection, const std::vector<std::string>& changed_paths,
    const std::vector<std::string>& changed_stable_keys, std::uint64_t per_path_limit,
    std::vector<std::string>* unknown) {
  std::vector<std::string> seeds;
  std::set<std::string> seen;

  // A sorted copy, because the loop below moves the keys out.
  std::vector<std::string> keys = changed_stable_keys;
  std::stable_sort(keys.begin(), keys.end());
  for (auto& key : keys) {
    // Checked before push_seed marks the key as seen, so a repeated key is probed and reported
    // once. A key the index lacks still becomes a seed.
    if (unknown && !seen.contains(key)) {
      QUOR_TRY(bool exists, node_exists(connection, key));
      if (!exists) unknown->push_back("changed_stable_key_not_in_index:" + key);
    }
    push_seed(seeds, seen, std::move(key));
  }

  const std::int64_t limit = sql_count(std::max<std::uint64_t>(per_path_limit, 1));
  // Separate from seen, which may already hold the file seed as a named key while the path itself
  // is still unreported.
  std::set<std::string> reported;
  for (const auto& path : changed_paths) {
    std::string file_seed = "file:" + path;
    // Pushed before the probe, so a path the index does not know still contributes its file seed.
    push_seed(seeds, seen, file_seed);

    QUOR_TRY(bool exists, node_exists(connection, file_seed));
    if (!exists) {
      if (unknown && reported.insert(path).second) unknown->push_back("changed_path_not_in_index:" + path);
      continue;
    }

    QUOR_TRY(sql_index::Statement * nodes, connection.prepare_cached(kFileNodes));
    StatementResetGuard nodes_guard{nodes};
    QUOR_TRY_STATUS(nodes->bind_text(1, path));
    QUOR_TRY_STATUS(nodes->bind_int64(2, limit));
    while (true) {
      QUOR_TRY(bool row, nodes->step());
      if (!row) break;
      // A row repeating an earlier seed, such as the file node, is dropped but has already used up
      // one row of the limit.
      push_seed(seeds, seen, nodes->column_text(0));
    }
  }
  return seeds;
}

}  // namespace query
