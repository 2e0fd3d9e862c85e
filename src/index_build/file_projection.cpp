// One candidate file to a FileProjection. The cheap checks (generated
// directory, size, binary extension) run before any read; the binary probe
// reads at most `binary_probe_bytes` with a single read call; only then is
// the whole file read and parsed. Cold files of external repositories may
// be reduced to their path without being read. Every duration is measured
// per file and truncated to whole milliseconds before it is added.
#include "index_build/file_projection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/parse_driver.h"
#include "graph/parser_tree_sitter.h"
#include "graph/utilities.h"
#include "index_build/crash_safety.h"
#include "index_build/stable_ids.h"
#include "support/text.h"

namespace index_build {

namespace {

// The parts of a parse result no writer reads (the query hits of the JSON
// index and the parser's per-edge labels), freed before the result waits
// for the write.
void release_unwritten_parse_fields(graph::ParsedFile& parsed) {
  std::vector<graph::CodeQueryHit>().swap(parsed.query_symbols);
  for (graph::CodeEdge& edge : parsed.edges) {
    std::string().swap(edge.edge_source);
    std::string().swap(edge.resolution_status);
    std::string().swap(edge.precision_class);
    std::string().swap(edge.source_node_type);
    std::string().swap(edge.file_path);
  }
}

using Clock = std::chrono::steady_clock;

bool binary_extension(std::string_view ext) {
  static constexpr std::string_view kTable[] = {
      "a",    "o",    "gz",   "xz",   "7z",   "so",   "db",    "png",   "jpg",   "gif",    "bmp",     "ico",
      "ttf",  "otf",  "eot",  "zip",  "tar",  "bz2",  "rar",   "pdf",   "doc",   "xls",    "mp3",     "mp4",
      "wav",  "avi",  "mov",  "flv",  "ogg",  "exe",  "dll",   "lib",   "pyc",   "pyo",    "sum",     "jpeg",
      "icns", "webp", "woff", "docx", "xlsx", "pptx", "webm",  "wasm",  "lock",  "woff2",  "dylib",   "class",
      "sqlite", "sqlite3"};
  return std::find(std::begin(kTable), std::end(kTable), ext) != std::end(kTable);
}

// A zero-filled buffer, one read call: binary when a byte read is 0. A
// file replaced by a pipe since the walk must not block the open (the read
// that follows refuses it).
bool probe_is_binary(const std::filesystem::path& path, std::uint64_t probe_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::vector<char> buffer(static_cast<std::size_t>(probe_bytes), 0);
  ssize_t n = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (n <= 0) return false;
  return std::find(buffer.begin(), buffer.begin() + n, '\0') != buffer.begin() + n;
}

void fill_identity(FileProjection& p, const graph::FileCandidate& candidate) {
  p.file_id = stable_id("file", p.path);
  p.classification = path_classification::classify_normalized_path(path_classification::normalize_path(p.path),
                                                                   candidate.language);
  p.language = std::string(candidate.language);
}

}  // namespace

bool has_binary_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return binary_extension(support::ascii_lower(support::utf8_lossy(std::string_view(name).substr(dot + 1))));
}

namespace {

// An attempted candidate that gave no projection: counted as failed, with
// the reason taken from the error when there is one.
std::optional<FileProjection> dropped(const support::Error* error, DroppedCandidate reason, SqlWorkCounters& counters,
                                      CandidateOutcome* outcome) {
  if (error != nullptr) {
    reason = error->kind == support::ErrorKind::not_found ? DroppedCandidate::vanished : DroppedCandidate::unreadable;
  }
  ++counters.parse_failed_files;
  if (outcome != nullptr) outcome->dropped = reason;
  return std::nullopt;
}

// The checks that need no read: generated directory, size, extension.
bool skipped_before_read(const FileProjection& p, const graph::FileCandidate& candidate,
                         const ParseSkipOptions& options, SqlWorkCounters& counters, CandidateOutcome* outcome) {
  if (graph::is_generated_source_artifact_path(p.path)) {
    ++counters.files_skipped_by_directory;
    return true;
  }
  if (options.max_file_bytes && p.size_bytes > *options.max_file_bytes) {
    ++counters.files_skipped_by_size;
    counters.bytes_skipped_by_size += p.size_bytes;
    if (outcome != nullptr) outcome->dropped = DroppedCandidate::too_large;
    return true;
  }
  if (has_binary_extension(candidate.path)) {
    ++counters.files_skipped_by_extension;
    return true;
  }
  return false;
}

// Set for files of external repositories that default to the cold tier.
std::optional<residency::SqlColdProjectionMode> cold_projection_mode(const std::string& path,
                                                                     const residency::SqlResidencyOptions& residency) {
  if (residency.mode != residency::SqlResidencyMode::off && path.starts_with("external-repos/") &&
      residency.external_default_tier == residency::SqlResidencyTier::cold) {
    return residency.cold_projection;
  }
  return std::nullopt;
}

// The file reduced to its path, never read; counted as attempted and failed.
FileProjection path_only_projection(FileProjection p, const graph::FileCandidate& candidate,
                                    SqlWorkCounters& counters) {
  ++counters.parse_attempted_files;
  ++counters.parse_failed_files;
  fill_identity(p, candidate);
  p.content_hash = "path_only:" + std::to_string(p.size_bytes) + ":" + p.modified_nanos;
  p.parse_status = "path_only";
  return p;
}

bool skipped_by_binary_probe(const graph::FileCandidate& candidate, const ParseSkipOptions& options,
                             SqlWorkCounters& counters, CandidateOutcome* outcome) {
  auto start = Clock::now();
  bool binary = options.binary_probe_bytes > 0 && probe_is_binary(candidate.path, options.binary_probe_bytes);
  counters.binary_probe_ms += elapsed_ms(start);
  if (!binary) return false;
  ++counters.files_skipped_by_binary_probe;
  if (outcome != nullptr) outcome->dropped = DroppedCandidate::binary;
  return true;
}

// Parses the content into `p`; a structure-only cold file keeps only its
// import edges. `p.content_hash` is already the content's hash.
void parse_content(FileProjection& p, const std::filesystem::path& repo_root, const graph::FileCandidate& candidate,
                   const std::string& content, std::optional<residency::SqlColdProjectionMode> cold,
                   SqlWorkCounters& counters, CandidateOutcome* outcome) {
  fault_point("parse");
  auto parse_start = Clock::now();
  const std::uint64_t budget_fallbacks = graph::parse_budget_fallbacks_on_this_thread();
  auto parse = graph::parse_file_from_content(repo_root, candidate, content, false, p.content_hash);
  if (outcome != nullptr) outcome->parse_budget_fallback = graph::parse_budget_fallbacks_on_this_thread() != budget_fallbacks;
  counters.parser_facts_ms += elapsed_ms(parse_start);
  if (!parse) {
    p.parse_status = "skipped";
    ++counters.parse_failed_files;
    return;
  }
  graph::ParsedFile parsed = std::move(*parse);
  if (cold == residency::SqlColdProjectionMode::structure_only) {
    std::erase_if(parsed.edges, [](const graph::CodeEdge& e) { return e.edge_type != "imports"; });
    parsed.edge_count = parsed.edges.size();
    parsed.call_edge_count = 0;
  }
  ++counters.parse_succeeded_files;
  record_projection_density(parsed, counters);
  release_unwritten_parse_fields(parsed);
  p.parse_status = "parsed";
  p.parsed = std::move(parsed);
}

// Identity, and the manifest and export facts of the text.
void fill_content_facts(FileProjection& p, const graph::FileCandidate& candidate, const std::string& content) {
  fill_identity(p, candidate);
  if (p.path.ends_with("package.json")) {
    ManifestFacts facts = scan_package_manifest(p.path, content);
    p.package_dependencies = std::move(facts.dependencies);
    p.manifest_entrypoints = std::move(facts.entrypoints);
  }
  p.exports = scan_exports(p.path, content);
}

}  // namespace

