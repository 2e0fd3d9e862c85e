/*
 * Checks how parse settings are read from the environment and that parsing a candidate list gives
 * the same result for the thread settings tried. The settings tests run tables of raw strings
 * against the parsed values. The phase tests write a small tree through Fixture, recompute its
 * source epoch from disk in expected_epoch, and compare that with the hash derived from the
 * projections. ScopedEnv sets the variables before the call under test, so it has to stay alive
 * until that call has returned.
 */
#include "index_build/parse_phase.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "graph/utilities.h"
#include "index_build/source_epoch.h"
#include "scoped_env.h"
#include "test_support.h"

namespace index_build {
namespace {

namespace fs = std::filesystem;
using index_build_test::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// One leading plus is allowed and the rest must be digits, so "+1024" gives 1024 while "++1", " 8"
// and "1e3" give nothing. The top of the range is exact: 18446744073709551615 is UINT64_MAX and
// parses, and one more yields no value instead of wrapping to 0.
TEST(ParseSettings, UnsignedDecimalsAreStrict) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {{"1024", 1024},   {"+1024", 1024}, {"0", 0},          {"", std::nullopt},
                        {"+", std::nullopt}, {"-1", std::nullopt}, {" 8", std::nullopt}, {"1e3", std::nullopt},
                        {"1,024", std::nullopt}, {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt}, {"++1", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
}

TEST(ParseSettings, EnvironmentWithDefaultsAndCaps) {
  struct Case {
    std::optional<std::string> policy, max_bytes, probe, threads;
    bool skip;
    std::uint64_t max, probe_bytes;
    std::optional<std::uint64_t> pool;
  };
  // Numbers above a cap are lowered to it: a probe of 99999999999 becomes 1048576 and 100000
  // threads become 256. Text that is no plain decimal, such as "-5", "1e3" or "x", falls back to
  // the default of 524288 or 512 bytes. A size of 0 is kept as 0 and not taken for unset. A thread
  // value of "1" or " 8" gives no pool size.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, 524288, 512, std::nullopt},
      {"legacy", "+1024", "0", "8", false, 1024, 0, 8},
      {"TAMSEL_V1", "-5", "99999999999", "1", true, 524288, 1048576, std::nullopt},
      {"tamsel_v1 ", "1e3", "x", "100000", true, 524288, 512, 256},
      {"tamsel_v1", "0", "64", " 8", true, 0, 64, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"QUOR_SQL_SKIP_POLICY", c.policy},
                  {"QUOR_SQL_MAX_FILE_BYTES", c.max_bytes},
                  {"QUOR_SQL_BINARY_PROBE_BYTES", c.probe},
                  {"QUOR_SQL_PARSE_THREADS", c.threads},
                  {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
    ParseSkipOptions o = parse_skip_options_from_env();
    EXPECT_EQ(o.skip_policy, c.skip);
    EXPECT_EQ(o.max_file_bytes, c.max);
    EXPECT_EQ(o.binary_probe_bytes, c.probe_bytes);
    EXPECT_EQ(parse_threads_from_env(), c.pool);
  }
  // Without a skip-policy variable the kill switch decides.
  ScopedEnv off{{"QUOR_SQL_SKIP_POLICY", std::nullopt}, {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1"}};
  // With the switch at 1, the skip policy and parallel parsing are both off.
  EXPECT_FALSE(parse_skip_options_from_env().skip_policy);
  EXPECT_FALSE(parallel_parse_enabled());
}

TEST(ParseSettings, ParallelSwitch) {
  struct Case {
    std::optional<std::string> parallel, threads;
    bool on;
  };
  // Just the exact text "0" switches parallel parsing off here; "false" and "00" leave it on. A
  // thread count of "1" also turns it off when the switch itself is unset.
  const Case cases[] = {{std::nullopt, std::nullopt, true}, {"0", std::nullopt, false}, {"false", std::nullopt, true},
                        {"00", std::nullopt, true},         {std::nullopt, "1", false}, {"1", "+1", true}};
  for (const Case& c : cases) {
    ScopedEnv env{{"QUOR_SQL_PARALLEL_PARSE", c.parallel},
                  {"QUOR_SQL_PARSE_THREADS", c.threads},
                  {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
    EXPECT_EQ(parallel_parse_enabled(), c.on) << c.parallel.value_or("-") << "/" << c.threads.value_or("-");
  }
}

// Holds 49 candidates: 40 generated Python files, eight named ones and one path with no file
// behind it. Two of them must drop out, so 47 projections are expected.
struct Fixture {
  TempDir dir;
  std::vector<graph::FileCandidate> candidates;
  Fixture() {
    const std::pair<const char*, std::string_view> files[] = {
        {"a/b.rs", "rust"},      {"a-b/c.rs", "rust"},   {"lib/util.py", "python"}, {"lib/z.ts", "typescript"},
        {"README.md", "path_only"}, {"big.js", "javascript"}, {"src/main.go", "go"},  {"src/x.c", "c"}};
    for (int i = 0; i < 40; ++i) {
      write_file(dir / ("gen/m" + std::to_string(i) + ".py"), "def f" + std::to_string(i) + "():\n    g()\n");
      candidates.push_back({dir / ("gen/m" + std::to_string(i) + ".py"), "python"});
    }
    write_file(dir / "a/b.rs", "fn main() { helper(); }\n");
    write_file(dir / "a-b/c.rs", "pub fn c() {}\n");
    write_file(dir / "lib/util.py", "import os\nclass Util:\n    def run(self):\n        os.getcwd()\n");
    write_file(dir / "lib/z.ts", "export const z = 1;\n");
    write_file(dir / "README.md", "# readme\n");
    // 600000 bytes is over the 524288 default limit, so this candidate is skipped by size.
    write_file(dir / "big.js", std::string(600000, ' '));
    write_file(dir / "src/main.go", "package main\nfunc main() {}\n");
    write_file(dir / "src/x.c", "int x(void) { return 0; }\n");
    for (auto [path, language] : files) candidates.push_back({dir / path, language});
    // Never written to disk, so it stands for a file that disappears between listing and reading.
    candidates.push_back({dir / "vanished.py", "python"});
  }
};

// The source epoch from the definition, computed from the files on disk.
std::string expected_epoch(const Fixture& f) {
  // Each line holds relative path, content hash, size, modification time in nanoseconds and
  // language, separated by NUL bytes so that neighbouring fields cannot run together.
  std::vector<std::string> lines;
  for (const auto& c : f.candidates) {
    struct stat st {};
    if (::stat(c.path.c_str(), &st) != 0) continue;
    // The comparison is strict: a file of exactly 524288 bytes still counts. The number has to
    // match the default limit, because the test that uses this hash leaves the size variable
    // unset.
    if (st.st_size > 524288) continue;
    std::string content = test_support::read_file(c.path);
    // The cast comes before the multiplication, so the product is formed in 128 bits. A time of 2
    // s and 5 ns gives 2000000005.
    unsigned __int128 nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec;
    std::string line = fs::relative(c.path, f.dir.path).generic_string();
    line.push_back('\0');
    line += graph::content_hash(content);
    line.push_back('\0');
    line += std::to_string(st.st_size);
    line.push_back('\0');
    line += support::json::u128_to_string(nanos);
    line.push_back('\0');
    line += c.language;
    lines.push_back(line);
  }
  // Sorting makes the hash independent of candidate order. It compares bytes, so "a-b/c.rs" comes
  // before "a/b.rs" ('-' is 0x2D, '/' is 0x2F), whereas ordering by path component would put "a"
  // first.
  std::sort(lines.begin(), lines.end());
  std::string text = "quor-source-epoch-v1\n";
  // The newline goes between lines and not after the last one; a trailing newline would change the
  // hash.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return graph::content_hash(text);
}

TEST(ParsePhase, SameProjectionsAndEpochForEveryThreadSetting) {
  Fixture f;
  std::string expected = expected_epoch(f);
  std::vector<std::string> reference_paths;
  SqlWorkCounters reference;
  struct Setting {
    std::optional<std::string> parallel, threads;
    // An effective count of 0 means "do not check": with no thread variable the number is not
    // fixed by the test.
    std::uint64_t effective, enabled;
  };
  const Setting settings[] = {{"0", std::nullopt, 1, 0}, {std::nullopt, "1", 1, 0}, {std::nullopt, "2", 2, 1},
                              {std::nullopt, "16", 16, 1}, {std::nullopt, std::nullopt, 0, 1}};
  for (const Setting& s : settings) {
    ScopedEnv env{{"QUOR_SQL_PARALLEL_PARSE", s.parallel},
                  {"QUOR_SQL_PARSE_THREADS", s.threads},
                  {"QUOR_SQL_SKIP_POLICY", std::nullopt},
                  {"QUOR_SQL_MAX_FILE_BYTES", std::nullopt},
                  {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
    SqlWorkCounters counters;
    auto projections = parse_candidates_with_options(f.dir.path, f.candidates, counters, {});
    EXPECT_EQ(source_epoch_hash_from_projections(projections), expected);
    std::vector<std::string> paths;
    for (const auto& p : projections) paths.push_back(p.path);
    // Stops the test on a wrong count, since front() and back() below need a non-empty vector.
    ASSERT_EQ(paths.size(), f.candidates.size() - 2);  // big.js skipped by size, vanished.py gone
    // Projections keep the order of the candidates: the first generated file leads and src/x.c,
    // the last candidate that can be read, ends the list. Sorted by path, README.md would come
    // first.
    EXPECT_EQ(paths.front(), "gen/m0.py");
    EXPECT_EQ(paths.back(), "src/x.c");
    if (s.effective != 0) EXPECT_EQ(counters.parse_threads_effective, s.effective);
    EXPECT_EQ(counters.parse_parallel_enabled, s.enabled);
    EXPECT_EQ(counters.files_skipped_by_size, 1u);
    // Everything but the thread fields (and durations) is the same.
    counters.parse_threads_effective = counters.parse_threads_configured = counters.parse_parallel_enabled = 0;
    counters.read_ms = counters.parser_facts_ms = counters.binary_probe_ms = 0;
    // The first setting, the sequential run, becomes the reference for the others. The size check
    // above guarantees that its paths are not empty, so this branch is taken once.
    if (reference_paths.empty()) {
      reference_paths = paths;
      reference = counters;
    } else {
      EXPECT_EQ(paths, reference_paths);
      EXPECT_EQ(counters, reference);
    }
  }
}

// Eight threads are configured, yet with no candidate or just one the work stays on a single
// thread. The configured count still reports 8, so it records the setting and not what ran.
TEST(ParsePhase, EmptyAndSingleCandidateRunSequentially) {
  ScopedEnv env{{"QUOR_SQL_PARSE_THREADS", "8"}, {"QUOR_SQL_PARALLEL_PARSE", std::nullopt},
                {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
  TempDir dir;
  SqlWorkCounters counters;
  EXPECT_TRUE(parse_candidates_with_options(dir.path, {}, counters, {}).empty());
  EXPECT_EQ(counters.parse_parallel_enabled, 0u);
  EXPECT_EQ(counters.parse_threads_effective, 1u);
  EXPECT_EQ(counters.parse_threads_configured, 8u);
  write_file(dir / "a.py", "x = 1\n");
  std::vector<graph::FileCandidate> one{{dir / "a.py", "python"}};
  EXPECT_EQ(parse_candidates_with_options(dir.path, one, counters, {}).size(), 1u);
  EXPECT_EQ(counters.parse_parallel_enabled, 0u);
  EXPECT_GE(counters.available_parallelism, 1u);
}

TEST(ParsePhase, FileBytes) {
  TempDir dir;
  write_file(dir / "f", "12345");
  EXPECT_EQ(*file_bytes(dir / "f"), 5u);
  // A missing file is a successful result of 0 bytes, not an error, whereas a path that runs
  // through a regular file fails.
  EXPECT_EQ(*file_bytes(dir / "missing"), 0u);
  EXPECT_FALSE(file_bytes(dir / "f" / "below").ok());  // ENOTDIR
}

}  // namespace
}  // namespace index_build
