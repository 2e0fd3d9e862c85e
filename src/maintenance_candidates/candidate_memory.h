// Candidate memory: what the dead-code and the reuse memories share. Each
// keeps a table that records, per stable candidate key, since when and in
// how many epochs a candidate has been produced; each rewrites its rows once
// per epoch and reads one key's row back as an advisory report feature.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace maintenance_candidates {

// A memory's report feature: its counters by name, the key and the policy
// version, marked advisory, without authority and report only. Keys in
// byte order, as every stored feature writes them.
support::json::Value memory_feature_json(std::string_view policy_version, std::string_view stable_candidate_key,
                                         std::initializer_list<std::pair<std::string_view, std::int64_t>> counters);

// The feature stored with a row: the candidate as the epoch saw it, with
// the memory's own members in `extra`. Keys in byte order.
support::json::Value observation_feature_json(
    std::string_view policy_version, std::string_view source_epoch_hash, std::string_view stable_candidate_key,
    std::string_view candidate_kind, std::int64_t weak_label_agreement,
    std::initializer_list<std::pair<std::string_view, support::json::Value>> extra);

// Rewrites a memory's rows for the epoch: `schema` runs first (the table is
// created when missing), then every row of `select` is read by
// `read(statement)` into a Row, and `upsert` runs once for each Row, bound by
// `bind(statement, row)`. The rows are all read before the first write.
template <class Row, class Read, class Bind>
support::Status rewrite_each(sql_index::Connection& connection, std::string_view schema, std::string_view select,
                             std::string_view upsert, Read read, Bind bind) {
  QUOR_TRY_STATUS(connection.exec(schema));
  std::vector<Row> rows;
  {
    QUOR_TRY(sql_index::Statement stmt, connection.prepare(select));
    while (true) {
      QUOR_TRY(bool row, stmt.step());
      if (!row) break;
      rows.push_back(read(stmt));
    }
  }
  QUOR_TRY(sql_index::Statement stmt, connection.prepare(upsert));
  for (const Row& row : rows) {
    QUOR_TRY_STATUS(stmt.reset());
    QUOR_TRY_STATUS(bind(stmt, row));
    QUOR_TRY_STATUS(stmt.run());
  }
  return {};
}

// The memory of one key: `schema` runs first (the table is created when
// missing), then `select` with the key as ?1; `read(statement, memory)` fills
// the memory from the row. The zero memory holding the key when the key has
// no row.
template <class Memory, class Read>
support::Result<Memory> memory_of_key(sql_index::Connection& connection, std::string_view schema,
                                      std::string_view select, std::string_view stable_candidate_key, Read read) {
  QUOR_TRY_STATUS(connection.exec(schema));
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(select));
  QUOR_TRY_STATUS(stmt->bind_all(stable_candidate_key));
  QUOR_TRY(bool row, stmt->step());
  Memory memory;
  memory.stable_candidate_key = std::string(stable_candidate_key);
  if (row) read(*stmt, memory);
  QUOR_TRY_STATUS(stmt->reset());
  return memory;
}

}  // namespace maintenance_candidates
