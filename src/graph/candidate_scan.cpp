// The repository scan.
//
// One depth-first walk over the tree with our own stack of directory
// iterators (not recursive_directory_iterator, whose error handling ends the
// whole walk at the first unreadable directory). Entry types come cached
// from the directory listing, so the only system call per entry is the stat
// of a file's fingerprint. Entries of one directory come in the order the
// file system lists them; a directory's own entry comes before its contents. Every entry, the root included, passes the name filter
// first; a refused directory is never opened. Symbolic links are seen as
// links: neither candidates nor descended into, except a root that links to
// a directory. Nothing fails the scan: errors become warnings and the walk
// goes on. The manifest is sorted once at the end; candidates keep walk
// order.
#include "graph/candidate_scan.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "graph/language.h"
#include "graph/utilities.h"
#include "support/record.h"
#include "support/text.h"

namespace graph {

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

constexpr std::size_t kMaxExamples = 8;

constexpr std::array<std::string_view, 39> kIgnoredNames{
    ".vs",          "out",          ".git",         ".tox",          "dist",          "venv",
    "Pods",         ".quor",        ".idea",        ".nuxt",         ".venv",         "build",
    ".next",        ".expo",        ".turbo",       ".cache",        "target",        "vendor",
    ".build",       ".codedb",      ".claude",      ".gradle",       ".output",       "results",
    "zig-out",      "fixtures",     "coverage",     ".codegraph",    ".zig-cache",    ".mypy_cache",
    ".nyc_output",  ".ruff_cache",  ".svelte-kit",  "__pycache__",   "graph-repos",   "node_modules",
    ".parcel-cache", ".pytest_cache", "prompt-exports",
};

char lower_slash(char c) {
  if (c == '\\') return '/';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// `s` with backslashes read as "/" and ASCII lower-cased, written into `out`.
void ascii_lower_slashes(std::string_view s, std::string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = lower_slash(s[i]);
}

// Whether `s` read as by ascii_lower_slashes begins (at `from`) with the
// lower-case `text`.
bool lowered_equals_at(std::string_view s, std::size_t from, std::string_view text) {
  if (s.size() < from || s.size() - from < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower_slash(s[from + i]) != text[i]) return false;
  return true;
}


// Components as the walker compares them: empty (trailing separator) and
// non-leading "." components are dropped.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (c.empty()) continue;
    if (c == "." && !out.empty()) continue;
    out.push_back(c);
  }
  return out;
}

// The entry's name: its last component, or the whole path when that has
// none (".", "..", "/").
std::string entry_name(const fs::path& p) {
  auto comps = components(p);
  if (comps.empty()) return utf8_lossy(p.native());
  const fs::path& last = comps.back();
  if (last == "." || last == ".." || last == p.root_directory()) return utf8_lossy(p.native());
  return utf8_lossy(last.native());
}

std::string walk_error(std::string_view path, const std::error_code& ec) {
  return "walk_error:" + utf8_lossy(path) + ": " + ec.message();
}

// Reports written under convex-tests/evals/reports at the top of the
// repository.
bool is_generated_eval_report_path(std::string_view relative) {
  const std::size_t n = relative.size();
  return n >= 27 && lowered_equals_at(relative, 0, "convex-tests/evals/reports/") &&
         (lowered_equals_at(relative, n - 5, ".json") || lowered_equals_at(relative, n - 3, ".md"));
}

// A count of one refused entry under its name, and its relative path as an
// example while fewer than 8.
void count_excluded(CoverageReport& report, std::string name, std::string relative) {
  ++report.excluded_entry_count;
  increment_count(report.excluded_entry_counts, name);
  if (report.excluded_examples.size() < kMaxExamples) report.excluded_examples.push_back(std::move(relative));
}

// One entry met by the walk: `path` as walked, `name` as the filter reads
// it. Entries read from a directory (all but the root) also keep their raw
// name, a view into `path`.
struct Entry {
  explicit Entry(const fs::path& p) : path(p) {}
  const fs::path& path;
  bool listed = false;
  std::string_view raw_name;
  std::string name;
  std::string relative;
  fs::file_type type = fs::file_type::none;
};

