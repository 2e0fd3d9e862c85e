/*
 * Builds a code index database in a fresh directory with plain SQL and hands its summary to the
 * store's own writer, so query tests run against rows they know exactly. Files, nodes and edges
 * are inserted first, and stable keys tie them together when edges and terms are added. Derived
 * tables and the summary come after the rows they are computed from. Writing a summary also
 * updates the stored source epoch, so the two name the same hash and repository. A failed call
 * becomes an exception whose text starts with the step that failed.
 */
#include "query/query_fixture.h"

#include <stdexcept>
#include <utility>

#include "graph/utilities.h"
#include "index_build/edge_ranks.h"
#include "index_build/symbol_terms.h"
#include "sql_index/artifacts.h"
#include "sql_index/schema.h"

namespace query_fixture {

namespace fs = std::filesystem;
using sql_index::Connection;

namespace {

template <class T>
T must(support::Result<T> result, const std::string& what) {
  if (!result.ok()) throw std::runtime_error(what + ": " + result.error().message);
  // Moves the value out of the result, so a connection or summary is handed on rather than copied.
  return std::move(result).value();
}

// Overload for calls that report only success or failure. A Status argument picks this one over
// the template.
void must(const support::Status& status, const std::string& what) {
  if (!status.ok()) throw std::runtime_error(what + ": " + status.error().message);
}

Connection open_fresh(const fs::path& root) {
  // SQLite creates a missing database file but not its directory, so the directory has to exist
  // first.
  fs::create_directories(root);
  Connection db = must(Connection::open(root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::create),
                       "open fixture database");
  // Test data need not survive a power cut.
  must(db.exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY"), "fast journal");
  must(sql_index::schema::apply_schema_with_mode(db, false), "apply schema");
  // The file rows written later all refer to epoch 1, so it is inserted here. Its hash,
  // digest('e'), and its root, "/repo", equal the defaults a summary is written with, so an
  // untouched fixture agrees with its summary from the start.
  must(db.execute("INSERT OR IGNORE INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, "
                  "manifest_digest, indexed_at_ms, producer, producer_version, max_files, complete, file_count, "
                  "parsed_file_count) VALUES (1, ?1, '/repo', 'm', 0, 'fixture', '0', 50000, 1, 0, 0)",
                  digest('e')),
       "insert source epoch");
  return db;
}

}  // namespace

// The character is repeated 64 times after the 7-character prefix, giving 71 characters in all.
// Different characters give different digests, which is how tests tell epochs apart.
std::string digest(char c) { return "sha256:" + std::string(64, c); }

// The database is opened from root_, not from the parameter, which has already been moved from.
// This relies on root_ being declared before db_ in the class.
IndexFixture::IndexFixture(fs::path artifact_root) : root_(std::move(artifact_root)), db_(open_fresh(root_)) {
  // For "/tmp/x/.quor/zero-rirudoraruvu" the repository becomes "/tmp/x". A root written with a
  // trailing slash has an empty filename, so it does not match and "/repo" stays.
  if (root_.filename() == "zero-rirudoraruvu" && root_.parent_path().filename() == ".quor") {
    set_repo_root(root_.parent_path().parent_path());
  }
}

// Resolves links in the part of the path that exists and accepts a tail that does not. Only the
// member changes here; the stored epoch follows when the next summary is written.
void IndexFixture::set_repo_root(const fs::path& repo_root) { repo_root_ = fs::weakly_canonical(repo_root).string(); }

fs::path IndexFixture::db_path() const { return root_ / sql_index::artifacts::kSqliteFile; }

void IndexFixture::exec(const std::string& sql) { must(db_.exec(sql), "exec " + sql); }

std::int64_t IndexFixture::file(const std::string& path, std::optional<std::string> language) {
  // The language matters only on the first call for a path. Later calls return the known id and
  // ignore it.
  if (auto found = files_.find(path); found != files_.end()) return found->second;
  // Ids follow the number of files known so far: with two files registered, the next one gets 3.
  std::int64_t file_id = static_cast<std::int64_t>(files_.size()) + 1;
  must(db_.execute("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                   "parse_status, updated_at_ms, source_epoch_id) VALUES (?1, ?2, ?3, 10, '0', ?4, 'parsed', 0, 1)",
                   file_id, path, digest('f'), language),
       "insert file " + path);
  // The path must be recorded before node() is called below, because node() calls file() for the
  // same path. Without the entry the two would call each other without end.
  files_[path] = file_id;
  Node file_node;
  file_node.stable_key = "file:" + path;
  file_node.kind = "file";
  file_node.display_name = path;
  file_node.path = path;
  file_node.language = language;
  node(file_node);
  return file_id;
}

// Inserts only the `nodes` row, with signature and content hash NULL. A node that should also have
// a `symbols` row goes through symbol().
std::int64_t IndexFixture::node(const Node& n) {
  std::optional<std::int64_t> file_id;
  // Runs before this node takes its id, since a new file inserts a node of its own. The first
  // symbol of a new file in an empty fixture therefore gets node id 2, after the file node's 1.
  if (n.path) file_id = file(*n.path);
  std::int64_t node_id = next_node_id_++;
  must(db_.execute("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language, symbol_kind, "
                   "signature, start_line, start_column, end_line, end_column, content_hash) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9, ?10, ?11, NULL)",
                   node_id, n.stable_key, n.kind, file_id, n.display_name, n.language, n.symbol_kind, n.start_line,
                   n.start_column, n.end_line, n.end_column),
       "insert node " + n.stable_key);
  return node_id;
}

std::int64_t IndexFixture::symbol(const Symbol& s) {
  Node n;
  n.stable_key = s.stable_key;
  n.kind = s.node_kind;
  n.display_name = s.name;
  n.path = s.path;
  n.language = s.language;
  n.symbol_kind = s.kind;
  n.start_line = s.start_line;
  n.start_column = s.start_column;
  n.end_line = s.end_line;
  n.end_column = s.end_column;
  std::int64_t node_id = node(n);
  std::optional<std::string> qualified;
  // The null flag wins over a given qualified name, which is then ignored.
  if (!s.null_qualified_name) qualified = s.qualified_name.value_or(s.name);
  std::string name_norm = s.name_norm.value_or(index_build::normalize_term(s.name));
  must(db_.execute("INSERT INTO symbols(node_id, file_id, name, name_norm, qualified_name, signature, kind, language, "
                   "start_line, start_column, end_line, end_column) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9, ?10, ?11)",
                   node_id, file(s.path), s.name, name_norm, qualified, s.kind, s.language, s.start_line,
                   s.start_column, s.end_line, s.end_column),
       "insert symbol " + s.stable_key);
  return node_id;
}

// Both end nodes must already be inserted, as they are looked up by stable key. The source file is
// resolved before those lookups, so an edge may start at the "file:" node that its own source path
// creates.
std::int64_t IndexFixture::edge(const Edge& e) {
  std::int64_t edge_id = next_edge_id_++;
  std::optional<std::int64_t> source_file;
  if (e.source_path) source_file = file(*e.source_path);
  // Two edges of the same kind between the same nodes get the same default key, so a test that
  // needs both should give one its own key.
  std::string key = e.stable_key.value_or("edge:" + e.kind + ":" + e.from + "->" + e.to);
  must(db_.execute("INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, "
                   "source_file_id, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)",
                   edge_id, key, node_id(e.from), node_id(e.to), e.kind, e.confidence, e.source, source_file),
       "insert edge " + key);
  // The line is stored as text: 4 becomes "4". Without a line there is no property row at all.
  if (e.source_line) {
    must(db_.execute("INSERT INTO edge_properties(edge_id, key, value) VALUES (?1, 'sourceLine', ?2)", edge_id,
                     std::to_string(*e.source_line)),
         "insert edge property");
  }
  return edge_id;
}

// The node and file ids come from a SELECT on `nodes`. An unknown stable key selects nothing, so
// no row is added and no error is raised.
void IndexFixture::term(const std::string& term, const std::string& stable_key, double weight,
                        const std::string& term_kind) {
  must(db_.execute("INSERT INTO symbol_terms(term, node_id, file_id, term_kind, weight) "
                   "SELECT ?1, node_id, file_id, ?3, ?4 FROM nodes WHERE stable_key = ?2",
                   term, stable_key, term_kind, weight),
       "insert term " + term);
}

void IndexFixture::build_symbol_terms() {
  must(index_build::ensure_symbol_terms_materialized(db_), "build symbol terms");
}

void IndexFixture::build_edge_ranks() { exec(std::string(index_build::full_edge_rank_batch())); }

void IndexFixture::metadata(const std::string& key, const std::string& value) {
  must(db_.execute("INSERT OR REPLACE INTO artifact_metadata(key, value) VALUES (?1, ?2)", key, value),
       "set metadata " + key);
}

std::int64_t IndexFixture::node_id(const std::string& stable_key) {
  return must(db_.query_int64("SELECT node_id FROM nodes WHERE stable_key = ?1", stable_key),
              "node id of " + stable_key);
}

sql_index::SqlSummary IndexFixture::write_summary(const SummaryOptions& options) {
  sql_index::artifacts::SummaryWriteInput input;
  input.repo_root_real_path = options.repo_root.empty() ? repo_root_ : options.repo_root;
  input.source_epoch_hash = options.source_epoch_hash;
  input.complete = options.complete;
  input.warnings = options.warnings;
  // Counts given by the caller are used as they are, which lets a test write a summary that
  // differs from the database. Otherwise they reflect the rows present at this moment.
  input.counts = options.counts ? *options.counts : must(sql_index::artifacts::count_receipt(db_), "count rows");
  input.snapshot_hash = options.snapshot_hash;
  input.sqlite_hash = options.sqlite_hash;
  input.durable = false;
  sql_index::SqlSummary summary =
      must(sql_index::artifacts::write_summary_with_counts_and_hashes_inner(root_, std::move(input)), "write summary")
          .summary;
  agree_with(summary);
  return summary;
}

sql_index::SqlSummary IndexFixture::record_database_digest() {
  // Comes before hashing, because it may write to the database and so change the bytes being
  // hashed.
  agree_with(must(sql_index::artifacts::read_summary(root_), "read summary"));
  const std::string digest = must(sql_index::artifacts::hash_file(db_path()), "hash the database");
  // The rewrite calls agree_with() again, but the edit leaves the epoch hash and repository alone,
  // so that update matches no row and the digest just taken still fits the file.
  return rewrite_summary([&](sql_index::SqlSummary& s) {
    s.artifacts.sqlite_hash = digest;
    s.artifacts.sqlite_hash_policy = "full";
    s.artifacts.sqlite_hash_status = "complete";
  });
}

// IS NOT treats NULL as an ordinary value, so a stored NULL counts as different and is replaced.
void IndexFixture::agree_with(const sql_index::SqlSummary& summary) {
  // Only a row that differs is written, so that an agreeing database file
  // keeps its bytes (and a recorded digest).
  must(db_.execute("UPDATE source_epochs SET source_epoch_hash = ?1, repo_root_real_path = ?2 "
                   "WHERE source_epoch_hash IS NOT ?1 OR repo_root_real_path IS NOT ?2",
                   summary.source_epoch_hash, summary.repo_root_real_path),
       "source epoch of the summary");
}

// Counts and digests are kept as read unless the edit changes them. If it changes the epoch hash
// or repository, the stored epoch follows.
sql_index::SqlSummary IndexFixture::rewrite_summary(const std::function<void(sql_index::SqlSummary&)>& edit) {
  sql_index::SqlSummary summary = must(sql_index::artifacts::read_summary(root_), "read summary");
  edit(summary);
  must(graph::write_json_atomically_with_durability(root_ / sql_index::artifacts::kSummaryFile,
                                                    sql_index::to_json(summary), false),
       "rewrite summary");
  agree_with(summary);
  return summary;
}

// Each path's file node is inserted just before its first symbol, so the node ids run: 1 for
// user_service.ts, 2 to 5 for its symbols, 6 and 7 for handler.ts and handleRequest.
void build_small_repo(IndexFixture& fx) {
  fx.symbol({.stable_key = "symbol:src/user_service.ts:UserService",
             .name = "UserService",
             .path = "src/user_service.ts",
             .kind = "class",
             .start_line = 3,
             .end_line = 40});
  fx.symbol({.stable_key = "symbol:src/user_service.ts:getUser",
             .name = "getUser",
             .path = "src/user_service.ts",
             .kind = "method",
             .qualified_name = "UserService.getUser",
             .start_line = 5,
             .end_line = 9});
  fx.symbol({.stable_key = "symbol:src/user_service.ts:getUserById",
             .name = "getUserById",
             .path = "src/user_service.ts",
             .kind = "method",
             .qualified_name = "UserService.getUserById",
             .start_line = 11,
             .end_line = 15});
  fx.symbol({.stable_key = "symbol:src/user_service.ts:saveUser",
             .name = "saveUser",
             .path = "src/user_service.ts",
             .kind = "method",
             .qualified_name = "UserService.saveUser",
             .start_line = 17,
             .end_line = 25});
  fx.symbol({.stable_key = "symbol:src/api/handler.ts:handleRequest",
             .name = "handleRequest",
             .path = "src/api/handler.ts",
             .start_line = 2,
             .end_line = 12});
  fx.symbol({.stable_key = "symbol:lib/util.py:parse_config",
             .name = "parse_config",
             .path = "lib/util.py",
             .language = "python",
             .start_line = 1,
             .end_line = 6});
  fx.symbol({.stable_key = "symbol:convex-tests/evals/reports/run.JSON:reportNoise",
             .name = "reportNoise",
             .path = "convex-tests/evals/reports/run.JSON",
             .language = "json",
             .start_line = 1,
             .end_line = 1});
  fx.edge({.from = "symbol:src/api/handler.ts:handleRequest",
           .to = "symbol:src/user_service.ts:getUser",
           .kind = "calls",
           .source_path = "src/api/handler.ts",
           .source_line = 4});
  fx.edge({.from = "symbol:src/user_service.ts:getUserById",
           .to = "symbol:src/user_service.ts:getUser",
           .kind = "calls",
           .confidence = 0.8,
           .source_path = "src/user_service.ts",
           .source_line = 12});
  // The file nodes at these ends exist because the symbols above registered their paths. With no
  // source path, the edge's source file is NULL.
  fx.edge({.from = "file:src/user_service.ts", .to = "symbol:src/user_service.ts:UserService", .kind = "contains"});
  fx.edge({.from = "file:src/api/handler.ts", .to = "file:src/user_service.ts", .kind = "imports"});
  // Terms and ranks are derived from the rows above, so they come after the last symbol and edge.
  // The summary is last because it counts what the database then holds.
  fx.build_symbol_terms();
  fx.build_edge_ranks();
  fx.write_summary();
}

}  // namespace query_fixture
