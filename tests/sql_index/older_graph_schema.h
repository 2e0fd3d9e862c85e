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

}  // namespace sql_index_test
