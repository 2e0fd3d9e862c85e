/*
 * Checks a directory scan from end to end: real files, links, pipes and very deep directories are
 * laid out in a temporary tree, the scan walks it, and the resulting candidates, manifest,
 * coverage counts and warnings are compared with what was written. Most scan tests go through one
 * helper that bundles the result with its warnings, then through a shared check that the manifest
 * and the counts agree. The remaining tests call the name filter, the ignore list parser and the
 * path rules directly with tables of cases, and send the coverage report and manifest entries
 * through JSON and back. The extra ignore list comes from the environment, so its test needs a
 * process of its own.
 */
#include "graph/candidate_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "graph/language.h"
#include "graph/utilities.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using graph::CacheFactsLevel;
using graph::collect_file_candidates;
using graph::CommonFileManifestEntry;
using graph::CoverageReport;
using graph::FileCandidateScan;
using support::json::Value;
using test_support::TempDir;
using test_support::write_file;

// Tests unpack this with `auto [s, warnings]`, which binds by declaration order, so the two fields
// must keep their places.
struct ScanResult {
  FileCandidateScan scan;
  std::vector<std::string> warnings;
};

// The default limit of 1000 lies far above the number of files written by the tests that use it,
// so those walks never stop early. Two tests also compare the reported `max_files` with 1000 and
// must change along with it.
ScanResult scan(const fs::path& root, std::uint64_t max_files = 1000) {
  ScanResult r;
  r.scan = collect_file_candidates(root, max_files, r.warnings);
  return r;
}

// `emplace` keeps the first entry when two share a path, which can happen when different invalid
// bytes in two names are replaced by the same character. Tests that care about such twins read
// `manifest_entries` directly instead.
std::map<std::string, CommonFileManifestEntry> by_path(const FileCandidateScan& s) {
  std::map<std::string, CommonFileManifestEntry> out;
  for (const auto& e : s.manifest_entries) out.emplace(e.file_path, e);
  return out;
}

// Sorted here so that tests can compare against a fixed list without depending on the order in
// which the directory listing delivered the files.
std::vector<std::string> candidate_paths(const FileCandidateScan& s, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& c : s.candidates) out.push_back(graph::relative_path_text(c.path, root));
  std::sort(out.begin(), out.end());
  return out;
}

// The invariants every scan keeps between its manifest and its counts.
void expect_invariants(const FileCandidateScan& s) {
  const auto& cov = s.coverage;
  // An entry falls in exactly one of three groups: refused by name, recorded but not a candidate,
  // or supported. The middle group is wider than the unsupported languages, since it also holds
  // generated reports and generated sources. In the first test below this reads 18 = 3 + 10 + 5.
  EXPECT_EQ(s.manifest_entries.size(), cov.excluded_entry_count + s.non_candidate_file_count + cov.supported_file_count);
  auto count_kind = [&](std::string_view kind) {
    return static_cast<std::uint64_t>(std::count_if(s.manifest_entries.begin(), s.manifest_entries.end(),
                                                    [&](const auto& e) { return e.coverage_kind == kind; }));
  };
  EXPECT_EQ(cov.unsupported_language_file_count, count_kind("unsupported_language"));
  EXPECT_EQ(cov.supported_file_count, count_kind("supported_source"));
  EXPECT_EQ(cov.excluded_entry_count, count_kind("excluded_entry"));
  EXPECT_EQ(cov.supported_file_count, s.candidates.size());
  EXPECT_EQ(s.truncated, cov.truncated);
  // `std::string` compares byte by byte, so this order does not depend on the locale. Equal
  // neighbours pass, because `is_sorted` objects only when a later path is smaller than the one
  // before it.
  EXPECT_TRUE(std::is_sorted(s.manifest_entries.begin(), s.manifest_entries.end(),
                             [](const auto& a, const auto& b) { return a.file_path < b.file_path; }));
}

