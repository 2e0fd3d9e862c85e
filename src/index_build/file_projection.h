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
#include "residency/residency.h"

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

// What became of one candidate beyond its projection: why an attempted
// file gave none (it then counts as failed), and whether its tree-sitter
// parse ran out of its work budget and fell back.
enum class DroppedCandidate : std::uint8_t { none, invalid_utf8, unreadable, vanished, binary, too_large };
struct CandidateOutcome {
  DroppedCandidate dropped = DroppedCandidate::none;
  bool parse_budget_fallback = false;
};

// None means skipped by a rule (reason in the counters) or dropped: a file
// that vanished, cannot be read or is not UTF-8 counts as attempted and
// failed, so attempted = succeeded + failed.
std::optional<FileProjection> projection_for_candidate_with_counters(const std::filesystem::path& repo_root,
                                                                     const graph::FileCandidate& candidate,
                                                                     const ParseSkipOptions& options,
                                                                     SqlWorkCounters& counters,
                                                                     const residency::SqlResidencyOptions& residency,
                                                                     CandidateOutcome* outcome = nullptr);

// Why the skip policy of `options` leaves the candidate out before its text
// is read, by the checks the projection runs: "generated_source_artifact",
// "too_large", "binary_extension" or "binary_content". None when the policy
// is off or lets the file be read (also when its metadata cannot be read).
std::optional<std::string> skip_policy_refusal(const std::filesystem::path& repo_root,
                                               const graph::FileCandidate& candidate, const ParseSkipOptions& options);

// No size limit, no probe, skip policy off, residency off, counters dropped.
std::optional<FileProjection> projection_for_candidate(const std::filesystem::path& repo_root,
                                                       const graph::FileCandidate& candidate);

}  // namespace index_build
