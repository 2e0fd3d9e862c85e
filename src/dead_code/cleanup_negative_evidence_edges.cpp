#include "dead_code/cleanup_negative_evidence_edges.h"

namespace dead_code::cleanup_negative_evidence_edges {

// Fixed texts in their literal key order: the one place where stored JSON
// is not key-sorted.
const std::string_view kEdgePolicyJson =
    "{\"policyVersion\":\"deterministic_cleanup_negative_evidence_edges_v1\",\"candidateOnly\":true,"
    "\"destructiveActionAllowed\":false,\"verificationRequired\":true,\"mlGeneratedCandidate\":false,"
    "\"externalToolIsAuthority\":false}";
const std::string_view kCappedReachabilityJson =
    "{\"policyVersion\":\"deterministic_cleanup_reachability_cache_v1\",\"candidateOnly\":true,"
    "\"destructiveActionAllowed\":false,\"verificationRequired\":true,\"mlGeneratedCandidate\":false,"
    "\"externalToolIsAuthority\":false,\"reachabilitySkipped\":true,"
    "\"reasonCode\":\"graph_exceeds_reachability_cache_budget\"}";

namespace {

constexpr std::string_view kCapped =
    "\nINSERT OR REPLACE INTO cleanup_reachability_cache(\n  source_epoch_hash, root_kind, root_id, target_kind, target_id, min_depth,\n  path_count, capped, policy_version, evidence_json, created_at_ms\n)\nVALUES (?1, 'cleanup_roots', 0, 'repo', 0, 0, 0, 1, ?2, ?3, ?4)\n";

constexpr std::string_view kReach =
    "\nWITH RECURSIVE reachable(file_id, depth) AS (\n  SELECT file_id, 0\n  FROM cleanup_path_roles\n  WHERE is_entrypoint_or_framework_convention != 0\n  UNION\n  SELECT f.file_id, 0\n  FROM package_manifest_entrypoints entry\n  JOIN files f ON lower(f.path) = lower(entry.target_path)\n  UNION\n  SELECT target.file_id, reachable.depth + 1\n  FROM reachable\n  JOIN edges edge ON edge.source_file_id = reachable.file_id\n  JOIN nodes target ON target.node_id = edge.to_node_id\n  WHERE target.file_id IS NOT NULL\n    AND target.file_id != reachable.file_id\n    AND edge.kind IN ('imports', 'calls')\n    AND reachable.depth < 12\n  UNION\n  SELECT refs.resolved_file_id, reachable.depth + 1\n  FROM reachable\n  JOIN import_refs refs ON refs.file_id = reachable.file_id\n  WHERE refs.resolved_file_id IS NOT NULL\n    AND refs.resolved_file_id != reachable.file_id\n    AND reachable.depth < 12\n)\nINSERT OR REPLACE INTO cleanup_reachability_cache(\n  source_epoch_hash, root_kind, root_id, target_kind, target_id, min_depth,\n  path_count, capped, policy_version, evidence_json, created_at_ms\n)\nSELECT ?1, 'cleanup_roots', 0, 'file', file_id, MIN(depth), COUNT(*),\n       MAX(CASE WHEN depth >= 12 THEN 1 ELSE 0 END), ?2, ?3, ?4\nFROM reachable\nGROUP BY file_id\n";

constexpr std::string_view kNeg =
    "\nINSERT INTO cleanup_negative_evidence_edges(\n  source_epoch_hash, candidate_id, candidate_kind, target_kind, target_id,\n  evidence_kind, evidence_strength, source, reason, evidence_json,\n  candidate_only, destructive_action_allowed, verification_required, created_at_ms\n)\nSELECT source_epoch_hash, candidate_id, candidate_kind, target_kind, target_id,\n       evidence_kind, evidence_strength, 'quor_sql', reason, ?2, 1, 0, 1, ?3\nFROM (\n  SELECT c.source_epoch_hash, c.candidate_id, c.candidate_kind,\n         CASE\n           WHEN c.candidate_kind = 'unused_dependency' THEN 'dependency'\n           WHEN c.candidate_kind = 'unused_export' THEN 'node'\n           ELSE 'file'\n         END AS target_kind,\n         CASE\n           WHEN c.candidate_kind = 'unused_dependency'\n             THEN CAST(replace(c.candidate_id, 'dead_code_candidate:unused_dependency:', '') AS INTEGER)\n           WHEN c.candidate_kind = 'unused_export' THEN c.node_id\n           ELSE c.file_id\n         END AS target_id,\n         CASE\n           WHEN c.candidate_kind = 'unused_dependency' THEN 'manifest_dependency_not_observed'\n           WHEN c.candidate_kind = 'unused_export' THEN 'exported_symbol_not_imported'\n           WHEN c.candidate_kind IN ('orphan_file', 'orphan_file_review') THEN 'no_observed_inbound_references'\n           WHEN c.candidate_kind = 'unreachable_file_review' THEN 'not_reachable_from_known_roots'\n           ELSE 'deterministic_cleanup_candidate'\n         END AS evidence_kind,\n         CASE\n           WHEN c.candidate_kind = 'unused_export' THEN 'medium'\n           WHEN c.candidate_kind = 'orphan_file' THEN 'medium'\n           ELSE 'weak'\n         END AS evidence_strength,\n         'Derived from deterministic cleanup candidate row; report-only and verification-gated.' AS reason\n  FROM dead_code_candidates c\n  WHERE c.source_epoch_hash = ?1\n) candidate_edges\nWHERE target_id IS NOT NULL\n";

constexpr std::string_view kNonrt =
    "\nINSERT INTO cleanup_negative_evidence_edges(\n  source_epoch_hash, candidate_id, candidate_kind, target_kind, target_id,\n  evidence_kind, evidence_strength, source, reason, evidence_json,\n  candidate_only, destructive_action_allowed, verification_required, created_at_ms\n)\nSELECT ?1, NULL, 'manual_review_surface', 'file', target.file_id,\n       'only_referenced_by_test_docs_generated_or_planning', 'weak', 'quor_sql',\n       'All observed inbound structural edges are from test, docs, generated, or planning surfaces.',\n       ?2, 1, 0, 1, ?3\nFROM edges edge\nJOIN nodes target_node ON target_node.node_id = edge.to_node_id\nJOIN files target ON target.file_id = target_node.file_id\nJOIN cleanup_path_roles source_role ON source_role.file_id = edge.source_file_id\nWHERE edge.kind IN ('imports', 'calls', 'tests', 'documents')\n  AND edge.source_file_id IS NOT NULL\n  AND edge.source_file_id != target.file_id\nGROUP BY target.file_id\nHAVING COUNT(*) > 0\n   AND SUM(CASE\n     WHEN source_role.is_test = 0\n      AND source_role.is_docs = 0\n      AND source_role.is_generated_or_vendor = 0\n      AND source_role.is_planning_or_report = 0\n     THEN 1 ELSE 0 END) = 0\n";

constexpr std::string_view kCandpath =
    "\nINSERT INTO cleanup_positive_counter_evidence_edges(\n  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,\n  strength, source, reason, evidence_json, created_at_ms\n)\nSELECT ?1, c.candidate_id, 'file', c.file_id, 'path_role_requires_manual_review',\n       'blocking', 'quor_sql',\n       'Candidate path role is non-implementation, runtime, generated, config, docs, test, or planning surface.',\n       ?2, ?3\nFROM dead_code_candidates c\nJOIN cleanup_path_roles role ON role.file_id = c.file_id\nWHERE c.source_epoch_hash = ?1\n  AND (\n    c.candidate_kind LIKE '%_review'\n    OR role.is_test != 0\n    OR role.is_docs != 0\n    OR role.is_config != 0\n    OR role.is_generated_or_vendor != 0\n    OR role.is_entrypoint_or_framework_convention != 0\n  )\n";

constexpr std::string_view kPubapi =
    "\nINSERT INTO cleanup_positive_counter_evidence_edges(\n  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,\n  strength, source, reason, evidence_json, created_at_ms\n)\nSELECT ?1, NULL, 'node', export.node_id, 'public_api_surface',\n       'blocking', 'quor_sql',\n       'Exported symbol is marked public or lives on a package export surface.',\n       ?2, ?3\nFROM export_symbols export\nJOIN files file ON file.file_id = export.file_id\nWHERE export.is_public != 0\n   OR lower(file.path) LIKE '%/src/index.ts'\n   OR lower(file.path) LIKE '%/src/index.tsx'\n   OR lower(file.path) LIKE '%/src/index.js'\n   OR lower(file.path) LIKE '%/src/index.jsx'\n   OR lower(file.path) IN ('src/index.ts', 'src/index.tsx', 'src/index.js', 'src/index.jsx')\n";

constexpr std::string_view kManifest =
    "\nINSERT INTO cleanup_positive_counter_evidence_edges(\n  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,\n  strength, source, reason, evidence_json, created_at_ms\n)\nSELECT ?1, NULL, 'file', file.file_id, 'package_manifest_entrypoint',\n       'blocking', 'quor_sql',\n       'Package manifest names this file as an entrypoint/export target.',\n       ?2, ?3\nFROM package_manifest_entrypoints entry\nJOIN files file ON lower(file.path) = lower(entry.target_path)\n";

constexpr std::string_view kSurface =
    "\nINSERT INTO cleanup_positive_counter_evidence_edges(\n  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,\n  strength, source, reason, evidence_json, created_at_ms\n)\nSELECT ?1, NULL, 'file', file.file_id,\n       CASE\n         WHEN lower(file.path) = 'build.rs' OR lower(file.path) LIKE '%/build.rs' THEN 'rust_build_script_surface'\n         WHEN lower(file.path) LIKE '%macro%' THEN 'macro_or_reflection_surface'\n         WHEN lower(file.path) LIKE '%feature%' OR COALESCE(file.service_surface_hints_json, '') LIKE '%featureFlag%' THEN 'feature_flag_surface'\n         WHEN role.is_config != 0 THEN 'config_surface'\n         WHEN role.is_generated_or_vendor != 0 THEN 'generated_or_vendor_surface'\n         WHEN role.is_entrypoint_or_framework_convention != 0 THEN 'runtime_entrypoint_surface'\n         ELSE 'runtime_plugin_or_service_surface'\n       END,\n       'blocking', 'quor_sql',\n       'Path classification marks this file as runtime/plugin/config/generated/build/macro/feature-sensitive counter-evidence.',\n       ?2, ?3\nFROM files file\nJOIN cleanup_path_roles role ON role.file_id = file.file_id\nWHERE role.is_config != 0\n   OR role.is_generated_or_vendor != 0\n   OR role.is_entrypoint_or_framework_convention != 0\n   OR lower(file.path) LIKE '%plugin%'\n   OR lower(file.path) LIKE '%/runtime/%'\n   OR lower(file.path) LIKE '%macro%'\n   OR lower(file.path) LIKE '%feature%'\n   OR lower(file.path) = 'build.rs'\n   OR lower(file.path) LIKE '%/build.rs'\n   OR COALESCE(file.service_surface_hints_json, '[]') != '[]'\n";

constexpr std::string_view kVerif =
    "\nINSERT INTO cleanup_positive_counter_evidence_edges(\n  source_epoch_hash, candidate_id, target_kind, target_id, counter_kind,\n  strength, source, reason, evidence_json, created_at_ms\n)\nSELECT ?1, candidate_id,\n       CASE WHEN node_id IS NOT NULL THEN 'node' ELSE 'file' END,\n       COALESCE(node_id, file_id), 'verification_blocked',\n       'blocking', 'verification',\n       'Verification failed or blocked; candidate remains review-only.',\n       ?2, ?3\nFROM dead_code_candidates\nWHERE source_epoch_hash = ?1\n  AND verification_status IN ('verification_blocked', 'verification_failed')\n  AND COALESCE(node_id, file_id) IS NOT NULL\n";

support::Status run_edge_statement(sql_index::Connection& connection, std::string_view sql,
                                   std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  QUOR_TRY(std::int64_t changed, connection.execute(sql, source_epoch_hash, kEdgePolicyJson, created_at_ms));
  (void)changed;
  return {};
}

}  // namespace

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

support::Status materialize_cleanup_evidence_edges(sql_index::Connection& connection,
                                                   std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  QUOR_TRY_STATUS(connection.exec(kEvidenceEdgeSchema));
  QUOR_TRY_STATUS(connection.exec("DELETE FROM cleanup_negative_evidence_edges"));
  QUOR_TRY_STATUS(connection.exec("DELETE FROM cleanup_positive_counter_evidence_edges"));
  QUOR_TRY_STATUS(connection.exec("DELETE FROM cleanup_reachability_cache"));

  QUOR_TRY(std::int64_t files, connection.query_int64("SELECT COUNT(*) FROM files"));
  bool within_budget = files <= kReachabilityFileBudget;
  if (within_budget) {
    QUOR_TRY(std::int64_t edges,
             connection.query_int64("SELECT COUNT(*) FROM edges WHERE kind IN ('imports', 'calls')"));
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