// Writes 18 files that end up as 18 manifest entries: the two refused directories stand in for the
// single file inside each. `convex-tests` and `Convex-Tests` must be separate directories, so the
// test relies on a file system that tells upper from lower case.
TEST(CandidateScan, SortsEveryEntryIntoItsKind) {
  TempDir dir;
  write_file(dir / "src/a.ts", "export const a = 1;\n");
  write_file(dir / "src/B.PY", "x = 1\n");
  write_file(dir / "README", "readme");
  write_file(dir / "notes.", "n");
  write_file(dir / "Image.PNG", "png");
  // The 17 bytes of this text are checked further down as the size of the refused file, so the
  // wording cannot change on its own.
  write_file(dir / "lib/dist", "a file named dist");
  write_file(dir / "build/hidden.ts", "");
  write_file(dir / "pkg/node_modules/dep/index.js", "");
  // Ignored names match with exact case, so this directory is walked and `m.js` becomes a
  // candidate, while `pkg/node_modules` is refused.
  write_file(dir / "Node_Modules/m.js", "");
  // The report rule needs both the place and the extension. Directly under the root, in either
  // case, the `.json` and `.MD` files are set apart as reports, while `.txt` stays an unsupported
  // language and `.ts` stays a source. Below `pkg/` the same directories have no special meaning,
  // so `run2.json` is merely unsupported.
  write_file(dir / "convex-tests/evals/reports/run1.json", "{}");
  write_file(dir / "Convex-Tests/Evals/Reports/summary.MD", "# r");
  write_file(dir / "convex-tests/evals/reports/run1.txt", "t");
  write_file(dir / "convex-tests/evals/reports/case.ts", "");
  write_file(dir / "pkg/convex-tests/evals/reports/run2.json", "{}");
  // At the root this path is ordinary source. The same directories below `apps/tauri` or `pkg`
  // mark the file as a generated artifact.
  write_file(dir / "src-tauri/resources/web/app.js", "");
  write_file(dir / "apps/tauri/src-tauri/resources/web/app.js", "");
  write_file(dir / "pkg/src-tauri/resources/web/app.js", "");
  write_file(dir / "web/built_assets/x.js", "");

  auto [s, warnings] = scan(dir.path);
  EXPECT_TRUE(warnings.empty());
  expect_invariants(s);
  EXPECT_EQ(candidate_paths(s, dir.path),
            (std::vector<std::string>{"Node_Modules/m.js", "convex-tests/evals/reports/case.ts",
                                      "src-tauri/resources/web/app.js", "src/B.PY", "src/a.ts"}));

  struct Expect {
    std::string path;
    std::string entry_type;
    std::string kind;
    std::optional<std::string> language;
    std::optional<std::string> reason;
    std::optional<CacheFactsLevel> level;
  };
  using L = CacheFactsLevel;
  // The facts level follows the kind: `summary` for candidates, `path_only` for files recorded
  // without being candidates, and none for refused entries. Generated sources keep their detected
  // language, while generated reports have none. The reason for a refused entry ends in the name
  // that caused it.
  const Expect expected[] = {
      {"src/a.ts", "file", "supported_source", "typescript", std::nullopt, L::summary},
      {"src/B.PY", "file", "supported_source", "python", std::nullopt, L::summary},
      {"README", "file", "unsupported_language", std::nullopt, std::nullopt, L::path_only},
      {"lib/dist", "file", "excluded_entry", std::nullopt, "excluded_entry:dist", std::nullopt},
      {"build", "directory", "excluded_entry", std::nullopt, "excluded_entry:build", std::nullopt},
      {"pkg/node_modules", "directory", "excluded_entry", std::nullopt, "excluded_entry:node_modules", std::nullopt},
      {"convex-tests/evals/reports/run1.json", "file", "excluded_generated_eval_report", std::nullopt,
       "generated_eval_report_artifact", L::path_only},
      {"Convex-Tests/Evals/Reports/summary.MD", "file", "excluded_generated_eval_report", std::nullopt,
       "generated_eval_report_artifact", L::path_only},
      {"convex-tests/evals/reports/run1.txt", "file", "unsupported_language", std::nullopt, std::nullopt,
       L::path_only},
      {"convex-tests/evals/reports/case.ts", "file", "supported_source", "typescript", std::nullopt, L::summary},
      {"pkg/convex-tests/evals/reports/run2.json", "file", "unsupported_language", std::nullopt, std::nullopt,
       L::path_only},
      {"apps/tauri/src-tauri/resources/web/app.js", "file", "excluded_generated_source_artifact", "javascript",
       "generated_source_artifact", L::path_only},
      {"pkg/src-tauri/resources/web/app.js", "file", "excluded_generated_source_artifact", "javascript",
       "generated_source_artifact", L::path_only},
      {"web/built_assets/x.js", "file", "excluded_generated_source_artifact", "javascript",
       "generated_source_artifact", L::path_only},
  };
  auto manifest = by_path(s);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    auto it = manifest.find(e.path);
    // Must be an ASSERT: it leaves the test when the path is absent, before the lines below
    // dereference `end()`.
    ASSERT_NE(it, manifest.end());
    EXPECT_EQ(it->second.entry_type, e.entry_type);
    EXPECT_EQ(it->second.coverage_kind, e.kind);
    EXPECT_EQ(it->second.language, e.language);
    EXPECT_EQ(it->second.exclusion_reason, e.reason);
    EXPECT_EQ(it->second.facts_level, e.level);
    // Size and time follow the entry type and not the kind, so a refused file such as `lib/dist`
    // has both and a refused directory has neither.
    bool is_file = e.entry_type == "file";
    EXPECT_EQ(it->second.size_bytes.has_value(), is_file);
    EXPECT_EQ(it->second.modified_nanos.has_value(), is_file);
  }
  // Contents of refused directories are never visited.
  EXPECT_EQ(manifest.count("build/hidden.ts"), 0u);
  EXPECT_EQ(manifest.count("pkg/node_modules/dep/index.js"), 0u);
  // A refused file keeps its metadata.
  EXPECT_EQ(manifest["lib/dist"].size_bytes, std::optional<std::uint64_t>(17));
  EXPECT_EQ(manifest["src/B.PY"].extension, std::optional<std::string>("py"));

  const auto& cov = s.coverage;
  // The five are `README`, `notes.`, `Image.PNG`, `run1.txt` and `pkg/.../run2.json`. A name
  // ending in a dot counts as having no extension, which gives `no_extension` its 2, and `PNG` is
  // counted in lower case.
  EXPECT_EQ(cov.unsupported_language_file_count, 5u);
  EXPECT_EQ(cov.unsupported_extension_counts,
            (json::CountMap{{"no_extension", 2}, {"png", 1}, {"txt", 1}, {"json", 1}}));
  EXPECT_EQ(cov.excluded_entry_count, 3u);
  // Counts go by refused entry, not by the files beneath it, and are keyed by the bare name
  // without the `excluded_entry:` prefix used in the manifest.
  EXPECT_EQ(cov.excluded_entry_counts, (json::CountMap{{"dist", 1}, {"build", 1}, {"node_modules", 1}}));
  EXPECT_EQ(cov.parse_skipped_file_count, 0u);
  EXPECT_EQ(cov.max_files, 1000u);
  EXPECT_FALSE(cov.truncated);
  // Five unsupported files, two generated reports and three generated sources make 10.
  EXPECT_EQ(s.non_candidate_file_count, 10u);
  // The scan leaves the digest and the entry count unset.
  EXPECT_FALSE(cov.manifest_digest.has_value());
  EXPECT_FALSE(cov.manifest_entry_count.has_value());
}

