#include "json_index/query_file.h"

#include <algorithm>

#include "graph/utilities.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;

IndexQueryFile build_index_query_file(const fs::path& repo_root, std::uint64_t max_files, bool summary_only,
                                      bool complete, std::string cache_digest, const IndexCacheFile& cache) {
  IndexQueryFile q;
  q.repo_root_real_path = root_text(repo_root);
  q.max_files = max_files;
  q.summary_only = summary_only;
  q.complete = complete;
  q.cache_digest = std::move(cache_digest);
  std::size_t n = 0;
  for (const auto& [key, entry] : cache.entries) n += entry.parsed.query_symbols.size();
  q.symbols.reserve(n);
  for (const auto& [key, entry] : cache.entries) {
    const graph::CacheFactsLevel level =
        entry.facts_level ? *entry.facts_level
                          : entry.summary_only ? graph::CacheFactsLevel::summary : graph::CacheFactsLevel::full;
    for (const graph::CodeQueryHit& s : entry.parsed.query_symbols) {
      graph::CodeQueryHit h;
      h.file_path = s.file_path;
      h.language = s.language;
      h.node_type = s.node_type;
      h.name = s.name;
      h.start_line = s.start_line;
      h.end_line = s.end_line;
      h.facts_level = level;
      h.coverage_kind = "supported_source";
      h.score_source = "symbol";
      q.symbols.push_back(std::move(h));
    }
  }
  std::stable_sort(q.symbols.begin(), q.symbols.end(), [](const graph::CodeQueryHit& a, const graph::CodeQueryHit& b) {
    if (int c = a.name.compare(b.name)) return c < 0;
    if (int c = a.file_path.compare(b.file_path)) return c < 0;
    return a.start_line < b.start_line;
  });
  return q;
}

Value to_json(const IndexQueryFile& q) {
  Value v = Value::object();
  v.append("kind", q.kind);
  v.append("schemaVersion", q.schema_version);
  v.append("producer", q.producer);
  v.append("repoRootRealPath", q.repo_root_real_path);
  v.append("maxFiles", q.max_files);
  v.append("summaryOnly", q.summary_only);
  v.append("complete", q.complete);
  v.append("cacheDigest", q.cache_digest);
  v.append("lookupDigest", Value(q.lookup_digest));
  v.append("symbols", json::array_of(q.symbols));
  return v;
}

namespace {

IndexQueryFile read_query(const Value& v) {
  json::Fields f(v);
  IndexQueryFile q;
  q.kind = f.str("kind");
  q.schema_version = f.u32("schemaVersion");
  q.producer = f.str("producer");
  q.repo_root_real_path = f.str("repoRootRealPath");
  q.max_files = f.u64("maxFiles");
  q.summary_only = f.boolean("summaryOnly");
  q.complete = f.boolean("complete");
  q.cache_digest = f.str("cacheDigest");
  q.lookup_digest = f.opt_str("lookupDigest");
  q.symbols = f.list_or_empty("symbols", graph::read_code_query_hit);
  return q;
}

}  // namespace

support::Result<IndexQueryFile> parse_index_query(std::string_view text) { return json::read_json(text, read_query); }

support::Result<std::string> write_index_query(const fs::path& path, const IndexQueryFile& file) {
  return graph::write_json_atomically_with_durability(path, to_json(file), true);
}

}  // namespace json_index
