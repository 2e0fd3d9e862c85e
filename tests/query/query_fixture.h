// A small code index built row by row for the query tests: the schema is
// applied to a fresh code-index.sqlite, rows go in with plain SQL, and
// summary.json comes from the store's own writer. Ids are assigned in
// insertion order (files and nodes from 1), so tests can predict them.
//
// Failures throw std::runtime_error, which GoogleTest reports as a failed
// test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/receipts.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"

// The records below are meant to be written with designated initializers
// that name only what a test cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace query_fixture {

// A 64-hex digest text made of one repeated character ('e' gives
// "sha256:eeee...").
std::string digest(char c);

// A node of any kind. `path` names its file (added when missing); no path
// gives a node without file.
struct Node {
  std::string stable_key;
  std::string kind = "symbol";
  std::string display_name;
  std::optional<std::string> path;
  std::optional<std::string> language;
  std::optional<std::string> symbol_kind;
  std::optional<std::int64_t> start_line;
  std::optional<std::int64_t> start_column;
  std::optional<std::int64_t> end_line;
  std::optional<std::int64_t> end_column;
};

// A symbol node and its `symbols` row, as the build writes them: the node's
// display name is the name, `name_norm` defaults to normalize_term(name)
// and `qualified_name` to the name.
struct Symbol {
  std::string stable_key;
  std::string name;
  std::string path;
  std::string kind = "function";  // symbols.kind and nodes.symbol_kind
  std::string language = "typescript";
  std::string node_kind = "symbol";
  std::optional<std::string> qualified_name;  // default: the name
  bool null_qualified_name = false;           // store NULL instead
  std::optional<std::string> name_norm;       // default: normalize_term(name)
  std::int64_t start_line = 1;
  std::optional<std::int64_t> start_column = 1;
  std::int64_t end_line = 1;
  std::optional<std::int64_t> end_column = 1;
};

// An edge between two nodes given by stable key. The stable key defaults
// to "edge:{kind}:{from}->{to}"; `source_line` adds the 'sourceLine'
// property.
struct Edge {
  std::string from;
  std::string to;
  std::string kind = "calls";
  double confidence = 1.0;
  std::string source = "tree-sitter";
  std::optional<std::string> source_path;  // the edge's source file
  std::optional<std::int64_t> source_line;
  std::optional<std::string> stable_key;
};

struct SummaryOptions {
  std::string source_epoch_hash = digest('e');
  bool complete = true;
  std::vector<std::string> warnings;
  // Empty: the fixture's repository root (see `set_repo_root`).
  std::string repo_root;
  std::string snapshot_hash = "not-written";
  std::string sqlite_hash = digest('d');
  // Counts read from the database when absent.
  std::optional<sql_index::CountReceipt> counts;
};

class IndexFixture {
 public:
  // Creates the artifact root and code-index.sqlite in it with the schema.
  explicit IndexFixture(std::filesystem::path artifact_root);

  const std::filesystem::path& root() const { return root_; }
  // The repository the written summaries name: by default the directory
  // that holds ".quor/zero-rirudoraruvu" when the root is that default
  // location, else "/repo".
  void set_repo_root(const std::filesystem::path& repo_root);
  std::filesystem::path db_path() const;
  // The fixture's read-write connection.
  sql_index::Connection& db() { return db_; }
  // Runs a batch of statements.
  void exec(const std::string& sql);

  // The file's id; a new file gets a `files` row and its "file:{path}" node
  // of kind "file" (display name the path).
  std::int64_t file(const std::string& path, std::optional<std::string> language = "typescript");
  std::int64_t node(const Node& node);
  std::int64_t symbol(const Symbol& symbol);
  std::int64_t edge(const Edge& edge);
  // One `symbol_terms` row for the node (its file taken from the node).
  void term(const std::string& term, const std::string& stable_key, double weight = 1.0,
            const std::string& term_kind = "name");
  // Fills `symbol_terms` for every symbol as the index build does.
  void build_symbol_terms();
  // Fills `edge_ranks` for every edge as the index build writes them.
  void build_edge_ranks();
  void metadata(const std::string& key, const std::string& value);

  std::int64_t node_id(const std::string& stable_key);

  // Writes summary.json through the store's writer. Both summary writers
  // give the stored source epoch the summary's hash and repository, as the
  // index build does, so that the queries' damage check finds them agree.
  sql_index::SqlSummary write_summary(const SummaryOptions& options = {});
  // Reads summary.json, applies `edit` and writes it back.
  sql_index::SqlSummary rewrite_summary(const std::function<void(sql_index::SqlSummary&)>& edit);
  // Gives the stored source epoch the summary's hash and repository.
  void agree_with(const sql_index::SqlSummary& summary);
  // Records the database file's own digest in summary.json, as a build
  // under the "full" hash policy does (the written default is a stand-in).
  sql_index::SqlSummary record_database_digest();

 private:
  std::filesystem::path root_;
  std::string repo_root_ = "/repo";
  sql_index::Connection db_;
  std::map<std::string, std::int64_t> files_;
  std::int64_t next_node_id_ = 1;
  std::int64_t next_edge_id_ = 1;
};

// A small repository's index: two TypeScript files with a class, methods
// and calls, one Python file, and a noise report file.
//   src/user_service.ts: UserService (class), getUser, getUserById,
//     saveUser; src/api/handler.ts: handleRequest (calls getUser);
//   lib/util.py: parse_config; convex-tests/evals/reports/run.JSON:
//     reportNoise (a file the queries filter out as noise).
// Symbol terms and edge ranks are built; summary.json is written.
void build_small_repo(IndexFixture& fx);

}  // namespace query_fixture
