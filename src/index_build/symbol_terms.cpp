// Symbol terms. Two pure text functions (the comparison key and the search
// terms of a text) and the lazy rebuild of `symbol_terms`. The rebuild is
// shaped for a large `symbols` table: keyset pages by symbol_id keep memory
// bounded by one page, the term index is dropped during the bulk insert and
// rebuilt once, and the whole rebuild is one IMMEDIATE transaction so a
// reader never sees half a table.
#include "index_build/symbol_terms.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "index_build/artifact_metadata.h"
#include "index_build/parse_phase.h"
#include "support/env.h"

namespace index_build {

namespace {

// Splits names and paths into lower-case ASCII terms and fills the term table from them. A rebuild
// reads one page of symbols joined to their files, closes that query, then inserts the terms of
// each row's name and path before moving the cursor on. The materializing function decides whether
// a rebuild is due, and wraps the paging in the transaction, the index drop and the sync setting.
// The marker is written last, after the commit.
bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

constexpr std::size_t kDefaultBatchSize = 1024;

constexpr const char* kCreateTermIndex =
    R"sql(CREATE INDEX IF NOT EXISTS symbol_terms_term ON symbol_terms(term, weight DESC, node_id);)sql";

// The inner join leaves out symbols whose file row is missing. The ascending order is what lets
// the last row of a page serve as the next cursor.
constexpr const char* kPageQuery = R"sql(SELECT s.symbol_id, s.node_id, s.file_id, s.name, f.path
FROM symbols s
JOIN files f ON f.file_id = s.file_id
WHERE s.symbol_id > ?1
ORDER BY s.symbol_id ASC
LIMIT ?2)sql";

struct PageRow {
  std::int64_t symbol_id = 0;
  std::int64_t node_id = 0;
  std::int64_t file_id = 0;
  std::string name;
  std::string path;
};

support::Status insert_terms(sql_index::Statement& insert, const PageRow& row) {
  for (std::string_view text : {std::string_view(row.name), std::string_view(row.path)}) {
    for (const std::string& term : terms_for(text)) {
      // One prepared statement serves the whole rebuild, so it has to be reset before new values
      // are bound.
      QUOR_TRY_STATUS(insert.reset());
      // Path terms are stored with the same kind and weight as name terms. OR IGNORE skips a row
      // that would break a uniqueness rule instead of failing the rebuild.
      QUOR_TRY_STATUS(insert.bind_all(term, row.node_id, row.file_id, "name", 1.0));
      QUOR_TRY_STATUS(insert.run());
    }
  }
  return {};
}

// Everything between the opening and the closing batch; a failure here is
// rolled back by the caller.
support::Status rebuild_pages(sql_index::Connection& connection) {
  QUOR_TRY(sql_index::Statement insert,
           connection.prepare(R"sql(INSERT OR IGNORE INTO symbol_terms(term, node_id, file_id, term_kind, weight) VALUES (?1, ?2, ?3, ?4, ?5))sql"));
  // SQLite takes a negative LIMIT as no limit, so a huge setting is capped before the cast could
  // turn it negative and load the whole table.
  const auto batch = static_cast<std::int64_t>(
      std::min<std::size_t>(symbol_terms_batch_size(), std::numeric_limits<std::int64_t>::max()));
  // Starting at the lowest integer lets zero and negative ids pass the strict comparison as well.
  std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
  std::vector<PageRow> page;
  while (true) {
    page.clear();
    {
      // The inner scope ends the read statement before the inserts begin.
      QUOR_TRY(sql_index::Statement query, connection.prepare(kPageQuery));
      QUOR_TRY_STATUS(query.bind_all(cursor, batch));
      while (true) {
        QUOR_TRY(bool row, query.step());
        if (!row) break;
        page.push_back({query.column_int64(0), query.column_int64(1), query.column_int64(2),
                        query.column_text(3), query.column_text(4)});
      }
    }
    // Only an empty page ends the loop. With 2500 joined rows and a batch of 1024 the pages hold
    // 1024, 1024, 452 and 0 rows.
    if (page.empty()) return {};
    for (const PageRow& row : page) {
      cursor = row.symbol_id;
      QUOR_TRY_STATUS(insert_terms(insert, row));
    }
  }
}

}  // namespace

std::string normalize_term(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_ascii_alnum(c) || c == '_' || c == '-') out.push_back(ascii_lower_char(c));
  }
  return out;
}

std::vector<std::string> terms_for(std::string_view text) {
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_ascii_alnum(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && is_ascii_alnum(static_cast<unsigned char>(text[i]))) ++i;
    // Bytes outside ASCII end a run, so "café" gives "caf", and "a.b" gives nothing.
    if (i - start >= 2) {
      std::string run;
      run.reserve(i - start);
      for (std::size_t k = start; k < i; ++k) run.push_back(ascii_lower_char(static_cast<unsigned char>(text[k])));
      terms.push_back(std::move(run));
    }
  }
  // Removing duplicates works on neighbours only, so the sort must come first.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::size_t symbol_terms_batch_size() {
  std::optional<std::string> text = support::env_text("QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS");
  if (!text) text = support::env_text("QUOR_SQL_INDEX_SYMBOL_TERM_BATCH_SIZE");
  if (!text) return kDefaultBatchSize;
  std::optional<std::uint64_t> value = parse_unsigned_decimal(*text);
  if (!value || *value == 0) return kDefaultBatchSize;
  return static_cast<std::size_t>(*value);
}

support::Status ensure_symbol_terms_materialized(sql_index::Connection& connection) {
  QUOR_TRY(std::uint64_t symbols, scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbols)sql"));
  QUOR_TRY(std::uint64_t terms, scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbol_terms)sql"));
  QUOR_TRY(std::optional<std::string> marker, artifact_metadata_value(connection, "symbolTermsMaterialized"));
  // The marker plays no part in this choice: an empty term table is rebuilt even when marked,
  // which covers symbols added after an empty index was marked.
  const bool rebuild = symbols > 0 && terms == 0;
  if (!rebuild) {
    if (marker && *marker == "1") return {};
    return set_artifact_metadata(connection, "symbolTermsMaterialized", "1");
  }
  // SQLite refuses to change the synchronous setting inside a transaction, so it is switched
  // before BEGIN. For the same reason, and because BEGIN does not nest, the caller must not hold
  // an open transaction.
  QUOR_TRY_STATUS(connection.exec(
      R"sql(DROP INDEX IF EXISTS symbol_terms_term; PRAGMA synchronous = OFF; BEGIN IMMEDIATE; DELETE FROM symbol_terms;)sql"));
  support::Status pages = rebuild_pages(connection);
  if (!pages.ok()) {
    (void)connection.exec(R"sql(ROLLBACK;)sql");
    (void)connection.exec(std::string(kCreateTermIndex) + R"sql( PRAGMA synchronous = NORMAL;)sql");
    // The index was dropped before BEGIN, so the rollback does not bring it back; it is created
    // again above, and the first error is the one returned.
    return pages;
  }
  QUOR_TRY_STATUS(connection.exec(std::string(R"sql(COMMIT; )sql") + kCreateTermIndex +
                                  R"sql( PRAGMA synchronous = NORMAL;)sql"));
  QUOR_TRY_STATUS(sql_index::exec_immediate(connection, R"sql(PRAGMA optimize;)sql"));
  // If a step after the commit fails, the table is filled but unmarked, and the next call marks it
  // without a rebuild.
  return set_artifact_metadata(connection, "symbolTermsMaterialized", "1");
}

}  // namespace index_build
