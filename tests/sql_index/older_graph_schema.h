// The graph tables and their core indexes as earlier builds declared them
// (key uniqueness inline in CREATE TABLE, plain indexes beside it), for tests
// that open a database written by such a build.
#pragma once

namespace sql_index_test {

inline constexpr const char* kOlderGraphTables = R"sql(PRAGMA foreign_keys = ON;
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
  path TEXT NOT NULL UNIQUE,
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
  stable_key TEXT NOT NULL UNIQUE,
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
  node_id INTEGER NOT NULL UNIQUE REFERENCES nodes(node_id) ON DELETE CASCADE,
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
  stable_key TEXT NOT NULL UNIQUE,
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

// Run this after kOlderGraphTables, since each index needs its table to exist. files_path and
// nodes_stable_key repeat columns that already have an automatic index from UNIQUE, and being
// plain indexes they enforce nothing themselves. The two edge_ranks indexes also appear in
// kOlderUnusedIndexes; running both scripts works because IF NOT EXISTS skips a name already
// taken. That check goes by name alone, so an index of the same name with other columns would be
// left as it is.
inline constexpr const char* kOlderCoreIndexes = R"sql(CREATE INDEX IF NOT EXISTS files_path ON files(path);
CREATE INDEX IF NOT EXISTS files_hash ON files(content_hash);
CREATE INDEX IF NOT EXISTS nodes_stable_key ON nodes(stable_key);
CREATE INDEX IF NOT EXISTS nodes_kind_name ON nodes(kind, display_name);
CREATE INDEX IF NOT EXISTS nodes_file_kind ON nodes(file_id, kind);
CREATE INDEX IF NOT EXISTS symbols_name_norm ON symbols(name_norm);
CREATE INDEX IF NOT EXISTS symbols_file_name ON symbols(file_id, name_norm);
CREATE INDEX IF NOT EXISTS symbol_terms_term ON symbol_terms(term, weight DESC, node_id);
CREATE INDEX IF NOT EXISTS edges_from_kind_to ON edges(from_node_id, kind, to_node_id);
CREATE INDEX IF NOT EXISTS edges_to_kind_from ON edges(to_node_id, kind, from_node_id);
CREATE INDEX IF NOT EXISTS edges_kind_from ON edges(kind, from_node_id);
CREATE INDEX IF NOT EXISTS edges_kind_to ON edges(kind, to_node_id);
CREATE INDEX IF NOT EXISTS edges_source_file ON edges(source_file_id, kind);
CREATE INDEX IF NOT EXISTS edge_ranks_out ON edge_ranks(out_rank, edge_id);
CREATE INDEX IF NOT EXISTS edge_ranks_in ON edge_ranks(in_rank, edge_id);
)sql";

// Indexes earlier builds declared that no statement uses, as declared then.
inline constexpr const char* kOlderUnusedIndexes = R"sql(CREATE INDEX IF NOT EXISTS edge_ranks_out ON edge_ranks(out_rank, edge_id);
CREATE INDEX IF NOT EXISTS edge_ranks_in ON edge_ranks(in_rank, edge_id);
CREATE INDEX IF NOT EXISTS import_refs_module ON import_refs(module_specifier);
CREATE INDEX IF NOT EXISTS package_dependencies_name ON package_dependencies(package_name);
CREATE INDEX IF NOT EXISTS cleanup_path_roles_policy ON cleanup_path_roles(policy_version);
CREATE INDEX IF NOT EXISTS cleanup_candidate_memory_kind ON cleanup_candidate_memory(candidate_kind, consecutive_survival DESC);
CREATE INDEX IF NOT EXISTS cleanup_candidate_memory_path ON cleanup_candidate_memory(path);
CREATE INDEX IF NOT EXISTS cleanup_negative_evidence_target ON cleanup_negative_evidence_edges(source_epoch_hash, target_kind, target_id);
CREATE INDEX IF NOT EXISTS cleanup_negative_evidence_kind ON cleanup_negative_evidence_edges(source_epoch_hash, candidate_kind, evidence_kind);
CREATE INDEX IF NOT EXISTS cleanup_counter_evidence_target ON cleanup_positive_counter_evidence_edges(source_epoch_hash, target_kind, target_id);
CREATE INDEX IF NOT EXISTS cleanup_counter_evidence_kind ON cleanup_positive_counter_evidence_edges(source_epoch_hash, counter_kind);
CREATE INDEX IF NOT EXISTS cleanup_reachability_cache_target ON cleanup_reachability_cache(source_epoch_hash, target_kind, target_id);
CREATE INDEX IF NOT EXISTS reuse_opportunity_candidates_priority ON reuse_opportunity_candidates(review_priority_score DESC, confidence DESC, candidate_id ASC);
CREATE INDEX IF NOT EXISTS code_structure_relationship_facts_kind_source ON code_structure_relationship_facts(kind, source_name);
CREATE INDEX IF NOT EXISTS repo_residency_tier_score ON repo_residency(tier, activity_score DESC, repo_id);
CREATE INDEX IF NOT EXISTS repo_members_root ON repo_members(root);
CREATE INDEX IF NOT EXISTS file_residency_repo_tier ON file_residency(repo_id, tier, file_id);
CREATE INDEX IF NOT EXISTS file_residency_last_hit ON file_residency(last_hit_ms, file_id);
CREATE INDEX IF NOT EXISTS residency_events_subject_time ON residency_events(subject_type, subject_id, at_ms DESC);
CREATE INDEX IF NOT EXISTS residency_events_kind_time ON residency_events(event_kind, at_ms DESC);
CREATE INDEX IF NOT EXISTS activity_events_kind_time ON activity_events(event_kind, at_ms DESC);
CREATE INDEX IF NOT EXISTS activity_scores_score ON activity_scores(subject_kind, activity_score DESC, subject_id);
CREATE INDEX IF NOT EXISTS residency_state_tier ON residency_state(subject_kind, tier, subject_id);
CREATE INDEX IF NOT EXISTS code_patterns_kind ON code_patterns(pattern_kind, confidence DESC, pattern_id);
CREATE INDEX IF NOT EXISTS memory_objects_intent_score ON memory_objects(intent, score DESC, confidence DESC, subject_key);
CREATE INDEX IF NOT EXISTS memory_objects_status ON memory_objects(status, belief, updated_at_ms DESC);
CREATE INDEX IF NOT EXISTS maintenance_ledger_recall_cache_stable_key ON maintenance_ledger_recall_cache(stable_candidate_key, scope_policy_hash);
CREATE INDEX IF NOT EXISTS reuse_candidate_memory_kind ON reuse_candidate_memory(candidate_kind, reuse_subtype, consecutive_survival DESC);
)sql";

}  // namespace sql_index_test
