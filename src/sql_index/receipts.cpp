/*
 * Turns the three receipt structs into JSON values and back. One field table per struct pairs each
 * key with its member and drives both directions, so the writer and the reader share their key
 * names, and the order of a table's entries is the order of the written keys. Each reader wraps
 * its value as json::Fields first; `edgesByKind` alone goes through a decoder of its own.
 */
#include "sql_index/receipts.h"
#include "support/record.h"

namespace sql_index {

namespace json = support::json;

namespace {

// A count map of the summary: like every object of it, a repeated key
// fails the read (the shared reader would keep the later entry).
json::CountMap receipt_count_map_or_empty(const json::Fields& f, std::string_view key) {
  // The Fields object is built only for its check of repeated keys and then dropped. An absent or
  // non-object value skips the check and is left to count_map_or_empty.
  const json::Value* v = f.get(key);
  if (v != nullptr && v->is_object()) (void)json::Fields(*v);
  return f.count_map_or_empty(key);
}

}  // namespace

using support::json::field;

constexpr auto artifact_hashes_fields = support::json::fields(
    field("summary", &ArtifactHashes::summary).if_set(),
    field("snapshot", &ArtifactHashes::snapshot).if_set(),
    field("sqlite", &ArtifactHashes::sqlite).if_set());
json::Value to_json(const ArtifactHashes& hashes) {
  return support::json::write_record(hashes, artifact_hashes_fields);
}

// Without if_set, `indexFreshness` is written even at its default "unknown".
constexpr auto freshness_receipt_fields = support::json::fields(
    field("sourceEpochHash", &FreshnessReceipt::source_epoch_hash).if_set(),
    field("indexFreshness", &FreshnessReceipt::index_freshness));
json::Value to_json(const FreshnessReceipt& receipt) {
  return support::json::write_record(receipt, freshness_receipt_fields);
}

constexpr auto count_receipt_fields = support::json::fields(
    field("files", &CountReceipt::files),
    field("nodes", &CountReceipt::nodes),
    field("edges", &CountReceipt::edges),
    field("symbols", &CountReceipt::symbols),
    field("edgesByKind", &CountReceipt::edges_by_kind).decode(receipt_count_map_or_empty));
json::Value to_json(const CountReceipt& counts) { return support::json::write_record(counts, count_receipt_fields); }

ArtifactHashes read_artifact_hashes(const json::Value& v) {
  return json::read_record<ArtifactHashes>(json::Fields(v), artifact_hashes_fields);
}

FreshnessReceipt read_freshness_receipt(const json::Value& v) {
  return json::read_record<FreshnessReceipt>(json::Fields(v), freshness_receipt_fields);
}

CountReceipt read_count_receipt(const json::Value& v) {
  return json::read_record<CountReceipt>(json::Fields(v), count_receipt_fields);
}

}  // namespace sql_index
