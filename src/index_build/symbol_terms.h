// The search vocabulary of the index: the one key names are compared under,
// the search terms of a text, and the batched rebuild of `symbol_terms`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

// ASCII letters (lower-cased), ASCII digits, "_" and "-"; every other
// character dropped. "Foo.Bar_baz-2" gives "foobar_baz-2".
std::string normalize_term(std::string_view text);

// Maximal runs of ASCII letters and digits, lower-cased, at least two
// characters long, distinct and in ascending byte order.
// "src/FooBar_baz.ts" gives baz, foobar, src, ts.
std::vector<std::string> terms_for(std::string_view text);

// Batch size of the rebuild: QUOR_SQL_SYMBOL_TERMS_BATCH_ROWS when set,
// else QUOR_SQL_INDEX_SYMBOL_TERM_BATCH_SIZE; unset, unreadable or 0 gives
// 1024 (a set but unreadable first variable does not fall back).
std::size_t symbol_terms_batch_size();

// Rebuilds `symbol_terms` from `symbols` when it is empty while symbols
// exist, adopts a non-empty unmarked table, and marks the table complete
// ("symbolTermsMaterialized" "1"). Runs on the caller's connection; the
// rebuild holds an IMMEDIATE transaction for its whole run.
support::Status ensure_symbol_terms_materialized(sql_index::Connection& connection);

}  // namespace index_build
