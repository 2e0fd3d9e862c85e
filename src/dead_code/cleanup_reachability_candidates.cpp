#include "dead_code/cleanup_reachability_candidates.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_negative_evidence.h"
#include "dead_code/cleanup_negative_evidence_edges.h"

namespace dead_code::cleanup_reachability_candidates {

namespace {

using support::json::Value;
namespace cleanup = dead_code::cleanup;

// Roots: entry-point and framework-convention files, test files (their
// runner loads them) and the files package manifests name. The closure
// holds the files within 12 hops of a root. It is walked level
// by level, each file expanded once at its smallest depth: the same set as a
// recursive walk over (file, depth) pairs, without visiting a file again at
// every other depth it can be reached at.
constexpr std::string_view kClosureSeedSql =
    R"sql(DROP TABLE IF EXISTS temp.quor_cleanup_reachable_files; CREATE TEMP TABLE quor_cleanup_reachable_files(file_id INTEGER PRIMARY KEY); DROP TABLE IF EXISTS temp.quor_cleanup_reachable_frontier; CREATE TEMP TABLE quor_cleanup_reachable_frontier(file_id INTEGER PRIMARY KEY); DROP TABLE IF EXISTS temp.quor_cleanup_extra_links; CREATE TEMP TABLE quor_cleanup_extra_links(source_file_id INTEGER, target_file_id INTEGER); DROP TABLE IF EXISTS temp.quor_cleanup_reachable_next; CREATE TEMP TABLE quor_cleanup_reachable_next(file_id INTEGER PRIMARY KEY); INSERT OR IGNORE INTO quor_cleanup_reachable_files(file_id) SELECT file_id FROM cleanup_path_roles WHERE is_entrypoint_or_framework_convention != 0 OR is_test != 0;)sql";

// Files that manifests name are roots as well; the frontier starts from all.
constexpr std::string_view kClosureRootSql = R"sql(INSERT OR IGNORE INTO quor_cleanup_reachable_files(file_id) VALUES (?1))sql";
constexpr std::string_view kClosureFrontierSql =
    R"sql(INSERT INTO quor_cleanup_reachable_frontier(file_id) SELECT file_id FROM quor_cleanup_reachable_files;)sql";

// One level: the files one hop from the frontier that are not reached yet
// become the next frontier. The frontier drives the edge lookup (CROSS JOIN
// keeps that order), so each level reads the edges of its own files only.
constexpr std::string_view kClosureStepSql = R"sql(DELETE FROM quor_cleanup_reachable_next;
INSERT OR IGNORE INTO quor_cleanup_reachable_next(file_id)
SELECT target.file_id FROM quor_cleanup_reachable_frontier live
CROSS JOIN edges edge ON edge.source_file_id = live.file_id JOIN nodes target ON target.node_id = edge.to_node_id
WHERE target.file_id IS NOT NULL AND target.file_id != live.file_id AND edge.kind IN ('imports', 'calls')
AND target.file_id NOT IN (SELECT file_id FROM quor_cleanup_reachable_files)
UNION SELECT link.target_file_id FROM quor_cleanup_reachable_frontier live
JOIN quor_cleanup_extra_links link ON link.source_file_id = live.file_id
WHERE link.target_file_id NOT IN (SELECT file_id FROM quor_cleanup_reachable_files)
UNION SELECT refs.resolved_file_id FROM quor_cleanup_reachable_frontier live
JOIN import_refs refs ON refs.file_id = live.file_id WHERE refs.resolved_file_id IS NOT NULL
AND refs.resolved_file_id != live.file_id
AND refs.resolved_file_id NOT IN (SELECT file_id FROM quor_cleanup_reachable_files);
INSERT OR IGNORE INTO quor_cleanup_reachable_files(file_id) SELECT file_id FROM quor_cleanup_reachable_next;
DELETE FROM quor_cleanup_reachable_frontier;
INSERT INTO quor_cleanup_reachable_frontier(file_id) SELECT file_id FROM quor_cleanup_reachable_next;)sql";

constexpr int kMaxDepth = 12;

constexpr std::string_view kUnreachableFilesSql =
    R"sql(SELECT f.file_id, n.node_id, f.path, f.language FROM files f JOIN nodes n ON n.file_id = f.file_id AND n.kind = 'file' LEFT JOIN quor_cleanup_reachable_files reachable ON reachable.file_id = f.file_id LEFT JOIN dead_code_candidates existing_orphan ON existing_orphan.file_id = f.file_id AND existing_orphan.candidate_kind IN ('orphan_file', 'orphan_file_review') WHERE f.parse_status = 'parsed' AND reachable.file_id IS NULL AND existing_orphan.candidate_id IS NULL ORDER BY f.path ASC)sql";

// Whether the graph is small enough to walk.
support::Result<bool> within_reachability_budget(sql_index::Connection& connection) {
  namespace edges = dead_code::cleanup_negative_evidence_edges;
  QUOR_TRY(std::int64_t files, connection.query_int64(R"sql(SELECT COUNT(*) FROM files)sql"));
  if (files > edges::kReachabilityFileBudget) return false;
  QUOR_TRY(std::int64_t graph_edges,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM edges WHERE kind IN ('imports', 'calls'))sql"));
  return graph_edges <= edges::kReachabilityEdgeBudget;
}

// Runs `sql` (one `?1`) once per file id.
template <class Range>
support::Status insert_file_ids(sql_index::Connection& connection, std::string_view sql, const Range& file_ids) {
  QUOR_TRY(sql_index::Statement insert, connection.prepare(sql));
  for (std::int64_t file_id : file_ids) {
    QUOR_TRY_STATUS(insert.bind_all(file_id));
    QUOR_TRY_STATUS(insert.run());
    QUOR_TRY_STATUS(insert.reset());
  }
  return {};
}

template <class Range>
support::Status add_closure_roots(sql_index::Connection& connection, const Range& file_ids) {
  return insert_file_ids(connection, kClosureRootSql, file_ids);
}

// `from pkg import mod` links the importer to pkg/mod.py; a module its
// packages' __init__.py files; a Go file the rest of its package (through
// the package's first file); a document the files it links to; an import
// the declaration file it names; a script the files it resolves by path
// to load at run time. Cargo
// targets and Go programs are roots.
support::Status add_module_system_links(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                        const std::optional<std::string>& root) {
  QUOR_TRY(auto links, cleanup::python_submodule_imports(connection));
  QUOR_TRY(cleanup::ModuleSystemFacts modules, cleanup::module_system_facts(connection, root));
  links.insert(links.end(), modules.links.begin(), modules.links.end());
  QUOR_TRY(const auto documents, cleanup::markdown_links(connection, root));
  links.insert(links.end(), documents.begin(), documents.end());
  QUOR_TRY(const auto declarations, cleanup::declaration_imports(connection));
  links.insert(links.end(), declarations.begin(), declarations.end());
  QUOR_TRY(const auto loads, cleanup::runtime_path_loads(connection, source_epoch_hash, root));
  links.insert(links.end(), loads.begin(), loads.end());
  for (const std::vector<std::int64_t>& package : modules.go_packages) {
    for (std::size_t i = 1; i < package.size(); ++i) {
      links.emplace_back(package[i], package[0]);
      links.emplace_back(package[0], package[i]);
    }
  }
  QUOR_TRY(sql_index::Statement link,
           connection.prepare(R"sql(INSERT INTO quor_cleanup_extra_links(source_file_id, target_file_id) VALUES (?1, ?2))sql"));
  for (const auto& [from, to] : links) {
    QUOR_TRY_STATUS(link.bind_all(from, to));
    QUOR_TRY_STATUS(link.run());
    QUOR_TRY_STATUS(link.reset());
  }
  return add_closure_roots(connection, modules.entry_files);
}

// Expands the frontier level by level, up to the closure's depth.
support::Status walk_levels(sql_index::Connection& connection) {
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    QUOR_TRY_STATUS(connection.exec(kClosureStepSql));
    QUOR_TRY(std::int64_t frontier, connection.query_int64(R"sql(SELECT COUNT(*) FROM quor_cleanup_reachable_frontier)sql"));
    if (frontier == 0) break;
  }
  return {};
}

