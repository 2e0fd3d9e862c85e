/*
 * Fills three tables that support or argue against dead-code candidates: a reachability cache,
 * negative evidence edges and positive counter-evidence edges. The work is done by fixed SQL
 * statements that select from index tables and insert in one step, and the C++ only chooses, binds
 * and orders them. materialize_cleanup_evidence_edges is the full run: it creates the schema,
 * empties the tables, caches reachability or a capped marker, then inserts the edges. Candidate
 * rows for the given epoch, with their verification status, must exist beforehand, because several
 * statements read them.
 */
#include "dead_code/cleanup_negative_evidence_edges.h"

namespace dead_code::cleanup_negative_evidence_edges {

// Fixed texts in their literal key order: the one place where stored JSON
// is not key-sorted.
const std::string_view kEdgePolicyJson =
    "{\"policyVersion\":\"deterministic_cleanup_negative_evidence_edges_v1\",\"candidateOnly\":true,"
    "\"destructiveActionAllowed\":false,\"verificationRequired\":true,\"mlGeneratedCandidate\":false,"
    "\"externalToolIsAuthority\":false}";
// Stored only on the single row written when reachability is skipped; computed reachability rows
// carry kEdgePolicyJson instead.
const std::string_view kCappedReachabilityJson =
    "{\"policyVersion\":\"deterministic_cleanup_reachability_cache_v1\",\"candidateOnly\":true,"
    "\"destructiveActionAllowed\":false,\"verificationRequired\":true,\"mlGeneratedCandidate\":false,"
    "\"externalToolIsAuthority\":false,\"reachabilitySkipped\":true,"
    "\"reasonCode\":\"graph_exceeds_reachability_cache_budget\"}";

namespace {

// Writes one marker row for the whole repo in place of per-file rows. A reader must check capped
// or target_kind before concluding that a file is unreachable, since in this case no file has a
// row. Binds epoch, policy version, evidence JSON and time, the same order as kReach.
constexpr std::string_view kCapped = R"sql(
INSERT OR REPLACE INTO cleanup_reachability_cache(
  source_epoch_hash, root_kind, root_id, target_kind, target_id, min_depth,
  path_count, capped, policy_version, evidence_json, created_at_ms
)
VALUES (?1, 'cleanup_roots', 0, 'repo', 0, 0, 0, 1, ?2, ?3, ?4)
)sql";

// Walks outward from entrypoint-role files and manifest targets, both at depth 0, along import and
// call edges and resolved import refs. UNION removes only repeated (file_id, depth) pairs, so in a
// cycle the depth limit of 12 is what ends the recursion. path_count is therefore the number of
// distinct depths, not of routes. If root A and file B import only each other, A appears at depths
// 0, 2 up to 12, giving min_depth 0, path_count 7 and capped 1, while B appears at 1, 3 up to 11,
// giving 1, 6 and 0.
constexpr std::string_view kReach = R"sql(
WITH RECURSIVE reachable(file_id, depth) AS (
  SELECT file_id, 0
  FROM cleanup_path_roles
  WHERE is_entrypoint_or_framework_convention != 0
  UNION
  SELECT f.file_id, 0
  FROM package_manifest_entrypoints entry
  JOIN files f ON lower(f.path) = lower(entry.target_path)
  UNION
  SELECT target.file_id, reachable.depth + 1
  FROM reachable
  JOIN edges edge ON edge.source_file_id = reachable.file_id
  JOIN nodes target ON target.node_id = edge.to_node_id
  WHERE target.file_id IS NOT NULL
    AND target.file_id != reachable.file_id
    AND edge.kind IN ('imports', 'calls')
    AND reachable.depth < 12
  UNION
  SELECT refs.resolved_file_id, reachable.depth + 1
  FROM reachable
  JOIN import_refs refs ON refs.file_id = reachable.file_id
  WHERE refs.resolved_file_id IS NOT NULL
    AND refs.resolved_file_id != reachable.file_id
    AND reachable.depth < 12
)
INSERT OR REPLACE INTO cleanup_reachability_cache(
  source_epoch_hash, root_kind, root_id, target_kind, target_id, min_depth,
  path_count, capped, policy_version, evidence_json, created_at_ms
)
SELECT ?1, 'cleanup_roots', 0, 'file', file_id, MIN(depth), COUNT(*),
       MAX(CASE WHEN depth >= 12 THEN 1 ELSE 0 END), ?2, ?3, ?4
FROM reachable
GROUP BY file_id
)sql";

