// The epoch stamp of a candidate table: the dead-code and the reuse
// candidates each record, under their own metadata key, the source epoch
// their rows were built for, and rebuild only when it is not the current
// one.
#pragma once

#include <cstdint>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace maintenance_candidates {

// Builds a candidate table for one epoch hash; stamps it when done.
using EpochMaterializer = support::Status (*)(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                              std::int64_t created_at_ms);

// Records `source_epoch_hash` under `key` in the artifact metadata.
support::Status stamp_epoch(sql_index::Connection& connection, std::string_view key,
                            std::string_view source_epoch_hash);

// Runs `materialize` for the hash of the stored epoch `epoch_id`.
support::Status materialize_for_epoch_id(sql_index::Connection& connection, std::int64_t epoch_id,
                                         std::int64_t created_at_ms, EpochMaterializer materialize);

// Runs `materialize` unless `key` already names `source_epoch_hash`.
support::Status materialize_unless_stamped(sql_index::Connection& connection, std::string_view key,
                                           std::string_view source_epoch_hash, std::int64_t created_at_ms,
                                           EpochMaterializer materialize);

}  // namespace maintenance_candidates
