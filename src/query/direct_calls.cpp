// Direct callers and callees.
//
// At most four small seed lookups, then one edge statement for all seeds
// that forces the composite edge index of its direction. The first stage
// that finds a row decides the seeds: the stable key, then the query as a
// stable key, as a normalized symbol name (skipped when the query
// normalizes to nothing, which would match every symbol whose name has no
// letter or digit), and as a qualified name in any ASCII case.
//
// The edge statement reads limit + 1 rows, and each neighbour is listed
// once. When duplicate rows (one neighbour reached over several edges or
// from several seeds) leave no more than `limit` distinct neighbours in a
// full read, the statement runs again with twice the row limit, so the
// answer is cut, and reported as cut ("maxResults"), exactly when more
// distinct neighbours existed than the limit.
#include "query/direct_calls.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "index_build/symbol_terms.h"
#include "query/neighbor_queries.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"

namespace query {

namespace {

using sql_index::Statement;

// The ceiling holds for seeds as well as neighbours, since the query stages bind the same clamped
// limit. An edge statement therefore never carries more than 1000 seed placeholders plus the one
// for its row limit.
constexpr std::uint64_t kMaxLimit = 1000;

constexpr std::string_view kSeedByStableKeySql = R"sql(SELECT node_id, stable_key FROM nodes WHERE stable_key = ?1 LIMIT 1)sql";
// The LEFT JOIN keeps a node that has no file row; its path is then NULL, which SQLite sorts first
// in ascending order.
constexpr std::string_view kSeedByQueryKeySql = R"sql(SELECT n.node_id, n.stable_key FROM nodes n LEFT JOIN files f ON f.file_id = n.file_id
WHERE n.stable_key = ?1 ORDER BY f.path ASC, n.start_line ASC LIMIT ?2)sql";
// ?1 must already be normalized, because it is compared as is. Several nodes may share a name and
// all become seeds, up to ?2 rows; the inner joins leave out a symbol that lacks its node or file
// row.
constexpr std::string_view kSeedByNameSql = R"sql(SELECT n.node_id, n.stable_key FROM symbols s JOIN nodes n ON n.node_id = s.node_id
JOIN files f ON f.file_id = s.file_id WHERE s.name_norm = ?1 ORDER BY f.path ASC, s.start_line ASC LIMIT ?2)sql";
// COALESCE turns a missing qualified name into an empty string, which cannot match here because
// resolve_seeds has already returned for an empty query.
constexpr std::string_view kSeedByQualifiedNameSql = R"sql(SELECT n.node_id, n.stable_key FROM symbols s JOIN nodes n ON n.node_id = s.node_id
JOIN files f ON f.file_id = s.file_id WHERE lower(COALESCE(s.qualified_name, '')) = lower(?1)
ORDER BY f.path ASC, s.start_line ASC LIMIT ?2)sql";

struct Seed {
  std::int64_t node_id = 0;
  std::string stable_key;
};

// Runs one seed stage; rows unique by node id, in statement order.
template <class... Args>
support::Result<std::vector<Seed>> seed_stage(CachedConnection& connection, std::string_view sql,
                                              const Args&... args) {
  // The guard is created straight after the statement is obtained, so the early returns hidden in
  // the QUOR_TRY lines below pass through it as well.
  QUOR_TRY(Statement * stmt, connection.prepare_cached(sql));
  StatementResetGuard reset{stmt};
  // Arguments must come in the order of the statement's placeholders: the stable key stage passes
  // one value, the query stages pass the text and then the row bound.
  QUOR_TRY_STATUS(stmt->bind_all(args...));
  std::vector<Seed> seeds;
  std::unordered_set<std::int64_t> seen;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    Seed seed;
    QUOR_TRY(seed.node_id, columns::required_integer(*stmt, 0));
    QUOR_TRY(seed.stable_key, columns::required_text(*stmt, 1));
    // Insertion succeeds only for the first row of a node: rows for nodes 7, 9, 7 give the seeds
    // 7, 9. The row limit in the SQL counts before this step, so repeated rows can leave fewer
    // seeds than the limit.
    if (seen.insert(seed.node_id).second) seeds.push_back(std::move(seed));
  }
  return seeds;
}

