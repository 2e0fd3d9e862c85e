// What the ledger benchmarks share: their words, a scratch directory, the
// ledger opened in it, and the clock of the workspace benchmarks.
// Header-only.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "evidence_ledger/store.h"
#include "shard_names.h"

namespace bench {

struct LedgerArgs {
  long items = 100000, candidates = 0, runs = 1;
};

// `--items N`, `--candidates M`, `--runs R` (at least 1), in pairs.
inline LedgerArgs ledger_args(int argc, char** argv, long candidates) {
  LedgerArgs args;
  args.candidates = candidates;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--items") args.items = std::atol(argv[i + 1]);
    if (a == "--candidates") args.candidates = std::atol(argv[i + 1]);
    if (a == "--runs") args.runs = std::max(1L, std::atol(argv[i + 1]));
  }
  return args;
}

// A fresh directory /tmp/NAME-XXXXXX, or nothing.
inline std::optional<std::filesystem::path> make_scratch_dir(const std::string& name) {
  std::string dir_template = "/tmp/" + name + "-XXXXXX";
  if (::mkdtemp(dir_template.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(dir_template);
}

// The evidence ledger under `root`; a failure is told on stderr.
inline support::Result<sql_index::Connection> open_ledger(const std::filesystem::path& root) {
  auto db = evidence_ledger::store::open_evidence_db(root);
  if (!db.ok()) std::fprintf(stderr, "open: %s\n", db.error().message.c_str());
  return db;
}

}  // namespace bench
