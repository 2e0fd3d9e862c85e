// The file manifest sidecar: every path the scan recorded (sources, files
// in unsupported languages, generated artifacts, excluded entries) with its
// coverage kind and metadata. Written only; this system never reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "support/result.h"

namespace json_index {

inline constexpr std::string_view kFileManifestKind = "quor_code_intelligence_vrel_file_manifest";
inline constexpr std::string_view kFileManifestContract = "VrelCodeGraphCommonFileManifestV1";

struct CommonFileManifestStats {
  std::uint64_t supported_source_file_count = 0;
  std::uint64_t unsupported_language_file_count = 0;
  std::uint64_t parse_skipped_file_count = 0;
  std::uint64_t excluded_entry_count = 0;
  graph::CountMap by_extension;
  graph::CountMap by_kind;
};

struct CommonFileManifestFile {
  std::string kind = std::string(kFileManifestKind);
  std::uint32_t schema_version = 1;
  std::string producer;
  std::string contract = std::string(kFileManifestContract);
  std::string repo_root_real_path;
  std::uint64_t max_files = 0;
  bool complete = false;
  std::optional<std::string> cache_digest;  // written as null when absent
  std::string entries_digest;               // digest of the compact entries array
  CommonFileManifestStats stats;
  std::vector<graph::CommonFileManifestEntry> entries;
};

CommonFileManifestFile build_common_file_manifest_file(const std::filesystem::path& repo_root,
                                                       std::uint64_t max_files, bool complete,
                                                       std::optional<std::string> cache_digest,
                                                       std::vector<graph::CommonFileManifestEntry> entries);

support::json::Value to_json(const CommonFileManifestFile& manifest);

// Durable atomic write; the digest text of the bytes written.
support::Result<std::string> write_common_file_manifest(const std::filesystem::path& path,
                                                        const CommonFileManifestFile& manifest);

}  // namespace json_index