// The walk keeps the relative path of each open directory, so an entry
// costs one string join and, for regular files and refused entries, one
// stat: the type comes from the directory listing.
struct Walk {
  const fs::path& root;
  std::uint64_t max_files;
  std::vector<std::string>& warnings;
  std::span<const std::string> extra;
  FileCandidateScan scan;
  bool stopped = false;
  // Links whose target exists outside the root: their content is never read.
  std::vector<std::string> outside_links;
  std::optional<fs::path> real_root;

  bool links_outside(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::canonical(link, ec);
    if (ec) return false;  // dangling or a loop: nothing outside to read
    if (!real_root) {
      real_root = fs::canonical(root, ec);
      if (ec) real_root = root;
    }
    auto [r, t] = std::mismatch(real_root->begin(), real_root->end(), target.begin(), target.end());
    return r != real_root->end();
  }

  void add_manifest(const Entry& e, std::string_view entry_type, std::string_view kind,
                    std::optional<std::string> extension, std::optional<std::string_view> language,
                    std::optional<CacheFactsLevel> level, std::optional<std::string> reason) {
    CommonFileManifestEntry m;
    m.file_path = e.relative;
    m.entry_type = std::string(entry_type);
    m.extension = std::move(extension);
    if (language) m.language = std::string(*language);
    m.coverage_kind = std::string(kind);
    m.exclusion_reason = std::move(reason);
    m.facts_level = level;
    if (entry_type == "file") {
      if (auto fp = file_fingerprint(e.path)) {
        m.size_bytes = fp->size_bytes;
        m.modified_nanos = fp->modified_nanos;
      }
    }
    scan.manifest_entries.push_back(std::move(m));
  }

  // Languages by lower-cased extension, as detect_language gives them.
  std::vector<std::pair<std::string, std::optional<std::string_view>>> languages;

  std::optional<std::string> extension_of(const Entry& e) const {
    return e.listed ? name_extension(e.raw_name) : lowercase_extension(root);
  }

  std::optional<std::string_view> language_of(const std::optional<std::string>& extension) {
    if (!extension) return std::nullopt;
    for (const auto& [ext, language] : languages)
      if (ext == *extension) return language;
    // Any name with this last extension has the same language.
    auto language = detect_language(fs::path("x." + *extension));
    languages.emplace_back(*extension, language);
    return language;
  }

  // Returns true when the entry is a directory to descend into.
  bool visit(const Entry& e) {
    bool is_dir = e.type == fs::file_type::directory;
    if (!should_visit_name(e.name, is_dir, extra)) {
      count_excluded(scan.coverage, e.name, e.relative);
      add_manifest(e, is_dir ? "directory" : "file", "excluded_entry", extension_of(e), std::nullopt,
                   std::nullopt, "excluded_entry:" + e.name);
      return false;
    }
    if (e.type == fs::file_type::symlink && e.listed && links_outside(e.path)) outside_links.push_back(e.relative);
    if (e.type != fs::file_type::regular) return is_dir;

    auto extension = extension_of(e);
    auto language = e.listed ? language_of(extension) : detect_language(root);
    const std::string& relative = e.relative;
    if (language && is_generated_source_artifact_path(relative)) {
      add_manifest(e, "file", "excluded_generated_source_artifact", std::move(extension), language,
                   CacheFactsLevel::path_only, "generated_source_artifact");
      ++scan.non_candidate_file_count;
      return false;
    }
    // Evaluation reports are JSON and Markdown, which have no language, so
    // this test comes before the unsupported-language one.
    if (is_generated_eval_report_path(relative)) {
      add_manifest(e, "file", "excluded_generated_eval_report", std::move(extension), language,
                   CacheFactsLevel::path_only, "generated_eval_report_artifact");
      ++scan.non_candidate_file_count;
      return false;
    }
    if (!language) {
      auto& cov = scan.coverage;
      ++cov.unsupported_language_file_count;
      increment_count(cov.unsupported_extension_counts, extension ? *extension : std::string("no_extension"));
      if (cov.unsupported_examples.size() < kMaxExamples) cov.unsupported_examples.push_back(relative);
      add_manifest(e, "file", "unsupported_language", std::move(extension), std::nullopt, CacheFactsLevel::path_only,
                   std::nullopt);
      ++scan.non_candidate_file_count;
      return false;
    }
    if (scan.candidates.size() >= max_files) {
      warnings.push_back("max_files_reached:" + std::to_string(max_files));
      scan.coverage.truncated = true;
      stopped = true;
      return false;
    }
    scan.candidates.push_back(FileCandidate{e.path, *language});
    add_manifest(e, "file", "supported_source", std::move(extension), language, CacheFactsLevel::summary,
                 std::nullopt);
    return false;
  }

