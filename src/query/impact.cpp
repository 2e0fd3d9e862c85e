// Impact analysis.
//
// One call opens code-index.sqlite read-only and holds one read transaction
// from the seed expansion to the last evidence lookup, so every statement
// sees the same committed state: a reindex that commits meanwhile can
// neither fail the call (a node id from the walk missing in a later lookup)
// nor mix two states in one report.
//
// Every seed is walked in both directions with one shared neighbour cache,
// so a node's neighbour rows are fetched once per request whichever seed
// reaches it. Each arrival is merged into one hit per stable key (smallest
// depth, largest risk, reasons in first-seen order), and the node's best
// four arrivals are kept as pending evidence. After ranking and truncation,
// evidence paths are resolved only for the kept hits, through caches of
// node rows and node-pair edges that live for the call. The node-pair edge
// lookup searches by each end's outgoing edges (INDEXED BY the index the
// neighbour statements already require): a hub's incoming edges run into
// the thousands, its outgoing ones rarely do.
#include "query/impact.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index_build/edge_ranks.h"
#include "query/impact_seeds.h"
#include "query/neighbors.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "sql_index/kill_switch.h"
#include "support/record.h"

namespace query {

namespace json = support::json;
using json::Value;

namespace {

constexpr std::uint64_t kSeedNodesPerPath = 8;
constexpr std::uint64_t kColdBoundaryFanout = 2;

constexpr const char* kPathNode = R"sql(
SELECT n.stable_key, n.kind, n.display_name, f.path, n.start_line, n.end_line
FROM nodes n
LEFT JOIN files f ON f.file_id = n.file_id
WHERE n.node_id = ?1
LIMIT 1)sql";

// The edge of a node pair (either way) that ranks first.
const std::string& path_edge_sql() {
  static const std::string sql = R"sql(
SELECT
  CASE WHEN e.from_node_id = ?1 AND e.to_node_id = ?2 THEN 'out' ELSE 'in' END AS direction,
  e.kind,
  e.confidence,
  e.source,
  sf.path,
  CAST(ep_source_line.value AS INTEGER) AS source_line
FROM edges e INDEXED BY edges_from_kind_to
LEFT JOIN files sf ON sf.file_id = e.source_file_id
LEFT JOIN edge_properties ep_source_line
  ON ep_source_line.edge_id = e.edge_id
 AND ep_source_line.key = 'sourceLine'
WHERE (e.from_node_id = ?1 AND e.to_node_id = ?2)
   OR (e.from_node_id = ?2 AND e.to_node_id = ?1)
ORDER BY
  )sql" + index_build::edge_kind_rank_case("e.kind", "  ") +
                                 R"sql(  e.confidence DESC,
  e.stable_key ASC
LIMIT 1)sql";
  return sql;
}

// One arrival of a walk at a node.
struct PendingImpactEvidence {
  std::string seed_stable_key;
  std::string path_text;
  std::string reason;
  std::string direction;
  std::optional<std::string> edge_kind;
  std::uint64_t depth = 0;
  double confidence = 0.5;
  double risk_score = 0.0;
};

std::string impact_reason(const std::string& direction, const std::optional<std::string>& edge_kind) {
  if (!edge_kind) return "graph_neighbor";
  if (direction == "in") {
    if (*edge_kind == "calls") return "reverse_calls";
    if (*edge_kind == "imports") return "reverse_imports";
    if (*edge_kind == "tests") return "test_edge";
    if (*edge_kind == "documents") return "doc_edge";
  }
  return *edge_kind;
}

double base_weight(const std::string& direction, const std::optional<std::string>& edge_kind) {
  struct Weights {
    const char* kind;
    double in;
    double out;
    double other;
  };
  static constexpr Weights kWeights[] = {
      {"calls", 1.0, 0.7, 0.35},      {"imports", 0.9, 0.6, 0.35},     {"tests", 0.85, 0.55, 0.35},
      {"documents", 0.65, 0.35, 0.35}, {"references", 0.4, 0.4, 0.4}, {"contains", 0.25, 0.25, 0.25},
      {"defines", 0.2, 0.2, 0.2},
  };
  if (edge_kind) {
    for (const auto& w : kWeights) {
      if (*edge_kind == w.kind) return direction == "in" ? w.in : direction == "out" ? w.out : w.other;
    }
  }
  return 0.35;
}

