// The cache is read whole and parsed in one pass; it is written from one
// buffer, entry by entry, so that no second tree of the whole cache is built
// on the way out. The header written is always the fixed one.
#include "json_index/cache_file.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <vector>

#include "graph/utilities.h"
#include "json_index/record_fields_p.h"
#include "support/record.h"
#include "support/text.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using support::Error;
using support::Result;

IndexCacheFile empty_index_cache() { return IndexCacheFile{}; }

bool is_full_facts(const std::optional<graph::CacheFactsLevel>& facts_level, bool summary_only) {
  // An explicit level wins over the flag: a summary-only entry marked full still counts as full.
  if (facts_level) return *facts_level == graph::CacheFactsLevel::full;
  return !summary_only;
}

std::string root_text(const fs::path& root) { return support::utf8_lossy(root.native()); }

namespace {

// Builds the name from path components alone: "out/index-cache.json" with ".summary.json" gives
// "out/index-cache.summary.json", and "out/cache" with ".files.json" gives "out/cache.files.json".
fs::path sidecar_path(const fs::path& cache_path, std::string_view suffix) {
  std::vector<fs::path> parts;
  for (const fs::path& c : cache_path) {
    // A trailing slash yields an empty last component. Dropping it, and every "." after the first
    // component, lets "out/cache.json/" give the same sidecars as "out/cache.json".
    if (c.empty() || (c == "." && !parts.empty())) continue;
    parts.push_back(c);
  }
  // A path ending in a root, "." or ".." names a directory, so the sidecar goes inside it under
  // the default name. A name that is not UTF-8 also gets the default name, but stays beside the
  // cache.
  bool has_name = !parts.empty() && parts.back() != "." && parts.back() != ".." && parts.back() != "/";
  std::string text = "index-cache.json";
  if (has_name && support::is_valid_utf8(parts.back().native())) text = parts.back().native();
  if (text.size() >= 5 && text.ends_with(".json")) text.resize(text.size() - 5);
  text += suffix;
  if (!has_name) return cache_path / text;
  fs::path out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out /= parts[i];
  return out / text;
}

// The header keys; the entries follow them in the file.
constexpr auto header_fields = cache_header_fields<IndexCacheFile>();

// The same field list drives read_cache, so the keys written and the keys read cannot drift apart.
json::Value header_value(const IndexCacheFile& c) { return json::write_record(c, header_fields); }

IndexCacheFile read_cache(const json::Value& v) {
  json::Fields f(v);
  IndexCacheFile c = json::read_record<IndexCacheFile>(f, header_fields);
  // Fields refuses a repeated path as it refuses a repeated key. Entries
  // are read in parallel; the first fault in file order is reported.
  json::Fields entries(f.required("entries"));
  const auto& members = entries.value().members();
  // Each task writes only the slots of its own indexes, so the two vectors need no lock.
  std::vector<graph::CachedParsedFile> read(members.size());
  std::vector<std::optional<std::string>> faults(members.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, members.size(), 16), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      try {
        // Caught here because an exception leaving the loop body would cancel other ranges, and
        // the fault reported would then depend on scheduling. The entry's path is added to the
        // message so the bad record can be found.
        read[i] = graph::read_cached_parsed_file(members[i].second);
      } catch (const json::ReadError& e) {
        faults[i] = std::string(e.what()) + " in entry `" + members[i].first + "`";
      }
    }
  });
  for (const auto& fault : faults) {
    if (fault) json::fail(*fault);
  }
  // Runs after the parallel part, since the map cannot take concurrent inserts. It also sorts the
  // entries by path, whatever their order in the file.
  for (std::size_t i = 0; i < members.size(); ++i) c.entries.emplace(members[i].first, std::move(read[i]));
  return c;
}

}  // namespace

fs::path summary_path_for_cache(const fs::path& cache_path) { return sidecar_path(cache_path, ".summary.json"); }
fs::path file_manifest_path_for_cache(const fs::path& cache_path) { return sidecar_path(cache_path, ".files.json"); }
fs::path query_path_for_cache(const fs::path& cache_path) { return sidecar_path(cache_path, ".query.json"); }
fs::path query_lookup_path_for_cache(const fs::path& cache_path) { return sidecar_path(cache_path, ".lookup.json"); }
fs::path query_lookup_shard_dir_for_cache(const fs::path& cache_path) {
  return sidecar_path(cache_path, ".lookup-shards");
}