  // A directory being read: its path as walked, its relative path text and
  // its iterator, which stands on the next entry to walk once `started`.
  struct Frame {
    fs::path dir;
    std::string relative;
    fs::directory_iterator it;
    bool started = false;
  };

  // Opens a directory for reading; errors become a warning.
  void open(const fs::path& dir, std::string relative, std::vector<Frame>& stack) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      warnings.push_back(walk_error(dir.native(), ec));
      return;
    }
    stack.push_back(Frame{dir, std::move(relative), std::move(it)});
  }

  // The entry's own type (links not followed), from the listing when it
  // gave one; a path the system cannot take whole is asked about by path,
  // so it fails as a walk error.
  static fs::file_type type_of(const fs::directory_entry& entry, std::error_code& ec) {
    ec.clear();
    if (entry.path().native().size() >= PATH_MAX) return fs::symlink_status(entry.path(), ec).type();
    if (entry.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::none;
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::none;
    return entry.is_regular_file(ec) ? fs::file_type::regular : fs::file_type::unknown;
  }

  // The root's own type; a link to a directory counts as the directory.
  fs::file_type root_type(fs::file_type own) const {
    if (own != fs::file_type::symlink) return own;
    std::error_code follow_ec;
    auto target = fs::status(root, follow_ec);
    if (!follow_ec && target.type() == fs::file_type::directory) return fs::file_type::directory;
    return own;
  }

  // Moves the frame to its next entry (the first one the first time);
  // false when the directory is done or fails to read on (a warning then).
  bool advance(Frame& top) {
    if (top.started) {
      std::error_code ec;
      top.it.increment(ec);
      if (ec) {
        warnings.push_back(walk_error(top.dir.native(), ec));
        return false;
      }
    }
    top.started = true;
    return top.it != fs::directory_iterator();
  }

  // The listed entry's type, names and relative path; false when its type
  // cannot be read (a warning then). Every name is joined to its directory
  // with a separator.
  bool describe_listed(const fs::directory_entry& entry, const std::string& parent_relative, Entry& e) {
    std::error_code ec;
    e.type = type_of(entry, ec);
    if (ec) {
      warnings.push_back(walk_error(e.path.native(), ec));
      return false;
    }
    std::string_view native = e.path.native();
    e.listed = true;
    e.raw_name = native.substr(native.rfind('/') + 1);
    e.name = utf8_lossy(e.raw_name);
    if (parent_relative.empty()) {
      e.relative = e.name;
    } else {
      e.relative.reserve(parent_relative.size() + 1 + e.name.size());
      e.relative.append(parent_relative).append(1, '/').append(e.name);
    }
    return true;
  }

  void run() {
    std::error_code ec;
    auto own = fs::symlink_status(root, ec);
    if (ec) {
      warnings.push_back(walk_error(root.native(), ec));
      return;
    }
    Entry root_entry{root};
    root_entry.name = entry_name(root);
    root_entry.type = root_type(own.type());
    if (!visit(root_entry) || stopped) return;

    std::vector<Frame> stack;
    open(root, std::string(), stack);
    while (!stack.empty() && !stopped) {
      Frame& top = stack.back();
      if (!advance(top)) {
        stack.pop_back();
        continue;
      }
      const fs::directory_entry& entry = *top.it;
      Entry e{entry.path()};
      if (!describe_listed(entry, top.relative, e)) continue;
      if (visit(e) && !stopped) open(e.path, std::move(e.relative), stack);
    }
  }
};

}  // namespace