// a strictly riskier than b; NaN is incomparable (equal).
bool riskier(double a, double b) { return a > b; }

// A NaN never replaces a number; a number replaces a NaN.
void keep_larger(double& stored, double candidate) {
  if (std::isnan(candidate)) return;
  if (std::isnan(stored) || candidate > stored) stored = candidate;
}

// The decimal node ids of a graph path text ">12>15>"; other pieces skipped.
std::vector<std::int64_t> node_ids_of(std::string_view path_text) {
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  while (start <= path_text.size()) {
    std::size_t end = path_text.find('>', start);
    if (end == std::string_view::npos) end = path_text.size();
    std::string_view piece = path_text.substr(start, end - start);
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
      negative = piece.front() == '-';
      piece.remove_prefix(1);
    }
    if (!piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Parsed with its sign so that the most negative value fits.
      std::string text = (negative ? "-" : "") + std::string(piece);
      std::int64_t id = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (ec == std::errc() && ptr == text.data() + text.size()) ids.push_back(id);
    }
    start = end + 1;
  }
  return ids;
}

// The error of a lookup that must find its row (101: SQLITE_DONE).
support::Error no_rows_error() { return sql_index::artifacts::sql_error({101, "Query returned no rows"}); }

// Node rows and node-pair edges looked up for evidence paths; one per call.
struct PathLookups {
  explicit PathLookups(sql_index::Connection& c) : connection(c) {}

  sql_index::Connection& connection;
  std::unordered_map<std::int64_t, SqlImpactPathNode> nodes;
  std::map<std::pair<std::int64_t, std::int64_t>, SqlImpactPathEdge> edges;

  support::Result<const SqlImpactPathNode*> node(std::int64_t node_id) {
    if (auto found = nodes.find(node_id); found != nodes.end()) return &found->second;
    QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kPathNode));
    StatementResetGuard guard{stmt};
    QUOR_TRY_STATUS(stmt->bind_int64(1, node_id));
    QUOR_TRY(bool row, stmt->step());
    if (!row) return no_rows_error();
    SqlImpactPathNode node;
    QUOR_TRY(node.stable_key, columns::required_text(*stmt, 0));
    QUOR_TRY(node.kind, columns::required_text(*stmt, 1));
    QUOR_TRY(node.display_name, columns::required_text(*stmt, 2));
    QUOR_TRY(node.path, columns::optional_text(*stmt, 3));
    QUOR_TRY(node.start_line, columns::line(*stmt, 4));
    QUOR_TRY(node.end_line, columns::line(*stmt, 5));
    return &nodes.emplace(node_id, std::move(node)).first->second;
  }

  // The stored edge between a and b (either way) of highest priority; the
  // stable keys are filled by the caller.
  support::Result<SqlImpactPathEdge> edge(std::int64_t a, std::int64_t b) {
    auto key = std::make_pair(a, b);
    if (auto found = edges.find(key); found != edges.end()) return found->second;
    QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(path_edge_sql()));
    StatementResetGuard guard{stmt};
    QUOR_TRY_STATUS(stmt->bind_int64(1, a));
    QUOR_TRY_STATUS(stmt->bind_int64(2, b));
    QUOR_TRY(bool row, stmt->step());
    if (!row) return no_rows_error();
    SqlImpactPathEdge edge;
    QUOR_TRY(edge.direction, columns::required_text(*stmt, 0));
    QUOR_TRY(edge.edge_kind, columns::required_text(*stmt, 1));
    QUOR_TRY(edge.confidence, columns::required_real(*stmt, 2));
    QUOR_TRY(edge.source, columns::optional_text(*stmt, 3));
    QUOR_TRY(edge.edge_file_path, columns::optional_text(*stmt, 4));
    QUOR_TRY(edge.edge_start_line, columns::line(*stmt, 5));
    edge.edge_end_line = edge.edge_start_line;
    edges.emplace(key, edge);
    return edge;
  }
};

