// The schema of code-index.sqlite: migrations 1, 2, 3, 4, 6 and 7 (there is
// no 5), the column migrations and the core graph indexes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace sql_index::schema {

// The value of artifact_metadata's "sqliteSchemaVersion" and of the summary's
// `sqliteSchemaVersion`.
inline constexpr unsigned kSqliteSchemaVersion = 6;

// Brings the database to the current schema on a connection open for writing:
// foreign keys on, busy timeout 5000 ms (a writer waits as readers do), the
// six migration batches, the missing `files` classification columns and
// `repo_members.shard_root`, the
// core indexes unless deferred, and sqliteSchemaVersion = "6". Idempotent;
// opens no transaction; the first failing statement's error is returned and
// what ran before it stays applied.
support::Status apply_schema_with_mode(Connection& connection, bool defer_core_indexes);

// The core graph indexes of the connection's database as one batch ("IF NOT
// EXISTS"), for a build that deferred them and creates them after its bulk
// insert. The keys of files, nodes, symbols and edges are unique indexes of
// the batch, except in a database whose tables declare them UNIQUE inline
// (written by an earlier build): it gets the plain indexes it always had.
support::Result<std::string> core_index_batch(Connection& connection);
// Runs that batch.
support::Status create_core_indexes(Connection& connection);
// Runs the part of that batch that indexes neither edges nor edge ranks, in
// the batch's order: the indexes a build can make once its files, nodes,
// symbols and terms are written, before its edges are.
support::Status create_core_indexes_before_edges(Connection& connection);
// Every name either form of the batch may create, in creation order.
const std::vector<std::string>& core_index_names();
// Core indexes earlier schemas declared and the batch no longer creates: a
// build that creates the core indexes after its load drops them with the
// others, and they stay dropped. Applying the schema leaves them alone.
const std::vector<std::string>& retired_core_index_names();
// Indexes earlier schemas declared that no statement uses: every full build
// drops them, whatever its index options. Applying the schema leaves them
// alone, so an older database keeps answering with them until it is rebuilt.
const std::vector<std::string>& unused_index_names();

// The `002_evidence_ledger` batch (the eight ledger tables and migration row
// 2, which needs `schema_migrations`): the evidence ledger's own database
// runs this same text.
std::string_view evidence_ledger_batch();

// Column names of a table in declaration order; empty for a missing table.
// `table` is inserted into "PRAGMA table_info(...)" unquoted: fixed names only.
support::Result<std::vector<std::string>> table_columns(Connection& connection, std::string_view table);

// The two column migrations.
support::Status ensure_file_classification_columns(Connection& connection);
support::Status ensure_repo_members_columns(Connection& connection);
support::Status ensure_symbol_columns(Connection& connection);
// The files column of a c or c++ file's type aliases, added when missing.
support::Status ensure_file_type_aliases_column(Connection& connection);

}  // namespace sql_index::schema