// Turns each candidate of the epoch into one negative edge, choosing target and strength by
// candidate_kind. A dependency has its id only inside candidate_id, so the prefix is stripped and
// the rest cast: 'dead_code_candidate:unused_dependency:42' gives target 42. The suffix must be
// numeric, because CAST turns other text into 0, which the NULL filter does not catch. Exports use
// node_id and all other kinds file_id; a candidate with that column NULL gets no edge. The
// literals 1, 0, 1 match the candidateOnly, destructiveActionAllowed and verificationRequired
// flags in kEdgePolicyJson and must change with them.
constexpr std::string_view kNeg = R"sql(
INSERT INTO cleanup_negative_evidence_edges(
  source_epoch_hash, candidate_id, candidate_kind, target_kind, target_id,
  evidence_kind, evidence_strength, source, reason, evidence_json,
  candidate_only, destructive_action_allowed, verification_required, created_at_ms
)
SELECT source_epoch_hash, candidate_id, candidate_kind, target_kind, target_id,
       evidence_kind, evidence_strength, 'quor_sql', reason, ?2, 1, 0, 1, ?3
FROM (
  SELECT c.source_epoch_hash, c.candidate_id, c.candidate_kind,
         CASE
           WHEN c.candidate_kind = 'unused_dependency' THEN 'dependency'
           WHEN c.candidate_kind = 'unused_export' THEN 'node'
           ELSE 'file'
         END AS target_kind,
         CASE
           WHEN c.candidate_kind = 'unused_dependency'
             THEN CAST(replace(c.candidate_id, 'dead_code_candidate:unused_dependency:', '') AS INTEGER)
           WHEN c.candidate_kind = 'unused_export' THEN c.node_id
           ELSE c.file_id
         END AS target_id,
         CASE
           WHEN c.candidate_kind = 'unused_dependency' THEN 'manifest_dependency_not_observed'
           WHEN c.candidate_kind = 'unused_export' THEN 'exported_symbol_not_imported'
           WHEN c.candidate_kind IN ('orphan_file', 'orphan_file_review') THEN 'no_observed_inbound_references'
           WHEN c.candidate_kind = 'unreachable_file_review' THEN 'not_reachable_from_known_roots'
           ELSE 'deterministic_cleanup_candidate'
         END AS evidence_kind,
         CASE
           WHEN c.candidate_kind = 'unused_export' THEN 'medium'
           WHEN c.candidate_kind = 'orphan_file' THEN 'medium'
           ELSE 'weak'
         END AS evidence_strength,
         'Derived from deterministic cleanup candidate row; report-only and verification-gated.' AS reason
  FROM dead_code_candidates c
  WHERE c.source_epoch_hash = ?1
) candidate_edges
WHERE target_id IS NOT NULL
)sql";

// Finds files whose inbound edges all come from test, docs, generated or planning files. The SUM
// counts sources with none of these roles and must be 0: three test edges and one docs edge
// qualify, but one more edge from an ordinary source file makes the SUM 1 and drops the target. A
// file without inbound edges forms no group and gets no row, and edges from files without a
// path-role row are not counted. candidate_id is NULL because the row describes a file, not a
// candidate.
constexpr std::string_view kNonrt = R"sql(
INSERT INTO cleanup_negative_evidence_edges(
  source_epoch_hash, candidate_id, candidate_kind, target_kind, target_id,
  evidence_kind, evidence_strength, source, reason, evidence_json,
  candidate_only, destructive_action_allowed, verification_required, created_at_ms
)
SELECT ?1, NULL, 'manual_review_surface', 'file', target.file_id,
       'only_referenced_by_test_docs_generated_or_planning', 'weak', 'quor_sql',
       'All observed inbound structural edges are from test, docs, generated, or planning surfaces.',
       ?2, 1, 0, 1, ?3
