// The neighbours query: summary, read-only connection, one walk, report.
// The connection lives for the call only; nothing is cached between calls.
#include "query/neighbors.h"

#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "support/record.h"

namespace query {

namespace json = support::json;

// The report's JSON shape as a table of key and member pairs. The basis is the one entry without a
// key of its own: its keys come from report_basis_fields(), so a key added here must not clash
// with one of those.
constexpr auto neighbors_report_fields = json::fields(
    json::field("op", &SqlNeighborsReport::op),
    json::field("seedStableKey", &SqlNeighborsReport::seed_stable_key),
    json::field("results", &SqlNeighborsReport::results),
    json::field("caps", &SqlNeighborsReport::caps),
    json::inlined(&SqlNeighborsReport::basis, sql_index::report_basis_fields()),
    json::field("warnings", &SqlNeighborsReport::warnings));
json::Value to_json(const SqlNeighborsReport& r) { return json::write_record(r, neighbors_report_fields); }

// Works on a copy of the summary's warnings, so the summary stays usable afterwards. Whether the
// walk was rankless is read from the receipt's text, so rewording cycleGuard would silently drop
// the warning.
std::vector<std::string> walk_warnings(const sql_index::SqlSummary& summary, const TraversalCapsReceipt& caps) {
  std::vector<std::string> warnings = summary.warnings;
  if (caps.cycle_guard.find("rankless") != std::string::npos) warnings.emplace_back(kRanklessWarning);
  return warnings;
}

support::Result<SqlNeighborsReport> neighbors_sql_with_options(
    const std::filesystem::path& artifact_root, std::string_view seed_stable_key, std::uint64_t depth,
    std::string_view direction, const std::vector<std::string>& edge_kinds, std::uint64_t fanout,
    std::uint64_t max_paths, std::uint64_t max_results, std::uint64_t cold_boundary_fanout,
    SqlTraversalScope scope) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  QUOR_TRY(sql_index::Connection connection, open_checked_index(artifact_root, summary));
  auto walked = walk_neighbors_with_options(connection, seed_stable_key, depth, direction, edge_kinds, fanout,
                                            max_paths, max_results, cold_boundary_fanout, scope);
  // Unlike the two steps above, a failed walk does not return its error as it stands:
  // as_damaged_index gets it together with the artifact root and summary, and its result is what
  // the caller sees.
  if (!walked.ok()) return sql_index::index_check::as_damaged_index(artifact_root, &summary, std::move(walked).error());
  NeighborWalk walk = std::move(walked).value();
  SqlNeighborsReport report;
  report.op = "neighbors";
  report.seed_stable_key = std::string(seed_stable_key);
  // Must come before walk.caps is moved below, since walk_warnings searches its cycle_guard string
  // and a moved-from string may no longer contain "rankless".
  report.warnings = walk_warnings(summary, walk.caps);
  report.results = std::move(walk.hits);
  report.caps = std::move(walk.caps);
  // Reads through the same connection as the walk, which stays open until this function returns.
  report.basis.freshness = sql_index::artifacts::freshness_of_rows(connection, summary);
  report.basis.artifact_hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  return report;
}

}  // namespace query
