// Stable 63-bit row ids: a function of a namespace and a key text only, so
// a rebuild of the same files writes the same ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

// First 8 bytes of SHA-256(namespace ":" key), big-endian, bit 63 cleared.
std::int64_t stable_id(std::string_view ns, std::string_view key);

// Whether the collision check runs: QUOR_SQL_COLLISION_CHECKS exactly "0"
// off, exactly "1" on, else on exactly when bulk projection is off. Read at
// every call.
bool collision_checks_enabled();

// A stable id for a row about to be written into `table`, tested against
// the stored rows ("SELECT stable_key FROM {table} WHERE {id_column} = ?1").
// A taken id warns "hash_collision:{table}:{key}:{attempt}" and tries
// "{key}:collision:{i}" for i = 1..99; after that it fails with
// "sqlite error: Query is not read-only". `table` and `id_column` are fixed
// names, never user text.
support::Result<std::int64_t> collision_safe_id(sql_index::Connection& connection, std::string_view table,
                                                std::string_view id_column, std::string_view key,
                                                std::string_view ns, std::vector<std::string>& warnings);

}  // namespace index_build