// Walks the closure level by level from its roots; the number of files
// reached.
support::Result<std::int64_t> walk_closure(sql_index::Connection& connection) {
  QUOR_TRY_STATUS(connection.exec(kClosureFrontierSql));
  QUOR_TRY_STATUS(walk_levels(connection));
  return connection.query_int64(R"sql(SELECT COUNT(*) FROM quor_cleanup_reachable_files)sql");
}

support::Result<std::vector<cleanup::OrphanFileRow>> read_unreachable_rows(sql_index::Connection& connection) {
  std::vector<cleanup::OrphanFileRow> rows;
  QUOR_TRY(sql_index::Statement read, connection.prepare(kUnreachableFilesSql));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(cleanup::OrphanFileRow row, cleanup::read_orphan_file_row(read));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The files outside the closure; empty over budget or without roots.
support::Result<std::vector<cleanup::OrphanFileRow>> unreachable_files(sql_index::Connection& connection,
                                                                       std::string_view source_epoch_hash,
                                                                       const std::optional<std::string>& root) {
  std::vector<cleanup::OrphanFileRow> rows;
  QUOR_TRY(bool within_budget, within_reachability_budget(connection));
  if (!within_budget) return rows;
  QUOR_TRY_STATUS(connection.exec(kClosureSeedSql));
  QUOR_TRY(std::vector<std::int64_t> named, cleanup::manifest_target_file_ids(connection));
  QUOR_TRY(const std::set<std::int64_t> patterned, cleanup::manifest_pattern_file_ids(connection, root));
  named.insert(named.end(), patterned.begin(), patterned.end());
  // What a manifest's program loads, when the index does not hold it.
  QUOR_TRY(const cleanup::EntryScriptImports scripts, cleanup::unindexed_entry_script_imports(connection, root));
  named.insert(named.end(), scripts.files.begin(), scripts.files.end());
  QUOR_TRY_STATUS(add_closure_roots(connection, named));
  QUOR_TRY_STATUS(add_module_system_links(connection, source_epoch_hash, root));
  QUOR_TRY(std::int64_t reached, walk_closure(connection));
  // Without any root every file would look unreachable.
  if (reached == 0) return rows;
  QUOR_TRY(rows, read_unreachable_rows(connection));
  // A Python module that runs as a program is a root of its own: the walk
  // goes on from the programs it left out.
  std::vector<std::int64_t> programs;
  for (const cleanup::OrphanFileRow& row : rows) {
    if (cleanup::runs_as_python_program(root, row.path, row.language)) programs.push_back(row.file_id);
  }
  if (programs.empty()) return rows;
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM quor_cleanup_reachable_frontier;)sql"));
  QUOR_TRY_STATUS(add_closure_roots(connection, programs));
  QUOR_TRY_STATUS(insert_file_ids(
      connection, R"sql(INSERT OR IGNORE INTO quor_cleanup_reachable_frontier(file_id) VALUES (?1))sql", programs));
  QUOR_TRY_STATUS(walk_levels(connection));
  return read_unreachable_rows(connection);
}

