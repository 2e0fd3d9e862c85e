// A lookup answers from one shard: the query's term picks the shard by its
// hash, so a query reads one small file instead of the whole index. Every
// shard read is checked before use (path kept inside the cache folder,
// stored and decoded digests, header, cache digest, shard id, postings in
// range); a mismatch is an error that the query reports as a failed
// validation, never a wrong answer. A term no shard holds gives nothing,
// and the caller falls back to the older sidecars.
#include "json_index/shard_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "json_index/lookup_terms.h"
#include "support/text.h"

namespace json_index {

namespace fs = std::filesystem;
using support::Error;
using support::Result;

namespace {

bool contains_lowered(std::string_view text, std::string_view lowered_query) {
  if (lowered_query.empty()) return true;
  if (text.size() < lowered_query.size()) return false;
  return support::ascii_lower(text).find(lowered_query) != std::string::npos;
}

bool matches_lowered(const graph::CodeQueryHit& hit, std::string_view lowered_query) {
  return contains_lowered(hit.name, lowered_query) || contains_lowered(hit.file_path, lowered_query) ||
         contains_lowered(hit.signature ? std::string_view(*hit.signature) : std::string_view(), lowered_query);
}

// A shard path stays below the cache's directory: relative, no "..".
bool is_contained_relative_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return rel.find('\0') == std::string_view::npos;
}

// The bytes of a regular file of at most `max_bytes`; never blocks on a
// FIFO and never reads a device or directory.
Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  const std::string shown = support::utf8_lossy(path.native());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::from_errno(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Error::from_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error::invalid_data("query lookup shard at " + shown + " is not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Error::invalid_data("query lookup shard at " + shown + " exceeds " + std::to_string(max_bytes) + " bytes");
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error::from_errno(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool query_hit_matches(const graph::CodeQueryHit& hit, std::string_view query) {
  return matches_lowered(hit, support::ascii_lower(query));
}

std::vector<graph::CodeQueryHit> filter_query_hits(std::span<const graph::CodeQueryHit> hits, std::string_view query,
                                                   std::uint64_t limit) {
  std::vector<graph::CodeQueryHit> out;
  if (limit == 0) return out;
  const std::string lowered = support::ascii_lower(query);
  for (const auto& hit : hits) {
    if (!matches_lowered(hit, lowered)) continue;
    out.push_back(hit);
    if (out.size() >= limit) break;
  }
  return out;
}

std::optional<std::string> validate_index_query_lookup(const IndexQueryLookupFile& l, const fs::path& repo_root,
                                                       std::uint64_t max_files, std::string_view cache_digest) {
  if (l.kind != kLookupKind) return "query_lookup_kind_mismatch";
  if (l.schema_version != kSchemaVersion) return "query_lookup_schema_version_mismatch";
  if (l.producer != kProducer) return "query_lookup_producer_mismatch";
  if (l.contract != kLookupContract) return "query_lookup_contract_mismatch";
  if (l.repo_root_real_path != root_text(repo_root)) return "query_lookup_repo_root_mismatch";
  if (l.max_files != max_files) return "query_lookup_max_files_mismatch";
  if (l.term_limit == 0) return "query_lookup_term_limit_invalid";
  if (l.shard_count == 0 || l.shards.empty()) return "query_lookup_shards_missing";
  if (l.stats.shard_count != l.shards.size()) return "query_lookup_shard_count_mismatch";
  const auto& c = l.capabilities;
  if (!c.symbol_lookup || !c.file_path_lookup || !c.substring_lookup || !c.digest_validated_shards) {
    return "query_lookup_capability_mismatch";
  }
  if (l.cache_digest != cache_digest) return "query_lookup_cache_digest_mismatch";
  return std::nullopt;
}

namespace {

using Hits = std::vector<graph::CodeQueryHit>;

// Where the reference's shard lies: beside the cache file.
fs::path shard_file(const fs::path& cache_path, const QueryLookupShardRef& ref) {
  fs::path base = cache_path.parent_path();
  if (base.empty()) base = ".";
  return base / ref.relative_path;
}

// The shard's stored bytes, checked against the reference's digest and
// decoded (zstd when the reference says so), then checked against its
// uncompressed digest when it has one.
Result<std::string> read_shard_text(const fs::path& cache_path, const QueryLookupShardRef& ref) {
  if (!is_contained_relative_path(ref.relative_path)) return Error::invalid_data("query_shard_path_invalid");
  const fs::path path = shard_file(cache_path, ref);
  const std::string shown = support::utf8_lossy(path.native());
  QUOR_TRY(std::string stored, read_regular_file(path, kMaxShardBytes));
  if (graph::content_hash(stored) != ref.digest) return Error::invalid_data("query_shard_digest_mismatch");
  std::string decoded;
  if (ref.encoding == QueryLookupShardEncoding::zstd_json_v1) {
    auto d = zstd_decompress(stored, kMaxShardBytes);
    if (!d) return Error::invalid_data("decode query lookup shard zstd at " + shown + ": " + d.error().message);
    decoded = std::move(d).value();
    std::string().swap(stored);
  } else {
    decoded = std::move(stored);
  }
  if (ref.uncompressed_digest && graph::content_hash(decoded) != *ref.uncompressed_digest) {
    return Error::invalid_data("query_shard_uncompressed_digest_mismatch");
  }
  return decoded;
}

// The shard parsed, with its header, cache digest, id and postings checked.
Result<IndexQueryLookupShardFile> checked_shard(const std::string& decoded, const std::string& shown,
                                                const std::string& shard_id, const fs::path& repo_root,
                                                std::uint64_t max_files, std::string_view cache_digest) {
  auto parsed = parse_index_query_lookup_shard(decoded);
  if (!parsed) return Error::invalid_data("invalid query lookup shard json at " + shown + ": " + parsed.error().message);
  const IndexQueryLookupShardFile& shard = *parsed;
  if (auto reason = sidecar_header_reason(shard.header, kLookupShardKind, "query_shard_", repo_root, max_files)) {
    return Error::invalid_data(std::move(*reason));
  }
  if (shard.header.cache_digest != cache_digest) return Error::invalid_data("query_shard_cache_digest_mismatch");
  if (shard.shard_id != shard_id) return Error::invalid_data("query_shard_id_mismatch");
  if (shard.layout == QueryLookupShardLayout::hit_dictionary_postings_v1) {
    for (const auto& [t, list] : shard.postings) {
      for (std::uint32_t i : list) {
        if (i >= shard.hits.size()) return Error::invalid_data("query_shard_posting_out_of_range");
      }
    }
  }
  return std::move(parsed).value();
}

// The shard's hits of the term, by its postings or its term lists; nothing
// when the shard does not hold the term.
Result<std::optional<std::vector<const graph::CodeQueryHit*>>> term_candidates(
    const IndexQueryLookupShardFile& shard, const std::string& term) {
  std::vector<const graph::CodeQueryHit*> candidates;
  if (auto it = shard.postings.find(term); it != shard.postings.end()) {
    candidates.reserve(it->second.size());
    for (std::uint32_t i : it->second) {
      if (i >= shard.hits.size()) return Error::invalid_data("query_shard_posting_out_of_range");
      candidates.push_back(&shard.hits[i]);
    }
  } else if (auto t = shard.terms.find(term); t != shard.terms.end()) {
    candidates.reserve(t->second.size());
    for (const auto& h : t->second) candidates.push_back(&h);
  } else {
    return std::optional<std::vector<const graph::CodeQueryHit*>>();
  }
  return std::optional(std::move(candidates));
}

// The candidates that match the query, each hit once, at most `limit`.
Hits matching_hits(const std::vector<const graph::CodeQueryHit*>& candidates, std::string_view query,
                   std::uint64_t limit) {
  Hits kept;
  if (limit == 0) return kept;
  const std::string lowered = support::ascii_lower(query);
  for (const graph::CodeQueryHit* c : candidates) {
    if (!matches_lowered(*c, lowered)) continue;
    bool dup = false;
    for (const auto& k : kept) {
      if (same_hit(k, *c)) {
        dup = true;
        break;
      }
    }
    if (dup) continue;
    kept.push_back(*c);
    if (kept.size() >= limit) break;
  }
  return kept;
}

}  // namespace

Result<std::optional<std::vector<graph::CodeQueryHit>>> query_lookup_terms_from_shard(
    const fs::path& cache_path, const IndexQueryLookupFile& lookup, std::string_view query, std::uint64_t limit,
    const fs::path& repo_root, std::uint64_t max_files, std::string_view cache_digest) {
  const std::string term = term_normal_form(query);
  if (term.empty()) return std::optional<Hits>(Hits{});
  if (lookup.shard_count == 0) return std::optional<Hits>();
  const std::string shard_id = shard_id_text(fnv1a_64(term) % lookup.shard_count);
  const QueryLookupShardRef* ref = nullptr;
  for (const auto& r : lookup.shards) {
    if (r.shard_id == shard_id) {
      ref = &r;
      break;
    }
  }
  if (!ref) return std::optional<Hits>();

  QUOR_TRY(std::string decoded, read_shard_text(cache_path, *ref));
  const std::string shown = support::utf8_lossy(shard_file(cache_path, *ref).native());
  QUOR_TRY(IndexQueryLookupShardFile shard,
           checked_shard(decoded, shown, shard_id, repo_root, max_files, cache_digest));
  QUOR_TRY(auto candidates, term_candidates(shard, term));
  if (!candidates) return std::optional<Hits>();
  return std::optional<Hits>(matching_hits(*candidates, query, limit));
}

}  // namespace json_index
