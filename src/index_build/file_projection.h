// One scanned file turned into what the build stores about it: its path,
// classification, hashes, parse status, code graph and the manifest and
// export facts. Reads the file and calls the parser; touches no database.
// Re-entrant: only the caller's counters record is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph/model.h"
#include "index_build/manifest_scans.h"
#include "index_build/work_counters.h"
#include "path_classification/path_classification.h"
#include "workspace/residency.h"

namespace index_build {

// Per-build skip settings (read from the environment by the parse phase).
struct ParseSkipOptions {
  std::optional<std::uint64_t> max_file_bytes;
  std::uint64_t binary_probe_bytes = 0;
  bool skip_policy = false;
  bool operator==(const ParseSkipOptions&) const = default;
};

struct FileProjection {
  std::string path;  // repository-relative, "/"-joined, case kept
  path_classification::DeterministicPathClassificationV1 classification;
  std::string content_hash;    // "sha256:..." or "path_only:{size}:{nanos}"
  std::string modified_nanos;  // decimal
  std::string parse_status;    // "parsed", "skipped", "path_only"
  std::vector<PackageDependencyDraft> package_dependencies;
  std::vector<PackageManifestEntrypointDraft> manifest_entrypoints;
  std::vector<ExportSymbolDraft> exports;
  std::optional<std::string> language;
  std::optional<graph::ParsedFile> parsed;
  std::int64_t file_id = 0;
  std::uint64_t size_bytes = 0;
};

// True when the extension (after the last "." of the file name, not a
// leading dot), lower-cased, is in the binary-extension table.
bool has_binary_extension(const std::filesystem::path& path);

// None means skipped (reason in the counters) or unreadable.
std::optional<FileProjection> projection_for_candidate_with_counters(const std::filesystem::path& repo_root,
                                                                     const graph::FileCandidate& candidate,
                                                                     const ParseSkipOptions& options,
                                                                     SqlWorkCounters& counters,
                                                                     const workspace::SqlResidencyOptions& residency);

// No size limit, no probe, skip policy off, residency off, counters dropped.
std::optional<FileProjection> projection_for_candidate(const std::filesystem::path& repo_root,
                                                       const graph::FileCandidate& candidate);

}  // namespace index_build
