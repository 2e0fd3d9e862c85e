/*
 * Keeps a durable queue of team-sync envelopes in the team_sync_outbox table and moves its rows
 * through their statuses. A request is read and checked in full before a row is inserted, and the
 * idempotency key makes a repeated append return the row already stored. Listing selects rows by
 * status, due time, project and repository without changing them; marking then claims,
 * acknowledges, fails or requeues them, and a separate path returns stale claims to pending. Reads
 * share one column list and one row-to-JSON conversion, so the SELECT text and the column
 * positions must stay in step. An acknowledged row is final: no update here changes it again.
 */
#include "evidence_ledger/team_sync.h"

#include <algorithm>
#include <set>
#include <vector>

#include "evidence_ledger/columns_p.h"

namespace evidence_ledger::team_sync {

namespace json = support::json;
using detail::append_cells;
using detail::Cell;
using detail::CellKey;
using detail::integer_column;
using detail::optional_text_column;
using detail::text_column;
using store::db_error_text;
using store::int_field;
using store::op_error;
using store::opt_str_field;
using store::payload_field;
using store::str_field;

// Both SELECTs on the outbox use this list, and outbox_row_to_json reads its cells by position. A
// column added, removed or moved here needs the same change in the Column enum below.
const char* const kOutboxColumns =
    "id, schema_version, envelope_id, idempotency_key, payload_json, payload_mode, consent_tier, project_id,"
    " repo_id, team_id, org_id, local_event_kind, local_row_id, trail_hash, subject_hint_json, subject_key,"
    " scope_policy_hash, repo_epoch_hash, machine_id_hash, authority, confidence, outcome_label, conclusion_kind,"
    " evidence_refs_json, observed_at, envelope_created_at, status, attempts, next_attempt_at, lease_owner,"
    " leased_at, last_error, created_at, updated_at, acked_at";

namespace {

// Positions in the outbox column list.
enum Column {
  // Counting starts at 0, as SQLite numbers result columns, and runs in the order of
  // kOutboxColumns up to kAckedAt at 34. An entry out of place would make the keys after it read
  // the wrong cell.
  kId,
  kSchemaVersion,
  kEnvelopeId,
  kIdempotencyKey,
  kPayloadJson,
  kPayloadMode,
  kConsentTier,
  kProjectId,
  kRepoId,
  kTeamId,
  kOrgId,
  kLocalEventKind,
  kLocalRowId,
  kTrailHash,
  kSubjectHintJson,
  kSubjectKey,
  kScopePolicyHash,
  kRepoEpochHash,
  kMachineIdHash,
  kAuthority,
  kConfidence,
  kOutcomeLabel,
  kConclusionKind,
  kEvidenceRefsJson,
  kObservedAt,
  // The createdAt given in the envelope. kCreatedAt further down is the time at which the row was
  // queued, and the two may differ.
  kEnvelopeCreatedAt,
  kStatus,
  kAttempts,
  kNextAttemptAt,
  kLeaseOwner,
  kLeasedAt,
  kLastError,
  kCreatedAt,
  kUpdatedAt,
  kAckedAt,
};

// Copies the text, so the result does not depend on the payload staying alive as the view from
// opt_str_field does.
std::optional<std::string> opt_string(const json::Value& value, std::string_view key) {
  auto s = opt_str_field(value, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::int64_t now_ms() { return store::current_time_ms(); }

}  // namespace

// The same five names as the table's CHECK on status, compared exactly, so "Pending" is refused.
// Testing here names the bad status to the caller instead of returning a constraint failure from
// SQLite.
support::Status validate_outbox_status(std::string_view status) {
  for (std::string_view s : {"pending", "in_flight", "acked", "failed", "dead_letter"}) {
    if (s == status) return {};
  }
  return op_error("unsupported team sync outbox status: " + std::string(status));
}

support::Status validate_team_sync_envelope_contract(const json::Value& envelope, const json::Value& payload,
                                                     std::string_view payload_mode, std::string_view consent_tier) {
  // The mode is stated twice, in the envelope's payloadMode and inside the payload itself, and the
  // two must agree, so that the column describes the stored body.
  auto mode = opt_str_field(payload, "mode");
  if (!mode) return op_error("team sync envelope payload.mode is required");
  if (*mode != payload_mode) {
    return op_error("team sync envelope payload mode mismatch: payloadMode=" + std::string(payload_mode) +
                    " payload.mode=" + std::string(*mode));
  }
  // Four pairs pass: metadata with proof_metadata, selected_context with selected_context or
  // cloud_workspace, and full with cloud_workspace. A wider consent does not help a smaller mode:
  // metadata with cloud_workspace is refused. The table's CHECK holds the same pairs.
  const bool accepted = (payload_mode == "metadata" && consent_tier == "proof_metadata") ||
                        (payload_mode == "selected_context" &&
                         (consent_tier == "selected_context" || consent_tier == "cloud_workspace")) ||
                        (payload_mode == "full" && consent_tier == "cloud_workspace");
  if (!accepted) {
    return op_error("unsupported team sync payloadMode/consentTier combination: " + std::string(payload_mode) + "/" +
                    std::string(consent_tier));
  }
  // Confidence is optional: a missing or non-numeric one skips this test and is later stored as
  // NULL.
  if (auto confidence = store::number_field(envelope, "confidence")) {
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well. The limits 0 and 1 themselves pass.
    if (!(*confidence >= 0.0 && *confidence <= 1.0)) {
      return op_error("team sync envelope confidence must be between 0 and 1");
    }
  }
  return {};
}

// Lets an id arrive as a text or a number: "42" and 42 both give the text 42. Booleans, nulls,
// arrays and objects count as absent.
std::optional<std::string> opt_scalar_as_string(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->as_string();
  if (v->is_number()) return json::to_compact(*v);
  return std::nullopt;
}

namespace {

// The envelope as it was queued, keys in sorted order.
constexpr CellKey kEnvelopeKeys[] = {
    {"authority", kAuthority, Cell::text},
    {"conclusionKind", kConclusionKind, Cell::text_or_absent},
    {"confidence", kConfidence, Cell::real_or_absent},
    {"consentTier", kConsentTier, Cell::text},
    {"createdAt", kEnvelopeCreatedAt, Cell::integer},
    {"envelopeId", kEnvelopeId, Cell::text},
    {"evidenceRefs", kEvidenceRefsJson, Cell::array},
    {"idempotencyKey", kIdempotencyKey, Cell::text},
    {"localEventKind", kLocalEventKind, Cell::text},
    {"localRowId", kLocalRowId, Cell::text_or_absent},
    {"machineIdHash", kMachineIdHash, Cell::text},
    {"observedAt", kObservedAt, Cell::integer},
    {"orgId", kOrgId, Cell::text_or_absent},
    {"outcomeLabel", kOutcomeLabel, Cell::text_or_absent},
    {"payload", kPayloadJson, Cell::object},
    {"payloadMode", kPayloadMode, Cell::text},
    {"projectId", kProjectId, Cell::text},
    {"repoEpochHash", kRepoEpochHash, Cell::text_or_absent},
    {"repoId", kRepoId, Cell::text},
    {"schemaVersion", kSchemaVersion, Cell::integer},
    {"scopePolicyHash", kScopePolicyHash, Cell::text_or_absent},
    {"subjectHint", kSubjectHintJson, Cell::object},
    {"teamId", kTeamId, Cell::text_or_absent},
    {"trailHash", kTrailHash, Cell::text_or_absent},
};

// The outbox row around it; the envelope stands before "envelopeId".
constexpr CellKey kRowKeysBeforeEnvelope[] = {
    {"ackedAt", kAckedAt, Cell::integer_or_null},
    {"attempts", kAttempts, Cell::integer},
    {"createdAt", kCreatedAt, Cell::integer},
};
// Split from the keys above because the envelope is a nested object, not a cell. Keep both tables
// sorted, since the output order is the order of these entries. subjectKey appears only here, not
// inside the envelope.
constexpr CellKey kRowKeysAfterEnvelope[] = {
    {"envelopeId", kEnvelopeId, Cell::text},
    {"idempotencyKey", kIdempotencyKey, Cell::text},
    {"lastError", kLastError, Cell::text_or_null},
    {"leaseOwner", kLeaseOwner, Cell::text_or_null},
    {"leasedAt", kLeasedAt, Cell::integer_or_null},
    {"machineIdHash", kMachineIdHash, Cell::text},
    {"nextAttemptAt", kNextAttemptAt, Cell::integer},
    {"payloadMode", kPayloadMode, Cell::text},
    {"projectId", kProjectId, Cell::text},
    {"repoId", kRepoId, Cell::text},
    {"rowId", kId, Cell::integer},
    {"schemaVersion", kSchemaVersion, Cell::integer},
    {"status", kStatus, Cell::text},
    {"subjectKey", kSubjectKey, Cell::text_or_null},
    {"updatedAt", kUpdatedAt, Cell::integer},
};

}  // namespace

// The statement must be standing on a row and must have selected kOutboxColumns. The same row is
// read for both objects, so fields such as projectId appear in the envelope and beside it.
support::Result<json::Value> outbox_row_to_json(const sql_index::Statement& row) {
  json::Value env = json::Value::object();
  QUOR_TRY_STATUS(append_cells(env, row, kEnvelopeKeys));
  json::Value out = json::Value::object();
  QUOR_TRY_STATUS(append_cells(out, row, kRowKeysBeforeEnvelope));
  // Appended between the two tables so that the keys run createdAt, envelope, envelopeId and stay
  // in byte order.
  out.append("envelope", std::move(env));
  QUOR_TRY_STATUS(append_cells(out, row, kRowKeysAfterEnvelope));
  return out;
}

support::Result<std::optional<json::Value>> team_sync_outbox_row_by_idempotency(sql_index::Connection& db,
                                                                                std::string_view key) {
  // Gives the failures of prepare, bind, step and conversion one common prefix, so callers can
  // pass the error on as it is.
  auto fail = [](const support::Error& e) { return op_error("load team_sync_outbox row failed: " + db_error_text(e)); };
  auto stmt = db.prepare(std::string(R"sql(SELECT )sql") + kOutboxColumns +
                         R"sql( FROM team_sync_outbox WHERE idempotency_key = ?1)sql");
  if (!stmt.ok()) return fail(stmt.error());
  if (auto bound = stmt->bind_text(1, key); !bound.ok()) return fail(bound.error());
  // One step is enough because idempotency_key is UNIQUE.
  auto row = stmt->step();
  if (!row.ok()) return fail(row.error());
  // No matching row is a success with an empty optional; callers must tell it apart from an error.
  if (!*row) return std::optional<json::Value>();
  auto value = outbox_row_to_json(*stmt);
  if (!value.ok()) return fail(value.error());
  return std::optional<json::Value>(std::move(value).value());
}

namespace {

// The columns of one outbox row, read from an append request. Views point
// into the request.
struct OutboxAppend {
  // The zeros are placeholders: read_outbox_append sets all five numbers before it returns a row.
  // The views need the request to live until the insert has run, while the strings are texts made
  // or copied during reading.
  std::int64_t schema_version = 0, now = 0, next = 0, observed = 0, created = 0;
  std::string_view envelope_id, key, mode, consent, project, repo, event_kind, machine, authority;
  std::string refs, status, payload_json, hint_json;
  std::optional<std::string> team, org, local_row, trail, subject_key, scope, repo_epoch, outcome, conclusion;
  std::optional<double> confidence;
};

// The request's envelope (nested under "envelope" or the request itself),
// checked field by field in this order: the first fault is the one named.
support::Result<OutboxAppend> read_outbox_append(const json::Value& payload) {
  // The presence of "envelope" decides, not its type. A null envelope is therefore used as it is,
  // has no fields, and fails on schemaVersion instead of falling back to the request.
  const json::Value* nested = payload_field(payload, "envelope");
  const json::Value& env = nested != nullptr ? *nested : payload;
  OutboxAppend row;

  auto schema_version = int_field(env, "schemaVersion");
  if (!schema_version) return op_error("event missing integer field `schemaVersion`");
  row.schema_version = *schema_version;
  QUOR_TRY(row.envelope_id, str_field(env, "envelopeId"));
  QUOR_TRY(row.key, str_field(env, "idempotencyKey"));
  const json::Value* body = payload_field(env, "payload");
  if (body == nullptr) return op_error("event missing JSON field `payload`");
  const json::Value* hint = payload_field(env, "subjectHint");
  if (hint == nullptr) return op_error("event missing JSON field `subjectHint`");
  row.refs = store::json_field(env, "evidenceRefs");
  // status, now and nextAttemptAt are read from the outer request, not from the nested envelope. A
  // status that is no text counts as absent and becomes pending.
  row.status = std::string(opt_str_field(payload, "status").value_or("pending"));
  QUOR_TRY_STATUS(validate_outbox_status(row.status));
  QUOR_TRY(row.mode, str_field(env, "payloadMode"));
  QUOR_TRY(row.consent, str_field(env, "consentTier"));
  // Needs the body and both mode fields, so it stands after they are read. A conflict between them
  // is thus reported before a missing projectId.
  QUOR_TRY_STATUS(validate_team_sync_envelope_contract(env, *body, row.mode, row.consent));

  row.now = int_field(payload, "now").value_or(now_ms());
  // Without nextAttemptAt the row is due at once, since a list with dueBefore compares
  // next_attempt_at against it.
  row.next = int_field(payload, "nextAttemptAt").value_or(row.now);
  row.payload_json = json::compact_json(*body);
  QUOR_TRY(row.project, str_field(env, "projectId"));
  QUOR_TRY(row.repo, str_field(env, "repoId"));
  row.team = opt_string(env, "teamId");
  row.org = opt_string(env, "orgId");
  QUOR_TRY(row.event_kind, str_field(env, "localEventKind"));
  // A numeric row id is stored as text, so 42 comes back as "42" in the listed envelope.
  row.local_row = opt_scalar_as_string(env, "localRowId");
  row.trail = opt_string(env, "trailHash");
  row.hint_json = json::compact_json(*hint);
  row.subject_key = opt_string(env, "subjectKey");
  row.scope = opt_string(env, "scopePolicyHash");
  row.repo_epoch = opt_string(env, "repoEpochHash");
  QUOR_TRY(row.machine, str_field(env, "machineIdHash"));
  QUOR_TRY(row.authority, str_field(env, "authority"));
  row.confidence = store::number_field(env, "confidence");
  row.outcome = opt_string(env, "outcomeLabel");
  row.conclusion = opt_string(env, "conclusionKind");
  auto observed = int_field(env, "observedAt");
  if (!observed) return op_error("event missing integer field `observedAt`");
  row.observed = *observed;
  // Required here, unlike in created_at_of, which falls back to the clock. It goes to
  // envelope_created_at; created_at is filled from now.
  auto created = int_field(env, "createdAt");
  if (!created) return op_error("event missing integer field `createdAt`");
  row.created = *created;
  return row;
}

}  // namespace

store::OpResult append_team_sync_outbox(sql_index::Connection& db, const json::Value& payload) {
  QUOR_TRY(const OutboxAppend r, read_outbox_append(payload));
  // attempts starts at the literal 0, and ?28 fills both created_at and updated_at. The lease,
  // error and ack columns are not named and so start as NULL. DO NOTHING covers only a repeated
  // idempotency key: the stored row then stays as it was, even if the new payload differs. Other
  // constraint failures still come back as errors.
  auto inserted = db.execute(R"sql(INSERT INTO team_sync_outbox (schema_version, envelope_id, idempotency_key, payload_json, payload_mode,
consent_tier, project_id, repo_id, team_id, org_id, local_event_kind, local_row_id, trail_hash,
subject_hint_json, subject_key, scope_policy_hash, repo_epoch_hash, machine_id_hash, authority, confidence,
outcome_label, conclusion_kind, evidence_refs_json, observed_at, envelope_created_at, status, attempts,
next_attempt_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,
?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, 0, ?27, ?28, ?28)
ON CONFLICT(idempotency_key) DO NOTHING)sql",
      r.schema_version, r.envelope_id, r.key, r.payload_json, r.mode, r.consent, r.project, r.repo, r.team, r.org,
      r.event_kind, r.local_row, r.trail, r.hint_json, r.subject_key, r.scope, r.repo_epoch, r.machine,
      r.authority, r.confidence, r.outcome, r.conclusion, r.refs, r.observed, r.created, r.status, r.next, r.now);
  if (!inserted.ok()) return op_error("append team_sync_outbox failed: " + db_error_text(inserted.error()));