support::Result<std::vector<Seed>> resolve_seeds(CachedConnection& connection,
                                                 const std::optional<std::string>& query,
                                                 const std::optional<std::string>& stable_key, std::uint64_t limit) {
  // An empty key counts as not given, and a key that names no node falls through to the query
  // instead of ending the search.
  if (stable_key && !stable_key->empty()) {
    QUOR_TRY(auto seeds, seed_stage(connection, kSeedByStableKeySql, *stable_key));
    if (!seeds.empty()) return seeds;
  }
  // Nothing usable to look up is not an error: the empty list becomes the "_seed_not_found"
  // warning in direct_calls_sql_conn.
  if (!query || query->empty()) return std::vector<Seed>();
  const std::int64_t bound = sql_count(limit);
  QUOR_TRY(auto seeds, seed_stage(connection, kSeedByQueryKeySql, *query, bound));
  if (!seeds.empty()) return seeds;
  std::string normalized = index_build::normalize_term(*query);
  if (!normalized.empty()) {
    QUOR_TRY(seeds, seed_stage(connection, kSeedByNameSql, normalized, bound));
    if (!seeds.empty()) return seeds;
  }
  // As the last stage, its result is returned even when empty, and the caller reads that as no
  // seed found.
  return seed_stage(connection, kSeedByQualifiedNameSql, *query, bound);
}

// Columns are read by position, so this list and the SELECT lists of kCalleesSql and kCallersSql
// must change together.
support::Result<SqlNeighborHit> read_hit(const Statement& stmt) {
  SqlNeighborHit hit;
  QUOR_TRY(std::int64_t depth, columns::required_integer(stmt, 0));
  // A negative value is raised to 0 before the cast; otherwise -1 would turn into the largest
  // 64-bit unsigned number.
  hit.depth = depth < 0 ? 0 : static_cast<std::uint64_t>(depth);
  QUOR_TRY(std::string graph_path, columns::required_text(stmt, 1));
  QUOR_TRY(hit.direction, columns::required_text(stmt, 2));
  QUOR_TRY(hit.stable_key, columns::required_text(stmt, 3));
  QUOR_TRY(hit.kind, columns::required_text(stmt, 4));
  QUOR_TRY(hit.display_name, columns::required_text(stmt, 5));
  QUOR_TRY(hit.file_path, columns::optional_text(stmt, 6));
  QUOR_TRY(hit.start_line, columns::line(stmt, 7));
  QUOR_TRY(hit.end_line, columns::line(stmt, 8));
  QUOR_TRY(hit.edge_kind, columns::optional_text(stmt, 9));
  // The NULL test comes first so that an edge without a confidence leaves the field unset, which
  // stays distinct from a stored 0.
  if (sqlite3_column_type(stmt.raw(), 10) != SQLITE_NULL) {
    QUOR_TRY(double confidence, columns::required_real(stmt, 10));
    hit.confidence = confidence;
  }
  QUOR_TRY(hit.source, columns::optional_text(stmt, 11));
  QUOR_TRY(hit.edge_file_path, columns::optional_text(stmt, 12));
  QUOR_TRY(hit.edge_start_line, columns::line(stmt, 13));
  // The statement yields a single source line per edge, so the range starts and ends there.
  hit.edge_end_line = hit.edge_start_line;
  // A neighbour without a file shows its graph path, such as ">12>15>", in place of a file path.
  // This must run before the next line moves graph_path away.
  hit.path = hit.file_path ? *hit.file_path : graph_path;
  hit.graph_path = std::move(graph_path);
  return hit;
}

// The distinct neighbours of the first `row_limit` rows, at most
// `max_hits` of them; `exhausted` when the statement had no further row.
struct EdgeRead {
  std::vector<SqlNeighborHit> hits;
  bool exhausted = false;
};

// The SQL must have been built for exactly seeds.size() seeds, as the bindings below follow that
// count. Stopping at `max_hits` leaves `exhausted` false, since rows may remain unread.
support::Result<EdgeRead> read_edges(CachedConnection& connection, const std::string& sql,
                                     const std::vector<Seed>& seeds, std::uint64_t row_limit,
                                     std::size_t max_hits) {
  QUOR_TRY(Statement * stmt, connection.prepare_cached(sql));
  StatementResetGuard reset{stmt};
  // SQLite numbers parameters from 1, hence the increment before each use: three seeds take 1 to 3
  // and the row limit takes 4.
  int index = 0;
  for (const auto& seed : seeds) QUOR_TRY_STATUS(stmt->bind(++index, seed.node_id));
  QUOR_TRY_STATUS(stmt->bind(++index, sql_count(row_limit)));
  EdgeRead read;
  std::unordered_set<std::string> seen;
  std::uint64_t rows = 0;
  while (read.hits.size() < max_hits) {
    QUOR_TRY(bool has_row, stmt->step());
    if (!has_row) {
      // A read that returns as many rows as its LIMIT may have been cut by it, so only a shorter
      // one proves the end: with a row limit of 11, 10 rows are exhausted and 11 are not.
      read.exhausted = rows < row_limit;
      break;
    }
    ++rows;
    QUOR_TRY(SqlNeighborHit hit, read_hit(*stmt));
    // The statement's order puts the highest confidence first, so the row kept for a neighbour is
    // its best one.
    if (seen.insert(hit.stable_key).second) read.hits.push_back(std::move(hit));
  }
  return read;
}

}  // namespace

