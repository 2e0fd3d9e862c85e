/*
 * Checks the way from text to stored search terms: normalising a name, splitting text into terms,
 * choosing a page size and filling the symbol_terms table. The first three are table tests on
 * plain functions. The rest use TermsDb, which holds one file whose path adds terms to each
 * symbol, and add symbols before asking for the table to be ensured. What happens then depends on
 * both the stored marker and the rows already present, and a failure must leave neither a partial
 * table nor a marker.
 */
#include "index_build/symbol_terms.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "index_build/artifact_metadata.h"
#include "sql_index/schema.h"
#include "test_support.h"

namespace {

using index_build::normalize_term;
using index_build::terms_for;
using Terms = std::vector<std::string>;

// Characters other than ASCII letters, digits, '_' and '-' are dropped without splitting the text,
// so "a b/c\td" becomes "abcd". The case with a NUL passes its length, since the constructor would
// otherwise stop at the NUL.
TEST(NormalizeTerm, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Foo.Bar_baz-2", "foobar_baz-2"},
      {"\xc3\xa9\xc3\xa8", ""},  // only non-ASCII letters
      {"", ""},
      {"a b/c\td", "abcd"},
      {"Get-Value_X", "get-value_x"},
      {std::string("a\0b", 3), "ab"},
      {"\xff\xfeZz", "zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_term(c.in), c.out) << c.in;
}

// Unlike normalising, this splits at '_' and '-' too, then lowers, sorts and removes duplicates.
// Runs of one character are dropped, so "A-B" gives nothing. A change of case does not split:
// "FooBar_baz" gives "foobar" and "baz".
TEST(TermsFor, Table) {
  struct Case {
    std::string in;
    Terms out;
  } cases[] = {
      {"src/FooBar_baz.ts", {"baz", "foobar", "src", "ts"}},
      {"a", {}},
      {"_", {}},
      {"A-B", {}},
      {"AB_CD", {"ab", "cd"}},
      {"parser src/parser.ts", {"parser", "src", "ts"}},
      {"x\xc3\xa9yz", {"yz"}},  // non-ASCII ends a run
      {"Zz zz ZZ", {"zz"}},
      {"b2 a1 B2", {"a1", "b2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms_for(c.in), c.out) << c.in;
}

// The first variable decides whenever it is set, even if it is unusable: "abc" with "77" gives
// 1024, not 77. Zero, negative numbers and a leading space also give 1024, while a plus sign is
// accepted.
TEST(SymbolTermsBatchSize, Table) {
  struct Case {
    const char* rows;
    const char* size;
    std::size_t expected;
  } cases[] = {
      {nullptr, nullptr, 1024}, {"0", nullptr, 1024},  {"-5", nullptr, 1024}, {"abc", nullptr, 1024},
      {"+64", nullptr, 64},     {nullptr, "77", 77},   {"abc", "77", 1024},   {"5", "77", 5},
      {" 5", nullptr, 1024},
  };
  for (const auto& c : cases) {
    // Each pass sets or clears both variables, so no value carries over from the case before.
    if (c.rows) setenv("QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS", c.rows, 1); else unsetenv("QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS");
    if (c.size) setenv("QUOR_SQL_INDEX_SYMBOL_TERM_BATCH_SIZE", c.size, 1);
    else unsetenv("QUOR_SQL_INDEX_SYMBOL_TERM_BATCH_SIZE");
    EXPECT_EQ(index_build::symbol_terms_batch_size(), c.expected) << (c.rows ? c.rows : "-") << (c.size ? c.size : "-");
  }
  // Clears both so that later tests in this process start from the default size.
  unsetenv("QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS");
  unsetenv("QUOR_SQL_INDEX_SYMBOL_TERM_BATCH_SIZE");
}

struct TermsDb {
  test_support::TempDir dir;
  sql_index::Connection db = sql_index::Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::create).value();
  TermsDb() {
    EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(db, false).ok());
    // The epoch row goes in first because the file row refers to it. The path supplies the terms
    // "src", "parser" and "ts".
    EXPECT_TRUE(db.exec("INSERT INTO source_epochs VALUES (1, 'e', '/r', 'm', 1, 'p', 'v', 10, 1, 1, 1);"
                        "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                        "parse_status, updated_at_ms, source_epoch_id) "
                        "VALUES (1, 'src/parser.ts', 'h', 1, '1', 'typescript', 'parsed', 1, 1)")
                    .ok());
  }
  void add_symbols(int count) {
    // One transaction for the whole batch avoids a commit per row, which matters with 2500 symbols
    // on disk.
    ASSERT_TRUE(db.exec("BEGIN").ok());
    for (int i = 1; i <= count; ++i) {
      // The first symbol shares its name with a path term, which tests that a term is stored once
      // per symbol.
      std::string name = i == 1 ? "parser" : "Sym" + std::to_string(i);
      ASSERT_TRUE(db.execute("INSERT INTO nodes(node_id, file_id, stable_key, kind, display_name) "
                             "VALUES (?1, 1, ?2, 'function', ?3)",
                             i, "k" + std::to_string(i), name)
                      .ok());
      ASSERT_TRUE(db.execute("INSERT INTO symbols(symbol_id, node_id, file_id, name, name_norm, kind, start_line, end_line) "
                             "VALUES (?1, ?1, 1, ?2, ?3, 'function', 1, 1)",
                             i, name, normalize_term(name))
                      .ok());
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
  }
  std::int64_t count(const char* sql) { return db.query_int64(sql).value(); }
  std::string marker() {
    auto v = index_build::artifact_metadata_value(db, "symbolTermsMaterialized").value();
    // A visible placeholder keeps a missing marker apart from a stored value in failure messages.
    return v ? *v : "<absent>";
  }
};

TEST(EnsureSymbolTerms, NoSymbolsMarksWithoutRebuild) {
  TermsDb t;
  ASSERT_TRUE(index_build::ensure_symbol_terms_materialized(t.db).ok());
  // With no symbols an empty table is already complete, so the marker is set at once.
  EXPECT_EQ(t.marker(), "1");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM symbol_terms"), 0);
}

TEST(EnsureSymbolTerms, RebuildsInPagesWithSharedTermsOnce) {
  TermsDb t;
  t.add_symbols(2500);
  // 2500 symbols in pages of 1000 make two full pages and a last one of 500, so both page
  // boundaries and a short page are covered.
  setenv("QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS", "1000", 1);
  // The marker claims the table is done while it is empty and symbols exist. The call has to
  // rebuild anyway, so the marker alone does not settle it.
  ASSERT_TRUE(index_build::set_artifact_metadata(t.db, "symbolTermsMaterialized", "1").ok());
  ASSERT_TRUE(index_build::ensure_symbol_terms_materialized(t.db).ok());
  unsetenv("QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS");
  EXPECT_EQ(t.marker(), "1");
  // parser in src/parser.ts: parser once, src, ts; each SymN: symN, parser, src, ts.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM symbol_terms WHERE node_id = 1"), 3);
  // 2499 symbols with 4 terms each plus 3 for the first make 9999 rows; a page read twice or
  // skipped would change the total.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM symbol_terms"), 3 + 4 * 2499);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM symbol_terms WHERE term_kind <> 'name' OR weight <> 1.0"), 0);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'symbol_terms_term'"), 1);
  // No transaction may remain open after the last page.
  EXPECT_TRUE(t.db.is_autocommit());
}

TEST(EnsureSymbolTerms, UnmarkedNonEmptyTableIsAdopted) {
  TermsDb t;
  t.add_symbols(3);
  ASSERT_TRUE(t.db.exec("INSERT INTO symbol_terms VALUES ('only', 1, 1, 'name', 1.0)").ok());
  ASSERT_TRUE(index_build::set_artifact_metadata(t.db, "symbolTermsMaterialized", "0").ok());
  ASSERT_TRUE(index_build::ensure_symbol_terms_materialized(t.db).ok());
  EXPECT_EQ(t.marker(), "1");
  // The single planted row is still alone. A rebuild for these three symbols would have left 3 + 4
  // + 4 = 11 rows.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM symbol_terms"), 1);
}

TEST(EnsureSymbolTerms, FailureInsidePagesRollsBackAndRestoresIndex) {
  TermsDb t;
  t.add_symbols(3);
  // The trigger makes the first insert into the table fail, which stops the build after it has
  // begun.
  ASSERT_TRUE(t.db.exec("CREATE TRIGGER boom BEFORE INSERT ON symbol_terms BEGIN SELECT RAISE(ABORT, 'boom'); END;").ok());
  auto status = index_build::ensure_symbol_terms_materialized(t.db);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "sqlite error: boom");
  EXPECT_TRUE(t.db.is_autocommit());
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'symbol_terms_term'"), 1);
  // Without a marker, the failed build cannot pass for a finished one.
  EXPECT_EQ(t.marker(), "<absent>");
}

}  // namespace