bool should_visit_name(std::string_view name, bool is_directory, std::span<const std::string> extra_ignore_dirs) {
  if (is_directory && std::find(extra_ignore_dirs.begin(), extra_ignore_dirs.end(), name) != extra_ignore_dirs.end()) {
    return false;
  }
  return std::find(kIgnoredNames.begin(), kIgnoredNames.end(), name) == kIgnoredNames.end();
}

bool should_visit_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  bool is_dir = entry.symlink_status(ec).type() == fs::file_type::directory;
  if (ec) is_dir = false;
  return should_visit_name(entry_name(entry.path()), is_dir, extra_ignore_dirs());
}

std::optional<std::string> scan_exclusion(const fs::path& root, std::string_view relative) {
  const std::vector<std::string>& extra = extra_ignore_dirs();
  const std::string root_name = entry_name(root);
  if (!should_visit_name(root_name, true, extra)) return "excluded_entry:" + root_name;
  for (std::size_t from = 0; from <= relative.size();) {
    const std::size_t slash = std::min(relative.find('/', from), relative.size());
    const std::string name = utf8_lossy(relative.substr(from, slash - from));
    const bool is_directory = slash < relative.size();
    if (!name.empty() && !should_visit_name(name, is_directory, extra)) return "excluded_entry:" + name;
    from = slash + 1;
  }
  if (is_generated_source_artifact_path(relative)) return std::string("generated_source_artifact");
  if (is_generated_eval_report_path(relative)) return std::string("generated_eval_report_artifact");
  // The walk lists regular files only: a pipe would block its reader. (A
  // folder fails its read with an error of its own.)
  std::error_code ec;
  const fs::file_type type = fs::status(root / fs::path(std::string(relative)), ec).type();
  if (!ec && type != fs::file_type::regular && type != fs::file_type::directory) return std::string("not_regular_file");
  return std::nullopt;
}

bool is_generated_source_artifact_path(std::string_view relative_path) {
  // The lower-cased copy reuses one buffer per thread.
  thread_local std::string p;
  ascii_lower_slashes(relative_path, p);
  constexpr std::string_view kTauriApp = "apps/tauri/src-tauri/resources/web/";
  return p.find("/src-tauri/resources/web/") != std::string::npos ||
         (p.size() >= kTauriApp.size() && p.starts_with(kTauriApp)) ||
         p.find("/built_assets/") != std::string::npos ||
         p.find("/generated-client-output/") != std::string::npos;
}


CommonFileManifestEntry manifest_entry_for_path(const fs::path& walked, const fs::path& root,
                                                std::string_view entry_type, std::string_view coverage_kind,
                                                std::optional<std::string_view> language,
                                                std::optional<CacheFactsLevel> facts_level,
                                                std::optional<std::string> exclusion_reason) {
  CommonFileManifestEntry e;
  e.file_path = relative_path_text(walked, root);
  e.entry_type = std::string(entry_type);
  e.extension = lowercase_extension(walked);
  if (language) e.language = std::string(*language);
  e.coverage_kind = std::string(coverage_kind);
  e.exclusion_reason = std::move(exclusion_reason);
  e.facts_level = facts_level;
  if (entry_type == "file") {
    auto fp = file_fingerprint(walked);
    if (fp) {
      e.size_bytes = fp->size_bytes;
      e.modified_nanos = fp->modified_nanos;
    }
  }
  return e;
}

void record_excluded(CoverageReport& report, const fs::directory_entry& entry, const fs::path& root) {
  count_excluded(report, entry_name(entry.path()), relative_path_text(entry.path(), root));
}

