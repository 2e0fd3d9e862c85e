// The seeds of an impact analysis: the stable keys a caller names and the
// nodes of each changed file, as one ordered list without repeats; and the
// edge kinds an impact walk follows.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace query {

// "calls", "imports", "tests", "documents", "contains", "defines",
// "references": a new list on every call.
std::vector<std::string> impact_edge_kinds();

// Appends `key` to `seeds` unless `seen` already holds it.
void push_seed(std::vector<std::string>& seeds, std::set<std::string>& seen, std::string key);

// The changed stable keys in byte order, then for each changed path (as
// given, not de-duplicated) "file:{path}" and, when that file node exists,
// at most `per_path_limit` (0 counts as 1) of the file's nodes: symbols,
// modules, the file node, other kinds, each by start line then stable key.
// The first SQLite error is returned; no partial list. With `unknown`, each
// changed stable key and path the index does not hold is named there once,
// as "changed_stable_key_not_in_index:{key}" or
// "changed_path_not_in_index:{path}", keys first.
support::Result<std::vector<std::string>> expand_path_to_symbol_seeds(
    sql_index::Connection& connection, const std::vector<std::string>& changed_paths,
    const std::vector<std::string>& changed_stable_keys, std::uint64_t per_path_limit,
    std::vector<std::string>* unknown = nullptr);

}  // namespace query
