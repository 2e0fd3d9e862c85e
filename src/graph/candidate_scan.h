// The repository scan: one walk over a repository's tree that sorts every
// entry into refused entries, supported source candidates, generated source
// artifacts, generated evaluation reports and files in no supported
// language, and accounts for what it left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model.h"
#include "support/json.h"

namespace graph {

// The scan's account of what it covered. JSON keys in declared order; the
// two optional keys are left out when absent.
struct CoverageReport {
  std::uint64_t supported_file_count = 0;
  std::uint64_t unsupported_language_file_count = 0;
  std::uint64_t parse_skipped_file_count = 0;  // left at 0 by the scan
  std::uint64_t excluded_entry_count = 0;
  std::uint64_t max_files = 0;
  bool truncated = false;
  CountMap unsupported_extension_counts;
  CountMap excluded_entry_counts;
  std::vector<std::string> unsupported_examples;  // first 8, walk order
  std::vector<std::string> excluded_examples;     // first 8, walk order
  std::optional<std::string> manifest_digest;
  std::optional<std::uint64_t> manifest_entry_count;
  bool operator==(const CoverageReport&) const = default;
};

// One file-manifest entry. JSON: all nine keys, absent values as null.
struct CommonFileManifestEntry {
  std::string file_path;
  std::string entry_type;  // "file" or "directory"
  std::optional<std::string> extension;
  std::optional<std::string> language;
  std::string coverage_kind;
  std::optional<std::string> exclusion_reason;
  std::optional<CacheFactsLevel> facts_level;
  std::optional<std::uint64_t> size_bytes;
  std::optional<u128> modified_nanos;
  bool operator==(const CommonFileManifestEntry&) const = default;
};

Value to_json(const CoverageReport& r);
Value to_json(const CommonFileManifestEntry& e);
// Readers (throw support::json::ReadError).
CoverageReport read_coverage_report(const Value& v);
CommonFileManifestEntry read_common_file_manifest_entry(const Value& v);

struct FileCandidateScan {
  std::vector<FileCandidate> candidates;  // walk order, at most max_files
  CoverageReport coverage;
  std::vector<CommonFileManifestEntry> manifest_entries;  // sorted by file_path bytes
  // Regular files met that did not become candidates (refused entries aside).
  std::uint64_t non_candidate_file_count = 0;
  bool truncated = false;
};

// Walks `root` (symbolic links not followed, except a root that links to a
// directory) and never fails: walk errors become "walk_error:{}" warnings and
// reaching the limit appends "max_files_reached:{}" and ends the walk. Links
// whose target lies outside the root are named at the end as
// "skipped_symlink_outside_repo" (see `append_skipped_paths`).
FileCandidateScan collect_file_candidates(const std::filesystem::path& root, std::uint64_t max_files,
                                          std::vector<std::string>& warnings);

// The `count` files skipped for one reason, named: "{code}:{count}:{path}"
// for each of the first `kMaxNamedSkips` of `first_paths`, then
// "{code}:{count}:+{rest} more" for those not named.
inline constexpr std::size_t kMaxNamedSkips = 100;
void append_skipped_paths(std::vector<std::string>& warnings, std::string_view code,
                          const std::vector<std::string>& first_paths, std::size_t count);

// The name filter: false when the entry's name is one of the always-ignored
// names, or the entry is a directory named on the extra ignore list. The
// entry's own type counts (a link to a directory is no directory).
bool should_visit_entry(const std::filesystem::directory_entry& entry);
// The same rule on a name and type, with the extra ignore list given.
bool should_visit_name(std::string_view name, bool is_directory,
                       std::span<const std::string> extra_ignore_dirs);

// Why the walk would not make a candidate of a regular file at `relative`
// ("/"-joined, under `root`, of a supported language), by its own rules:
// "excluded_entry:{name}" for the root, a directory on the way or the file
// refused by name, "generated_source_artifact" or
// "generated_eval_report_artifact", "not_regular_file" for a pipe, socket
// or device there (not a folder). None when the walk takes it (the file limit aside).
std::optional<std::string> scan_exclusion(const std::filesystem::path& root, std::string_view relative);

// Paths of bundled web resources and generated clients (backslashes read as
// "/", ASCII case ignored).
bool is_generated_source_artifact_path(std::string_view relative_path);

// A manifest entry for a walked path; for entry type "file" the size and
// modification time come from file_fingerprint when it succeeds.
CommonFileManifestEntry manifest_entry_for_path(const std::filesystem::path& walked,
                                                const std::filesystem::path& root, std::string_view entry_type,
                                                std::string_view coverage_kind,
                                                std::optional<std::string_view> language,
                                                std::optional<CacheFactsLevel> facts_level,
                                                std::optional<std::string> exclusion_reason);

// Counts one refused entry: its name in the counts, its relative path in the
// examples while fewer than 8.
void record_excluded(CoverageReport& report, const std::filesystem::directory_entry& entry,
                     const std::filesystem::path& root);

// The extra ignored directory names from a QUOR_INDEX_EXTRA_IGNORE_DIRS value
// (null when unset): split at ",", trimmed, empty pieces dropped; a value
// that is not valid UTF-8 gives none.
std::vector<std::string> parse_extra_ignore_dirs(const char* raw);
// The process-wide list, read from the environment once on first use.
const std::vector<std::string>& extra_ignore_dirs();

}  // namespace graph
