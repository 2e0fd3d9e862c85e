// Candidate memory: what the dead-code and the reuse memories share. Each
// keeps a table that records, per stable candidate key, since when and in
// how many epochs a candidate has been produced; each rewrites its rows once
// per epoch and reads one key's row back as an advisory report feature.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace maintenance_candidates {

// One counter of a memory record: its column in the memory's table, its key
// in the report feature and the member that holds it. A memory declares its
// counters once, in column order; the feature and the key lookup read them.
template <class Memory>
struct MemoryCounter {
  std::string_view column;
  std::string_view key;
  std::int64_t Memory::*member;
};

// The members every memory's report feature holds: the key and the policy
// version, marked advisory, without authority and report only.
support::json::Value memory_feature_base(std::string_view policy_version, std::string_view stable_candidate_key);

// A memory's report feature: the base members and its counters by key. Keys
// in byte order, as every stored feature writes them.
template <class Memory, std::size_t N>
support::json::Value memory_feature_json(std::string_view policy_version, const Memory& memory,
                                         const std::array<MemoryCounter<Memory>, N>& counters) {
  support::json::Value v = memory_feature_base(policy_version, memory.stable_candidate_key);
  for (const MemoryCounter<Memory>& counter : counters) v.set(std::string(counter.key), memory.*(counter.member));
  return support::json::sorted_keys(std::move(v));
}

// The lookup of one key's row in `table`: the key, then the counters'
// columns in their order, with the key bound as ?1.
template <class Memory, std::size_t N>
std::string memory_select(std::string_view table, const std::array<MemoryCounter<Memory>, N>& counters) {
  std::string out(R"sql(SELECT stable_candidate_key)sql");
  for (const MemoryCounter<Memory>& counter : counters) out.append(", ").append(counter.column);
  out.append(R"sql( FROM )sql").append(table).append(R"sql( WHERE stable_candidate_key = ?1)sql");
  return out;
}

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
// missing), then `select` (memory_select of the same counters) with the key
// as ?1, whose row fills the key and the counters. The zero memory holding
// the key when the key has no row.
template <class Memory, std::size_t N>
support::Result<Memory> memory_of_key(sql_index::Connection& connection, std::string_view schema,
                                      std::string_view select, const std::array<MemoryCounter<Memory>, N>& counters,
                                      std::string_view stable_candidate_key) {
  QUOR_TRY_STATUS(connection.exec(schema));
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(select));
  QUOR_TRY_STATUS(stmt->bind_all(stable_candidate_key));
  QUOR_TRY(bool row, stmt->step());
  Memory memory;
  memory.stable_candidate_key = std::string(stable_candidate_key);
  if (row) {
    stmt->read_columns(0, memory.stable_candidate_key);
    for (std::size_t i = 0; i < N; ++i) stmt->read_columns(static_cast<int>(i + 1), memory.*(counters[i].member));
  }
  QUOR_TRY_STATUS(stmt->reset());
  return memory;
}

}  // namespace maintenance_candidates
