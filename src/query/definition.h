// Definition lookup: where a name or a stable key is defined. Exact matches
// only (stable key or normalized symbol name, then the qualified name in
// any ASCII letter case); answered as a symbol-search report with op
// "define".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "query/runtime.h"
#include "query/symbol_search.h"
#include "support/result.h"

namespace query {

support::Result<SqlQuerySymbolsReport> define_sql_with_runtime(const std::filesystem::path& artifact_root,
                                                               std::string_view query, std::uint64_t limit,
                                                               SqlQueryRuntime& runtime);

}  // namespace query