constexpr std::string_view kKind = "unreachable_file_review";

std::vector<std::string> unreachable_file_reasons(
    const path_classification::DeterministicPathClassificationV1& classification,
    const cleanup::CleanupConfidenceCalibration& calibration, bool blocked) {
  std::vector<std::string> reasons = {"file_indexed",
                                      "not_reachable_from_cleanup_roots",
                                      "reachable_closure_sql_graph_imports_calls",
                                      "candidate_only_negative_evidence",
                                      "cleanup_confidence_calibrated_per_language",
                                      std::string(calibration.reason_code),
                                      blocked ? "path_role_requires_manual_review"
                                              : "corpus_path_role_allows_reachability_review_candidate"};
  reasons.insert(reasons.end(), classification.reason_codes.begin(), classification.reason_codes.end());
  return reasons;
}

Value unreachable_file_evidence(const cleanup::OrphanFileRow& row,
                                const path_classification::DeterministicPathClassificationV1& classification,
                                const cleanup::CleanupConfidenceCalibration& calibration, bool blocked) {
  Value steps = Value::array();
  for (const char* step : {"inspect inbound references from other unreachable files",
                           "check runtime registration and route conventions",
                           "run typecheck and tests before any removal"}) {
    steps.push(Value(step));
  }
  Value traversal = Value::array();
  for (const char* edge : {"import_refs", "imports", "calls"}) traversal.push(Value(edge));
  Value calibration_evidence = calibration.evidence(kKind);
  calibration_evidence.set("policyVersion", kReachabilityCalibrationPolicyVersion);
  Value evidence = Value::object();
  evidence.set("absenceClaims", cleanup_negative_evidence::unreachable_file_absence_claims(blocked));
  evidence.set("blockedByPathRole", Value(blocked));
  evidence.set("candidateOnly", Value(true));
  evidence.set("confidenceCalibration", std::move(calibration_evidence));
  evidence.set("destructiveActionAllowed", Value(false));
  evidence.set("language", Value(row.language));
  evidence.set("path", Value(row.path));
  evidence.set("pathRole", cleanup::path_role_evidence(classification));
  evidence.set("reachabilityRootPolicy", "package_manifest_entrypoints_or_framework_entrypoints");
  evidence.set("reachabilityTraversalEdges", std::move(traversal));
  evidence.set("suggestedVerification", steps);
  evidence.set("verificationRequired", Value(true));
  evidence.set("verificationSteps", std::move(steps));
  return evidence;
}

}  // namespace