TEST(CandidateScan, RootWithIgnoredNameIsRefusedOnce) {
  TempDir dir;
  write_file(dir / "build/src/a.ts", "");
  // With a trailing slash `filename()` of the path is empty, so the second spelling checks that
  // the root's name is still recognised as `build`.
  for (const fs::path& root : {dir / "build", fs::path((dir / "build").string() + "/")}) {
    SCOPED_TRACE(root.string());
    auto [s, warnings] = scan(root);
    EXPECT_TRUE(warnings.empty());
    expect_invariants(s);
    EXPECT_TRUE(s.candidates.empty());
    EXPECT_EQ(s.coverage.excluded_entry_count, 1u);
    EXPECT_EQ(s.coverage.excluded_entry_counts, (json::CountMap{{"build", 1}}));
    // The root's path relative to itself is the empty string, so the example list holds one empty
    // string and is not itself empty.
    EXPECT_EQ(s.coverage.excluded_examples, std::vector<std::string>{""});
    ASSERT_EQ(s.manifest_entries.size(), 1u);
    const auto& e = s.manifest_entries[0];
    EXPECT_EQ(e.file_path, "");
    EXPECT_EQ(e.entry_type, "directory");
    EXPECT_EQ(e.exclusion_reason, "excluded_entry:build");
    EXPECT_FALSE(e.size_bytes.has_value());
  }
}

// Truncation means that one more candidate turned up after the limit was reached, not that the
// limit was reached. Three files with a limit of 2 are truncated, while two files with the same
// limit are not. A limit of 0 stops at the first candidate.
TEST(CandidateScan, MaxFilesStopsTheWalkAtOnce) {
  for (std::uint64_t limit : {0u, 2u}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    write_file(dir / "a.ts", "");
    write_file(dir / "b.ts", "");
    write_file(dir / "c.ts", "");
    auto [s, warnings] = scan(dir.path, limit);
    expect_invariants(s);
    EXPECT_EQ(s.candidates.size(), limit);
    EXPECT_EQ(s.coverage.supported_file_count, limit);
    EXPECT_EQ(s.coverage.max_files, limit);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(warnings, std::vector<std::string>{"max_files_reached:" + std::to_string(limit)});
    // The file that hit the limit is recorded nowhere.
    EXPECT_EQ(s.manifest_entries.size(), limit);
  }
  TempDir dir;
  write_file(dir / "a.ts", "");
  write_file(dir / "b.ts", "");
  auto [s, warnings] = scan(dir.path, 2);
  EXPECT_FALSE(s.truncated);
  EXPECT_TRUE(warnings.empty());
}

// Counts keep rising after the example lists stop at eight. Nine `.txt` files give a count of 9
// and 8 examples, and the nine files named `out`, refused by name, do the same for the excluded
// list. They sit in separate directories because a directory can hold that name once.
TEST(CandidateScan, NinthUnsupportedFileIsCountedButNotAnExample) {
  TempDir dir;
  for (int i = 0; i < 9; ++i) write_file(dir / ("f" + std::to_string(i) + ".txt"), "");
  for (int i = 0; i < 9; ++i) fs::create_directory(dir / ("d" + std::to_string(i)));
  for (int i = 0; i < 9; ++i) write_file(dir / ("d" + std::to_string(i)) / "out", "");
  auto [s, warnings] = scan(dir.path);
  expect_invariants(s);
  EXPECT_EQ(s.coverage.unsupported_language_file_count, 9u);
  EXPECT_EQ(s.coverage.unsupported_extension_counts, (json::CountMap{{"txt", 9}}));
  EXPECT_EQ(s.coverage.unsupported_examples.size(), 8u);
  EXPECT_EQ(s.coverage.excluded_entry_count, 9u);
  EXPECT_EQ(s.coverage.excluded_examples.size(), 8u);
}