  // Looked up by key and not by the last insert id, because after a conflict nothing was inserted
  // and the row wanted is the earlier one.
  QUOR_TRY(std::optional<json::Value> row, team_sync_outbox_row_by_idempotency(db, r.key));
  if (!row) return op_error("append team_sync_outbox could not reload inserted row");
  // False means that the key was already queued and the answer shows the stored row, not the one
  // sent. append puts the key last, so sorted_keys must move it between idempotencyKey and
  // lastError.
  row->append("inserted", *inserted > 0);
  return json::sorted_keys(std::move(*row));
}

namespace {

// Which outbox rows a list asks for: statuses ("pending" when none),
// at most `limit`, and the optional due time, project and repository.
struct OutboxFilter {
  std::vector<std::string> statuses;
  std::int64_t limit = 100;
  std::optional<std::int64_t> due_before;
  std::optional<std::string_view> project;
  std::optional<std::string_view> repo;
};

support::Result<OutboxFilter> outbox_filter(const json::Value& payload) {
  OutboxFilter f;
  // An array in "statuses" wins over "status" even when it is empty, in which case the list falls
  // back to pending. If "statuses" is no array it is ignored and "status" is tried.
  if (const json::Value* list = payload_field(payload, "statuses"); list != nullptr && list->is_array()) {
    for (const json::Value& item : list->items()) {
      if (!item.is_string()) return op_error("statuses must be an array of strings");
      QUOR_TRY_STATUS(validate_outbox_status(item.as_string()));
      f.statuses.push_back(item.as_string());
    }
  } else if (auto status = opt_str_field(payload, "status")) {
    QUOR_TRY_STATUS(validate_outbox_status(*status));
    f.statuses.emplace_back(*status);
  }
  if (f.statuses.empty()) f.statuses.emplace_back("pending");
  const std::optional<std::int64_t> asked = int_field(payload, "limit");
  // A limit of 20 is kept, 700 becomes 500, and 0, -5 or a missing limit gives 100.
  f.limit = asked && *asked > 0 ? std::min<std::int64_t>(*asked, 500) : 100;
  f.due_before = int_field(payload, "dueBefore");
  // The project and repository are views into the payload, which must outlive the filter.
  f.project = opt_str_field(payload, "projectId");
  f.repo = opt_str_field(payload, "repoId");
  return f;
}

// The list statement, one numbered parameter per status and per condition.
std::string outbox_list_sql(const OutboxFilter& f) {
  // Counts the parameters as they are written. Two statuses and a repository give status IN (?1,
  // ?2) AND repo_id = ?3. bind_outbox_filter has to visit the same conditions in the same order.
  int n = 0;
  std::string clauses = R"sql(status IN ()sql";
  for (std::size_t i = 0; i < f.statuses.size(); ++i) clauses += (i ? ", ?" : "?") + std::to_string(++n);
  clauses += ")";
  if (f.due_before) clauses += R"sql( AND next_attempt_at <= ?)sql" + std::to_string(++n);
  if (f.project) clauses += R"sql( AND project_id = ?)sql" + std::to_string(++n);
  if (f.repo) clauses += R"sql( AND repo_id = ?)sql" + std::to_string(++n);
  // The limit goes in as digits, not as a parameter; outbox_filter has already brought it into 1
  // to 500. Rows due earliest come first, and the id settles equal times so that the order is
  // fixed.
  return std::string(R"sql(SELECT )sql") + kOutboxColumns + R"sql( FROM team_sync_outbox WHERE )sql" + clauses +
         R"sql( ORDER BY next_attempt_at ASC, created_at ASC, id ASC LIMIT )sql" + std::to_string(f.limit);
}

// Binds in the statement's parameter order; stops at the first failure.
support::Status bind_outbox_filter(sql_index::Statement& stmt, const OutboxFilter& f) {
  int n = 0;
  support::Status bound;
  for (const std::string& s : f.statuses) {
    // Once a bind has failed the rest are skipped, so the first error is the one returned and not
    // overwritten by a later success.
    if (bound.ok()) bound = stmt.bind_text(++n, s);
  }
  if (f.due_before && bound.ok()) bound = stmt.bind_int64(++n, *f.due_before);
  if (f.project && bound.ok()) bound = stmt.bind_text(++n, *f.project);
  if (f.repo && bound.ok()) bound = stmt.bind_text(++n, *f.repo);
  return bound;
}

}  // namespace

// Reads only: a listed row keeps its status and can be listed again. A sender takes it by marking
// it in_flight. The answer has an empty "rows" array when nothing matches.
store::OpResult list_team_sync_outbox(sql_index::Connection& db, const json::Value& payload) {
  QUOR_TRY(const OutboxFilter filter, outbox_filter(payload));
  auto stmt = db.prepare(outbox_list_sql(filter));
  if (!stmt.ok()) return op_error("prepare list team_sync_outbox failed: " + db_error_text(stmt.error()));
  if (support::Status bound = bind_outbox_filter(*stmt, filter); !bound.ok()) {
    return op_error("query list team_sync_outbox failed: " + db_error_text(bound.error()));
  }

  json::Value rows = json::Value::array();
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return op_error("read team_sync_outbox row failed: " + db_error_text(row.error()));
    if (!*row) break;
    // The row is converted before the next step, because stepping moves the statement off it.
    auto item = outbox_row_to_json(*stmt);
    if (!item.ok()) return op_error("read team_sync_outbox row failed: " + db_error_text(item.error()));
    rows.push(std::move(item).value());
  }
  json::Value out = json::Value::object();
  out.append("rows", std::move(rows));
  return out;
}

