// Helpers the workspace benchmarks share: elapsed time, medians, their
// words and members, and sample symbol names drawn from a member's shard.
// Header-only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "sql_index/sqlite.h"

namespace bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

// `count` names spread evenly over the shard's distinct symbol names of at
// least `min_length` characters.
inline std::vector<std::string> names_from(const std::filesystem::path& shard, std::size_t count,
                                           int min_length) {
  std::vector<std::string> all;
  auto db = sql_index::Connection::open(shard, sql_index::OpenMode::read_only);
  if (!db) return all;
  auto stmt = db->prepare("SELECT DISTINCT name FROM symbols WHERE length(name) >= " + std::to_string(min_length) +
                          " ORDER BY name");
  if (!stmt) return all;
  while (true) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    all.push_back(stmt->column_text(0));
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count && !all.empty(); ++i) out.push_back(all[(i * 7919 + all.size() / 3) % all.size()]);
  return out;
}

// `count` names shared out over the shards, the first shards taking one
// more where they do not divide evenly.
inline std::vector<std::string> names_across(const std::vector<std::filesystem::path>& shards, std::size_t count,
                                             int min_length) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < shards.size(); ++i) {
    std::size_t share = count / shards.size() + (i < count % shards.size() ? 1 : 0);
    auto some = names_from(shards[i] / "code-index.sqlite", share, min_length);
    names.insert(names.end(), some.begin(), some.end());
  }
  return names;
}

// The words of a workspace benchmark: [--scratch DIR] [--names N]
// [ROOT ROOT ROOT]. The roots default to the Go 1.19 sources, the Python
// 3.11 standard library and /usr/include.
struct WorkspaceArgs {
  std::optional<std::filesystem::path> scratch_arg;
  std::size_t name_count = 0;
  std::vector<std::filesystem::path> roots;
};

// The words, or nothing (after a message naming `program`) unless three
// roots are given.
inline std::optional<WorkspaceArgs> workspace_args(int argc, char** argv, std::size_t name_count,
                                                   const char* program) {
  WorkspaceArgs args;
  args.name_count = name_count;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scratch" && i + 1 < argc) {
      args.scratch_arg = argv[++i];
    } else if (a == "--names" && i + 1 < argc) {
      args.name_count = std::strtoull(argv[++i], nullptr, 10);
    } else {
      args.roots.emplace_back(a);
    }
  }
  if (args.roots.empty()) args.roots = {"/usr/share/go-1.19/src", "/usr/lib/python3.11", "/usr/include"};
  if (args.roots.size() != 3) {
    std::fprintf(stderr, "%s: three roots wanted\n", program);
    return std::nullopt;
  }
  return args;
}

// Each root registered in the set "bench" under `home` as a hot product
// member with projection full and its shard at `scratch`/shardN: the
// shards, or nothing (after a message naming `program`) when one fails.
inline std::optional<std::vector<std::filesystem::path>> add_members(const std::string& binary,
                                                                     const std::string& home,
                                                                     const std::filesystem::path& scratch,
                                                                     const std::vector<std::filesystem::path>& roots,
                                                                     const char* program) {
  std::vector<std::filesystem::path> shards;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::filesystem::path shard_root = scratch / ("shard" + std::to_string(i));
    shards.push_back(shard_root);
    if (run_process({binary, "index-set-add", "--artifact-root", home, "--set", "bench", "--repo-id",
                     "m" + std::to_string(i), "--root", roots[i].string(), "--role", "product", "--tier", "hot",
                     "--projection", "full", "--shard-root", shard_root.string()}) != 0) {
      std::fprintf(stderr, "%s: index-set-add failed for %s\n", program, roots[i].c_str());
      return std::nullopt;
    }
  }
  return shards;
}

}  // namespace bench