TEST(CandidateScan, SymbolicLinksAreNotFollowedExceptAtTheRoot) {
  TempDir dir;
  write_file(dir / "repo/src/a.ts", "");
  write_file(dir / "elsewhere/b.ts", "");
  // Had either link been followed, `link.ts` or `linked_dir/b.ts` would have shown up as a second
  // entry. Links leave no trace in the manifest, not even as refused entries, hence the size of 1
  // below.
  fs::create_symlink(dir / "repo/src/a.ts", dir / "repo/link.ts");
  fs::create_directory_symlink(dir / "elsewhere", dir / "repo/linked_dir");

  auto [s, warnings] = scan(dir / "repo");
  expect_invariants(s);
  EXPECT_EQ(candidate_paths(s, dir / "repo"), std::vector<std::string>{"src/a.ts"});
  EXPECT_EQ(s.manifest_entries.size(), 1u);

  // A link given as the root is walked, and the candidate paths keep the link's spelling instead
  // of the resolved target. Callers can therefore still strip the root they passed in.
  fs::create_directory_symlink(dir / "repo", dir / "root_link");
  auto linked = scan(dir / "root_link");
  EXPECT_EQ(candidate_paths(linked.scan, dir / "root_link"), std::vector<std::string>{"src/a.ts"});
  ASSERT_EQ(linked.scan.candidates.size(), 1u);
  EXPECT_EQ(linked.scan.candidates[0].path, dir / "root_link" / "src" / "a.ts");
  EXPECT_EQ(linked.scan.candidates[0].language, "typescript");
}

TEST(CandidateScan, MissingRootGivesOneWalkError) {
  TempDir dir;
  auto [s, warnings] = scan(dir / "missing");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("walk_error:")) << warnings[0];
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.manifest_entries.empty());
  // Comparing with a default report that has just the limit filled in covers the whole struct at
  // once, including `truncated` and the example lists.
  CoverageReport empty;
  empty.max_files = 1000;
  EXPECT_EQ(s.coverage, empty);
}

// Removes a chain of directories deeper than PATH_MAX, one level at a time.
void remove_chain(int parent_fd, const std::string& name) {
  int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  remove_chain(fd, name);
  close(fd);
  unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

TEST(CandidateScan, UnreadableDirectoryBecomesWarningAndWalkGoesOn) {
  TempDir dir;
  write_file(dir / "a.ts", "");
  // A chain of directories longer than PATH_MAX cannot be opened by path,
  // which fails even for a privileged user.
  std::string long_name(200, 'x');
  int top = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  // `top` stays open for the removal afterwards, while the duplicate moves down the chain and is
  // closed at each step.
  int fd = dup(top);
  // Each level adds 201 bytes, a slash and 200 letters, so 25 levels add 5025, which is past a
  // `PATH_MAX` of 4096.
  for (int depth = 0; depth < 25; ++depth) {
    ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
    int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  close(fd);
  write_file(dir / "z.ts", "");

  auto [s, warnings] = scan(dir.path);
  // The chain is removed before the results are checked, since a failing ASSERT returns from the
  // test at once and would leave it behind.
  remove_chain(top, long_name);
  close(top);

  expect_invariants(s);
  EXPECT_EQ(candidate_paths(s, dir.path), (std::vector<std::string>{"a.ts", "z.ts"}));
  // One warning for the whole chain: the walk reports the directory it could not open and has no
  // way to reach those below it.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("walk_error:")) << warnings[0];
}

// A file whose whole path is the longest the system takes is scanned like
// any other; one byte longer, it is a walk error and is left out, whatever
// its type in the listing.
TEST(CandidateScan, FilePathAtTheSystemLimitIsScannedAndOneByteMoreIsAWalkError) {
  TempDir dir;
  std::string long_name(200, 'x');
  std::size_t length = dir.path.native().size();
  int top = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  int fd = dup(top);
  std::string relative_dir;
  // Goes down until a single file name of at most 255 bytes can bridge the rest. With a `PATH_MAX`
  // of 4096 the loop ends at a length from 3840 to 4040, given a short temporary path. That leaves
  // `fits` between 54 and 254, so even the name one byte longer stays within 255.
  while (length + 1 + 255 < PATH_MAX) {
    ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
    int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    length += 1 + long_name.size();
    if (!relative_dir.empty()) relative_dir += '/';
    relative_dir += long_name;
  }
  // Names that bring the whole path to PATH_MAX - 1 and PATH_MAX bytes.
  std::size_t fits = PATH_MAX - 1 - (length + 1);
  // The suffix `.ts` takes three bytes, so the names are `fits` and `fits + 1` bytes long.
  // Different letters let the check at the end tell which of them the warning names.
  const std::string names[] = {std::string(fits - 3, 'a') + ".ts", std::string(fits - 2, 'b') + ".ts"};
  for (const auto& name : names) {
    int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "x;", 2), 2);
    close(file);
  }

  auto [s, warnings] = scan(dir.path);
  // The files go first, because the innermost directory cannot be removed while it holds them.
  // They are unlinked through its descriptor, since the longer one cannot be reached by its full
  // path.
  for (const auto& name : names) unlinkat(fd, name.c_str(), 0);
  close(fd);
  remove_chain(top, long_name);
  close(top);

  expect_invariants(s);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].path.native().size(), PATH_MAX - 1u);
  ASSERT_EQ(s.manifest_entries.size(), 1u);
  EXPECT_EQ(s.manifest_entries[0].file_path, relative_dir + "/" + names[0]);
  EXPECT_EQ(s.manifest_entries[0].size_bytes, 2u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("walk_error:")) << warnings[0];
  EXPECT_NE(warnings[0].find(names[1]), std::string::npos);
}

