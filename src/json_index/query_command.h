// `run_query`, the body of the `query` subcommand: a substring search over a
// repository's symbols from the artifacts `index` left beside its cache,
// optionally after proving by file metadata that they still fit. Reads
// only; never parses a source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graph/model.h"
#include "json_index/reports.h"
#include "support/result.h"

namespace json_index {

inline constexpr std::string_view kQueryReportKind = "quor_code_intelligence_vrel_query_report";

struct CodeQueryReport {
  std::string kind = std::string(kQueryReportKind);
  std::uint32_t schema_version = 1;
  std::string producer;
  std::string repo_path;
  graph::u128 duration_ms = 0;
  std::string query;
  std::uint64_t result_count = 0;
  std::vector<graph::CodeQueryHit> results;
  std::map<std::string, std::uint64_t> result_facts_level_counts;
  CacheReport cache;
  std::string readiness_status;
  std::string index_freshness;
  bool source_writes = false;
  std::vector<std::string> warnings;
};

CodeQueryReport empty_query_report(const std::filesystem::path& repo_root, graph::u128 duration_ms,
                                   std::string query, CacheReport cache, std::string readiness_status,
                                   std::string index_freshness, std::vector<std::string> warnings);

// Fails only when the repository path cannot be canonicalized, or when a
// sidecar that exists cannot be read or parsed, or the cache has to be read
// and cannot be.
support::Result<CodeQueryReport> run_query(const std::filesystem::path& repo_path, std::string_view query,
                                           std::uint64_t max_files, const std::filesystem::path& cache_path,
                                           bool trust_cache, bool verify_cache_metadata, std::uint64_t limit);

support::json::Value to_json(const CodeQueryReport& report);

}  // namespace json_index
