// The read-only export of the stored fact graph: one file's rows, or every
// file's up to a limit, shaped into a graph object with one file object per
// file. It writes nothing and holds its own read-only connection for the
// length of one call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace fact_graph {

// One row of code_structure_fact_graph_files as the export reads it.
struct FactGraphFileRow {
  std::int64_t file_id = 0;
  std::string path;
  std::string file_ref;
  std::string graph_ref;
  std::string source_version;
  std::optional<std::string> language;
  std::string parser_engine;
  std::string parser_coverage;
  std::string freshness_status;
  std::optional<std::string> file_content_hash;
  std::optional<std::string> source_epoch_hash;
  support::json::Value fact_counts;
  support::json::Value emitted_fact_counts;
  std::vector<std::string> missing_capabilities;
  std::int64_t created_at_ms = 0;
};

// The parsed text, or `fallback` when it does not parse.
support::json::Value parse_json_or(std::string_view text, support::json::Value fallback);
// Objects lose their null members, recursively; array elements stay in place.
support::json::Value without_nulls(const support::json::Value& v);

// The file object of one row; appends its warnings.
support::Result<support::json::Value> build_file(sql_index::Connection& connection, const FactGraphFileRow& row,
                                                 std::vector<std::string>& warnings);
// The graph object of the rows in the order given; appends its warnings.
support::Result<support::json::Value> build_graph(sql_index::Connection& connection, const std::string& repo_root,
                                                  const std::optional<std::string>& path,
                                                  const std::vector<FactGraphFileRow>& rows,
                                                  std::vector<std::string>& warnings);

// The export report (keys in byte order). Limit 0 means 500; any other value
// is capped at 1000.
support::Result<support::json::Value> code_structure_fact_graph_sql(const std::filesystem::path& artifact_root,
                                                                    const std::optional<std::string>& path,
                                                                    std::uint64_t limit);

}  // namespace fact_graph