bool pending_less(const PendingImpactEvidence& a, const PendingImpactEvidence& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  if (riskier(a.risk_score, b.risk_score)) return true;
  if (riskier(b.risk_score, a.risk_score)) return false;
  if (a.reason != b.reason) return a.reason < b.reason;
  if (a.seed_stable_key != b.seed_stable_key) return a.seed_stable_key < b.seed_stable_key;
  return a.path_text < b.path_text;
}

bool evidence_less(const SqlImpactEvidence& a, const SqlImpactEvidence& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  if (riskier(a.risk_score, b.risk_score)) return true;
  if (riskier(b.risk_score, a.risk_score)) return false;
  if (a.reason != b.reason) return a.reason < b.reason;
  if (a.seed_stable_key != b.seed_stable_key) return a.seed_stable_key < b.seed_stable_key;
  return a.stable_key_path < b.stable_key_path;
}

constexpr std::size_t kMaxEvidence = 4;

// Keeps the best arrivals of one node, at most four, in evidence order; an
// equal one goes after those already kept. Seeds are distinct and a walk
// reaches a node once, so no two arrivals of a node share seed, reason and
// path: keeping the best four as they come equals sorting all arrivals
// and taking the first four, in bounded memory however many seeds reach it.
void keep_best_arrival(std::vector<PendingImpactEvidence>& best, PendingImpactEvidence arrival) {
  auto at = std::upper_bound(best.begin(), best.end(), arrival, pending_less);
  if (at == best.end() && best.size() >= kMaxEvidence) return;
  best.insert(at, std::move(arrival));
  if (best.size() > kMaxEvidence) best.pop_back();
}

// Resolves up to four pending arrivals of `hit` into evidence paths.
support::Status attach_evidence(SqlImpactHit& hit, std::vector<PendingImpactEvidence> pending, PathLookups& lookups) {
  std::stable_sort(pending.begin(), pending.end(), pending_less);
  std::vector<PendingImpactEvidence> kept;
  for (auto& entry : pending) {
    if (!kept.empty() && kept.back().seed_stable_key == entry.seed_stable_key &&
        kept.back().reason == entry.reason && kept.back().path_text == entry.path_text) {
      continue;
    }
    kept.push_back(std::move(entry));
  }
  if (kept.size() > kMaxEvidence) kept.resize(kMaxEvidence);

  for (auto& entry : kept) {
    SqlImpactEvidence evidence;
    std::vector<std::int64_t> ids = node_ids_of(entry.path_text);
    for (std::int64_t id : ids) {
      QUOR_TRY(const SqlImpactPathNode* node, lookups.node(id));
      evidence.stable_key_path.push_back(node->stable_key);
      evidence.node_path.push_back(*node);
    }
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      QUOR_TRY(SqlImpactPathEdge edge, lookups.edge(ids[i], ids[i + 1]));
      edge.from_stable_key = evidence.stable_key_path[i];
      edge.to_stable_key = evidence.stable_key_path[i + 1];
      evidence.edge_path.push_back(std::move(edge));
    }
    evidence.seed_stable_key = std::move(entry.seed_stable_key);
    evidence.reason = std::move(entry.reason);
    evidence.depth = entry.depth;
    evidence.direction = std::move(entry.direction);
    evidence.edge_kind = std::move(entry.edge_kind);
    evidence.confidence = entry.confidence;
    evidence.risk_score = entry.risk_score;

    bool duplicate = std::any_of(hit.evidence.begin(), hit.evidence.end(), [&](const SqlImpactEvidence& e) {
      return e.seed_stable_key == evidence.seed_stable_key && e.reason == evidence.reason &&
             e.stable_key_path == evidence.stable_key_path;
    });
    if (duplicate) continue;
    hit.evidence.push_back(std::move(evidence));
    std::stable_sort(hit.evidence.begin(), hit.evidence.end(), evidence_less);
    if (hit.evidence.size() > kMaxEvidence) hit.evidence.resize(kMaxEvidence);
  }
  return {};
}

bool walk_was_rankless(const TraversalCapsReceipt& caps) {
  return caps.cycle_guard.find("rankless") != std::string::npos ||
         caps.ranking_mode == std::optional<std::string>("rankless_deterministic");
}

