// Helpers shared by the test executables.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace test_support {

// A fresh directory under the system temporary directory, removed on exit.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }
};

std::string read_file(const std::filesystem::path& p);
// Creates parent directories.
void write_file(const std::filesystem::path& p, const std::string& content);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built command-line binary with the arguments, feeding `input` on
// standard input; `env` entries ("NAME=value") are added to the environment
// and entries "NAME" without "=" are removed from it.
RunResult run_binary(const std::vector<std::string>& args, const std::string& input = "",
                     const std::vector<std::string>& env = {});

// The same with any executable.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input = "", const std::vector<std::string>& env = {});

// The built command-line binary.
std::filesystem::path binary_path();

// A run's standard output as JSON: a failed expectation and an empty value
// when it is not JSON.
support::json::Value parse_json_output(const RunResult& r);

// A repository of a few files written to a scratch directory on
// construction (relative path, text), for tests that run the binary on it.
// Its artifacts are where the binary puts them unless told otherwise.
struct ScratchRepo {
  explicit ScratchRepo(const std::vector<std::pair<std::string, std::string>>& files);
  TempDir dir;
  std::filesystem::path root = dir / "repo";
  std::filesystem::path artifacts = root / ".quor/zero-rirudoraruvu";
  // `SUBCOMMAND --repo ROOT EXTRA...` through the built binary.
  RunResult run(const std::string& subcommand, std::vector<std::string> extra = {},
                const std::vector<std::string>& env = {}) const;
  // `index-sql` on the repository, a failed assertion unless it succeeds.
  void index() const;
};

// Whether the code under test is built with the sanitizers. The test
// drivers' own objects are the same in both builds, so they ask at run time.
bool sanitized_build();

}  // namespace test_support