namespace {

// Puts in_flight rows whose claim is older than the cutoff back to pending, due at now. The cutoff
// is a point in time, not an age: with a cutoff of 1000 a lease taken at 999 is reset and one
// taken at 1000 is kept. The attempts count is left alone, so the abandoned try still counts.
store::OpResult reset_stale(sql_index::Connection& db, const json::Value& payload, std::int64_t cutoff) {
  const std::int64_t now = int_field(payload, "now").value_or(now_ms());
  const std::string error(opt_str_field(payload, "lastError").value_or("stale_in_flight_reset"));
  const std::optional<std::int64_t> limit = int_field(payload, "limit");
  // Shared by both statements, so the numbers are fixed: ?1 is the cutoff in the WHERE part, ?2
  // serves as next_attempt_at and updated_at, ?3 is the error text, and ?4 the limit when there is
  // one.
  constexpr const char* kSet =
      R"sql(UPDATE team_sync_outbox SET status = 'pending', lease_owner = NULL, leased_at = NULL, next_attempt_at = ?2, last_error = ?3, updated_at = ?2 WHERE )sql";
  support::Result<std::int64_t> changed = std::int64_t{0};
  // Only a positive limit caps the reset, at 5000 at most; a missing, zero or negative one resets
  // all stale rows. With a cap the oldest claims go first. A row without leased_at is judged by
  // updated_at.
  if (limit && *limit > 0) {
    // The cap sits in a subquery because plain SQLite accepts LIMIT on an UPDATE only when built
    // with a special option.
    changed = db.execute(std::string(kSet) +
                             R"sql(id IN (SELECT id FROM team_sync_outbox WHERE status = 'in_flight'
AND COALESCE(leased_at, updated_at) < ?1
ORDER BY COALESCE(leased_at, updated_at) ASC, id ASC LIMIT ?4))sql",
                         cutoff, now, error, std::min<std::int64_t>(*limit, 5000));
  } else {
    changed = db.execute(std::string(kSet) + R"sql(status = 'in_flight' AND COALESCE(leased_at, updated_at) < ?1)sql",
                         cutoff, now, error);
  }
  if (!changed.ok()) return op_error("reset stale team_sync_outbox rows failed: " + db_error_text(changed.error()));
  json::Value out = json::Value::object();
  out.append("staleInFlightOlderThan", cutoff);
  out.append("status", "pending");
  out.append("updated", *changed);
  return out;
}

