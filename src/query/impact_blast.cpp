// The roll-up walks the ranked list once into ordered maps, then ranks the
// per-path summaries: highest risk, shallowest, most nodes, path text.
#include "query/impact_blast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <type_traits>

#include "support/record.h"
#include "support/text.h"

namespace query {

namespace json = support::json;
using json::Value;

namespace {

// Start value for a running minimum. A path summary begins with a minimum depth of 0, which no
// unsigned depth can undercut, so the roll-up swaps in this largest value before it compares.
constexpr std::uint64_t kNoDepth = std::numeric_limits<std::uint64_t>::max();

// a before b when a is strictly greater; NaN compares as equal to anything.
bool greater_score(double a, double b) { return a > b; }

// Lower-casing first lets "Stale" and "STALE" match. It is a substring test, so "staleness" counts
// as well.
bool contains_stale(std::string_view text) {
  return support::ascii_lower(text).find("stale") != std::string::npos;
}

}  // namespace

// Grouping goes through a map keyed by path, so hits for one file merge even when they are far
// apart in the ranked list. An empty list gives zero counts, empty histograms and no paths.
SqlImpactBlastSummary impact_blast_summary(const std::vector<SqlImpactHit>& impacted) {
  SqlImpactBlastSummary out;
  std::map<std::string, SqlImpactPathSummary> by_path;
  for (const auto& hit : impacted) {
    // A missing key starts at zero, so the first hit at a depth makes its count 1. Each hit adds
    // to exactly one depth, so these counts sum to the number of hits.
    out.depth_counts[hit.nearest_depth] += 1;
    // A hit with two reasons adds to two entries, so the reason counts can sum to more than the
    // number of hits.
    for (const auto& reason : hit.reasons) out.reason_counts[reason] += 1;
    // Hits without a path share one group, which adds one to the path count however many hits it
    // holds.
    std::string key = hit.path.value_or("<unknown>");
    auto [it, inserted] = by_path.try_emplace(key);
    SqlImpactPathSummary& summary = it->second;
    if (inserted) {
      summary.path = key;
      summary.min_depth = kNoDepth;
    }
    summary.impacted_count += 1;
    // The maximum starts at 0.0, and a NaN score fails this comparison, so neither a negative nor
    // a NaN score ever becomes the maximum. The ranking below therefore has no NaN to order.
    if (hit.risk_score > summary.max_risk_score) summary.max_risk_score = hit.risk_score;
    summary.min_depth = std::min(summary.min_depth, hit.nearest_depth);
    // Keys are kept once per hit, without removing repeats, so this list is as long as the
    // impacted count. Reasons, in contrast, are kept once per path.
    summary.stable_keys.push_back(hit.stable_key);
    for (const auto& reason : hit.reasons) {
      if (std::find(summary.reasons.begin(), summary.reasons.end(), reason) == summary.reasons.end()) {
        summary.reasons.push_back(reason);
      }
    }
  }
  out.paths.reserve(by_path.size());
  for (auto& [key, summary] : by_path) {
    // Sorting makes both lists independent of the order in which the hits arrived.
    std::sort(summary.reasons.begin(), summary.reasons.end());
    std::sort(summary.stable_keys.begin(), summary.stable_keys.end());
    // Each group holds at least one hit, so the start value survives only when every hit in it has
    // that very depth. Such a group reports 0.
    if (summary.min_depth == kNoDepth) summary.min_depth = 0;
    out.paths.push_back(std::move(summary));
  }
  // Each score is tested both ways so that equal scores fall through to the next key. For example,
  // risk 0.9 at depth 3 comes before risk 0.5 at depth 1, but with both at 0.5 the depth 1 path
  // leads. Paths are unique map keys, so the last comparison settles every remaining tie.
  std::stable_sort(out.paths.begin(), out.paths.end(), [](const auto& a, const auto& b) {
    if (greater_score(a.max_risk_score, b.max_risk_score)) return true;
    if (greater_score(b.max_risk_score, a.max_risk_score)) return false;
    if (a.min_depth != b.min_depth) return a.min_depth < b.min_depth;
    if (a.impacted_count != b.impacted_count) return a.impacted_count > b.impacted_count;
    return a.path < b.path;
  });
  out.impacted_symbol_count = impacted.size();
  out.impacted_path_count = out.paths.size();
  return out;
}

// Only the run-dependent values are set here; the contract version, generator, source-writes and
// no-authority fields keep their defaults from the struct.
SqlVelistoBlastReceipt velisto_blast_receipt(const std::optional<std::string>& source_epoch_hash,
                                             const std::optional<std::string>& ranking_mode,
                                             std::optional<bool> edge_ranks_used_for_query,
                                             std::uint64_t candidate_count, std::uint64_t review_ref_count,
                                             std::uint64_t omitted_review_ref_count) {
  SqlVelistoBlastReceipt receipt;
  receipt.source_epoch_hash = source_epoch_hash;
  receipt.ranking_mode = ranking_mode;
  receipt.edge_ranks_used_for_query = edge_ranks_used_for_query;
  receipt.candidate_count = candidate_count;
  receipt.review_ref_count = review_ref_count;
  receipt.omitted_review_ref_count = omitted_review_ref_count;
  return receipt;
}

// An empty list passes, because all_of is true when there is nothing to test. A list of "cycle"
// and "cycle" passes too, while one other entry is enough to fail it.
bool truncated_only_by_cycle(const std::vector<std::string>& truncated_by) {
  return std::all_of(truncated_by.begin(), truncated_by.end(), [](const std::string& r) { return r == "cycle"; });
}

ImpactReadiness impact_readiness(std::string_view index_freshness, const std::vector<std::string>& truncated_by,
                                 const std::vector<std::string>& warnings) {
  ImpactReadiness readiness;
  // The freshness text is compared exactly, so "Fresh" gives "lite" even with no truncation. Stale
  // warnings play no part in this decision and are only counted.
  readiness.full_impact_ready = index_freshness == "fresh" && truncated_only_by_cycle(truncated_by);
  readiness.readiness_mode = readiness.full_impact_ready ? "full" : "lite";
  // Counts warnings, not occurrences: a warning that says "stale" twice adds one.
  readiness.stale_warning_count =
      static_cast<std::uint64_t>(std::count_if(warnings.begin(), warnings.end(), contains_stale));
  return readiness;
}

namespace {

constexpr auto path_summary_fields = json::fields(
    json::field("path", &SqlImpactPathSummary::path), json::field("impactedCount", &SqlImpactPathSummary::impacted_count),
    json::field("maxRiskScore", &SqlImpactPathSummary::max_risk_score),
    json::field("minDepth", &SqlImpactPathSummary::min_depth), json::field("reasons", &SqlImpactPathSummary::reasons),
    json::field("stableKeys", &SqlImpactPathSummary::stable_keys));

// A count per key, keys in ascending order (a number key as its decimal text).
template <class Key>
Value counts_by_key(const std::map<Key, std::uint64_t>& counts) {
  Value out = Value::object();
  out.members().reserve(counts.size());
  for (const auto& [key, count] : counts) {
    // The branch is chosen at compile time because std::to_string has no overload for a string
    // key. Number keys keep the map's numeric order, so depth 2 comes before depth 10, although as
    // text "10" would sort first.
    if constexpr (std::is_arithmetic_v<Key>) {
      out.append(std::to_string(key), Value(count));
    } else {
      out.append(key, Value(count));
    }
  }
  return out;
}

// Both histograms are passed through counts_by_key, so depths {0: 1, 2: 3} become an object with
// "0" set to 1 and "2" set to 3.
constexpr auto blast_summary_fields = json::fields(
    json::field("impactedSymbolCount", &SqlImpactBlastSummary::impacted_symbol_count),
    json::field("impactedPathCount", &SqlImpactBlastSummary::impacted_path_count),
    json::field("paths", &SqlImpactBlastSummary::paths),
    json::field("reasonCounts", &SqlImpactBlastSummary::reason_counts).encode(counts_by_key<std::string>),
    json::field("depthCounts", &SqlImpactBlastSummary::depth_counts).encode(counts_by_key<std::uint64_t>));

// The three fields marked if_set are the optional ones, which have no value when the caller passes
// none.
constexpr auto blast_receipt_fields = json::fields(
    json::field("contractVersion", &SqlVelistoBlastReceipt::contract_version),
    json::field("generator", &SqlVelistoBlastReceipt::generator),
    json::field("sourceEpochHash", &SqlVelistoBlastReceipt::source_epoch_hash).if_set(),
    json::field("rankingMode", &SqlVelistoBlastReceipt::ranking_mode).if_set(),
    json::field("edgeRanksUsedForQuery", &SqlVelistoBlastReceipt::edge_ranks_used_for_query).if_set(),
    json::field("candidateCount", &SqlVelistoBlastReceipt::candidate_count),
    json::field("reviewRefCount", &SqlVelistoBlastReceipt::review_ref_count),
    json::field("omittedReviewRefCount", &SqlVelistoBlastReceipt::omitted_review_ref_count),
    json::field("sourceWrites", &SqlVelistoBlastReceipt::source_writes),
    json::field("noAuthority", &SqlVelistoBlastReceipt::no_authority));

}  // namespace

Value to_json(const SqlImpactPathSummary& summary) { return json::write_record(summary, path_summary_fields); }

Value to_json(const SqlImpactBlastSummary& summary) { return json::write_record(summary, blast_summary_fields); }

Value to_json(const SqlVelistoBlastReceipt& receipt) { return json::write_record(receipt, blast_receipt_fields); }

}  // namespace query