std::vector<std::string> parse_extra_ignore_dirs(const char* raw) {
  std::vector<std::string> out;
  if (!raw) return out;
  std::string_view value(raw);
  if (utf8_lossy(value) != value) return out;
  while (true) {
    auto comma = value.find(',');
    std::string_view piece = support::trim_unicode(value.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

const std::vector<std::string>& extra_ignore_dirs() {
  // Initialised once, thread-safely; read without locking afterwards.
  static const std::vector<std::string> dirs = parse_extra_ignore_dirs(std::getenv("QUOR_INDEX_EXTRA_IGNORE_DIRS"));
  return dirs;
}

FileCandidateScan collect_file_candidates(const fs::path& root, std::uint64_t max_files,
                                          std::vector<std::string>& warnings) {
  Walk walk{root, max_files, warnings, extra_ignore_dirs(), {}, false, {}, {}, {}};
  walk.scan.coverage.max_files = max_files;
  walk.run();
  append_skipped_paths(warnings, "skipped_symlink_outside_repo", walk.outside_links, walk.outside_links.size());
  FileCandidateScan scan = std::move(walk.scan);
  scan.coverage.supported_file_count = scan.candidates.size();
  scan.truncated = scan.coverage.truncated;
  // Sorted as (path, walk index) keys, so equal paths keep walk order, then
  // each entry is moved into place once.
  auto& entries = scan.manifest_entries;
  std::vector<std::pair<std::string_view, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].file_path, i);
  std::sort(order.begin(), order.end());
  std::vector<CommonFileManifestEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : order) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
  return scan;
}

void append_skipped_paths(std::vector<std::string>& warnings, std::string_view code,
                          const std::vector<std::string>& first_paths, std::size_t count) {
  if (count == 0) return;
  const std::string prefix = std::string(code) + ":" + std::to_string(count) + ":";
  const std::size_t named = std::min({first_paths.size(), count, kMaxNamedSkips});
  for (std::size_t i = 0; i < named; ++i) warnings.push_back(prefix + first_paths[i]);
  if (count > named) warnings.push_back(prefix + "+" + std::to_string(count - named) + " more");
}

// ---- JSON forms ---------------------------------------------------------------

namespace {

constexpr auto coverage_report_fields = json::fields(
    json::field("supportedFileCount", &CoverageReport::supported_file_count),
    json::field("unsupportedLanguageFileCount", &CoverageReport::unsupported_language_file_count),
    json::field("parseSkippedFileCount", &CoverageReport::parse_skipped_file_count),
    json::field("excludedEntryCount", &CoverageReport::excluded_entry_count),
    json::field("maxFiles", &CoverageReport::max_files),
    json::field("truncated", &CoverageReport::truncated),
    json::field("unsupportedExtensionCounts", &CoverageReport::unsupported_extension_counts),
    json::field("excludedEntryCounts", &CoverageReport::excluded_entry_counts),
    json::field("unsupportedExamples", &CoverageReport::unsupported_examples),
    json::field("excludedExamples", &CoverageReport::excluded_examples),
    json::field("manifestDigest", &CoverageReport::manifest_digest).if_set(),
    json::field("manifestEntryCount", &CoverageReport::manifest_entry_count).if_set());

// A bad level names its key, as the manifest's readers report it.
std::optional<CacheFactsLevel> read_manifest_facts_level(const json::Fields& f, std::string_view key) {
  try {
    return read_opt_facts_level(f, key);
  } catch (const json::ReadError& err) {
    throw json::ReadError(std::string(err.what()) + " for field `" + std::string(key) + "`");
  }
}

constexpr auto common_file_manifest_entry_fields = json::fields(
    json::field("filePath", &CommonFileManifestEntry::file_path),
    json::field("entryType", &CommonFileManifestEntry::entry_type),
    json::field("extension", &CommonFileManifestEntry::extension),
    json::field("language", &CommonFileManifestEntry::language),
    json::field("coverageKind", &CommonFileManifestEntry::coverage_kind),
    json::field("exclusionReason", &CommonFileManifestEntry::exclusion_reason),
    json::field("factsLevel", &CommonFileManifestEntry::facts_level).decode(read_manifest_facts_level),
    json::field("sizeBytes", &CommonFileManifestEntry::size_bytes),
    json::field("modifiedNanos", &CommonFileManifestEntry::modified_nanos));

}  // namespace

Value to_json(const CoverageReport& r) { return json::write_record(r, coverage_report_fields); }

CoverageReport read_coverage_report(const Value& v) {
  return json::read_record<CoverageReport>(json::Fields(v), coverage_report_fields);
}

Value to_json(const CommonFileManifestEntry& e) { return json::write_record(e, common_file_manifest_entry_fields); }

CommonFileManifestEntry read_common_file_manifest_entry(const Value& v) {
  return json::read_record<CommonFileManifestEntry>(json::Fields(v), common_file_manifest_entry_fields);
}

}  // namespace graph
