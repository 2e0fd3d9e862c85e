// The dead-code rebuild of one source epoch: path roles, the generators in
// their fixed order, unused dependencies, and the epoch marker last.
#include <utility>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_candidate_memory.h"
#include "dead_code/cleanup_member_candidates.h"
#include "dead_code/cleanup_negative_evidence.h"
#include "dead_code/cleanup_negative_evidence_edges.h"
#include "dead_code/cleanup_reachability_candidates.h"
#include "maintenance_candidates/epoch_stamp.h"
#include "query/runtime.h"
#include "query/neighbor_queries.h"
#include "sql_index/artifacts.h"

namespace dead_code::cleanup {

namespace {

using support::json::Value;

// The fourteen parameters are bound by position in rebuild_path_roles, so a column added or moved
// here needs the same change in that bind_all call.
constexpr const char* kInsertPathRoleSql = R"sql(
INSERT OR REPLACE INTO cleanup_path_roles(
  file_id, path, is_implementation_like, is_test, is_docs, is_config,
  is_generated_or_vendor, is_readme_or_index, is_planning_or_report,
  is_entrypoint_or_framework_convention, role_score, reason_json,
  policy_version, policy_source
)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
)sql";

// The match is on the package name alone, not on the manifest: one import row for a package
// anywhere in the index clears that package in each manifest that declares it. No order is
// requested, and nothing below relies on one, because candidate ids come from dependency_id.
constexpr const char* kUnusedDependenciesSql = R"sql(
SELECT d.dependency_id, d.manifest_file_id, d.package_name, d.dependency_kind, d.version_spec, d.manifest_path
FROM package_dependencies d
WHERE NOT EXISTS (
  SELECT 1 FROM package_import_refs r WHERE r.package_name = d.package_name
)
)sql";

// An owned copy of one files row, so that the read can end before the inserts start.
struct FileRow {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<std::string> language;
};

// The returned view borrows the caller's string, so the argument must outlive every use of the
// result. In rebuild_path_roles it points into the files vector, which is not changed while the
// view is in use.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Steps 2 to 4: one row per file, in id order.
support::Status rebuild_path_roles(sql_index::Connection& connection) {
  // The table is emptied first because INSERT OR REPLACE would only overwrite rows of files that
  // still exist; roles of files that have left the index would remain.
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM cleanup_path_roles)sql"));
  std::vector<FileRow> files;
  {
    // The inner scope destroys the read statement before the first insert is prepared, so reading
    // and writing do not overlap.
    QUOR_TRY(sql_index::Statement read,
             connection.prepare(R"sql(SELECT file_id, path, language FROM files ORDER BY file_id)sql"));
    while (true) {
      QUOR_TRY(bool row, read.step());
      if (!row) break;
      FileRow file;
      QUOR_TRY(file.file_id, query::columns::required_integer(read, 0));
      QUOR_TRY(file.path, query::columns::required_text(read, 1));
      QUOR_TRY(file.language, query::columns::optional_text(read, 2));
      files.push_back(std::move(file));
    }
  }
  QUOR_TRY(sql_index::Statement insert, connection.prepare(kInsertPathRoleSql));
  for (const FileRow& file : files) {
    const auto c = path_classification::classify_path_str(file.path, view(file.language));
    std::string reasons = json_string(c.reason_codes);
    // A null reason list prints as the text null; the column gets an empty array instead, so
    // readers can expect an array.
    if (reasons == "null") reasons = "[]";
    QUOR_TRY_STATUS(insert.bind_all(file.file_id, file.path, c.is_implementation_like, c.is_test, c.is_docs,
                                    c.is_config, c.is_generated_or_vendor, c.is_readme_or_index,
                                    c.is_planning_or_report, c.is_entrypoint_or_framework_convention, c.role_score,
                                    reasons, path_classification::kPolicyVersion,
                                    path_classification::kPolicySource));
    QUOR_TRY_STATUS(insert.run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the next turn of the loop.
    QUOR_TRY_STATUS(insert.reset());
  }
  return {};
}

Value string_array(std::initializer_list<std::string_view> items) {
  Value out = Value::array();
  for (std::string_view item : items) out.push(Value(item));
  return out;
}

