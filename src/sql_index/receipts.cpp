#include "sql_index/receipts.h"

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

json::Value to_json(const ArtifactHashes& hashes) {
  json::Value v = json::Value::object();
  if (hashes.summary) v.set("summary", *hashes.summary);
  if (hashes.snapshot) v.set("snapshot", *hashes.snapshot);
  if (hashes.sqlite) v.set("sqlite", *hashes.sqlite);
  return v;
}

json::Value to_json(const FreshnessReceipt& receipt) {
  json::Value v = json::Value::object();
  if (receipt.source_epoch_hash) v.set("sourceEpochHash", *receipt.source_epoch_hash);
  v.set("indexFreshness", receipt.index_freshness);
  return v;
}

json::Value to_json(const CountReceipt& counts) {
  json::Value v = json::Value::object();
  v.set("files", counts.files);
  v.set("nodes", counts.nodes);
  v.set("edges", counts.edges);
  v.set("symbols", counts.symbols);
  v.set("edgesByKind", json::count_map_value(counts.edges_by_kind));
  return v;
}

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
