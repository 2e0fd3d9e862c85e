// Migrations of code-index.sqlite.
//
// The schema is applied by every writer that opens the store (the full
// build, the single-file patch, auto-update and the workspace operations),
// on new and old databases alike, so every statement is idempotent: tables
// and indexes "IF NOT EXISTS", migration rows "INSERT OR IGNORE" (the first
// application's time stays), the version row "INSERT OR REPLACE", and added
// columns guarded by a look at PRAGMA table_info. Nothing is ever dropped or
// renamed. The core graph indexes are a batch of their own so that the full
// build can insert the whole graph first and index it once afterwards; in a
// new database that batch also holds the uniqueness of the graph's keys.
#include "sql_index/schema.h"

#include <algorithm>
#include <array>
#include <string>

namespace sql_index::schema {

namespace {

// With foreign keys enforced, deleting a files row takes its nodes, symbols, terms and sourced
// edges along, and deleting a node takes the edges at either end with their properties and ranks.
// An epoch, in contrast, cannot be deleted while a file row names it. The keys files.path,
// nodes.stable_key, symbols.node_id and edges.stable_key carry no UNIQUE here, because
// kCoreIndexes adds it. IF NOT EXISTS leaves an older table as it is, so a column added only to
// this text does not reach existing databases; it needs an ALTER step like those of the ensure
// functions below.
constexpr const char* kBatch001 = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS artifact_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS source_epochs (
  epoch_id INTEGER PRIMARY KEY,
  source_epoch_hash TEXT NOT NULL UNIQUE,
  repo_root_real_path TEXT NOT NULL,
  manifest_digest TEXT NOT NULL,
  indexed_at_ms INTEGER NOT NULL,
  producer TEXT NOT NULL,
  producer_version TEXT NOT NULL,
  max_files INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  parsed_file_count INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  file_id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_nanos TEXT NOT NULL,
  language TEXT,
  parse_status TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  source_epoch_id INTEGER NOT NULL REFERENCES source_epochs(epoch_id)
);
CREATE TABLE IF NOT EXISTS nodes (
  node_id INTEGER PRIMARY KEY,
  stable_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  file_id INTEGER REFERENCES files(file_id) ON DELETE CASCADE,
  display_name TEXT NOT NULL,
  language TEXT,
  symbol_kind TEXT,
  signature TEXT,
  start_line INTEGER,
  start_column INTEGER,
  end_line INTEGER,
  end_column INTEGER,
  content_hash TEXT
);
CREATE TABLE IF NOT EXISTS symbols (
  symbol_id INTEGER PRIMARY KEY,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_norm TEXT NOT NULL,
  qualified_name TEXT,
  signature TEXT,
  kind TEXT NOT NULL,
  language TEXT,
  start_line INTEGER NOT NULL,
  start_column INTEGER,
  end_line INTEGER NOT NULL,
  end_column INTEGER
);
CREATE TABLE IF NOT EXISTS symbol_terms (
  term TEXT NOT NULL,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  term_kind TEXT NOT NULL,
  weight REAL NOT NULL,
  PRIMARY KEY (term, node_id, term_kind)
);
CREATE TABLE IF NOT EXISTS edges (
  edge_id INTEGER PRIMARY KEY,
  stable_key TEXT NOT NULL,
  from_node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  to_node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  confidence REAL NOT NULL,
  source TEXT NOT NULL,
  source_file_id INTEGER REFERENCES files(file_id) ON DELETE CASCADE,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS edge_properties (
  edge_id INTEGER NOT NULL REFERENCES edges(edge_id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (edge_id, key)
);
CREATE TABLE IF NOT EXISTS edge_ranks (
  edge_id INTEGER PRIMARY KEY REFERENCES edges(edge_id) ON DELETE CASCADE,
  out_rank INTEGER NOT NULL,
  in_rank INTEGER NOT NULL
);
)sql";

// No table here references another, and none refers to files or nodes, so the text also runs in a
// database without the graph tables. Ids of trials, policies and symbols are plain text that
// SQLite checks against nothing. The batch does not create schema_migrations, to which its
// migration row is written, so that table must exist before the batch runs. A change to this text
// affects both kinds of database that run it.
constexpr const char* kBatch002 = R"sql(-- Evidence ledger tables. The ledger keeps its rows in a database of its
-- own created from this same text; here the tables stay empty.
CREATE TABLE IF NOT EXISTS scope_policies (
  scope_policy_hash TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  canonical_json TEXT NOT NULL,
  case_sensitive INTEGER NOT NULL,
  git_mode TEXT NOT NULL,
  non_git_mode TEXT NOT NULL,
  respect_git_ignore INTEGER NOT NULL,
  ignored_files_scanned INTEGER NOT NULL,
  index_nested_repos INTEGER NOT NULL,
  symlink_policy TEXT NOT NULL,
  max_files INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_trials (
  trial_id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  hypothesis TEXT NOT NULL,
  changed_files_json TEXT NOT NULL,
  result_json TEXT NOT NULL,
  decision TEXT NOT NULL,
  receipts_json TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  repo_epoch TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS search_trials (
  receipt_id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  query TEXT NOT NULL,
  tool TEXT NOT NULL,
  mode TEXT NOT NULL,
  hits_json TEXT NOT NULL,
  misses_json TEXT NOT NULL,
  chosen_refs_json TEXT NOT NULL,
  omitted_json TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS context_pack_items (
  id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  trial_id TEXT NOT NULL,
  repo_epoch_hash TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  stable_key TEXT,
  file_path TEXT,
  symbol_id TEXT,
  authority TEXT NOT NULL,
  feature_json TEXT NOT NULL,
  score REAL NOT NULL,
  rank INTEGER NOT NULL,
  was_recommended INTEGER NOT NULL,
  was_read INTEGER NOT NULL,
  was_edited INTEGER NOT NULL,
  was_cited INTEGER NOT NULL,
  patch_accepted INTEGER NOT NULL,
  merged INTEGER NOT NULL,
  reused_later INTEGER NOT NULL,
  was_validated INTEGER NOT NULL,
  dismissed INTEGER NOT NULL,
  usefulness_feedback TEXT,
  contradicted_by_later_trial INTEGER NOT NULL,
  stale_at_epoch TEXT,
  receipt_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS trial_outcomes (
  trial_id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  metric_before REAL,
  metric_after REAL,
  bytes_delta INTEGER,
  receipts_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS edit_provenance (
  provenance_id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  source TEXT NOT NULL,
  actor TEXT,
  agent_surface TEXT,
  tool_policy TEXT,
  goal_id TEXT,
  goal TEXT NOT NULL,
  trial_id TEXT,
  repo_epoch TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  files_json TEXT NOT NULL,
  hunks_json TEXT NOT NULL,
  symbols_json TEXT NOT NULL,
  mcp_receipts_json TEXT NOT NULL,
  non_mcp_commands_json TEXT NOT NULL,
  prompt_session_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS git_lifecycle_events (
  event_id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  kind TEXT NOT NULL,
  repo_epoch TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  commit_sha TEXT,
  parent_sha TEXT,
  branch TEXT,
  remote TEXT,
  ref TEXT,
  files_json TEXT NOT NULL,
  trial_ids_json TEXT NOT NULL,
  provenance_ids_json TEXT NOT NULL,
  receipts_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_signals (
  id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  path TEXT,
  symbol_id TEXT,
  reason TEXT NOT NULL,
  authority TEXT NOT NULL,
  confidence REAL NOT NULL,
  cites_json TEXT NOT NULL,
  last_seen_epoch TEXT NOT NULL
);
)sql";

// The references differ by purpose. Rows that belong to a file cascade with it, while the
// resolved_* columns of import_refs are set to NULL when their target goes, so the import survives
// as an unresolved one. cleanup_candidate_memory has no references at all and keeps its history
// when files and nodes are deleted. The evidence edge tables hold a target_kind and a bare
// target_id, which SQLite cannot check. The indexes of import_refs and package_import_refs are
// missing here on purpose: they stand in kCoreIndexes, to be made after the rows are loaded.
constexpr const char* kBatch003 = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS export_symbols (
  export_id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  export_name TEXT NOT NULL,
  export_kind TEXT NOT NULL,
  is_default INTEGER NOT NULL,
  is_public INTEGER NOT NULL,
  source_line INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS import_refs (
  import_id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  source_node_id INTEGER REFERENCES nodes(node_id) ON DELETE SET NULL,
  module_specifier TEXT NOT NULL,
  imported_name TEXT,
  local_name TEXT,
  is_type_only INTEGER NOT NULL,
  resolved_file_id INTEGER REFERENCES files(file_id) ON DELETE SET NULL,
  resolved_node_id INTEGER REFERENCES nodes(node_id) ON DELETE SET NULL,
  source_line INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS package_dependencies (
  dependency_id INTEGER PRIMARY KEY,
  manifest_file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  manifest_path TEXT NOT NULL,
  package_name TEXT NOT NULL,
  dependency_kind TEXT NOT NULL,
  version_spec TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS package_manifest_entrypoints (
  entrypoint_id INTEGER PRIMARY KEY,
  manifest_file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  manifest_path TEXT NOT NULL,
  package_name TEXT,
  entrypoint_kind TEXT NOT NULL,
  export_subpath TEXT,
  target_specifier TEXT NOT NULL,
  target_path TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS package_import_refs (
  package_import_ref_id INTEGER PRIMARY KEY,
  import_id INTEGER NOT NULL REFERENCES import_refs(import_id) ON DELETE CASCADE,
  package_name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cleanup_path_roles (
  file_id INTEGER PRIMARY KEY REFERENCES files(file_id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  is_implementation_like INTEGER NOT NULL,
  is_test INTEGER NOT NULL,
  is_docs INTEGER NOT NULL,
  is_config INTEGER NOT NULL,
  is_generated_or_vendor INTEGER NOT NULL,
  is_readme_or_index INTEGER NOT NULL,
  is_planning_or_report INTEGER NOT NULL,
  is_entrypoint_or_framework_convention INTEGER NOT NULL,
  role_score REAL NOT NULL,
  reason_json TEXT NOT NULL,
  policy_version TEXT NOT NULL,
  policy_source TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS dead_code_candidates (
  candidate_id TEXT PRIMARY KEY,
  candidate_kind TEXT NOT NULL,
  file_id INTEGER REFERENCES files(file_id) ON DELETE CASCADE,
  node_id INTEGER REFERENCES nodes(node_id) ON DELETE CASCADE,
  confidence REAL NOT NULL,
  severity TEXT NOT NULL,
  reason_json TEXT NOT NULL,
  evidence_json TEXT NOT NULL,
  verification_status TEXT NOT NULL,
  source_epoch_hash TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cleanup_candidate_memory (
  stable_candidate_key TEXT PRIMARY KEY,
  candidate_kind TEXT NOT NULL,
  path TEXT,
  symbol_stable_key TEXT,
  first_seen_epoch TEXT NOT NULL,
  last_seen_epoch TEXT NOT NULL,
  first_seen_at_ms INTEGER NOT NULL,
  last_seen_at_ms INTEGER NOT NULL,
  observation_count INTEGER NOT NULL,
  candidate_age INTEGER NOT NULL,
  consecutive_survival INTEGER NOT NULL,
  verification_pass_streak INTEGER NOT NULL,
  reviewer_rejection_count INTEGER NOT NULL,
  weak_label_agreement INTEGER NOT NULL,
  ledger_prior_observations INTEGER NOT NULL DEFAULT 0,
  ledger_positive_outcome_count INTEGER NOT NULL DEFAULT 0,
  ledger_negative_outcome_count INTEGER NOT NULL DEFAULT 0,
  ledger_dismissed_count INTEGER NOT NULL DEFAULT 0,
  ledger_contradicted_count INTEGER NOT NULL DEFAULT 0,
  feature_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cleanup_negative_evidence_edges (
  negative_edge_id INTEGER PRIMARY KEY,
  source_epoch_hash TEXT NOT NULL,
  candidate_id TEXT,
  candidate_kind TEXT NOT NULL,
  target_kind TEXT NOT NULL,
  target_id INTEGER NOT NULL,
  evidence_kind TEXT NOT NULL,
  evidence_strength TEXT NOT NULL,
  source TEXT NOT NULL,
  reason TEXT NOT NULL,
  evidence_json TEXT NOT NULL,
  candidate_only INTEGER NOT NULL DEFAULT 1,
  destructive_action_allowed INTEGER NOT NULL DEFAULT 0,
  verification_required INTEGER NOT NULL DEFAULT 1,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cleanup_positive_counter_evidence_edges (
  counter_edge_id INTEGER PRIMARY KEY,
  source_epoch_hash TEXT NOT NULL,
  candidate_id TEXT,
  target_kind TEXT NOT NULL,
  target_id INTEGER NOT NULL,
  counter_kind TEXT NOT NULL,
  strength TEXT NOT NULL,
  source TEXT NOT NULL,
  reason TEXT NOT NULL,
  evidence_json TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cleanup_reachability_cache (
  source_epoch_hash TEXT NOT NULL,
  root_kind TEXT NOT NULL,
  root_id INTEGER NOT NULL,
  target_kind TEXT NOT NULL,
  target_id INTEGER NOT NULL,
  min_depth INTEGER NOT NULL,
  path_count INTEGER NOT NULL,
  capped INTEGER NOT NULL DEFAULT 0,
  policy_version TEXT NOT NULL,
  evidence_json TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (source_epoch_hash, root_kind, root_id, target_kind, target_id)
);
CREATE TABLE IF NOT EXISTS reuse_opportunity_candidates (
  candidate_id TEXT PRIMARY KEY,
  candidate_kind TEXT NOT NULL,
  reuse_subtype TEXT NOT NULL,
  reuse_opportunity_id TEXT NOT NULL,
  compatibility_kind TEXT,
  compatibility_candidate_ids_json TEXT NOT NULL,
  family_id TEXT NOT NULL,
  shared_shape_name TEXT NOT NULL,
  group_token TEXT NOT NULL,
  repeated_behavior_count INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  symbol_count INTEGER NOT NULL,
  confidence REAL NOT NULL,
  severity TEXT NOT NULL,
  review_priority_score REAL NOT NULL,
  reuse_fit_score REAL NOT NULL,
  actionability_score REAL NOT NULL,
  similarity_score REAL NOT NULL,
  naming_similarity REAL NOT NULL,
  token_overlap REAL NOT NULL,
  graph_surface_closeness REAL NOT NULL,
  boundary_pressure REAL NOT NULL,
  missing_shared_home INTEGER NOT NULL,
  reason_json TEXT NOT NULL,
  evidence_json TEXT NOT NULL,
  negative_evidence_json TEXT NOT NULL,
  verification_plan_json TEXT NOT NULL,
  resolution_status TEXT NOT NULL,
  source_epoch_hash TEXT NOT NULL,
  scope_policy_hash TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS reuse_opportunity_candidate_refs (
  candidate_id TEXT NOT NULL REFERENCES reuse_opportunity_candidates(candidate_id) ON DELETE CASCADE,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  evidence_json TEXT NOT NULL,
  PRIMARY KEY (candidate_id, node_id)
);
CREATE INDEX IF NOT EXISTS export_symbols_node ON export_symbols(node_id);
CREATE INDEX IF NOT EXISTS export_symbols_file_name ON export_symbols(file_id, export_name);
CREATE INDEX IF NOT EXISTS package_manifest_entrypoints_target ON package_manifest_entrypoints(target_path);
CREATE INDEX IF NOT EXISTS package_manifest_entrypoints_manifest ON package_manifest_entrypoints(manifest_file_id);
CREATE INDEX IF NOT EXISTS dead_code_candidates_kind ON dead_code_candidates(candidate_kind, confidence DESC);
CREATE INDEX IF NOT EXISTS reuse_opportunity_candidates_kind ON reuse_opportunity_candidates(candidate_kind, review_priority_score DESC);
CREATE INDEX IF NOT EXISTS reuse_opportunity_candidates_subtype ON reuse_opportunity_candidates(reuse_subtype, review_priority_score DESC);
CREATE INDEX IF NOT EXISTS reuse_opportunity_candidates_compat ON reuse_opportunity_candidates(compatibility_kind, review_priority_score DESC);
CREATE INDEX IF NOT EXISTS reuse_opportunity_candidate_refs_file ON reuse_opportunity_candidate_refs(file_id);
CREATE INDEX IF NOT EXISTS reuse_opportunity_candidate_refs_node ON reuse_opportunity_candidate_refs(node_id);
CREATE INDEX IF NOT EXISTS dead_code_candidates_file ON dead_code_candidates(file_id);
CREATE INDEX IF NOT EXISTS dead_code_candidates_node ON dead_code_candidates(node_id);
CREATE INDEX IF NOT EXISTS package_dependencies_manifest ON package_dependencies(manifest_file_id);
)sql";

// All three tables cascade from files, so deleting a file row clears its structure facts. The
// source_ref and target_ref of a relationship are plain text without a foreign key: a relationship
// can name something that has no row here, and target_ref may be NULL. The refs that serve as
// primary keys must be unique across all files, not just within one.
constexpr const char* kBatch004 = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS code_structure_fact_graph_files (
  file_id INTEGER PRIMARY KEY REFERENCES files(file_id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  file_ref TEXT NOT NULL,
  graph_ref TEXT NOT NULL,
  source_version TEXT NOT NULL,
  language TEXT,
  parser_engine TEXT NOT NULL,
  parser_coverage TEXT NOT NULL,
  freshness_status TEXT NOT NULL,
  file_content_hash TEXT,
  source_epoch_hash TEXT,
  fact_counts_json TEXT NOT NULL,
  emitted_fact_counts_json TEXT NOT NULL,
  missing_capabilities_json TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS code_structure_facts (
  fact_ref TEXT PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  fact_kind TEXT NOT NULL,
  name TEXT,
  symbol_kind TEXT,
  line INTEGER,
  payload_json TEXT NOT NULL,
  provenance_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS code_structure_relationship_facts (
  relationship_ref TEXT PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  source_ref TEXT NOT NULL,
  target_ref TEXT,
  source_name TEXT,
  target_name TEXT,
  line INTEGER,
  freshness_status TEXT NOT NULL,
  provenance_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS code_structure_facts_file_kind ON code_structure_facts(file_id, fact_kind);
CREATE INDEX IF NOT EXISTS code_structure_relationship_facts_kind_target ON code_structure_relationship_facts(kind, target_name);
CREATE INDEX IF NOT EXISTS code_structure_relationship_facts_file_kind ON code_structure_relationship_facts(file_id, kind);
)sql";

// The value lists below are macros because they sit between raw string literals, which the
// compiler joins into one: `tier IN (` followed by this list and `)),` becomes `CHECK (tier IN
// ('hot', 'warm', 'cold')),`. A constexpr variable could not be joined that way. An existing table
// keeps the CHECK it was created with, so a value added here is accepted in newly created tables
// only.
#define QUOR_TIERS "'hot', 'warm', 'cold'"
// Used for both the `materialization` and the `projection` columns, so the two accept the same
// values.
#define QUOR_PROJECTIONS "'full', 'full_no_source', 'structure_only', 'symbols_only', 'path_only'"
#define QUOR_ACTORS "'user', 'agent', 'daemon', 'git', 'trial', 'system'"
// For activity_scores and residency_state. residency_events.subject_type has a list of its own,
// which knows 'edge' but not 'folder'; a subject kind cannot be moved between these tables without
// checking both lists.
#define QUOR_SUBJECTS "'repo', 'folder', 'file', 'node', 'pattern'"

// residency_events refers to code_patterns, which is created further down; SQLite looks a parent
// table up when rows change, not when the child is created, so this order works.
// activity_events.pattern_id has no reference, so its rows outlive a deleted pattern while those
// of residency_events go with it. activity_scores and residency_state key their subjects by kind
// and text id, without a foreign key, so no cascade clears them. The defaults differ: a new repo
// or file row starts 'hot', a new repo_members row 'cold' and 'structure_only'.
constexpr const char* kBatch006 = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS index_sets (
  set_id INTEGER PRIMARY KEY,
  set_key TEXT NOT NULL,
  artifact_root TEXT,
  default_query_scope TEXT NOT NULL DEFAULT 'hot_plus_boundary'
    CHECK (default_query_scope IN ('hot_only', 'hot_plus_boundary', 'include_warm', 'include_cold')),
  created_at_ms INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS repo_residency (
  repo_id INTEGER PRIMARY KEY,
  repo_key TEXT NOT NULL UNIQUE,
  path_prefix TEXT NOT NULL UNIQUE,
  corpus_role TEXT NOT NULL DEFAULT 'unknown' CHECK (corpus_role IN ('workspace', 'external', 'unknown')),
  tier TEXT NOT NULL DEFAULT 'hot' CHECK (tier IN ()sql" QUOR_TIERS R"sql()),
  activity_score REAL NOT NULL DEFAULT 0.0,
  last_hit_ms INTEGER,
  last_scored_ms INTEGER,
  updated_at_ms INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS file_residency (
  file_id INTEGER PRIMARY KEY REFERENCES files(file_id) ON DELETE CASCADE,
  repo_id INTEGER REFERENCES repo_residency(repo_id) ON DELETE SET NULL,
  tier TEXT NOT NULL DEFAULT 'hot' CHECK (tier IN ()sql" QUOR_TIERS R"sql()),
  materialization TEXT NOT NULL DEFAULT 'full' CHECK (materialization IN ()sql" QUOR_PROJECTIONS R"sql()),
  activity_score REAL NOT NULL DEFAULT 0.0,
  hit_count INTEGER NOT NULL DEFAULT 0,
  last_hit_ms INTEGER,
  resident_until_ms INTEGER,
  force_hot_until_ms INTEGER,
  cold_reason TEXT,
  policy_version TEXT NOT NULL DEFAULT 'residency-v1',
  updated_at_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS repo_members (
  member_id INTEGER PRIMARY KEY,
  set_id INTEGER NOT NULL REFERENCES index_sets(set_id) ON DELETE CASCADE,
  repo_id INTEGER REFERENCES repo_residency(repo_id) ON DELETE SET NULL,
  member_key TEXT NOT NULL,
  root TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('product', 'workspace', 'internal_dependency', 'external_reference', 'archive', 'generated_build')),
  tier TEXT NOT NULL DEFAULT 'cold' CHECK (tier IN ()sql" QUOR_TIERS R"sql()),
  projection TEXT NOT NULL DEFAULT 'structure_only' CHECK (projection IN ()sql" QUOR_PROJECTIONS R"sql()),
  source_policy TEXT NOT NULL DEFAULT 'defer' CHECK (source_policy IN ('inline', 'defer', 'none')),
  bfs_scope TEXT NOT NULL DEFAULT 'boundary' CHECK (bfs_scope IN ('active', 'boundary', 'off')),
  active_score REAL NOT NULL DEFAULT 0.0,
  last_indexed_ms INTEGER,
  created_at_ms INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL DEFAULT 0,
  UNIQUE (set_id, member_key)
);
CREATE TABLE IF NOT EXISTS residency_events (
  event_id INTEGER PRIMARY KEY,
  subject_type TEXT NOT NULL CHECK (subject_type IN ('repo', 'file', 'node', 'edge', 'pattern')),
  subject_id INTEGER NOT NULL,
  event_kind TEXT NOT NULL,
  weight REAL NOT NULL DEFAULT 1.0,
  actor_kind TEXT NOT NULL DEFAULT 'daemon' CHECK (actor_kind IN ()sql" QUOR_ACTORS R"sql()),
  actor_id TEXT,
  task_id TEXT,
  repo_id INTEGER REFERENCES repo_residency(repo_id) ON DELETE SET NULL,
  file_id INTEGER REFERENCES files(file_id) ON DELETE CASCADE,
  node_id INTEGER REFERENCES nodes(node_id) ON DELETE CASCADE,
  pattern_id INTEGER REFERENCES code_patterns(pattern_id) ON DELETE CASCADE,
  source_tool TEXT NOT NULL DEFAULT 'unknown',
  success INTEGER,
  latency_ms INTEGER,
  request_id TEXT,
  details_json TEXT,
  at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS activity_events (
  event_id INTEGER PRIMARY KEY,
  actor_kind TEXT NOT NULL DEFAULT 'daemon' CHECK (actor_kind IN ()sql" QUOR_ACTORS R"sql()),
  actor_id TEXT,
  task_id TEXT,
  repo_id INTEGER REFERENCES repo_residency(repo_id) ON DELETE SET NULL,
  file_id INTEGER REFERENCES files(file_id) ON DELETE CASCADE,
  node_id INTEGER REFERENCES nodes(node_id) ON DELETE CASCADE,
  pattern_id INTEGER,
  event_kind TEXT NOT NULL,
  weight REAL NOT NULL DEFAULT 1.0,
  source_tool TEXT NOT NULL DEFAULT 'unknown',
  success INTEGER,
  latency_ms INTEGER,
  metadata_json TEXT,
  at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS activity_scores (
  subject_kind TEXT NOT NULL CHECK (subject_kind IN ()sql" QUOR_SUBJECTS R"sql()),
  subject_id TEXT NOT NULL,
  activity_score REAL NOT NULL DEFAULT 0.0,
  recency_score REAL NOT NULL DEFAULT 0.0,
  frequency_score REAL NOT NULL DEFAULT 0.0,
  semantic_score REAL NOT NULL DEFAULT 0.0,
  graph_score REAL NOT NULL DEFAULT 0.0,
  agent_success_score REAL NOT NULL DEFAULT 0.0,
  last_hit_ms INTEGER,
  last_scored_ms INTEGER NOT NULL,
  PRIMARY KEY (subject_kind, subject_id)
);
CREATE TABLE IF NOT EXISTS residency_state (
  subject_kind TEXT NOT NULL CHECK (subject_kind IN ()sql" QUOR_SUBJECTS R"sql()),
  subject_id TEXT NOT NULL,
  tier TEXT NOT NULL CHECK (tier IN ()sql" QUOR_TIERS R"sql()),
  materialization TEXT NOT NULL CHECK (materialization IN ()sql" QUOR_PROJECTIONS R"sql()),
  source_state TEXT NOT NULL CHECK (source_state IN ('inline', 'deferred', 'unavailable')),
  resident_until_ms INTEGER,
  demotion_reason TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (subject_kind, subject_id)
);
CREATE TABLE IF NOT EXISTS code_patterns (
  pattern_id INTEGER PRIMARY KEY,
  pattern_key TEXT NOT NULL UNIQUE,
  pattern_kind TEXT NOT NULL CHECK (pattern_kind IN ('reuse', 'cleanup', 'bugfix', 'dead_code', 'architecture')),
  embedding_id TEXT,
  description TEXT NOT NULL,
  example_node_ids_json TEXT,
  confidence REAL NOT NULL DEFAULT 0.0,
  created_at_ms INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS pattern_activity (
  pattern_id INTEGER PRIMARY KEY REFERENCES code_patterns(pattern_id) ON DELETE CASCADE,
  hit_count INTEGER NOT NULL DEFAULT 0,
  success_count INTEGER NOT NULL DEFAULT 0,
  failure_count INTEGER NOT NULL DEFAULT 0,
  last_hit_ms INTEGER,
  activity_score REAL NOT NULL DEFAULT 0.0
);
CREATE UNIQUE INDEX IF NOT EXISTS index_sets_key ON index_sets(set_key);
CREATE INDEX IF NOT EXISTS repo_members_set_tier ON repo_members(set_id, tier, role, member_id);
CREATE INDEX IF NOT EXISTS file_residency_tier_score ON file_residency(tier, activity_score DESC, file_id);
CREATE INDEX IF NOT EXISTS activity_events_subject_time ON activity_events(repo_id, file_id, node_id, at_ms DESC);
)sql";

constexpr const char* kBatch007 = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS memory_objects (
  memory_id INTEGER PRIMARY KEY,
  subject_key TEXT NOT NULL,
  subject_kind TEXT NOT NULL CHECK (subject_kind IN ('file', 'symbol', 'pattern', 'reuse_candidate', 'dead_code_candidate')),
  intent TEXT NOT NULL,
  features_json TEXT NOT NULL,
  score REAL NOT NULL CHECK (score >= -1.0 AND score <= 1.0),
  decay REAL NOT NULL CHECK (decay >= 0.0 AND decay <= 1.0),
  confidence REAL NOT NULL CHECK (confidence >= 0.0 AND confidence <= 1.0),
  evidence_refs_json TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('candidate', 'locally_useful', 'team_supported', 'team_fact', 'superseded')),
  belief TEXT NOT NULL CHECK (belief IN ('local', 'team')),
  source TEXT NOT NULL DEFAULT 'memory_extract_sql',
  created_at_ms INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL DEFAULT 0,
  CHECK (NOT (score < 0.0 AND intent = '*')),
  UNIQUE (subject_key, subject_kind, intent, status, belief)
);
CREATE INDEX IF NOT EXISTS memory_objects_subject ON memory_objects(subject_kind, subject_key, intent);
)sql";

// A migration: its tables and indexes, then its row in schema_migrations.
struct Migration {
  // Pasted into the INSERT without quotes, so it must be a plain integer literal: "2" gives
  // `VALUES (2, '002_evidence_ledger', ...`. As the table's primary key it must also be unique,
  // because INSERT OR IGNORE would silently drop the row of a second migration with the same
  // number.
  const char* version;
  // Pasted between single quotes without escaping, so it must contain none.
  const char* name;
  // One or more complete SQL statements. The last must end with its semicolon, since the INSERT is
  // appended straight after it.
  const char* body;
};

// The ledger's own database runs this one too.
constexpr Migration kEvidenceLedgerMigration = {"2", "002_evidence_ledger", kBatch002};

// Applied in array order, with no look at schema_migrations: a database that already has a
// migration's row runs its body again. Every body must therefore stay repeatable, and the versions
// need not be consecutive (6 follows 4). Migration 1 has to stay first because it creates
// schema_migrations, to which every batch writes its row. The indexes of a body also need their
// tables to exist by then.
constexpr Migration kMigrations[] = {
    {"1", "001_code_index", kBatch001},
    kEvidenceLedgerMigration,
    {"3", "003_cleanup_candidates", kBatch003},
    {"4", "004_code_structure_fact_graph", kBatch004},
    {"6", "006_file_residency", kBatch006},
    {"7", "007_workspace_memory", kBatch007},
};

// The batch a migration runs: its body and its row, whose applied_at_ms is
// the first application's time in whole seconds times 1000.
std::string migration_batch(const Migration& m) {
  // The body goes first because migration 1 creates the very table that the INSERT after it fills.
  std::string batch = m.body;
  batch += R"sql(INSERT OR IGNORE INTO schema_migrations(version, name, applied_at_ms) VALUES ()sql";
  batch += m.version;
  batch += ", '";
  batch += m.name;
  // strftime('%s') yields the seconds as text, so they are cast before the multiplication. For
  // example, second 1700000000 is stored as 1700000000000; the last three digits are zero by
  // construction, and two migrations applied within one second get the same time.
  batch += R"sql(', CAST(strftime('%s','now') AS INTEGER) * 1000);)sql";
  batch += '\n';
  return batch;
}

// The core graph indexes, in creation order. The keys of files, nodes,
// symbols and edges are unique indexes of this batch: a build creates them
// once after its load instead of maintaining them row by row. A database
// whose tables declare those keys UNIQUE inline keeps the constraint's own
// index and gets the plain indexes it always had instead.
struct CoreIndex {
  // The wording matters beyond SQLite. core_index_names cuts the index name out between "EXISTS "
  // and the next space, and indexes_edges looks for " ON ", the table name and an opening
  // parenthesis with no space before it. A statement written in another layout would run but be
  // misread by both.
  const char* sql;
  // Set for a key index: the table and column whose inline UNIQUE replaces
  // it. Also set for an index that older databases never had, so that they
  // keep their schema text.
  const char* key_table = nullptr;
  // Read only when key_table is set, so the two are given together or not at all.
  const char* key_column = nullptr;
  // What such a table gets instead (nothing when null).
  const char* inline_key_sql = nullptr;
};

// Three outcomes are possible for an entry. With files.path not declared UNIQUE in the table,
// files_path is created as a unique index; where it is declared so, a plain index of the same name
// is created instead. symbols_node_id has no replacement, so a table with its own constraint gets
// nothing. symbols_qualified_name names symbols.node_id only as a sign of an older table: it is
// not about that column, and it is left out there as well. IF NOT EXISTS compares names only, so
// an index already present under a name stays whatever its definition.
constexpr CoreIndex kCoreIndexes[] = {
    {R"sql(CREATE UNIQUE INDEX IF NOT EXISTS files_path ON files(path);)sql", "files", "path",
     R"sql(CREATE INDEX IF NOT EXISTS files_path ON files(path);)sql"},
    {R"sql(CREATE UNIQUE INDEX IF NOT EXISTS nodes_stable_key ON nodes(stable_key);)sql", "nodes", "stable_key",
     R"sql(CREATE INDEX IF NOT EXISTS nodes_stable_key ON nodes(stable_key);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS nodes_kind_name ON nodes(kind, display_name);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS nodes_file_kind ON nodes(file_id, kind);)sql"},
    {R"sql(CREATE UNIQUE INDEX IF NOT EXISTS symbols_node_id ON symbols(node_id);)sql", "symbols", "node_id"},
    {R"sql(CREATE INDEX IF NOT EXISTS symbols_name_norm ON symbols(name_norm);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS symbols_file_name ON symbols(file_id, name_norm);)sql"},
    // Serves the definition lookup's case-blind qualified-name stage.
    {R"sql(CREATE INDEX IF NOT EXISTS symbols_qualified_name ON symbols(qualified_name COLLATE NOCASE);)sql", "symbols",
     "node_id"},
    {R"sql(CREATE INDEX IF NOT EXISTS symbol_terms_term ON symbol_terms(term, weight DESC, node_id);)sql"},
    {R"sql(CREATE UNIQUE INDEX IF NOT EXISTS edges_stable_key ON edges(stable_key);)sql", "edges", "stable_key"},
    {R"sql(CREATE INDEX IF NOT EXISTS edges_from_kind_to ON edges(from_node_id, kind, to_node_id);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS edges_to_kind_from ON edges(to_node_id, kind, from_node_id);)sql"},
    // No index leads with an edge's kind: every lookup of a kind beside an
    // end node goes by the two (node, kind, other node) indexes above, and
    // counts by kind or scans of one kind read the table.
    {R"sql(CREATE INDEX IF NOT EXISTS edges_source_file ON edges(source_file_id, kind);)sql"},
    // The edge pass writes the import rows: their indexes come after it.
    {R"sql(CREATE INDEX IF NOT EXISTS import_refs_resolved_node ON import_refs(resolved_node_id);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS import_refs_resolved_file_name ON import_refs(resolved_file_id, imported_name);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS import_refs_file_line ON import_refs(file_id, source_line);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS import_refs_source_node ON import_refs(source_node_id);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS package_import_refs_name ON package_import_refs(package_name);)sql"},
    {R"sql(CREATE INDEX IF NOT EXISTS package_import_refs_import ON package_import_refs(import_id, package_name);)sql"},
};

// Whether `column` of `table` is unique through a constraint in the table's
// own declaration (an index SQLite made for it, not a CREATE INDEX).
support::Result<bool> has_inline_unique(Connection& connection, const char* table, const char* column) {
  QUOR_TRY(Statement * stmt,
           connection.prepare_cached(R"sql(SELECT 1 FROM pragma_index_list(?1) AS l JOIN pragma_index_info(l.name) AS i
WHERE l.origin = 'u' AND i.name = ?2 LIMIT 1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(std::string_view(table), std::string_view(column)));
  // Whether a first row exists is the whole answer; its value is not read.
  QUOR_TRY(bool row, stmt->step());
  // The statement is cached and shared by later calls. SQLite refuses to bind new values to a
  // statement that was stepped and not reset, and a half-read one would keep its read open while
  // the indexes are created.
  QUOR_TRY_STATUS(stmt->reset());
  return row;
}

#undef QUOR_TIERS
#undef QUOR_PROJECTIONS
#undef QUOR_ACTORS
#undef QUOR_SUBJECTS

// Columns added to files by ensure_file_classification_columns, all as nullable TEXT. The array
// size must match the list: a surplus entry does not compile, but a missing one leaves a null
// pointer at the end, which the string comparison there would read.
constexpr std::array<const char*, 7> kFileClassificationColumns = {
    "file_role",
    "member_role",
    "review_family",
    "surface_bucket",
    "service_surface_hints_json",
    "classification_policy_version",
    "classification_reason_codes_json",
};

}  // namespace

namespace {

// Whether a core index is on a table the edge pass writes.
bool indexes_edges(const CoreIndex& index) {
  // The space before the name and the parenthesis after it make each match exact: " ON
  // import_refs(" does not hit an index on package_import_refs, and " ON edges(" does not hit
  // edge_ranks. Matching on the table rather than the index name matters for symbols and nodes,
  // whose indexes must not be held back.
  const std::string_view sql = index.sql;
  for (std::string_view table : {" ON edges(", " ON edge_ranks(", " ON import_refs(", " ON package_import_refs("}) {
    if (sql.find(table) != std::string_view::npos) return true;
  }
  return false;
}

// Builds the script of core indexes that suits this database, one statement per line in list
// order, without running it. Each keyed entry is checked against the live table declarations, so
// the tables must have been created first: for a missing table the check finds no constraint, and
// the script would then fail on it. With without_edges set, the indexes on tables that the edge
// pass writes are left out.
support::Result<std::string> core_index_batch_of(Connection& connection, bool without_edges) {
  std::string batch;
  for (const CoreIndex& index : kCoreIndexes) {
    // Skipped before the constraint check, so a left-out index costs no query.
    if (without_edges && indexes_edges(index)) continue;
    const char* sql = index.sql;
    if (index.key_table) {
      QUOR_TRY(bool inline_unique, has_inline_unique(connection, index.key_table, index.key_column));
      // May turn the statement into null, which means that this table gets no index for the entry.
      if (inline_unique) sql = index.inline_key_sql;
    }
    // Reached with null for symbols_node_id, symbols_qualified_name and edges_stable_key when
    // their table declares the key UNIQUE itself.
    if (!sql) continue;
    batch += sql;
    batch += '\n';
  }
  return batch;
}

}  // namespace

// Hands the full script over as text for a caller that runs it itself. It reflects the constraints
// of the database behind this connection, so it should not be kept for another one: run on a table
// with an inline key, the script of a new database would add a second unique index on the same
// column.
support::Result<std::string> core_index_batch(Connection& connection) {
  return core_index_batch_of(connection, false);
}

// Built on the first call and kept for the life of the process, so the returned view stays valid.
// The initialization of a local static is thread-safe. The text ends with the INSERT into
// schema_migrations, a table that the batch itself does not create.
std::string_view evidence_ledger_batch() {
  static const std::string batch = migration_batch(kEvidenceLedgerMigration);
  return batch;
}

// Repeatable, since every statement says IF NOT EXISTS. After a bulk load this is also the point
// where duplicates show up: CREATE UNIQUE INDEX fails when two rows share a key, for example two
// files rows with the same path. The error then comes from here and not from the insert that wrote
// the second row.
support::Status create_core_indexes(Connection& connection) {
  QUOR_TRY(std::string batch, core_index_batch(connection));
  return connection.exec(batch);
}

// First half of a load in two steps: files, nodes, symbols and terms get their indexes while the
// edge tables stay free of theirs, so that inserting edges does not have to maintain them. It does
// not finish the job. Until create_core_indexes runs as well, edges.stable_key has no unique index
// in a new database and duplicate edges are accepted. That second call passes over the indexes
// made here.
support::Status create_core_indexes_before_edges(Connection& connection) {
  QUOR_TRY(std::string batch, core_index_batch_of(connection, true));
  return connection.exec(batch);
}

// Only names; nothing is dropped in this function. A name listed here must not also appear in
// kCoreIndexes, or the index would be dropped by a build and created again by the next schema run.
const std::vector<std::string>& retired_core_index_names() {
  // Indexes earlier databases have and a build drops. Each cost a sort of
  // every row of its table while no statement needs it: (kind, to_node_id)
  // and (kind, from_node_id) only served counts by kind and scans of one
  // kind, which read the edge table about as fast, and no statement looks
  // files up by content hash.
  static const std::vector<std::string> names = {"edges_kind_to", "edges_kind_from", "files_hash"};
  return names;
}

// Names only, as above, and likewise none of them may be created by a migration body or by
// kCoreIndexes. A database can have all, some or none of these indexes depending on its age, so
// whoever drops them cannot count on one being there.
const std::vector<std::string>& unused_index_names() {
  // Indexes earlier databases have that no statement's plan uses: each
  // cost its table's writes, its pages and its parse on every connection's
  // first statement. Lookups by their columns either go by another index
  // (the dead-code query's per-candidate seeks leave the epoch out, the
  // reuse read filters by kind first) or do not exist.
  static const std::vector<std::string> names = {
      "activity_events_kind_time",
      "activity_scores_score",
      "cleanup_candidate_memory_kind",
      "cleanup_candidate_memory_path",
      "cleanup_counter_evidence_kind",
      "cleanup_counter_evidence_target",
      "cleanup_negative_evidence_kind",
      "cleanup_negative_evidence_target",
      "cleanup_path_roles_policy",
      "cleanup_reachability_cache_target",
      "code_patterns_kind",
      "code_structure_relationship_facts_kind_source",
      "edge_ranks_in",
      "edge_ranks_out",
      "file_residency_last_hit",
      "file_residency_repo_tier",
      "import_refs_module",
      "maintenance_ledger_recall_cache_stable_key",
      "memory_objects_intent_score",
      "memory_objects_status",
      "package_dependencies_name",
      "repo_members_root",
      "repo_residency_tier_score",
      "residency_events_kind_time",
      "residency_events_subject_time",
      "residency_state_tier",
      "reuse_candidate_memory_kind",
      "reuse_opportunity_candidates_priority",
  };
  return names;
}

// Derives the names from the statements themselves, so an entry added to kCoreIndexes shows up
// here without a second list to maintain. The result covers every entry, including those that a
// database with inline keys goes without; a name in it is no proof that the index exists.
const std::vector<std::string>& core_index_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const CoreIndex& index : kCoreIndexes) {
      const std::string_view sql = index.sql;
      // 7 is the length of "EXISTS ". In the files_path statement the word starts at offset 27, so
      // the name starts at 34 and runs to the space at 44, which gives the 10 characters
      // "files_path". If the word were missing, npos + 7 would wrap around to 6 and a wrong piece
      // would be cut out without an error.
      const std::size_t start = sql.find("EXISTS ") + 7;
      out.emplace_back(sql.substr(start, sql.find(' ', start) - start));
    }
    return out;
  }();
  return names;
}

support::Result<std::vector<std::string>> table_columns(Connection& connection, std::string_view table) {
  QUOR_TRY(Statement stmt, connection.prepare(R"sql(PRAGMA table_info()sql" + std::string(table) + ")"));
  std::vector<std::string> names;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    // Column 0 of table_info is the position, column 1 the name.
    names.push_back(stmt.column_text(1));
  }
  return names;
}

// ALTER TABLE ADD COLUMN has no IF NOT EXISTS form and fails on a column that is already there, so
// the present columns are read first. Each column is checked by itself: if an earlier run stopped
// after three of them, the next one adds the rest. Batch 001 does not declare these columns, so
// they reach new databases through this function too, and rows written before hold NULL.
support::Status ensure_file_classification_columns(Connection& connection) {
  QUOR_TRY(std::vector<std::string> existing, table_columns(connection, "files"));
  for (const char* column : kFileClassificationColumns) {
    // Compares the text, as one side is a std::string, and is case-sensitive, unlike SQLite's own
    // column names. The spelling in the list must stay as first added: a change of case alone
    // would count as missing and make the ALTER fail.
    if (std::find(existing.begin(), existing.end(), column) != existing.end()) continue;
    QUOR_TRY_STATUS(connection.exec(R"sql(ALTER TABLE files ADD COLUMN )sql" + std::string(column) + " TEXT"));
  }
  return {};
}

// Added to symbols after the first layout: a Rust function's impl self type
// and a class head that runs over several lines. NULL where there is none,
// and in rows written before the columns existed.
support::Status ensure_symbol_columns(Connection& connection) {
  // Read once before the loop; that is enough because the two names differ and neither ALTER
  // affects the check of the other.
  QUOR_TRY(std::vector<std::string> existing, table_columns(connection, "symbols"));
  for (const char* column : {"impl_type", "head"}) {
    if (std::find(existing.begin(), existing.end(), column) != existing.end()) continue;
    QUOR_TRY_STATUS(connection.exec(R"sql(ALTER TABLE symbols ADD COLUMN )sql" + std::string(column) + " TEXT"));
  }
  return {};
}

// Added to files after the first layout: a c or c++ file's type aliases at
// file or namespace scope, for the files that include it. NULL where there
// are none, and in rows written before the column existed.
support::Status ensure_file_type_aliases_column(Connection& connection) {
  // Needs the files table, as the classification columns do. New columns are appended at the end
  // of a table, and their order depends on which ensure step ran first, so statements on files
  // should name their columns and not rely on position.
  QUOR_TRY(std::vector<std::string> existing, table_columns(connection, "files"));
  if (std::find(existing.begin(), existing.end(), "type_aliases") != existing.end()) return {};
  return connection.exec(R"sql(ALTER TABLE files ADD COLUMN type_aliases TEXT)sql");
}

// Adds the nullable shard_root to repo_members, for new databases as well, since batch 006 does
// not declare it. Members stored earlier read as NULL. The migrations must have run before: on a
// missing table the column list is empty and the ALTER fails.
support::Status ensure_repo_members_columns(Connection& connection) {
  QUOR_TRY(std::vector<std::string> existing, table_columns(connection, "repo_members"));
  if (std::find(existing.begin(), existing.end(), "shard_root") != existing.end()) return {};
  return connection.exec(R"sql(ALTER TABLE repo_members ADD COLUMN shard_root TEXT)sql");
}

// Brings a database of any age to the current layout: connection settings, then tables, then added
// columns, then core indexes, and the version last. The first failure ends the run and is
// returned. Since every step can be repeated, calling again is the way to finish an interrupted
// run. With defer_core_indexes the caller takes on creating those indexes after its load; in a new
// database, duplicate paths and stable keys go unnoticed until then.
support::Status apply_schema_with_mode(Connection& connection, bool defer_core_indexes) {
  // SQLite keeps this setting per connection, and it is what makes the REFERENCES clauses and
  // their cascades work. It has no effect inside an open transaction, so the schema should be
  // applied before one is begun.
  QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA foreign_keys = ON)sql"));
  // A wait of at least 5 s; a writer's longer one stays.
  QUOR_TRY(std::int64_t wait_ms, connection.query_int64(R"sql(PRAGMA busy_timeout)sql"));
  // Set before the first statement that writes, so that a lock held by another writer is waited
  // for rather than reported at once. A connection at 0 ms is raised to 5000, one at 10000 keeps
  // its value.
  if (wait_ms < 5000) QUOR_TRY_STATUS(connection.set_busy_timeout(5000));
  // One exec per migration, so an error in a later one returns after the earlier ones have been
  // sent. Running all of them each time is also how a database that lacks only the newest tables
  // gets them.
  for (const Migration& migration : kMigrations) QUOR_TRY_STATUS(connection.exec(migration_batch(migration)));
  // The column steps come after the loop because they alter files, repo_members and symbols, which
  // the migrations create.
  QUOR_TRY_STATUS(ensure_file_classification_columns(connection));
  QUOR_TRY_STATUS(ensure_repo_members_columns(connection));
  QUOR_TRY_STATUS(ensure_symbol_columns(connection));
  QUOR_TRY_STATUS(ensure_file_type_aliases_column(connection));
  // Has to follow the migrations, since the list includes indexes on import_refs and
  // package_import_refs, which only batch 003 creates.
  if (!defer_core_indexes) QUOR_TRY_STATUS(create_core_indexes(connection));
  // Written last, so a run that fails before this point leaves the recorded version as it was. The
  // WHERE clause turns the update into nothing when the stored text is already the same, which
  // spares a write on the usual reopening of a current database. The version is stored as text
  // because artifact_metadata holds text values.
  QUOR_TRY(std::int64_t changed,
           connection.execute(R"sql(INSERT INTO artifact_metadata(key, value) VALUES (?1, ?2)
ON CONFLICT(key) DO UPDATE SET value = excluded.value
WHERE value IS NOT excluded.value)sql",
                              "sqliteSchemaVersion", std::to_string(kSqliteSchemaVersion)));
  (void)changed;
  return {};
}

}  // namespace sql_index::schema