double unreachable_file_confidence(std::string_view family) {
  if (family == "ts_js") return 0.26;
  if (family == "rust") return 0.23;
  if (family == "go" || family == "python") return 0.22;
  if (family == "swift") return 0.21;
  if (family == "jvm" || family == "dotnet" || family == "php" || family == "ruby") return 0.2;
  return 0.18;
}

support::Status insert_unreachable_file_review_candidates(sql_index::Connection& connection,
                                                          std::string_view source_epoch_hash,
                                                          std::string_view scope_policy_hash,
                                                          std::int64_t created_at_ms) {
  const std::optional<std::string> root = cleanup::repository_root(connection, source_epoch_hash);
  QUOR_TRY(std::vector<cleanup::OrphanFileRow> rows, unreachable_files(connection, source_epoch_hash, root));
  QUOR_TRY(sql_index::Statement insert, connection.prepare(cleanup::kInsertCandidateSql));
  for (const cleanup::OrphanFileRow& row : rows) {
    std::optional<std::string_view> language;
    if (row.language) language = *row.language;
    const auto classification = path_classification::classify_path_str(row.path, language);
    const bool blocked = !cleanup::is_plain_implementation(classification);
    // The family and reason code of the language calibration, with this
    // kind's own confidence; the severity is always "low".
    cleanup::CleanupConfidenceCalibration calibration = cleanup::source_cleanup_calibration(kKind, language);
    calibration.confidence = unreachable_file_confidence(calibration.language_family);
    calibration.severity = "low";

    QUOR_TRY_STATUS(insert.bind_all("dead_code_candidate:unreachable_file_review:" + std::to_string(row.file_id),
                                    kKind, row.file_id, row.node_id, calibration.confidence, calibration.severity,
                                    cleanup::json_string(unreachable_file_reasons(classification, calibration, blocked)),
                                    cleanup::json_string(unreachable_file_evidence(row, classification, calibration, blocked)),
                                    "verification_required", source_epoch_hash, scope_policy_hash, created_at_ms));
    QUOR_TRY_STATUS(insert.run());
    QUOR_TRY_STATUS(insert.reset());
  }
  return {};
}

}  // namespace dead_code::cleanup_reachability_candidates
