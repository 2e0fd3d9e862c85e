// Orphan files: parsed files that no other file imports, calls, tests,
// documents or links to, and that no package manifest names. Test files are loaded by
// their runner and are never candidates; declaration and data files are
// at most review candidates.
#include <algorithm>
#include <set>
#include <utility>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_negative_evidence.h"
#include "query/neighbor_queries.h"
#include "support/text.h"

namespace dead_code::cleanup {

namespace {

using support::json::Value;

// Drops and refills the temp table so that marks from an earlier run on the same connection can't
// hide a candidate. An edge within one file doesn't count as a reference. COALESCE maps a missing
// source file to -1, because comparing with NULL would give NULL and silently lose that edge; such
// an edge therefore counts as coming from elsewhere.
constexpr const char* kReferencedFilesSql = R"sql(
DROP TABLE IF EXISTS temp.quor_referenced_cleanup_files;
CREATE TEMP TABLE quor_referenced_cleanup_files(file_id INTEGER PRIMARY KEY);
INSERT OR IGNORE INTO quor_referenced_cleanup_files(file_id)
SELECT target.file_id
FROM edges e
JOIN nodes target ON target.node_id = e.to_node_id
WHERE target.file_id IS NOT NULL
  AND COALESCE(e.source_file_id, -1) != target.file_id
  AND e.kind IN ('imports', 'calls', 'tests', 'documents');
)sql";

// An anti-join: the IS NULL test keeps files without a row in the temp table, so
// mark_referenced_files has to run first on the same connection. The inner join drops files
// without a 'file' node, since a candidate row needs a node id. The column order is the one
// read_orphan_file_row reads by index.
constexpr const char* kOrphanFilesSql = R"sql(
SELECT f.file_id, n.node_id, f.path, f.language
FROM files f
JOIN nodes n ON n.file_id = f.file_id AND n.kind = 'file'
LEFT JOIN quor_referenced_cleanup_files referenced ON referenced.file_id = f.file_id
WHERE f.parse_status = 'parsed'
  AND referenced.file_id IS NULL
)sql";

}  // namespace

// Reads the columns by position, so a change to the SELECT list of kOrphanFilesSql must be made
// here too. Only the language is read as optional; a file without one is later calibrated as
// "unknown".
support::Result<OrphanFileRow> read_orphan_file_row(const sql_index::Statement& statement) {
  OrphanFileRow row;
  QUOR_TRY(row.file_id, query::columns::required_integer(statement, 0));
  QUOR_TRY(row.node_id, query::columns::required_integer(statement, 1));
  QUOR_TRY(row.path, query::columns::required_text(statement, 2));
  QUOR_TRY(row.language, query::columns::optional_text(statement, 3));
  return row;
}

