// Reports never leave the system as directly written records: the command
// line and the request router turn them into a value tree first, whose
// objects are sorted maps and whose integers are at most 64 bits wide. The
// router then reads the envelope keys back out of that tree by name.
#include "sql_index/report_envelope.h"

#include <cstdint>
#include <limits>

#include "sql_index/artifacts.h"

namespace sql_index {

namespace json = support::json;
using json::Value;

namespace {

bool integers_fit(const Value& v) {
  switch (v.type()) {
    case Value::Type::integer:
      if (v.negative()) return v.magnitude() <= json::u128(std::numeric_limits<std::int64_t>::max()) + 1;
      return v.magnitude() <= json::u128(std::numeric_limits<std::uint64_t>::max());
    case Value::Type::array:
      for (const auto& item : v.items())
        if (!integers_fit(item)) return false;
      return true;
    case Value::Type::object:
      for (const auto& member : v.members())
        if (!integers_fit(member.second)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

support::Result<Value> report_value(Value record) {
  if (!integers_fit(record)) return support::Error::invalid_data("serialize report value: number out of range");
  return json::sorted_keys(std::move(record));
}

FreshnessReceipt envelope_freshness(const Value& report) {
  if (report.is_object()) {
    const Value* receipt = report.find("freshness");
    if (receipt == nullptr) receipt = report.find("receipt");
    if (receipt != nullptr) {
      auto read = json::read_value(*receipt, read_freshness_receipt);
      if (read.ok()) return std::move(read).value();
    }
  }
  FreshnessReceipt flat;
  if (report.is_object()) {
    if (const Value* epoch = report.find("sourceEpochHash"); epoch != nullptr && epoch->is_string()) {
      flat.source_epoch_hash = epoch->as_string();
    }
    if (const Value* freshness = report.find("indexFreshness"); freshness != nullptr && freshness->is_string()) {
      flat.index_freshness = freshness->as_string();
    }
  }
  return flat;
}

ArtifactHashes envelope_artifact_hashes(const Value& report, const std::filesystem::path& artifact_root) {
  if (report.is_object()) {
    if (const Value* hashes = report.find("artifactHashes"); hashes != nullptr) {
      auto read = json::read_value(*hashes, read_artifact_hashes);
      if (read.ok()) return std::move(read).value();
    }
  }
  return artifacts::artifact_hashes(artifact_root);
}

std::vector<std::string> envelope_warnings(const Value& report) {
  std::vector<std::string> out;
  if (!report.is_object()) return out;
  const Value* warnings = report.find("warnings");
  if (warnings == nullptr || !warnings->is_array()) return out;
  for (const auto& item : warnings->items())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

}  // namespace sql_index
