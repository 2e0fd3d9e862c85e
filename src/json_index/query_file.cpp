/*
 * Gathers the symbols of all cache entries into one sorted list and converts that list, with its
 * header, to and from JSON. The builder fills the header and symbols in memory; one field table
 * then serves both the writer and the parser, so a key changed there changes both directions.
 */
#include "json_index/query_file.h"

#include <algorithm>

#include "graph/utilities.h"
#include "json_index/record_fields_p.h"
#include "support/record.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;

IndexQueryFile build_index_query_file(const fs::path& repo_root, std::uint64_t max_files, bool summary_only,
                                      bool complete, std::string cache_digest, const IndexCacheFile& cache) {
  IndexQueryFile q;
  q.header.repo_root_real_path = root_text(repo_root);
  q.header.max_files = max_files;
  q.header.summary_only = summary_only;
  q.header.complete = complete;
  q.header.cache_digest = std::move(cache_digest);
  std::size_t n = 0;
  for (const auto& [key, entry] : cache.entries) n += entry.parsed.query_symbols.size();
  q.symbols.reserve(n);
  for (const auto& [key, entry] : cache.entries) {
    // An entry's own level wins; without one, its summary flag decides, so an entry with no level
    // and `summary_only` set gives `summary`.
    const graph::CacheFactsLevel level =
        entry.facts_level ? *entry.facts_level
                          : entry.summary_only ? graph::CacheFactsLevel::summary : graph::CacheFactsLevel::full;
    for (const graph::CodeQueryHit& s : entry.parsed.query_symbols) {
      // Members not set here, such as the signature, keep their defaults even when the cached
      // symbol has them.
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
  // Symbols equal in name, path and start line keep the order in which the cache yielded them.
  std::stable_sort(q.symbols.begin(), q.symbols.end(), [](const graph::CodeQueryHit& a, const graph::CodeQueryHit& b) {
    if (int c = a.name.compare(b.name)) return c < 0;
    if (int c = a.file_path.compare(b.file_path)) return c < 0;
    return a.start_line < b.start_line;
  });
  return q;
}

namespace {

using json::field;

// A sidecar without `symbols` still parses and leaves the list empty.
constexpr auto query_file_fields = json::fields(
    json::inlined(&IndexQueryFile::header, sidecar_header_fields()),
    field("lookupDigest", &IndexQueryFile::lookup_digest),
    field("symbols", &IndexQueryFile::symbols).keep_if_missing().decode(json::list_of(graph::read_code_query_hit)));

IndexQueryFile read_query(const Value& v) {
  return json::read_record<IndexQueryFile>(json::Fields(v), query_file_fields);
}

}  // namespace

Value to_json(const IndexQueryFile& q) { return json::write_record(q, query_file_fields); }

support::Result<IndexQueryFile> parse_index_query(std::string_view text) { return json::read_json(text, read_query); }

support::Result<std::string> write_index_query(const fs::path& path, const IndexQueryFile& file) {
  return graph::write_json_atomically_with_durability(path, to_json(file), true);
}

}  // namespace json_index