// The rows to mark: the row ids given, and those the idempotency keys name.
support::Result<std::set<std::int64_t>> outbox_targets(sql_index::Connection& db, const json::Value& payload) {
  std::vector<std::int64_t> row_ids;
  std::vector<std::string> keys;
  if (const json::Value* ids = payload_field(payload, "rowIds"); ids != nullptr && ids->is_array()) {
    for (const json::Value& item : ids->items()) {
      // An integer too large for a signed 64-bit id gives nothing here and is refused like a
      // non-integer.
      std::optional<std::int64_t> id = item.is_integer() ? item.to_i64() : std::nullopt;
      if (!id) return op_error("rowIds must be an array of integers");
      row_ids.push_back(*id);
    }
  }
  if (const json::Value* list = payload_field(payload, "idempotencyKeys"); list != nullptr && list->is_array()) {
    for (const json::Value& item : list->items()) {
      if (!item.is_string()) return op_error("idempotencyKeys must be an array of strings");
      keys.push_back(item.as_string());
    }
  }
  // Empty arrays count as absent. A request that names no row is an error rather than a silent
  // update of nothing.
  if (row_ids.empty() && keys.empty()) {
    return op_error("mark_team_sync_outbox requires rowIds or idempotencyKeys when not resetting stale rows");
  }
  // A set, so a row named both by its id and by its key is updated and counted once. Ids are not
  // checked for existence; an unknown one simply updates no row.
  std::set<std::int64_t> targets(row_ids.begin(), row_ids.end());
  for (const std::string& key : keys) {
    // The id is cast to text because this helper returns text, and std::stoll turns it back into a
    // number. A key that matches no row is skipped without an error.
    auto found = db.query_optional_text(R"sql(SELECT CAST(id AS TEXT) FROM team_sync_outbox WHERE idempotency_key = ?1)sql", key);
    if (!found.ok()) return op_error("resolve team_sync_outbox target failed: " + db_error_text(found.error()));
    if (*found) targets.insert(std::stoll(**found));
  }
  return targets;
}

}  // namespace

