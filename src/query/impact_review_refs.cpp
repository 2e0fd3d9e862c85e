// Review references are built per path node of every evidence record of
// every hit, merged by location and node (the riskiest, then shallowest,
// arrival wins), ranked and cut at 240.
//
// The table-existence checks and the fact-graph and package lookups are
// answered once per call and remembered: the impact analysis reads one
// snapshot, so their answers cannot change within it, and a report with a
// thousand hits would otherwise prepare tens of thousands of statements.
// A lookup that fails is remembered as failed and empties that kind of
// evidence for every candidate that needs it.
#include "query/impact_review_refs.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "query/impact_blast.h"
#include "query/impact_features.h"
#include "query/runtime.h"
#include "support/record.h"
#include "support/text.h"

namespace query {

namespace json = support::json;
using json::Value;

namespace {

// has_fact_graph compares this count with 3, the number of names listed, so a name added or
// removed here needs that number changed too.
constexpr const char* kFactGraphTables =
    R"sql(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('code_structure_fact_graph_files', 'code_structure_facts', 'code_structure_relationship_facts'))sql";
// query_fact_graph_file reads the two columns by position, so their order is part of the entry
// text it builds.
constexpr const char* kFactGraphFile = R"sql(SELECT freshness_status, parser_coverage
FROM code_structure_fact_graph_files
WHERE path = ?1
LIMIT 1)sql";
constexpr const char* kTableExists = R"sql(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1)sql";
// DISTINCT gives a package once even when several import rows share the file and line, and the
// ORDER BY keeps the order of the resulting refs the same from run to run.
constexpr const char* kPackageImports = R"sql(SELECT DISTINCT p.package_name
FROM package_import_refs p
JOIN import_refs i ON i.import_id = p.import_id
JOIN files f ON f.file_id = i.file_id
WHERE f.path = ?1 AND i.source_line = ?2
ORDER BY p.package_name ASC)sql";

// Matched against the start of a warning by run_facts. The entry without a colon also matches
// warnings where more text follows it directly.
constexpr const char* kMissingProofWarningPrefixes[] = {
    "missing_capability:", "missing_fact_graph:", "impact_unavailable:", "unsupported_contract",
    "semantic_contract:missing_capability:"};

