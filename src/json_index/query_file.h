// The query file: every symbol of a JSON index cache in search order (name,
// path, start line), stamped with the run that produced it. On disk, as the
// query sidecar, it ties the cache to its lookup file and holds no symbols.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph/model.h"
#include "json_index/cache_file.h"
#include "support/result.h"

namespace json_index {

inline constexpr std::string_view kQueryKind = "quor_code_intelligence_vrel_index_query";

struct IndexQueryFile {
  SidecarHeader header = sidecar_header(kQueryKind);
  std::optional<std::string> lookup_digest;  // written as null when absent
  std::vector<graph::CodeQueryHit> symbols;
};

// Never fails; `lookupDigest` absent.
IndexQueryFile build_index_query_file(const std::filesystem::path& repo_root, std::uint64_t max_files,
                                      bool summary_only, bool complete, std::string cache_digest,
                                      const IndexCacheFile& cache);

support::json::Value to_json(const IndexQueryFile& file);
support::Result<IndexQueryFile> parse_index_query(std::string_view text);

// Durable atomic write; the digest text of the bytes written.
support::Result<std::string> write_index_query(const std::filesystem::path& path, const IndexQueryFile& file);

}  // namespace json_index
