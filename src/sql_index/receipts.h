// The receipts that every SQL-side answer repeats: which artifact files and
// which source epoch it was computed from, and the store's row counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "support/json.h"
#include "support/record.h"

namespace sql_index {

// Digests of summary.json, snapshot.json and code-index.sqlite; absent when
// the file could not be read. Taken from a summary, `snapshot` and `sqlite`
// may hold "not-written" or "deferred".
struct ArtifactHashes {
  std::optional<std::string> summary;
  std::optional<std::string> snapshot;
  std::optional<std::string> sqlite;
  bool operator==(const ArtifactHashes&) const = default;
};

// The source epoch and freshness of the summary an answer was computed from;
// "unknown" when no summary was read.
struct FreshnessReceipt {
  std::optional<std::string> source_epoch_hash;
  std::string index_freshness = "unknown";
  bool operator==(const FreshnessReceipt&) const = default;
};

// What a report states of the index it read: the summary's freshness, the
// artifact digests, and whether any source file was written (never).
struct ReportBasis {
  FreshnessReceipt freshness;
  ArtifactHashes artifact_hashes;
  bool source_writes = false;
  bool operator==(const ReportBasis&) const = default;
};

// Row counts of the store.
struct CountReceipt {
  std::uint64_t files = 0;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::uint64_t symbols = 0;
  support::json::CountMap edges_by_kind;
  bool operator==(const CountReceipt&) const = default;
};

// File form: keys in declared order, absent members left out.
support::json::Value to_json(const ArtifactHashes& hashes);
support::json::Value to_json(const FreshnessReceipt& receipt);
support::json::Value to_json(const CountReceipt& counts);

// A report's `freshness` and `artifactHashes`, and its `sourceWrites`: the
// two runs a report writes inline among its own keys (json::inlined,
// json::append_record), together or apart.
constexpr auto report_basis_index_fields() {
  using support::json::field;
  return support::json::fields(field("freshness", &ReportBasis::freshness),
                               field("artifactHashes", &ReportBasis::artifact_hashes));
}
constexpr auto report_basis_writes_field() {
  return support::json::fields(support::json::field("sourceWrites", &ReportBasis::source_writes));
}

// The whole basis as one run.
constexpr auto report_basis_fields() { return std::tuple_cat(report_basis_index_fields(), report_basis_writes_field()); }

// The same run for the reports that write `sourceWrites` first.
constexpr auto report_basis_fields_writes_first() {
  return std::tuple_cat(report_basis_writes_field(), report_basis_index_fields());
}

// Readers (throw json::ReadError; wrap with json::read_value / read_json).
// ArtifactHashes: every key optional, null reads as absent.
ArtifactHashes read_artifact_hashes(const support::json::Value& v);
// FreshnessReceipt: `indexFreshness` required, `sourceEpochHash` optional.
FreshnessReceipt read_freshness_receipt(const support::json::Value& v);
// CountReceipt: `edgesByKind` optional (empty).
CountReceipt read_count_receipt(const support::json::Value& v);

}  // namespace sql_index