std::optional<FileProjection> projection_for_candidate_with_counters(const std::filesystem::path& repo_root,
                                                                     const graph::FileCandidate& candidate,
                                                                     const ParseSkipOptions& options,
                                                                     SqlWorkCounters& counters,
                                                                     const residency::SqlResidencyOptions& residency,
                                                                     CandidateOutcome* outcome) {
  FileProjection p;
  p.path = graph::relative_path_text(candidate.path, repo_root);
  auto fingerprint = graph::file_fingerprint(candidate.path);
  if (!fingerprint.ok()) {
    ++counters.parse_attempted_files;
    return dropped(&fingerprint.error(), DroppedCandidate::none, counters, outcome);
  }
  p.size_bytes = fingerprint->size_bytes;
  p.modified_nanos = support::json::u128_to_string(fingerprint->modified_nanos);
  if (options.skip_policy && skipped_before_read(p, candidate, options, counters, outcome)) return std::nullopt;

  std::optional<residency::SqlColdProjectionMode> cold = cold_projection_mode(p.path, residency);
  if (cold == residency::SqlColdProjectionMode::path_only) {
    return path_only_projection(std::move(p), candidate, counters);
  }
  if (options.skip_policy && skipped_by_binary_probe(candidate, options, counters, outcome)) return std::nullopt;

  ++counters.parse_attempted_files;
  auto read_start = Clock::now();
  auto content = graph::read_source_file_bytes(candidate.path);
  counters.read_ms += elapsed_ms(read_start);
  if (!content.ok()) return dropped(&content.error(), DroppedCandidate::none, counters, outcome);
  if (!support::is_valid_utf8(*content)) return dropped(nullptr, DroppedCandidate::invalid_utf8, counters, outcome);
  counters.input_bytes_read += content->size();

  // Hashed once: the stored hash and the module node's hash both take it.
  p.content_hash = graph::content_hash(*content);
  parse_content(p, repo_root, candidate, *content, cold, counters, outcome);
  fill_content_facts(p, candidate, *content);
  return p;
}

std::optional<std::string> skip_policy_refusal(const std::filesystem::path& repo_root,
                                               const graph::FileCandidate& candidate, const ParseSkipOptions& options) {
  if (!options.skip_policy) return std::nullopt;
  FileProjection p;
  p.path = graph::relative_path_text(candidate.path, repo_root);
  auto fingerprint = graph::file_fingerprint(candidate.path);
  if (!fingerprint.ok()) return std::nullopt;
  p.size_bytes = fingerprint->size_bytes;
  SqlWorkCounters counters;
  if (skipped_before_read(p, candidate, options, counters, nullptr)) {
    if (counters.files_skipped_by_directory) return std::string("generated_source_artifact");
    if (counters.files_skipped_by_size) return std::string("too_large");
    return std::string("binary_extension");
  }
  if (skipped_by_binary_probe(candidate, options, counters, nullptr)) return std::string("binary_content");
  return std::nullopt;
}

std::optional<FileProjection> projection_for_candidate(const std::filesystem::path& repo_root,
                                                       const graph::FileCandidate& candidate) {
  SqlWorkCounters counters;
  return projection_for_candidate_with_counters(repo_root, candidate, ParseSkipOptions{}, counters,
                                                residency::SqlResidencyOptions{});
}

}  // namespace index_build