store::OpResult mark_team_sync_outbox(sql_index::Connection& db, const json::Value& payload) {
  // This one field selects the reset path, and status, rowIds and idempotencyKeys are then not
  // looked at.
  if (auto cutoff = int_field(payload, "staleInFlightOlderThan")) return reset_stale(db, payload, *cutoff);

  auto status_field = opt_str_field(payload, "status");
  if (!status_field) return op_error("mark_team_sync_outbox requires `status`");
  const std::string status(*status_field);
  QUOR_TRY_STATUS(validate_outbox_status(status));
  QUOR_TRY(const std::set<std::int64_t> targets, outbox_targets(db, payload));
  const std::int64_t now = int_field(payload, "now").value_or(now_ms());
  // Used when claiming and when moving to pending, failed or dead_letter; acking leaves
  // next_attempt_at as it is. Without nextAttemptAt a failed row is due again at once.
  const std::int64_t next = int_field(payload, "nextAttemptAt").value_or(now);
  const std::optional<std::string> owner = opt_string(payload, "leaseOwner");
  const std::optional<std::string> error = opt_string(payload, "lastError");

  std::int64_t updated = 0;
  // Each id is a statement of its own, so after an error the updates before it stay in place
  // unless the caller holds a transaction.
  for (std::int64_t id : targets) {
    support::Result<std::int64_t> changed = std::int64_t{0};
    if (status == "acked") {
      // Clears the lease and the last error. The status test keeps a second ack from moving
      // acked_at: it changes no row.
      changed = db.execute(
          R"sql(UPDATE team_sync_outbox SET status = 'acked', lease_owner = NULL, leased_at = NULL, last_error = NULL, updated_at = ?1, acked_at = ?1 WHERE id = ?2 AND status != 'acked')sql",
          now, id);
    } else if (status == "in_flight") {
      // The claim. It succeeds only from pending or failed, so when two senders try the same row
      // the second one changes nothing and sees it in the count. This is the one place where
      // attempts grows. last_error is kept, and a missing leaseOwner is stored as NULL.
      changed = db.execute(
          R"sql(UPDATE team_sync_outbox SET status = 'in_flight', attempts = attempts + 1, lease_owner = ?1, leased_at = ?2, next_attempt_at = ?3, updated_at = ?2 WHERE id = ?4 AND status IN ('pending', 'failed'))sql",
          owner, now, next, id);
    } else {
      // Handles pending, failed and dead_letter. The lease is dropped and last_error replaced,
      // becoming NULL when the request gives none. Only acked rows are left out, so a dead_letter
      // row can be put back to pending this way.
      changed = db.execute(
          R"sql(UPDATE team_sync_outbox SET status = ?1, lease_owner = NULL, leased_at = NULL, next_attempt_at = ?2, last_error = ?3, updated_at = ?4 WHERE id = ?5 AND status != 'acked')sql",
          status, next, error, now, id);
    }
    if (!changed.ok()) return op_error("mark team_sync_outbox failed: " + db_error_text(changed.error()));
    // Counts rows that really changed, not rows asked for: failing three ids of which one is
    // already acked gives 2. Callers compare it with what they sent to learn whether a claim was
    // won.
    updated += *changed;
  }
  json::Value out = json::Value::object();
  out.append("status", status);
  out.append("updated", updated);
  return out;
}

}  // namespace evidence_ledger::team_sync
