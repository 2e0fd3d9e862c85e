/*
 * Ties the building of a candidate table to a source epoch hash kept in the artifact metadata. One
 * entry point looks the hash up from an epoch id and always builds, the other first compares it
 * with the stamp. Neither writes the stamp, so the builder must do that through stamp_epoch once
 * its rows are complete.
 */
#include "maintenance_candidates/epoch_stamp.h"

#include <string>

#include "sql_index/artifacts.h"

namespace maintenance_candidates {

support::Status stamp_epoch(sql_index::Connection& connection, std::string_view key,
                            std::string_view source_epoch_hash) {
  auto changed = connection.execute(R"sql(INSERT OR REPLACE INTO artifact_metadata(key, value) VALUES (?1, ?2))sql",
                                    key, source_epoch_hash);
  if (!changed.ok()) return std::move(changed).error();
  return {};
}

support::Status materialize_for_epoch_id(sql_index::Connection& connection, std::int64_t epoch_id,
                                         std::int64_t created_at_ms, EpochMaterializer materialize) {
  QUOR_TRY(std::string hash, sql_index::artifacts::source_epoch_hash_of(connection, epoch_id));
  return materialize(connection, hash, created_at_ms);
}

support::Status materialize_unless_stamped(sql_index::Connection& connection, std::string_view key,
                                           std::string_view source_epoch_hash, std::int64_t created_at_ms,
                                           EpochMaterializer materialize) {
  QUOR_TRY(bool current, sql_index::artifacts::metadata_names_epoch(connection, key, source_epoch_hash));
  // A matching stamp counts as success without calling the builder.
  if (current) return {};
  return materialize(connection, source_epoch_hash, created_at_ms);
}

}  // namespace maintenance_candidates
