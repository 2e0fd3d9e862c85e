// Training rows out of `context_pack_items` and the scope-policy summary.
#include "evidence_ledger/columns_p.h"
#include "evidence_ledger/scope_hash.h"
#include "evidence_ledger/store.h"

namespace evidence_ledger::store {

namespace json = support::json;
using detail::integer_column;
using detail::nullable_text_value;
using detail::real_column;
using detail::text_column;

namespace {

// Builds a filtered, sorted and bounded SELECT, binds the request's values to it and turns the
// result rows into JSON; a second entry point stores a scope policy under its hash and counts the
// trials that carry it. The filters cross from SQL builder to reader twice, first as flags that
// shape the WHERE text and then as bound values, so both sides have to take them in the same
// order. The column list, the position enum and the key table form one chain: SELECT order gives
// the positions, and the key table maps those positions to JSON names and cell kinds.
constexpr const char* kTrainingColumns = R"sql(SELECT id, schema_version, trial_id, repo_epoch_hash, scope_policy_hash, stable_key, file_path, symbol_id,
authority, feature_json, score, rank, was_recommended, was_read, was_edited, was_cited, patch_accepted,
merged, reused_later, was_validated, dismissed, usefulness_feedback, contradicted_by_later_trial,
stale_at_epoch, receipt_id, created_at FROM context_pack_items)sql";

// Column positions of the training query.
enum TrainingColumn {
  // Positions count from 0 in SELECT order, so kFeatureJson is 9 and kCreatedAt is 25. A column
  // added in the middle of the SELECT needs its name at the same place here, or the later keys
  // read their neighbour's value.
  kId,
  kSchemaVersion,
  kTrialId,
  kRepoEpochHash,
  kScopePolicyHash,
  kStableKey,
  kFilePath,
  kSymbolId,
  kAuthority,
  kFeatureJson,
  kScore,
  kRank,
  kWasRecommended,
  kWasRead,
  kWasEdited,
  kWasCited,
  kPatchAccepted,
  kMerged,
  kReusedLater,
  kWasValidated,
  kDismissed,
  kUsefulnessFeedback,
  kContradicted,
  kStaleAtEpoch,
  kReceiptId,
  kCreatedAt,
};

}  // namespace

// Takes flags, not values, so the text holds placeholders for the filters. With repo_epoch_hash
// and since set and a limit of 500 it ends in WHERE repo_epoch_hash = ?1 AND created_at >= ?2
// ORDER BY created_at ASC, id ASC LIMIT 500.
std::string training_rows_sql(bool scope_policy_hash, bool repo_epoch_hash, bool since, std::int64_t limit) {
  std::string conditions;
  int n = 0;
  auto add = [&](const char* test) {
    if (!conditions.empty()) conditions += R"sql( AND )sql";
    conditions += test;
    // The number comes from the conditions added so far, not from the filter's identity, so the
    // placeholders have no gaps when a filter is absent.
    conditions += std::to_string(++n);
  };
  if (scope_policy_hash) add(R"sql(scope_policy_hash = ?)sql");
  if (repo_epoch_hash) add(R"sql(repo_epoch_hash = ?)sql");
  if (since) add(R"sql(created_at >= ?)sql");
  std::string sql = kTrainingColumns;
  if (!conditions.empty()) sql += R"sql( WHERE )sql" + conditions;
  // The id breaks ties between rows with the same created_at, so which rows fall inside the limit
  // does not vary between runs on the same data. The limit goes in as plain digits because it is
  // an integer.
  sql += R"sql( ORDER BY created_at ASC, id ASC LIMIT )sql" + std::to_string(limit);
  return sql;
}

// Maps the requested limit into 1 to 5000: no value, 0 or -3 gives 500, 20 stays 20, and 9000
// becomes 5000.
std::int64_t training_rows_limit(const json::Value& payload) {
  std::optional<std::int64_t> limit = int_field(payload, "limit");
  if (!limit || *limit <= 0) return 500;
  return std::min<std::int64_t>(*limit, 5000);
}

namespace {

using detail::Cell;
using detail::CellKey;

// The row's keys in order.
constexpr CellKey kRowKeys[] = {
    {"authority", kAuthority, Cell::text},
    {"contradictedByLaterTrial", kContradicted, Cell::flag},
    {"createdAt", kCreatedAt, Cell::integer},
    {"dismissed", kDismissed, Cell::flag},
    {"featureJson", kFeatureJson, Cell::object},
    {"filePath", kFilePath, Cell::text_or_null},
    {"id", kId, Cell::text},
    {"merged", kMerged, Cell::flag},
    {"patchAccepted", kPatchAccepted, Cell::flag},
    {"rank", kRank, Cell::integer},
    {"receiptId", kReceiptId, Cell::text},
    {"repoEpochHash", kRepoEpochHash, Cell::text},
    {"reusedLater", kReusedLater, Cell::flag},
    {"schemaVersion", kSchemaVersion, Cell::integer},
    {"scopePolicyHash", kScopePolicyHash, Cell::text},
    {"score", kScore, Cell::real},
    {"stableKey", kStableKey, Cell::text_or_null},
    {"staleAtEpoch", kStaleAtEpoch, Cell::text_or_null},
    {"symbolId", kSymbolId, Cell::text_or_null},
    {"trialId", kTrialId, Cell::text},
    {"usefulnessFeedback", kUsefulnessFeedback, Cell::text_or_null},
    {"wasCited", kWasCited, Cell::flag},
    {"wasEdited", kWasEdited, Cell::flag},
    {"wasRead", kWasRead, Cell::flag},
    {"wasRecommended", kWasRecommended, Cell::flag},
    {"wasValidated", kWasValidated, Cell::flag},
};

}  // namespace