// The analysis' own caps receipt from the per-seed walk receipts.
TraversalCapsReceipt impact_caps(const std::vector<TraversalCapsReceipt>& walks, std::uint64_t requested_depth,
                                 const WalkLimits& limits, const std::vector<std::string>& edge_kinds,
                                 bool results_cut, std::uint64_t emitted) {
  if (walks.empty()) {
    return make_traversal_caps_receipt("impact-sql", requested_depth, limits.depth, limits.fanout, limits.max_paths,
                                       limits.max_results, edge_kinds, {}, 0, 0, 0, "vrel_queue_visited_set");
  }
  std::vector<std::string> reasons;
  bool rankless = false;
  std::uint64_t visited_nodes = 0;
  std::uint64_t visited_edges = 0;
  std::uint64_t cycle_skips = 0;
  AdjacencyCounters counters;
  for (const auto& walk : walks) {
    reasons.insert(reasons.end(), walk.truncated_by.begin(), walk.truncated_by.end());
    rankless = rankless || walk_was_rankless(walk);
    visited_nodes += walk.visited_nodes;
    visited_edges += walk.visited_edges;
    cycle_skips += walk.cycle_skips;
    counters.queries += walk.adjacency_query_count;
    counters.rows_returned += walk.adjacency_rows_returned;
    counters.candidate_rows += walk.adjacency_candidate_rows;
    counters.outbound_queries += walk.outbound_query_count;
    counters.inbound_queries += walk.inbound_query_count;
  }
  if (results_cut) reasons.push_back("maxResults");
  std::sort(reasons.begin(), reasons.end());
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  auto caps = make_traversal_caps_receipt(
      "impact-sql", requested_depth, limits.depth, limits.fanout, limits.max_paths, limits.max_results, edge_kinds,
      std::move(reasons), visited_nodes, visited_edges, emitted,
      rankless ? "vrel_queue_visited_set_rankless" : "vrel_queue_visited_set_edge_ranks");
  return with_traversal_stats(std::move(caps), rankless ? "rankless_deterministic" : "edge_ranks", !rankless,
                              counters, cycle_skips,
                              rankless ? std::optional<std::string>("stable_key") : std::nullopt);
}

// One arrival of the walk from `seed` at `neighbor`: the node's hit is
// created or merged (nearest depth, largest risk, reasons once each), and the
// arrival kept as evidence when it is among the node's best.
void record_arrival(std::map<std::string, SqlImpactHit>& hits,
                    std::unordered_map<std::string, std::vector<PendingImpactEvidence>>& pending,
                    const std::string& seed, const SqlNeighborHit& neighbor) {
  PendingImpactEvidence arrival;
  arrival.seed_stable_key = seed;
  arrival.reason = impact_reason(neighbor.direction, neighbor.edge_kind);
  arrival.depth = neighbor.depth;
  arrival.confidence = neighbor.confidence.value_or(0.5);
  const double weight = base_weight(neighbor.direction, neighbor.edge_kind);
  arrival.risk_score =
      arrival.confidence * (weight * (1.0 / static_cast<double>(std::max<std::uint64_t>(neighbor.depth, 1))));
  arrival.path_text = neighbor.graph_path.value_or(neighbor.path);
  arrival.direction = neighbor.direction;
  arrival.edge_kind = neighbor.edge_kind;

  auto [it, inserted] = hits.try_emplace(neighbor.stable_key);
  SqlImpactHit& hit = it->second;
  if (inserted) {
    hit.stable_key = neighbor.stable_key;
    hit.path = neighbor.file_path;
    hit.kind = neighbor.kind;
    hit.nearest_depth = arrival.depth;
    hit.risk_score = arrival.risk_score;
    hit.reasons.push_back(arrival.reason);
  } else {
    hit.nearest_depth = std::min(hit.nearest_depth, arrival.depth);
    keep_larger(hit.risk_score, arrival.risk_score);
    if (std::find(hit.reasons.begin(), hit.reasons.end(), arrival.reason) == hit.reasons.end()) {
      hit.reasons.push_back(arrival.reason);
    }
  }
  keep_best_arrival(pending[neighbor.stable_key], std::move(arrival));
}