// Keeps first-seen order, which a set would lose. The search is linear, which suits the short
// lists built here.
void push_unique(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

// Case is ignored, so "README.MD" counts. A docs directory must be a whole path component:
// "src/docs/a.txt" and "docs/a.txt" match, "mydocs/a.txt" does not.
bool is_doc_path(std::string_view path) {
  std::string lower = support::ascii_lower(path);
  std::string_view l = lower;
  return l.find("/docs/") != std::string_view::npos || l.starts_with("docs/") || l.ends_with(".md") ||
         l.ends_with(".mdx") || l.ends_with(".rst");
}

// Answers of one call's fact-graph and package lookups.
struct LookupCache {
  explicit LookupCache(sql_index::Connection& c) : connection(c) {}

  // Held by reference, so the connection must outlive the cache.
  sql_index::Connection& connection;
  std::optional<bool> fact_graph_tables;  // nullopt: not yet asked; false also when the check failed
  // Has the same three states as fact_graph_tables: not yet asked, present, or missing, with a
  // failed check stored as missing.
  std::optional<bool> package_tables;
  // path -> entry (absent: no row); nullopt outer: the lookup failed.
  std::map<std::string, std::optional<std::optional<std::string>>> fact_graph_files;
  // Keyed by importing file and line. nullopt means the lookup failed, while an empty list means
  // the line names no package; package_boundary_refs treats the two differently.
  std::map<std::pair<std::string, std::uint64_t>, std::optional<std::vector<std::string>>> packages;

  // The answer is stored even when the count fails, so one failure switches fact-graph evidence
  // off for the whole call instead of being retried per path.
  bool has_fact_graph() {
    if (!fact_graph_tables) {
      auto count = connection.query_int64(kFactGraphTables);
      fact_graph_tables = count.ok() && *count == 3;
    }
    return *fact_graph_tables;
  }

  support::Result<bool> table_exists(std::string_view name) {
    QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kTableExists));
    // The guard is created before the bind so that it also covers the early return of a failed
    // bind; the statement is cached and will be used again.
    StatementResetGuard guard{stmt};
    QUOR_TRY_STATUS(stmt->bind_text(1, name));
    return stmt->step();
  }

  bool has_package_tables() {
    if (!package_tables) {
      auto packages_table = table_exists("package_import_refs");
      // The second table is asked for only when the first one exists. Otherwise a plain false
      // takes the place of the answer, and a failure of either check ends up as "no package
      // tables".
      auto imports_table = packages_table.ok() && *packages_table ? table_exists("import_refs")
                                                                  : support::Result<bool>(false);
      package_tables = imports_table.ok() && *imports_table;
    }
    return *package_tables;
  }

  // Tells a failed query (an error) from a path without a row (an empty optional). A row for
  // "a.cpp" holding "fresh" and "full" gives "fact_graph:a.cpp:fresh:full".
  support::Result<std::optional<std::string>> query_fact_graph_file(const std::string& path) {
    QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kFactGraphFile));
    StatementResetGuard guard{stmt};
    QUOR_TRY_STATUS(stmt->bind_text(1, path));
    QUOR_TRY(bool row, stmt->step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>("fact_graph:" + path + ":" + stmt->column_text(0) + ":" +
                                      stmt->column_text(1));
  }

  // The returned reference stays valid while further paths are added, because std::map never moves
  // its elements on insertion.
  const std::optional<std::optional<std::string>>& fact_graph_file(const std::string& path) {
    auto found = fact_graph_files.find(path);
    if (found != fact_graph_files.end()) return found->second;
    auto answer = query_fact_graph_file(path);
    // Stays nullopt when the query failed, and is stored that way so that the path is not asked
    // for again.
    std::optional<std::optional<std::string>> entry;
    if (answer.ok()) entry = std::move(answer).value();
    return fact_graph_files.emplace(path, std::move(entry)).first->second;
  }

  support::Result<std::vector<std::string>> query_packages(const std::string& file, std::uint64_t line) {
    QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kPackageImports));
    StatementResetGuard guard{stmt};
    QUOR_TRY_STATUS(stmt->bind_text(1, file));
    QUOR_TRY_STATUS(stmt->bind_int64(2, sql_count(line)));
    std::vector<std::string> names;
    while (true) {
      QUOR_TRY(bool row, stmt->step());
      if (!row) break;
      names.push_back(stmt->column_text(0));
    }
    return names;
  }

  // Works like fact_graph_file: a failure is remembered as nullopt, and the reference survives
  // later insertions.
  const std::optional<std::vector<std::string>>& package_names(const std::string& file, std::uint64_t line) {
    auto key = std::make_pair(file, line);
    auto found = packages.find(key);
    if (found != packages.end()) return found->second;
    auto answer = query_packages(file, line);
    std::optional<std::vector<std::string>> entry;
    if (answer.ok()) entry = std::move(answer).value();
    return packages.emplace(std::move(key), std::move(entry)).first->second;
  }
};

// What every candidate of one call shares.
struct RunFacts {
  std::string index_freshness;
  bool within_limits = false;
  // True only when the caps say outright that edge ranks were not used; an unset flag leaves it
  // false.
  bool rankless = false;
  std::vector<std::string> missing_proof;  // index, truncation and warning entries
};

