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

constexpr const char* kTrainingColumns = R"sql(SELECT id, schema_version, trial_id, repo_epoch_hash, scope_policy_hash, stable_key, file_path, symbol_id,
authority, feature_json, score, rank, was_recommended, was_read, was_edited, was_cited, patch_accepted,
merged, reused_later, was_validated, dismissed, usefulness_feedback, contradicted_by_later_trial,
stale_at_epoch, receipt_id, created_at FROM context_pack_items)sql";

// Column positions of the training query.
enum TrainingColumn {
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

std::string training_rows_sql(bool scope_policy_hash, bool repo_epoch_hash, bool since, std::int64_t limit) {
  std::string conditions;
  int n = 0;
  auto add = [&](const char* test) {
    if (!conditions.empty()) conditions += R"sql( AND )sql";
    conditions += test;
    conditions += std::to_string(++n);
  };
  if (scope_policy_hash) add(R"sql(scope_policy_hash = ?)sql");
  if (repo_epoch_hash) add(R"sql(repo_epoch_hash = ?)sql");
  if (since) add(R"sql(created_at >= ?)sql");
  std::string sql = kTrainingColumns;
  if (!conditions.empty()) sql += R"sql( WHERE )sql" + conditions;
  sql += R"sql( ORDER BY created_at ASC, id ASC LIMIT )sql" + std::to_string(limit);
  return sql;
}

std::int64_t training_rows_limit(const json::Value& payload) {
  std::optional<std::int64_t> limit = int_field(payload, "limit");
  if (!limit || *limit <= 0) return 500;
  return std::min<std::int64_t>(*limit, 5000);
}

namespace {

// How a column reads into a training row.
enum class ColumnForm : std::uint8_t { text, flag, integer, nullable_text, real, features };

struct OutputColumn {
  const char* key;
  int column;
  ColumnForm form;
};

// The row's keys in order; the features are read first of all.
constexpr OutputColumn kOutputColumns[] = {
    {"authority", kAuthority, ColumnForm::text},
    {"contradictedByLaterTrial", kContradicted, ColumnForm::flag},
    {"createdAt", kCreatedAt, ColumnForm::integer},
    {"dismissed", kDismissed, ColumnForm::flag},
    {"featureJson", kFeatureJson, ColumnForm::features},
    {"filePath", kFilePath, ColumnForm::nullable_text},
    {"id", kId, ColumnForm::text},
    {"merged", kMerged, ColumnForm::flag},
    {"patchAccepted", kPatchAccepted, ColumnForm::flag},
    {"rank", kRank, ColumnForm::integer},
    {"receiptId", kReceiptId, ColumnForm::text},
    {"repoEpochHash", kRepoEpochHash, ColumnForm::text},
    {"reusedLater", kReusedLater, ColumnForm::flag},
    {"schemaVersion", kSchemaVersion, ColumnForm::integer},
    {"scopePolicyHash", kScopePolicyHash, ColumnForm::text},
    {"score", kScore, ColumnForm::real},
    {"stableKey", kStableKey, ColumnForm::nullable_text},
    {"staleAtEpoch", kStaleAtEpoch, ColumnForm::nullable_text},
    {"symbolId", kSymbolId, ColumnForm::nullable_text},
    {"trialId", kTrialId, ColumnForm::text},
    {"usefulnessFeedback", kUsefulnessFeedback, ColumnForm::nullable_text},
    {"wasCited", kWasCited, ColumnForm::flag},
    {"wasEdited", kWasEdited, ColumnForm::flag},
    {"wasRead", kWasRead, ColumnForm::flag},
    {"wasRecommended", kWasRecommended, ColumnForm::flag},
    {"wasValidated", kWasValidated, ColumnForm::flag},
};

// The feature column parsed; an object when it does not parse.
support::Result<json::Value> features_of(const sql_index::Statement& row) {
  QUOR_TRY(std::string feature_text, text_column(row, kFeatureJson));
  auto parsed = json::parse(feature_text);
  return parsed.ok() ? std::move(parsed).value() : json::Value::object();
}

// Any column but the features, in its form.
support::Result<json::Value> column_value(const sql_index::Statement& row, const OutputColumn& c) {
  switch (c.form) {
    case ColumnForm::text: {
      QUOR_TRY(std::string t, text_column(row, c.column));
      return json::Value(std::move(t));
    }
    case ColumnForm::flag: {
      QUOR_TRY(std::int64_t n, integer_column(row, c.column));
      return json::Value(n != 0);
    }
    case ColumnForm::integer: {
      QUOR_TRY(std::int64_t n, integer_column(row, c.column));
      return json::Value(n);
    }
    case ColumnForm::real: {
      QUOR_TRY(double x, real_column(row, c.column));
      return json::Value(x);
    }
    case ColumnForm::nullable_text:
    case ColumnForm::features: break;
  }
  return nullable_text_value(row, c.column);
}

}  // namespace

support::Result<json::Value> context_pack_item_to_json(const sql_index::Statement& row) {
  QUOR_TRY(json::Value features, features_of(row));
  json::Value out = json::Value::object();
  for (const OutputColumn& c : kOutputColumns) {
    if (c.form == ColumnForm::features) {
      out.append(c.key, std::move(features));
      continue;
    }
    QUOR_TRY(json::Value v, column_value(row, c));
    out.append(c.key, std::move(v));
  }
  return out;
}

OpResult get_trial_training_rows(sql_index::Connection& db, const json::Value& payload) {
  std::optional<std::string_view> scope = opt_str_field(payload, "scopePolicyHash");
  std::optional<std::string_view> epoch = opt_str_field(payload, "repoEpochHash");
  std::optional<std::int64_t> since = int_field(payload, "since");
  const std::int64_t limit = training_rows_limit(payload);

  auto stmt = db.prepare(training_rows_sql(scope.has_value(), epoch.has_value(), since.has_value(), limit));
  if (!stmt.ok()) return op_error("prepare training rows failed: " + db_error_text(stmt.error()));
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
  const std::string hash = scope_hash::scope_policy_hash(*input);
  const std::string canonical =
      scope_hash::serialize_canonical_scope_policy(scope_hash::canonicalize_scope_policy(*input));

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

  auto trials = db.query_int64(R"sql(SELECT COUNT(*) FROM agent_trials WHERE scope_policy_hash = ?1)sql", hash);
  if (!trials.ok()) return op_error("count trials failed: " + db_error_text(trials.error()));

  json::Value out = json::Value::object();
  out.append("scopePolicyHash", hash);
  out.append("trialCount", *trials);
  return out;
}

}  // namespace evidence_ledger::store
