/*
 * Checks how one file on disk becomes a projection or is dropped, and that the work counters agree
 * with the result. The tests write files into a temporary folder and, except for the last one,
 * send them through `project`, which starts with fresh counters, so an expected count covers a
 * single file. No projection and a projection without `parsed` are different results: the second
 * still carries the file's identity and a hash. The cases cover the skip policy, reduced handling
 * of external files, unreadable content and package manifests.
 */
#include "index_build/file_projection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "index_build/stable_ids.h"
#include "test_support.h"

namespace index_build {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// The fields are the largest size in bytes, the length of the binary probe and the switch for the
// skip policy.
ParseSkipOptions tamsel() { return ParseSkipOptions{524288, 512, true}; }
// With the switch off, the two limits are still passed but no file is skipped because of them.
ParseSkipOptions legacy() { return ParseSkipOptions{524288, 512, false}; }

struct Projected {
  std::optional<FileProjection> projection;
  SqlWorkCounters counters;
  CandidateOutcome outcome;
};

// Counters and outcome are returned beside the projection, because a dropped file leaves no
// projection to examine.
Projected project(const fs::path& root, const std::string& rel, std::string_view language, ParseSkipOptions options,
                  residency::SqlResidencyOptions residency = {}) {
  Projected out;
  out.projection = projection_for_candidate_with_counters(root, graph::FileCandidate{root / rel, language}, options,
                                                          out.counters, residency, &out.outcome);
  return out;
}

// The expected id, hash and size are worked out here from the relative path and the content. The
// bytes read must equal the file size exactly, so the binary probe may not add to that count.
TEST(FileProjection, ParsedSourceCarriesIdentityHashesAndCounters) {
  TempDir dir;
  std::string content = "def run():\n    return helper()\n";
  write_file(dir / "src/app.py", content);
  auto r = project(dir.path, "src/app.py", "python", tamsel());
  ASSERT_TRUE(r.projection);
  const FileProjection& p = *r.projection;
  EXPECT_EQ(p.path, "src/app.py");
  EXPECT_EQ(p.file_id, stable_id("file", "src/app.py"));
  EXPECT_EQ(p.content_hash, graph::content_hash(content));
  EXPECT_EQ(p.size_bytes, content.size());
  EXPECT_EQ(p.modified_nanos, support::json::u128_to_string(graph::file_fingerprint(dir / "src/app.py")->modified_nanos));
  EXPECT_EQ(p.parse_status, "parsed");
  EXPECT_EQ(p.language, "python");
  ASSERT_TRUE(p.parsed);
  EXPECT_EQ(p.exports.size(), 1u);
  EXPECT_EQ(p.classification.file_role, path_classification::FileRole::source);
  EXPECT_EQ(r.counters.parse_attempted_files, 1u);
  EXPECT_EQ(r.counters.parse_succeeded_files, 1u);
  EXPECT_EQ(r.counters.input_bytes_read, content.size());
  EXPECT_GE(r.counters.parsed_symbol_count, 1u);
}

TEST(FileProjection, SkipPolicyChecksAndTheirCounters) {
  TempDir dir;
  write_file(dir / "big.ts", std::string(600000, 'a'));
  write_file(dir / "edge.ts", std::string(524288, '\n'));
  write_file(dir / "logo.PNG", "png");
  write_file(dir / "lib/libx.a", "archive");
  write_file(dir / "go.sum", "sum");
  write_file(dir / "Makefile", "all:\n");
  // The NUL lands at offset 13, well inside the 512-byte probe. It is appended by itself because a
  // string made from a literal ends at the first NUL.
  std::string nul = "const a = 1;\n";
  nul.push_back('\0');
  write_file(dir / "nul.js", nul + "more\n");

  struct Case {
    std::string path;
    std::string_view language;
    bool kept_with_policy;
    std::uint64_t SqlWorkCounters::*counter;
  };
  // The size limit is inclusive: 524288 bytes pass and 600000 do not. `logo.PNG` shows that
  // extensions match in upper case too, and Makefile, which has none, is kept. A null counter
  // marks the files that the policy keeps.
  const Case cases[] = {
      {"big.ts", "typescript", false, &SqlWorkCounters::files_skipped_by_size},
      {"edge.ts", "typescript", true, nullptr},
      {"logo.PNG", "path_only", false, &SqlWorkCounters::files_skipped_by_extension},
      {"lib/libx.a", "path_only", false, &SqlWorkCounters::files_skipped_by_extension},
      {"go.sum", "path_only", false, &SqlWorkCounters::files_skipped_by_extension},
      {"Makefile", "path_only", true, nullptr},
      {"nul.js", "javascript", false, &SqlWorkCounters::files_skipped_by_binary_probe},
  };
  for (const Case& c : cases) {
    auto on = project(dir.path, c.path, c.language, tamsel());
    EXPECT_EQ(on.projection.has_value(), c.kept_with_policy) << c.path;
    if (c.counter) EXPECT_EQ(on.counters.*c.counter, 1u) << c.path;
    auto off = project(dir.path, c.path, c.language, legacy());
    EXPECT_TRUE(off.projection.has_value()) << c.path;
    EXPECT_EQ(off.counters.files_skipped_by_size + off.counters.files_skipped_by_extension +
                  off.counters.files_skipped_by_binary_probe,
              0u);
  }
  EXPECT_EQ(project(dir.path, "big.ts", "typescript", tamsel()).counters.bytes_skipped_by_size, 600000u);
  // A probe of 0 bytes turns the probe off: the file is read and parsed.
  auto no_probe = project(dir.path, "nul.js", "javascript", ParseSkipOptions{524288, 0, true});
  ASSERT_TRUE(no_probe.projection);
  EXPECT_EQ(no_probe.counters.parse_attempted_files, 1u);
}

TEST(FileProjection, GeneratedDirectoryIsSkippedOnlyWithThePolicy) {
  TempDir dir;
  const std::string rel = "web/built_assets/app.js";
  // Confirms that the path counts as generated; otherwise the two results below would say nothing
  // about the directory check.
  ASSERT_TRUE(graph::is_generated_source_artifact_path(rel));
  write_file(dir / rel, "export const a = 1;\n");
  auto on = project(dir.path, rel, "javascript", tamsel());
  EXPECT_FALSE(on.projection);
  EXPECT_EQ(on.counters.files_skipped_by_directory, 1u);
  EXPECT_TRUE(project(dir.path, rel, "javascript", legacy()).projection);
}

TEST(FileProjection, ColdExternalPathOnlyIsNotRead) {
  TempDir dir;
  write_file(dir / "external-repos/acme/a.ts", "export function f() {}\n");
  write_file(dir / "src/b.ts", "export function g() {}\n");
  residency::SqlResidencyOptions residency;
  residency.mode = residency::SqlResidencyMode::enforce;
  residency.cold_projection = residency::SqlColdProjectionMode::path_only;
  for (ParseSkipOptions options : {tamsel(), legacy()}) {
    auto cold = project(dir.path, "external-repos/acme/a.ts", "typescript", options, residency);
    ASSERT_TRUE(cold.projection);
    auto fp = graph::file_fingerprint(dir / "external-repos/acme/a.ts");
    // The content is not read, so the hash is made of size and modification time: for these 23
    // bytes it is "path_only:23:" followed by the time. The file still counts as one attempted and
    // one failed parse.
    EXPECT_EQ(cold.projection->content_hash,
              "path_only:" + std::to_string(fp->size_bytes) + ":" + support::json::u128_to_string(fp->modified_nanos));
    EXPECT_EQ(cold.projection->parse_status, "path_only");
    EXPECT_FALSE(cold.projection->parsed);
    EXPECT_TRUE(cold.projection->exports.empty());
    EXPECT_EQ(cold.counters.parse_attempted_files, 1u);
    EXPECT_EQ(cold.counters.parse_failed_files, 1u);
    EXPECT_EQ(cold.counters.input_bytes_read, 0u);
  }
  // The same residency options leave src/b.ts fully parsed, so the path decides which files are
  // treated as cold.
  auto hot = project(dir.path, "src/b.ts", "typescript", tamsel(), residency);
  ASSERT_TRUE(hot.projection);
  EXPECT_EQ(hot.projection->parse_status, "parsed");
  // Residency off: external files are parsed like any other.
  EXPECT_EQ(project(dir.path, "external-repos/acme/a.ts", "typescript", tamsel()).projection->parse_status, "parsed");
}

// One file is projected in full and as structure only. The nodes must stay equal, while the edges
// shrink to the imports and the stored counts follow, with no call edges left.
TEST(FileProjection, StructureOnlyKeepsImportEdges) {
  TempDir dir;
  write_file(dir / "external-repos/acme/m.py", "import os\nfrom x import y\n\ndef f():\n    os.path.join()\n    y()\n");
  residency::SqlResidencyOptions residency;
  residency.mode = residency::SqlResidencyMode::report;
  residency.cold_projection = residency::SqlColdProjectionMode::structure_only;
  auto full = project(dir.path, "external-repos/acme/m.py", "python", tamsel());
  auto cold = project(dir.path, "external-repos/acme/m.py", "python", tamsel(), residency);
  ASSERT_TRUE(full.projection && full.projection->parsed && cold.projection && cold.projection->parsed);
  const graph::ParsedFile& parsed = *cold.projection->parsed;
  std::size_t imports = 0;
  for (const auto& e : full.projection->parsed->edges) imports += e.edge_type == "imports";
  // The full parse must have both imports and calls, or the comparisons below would hold without
  // anything being removed.
  ASSERT_GT(imports, 0u);
  ASSERT_GT(full.projection->parsed->call_edge_count, 0u);
  EXPECT_EQ(parsed.edges.size(), imports);
  for (const auto& e : parsed.edges) EXPECT_EQ(e.edge_type, "imports");
  EXPECT_EQ(parsed.edge_count, imports);
  EXPECT_EQ(parsed.call_edge_count, 0u);
  EXPECT_EQ(parsed.nodes, full.projection->parsed->nodes);
}

// Invalid UTF-8 and a missing file leave no projection but a reason in `dropped`. Minified source
// is kept, with a content hash and the status "skipped". All three count as failed parses.
TEST(FileProjection, BadContentAndVanishedFiles) {
  TempDir dir;
  write_file(dir / "bad.py", std::string("x = '\xff\xfe'\n"));
  // A single line of 3008 characters, which is treated as minified source.
  write_file(dir / "min.js", "var a=1;" + std::string(3000, 'b'));
  fs::create_directories(dir / "dir.py");

  // Dropped files are attempted and failed, so the counters add up.
  auto bad = project(dir.path, "bad.py", "python", tamsel());
  EXPECT_FALSE(bad.projection);
  EXPECT_EQ(bad.counters.parse_attempted_files, 1u);
  EXPECT_EQ(bad.counters.parse_failed_files, 1u);
  EXPECT_EQ(bad.outcome.dropped, DroppedCandidate::invalid_utf8);

  auto minified = project(dir.path, "min.js", "javascript", tamsel());
  ASSERT_TRUE(minified.projection);
  EXPECT_EQ(minified.projection->parse_status, "skipped");
  EXPECT_FALSE(minified.projection->parsed);
  EXPECT_TRUE(minified.projection->content_hash.starts_with("sha256:"));
  EXPECT_EQ(minified.counters.parse_failed_files, 1u);

  auto vanished = project(dir.path, "gone.py", "python", tamsel());
  EXPECT_FALSE(vanished.projection);
  EXPECT_EQ(vanished.counters.parse_attempted_files, 1u);
  EXPECT_EQ(vanished.counters.parse_failed_files, 1u);
  EXPECT_EQ(vanished.outcome.dropped, DroppedCandidate::vanished);

  auto directory = project(dir.path, "dir.py", "python", legacy());
  EXPECT_FALSE(directory.projection);

  // A listed file replaced by a pipe before the parse reads it: dropped by
  // the probe and by the read alike, neither waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.py").c_str(), 0644), 0);
  // Opening a pipe for reading normally blocks until a writer opens it, so waiting here would hang
  // the test. The first options reach the pipe through the probe, the second through the read.
  for (ParseSkipOptions options : {tamsel(), legacy()}) {
    auto pipe = project(dir.path, "pipe.py", "python", options);
    EXPECT_FALSE(pipe.projection);
    EXPECT_EQ(pipe.counters.parse_failed_files, 1u);
  }
}

TEST(FileProjection, ManifestFactsForPackageJsonOnly) {
  TempDir dir;
  write_file(dir / "packages/ui/package.json", R"({"name":"ui","main":"./dist/index.js","dependencies":{"a":"1"}})");
  auto r = project(dir.path, "packages/ui/package.json", "path_only", tamsel());
  ASSERT_TRUE(r.projection);
  ASSERT_EQ(r.projection->manifest_entrypoints.size(), 1u);
  // The entry "./dist/index.js" is relative to the manifest's own folder, so "packages/ui" goes in
  // front and the "./" disappears.
  EXPECT_EQ(r.projection->manifest_entrypoints[0].target_path, "packages/ui/dist/index.js");
  EXPECT_EQ(r.projection->package_dependencies.size(), 1u);
  EXPECT_EQ(r.projection->language, "path_only");
}

// This form takes no skip options or counters. The file has 600000 letters and a newline, 600001
// bytes in all, which is over the limit used above, and still gets a projection.
TEST(FileProjection, PatchFormNeverSkips) {
  TempDir dir;
  write_file(dir / "big.ts", std::string(600000, 'a') + "\n");
  auto p = projection_for_candidate(dir.path, graph::FileCandidate{dir / "big.ts", "typescript"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size_bytes, 600001u);
}

}  // namespace
}  // namespace index_build