// The calls edges of the seeds, one step out (callees) or in (callers), each
// statement open at its seed list: one "?" per seed, then kCallsTail.
constexpr std::string_view kCalleesSql =
    R"sql(SELECT 1 AS depth, printf('>%d>%d>', e.from_node_id, e.to_node_id) AS path, 'out' AS direction, n.stable_key, n.kind, n.display_name, f.path AS file_path, n.start_line, n.end_line, e.kind AS edge_kind, e.confidence, e.source, sf.path AS edge_file_path, CAST(ep_line.value AS INTEGER) AS edge_start_line FROM edges e INDEXED BY edges_from_kind_to JOIN nodes n ON n.node_id = e.to_node_id LEFT JOIN files f ON f.file_id = n.file_id LEFT JOIN files sf ON sf.file_id = e.source_file_id LEFT JOIN edge_properties ep_line ON ep_line.edge_id = e.edge_id AND ep_line.key = 'sourceLine' WHERE e.kind = 'calls' AND e.from_node_id IN ()sql";
// Here the seed is the edge's target and the neighbour its source, yet the path text still starts
// at the seed: a call from node 15 to seed 12 gives ">12>15>". The LEFT JOINs keep edges whose
// neighbour has no file or which have no "sourceLine" property.
constexpr std::string_view kCallersSql =
    R"sql(SELECT 1 AS depth, printf('>%d>%d>', e.to_node_id, e.from_node_id) AS path, 'in' AS direction, n.stable_key, n.kind, n.display_name, f.path AS file_path, n.start_line, n.end_line, e.kind AS edge_kind, e.confidence, e.source, sf.path AS edge_file_path, CAST(ep_line.value AS INTEGER) AS edge_start_line FROM edges e INDEXED BY edges_to_kind_from JOIN nodes n ON n.node_id = e.from_node_id LEFT JOIN files f ON f.file_id = n.file_id LEFT JOIN files sf ON sf.file_id = e.source_file_id LEFT JOIN edge_properties ep_line ON ep_line.edge_id = e.edge_id AND ep_line.key = 'sourceLine' WHERE e.kind = 'calls' AND e.to_node_id IN ()sql";
// The leading parenthesis closes the IN list left open by both statements.
constexpr std::string_view kCallsTail = R"sql() ORDER BY e.confidence DESC, f.path ASC, n.start_line ASC LIMIT ?)sql";

// The text depends on direction and seed count but not on the ids, so calls of the same shape hand
// prepare_cached the same text. Three seeds give "?,?,?".
std::string direct_calls_edge_sql(bool callees, std::size_t seed_count) {
  std::string sql(callees ? kCalleesSql : kCallersSql);
  for (std::size_t i = 0; i < seed_count; ++i) sql += i == 0 ? "?" : ",?";
  sql += kCallsTail;
  return sql;
}

