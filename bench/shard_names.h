// Helpers the workspace benchmarks share: elapsed time, medians and sample
// symbol names drawn from a member's shard. Header-only.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace bench