std::string serialize_index_cache(const IndexCacheFile& cache) {
  // Entries are written in parallel into their own pieces, then joined.
  std::vector<const std::pair<const std::string, graph::CachedParsedFile>*> items;
  items.reserve(cache.entries.size());
  // A map has no random access, so pointers to its items give the parallel loop something to
  // index. They stay valid because the cache is not changed during the call.
  for (const auto& item : cache.entries) items.push_back(&item);
  std::vector<std::string> pieces(items.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 16), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      std::string& piece = pieces[i];
      // Every piece but the first carries its own leading comma, so joining is plain concatenation
      // and the order of the map is kept.
      if (i > 0) piece.push_back(',');
      json::write_string(piece, items[i]->first);
      piece.push_back(':');
      json::write_compact(piece, graph::to_json(items[i]->second));
    }
  });
  std::string out = json::to_compact(header_value(cache));
  // Leaves the header object open so that "entries" becomes its last member; the final "}}" closes
  // the entries and then the whole object.
  out.pop_back();  // the header's closing brace
  // The text added around the pieces is 12 characters to open the entries and 2 to close them, so
  // 16 covers it and the buffer need not grow while joining.
  std::size_t size = out.size() + 16;
  for (const auto& piece : pieces) size += piece.size();
  out.reserve(size);
  out += ",\"entries\":{";
  for (auto& piece : pieces) {
    out += piece;
    // Swapping with an empty string gives the piece's memory back at once, where clear() would
    // keep its capacity. Otherwise the whole text would be held twice by the end of the loop.
    std::string().swap(piece);
  }
  out += "}}";
  return out;
}

Result<IndexCacheFile> parse_index_cache(std::string_view text) { return json::read_json(text, read_cache); }

Result<std::string> read_utf8_file(const fs::path& path) {
  QUOR_TRY(std::string bytes, graph::read_file_bytes(path));
  if (!support::is_valid_utf8(bytes)) return Error::invalid_data("stream did not contain valid UTF-8");
  return bytes;
}

Result<ReadCacheResult> read_index_cache_with_digest(const fs::path& cache_path) {
  auto text = read_utf8_file(cache_path);
  if (!text) {
    // Only a missing file counts as an empty cache. Text that is not UTF-8 is an error too and is
    // returned here, without the "invalid cache json" prefix used for parse failures.
    if (text.error().kind != support::ErrorKind::not_found) return std::move(text).error();
    IndexCacheFile empty = empty_index_cache();
    // Hashes the text that write_index_cache would store for an empty cache, so a missing file and
    // a stored empty one give the same digest.
    std::string digest = graph::content_hash(serialize_index_cache(empty));
    return ReadCacheResult{std::move(empty), std::move(digest)};
  }
  // Taken over the raw text, not the parsed cache: a change in whitespace or in an ignored key
  // changes the digest even when the entries are equal.
  std::string digest = graph::content_hash(*text);
  auto cache = parse_index_cache(*text);
  if (!cache) {
    return Error::invalid_data("invalid cache json at " + support::utf8_lossy(cache_path.native()) + ": " +
                               cache.error().message);
  }
  return ReadCacheResult{std::move(cache).value(), std::move(digest)};
}

// Checks run in a fixed order and stop at the first failure, so a header with a wrong kind and a
// wrong root reports only the kind. summary_only, complete and cache_digest are not compared, so
// an empty result says nothing about them.
std::optional<std::string> sidecar_header_reason(const SidecarHeader& h, std::string_view kind,
                                                 std::string_view prefix, const fs::path& repo_root,
                                                 std::uint64_t max_files) {
  auto reason = [&](std::string_view what) { return std::string(prefix).append(what); };
  if (h.kind != kind) return reason("kind_mismatch");
  if (h.schema_version != kSchemaVersion) return reason("schema_version_mismatch");
  if (h.producer != kProducer) return reason("producer_mismatch");
  if (h.repo_root_real_path != root_text(repo_root)) return reason("repo_root_mismatch");
  if (h.max_files != max_files) return reason("max_files_mismatch");
  return std::nullopt;
}

std::optional<std::string> validate_index_cache(const IndexCacheFile& cache, const fs::path& repo_root,
                                                std::uint64_t max_files, bool summary_only) {
  if (cache.kind != kCacheKind) return "kind_mismatch";
  if (cache.schema_version != kSchemaVersion) return "schema_version_mismatch";
  if (cache.producer != kProducer) return "producer_mismatch";
  // An absent root or file limit counts as a mismatch. A cache fresh from empty_index_cache
  // therefore passes the first three checks and is turned down here.
  if (!cache.repo_root_real_path || *cache.repo_root_real_path != root_text(repo_root)) return "repo_root_mismatch";
  if (!cache.max_files || *cache.max_files != max_files) return "max_files_mismatch";
  if (!cache.summary_only) return "summary_only_missing";
  // The test is one-sided: a full run refuses a summary-only cache, while a summary-only run
  // accepts either kind.
  if (!summary_only && *cache.summary_only) return "facts_level_insufficient";
  return std::nullopt;
}

Result<std::string> write_index_cache(const fs::path& cache_path, const IndexCacheFile& cache) {
  // The whole text is built in memory before the file is touched, and the atomic writer's result,
  // error or digest, is returned as it is.
  return graph::write_bytes_atomically_with_durability(cache_path, serialize_index_cache(cache), true);
}

}  // namespace json_index