// The expected order follows from byte values: `Z` (0x5A) sorts before `a` (0x61), and `.` (0x2E)
// before `/` (0x2F), which puts `a.ts` ahead of the contents of `a`. `a/b.ts` precedes `a/b.tsx`
// because it is a prefix of it. Sorting directory by directory or ignoring case could give another
// order.
TEST(CandidateScan, ManifestIsSortedByPathBytes) {
  TempDir dir;
  write_file(dir / "a/c.ts", "");
  write_file(dir / "a/b.tsx", "");
  write_file(dir / "a/b.ts", "");
  write_file(dir / "a.ts", "");
  write_file(dir / "Z.ts", "");
  auto [s, warnings] = scan(dir.path);
  expect_invariants(s);
  std::vector<std::string> paths;
  for (const auto& e : s.manifest_entries) paths.push_back(e.file_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Z.ts", "a.ts", "a/b.ts", "a/b.tsx", "a/c.ts"}));
}

TEST(CandidateScan, ManifestEntryTakesFingerprintOfFiles) {
  TempDir dir;
  write_file(dir / "src/Main.RS", "fn main() {}\n");
  auto e = graph::manifest_entry_for_path(dir / "src/Main.RS", dir.path, "file", "supported_source", "rust",
                                          CacheFactsLevel::summary, std::nullopt);
  auto fp = graph::file_fingerprint(dir / "src/Main.RS");
  ASSERT_TRUE(fp.ok());
  EXPECT_EQ(e.file_path, "src/Main.RS");
  EXPECT_EQ(e.extension, "rs");
  EXPECT_EQ(e.language, "rust");
  EXPECT_EQ(e.size_bytes, fp->size_bytes);
  EXPECT_EQ(e.modified_nanos, fp->modified_nanos);

  auto d = graph::manifest_entry_for_path(dir / "src", dir.path, "directory", "excluded_entry", std::nullopt,
                                          std::nullopt, "excluded_entry:src");
  EXPECT_FALSE(d.size_bytes.has_value());
  EXPECT_FALSE(d.modified_nanos.has_value());

  // A path outside the root keeps its whole text.
  auto outside = graph::manifest_entry_for_path("/elsewhere/x.go", dir.path, "file", "supported_source", "go",
                                                std::nullopt, std::nullopt);
  EXPECT_EQ(outside.file_path, graph::normalize_path("/elsewhere/x.go"));
  // No such file is expected on disk, so the entry is still built, with its size left empty
  // although its type is `file`.
  EXPECT_FALSE(outside.size_bytes.has_value());
}

// The root has to match whole components: `/rr/a.ts` begins with the text `/r` but lies outside
// it, so it comes back whole. Doubled slashes and `.` components disappear, which turns
// `repo//x/./y.ts` under `repo` into `x/y.ts`.
TEST(CandidateScan, RelativePathStripsTheRootByComponents) {
  struct Case {
    std::string walked;
    std::string root;
    std::string relative;
  };
  const Case cases[] = {
      {"/r/a/b.ts", "/r", "a/b.ts"},
      {"/r/a.ts", "/r/", "a.ts"},
      {"./src/a.ts", ".", "src/a.ts"},
      {"/r", "/r", ""},
      {"/r/", "/r", ""},
      {"/rr/a.ts", "/r", graph::normalize_path("/rr/a.ts")},
      {"repo//x/./y.ts", "repo", "x/y.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graph::relative_path_text(c.walked, c.root), c.relative) << c.walked << " under " << c.root;
  }
}

// The walk builds paths, names and extensions from the directory listing;
// they must agree with the path helpers whatever the root's spelling.
TEST(CandidateScan, EntriesAgreeWithThePathHelpersForEveryRootSpelling) {
  TempDir dir;
  const char* files[] = {"src/a.ts", "src/Deep/C.Hpp", "..x.py", ".hidden.c", ".py", "x.tar.GZ", "notes.",
                         "a.p\xff", "lib/dist", "build/b.ts", "q/r.JS"};
  for (const char* f : files) write_file(dir / f, f);
  // The pipe and the link have names that would make them candidates if they were regular files,
  // so their absence at the end shows that the entry type decides.
  ASSERT_EQ(mkfifo((dir / "pipe.c").c_str(), 0644), 0);
  fs::create_symlink(dir / "src/a.ts", dir / "q/link.ts");
  // Two names that read the same once invalid bytes are replaced: the
  // manifest keeps them in listing order.
  write_file(dir / "d/n\xfe.txt", "1");
  write_file(dir / "d/n\xff.txt", "22");
  // Listing order is up to the file system, so the expected order is read from the directory
  // itself. The sizes 1 and 2 tell the two files apart once their paths read the same.
  std::vector<std::uint64_t> listed_sizes;
  for (const auto& e : fs::directory_iterator(dir / "d")) listed_sizes.push_back(fs::file_size(e.path()));

  auto base = scan(dir.path);
  EXPECT_TRUE(base.warnings.empty());
  expect_invariants(base.scan);
  EXPECT_EQ(base.scan.candidates.size(), 5u);
  std::vector<std::uint64_t> manifest_sizes;
  // Both names become `n`, the three-byte replacement character U+FFFD and `.txt`. The sort by
  // path must leave such equals in the order they were found, and a missing size would show as 0,
  // which neither file has.
  for (const auto& e : base.scan.manifest_entries)
    if (e.file_path == "d/n\xEF\xBF\xBD.txt") manifest_sizes.push_back(e.size_bytes.value_or(0));
  EXPECT_EQ(manifest_sizes, listed_sizes);

  const std::string text = dir.path.string();
  // Five spellings of one directory, which must give identical manifests and coverage. The last
  // one resolves because `src` was created above.
  for (const fs::path& root : {dir.path, fs::path(text + "/"), dir / ".", fs::path(text + "//"), dir / "src" / ".."}) {
    SCOPED_TRACE(root.string());
    auto [s, warnings] = scan(root);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.manifest_entries, base.scan.manifest_entries);
    EXPECT_EQ(s.coverage, base.scan.coverage);
    ASSERT_EQ(s.candidates.size(), base.scan.candidates.size());
    auto manifest = by_path(s);
    for (const auto& c : s.candidates) {
      std::string relative = graph::relative_path_text(c.path, root);
      SCOPED_TRACE(relative);
      // Compares native text because `fs::path` equality works by components and would overlook a
      // doubled slash. The candidate's path has to be the root exactly as it was passed, joined
      // with the relative path.
      EXPECT_EQ(c.path.native(), (root / relative).native());
      EXPECT_EQ(c.language, graph::detect_language(c.path));
      // `operator[]` inserts a blank entry when the path is missing, so that case shows up as a
      // failed kind check on the next line.
      const auto& e = manifest[relative];
      EXPECT_EQ(e.coverage_kind, "supported_source");
      EXPECT_EQ(e.extension, graph::lowercase_extension(c.path));
      auto fp = graph::file_fingerprint(c.path);
      ASSERT_TRUE(fp.ok());
      EXPECT_EQ(e.size_bytes, fp->size_bytes);
      EXPECT_EQ(e.modified_nanos, fp->modified_nanos);
    }
    for (const auto& e : s.manifest_entries) {
      SCOPED_TRACE(e.file_path);
      EXPECT_EQ(e.extension, graph::lowercase_extension(e.file_path));
      if (e.entry_type == "file") {
        EXPECT_TRUE(e.size_bytes.has_value());
      }
    }
    EXPECT_EQ(manifest.count("pipe.c"), 0u);
    EXPECT_EQ(manifest.count("q/link.ts"), 0u);
  }
}

// Built-in names refuse files and directories alike, while the extra names refuse directories and
// let a file named `gen` through. Both lists need the whole name in exact case: `builds`, `pods`
// and `Gen` are visited.
TEST(NameFilter, IgnoredNamesAndExtraDirectories) {
  const std::vector<std::string> extra{"gen", "tmp"};
  struct Case {
    std::string name;
    bool is_dir;
    bool visited;
  };
  const Case cases[] = {
      {"build", true, false},   {"build", false, false},       {"dist", false, false},
      {"node_modules", true, false}, {"Node_Modules", true, true}, {".git", true, false},
      {"prompt-exports", true, false}, {".vs", false, false},  {"Pods", true, false},
      {"pods", true, true},     {"src", true, true},           {"gen", true, false},
      {"gen", false, true},     {"tmp", true, false},          {"Gen", true, true},
      {"builds", true, true},   {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graph::should_visit_name(c.name, c.is_dir, extra), c.visited) << c.name << " dir=" << c.is_dir;
  }
}

// `vendor` is a link to a directory and is refused like the real `dist`, since built-in names
// apply whatever the type. `Node_Modules` passes because of its capitals.
TEST(NameFilter, ShouldVisitEntryUsesTheEntrysOwnType) {
  TempDir dir;
  fs::create_directory(dir / "dist");
  write_file(dir / "Node_Modules", "");
  fs::create_directory_symlink(dir / "dist", dir / "vendor");
  EXPECT_FALSE(graph::should_visit_entry(fs::directory_entry(dir / "dist")));
  EXPECT_FALSE(graph::should_visit_entry(fs::directory_entry(dir / "vendor")));
  EXPECT_TRUE(graph::should_visit_entry(fs::directory_entry(dir / "Node_Modules")));
}

// Items are split at commas and trimmed, and empty ones are dropped, so `,,a,,b c,` gives `a` and
// `b c` with the inner space kept. An unset variable and an empty one both give an empty list.
TEST(ExtraIgnoreDirs, ParsesTheVariable) {
  struct Case {
    const char* raw;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {" gen , tmp ,", {"gen", "tmp"}},
      {",,a,,b c,", {"a", "b c"}},
      {"\t x\n", {"x"}},
      {"\xC2\xA0y\xE3\x80\x80", {"y"}},  // Unicode white space trimmed
      {"ok,\xFF", {}},                    // not UTF-8: no list at all
  };
  for (const auto& c : cases) {
    // Streaming a null `char*` is undefined, so the unset case prints a placeholder.
    EXPECT_EQ(graph::parse_extra_ignore_dirs(c.raw), c.dirs) << (c.raw ? c.raw : "(unset)");
  }
}

// Scans a fixture with the extra ignore list set in the environment; 0 when
// gen and tmp directories were refused and the file named gen was not.
int scan_with_extra_ignore_env() {
  bool ok = false;
  {
    TempDir dir;
    write_file(dir / "gen/a.ts", "");
    write_file(dir / "tmp/b.ts", "");
    write_file(dir / "src/gen", "");
    write_file(dir / "src/c.ts", "");
    // Has to be set before the first scan in this process, because later changes to the variable
    // are not seen.
    setenv("QUOR_INDEX_EXTRA_IGNORE_DIRS", " gen , tmp ,", 1);
    std::vector<std::string> warnings;
    auto s = collect_file_candidates(dir.path, 100, warnings);
    // `src/c.ts` is the one candidate, and `src/gen`, a file without an extension, is the one
    // unsupported entry.
    ok = s.candidates.size() == 1 && s.coverage.excluded_entry_count == 2 &&
         s.coverage.excluded_entry_counts == json::CountMap{{"gen", 1}, {"tmp", 1}} &&
         s.coverage.unsupported_language_file_count == 1;
  }
  return ok ? 0 : 1;
}

// The list is read once per process, so the scan runs in a fresh child.
TEST(ExtraIgnoreDirsDeathTest, EnvironmentListRefusesDirectoriesOnly) {
  // The threadsafe style runs the test program anew for the child. A plain fork would inherit a
  // list that an earlier test had already caused to be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The helper returns before `std::exit` is called, so its temporary directory has been destroyed
  // by then. `exit` itself does not unwind local objects.
  EXPECT_EXIT(std::exit(scan_with_extra_ignore_env()), ::testing::ExitedWithCode(0), "");
}

// A marker directory counts below some other directory, not at the start of the path, so
// `x/built_assets/a.js` is generated and `built_assets/a.js` is not. Names must match whole, and a
// slash has to follow: `.../resources/web/` matches, `.../resources/web` does not. Backslashes
// work as separators, and the Tauri path matches in any case.
TEST(GeneratedSourceArtifact, PathRules) {
  struct Case {
    std::string path;
    bool generated;
  };
  const Case cases[] = {
      {"src-tauri/resources/web/app.js", false},
      {"apps/tauri/src-tauri/resources/web/app.js", true},
      {"Apps/Tauri/Src-Tauri/Resources/Web/app.js", true},
      {"pkg/src-tauri/resources/web/app.js", true},
      {"pkg\\src-tauri\\resources\\web\\app.js", true},
      {"apps/tauri/src-tauri/resources/web/", true},
      {"apps/tauri/src-tauri/resources/web", false},
      {"x/built_assets/a.js", true},
      {"built_assets/a.js", false},
      {"x/generated-client-output/a.ts", true},
      {"x/generated-client-output-old/a.ts", false},
      {"src/app.ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(graph::is_generated_source_artifact_path(c.path), c.generated) << c.path;
}

TEST(CoverageReportJson, DeclaredOrderAndOptionalKeysLeftOut) {
  CoverageReport r;
  r.supported_file_count = 3;
  r.max_files = 10;
  // Filled with `png` first, yet written with `no_extension` first: the count maps come out in key
  // order, while the report's own keys keep their declared order.
  r.unsupported_extension_counts = {{"png", 2}, {"no_extension", 1}};
  r.excluded_entry_counts = {{"build", 1}};
  r.unsupported_examples = {"a.png"};
  r.excluded_examples = {"build"};
  EXPECT_EQ(json::to_compact(graph::to_json(r)),
            R"({"supportedFileCount":3,"unsupportedLanguageFileCount":0,"parseSkippedFileCount":0,)"
            R"("excludedEntryCount":0,"maxFiles":10,"truncated":false,)"
            R"("unsupportedExtensionCounts":{"no_extension":1,"png":2},"excludedEntryCounts":{"build":1},)"
            R"("unsupportedExamples":["a.png"],"excludedExamples":["build"]})");
  auto back = json::read_value(graph::to_json(r), graph::read_coverage_report);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);

  // Once set, the two optional keys are written last. While unset they are left out, unlike in
  // manifest entries, which write null.
  r.manifest_digest = "sha256:00";
  r.manifest_entry_count = 7;
  std::string text = json::to_compact(graph::to_json(r));
  EXPECT_TRUE(text.ends_with(R"("manifestDigest":"sha256:00","manifestEntryCount":7})")) << text;
  auto full = json::read_json(text, graph::read_coverage_report);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, r);
}

TEST(CoverageReportJson, ReadingRules) {
  const std::string keys[] = {"supportedFileCount",   "unsupportedLanguageFileCount", "parseSkippedFileCount",
                              "excludedEntryCount",   "maxFiles",                     "truncated",
                              "unsupportedExtensionCounts", "excludedEntryCounts",    "unsupportedExamples",
                              "excludedExamples"};
  Value base = graph::to_json(CoverageReport{});
  // Drops one required key at a time from a copy, so a failure names the single key whose absence
  // was accepted.
  for (const auto& key : keys) {
    Value v = base;
    auto& ms = v.members();
    ms.erase(std::remove_if(ms.begin(), ms.end(), [&](const auto& m) { return m.first == key; }), ms.end());
    EXPECT_FALSE(json::read_value(v, graph::read_coverage_report).ok()) << key;
  }
  Value extra = base;
  extra.append("somethingElse", Value::array());
  // Unknown keys are ignored, and null for an optional key reads as unset, so the result still
  // equals a default report.
  extra.append("manifestDigest", nullptr);
  auto read = json::read_value(extra, graph::read_coverage_report);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, CoverageReport{});

  Value repeated = base;
  // A repeated key is an error even when both values have the right type, so neither the first nor
  // the last value silently wins.
  repeated.append("maxFiles", 1);
  EXPECT_FALSE(json::read_value(repeated, graph::read_coverage_report).ok());
  Value null_required = base;
  null_required.set("truncated", nullptr);
  EXPECT_FALSE(json::read_value(null_required, graph::read_coverage_report).ok());
}