std::vector<std::string> affected_paths_of(const SqlImpactHit& hit, const SqlImpactEvidence& evidence) {
  std::vector<std::string> paths;
  if (hit.path) paths.push_back(*hit.path);
  for (const auto& node : evidence.node_path) {
    if (node.path) paths.push_back(*node.path);
  }
  for (const auto& edge : evidence.edge_path) {
    if (edge.edge_file_path) paths.push_back(*edge.edge_file_path);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first. A hit in "b.cpp"
  // whose path runs through "a.cpp" and "b.cpp" gives "a.cpp", "b.cpp".
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The fact-graph entries of the affected paths; none at all when a path
// has no entry to look up.
std::vector<std::string> fact_graph_entries(const std::vector<std::string>& paths, LookupCache& lookups) {
  std::vector<std::string> entries;
  if (!lookups.has_fact_graph()) return entries;
  for (const auto& path : paths) {
    const auto& entry = lookups.fact_graph_file(path);
    // A failed lookup discards the entries already gathered, so a partial list never passes for a
    // complete one. A path that merely has no row adds nothing and the loop goes on.
    if (!entry) return {};
    if (*entry) push_unique(entries, **entry);
  }
  return entries;
}

// One ref per package an import edge of the path names; none at all when
// an edge's lookup fails.
std::vector<std::string> package_boundary_refs(const SqlImpactEvidence& evidence, LookupCache& lookups) {
  std::vector<std::string> refs;
  if (!lookups.has_package_tables()) return refs;
  for (const auto& edge : evidence.edge_path) {
    // The package query matches on file and line, so an import edge lacking either cannot be
    // looked up and is passed over without emptying the list.
    if (edge.edge_kind != "imports" || !edge.edge_file_path || !edge.edge_start_line) continue;
    const auto& names = lookups.package_names(*edge.edge_file_path, *edge.edge_start_line);
    if (!names) return {};
    for (const auto& name : *names) {
      push_unique(refs, "package_import:" + name + ":" + *edge.edge_file_path + ":" +
                            std::to_string(*edge.edge_start_line));
    }
  }
  return refs;
}

// Reads e.risk_level and e.package_boundary_evidence, so enrichment_for must fill both before
// calling it.
void add_risk_reasons(SqlCodeReviewRiskEnrichment& e, const SqlImpactHit& hit, const SqlImpactEvidence& evidence) {
  push_unique(e.risk_reasons, "velisto_blast:" + evidence.reason);
  push_unique(e.risk_reasons, "impact_depth:" + std::to_string(evidence.depth));
  push_unique(e.risk_reasons, "risk_score:" + e.risk_level);
  for (const auto& reason : hit.reasons) push_unique(e.risk_reasons, "impact_reason:" + reason);
  // An evidence record without an edge kind compares unequal to the text here, so for it only the
  // reason decides.
  if (evidence.edge_kind == "tests" || evidence.reason == "test_edge") {
    push_unique(e.risk_reasons, "test_neighbor:graph_edge");
  }
  if (evidence.edge_kind == "documents" || evidence.reason == "doc_edge") {
    push_unique(e.risk_reasons, "doc_neighbor:graph_edge");
  }
  if (!e.package_boundary_evidence.empty()) push_unique(e.risk_reasons, "package_boundary:package_import_ref");
}

// The steps depend on each other: the affected paths feed the fact-graph lookup and the neighbour
// lists, and the risk level and package refs must be set before add_risk_reasons runs.
SqlCodeReviewRiskEnrichment enrichment_for(const SqlImpactHit& hit, const SqlImpactEvidence& evidence,
                                           LookupCache& lookups, const RunFacts& facts) {
  SqlCodeReviewRiskEnrichment e;
  e.affected_paths = affected_paths_of(hit, evidence);
  std::vector<std::string> fact_graph = fact_graph_entries(e.affected_paths, lookups);
  e.package_boundary_evidence = package_boundary_refs(evidence, lookups);
  e.risk_level = std::string(impact_risk_level(evidence.risk_score));
  add_risk_reasons(e, hit, evidence);

  // The two tests are independent, so one path may land in both lists or in neither.
  for (const auto& path : e.affected_paths) {
    if (is_test_path(path)) push_unique(e.test_neighbors, path);
    if (is_doc_path(path)) push_unique(e.doc_neighbors, path);
  }

  for (auto& entry : fact_graph) push_unique(e.edit_readiness_evidence, std::move(entry));
  // Added whatever the freshness is, so the edit readiness list is never empty for a ref built
  // here.
  push_unique(e.edit_readiness_evidence, "index_freshness:" + facts.index_freshness);
  if (facts.within_limits) push_unique(e.edit_readiness_evidence, "impact_caps:within_limits");
  if (facts.rankless) push_unique(e.edit_readiness_evidence, "impact_caps:rankless_graph_ready");

  // facts.missing_proof may hold repeats, since run_facts appends without checking; they are
  // dropped here.
  for (const auto& entry : facts.missing_proof) push_unique(e.missing_proof_evidence, entry);
  return e;
}

std::string ref_id(const std::string& path, std::uint64_t start, std::uint64_t end) {
  if (start == end) return path + ":" + std::to_string(start);
  return path + ":" + std::to_string(start) + "-" + std::to_string(end);
}

using RefKey = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>;

}  // namespace

// Both limits belong to the higher level: 0.36 is "medium" and 0.72 is "high". NaN fails both
// comparisons and comes out as "high".
std::string_view impact_risk_level(double risk_score) {
  if (risk_score < 0.36) return "low";
  if (risk_score < 0.72) return "medium";
  return "high";
}

namespace {

// What the whole run says about the proof of every ref: the index's
// freshness, the caps that cut the walk, and the warnings that name a gap.
RunFacts run_facts(const TraversalCapsReceipt& caps, std::string_view index_freshness,
                   const std::vector<std::string>& warnings) {
  RunFacts facts;
  facts.index_freshness = std::string(index_freshness);
  facts.within_limits = truncated_only_by_cycle(caps.truncated_by);
  facts.rankless = caps.edge_ranks_used_for_query.has_value() && !*caps.edge_ranks_used_for_query;
  // Stale or otherwise non-fresh indexes appear twice in a ref: as the freshness entry under edit
  // readiness and as a gap here.
  if (index_freshness != "fresh") {
    facts.missing_proof.push_back("missing_proof:index_not_fresh:" + facts.index_freshness);
  }
  for (const auto& entry : caps.truncated_by) {
    // A cycle is not reported as missing proof, unlike every other cause of truncation.
    if (entry != "cycle") facts.missing_proof.push_back("missing_proof:impact_truncated_by:" + entry);
  }
  for (const auto& warning : warnings) {
    for (const char* prefix : kMissingProofWarningPrefixes) {
      if (std::string_view(warning).starts_with(prefix)) {
        facts.missing_proof.push_back("missing_proof:warning:" + warning);
        break;
      }
    }
  }
  return facts;
}

// One ref per (path, lines, node) over every evidence path; the riskiest,
// then the shallowest, evidence names it.
std::map<RefKey, SqlImpactReviewRef> merged_review_refs(sql_index::Connection& connection,
                                                        const std::vector<SqlImpactHit>& hits, const RunFacts& facts) {
  // Lives for this one call, so remembered answers, failures included, are never carried over to a
  // later report.
  LookupCache lookups(connection);
  std::map<RefKey, SqlImpactReviewRef> merged;
  for (const auto& hit : hits) {
    for (const auto& evidence : hit.evidence) {
      for (const auto& node : evidence.node_path) {
        // A node without a file has no location to refer to and yields no ref.
        if (!node.path) continue;
        // Missing lines are filled in before the key is built: no start becomes 1, no end becomes
        // the start. A node with only start 10 becomes 10 to 10, one with only end 7 becomes 1 to
        // 7.
        const std::uint64_t start = node.start_line.value_or(1);
        const std::uint64_t end = node.end_line.value_or(start);
        // The stable key is included so that two nodes covering the same lines keep separate refs.
        RefKey key{*node.path, start, end, node.stable_key};
        auto found = merged.find(key);
        if (found != merged.end()) {
          const SqlImpactReviewRef& stored = found->second;
          // On a full tie the earlier arrival stays. A stored ref with risk 0.5 and depth 2 gives
          // way to 0.5 at depth 1, but not to another 0.5 at depth 2.
          bool replaces = evidence.risk_score > stored.risk_score ||
                          (evidence.risk_score == stored.risk_score && evidence.depth < stored.depth);
          if (!replaces) continue;
        }
        SqlImpactReviewRef ref;
        ref.ref_id = ref_id(*node.path, start, end);
        ref.path = *node.path;
        ref.start_line = start;
        ref.end_line = end;
        ref.stable_key = node.stable_key;
        ref.display_name = node.display_name;
        ref.kind = node.kind;
        ref.reason = evidence.reason;
        ref.depth = evidence.depth;
        ref.risk_score = evidence.risk_score;
        // Built after the check above, so losing arrivals cost no lookups. A replacement brings
        // its own enrichment and nothing is merged from the ref it displaces, so reasons and paths
        // always describe the winning evidence.
        ref.risk_enrichment = enrichment_for(hit, evidence, lookups, facts);
        merged.insert_or_assign(std::move(key), std::move(ref));
      }
    }
  }
  return merged;
}

// Riskiest first, then shallowest, then by place; cut to the cap.
void order_and_cap_refs(ImpactReviewRefs& out) {
  // The end line is not compared. Refs that differ only there keep the order they arrive in, which
  // is the map's, so the smaller end line comes first.
  std::stable_sort(out.refs.begin(), out.refs.end(), [](const SqlImpactReviewRef& a, const SqlImpactReviewRef& b) {
    if (a.risk_score > b.risk_score) return true;
    if (b.risk_score > a.risk_score) return false;
    if (a.depth != b.depth) return a.depth < b.depth;
    if (a.path != b.path) return a.path < b.path;
    if (a.start_line != b.start_line) return a.start_line < b.start_line;  // absent first
    return a.stable_key < b.stable_key;
  });
  if (out.refs.size() > kMaxImpactReviewRefs) {
    // Must be computed before the resize: with 300 refs, 60 are counted as omitted and 240 stay.
    out.omitted = out.refs.size() - kMaxImpactReviewRefs;
    out.refs.resize(kMaxImpactReviewRefs);
  }
}

}  // namespace

ImpactReviewRefs impact_review_refs(sql_index::Connection& connection, const std::vector<SqlImpactHit>& hits,
                                    const TraversalCapsReceipt& caps, std::string_view index_freshness,
                                    const std::vector<std::string>& warnings) {
  ImpactReviewRefs out;
  // Without hits no table is queried and omitted stays 0.
  if (hits.empty()) return out;
  const RunFacts facts = run_facts(caps, index_freshness, warnings);
  std::map<RefKey, SqlImpactReviewRef> merged = merged_review_refs(connection, hits, facts);
  out.refs.reserve(merged.size());
  // Only the refs are moved out, leaving the map's keys untouched. The map's order by path, lines
  // and stable key is what the stable sort falls back on for ties.
  for (auto& [key, ref] : merged) out.refs.push_back(std::move(ref));
  order_and_cap_refs(out);
  return out;
}

// The keys without a condition are written even when their list is empty, which concerns
// riskReasons and affectedPaths; the five lists marked if_any disappear instead.
constexpr auto code_review_risk_enrichment_fields = json::fields(
    json::field("contractVersion", &SqlCodeReviewRiskEnrichment::contract_version),
    json::field("riskLevel", &SqlCodeReviewRiskEnrichment::risk_level),
    json::field("riskReasons", &SqlCodeReviewRiskEnrichment::risk_reasons),
    json::field("affectedPaths", &SqlCodeReviewRiskEnrichment::affected_paths),
    json::field("testNeighbors", &SqlCodeReviewRiskEnrichment::test_neighbors).if_any(),
    json::field("docNeighbors", &SqlCodeReviewRiskEnrichment::doc_neighbors).if_any(),
    json::field("packageBoundaryEvidence", &SqlCodeReviewRiskEnrichment::package_boundary_evidence).if_any(),
    json::field("editReadinessEvidence", &SqlCodeReviewRiskEnrichment::edit_readiness_evidence).if_any(),
    json::field("missingProofEvidence", &SqlCodeReviewRiskEnrichment::missing_proof_evidence).if_any(),
    json::field("advisoryOnly", &SqlCodeReviewRiskEnrichment::advisory_only),
    json::field("noAuthority", &SqlCodeReviewRiskEnrichment::no_authority));
Value to_json(const SqlCodeReviewRiskEnrichment& e) {
  return json::write_record(e, code_review_risk_enrichment_fields);
}

// Refs built by merged_review_refs carry both lines and an enrichment, so the three conditional
// keys are missing only for refs filled in elsewhere.
constexpr auto impact_review_ref_fields = json::fields(
    json::field("refId", &SqlImpactReviewRef::ref_id),
    json::field("path", &SqlImpactReviewRef::path),
    json::field("startLine", &SqlImpactReviewRef::start_line).if_set(),
    json::field("endLine", &SqlImpactReviewRef::end_line).if_set(),
    json::field("stableKey", &SqlImpactReviewRef::stable_key),
    json::field("displayName", &SqlImpactReviewRef::display_name),
    json::field("kind", &SqlImpactReviewRef::kind),
    json::field("reason", &SqlImpactReviewRef::reason),
    json::field("depth", &SqlImpactReviewRef::depth),
    json::field("riskScore", &SqlImpactReviewRef::risk_score),
    json::field("riskEnrichment", &SqlImpactReviewRef::risk_enrichment).if_set());
Value to_json(const SqlImpactReviewRef& ref) { return json::write_record(ref, impact_review_ref_fields); }

}  // namespace query
