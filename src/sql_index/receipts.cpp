#include "sql_index/receipts.h"
#include "support/record.h"

namespace sql_index {

namespace json = support::json;

namespace {

// A count map of the summary: like every object of it, a repeated key
// fails the read (the shared reader would keep the later entry).
json::CountMap unique_count_map_or_empty(const json::Fields& f, std::string_view key) {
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
    field("edgesByKind", &CountReceipt::edges_by_kind));
json::Value to_json(const CountReceipt& counts) { return support::json::write_record(counts, count_receipt_fields); }

ArtifactHashes read_artifact_hashes(const json::Value& v) {
  json::Fields f(v);
  return {f.opt_str("summary"), f.opt_str("snapshot"), f.opt_str("sqlite")};
}

FreshnessReceipt read_freshness_receipt(const json::Value& v) {
  json::Fields f(v);
  FreshnessReceipt r;
  r.source_epoch_hash = f.opt_str("sourceEpochHash");
  r.index_freshness = f.str("indexFreshness");
  return r;
}

CountReceipt read_count_receipt(const json::Value& v) {
  json::Fields f(v);
  CountReceipt c;
  c.files = f.u64("files");
  c.nodes = f.u64("nodes");
  c.edges = f.u64("edges");
  c.symbols = f.u64("symbols");
  c.edges_by_kind = unique_count_map_or_empty(f, "edgesByKind");
  return c;
}

}  // namespace sql_index