// The hits ranked: nodes outside the changed files first, then risk, depth,
// key.
std::vector<SqlImpactHit> ranked_hits(std::map<std::string, SqlImpactHit> hits,
                                      const std::vector<std::string>& changed_paths) {
  const std::unordered_set<std::string> changed(changed_paths.begin(), changed_paths.end());
  std::vector<std::pair<bool, SqlImpactHit>> ranked;
  ranked.reserve(hits.size());
  for (auto& [key, hit] : hits) {
    const bool in_changed_file = hit.path && changed.contains(*hit.path);
    ranked.emplace_back(in_changed_file, std::move(hit));
  }
  hits.clear();
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return !a.first;
    if (riskier(a.second.risk_score, b.second.risk_score)) return true;
    if (riskier(b.second.risk_score, a.second.risk_score)) return false;
    if (a.second.nearest_depth != b.second.nearest_depth) return a.second.nearest_depth < b.second.nearest_depth;
    return a.second.stable_key < b.second.stable_key;
  });
  std::vector<SqlImpactHit> out;
  out.reserve(ranked.size());
  for (auto& [in_changed_file, hit] : ranked) out.push_back(std::move(hit));
  return out;
}

// What the walks from every seed found: the hits by stable key, the
// evidence waiting for them, and each walk's caps.
struct SeedWalks {
  std::map<std::string, SqlImpactHit> hits;
  std::unordered_map<std::string, std::vector<PendingImpactEvidence>> pending;
  std::vector<TraversalCapsReceipt> receipts;
};

support::Result<SeedWalks> walk_from_seeds(sql_index::Connection& connection, const std::vector<std::string>& seeds,
                                           const WalkLimits& limits, const std::vector<std::string>& edge_kinds) {
  NeighborWalkCache cache;
  SeedWalks out;
  out.receipts.reserve(seeds.size());
  for (const auto& seed : seeds) {
    QUOR_TRY(NeighborWalk walk, walk_neighbors_cached(connection, seed, limits.depth, "both", edge_kinds,
                                                      limits.fanout, limits.max_paths, limits.max_results, true,
                                                      kColdBoundaryFanout, SqlTraversalScope::include_cold, cache));
    out.receipts.push_back(std::move(walk.caps));
    for (const auto& neighbor : walk.hits) record_arrival(out.hits, out.pending, seed, neighbor);
  }
  return out;
}

// The ranked hits kept, each with its waiting evidence attached.
support::Status attach_pending_evidence(sql_index::Connection& connection, std::vector<SqlImpactHit>& ranked,
                                        std::unordered_map<std::string, std::vector<PendingImpactEvidence>>& pending,
                                        std::vector<SqlImpactHit>& impacted) {
  PathLookups lookups(connection);
  impacted.reserve(ranked.size());
  for (auto& hit : ranked) {
    if (auto entry = pending.find(hit.stable_key); entry != pending.end()) {
      QUOR_TRY_STATUS(attach_evidence(hit, std::move(entry->second), lookups));
    }
    impacted.push_back(std::move(hit));
  }
  return {};
}

// The review refs, the blast receipt and the candidate feature rows, from
// the impacted hits, caps and warnings already in the report.
void add_review_outputs(sql_index::Connection& connection, const sql_index::SqlSummary& summary,
                        const std::vector<std::string>& changed_paths, SqlImpactReport& report) {
  ImpactReviewRefs refs =
      impact_review_refs(connection, report.impacted, report.caps, summary.index_freshness, report.warnings);
  report.review_refs = std::move(refs.refs);
  report.omitted_review_ref_count = refs.omitted;

  report.velisto_blast_receipt =
      velisto_blast_receipt(report.receipt.source_epoch_hash, report.caps.ranking_mode,
                            report.caps.edge_ranks_used_for_query, report.impacted.size(), report.review_refs.size(),
                            report.omitted_review_ref_count);
  const ImpactReadiness readiness =
      impact_readiness(summary.index_freshness, report.caps.truncated_by, report.warnings);
  report.candidate_feature_rows = impact_candidate_feature_rows(report.impacted, changed_paths, readiness);
}