namespace {

// The files some other file reaches, plus those a manifest names, the
// Python submodules a package import loads, the files a document links,
// the declaration files a relative import names, the files a script
// resolves by path to load at run time and the files a manifest's
// unindexed program requires.
support::Status mark_referenced_files(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                      const std::optional<std::string>& root) {
  // This creates the temp table, so it has to come before the INSERT below is prepared: SQLite
  // resolves table names at prepare time.
  QUOR_TRY_STATUS(connection.exec(kReferencedFilesSql));
  QUOR_TRY(std::vector<std::int64_t> named, manifest_target_file_ids(connection));
  QUOR_TRY(const auto links, markdown_links(connection, root));
  // Only the second id of a pair, the file being pointed to, is marked. The first one gains
  // nothing from linking to something and may still be an orphan itself.
  for (const auto& link : links) named.push_back(link.second);
  QUOR_TRY(const auto declarations, declaration_imports(connection));
  for (const auto& link : declarations) named.push_back(link.second);
  QUOR_TRY(const auto loads, runtime_path_loads(connection, source_epoch_hash, root));
  for (const auto& load : loads) named.push_back(load.second);
  QUOR_TRY(const std::set<std::int64_t> patterned, manifest_pattern_file_ids(connection, root));
  named.insert(named.end(), patterned.begin(), patterned.end());
  QUOR_TRY(auto submodules, python_submodule_imports(connection));
  for (const auto& link : submodules) named.push_back(link.second);
  QUOR_TRY(const EntryScriptImports scripts, unindexed_entry_script_imports(connection, root));
  named.insert(named.end(), scripts.files.begin(), scripts.files.end());
  // OR IGNORE matters because the lists overlap: a file can be named by a manifest, linked from a
  // document and already be present from the edge query, and file_id is the primary key.
  QUOR_TRY(sql_index::Statement mark, connection.prepare(
                                          R"sql(INSERT OR IGNORE INTO quor_referenced_cleanup_files(file_id) VALUES (?1))sql"));
  for (std::int64_t file_id : named) {
    QUOR_TRY_STATUS(mark.bind_all(file_id));
    QUOR_TRY_STATUS(mark.run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must precede the next file's bind.
    QUOR_TRY_STATUS(mark.reset());
  }
  return {};
}

// Collects the whole result before any candidate is written, because
// files_loaded_by_module_systems needs the full set of unreferenced files to tell which ones are
// live.
support::Result<std::vector<OrphanFileRow>> read_orphan_file_rows(sql_index::Connection& connection) {
  std::vector<OrphanFileRow> rows;
  QUOR_TRY(sql_index::Statement read, connection.prepare(kOrphanFilesSql));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(OrphanFileRow row, read_orphan_file_row(read));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The files the module systems load along with a live file (one that
// another file reaches, a test, a program), and those they run on their own
// (programs among them).
support::Result<std::set<std::int64_t>> files_loaded_by_module_systems(sql_index::Connection& connection,
                                                                      const std::vector<OrphanFileRow>& rows,
                                                                      const std::optional<std::string>& root) {
  QUOR_TRY(ModuleSystemFacts modules, module_system_facts(connection, root));
  // Holds the unreferenced files that are not tests. Tests are left out on purpose: their runner
  // starts them, so whatever they load must count as loaded by a live file.
  std::set<std::int64_t> unreached;
  for (const OrphanFileRow& row : rows) {
    std::optional<std::string_view> language;
    if (row.language) language = *row.language;
    if (!path_classification::classify_path_str(row.path, language).is_test) unreached.insert(row.file_id);
  }
  // A Python program loads the __init__.py files of its packages too.
  std::set<std::int64_t> programs;
  for (const OrphanFileRow& row : rows) {
    if (unreached.contains(row.file_id) && runs_as_python_program(root, row.path, row.language)) {
      programs.insert(row.file_id);
    }
  }
  // Entry files and Python programs start out as loaded although nothing refers to them, which
  // lets their own links spread in the loop below.
  std::set<std::int64_t> loaded = modules.entry_files;
  loaded.insert(programs.begin(), programs.end());
  // An id that is absent from the rows counts as live, which covers referenced files and also
  // files that were not parsed. The lambda captures by reference, so it sees files added to the
  // loaded set during the current pass.
  auto live = [&](std::int64_t file_id) { return !unreached.contains(file_id) || loaded.contains(file_id); };
  // A loaded file loads what it links to in turn (a module a live file
  // includes may include a data file).
  while (true) {
    // Repeats until a pass adds nothing; the set only grows, so comparing sizes is enough. With A
    // live and the links visited as B to C, then A to B, the first pass adds B, the second adds C
    // and the third ends the loop.
    const std::size_t before = loaded.size();
    for (const auto& [from, to] : modules.links) {
      if (live(from)) loaded.insert(to);
    }
    // Files of one Go package are compiled together without importing each other, so a single live
    // file brings in the whole group.
    for (const std::vector<std::int64_t>& package : modules.go_packages) {
      if (std::any_of(package.begin(), package.end(), live)) loaded.insert(package.begin(), package.end());
    }
    if (before == loaded.size()) break;
  }
  return loaded;
}

Value orphan_file_verification_steps() {
  Value steps = Value::array();
  for (const char* step : {"check runtime registration and route conventions", "search string-based references",
                           "run typecheck and tests before any removal"}) {
    steps.push(Value(step));
  }
  return steps;
}

// The path role's own reason codes follow the fixed ones, so a reader of the candidate can see
// which role sent it to manual review.
std::vector<std::string> orphan_file_reasons(const path_classification::DeterministicPathClassificationV1& classification,
                                             bool review, const CleanupConfidenceCalibration& calibration) {
  std::vector<std::string> reasons = {"file_indexed", "no_inbound_structural_edges",
                                      "candidate_only_negative_evidence",
                                      "cleanup_confidence_calibrated_per_language",
                                      std::string(calibration.reason_code),
                                      review ? "path_role_requires_manual_review"
                                             : "corpus_path_role_allows_orphan_file_candidate"};
  reasons.insert(reasons.end(), classification.reason_codes.begin(), classification.reason_codes.end());
  return reasons;
}

// The review flag sets both the absence claims and blockedByPathRole, so it must be the same flag
// that chose the kind passed in. The same steps are stored under two keys, suggestedVerification
// and verificationSteps.
Value orphan_file_evidence(const OrphanFileRow& row, const path_classification::DeterministicPathClassificationV1& classification,
                           bool review, std::string_view kind, const CleanupConfidenceCalibration& calibration,
                           const Value& steps) {
  Value evidence = Value::object();
  evidence.set("absenceClaims", cleanup_negative_evidence::orphan_file_absence_claims(review));
  evidence.set("blockedByPathRole", Value(review));
  evidence.set("candidateOnly", Value(true));
  evidence.set("confidenceCalibration", calibration.evidence(kind));
  evidence.set("destructiveActionAllowed", Value(false));
  evidence.set("language", Value(row.language));
  evidence.set("path", Value(row.path));
  evidence.set("pathRole", path_role_evidence(classification));
  evidence.set("suggestedVerification", steps);
  evidence.set("verificationRequired", Value(true));
  evidence.set("verificationSteps", steps);
  return evidence;
}

}  // namespace

// The order of calls is fixed: references are marked, the unmarked files are read, and the module
// systems then take out those that load without an edge. Only what is left is classified and
// inserted.
support::Status insert_orphan_file_candidates(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                              std::string_view scope_policy_hash, std::int64_t created_at_ms) {
  const std::optional<std::string> root = repository_root(connection, source_epoch_hash);
  QUOR_TRY_STATUS(mark_referenced_files(connection, source_epoch_hash, root));
  QUOR_TRY(std::vector<OrphanFileRow> rows, read_orphan_file_rows(connection));
  const Value steps = orphan_file_verification_steps();
  QUOR_TRY(const std::set<std::int64_t> loaded, files_loaded_by_module_systems(connection, rows, root));
  QUOR_TRY(sql_index::Statement insert, connection.prepare(kInsertCandidateSql));
  for (const OrphanFileRow& row : rows) {
    std::optional<std::string_view> language;
    if (row.language) language = *row.language;
    const auto classification = path_classification::classify_path_str(row.path, language);
    // Tests have to be skipped here explicitly, since the query returns them and the loaded set
    // need not contain them.
    if (classification.is_test || loaded.contains(row.file_id)) {
      continue;
    }
    // The path is lowered because the extension test compares with lower-case text. A file such as
    // src/Types.D.TS goes to review even when its path role looks like plain implementation.
    const bool review = !is_plain_implementation(classification) ||
                        is_declaration_or_non_source_file(support::ascii_lower(row.path));
    const std::string_view kind = review ? "orphan_file_review" : "orphan_file";
    const CleanupConfidenceCalibration calibration = source_cleanup_calibration(kind, language);
    const std::vector<std::string> reasons = orphan_file_reasons(classification, review, calibration);
    const Value evidence = orphan_file_evidence(row, classification, review, kind, calibration, steps);
    // The key joins kind and file id, so file 42 becomes "dead_code_candidate:orphan_file:42", or
    // has "orphan_file_review" in the middle when it needs review. The bound values must stay in
    // the parameter order of kInsertCandidateSql.
    QUOR_TRY_STATUS(insert.bind_all("dead_code_candidate:" + std::string(kind) + ":" + std::to_string(row.file_id),
                                    kind, row.file_id, row.node_id, calibration.confidence, calibration.severity,
                                    json_string(reasons), json_string(evidence), "verification_required",
                                    source_epoch_hash, scope_policy_hash, created_at_ms));
    QUOR_TRY_STATUS(insert.run());
    QUOR_TRY_STATUS(insert.reset());
  }
  return {};
}

}  // namespace dead_code::cleanup