TEST(ManifestEntryJson, AllNineKeysWithNullsAndExact128BitTime) {
  CommonFileManifestEntry dir_entry;
  dir_entry.file_path = "build";
  dir_entry.entry_type = "directory";
  dir_entry.coverage_kind = "excluded_entry";
  dir_entry.exclusion_reason = "excluded_entry:build";
  EXPECT_EQ(json::to_compact(graph::to_json(dir_entry)),
            R"({"filePath":"build","entryType":"directory","extension":null,"language":null,)"
            R"("coverageKind":"excluded_entry","exclusionReason":"excluded_entry:build","factsLevel":null,)"
            R"("sizeBytes":null,"modifiedNanos":null})");

  CommonFileManifestEntry file;
  file.file_path = "src/a.ts";
  file.entry_type = "file";
  file.extension = "ts";
  file.language = "typescript";
  file.coverage_kind = "supported_source";
  file.facts_level = CacheFactsLevel::summary;
  file.size_bytes = 12;
  // The cast comes before the shift because shifting a plain `int` by 80 is undefined. The result,
  // 2 to the power of 80, does not fit in 64 bits and must still appear below with its full
  // digits.
  file.modified_nanos = static_cast<json::u128>(1) << 80;
  std::string text = json::to_compact(graph::to_json(file));
  EXPECT_EQ(text, R"({"filePath":"src/a.ts","entryType":"file","extension":"ts","language":"typescript",)"
                  R"("coverageKind":"supported_source","exclusionReason":null,"factsLevel":"summary",)"
                  R"("sizeBytes":12,"modifiedNanos":1208925819614629174706176})");
  // Between them the two entries hold each optional field both as null and with a value, so the
  // round trip covers both forms.
  for (const auto& e : {dir_entry, file}) {
    auto back = json::read_value(graph::to_json(e), graph::read_common_file_manifest_entry);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, e);
  }
  // Optional keys may also be missing; required ones may not; the facts
  // level must be one of its names.
  EXPECT_TRUE(json::read_json(R"({"filePath":"a","entryType":"file","coverageKind":"x"})",
                              graph::read_common_file_manifest_entry)
                  .ok());
  EXPECT_FALSE(json::read_json(R"({"filePath":"a","entryType":"file"})", graph::read_common_file_manifest_entry).ok());
  // An unknown facts level rejects the whole entry instead of reading as unset. The coverage kind
  // is free text by comparison: `x` was accepted above.
  EXPECT_FALSE(json::read_json(R"({"filePath":"a","entryType":"file","coverageKind":"x","factsLevel":"Full"})",
                               graph::read_common_file_manifest_entry)
                   .ok());
  EXPECT_FALSE(json::read_json(R"({"filePath":"a","filePath":"b","entryType":"file","coverageKind":"x"})",
                               graph::read_common_file_manifest_entry)
                   .ok());
}

}  // namespace