// Collects all rows before returning, so the caller can write candidates and run further queries
// with no open cursor on package_dependencies.
support::Result<std::vector<UnusedDependencyRow>> read_unused_dependencies(sql_index::Connection& connection) {
  std::vector<UnusedDependencyRow> rows;
  QUOR_TRY(sql_index::Statement read, connection.prepare(kUnusedDependenciesSql));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    UnusedDependencyRow row;
    QUOR_TRY(row.dependency_id, query::columns::required_integer(read, 0));
    QUOR_TRY(row.manifest_file_id, query::columns::required_integer(read, 1));
    QUOR_TRY(row.package_name, query::columns::required_text(read, 2));
    QUOR_TRY(row.dependency_kind, query::columns::required_text(read, 3));
    QUOR_TRY(row.version_spec, query::columns::required_text(read, 4));
    QUOR_TRY(row.manifest_path, query::columns::required_text(read, 5));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The package names some file imports, read once and only when a
// declared `@types/` package asks.
support::Result<std::set<std::string, std::less<>>> imported_package_names(sql_index::Connection& connection) {
  // The transparent comparator allows lookups by string_view without building a temporary string.
  std::set<std::string, std::less<>> names;
  QUOR_TRY(sql_index::Statement read,
           connection.prepare(R"sql(SELECT DISTINCT package_name FROM package_import_refs)sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::string name, query::columns::required_text(read, 0));
    names.insert(std::move(name));
  }
  return names;
}

// The claims and steps are the same for each dependency, so the caller builds them once and passes
// them in. The steps are stored under two keys, suggestedVerification and verificationSteps, which
// must stay equal. The fixed flags mark the row as a hint that permits no removal by itself.
Value unused_dependency_evidence(const UnusedDependencyRow& row, const Value& claims, const Value& steps) {
  Value evidence = Value::object();
  evidence.set("absenceClaims", claims);
  evidence.set("candidateOnly", Value(true));
  evidence.set("dependencyKind", Value(row.dependency_kind));
  evidence.set("destructiveActionAllowed", Value(false));
  evidence.set("manifestPath", Value(row.manifest_path));
  evidence.set("packageName", Value(row.package_name));
  evidence.set("suggestedVerification", steps);
  evidence.set("verificationRequired", Value(true));
  evidence.set("verificationSteps", steps);
  evidence.set("versionSpec", Value(row.version_spec));
  return evidence;
}

// Step 8: declared dependencies that no static import names, that the
// manifest's own scripts and tool config do not run and that no program it
// names imports.
support::Status insert_unused_dependency_candidates(sql_index::Connection& connection,
                                                    std::string_view source_epoch_hash,
                                                    std::string_view scope_policy_hash, std::int64_t created_at_ms) {
  QUOR_TRY(std::vector<UnusedDependencyRow> rows, read_unused_dependencies(connection));
  // Built on the first call and reused afterwards, since the reason list does not depend on the
  // row.
  static const std::string reasons =
      json_string(std::vector<std::string>{"package_dependency_declared", "no_static_package_import_ref",
                                           "candidate_only_negative_evidence",
                                           "dependency_candidates_ignore_path_role_until_manifest_verification"});
  const Value claims = cleanup_negative_evidence::unused_dependency_absence_claims();
  const Value steps = string_array({"check scripts and tooling config", "run package-manager why/list command",
                                    "run typecheck and tests before any manifest change"});
  ManifestToolWords tools{repository_root(connection, source_epoch_hash), {}, {}};
  // The patterns are only a coarse filter, because a percent sign also matches slashes:
  // src/app.search.ts passes the first one through the rc in search. The file name test in the
  // loop makes the actual choice.
  QUOR_TRY(const std::vector<std::string> paths, read_text_column(connection, R"sql(SELECT path FROM files
WHERE path LIKE '%.%rc%' OR path LIKE '%config.json' OR path LIKE '%.markdownlint%')sql"));
  for (const std::string& path : paths) {
    if (is_tool_config_file_name(support::path_file_name(path))) tools.config_files.push_back(path);
  }
  // Both values are filled on first need. An empty optional means not read yet, which differs from
  // read and found empty, so an empty result is not fetched again for each row.
  std::optional<std::set<std::string, std::less<>>> imported;
  std::optional<EntryScriptImports> scripts;
  QUOR_TRY(sql_index::Statement insert, connection.prepare(kInsertCandidateSql));
  for (const UnusedDependencyRow& row : rows) {
    if (manifest_runs_dependency(tools, row.manifest_path, row.package_name)) continue;
    // A package the manifest's unindexed program imports.
    if (!scripts) {
      // Reached only when some dependency is not already cleared by its manifest's scripts or tool
      // config. Without a repository root the result is empty and clears nothing.
      QUOR_TRY(auto read, unindexed_entry_script_imports(connection, tools.root));
      scripts = std::move(read);
    }
    if (scripts->packages.contains(row.package_name)) continue;
    // A package under @types/ supplies typings for another package, and source code imports that
    // other package by its own name. Its missing import row therefore proves little, and the
    // described package is looked up instead.
    if (row.package_name.starts_with("@types/")) {
      if (!imported) {
        QUOR_TRY(auto names, imported_package_names(connection));
        imported = std::move(names);
      }
      if (typed_package_imported(row.package_name, *imported)) continue;
      // A test runner's globals (`@types/jest` beside the jest a script runs).
      const std::string typed = typed_package_name(row.package_name);
      // The name node is left out so that a script which merely runs node does not count as a use
      // of @types/node.
      if (!typed.empty() && typed != "node" && manifest_runs_dependency(tools, row.manifest_path, typed)) continue;
    }
    const Value evidence = unused_dependency_evidence(row, claims, steps);
    // Only the exact kind dev gets 0.55; any other dependency kind gets 0.6.
    const double confidence = row.dependency_kind == "dev" ? 0.55 : 0.6;
    // The id is built from dependency_id, so a package declared in two manifests gives a candidate
    // for each declaration. The row points at the manifest file and has a null node, since no code
    // symbol stands for a dependency.
    QUOR_TRY_STATUS(insert.bind_all(
        "dead_code_candidate:unused_dependency:" + std::to_string(row.dependency_id), "unused_dependency",
        row.manifest_file_id, nullptr, confidence, "low", reasons, json_string(evidence), "verification_required",
        source_epoch_hash, scope_policy_hash, created_at_ms));
    QUOR_TRY_STATUS(insert.run());
    QUOR_TRY_STATUS(insert.reset());
  }
  return {};
}

}  // namespace

// Shared with the enum member generator, which binds the same twelve values by position; a change
// of order must be made in each place that binds it. On a key conflict the later row replaces the
// earlier one.
const char* const kInsertCandidateSql = R"sql(
INSERT OR REPLACE INTO dead_code_candidates(
  candidate_id, candidate_kind, file_id, node_id, confidence, severity, reason_json,
  evidence_json, verification_status, source_epoch_hash, scope_policy_hash, created_at_ms
)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
)sql";

std::string json_string(const std::vector<std::string>& values) {
  return support::json::compact_json(support::json::array_of(values));
}

std::string json_string(const Value& value) { return support::json::compact_json(value); }

// The key must be the one ensure_dead_code_candidates_materialized passes, or a finished rebuild
// would not be recognised there.
support::Status set_artifact_metadata(sql_index::Connection& connection, std::string_view source_epoch_hash) {
  return maintenance_candidates::stamp_epoch(connection, kDeadCodeCandidatesEpochKey, source_epoch_hash);
}

support::Status materialize_dead_code_candidates(sql_index::Connection& connection,
                                                 std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  // All candidates go, whatever their epoch, so the table describes one rebuild at a time.
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM dead_code_candidates)sql"));
  // Roles are rewritten before any generator runs, so a generator that consults them sees rows of
  // the same rebuild.
  QUOR_TRY_STATUS(rebuild_path_roles(connection));
  // One hash is handed to each generator, so all candidates of a rebuild carry the same scope
  // policy.
  const std::string& scope_policy_hash = cleanup_scope_policy_hash();
  QUOR_TRY_STATUS(insert_unused_export_candidates(connection, source_epoch_hash, scope_policy_hash, created_at_ms));
  QUOR_TRY_STATUS(cleanup_member_candidates::insert_member_level_unused_export_candidates(
      connection, source_epoch_hash, scope_policy_hash, created_at_ms));
  QUOR_TRY_STATUS(
      insert_unused_dependency_candidates(connection, source_epoch_hash, scope_policy_hash, created_at_ms));
  QUOR_TRY_STATUS(insert_orphan_file_candidates(connection, source_epoch_hash, scope_policy_hash, created_at_ms));
  QUOR_TRY_STATUS(cleanup_reachability_candidates::insert_unreachable_file_review_candidates(
      connection, source_epoch_hash, scope_policy_hash, created_at_ms));
  QUOR_TRY_STATUS(
      cleanup_negative_evidence_edges::materialize_cleanup_evidence_edges(connection, source_epoch_hash, created_at_ms));
  // The memory records the candidates that are stored at this moment, so it has to follow the
  // generators. One added below this call would write rows that the survival counters miss.
  QUOR_TRY_STATUS(
      cleanup_candidate_memory::materialize_cleanup_candidate_memory(connection, source_epoch_hash, created_at_ms));
  // Any failure above returns early and leaves this epoch unstamped, so a partial rebuild is not
  // marked as complete.
  return set_artifact_metadata(connection, source_epoch_hash);
}

// The rebuild is passed as a callback because it works from an epoch hash, while this caller has
// only the numeric id.
support::Status materialize_dead_code_candidates_for_epoch(sql_index::Connection& connection, std::int64_t epoch_id,
                                                           std::int64_t created_at_ms) {
  return maintenance_candidates::materialize_for_epoch_id(connection, epoch_id, created_at_ms,
                                                          materialize_dead_code_candidates);
}

// Hands over the rebuild together with the stamp key, so the work can be left out when the stamp
// already names this epoch.
support::Status ensure_dead_code_candidates_materialized(sql_index::Connection& connection,
                                                         std::string_view source_epoch_hash,
                                                         std::int64_t created_at_ms) {
  return maintenance_candidates::materialize_unless_stamped(connection, kDeadCodeCandidatesEpochKey, source_epoch_hash,
                                                            created_at_ms, materialize_dead_code_candidates);
}

}  // namespace dead_code::cleanup