FROM edges edge
JOIN nodes target_node ON target_node.node_id = edge.to_node_id
JOIN files target ON target.file_id = target_node.file_id
JOIN cleanup_path_roles source_role ON source_role.file_id = edge.source_file_id
WHERE edge.kind IN ('imports', 'calls', 'tests', 'documents')
  AND edge.source_file_id IS NOT NULL
  AND edge.source_file_id != target.file_id
GROUP BY target.file_id
HAVING COUNT(*) > 0
   AND SUM(CASE
     WHEN source_role.is_test = 0
      AND source_role.is_docs = 0
      AND source_role.is_generated_or_vendor = 0
      AND source_role.is_planning_or_report = 0
     THEN 1 ELSE 0 END) = 0
)sql";

// Blocks candidates whose kind or path role calls for a manual look. The kind test is on the
// ending, so 'orphan_file_review' matches even when its file has none of the listed roles. The
// join drops candidates without a file_id or a role row.
constexpr std::string_view kCandpath = R"sql(
INSERT INTO cleanup_positive_counter_evidence_edges(
  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,
  strength, source, reason, evidence_json, created_at_ms
)
SELECT ?1, c.candidate_id, 'file', c.file_id, 'path_role_requires_manual_review',
       'blocking', 'quor_sql',
       'Candidate path role is non-implementation, runtime, generated, config, docs, test, or planning surface.',
       ?2, ?3
FROM dead_code_candidates c
JOIN cleanup_path_roles role ON role.file_id = c.file_id
WHERE c.source_epoch_hash = ?1
  AND (
    c.candidate_kind LIKE '%_review'
    OR role.is_test != 0
    OR role.is_docs != 0
    OR role.is_config != 0
    OR role.is_generated_or_vendor != 0
    OR role.is_entrypoint_or_framework_convention != 0
  )
)sql";

// The LIKE patterns need a slash before src, so they match 'packages/a/src/index.ts' but not a
// top-level 'src/index.ts'; the IN list covers that case. Rows are written for every matching
// export, whether or not it is a candidate.
constexpr std::string_view kPubapi = R"sql(
INSERT INTO cleanup_positive_counter_evidence_edges(
  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,
  strength, source, reason, evidence_json, created_at_ms
)
SELECT ?1, NULL, 'node', export.node_id, 'public_api_surface',
       'blocking', 'quor_sql',
       'Exported symbol is marked public or lives on a package export surface.',
       ?2, ?3
FROM export_symbols export
JOIN files file ON file.file_id = export.file_id
WHERE export.is_public != 0
   OR lower(file.path) LIKE '%/src/index.ts'
   OR lower(file.path) LIKE '%/src/index.tsx'
   OR lower(file.path) LIKE '%/src/index.js'
   OR lower(file.path) LIKE '%/src/index.jsx'
   OR lower(file.path) IN ('src/index.ts', 'src/index.tsx', 'src/index.js', 'src/index.jsx')
)sql";

// Paths are compared in lower case, as in the root selection of kReach, so a manifest entry
// differing from the file only in case still protects it. Keep both joins alike, or a file could
// be a root without this counter-evidence.
constexpr std::string_view kManifest = R"sql(
INSERT INTO cleanup_positive_counter_evidence_edges(
  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,
  strength, source, reason, evidence_json, created_at_ms
)
SELECT ?1, NULL, 'file', file.file_id, 'package_manifest_entrypoint',
       'blocking', 'quor_sql',
       'Package manifest names this file as an entrypoint/export target.',
       ?2, ?3
FROM package_manifest_entrypoints entry
JOIN files file ON lower(file.path) = lower(entry.target_path)
)sql";