support::Result<SqlNeighborsReport> direct_calls_sql_conn(CachedConnection& connection, std::string_view direction,
                                                          const std::optional<std::string>& query,
                                                          const std::optional<std::string>& stable_key,
                                                          bool callees, std::uint64_t limit,
                                                          const sql_index::SqlSummary& summary,
                                                          const sql_index::ArtifactHashes& artifact_hashes) {
  // A limit of 0 becomes 1 and 5000 becomes 1000. Everything below, including the receipt, uses
  // the clamped value.
  limit = limit == 0 ? 1 : std::min(limit, kMaxLimit);
  QUOR_TRY(std::vector<Seed> seeds, resolve_seeds(connection, query, stable_key, limit));

  SqlNeighborsReport report;
  report.op = std::string(direction);
  report.warnings = summary.warnings;
  // This echoes the request, not the node found: a given key is reported even when the seeds came
  // from the query.
  if (stable_key)
    report.seed_stable_key = *stable_key;
  else
    report.seed_stable_key = "query:" + query.value_or("");

  std::vector<SqlNeighborHit> hits;
  if (seeds.empty()) {
    report.warnings.push_back(std::string(direction) + "_seed_not_found");
  } else {
    const std::string sql = direct_calls_edge_sql(callees, seeds.size());
    std::uint64_t row_limit = limit + 1;
    // With limit 2, the first read takes 3 rows. If they are A, A, B, there are two hits and no
    // proof of the end, so 6 rows are allowed next; finding C makes three hits and ends the loop
    // as cut. Each pass starts from the first row again, so its hits replace the earlier ones. The
    // loop ends because the doubled limit finally exceeds the matching rows.
    while (true) {
      QUOR_TRY(EdgeRead read, read_edges(connection, sql, seeds, row_limit, limit + 1));
      hits = std::move(read.hits);
      if (hits.size() > limit || read.exhausted) break;
      row_limit *= 2;  // duplicates filled the rows read: read further
    }
  }

  // Taken before the cut, this is at most limit + 1, so it shows that more neighbours exist but
  // not how many.
  const std::uint64_t hit_count = hits.size();
  std::vector<std::string> truncated_by;
  if (hit_count > limit) {
    hits.resize(limit);
    truncated_by.emplace_back("maxResults");
  }
  // The one limit stands for fanout, paths and results alike. Visited counts include the extra
  // hit: 2 seeds and 11 hits under limit 10 give 13 nodes, 11 edges and 10 emitted.
  report.caps = make_traversal_caps_receipt(std::string(direction) + "-sql", 1, 1, limit, limit, limit, {"calls"},
                                            std::move(truncated_by), seeds.size() + hit_count, hit_count,
                                            hits.size(), "direct_one_hop_no_revisit");
  report.results = std::move(hits);
  report.basis.freshness = sql_index::artifacts::freshness_from_summary(summary);
  report.basis.artifact_hashes = artifact_hashes;
  return report;
}

support::Result<SqlNeighborsReport> direct_calls_sql(const std::filesystem::path& artifact_root,
                                                     std::string_view direction,
                                                     const std::optional<std::string>& query,
                                                     const std::optional<std::string>& stable_key, bool callees,
                                                     std::uint64_t limit) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  QUOR_TRY(sql_index::Connection opened, open_checked_index(artifact_root, summary));
  CachedConnection connection(std::move(opened));
  auto report = direct_calls_sql_conn(connection, direction, query, stable_key, callees, limit, summary, hashes);
  if (!report.ok()) return sql_index::index_check::as_damaged_index(artifact_root, &summary, std::move(report).error());
  // Replaces the freshness the core took from the summary with one obtained through the connection
  // that served the rows.
  report->basis.freshness = sql_index::artifacts::freshness_of_rows(connection.db, summary);
  return report;
}

// Differs from direct_calls_sql only in where its inputs come from. The summary is fetched first
// because the hashes and the final freshness depend on it, and the lease stays in scope until the
// return, so the core runs on a connection still held. The timings are collected locally and do
// not reach the report.
support::Result<SqlNeighborsReport> direct_calls_sql_with_runtime(const std::filesystem::path& artifact_root,
                                                                  std::string_view direction,
                                                                  const std::optional<std::string>& query,
                                                                  const std::optional<std::string>& stable_key,
                                                                  bool callees, std::uint64_t limit,
                                                                  SqlQueryRuntime& runtime) {
  SqlQueryTimingsReceipt timings;
  QUOR_TRY(SummaryLookup summary, runtime.cached_summary(artifact_root, timings));
  QUOR_TRY(ConnectionLease lease, runtime.connection(artifact_root, timings));
  ArtifactHashesLookup hashes = runtime.cached_artifact_hashes(artifact_root, *summary.summary, timings);
  auto report = direct_calls_sql_conn(*lease.connection, direction, query, stable_key, callees, limit,
                                      *summary.summary, hashes.hashes);
  if (!report.ok()) {
    return sql_index::index_check::as_damaged_index(artifact_root, summary.summary.get(), std::move(report).error());
  }
  report->basis.freshness = runtime.rows_freshness(*summary.summary);
  return report;
}

}  // namespace query