support::Result<json::Value> context_pack_item_to_json(const sql_index::Statement& row) {
  // The feature column is checked before any other.
  QUOR_TRY(std::string feature_text, text_column(row, kFeatureJson));
  (void)feature_text;
  // Cells are added in key-table order, and a failing cell returns its error in place of the
  // object, so the caller does not see a half-filled row.
  json::Value out = json::Value::object();
  QUOR_TRY_STATUS(detail::append_cells(out, row, kRowKeys));
  return out;
}

// Collects the rows in memory and returns them under `rows`. An error at any step ends the call
// without the rows read so far; no matching row gives an empty array.
OpResult get_trial_training_rows(sql_index::Connection& db, const json::Value& payload) {
  std::optional<std::string_view> scope = opt_str_field(payload, "scopePolicyHash");
  std::optional<std::string_view> epoch = opt_str_field(payload, "repoEpochHash");
  std::optional<std::int64_t> since = int_field(payload, "since");
  const std::int64_t limit = training_rows_limit(payload);

  auto stmt = db.prepare(training_rows_sql(scope.has_value(), epoch.has_value(), since.has_value(), limit));
  if (!stmt.ok()) return op_error("prepare training rows failed: " + db_error_text(stmt.error()));
  // The counter advances just for filters that are present, mirroring training_rows_sql: with
  // epoch and since alone, epoch binds to 1 and since to 2. Each bind first tests `bound`, so the
  // first failure is the one reported.
  int n = 0;
  support::Status bound;
  if (scope && bound.ok()) bound = stmt->bind_text(++n, *scope);
  if (epoch && bound.ok()) bound = stmt->bind_text(++n, *epoch);
  if (since && bound.ok()) bound = stmt->bind_int64(++n, *since);
  if (!bound.ok()) return op_error("query training rows failed: " + db_error_text(bound.error()));

  json::Value rows = json::Value::array();
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return op_error("read training row failed: " + db_error_text(row.error()));
    // A successful step that holds false marks the end of the rows, which is different from a
    // failed step.
    if (!*row) break;
    auto item = context_pack_item_to_json(*stmt);
    if (!item.ok()) return op_error("read training row failed: " + db_error_text(item.error()));
    rows.push(std::move(item).value());
  }
  json::Value out = json::Value::object();
  out.append("rows", std::move(rows));
  return out;
}

OpResult summarize_scope_policy(sql_index::Connection& db, const json::Value& payload) {
  const json::Value* policy = payload_field(payload, "policy");
  if (policy == nullptr) return op_error("summarize_scope_policy requires a `policy` object");
  auto input = scope_hash::ScopePolicyInput::from_value(*policy);
  if (!input.ok()) return op_error(input.error().message);
  // The hash and the canonical text come from the same parsed input, so the stored key and JSON
  // describe one policy.
  const std::string hash = scope_hash::scope_policy_hash(*input);
  const std::string canonical =
      scope_hash::serialize_canonical_scope_policy(scope_hash::canonicalize_scope_policy(*input));

  // The arguments follow ?1 to ?12 in column order. On a known hash the update list leaves out
  // created_at, so the row keeps the time of its first insert while the other columns take the new
  // values.
  auto upserted = db.execute(R"sql(INSERT INTO scope_policies (scope_policy_hash, schema_version, canonical_json, case_sensitive, git_mode,
non_git_mode, respect_git_ignore, ignored_files_scanned, index_nested_repos, symlink_policy, max_files,
created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
ON CONFLICT(scope_policy_hash) DO UPDATE SET schema_version = excluded.schema_version,
canonical_json = excluded.canonical_json, case_sensitive = excluded.case_sensitive,
git_mode = excluded.git_mode, non_git_mode = excluded.non_git_mode,
respect_git_ignore = excluded.respect_git_ignore, ignored_files_scanned = excluded.ignored_files_scanned,
index_nested_repos = excluded.index_nested_repos, symlink_policy = excluded.symlink_policy,
max_files = excluded.max_files)sql",
      hash, input->schema_version, canonical, input->case_sensitive, input->git_mode, input->non_git_mode,
      input->respect_git_ignore, input->ignored_files_scanned, input->index_nested_repos, input->symlink_policy,
      input->max_files, current_time_ms());
  if (!upserted.ok()) return op_error("upsert scope_policies failed: " + db_error_text(upserted.error()));

  // This runs after the upsert, so a failed count returns an error although the policy statement
  // has already succeeded.
  auto trials = db.query_int64(R"sql(SELECT COUNT(*) FROM agent_trials WHERE scope_policy_hash = ?1)sql", hash);
  if (!trials.ok()) return op_error("count trials failed: " + db_error_text(trials.error()));

  json::Value out = json::Value::object();
  out.append("scopePolicyHash", hash);
  out.append("trialCount", *trials);
  return out;
}

}  // namespace evidence_ledger::store