// The CASE gives each file one label and the first match wins, so order matters: a config file
// whose path contains 'macro' becomes macro_or_reflection_surface, not config_surface. ELSE is
// reached by files selected only for a plugin or runtime path or for service hints. NULL hints are
// read as '[]' and so do not select a file. build.rs is matched as the whole path or after a
// slash, which keeps out names such as 'prebuild.rs'. A new condition in WHERE needs its own CASE
// branch unless the ELSE label fits.
constexpr std::string_view kSurface = R"sql(
INSERT INTO cleanup_positive_counter_evidence_edges(
  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,
  strength, source, reason, evidence_json, created_at_ms
)
SELECT ?1, NULL, 'file', file.file_id,
       CASE
         WHEN lower(file.path) = 'build.rs' OR lower(file.path) LIKE '%/build.rs' THEN 'rust_build_script_surface'
         WHEN lower(file.path) LIKE '%macro%' THEN 'macro_or_reflection_surface'
         WHEN lower(file.path) LIKE '%feature%' OR COALESCE(file.service_surface_hints_json, '') LIKE '%featureFlag%' THEN 'feature_flag_surface'
         WHEN role.is_config != 0 THEN 'config_surface'
         WHEN role.is_generated_or_vendor != 0 THEN 'generated_or_vendor_surface'
         WHEN role.is_entrypoint_or_framework_convention != 0 THEN 'runtime_entrypoint_surface'
         ELSE 'runtime_plugin_or_service_surface'
       END,
       'blocking', 'quor_sql',
       'Path classification marks this file as runtime/plugin/config/generated/build/macro/feature-sensitive counter-evidence.',
       ?2, ?3
FROM files file
JOIN cleanup_path_roles role ON role.file_id = file.file_id
WHERE role.is_config != 0
   OR role.is_generated_or_vendor != 0
   OR role.is_entrypoint_or_framework_convention != 0
   OR lower(file.path) LIKE '%plugin%'
   OR lower(file.path) LIKE '%/runtime/%'
   OR lower(file.path) LIKE '%macro%'
   OR lower(file.path) LIKE '%feature%'
   OR lower(file.path) = 'build.rs'
   OR lower(file.path) LIKE '%/build.rs'
   OR COALESCE(file.service_surface_hints_json, '[]') != '[]'
)sql";

// The target is the node when there is one, else the file. The CASE and the COALESCE must keep the
// same preference, or target_kind would name a different kind of id than target_id holds.
constexpr std::string_view kVerif = R"sql(
INSERT INTO cleanup_positive_counter_evidence_edges(
  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,
  strength, source, reason, evidence_json, created_at_ms
)
SELECT ?1, candidate_id,
       CASE WHEN node_id IS NOT NULL THEN 'node' ELSE 'file' END,
       COALESCE(node_id, file_id), 'verification_blocked',
       'blocking', 'verification',
       'Verification failed or blocked; candidate remains review-only.',
       ?2, ?3
FROM dead_code_candidates
WHERE source_epoch_hash = ?1
  AND verification_status IN ('verification_blocked', 'verification_failed')
  AND COALESCE(node_id, file_id) IS NOT NULL
)sql";

// Fits only statements that bind epoch, evidence JSON and time as ?1 to ?3. kReach and kCapped
// take the policy version as ?2 and cannot go through here. The row count is dropped because
// inserting no rows is a normal result.
support::Status run_edge_statement(sql_index::Connection& connection, std::string_view sql,
                                   std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  QUOR_TRY(std::int64_t changed, connection.execute(sql, source_epoch_hash, kEdgePolicyJson, created_at_ms));
  (void)changed;
  return {};
}

}  // namespace

// Like the other insert functions below, this only adds rows; clearing old ones is left to
// materialize_cleanup_evidence_edges.
support::Status insert_non_runtime_only_reference_edges(sql_index::Connection& connection,
                                                        std::string_view source_epoch_hash,
                                                        std::int64_t created_at_ms) {
  return run_edge_statement(connection, kNonrt, source_epoch_hash, created_at_ms);
}