support::Result<SqlImpactReport> impact_report(sql_index::Connection& connection,
                                               const std::filesystem::path& artifact_root,
                                               const sql_index::SqlSummary& summary,
                                               const std::vector<std::string>& changed_paths,
                                               const std::vector<std::string>& changed_stable_keys,
                                               std::uint64_t depth, std::uint64_t fanout, std::uint64_t max_paths,
                                               std::uint64_t max_results) {
  // A deep walk comes back to the same edge and node pages many times: a
  // cache of 16 MB keeps them instead of reading them again. Only a hint:
  // the pragma reads the schema, and a database that cannot be read fails
  // at its first real read (a call with nothing to look up never reads).
  (void)connection.exec(R"sql(PRAGMA cache_size = -16384)sql");
  // One snapshot for the whole call: the deferred transaction takes it at
  // the first read and holds it to the end. A call with nothing to look up
  // reads nothing, so it answers even when the database file is unreadable.
  QUOR_TRY(sql_index::Transaction snapshot, sql_index::Transaction::begin(connection));

  SqlImpactReport report;
  std::vector<std::string> unknown_seeds;
  QUOR_TRY(report.seeds, expand_path_to_symbol_seeds(connection, changed_paths, changed_stable_keys,
                                                     kSeedNodesPerPath, &unknown_seeds));
  const std::vector<std::string> edge_kinds = impact_edge_kinds();
  const WalkLimits limits = applied_walk_limits(depth, fanout, max_paths, max_results);
  QUOR_TRY(SeedWalks walks, walk_from_seeds(connection, report.seeds, limits, edge_kinds));

  std::vector<SqlImpactHit> ranked = ranked_hits(std::move(walks.hits), changed_paths);
  const std::size_t found = ranked.size();
  if (ranked.size() > limits.max_results) ranked.resize(limits.max_results);
  QUOR_TRY_STATUS(attach_pending_evidence(connection, ranked, walks.pending, report.impacted));

  report.blast_summary = impact_blast_summary(report.impacted);
  report.caps = impact_caps(walks.receipts, depth, limits, edge_kinds, found > limits.max_results,
                            report.impacted.size());
  report.artifact_hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  report.receipt = sql_index::artifacts::freshness_of_rows(connection, summary);
  report.warnings = summary.warnings;
  report.warnings.insert(report.warnings.end(), unknown_seeds.begin(), unknown_seeds.end());
  if (report.caps.cycle_guard.find("rankless") != std::string::npos) report.warnings.push_back(std::string(kRanklessWarning));
  add_review_outputs(connection, summary, changed_paths, report);
  return report;
}

}  // namespace

support::Result<SqlImpactReport> impact_sql(const std::filesystem::path& artifact_root,
                                            const std::vector<std::string>& changed_paths,
                                            const std::vector<std::string>& changed_stable_keys,
                                            std::uint64_t depth, std::uint64_t fanout, std::uint64_t max_paths,
                                            std::uint64_t max_results) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  // With nothing to look up nothing is read, so nothing is checked.
  QUOR_TRY(sql_index::Connection connection, changed_paths.empty() && changed_stable_keys.empty()
                                                 ? open_read_only_index(artifact_root)
                                                 : open_checked_index(artifact_root, summary));
  auto report = impact_report(connection, artifact_root, summary, changed_paths, changed_stable_keys, depth, fanout,
                              max_paths, max_results);
  if (!report.ok()) return sql_index::index_check::as_damaged_index(artifact_root, &summary, std::move(report).error());
  return report;
}

constexpr auto impact_report_fields = json::fields(
    json::field("op", &SqlImpactReport::op),
    json::field("seeds", &SqlImpactReport::seeds),
    json::field("impacted", &SqlImpactReport::impacted),
    json::field("blastSummary", &SqlImpactReport::blast_summary),
    json::field("reviewRefs", &SqlImpactReport::review_refs),
    json::field("omittedReviewRefCount", &SqlImpactReport::omitted_review_ref_count),
    json::field("caps", &SqlImpactReport::caps),
    json::field("receipt", &SqlImpactReport::receipt),
    json::field("artifactHashes", &SqlImpactReport::artifact_hashes),
    json::field("velistoBlastReceipt", &SqlImpactReport::velisto_blast_receipt).if_set(),
    json::field("candidateFeatureRows", &SqlImpactReport::candidate_feature_rows).if_any(),
    json::field("sourceWrites", &SqlImpactReport::source_writes),
    json::field("warnings", &SqlImpactReport::warnings));
Value to_json(const SqlImpactReport& report) { return json::write_record(report, impact_report_fields); }

}  // namespace query