support::Status insert_candidate_path_counter_edges(sql_index::Connection& connection,
                                                    std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  return run_edge_statement(connection, kCandpath, source_epoch_hash, created_at_ms);
}

support::Status insert_public_api_counter_edges(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                                std::int64_t created_at_ms) {
  return run_edge_statement(connection, kPubapi, source_epoch_hash, created_at_ms);
}

support::Status insert_manifest_entrypoint_counter_edges(sql_index::Connection& connection,
                                                         std::string_view source_epoch_hash,
                                                         std::int64_t created_at_ms) {
  return run_edge_statement(connection, kManifest, source_epoch_hash, created_at_ms);
}

support::Status insert_surface_counter_edges(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                             std::int64_t created_at_ms) {
  return run_edge_statement(connection, kSurface, source_epoch_hash, created_at_ms);
}

support::Status insert_verification_counter_edges(sql_index::Connection& connection,
                                                  std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  return run_edge_statement(connection, kVerif, source_epoch_hash, created_at_ms);
}

// Rebuilds all three tables from the current index. The epoch hash selects candidates and is
// stamped on the rows, but the files, edges and role tables are read without an epoch filter, so
// the index must already hold the state that the hash stands for.
support::Status materialize_cleanup_evidence_edges(sql_index::Connection& connection,
                                                   std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  // The schema comes first so that the deletes below have tables to work on.
  QUOR_TRY_STATUS(connection.exec(kEvidenceEdgeSchema));
  // The deletes have no epoch condition, so rows from earlier epochs go too and the tables
  // describe only the latest run.
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM cleanup_negative_evidence_edges)sql"));
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM cleanup_positive_counter_evidence_edges)sql"));
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM cleanup_reachability_cache)sql"));

  QUOR_TRY(std::int64_t files, connection.query_int64(R"sql(SELECT COUNT(*) FROM files)sql"));
  // Both budgets are inclusive: a count equal to the limit still gets the full walk. Edges are
  // counted only when the file count passes, since one exceeded budget is enough to skip.
  bool within_budget = files <= kReachabilityFileBudget;
  if (within_budget) {
    QUOR_TRY(std::int64_t edges,
             connection.query_int64(R"sql(SELECT COUNT(*) FROM edges WHERE kind IN ('imports', 'calls'))sql"));
    within_budget = edges <= kReachabilityEdgeBudget;
  }
  std::int64_t changed = 0;
  if (within_budget) {
    QUOR_TRY(changed, connection.execute(kReach, source_epoch_hash, kReachabilityPolicyVersion, kEdgePolicyJson,
                                         created_at_ms));
  } else {
    QUOR_TRY(changed, connection.execute(kCapped, source_epoch_hash, kReachabilityPolicyVersion,
                                         kCappedReachabilityJson, created_at_ms));
  }
  // Negative edges come from candidate rows, not from the reachability cache, so they are written
  // even when the walk was skipped.
  QUOR_TRY(changed, connection.execute(kNeg, source_epoch_hash, kEdgePolicyJson, created_at_ms));
  (void)changed;
  QUOR_TRY_STATUS(insert_non_runtime_only_reference_edges(connection, source_epoch_hash, created_at_ms));
  QUOR_TRY_STATUS(insert_candidate_path_counter_edges(connection, source_epoch_hash, created_at_ms));
  QUOR_TRY_STATUS(insert_public_api_counter_edges(connection, source_epoch_hash, created_at_ms));
  QUOR_TRY_STATUS(insert_manifest_entrypoint_counter_edges(connection, source_epoch_hash, created_at_ms));
  QUOR_TRY_STATUS(insert_surface_counter_edges(connection, source_epoch_hash, created_at_ms));
  return insert_verification_counter_edges(connection, source_epoch_hash, created_at_ms);
}

}  // namespace dead_code::cleanup_negative_evidence_edges
