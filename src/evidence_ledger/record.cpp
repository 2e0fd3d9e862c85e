// Recording trial events: one row of one of six tables per call.
//
// Each kind is a table of fields in reading order (so the first missing
// required field is the one reported) with the column each fills. The
// statement is INSERT OR IGNORE with one numbered parameter per column: a
// second report of the same identifier leaves the stored row as it was.
// Context-pack items bind their columns in the table's own order, which
// differs from the order their fields are read in, and derive their id when
// the event has none.
#include <span>
#include <variant>
#include <vector>

#include "evidence_ledger/store.h"

namespace evidence_ledger::store {

namespace json = support::json;

namespace {

// How a field's value is taken from the event and what is stored when it is absent. read_fields
// has one case for each.
enum class Read {
  text,             // str_field
  optional_text,    // opt_str_field, NULL otherwise
  json_text,        // json_field
  integer,          // integer rule with a default
  integer_or_null,  // integer rule, NULL otherwise
  number_or_null,   // any JSON number as a double, NULL otherwise
  number,           // any JSON number as a double, 0.0 otherwise
  flag,             // bool_field, stored 0 or 1
  created,          // created_at_of
  item_id,          // a context-pack item's id, given or derived
};

// One event key and the column it fills. The default is consulted only for Read::integer.
struct Field {
  std::string_view key;
  std::string_view column;
  Read read;
  std::int64_t default_value = 0;
};

// Describes one event type to insert_event: the name matched against the payload's `kind` and used
// in error texts, the target table, and the column whose value is returned as `rowId`.
struct Kind {
  std::string_view name;
  std::string_view table;
  std::string_view id_column;
  std::span<const Field> fields;
  // Binding order of the columns when it is not the reading order.
  std::span<const std::string_view> column_order = {};
};

// Field order decides which error a caller sees: an event lacking both `trialId` and `decision` is
// reported for `trialId`. Reordering changes that, and also the column order of the INSERT, though
// not which value goes to which column.
constexpr Field kAgentTrial[] = {
    {"trialId", "trial_id", Read::text},
    {"schemaVersion", "schema_version", Read::integer, 1},
    {"hypothesis", "hypothesis", Read::text},
    {"changedFiles", "changed_files_json", Read::json_text},
    {"result", "result_json", Read::json_text},
    {"decision", "decision", Read::text},
    {"receipts", "receipts_json", Read::json_text},
    {"scopePolicyHash", "scope_policy_hash", Read::text},
    {"repoEpoch", "repo_epoch", Read::text},
    {"createdAt", "created_at", Read::created},
};

constexpr Field kSearchTrial[] = {
    {"receiptId", "receipt_id", Read::text},
    {"schemaVersion", "schema_version", Read::integer, 1},
    {"query", "query", Read::text},
    {"tool", "tool", Read::text},
    {"mode", "mode", Read::text},
    {"hits", "hits_json", Read::json_text},
    {"misses", "misses_json", Read::json_text},
    {"chosenRefs", "chosen_refs_json", Read::json_text},
    {"omitted", "omitted_json", Read::json_text},
    {"scopePolicyHash", "scope_policy_hash", Read::text},
    {"createdAt", "created_at", Read::created},
};

// The metrics and the byte delta are stored as NULL when absent, which keeps an unmeasured value
// apart from a measured zero.
constexpr Field kTrialOutcome[] = {
    {"trialId", "trial_id", Read::text},
    {"schemaVersion", "schema_version", Read::integer, 1},
    {"outcome", "outcome", Read::text},
    {"metricBefore", "metric_before", Read::number_or_null},
    {"metricAfter", "metric_after", Read::number_or_null},
    {"bytesDelta", "bytes_delta", Read::integer_or_null},
    {"receipts", "receipts_json", Read::json_text},
    {"createdAt", "created_at", Read::created},
};

// The optional texts here become NULL when absent, so a row can be recorded without a goal id,
// trial id or session id, while `goal` itself is required.
constexpr Field kEditProvenance[] = {
    {"provenanceId", "provenance_id", Read::text},
    {"schemaVersion", "schema_version", Read::integer, 1},
    {"source", "source", Read::text},
    {"actor", "actor", Read::optional_text},
    {"agentSurface", "agent_surface", Read::optional_text},
    {"toolPolicy", "tool_policy", Read::optional_text},
    {"goalId", "goal_id", Read::optional_text},
    {"goal", "goal", Read::text},
    {"trialId", "trial_id", Read::optional_text},
    {"repoEpoch", "repo_epoch", Read::text},
    {"scopePolicyHash", "scope_policy_hash", Read::text},
    {"files", "files_json", Read::json_text},
    {"hunks", "hunks_json", Read::json_text},
    {"symbols", "symbols_json", Read::json_text},
    {"mcpReceipts", "mcp_receipts_json", Read::json_text},
    {"nonMcpCommands", "non_mcp_commands_json", Read::json_text},
    {"promptSessionId", "prompt_session_id", Read::optional_text},
    {"createdAt", "created_at", Read::created},
};

// `trialId`, `receiptId` and `rank` must stay ahead of `id`, because deriving the id looks them up
// among the columns already read. Moved below it, they would count as empty texts and rank 0, and
// the derived ids would collide.
constexpr Field kContextPackItem[] = {
    {"trialId", "trial_id", Read::text},
    {"receiptId", "receipt_id", Read::text},
    {"rank", "rank", Read::integer, 0},
    {"id", "id", Read::item_id},
    {"schemaVersion", "schema_version", Read::integer, 1},
    {"repoEpochHash", "repo_epoch_hash", Read::text},
    {"scopePolicyHash", "scope_policy_hash", Read::text},
    {"stableKey", "stable_key", Read::optional_text},
    {"filePath", "file_path", Read::optional_text},
    {"symbolId", "symbol_id", Read::optional_text},
    {"authority", "authority", Read::text},
    {"featureJson", "feature_json", Read::json_text},
    {"score", "score", Read::number},
    {"wasRecommended", "was_recommended", Read::flag},
    {"wasRead", "was_read", Read::flag},
    {"wasEdited", "was_edited", Read::flag},
    {"wasCited", "was_cited", Read::flag},
    {"patchAccepted", "patch_accepted", Read::flag},
    {"merged", "merged", Read::flag},
    {"reusedLater", "reused_later", Read::flag},
    {"wasValidated", "was_validated", Read::flag},
    {"dismissed", "dismissed", Read::flag},
    {"usefulnessFeedback", "usefulness_feedback", Read::optional_text},
    {"contradictedByLaterTrial", "contradicted_by_later_trial", Read::flag},
    {"staleAtEpoch", "stale_at_epoch", Read::optional_text},
    {"createdAt", "created_at", Read::created},
};

// Must name each column of kContextPackItem once. A column read but not listed here is never
// stored, and one listed here but not read is bound as NULL; neither case raises an error in this
// code.
constexpr std::string_view kContextPackColumns[] = {
    "id",
    "schema_version",
    "trial_id",
    "repo_epoch_hash",
    "scope_policy_hash",
    "stable_key",
    "file_path",
    "symbol_id",
    "authority",
    "feature_json",
    "score",
    "rank",
    "was_recommended",
    "was_read",
    "was_edited",
    "was_cited",
    "patch_accepted",
    "merged",
    "reused_later",
    "was_validated",
    "dismissed",
    "usefulness_feedback",
    "contradicted_by_later_trial",
    "stale_at_epoch",
    "receipt_id",
    "created_at",
};

constexpr Field kGitLifecycleEvent[] = {
    {"eventId", "event_id", Read::text},
    {"schemaVersion", "schema_version", Read::integer, 1},
    {"kind", "kind", Read::text},
    {"repoEpoch", "repo_epoch", Read::text},
    {"scopePolicyHash", "scope_policy_hash", Read::text},
    {"commitSha", "commit_sha", Read::optional_text},
    {"parentSha", "parent_sha", Read::optional_text},
    {"branch", "branch", Read::optional_text},
    {"remote", "remote", Read::optional_text},
    {"ref", "ref", Read::optional_text},
    {"files", "files_json", Read::json_text},
    {"trialIds", "trial_ids_json", Read::json_text},
    {"provenanceIds", "provenance_ids_json", Read::json_text},
    {"receipts", "receipts_json", Read::json_text},
    {"createdAt", "created_at", Read::created},
};

constexpr Kind kAgentTrialKind{"agent_trial", "agent_trials", "trial_id", kAgentTrial};
constexpr Kind kSearchTrialKind{"search_trial", "search_trials", "receipt_id", kSearchTrial};
constexpr Kind kTrialOutcomeKind{"trial_outcome", "trial_outcomes", "trial_id", kTrialOutcome};
constexpr Kind kEditProvenanceKind{"edit_provenance", "edit_provenance", "provenance_id", kEditProvenance};
// The one kind that sets a column order, so insert_event takes its columns from that list and not
// from the fields read.
constexpr Kind kContextPackItemKind{"context_pack_item", "context_pack_items", "id", kContextPackItem,
                                    kContextPackColumns};
constexpr Kind kGitLifecycleEventKind{"git_lifecycle_event", "git_lifecycle_events", "event_id", kGitLifecycleEvent};

// record_trial_event searches this list, so a new kind is accepted there only once it is added
// here.
constexpr const Kind* kKinds[] = {&kAgentTrialKind,     &kSearchTrialKind,     &kTrialOutcomeKind,
                                  &kEditProvenanceKind, &kContextPackItemKind, &kGitLifecycleEventKind};

// Texts of the event are bound from views into it (events may be large);
// JSON texts and derived ids are owned.
using Cell = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, std::string>;

// A value paired with its column name, so that it can be found by name when the binding order
// differs from the reading order.
struct ReadColumn {
  std::string_view column;
  Cell cell;
};

// Returns a pointer into `read`, or null if the column has not been read. The linear scan is
// short, as the largest kind has 26 fields.
const Cell* cell_of(const std::vector<ReadColumn>& read, std::string_view column) {
  for (const auto& c : read)
    if (c.column == column) return &c.cell;
  return nullptr;
}

// Covers both ways a text is held: viewed in the event or owned by the cell. A missing, NULL or
// numeric cell gives an empty view. The result points into the event or into `read` and must not
// outlive them.
std::string_view text_of(const std::vector<ReadColumn>& read, std::string_view column) {
  const Cell* c = cell_of(read, column);
  if (c == nullptr) return {};
  if (const auto* view = std::get_if<std::string_view>(c)) return *view;
  if (const auto* owned = std::get_if<std::string>(c)) return *owned;
  return {};
}

// Reads the event's fields in order; the first required field that fails
// ends the read with its error.
support::Result<std::vector<ReadColumn>> read_fields(const Kind& kind, const json::Value& event) {
  // Cells may hold views into `event`, so the event has to outlive the returned columns.
  std::vector<ReadColumn> read;
  read.reserve(kind.fields.size());
  for (const Field& f : kind.fields) {
    // A new cell holds nullptr, the variant's first alternative, which is bound as NULL. The
    // optional cases below leave it untouched when the event has no value.
    Cell cell;
    switch (f.read) {
      case Read::text: {
        // On failure this returns the field's error at once, so later fields are not looked at.
        QUOR_TRY(std::string_view text, str_field(event, f.key));
        cell = text;
        break;
      }
      case Read::optional_text:
        if (auto text = opt_str_field(event, f.key)) cell = *text;
        break;
      case Read::json_text:
        cell = json_field(event, f.key);
        break;
      case Read::integer:
        // An absent `schemaVersion` is stored as 1 and an absent `rank` as 0, as the field tables
        // set.
        cell = int_field(event, f.key).value_or(f.default_value);
        break;
      case Read::integer_or_null:
        if (auto n = int_field(event, f.key)) cell = *n;
        break;
      case Read::number_or_null:
        if (auto d = number_field(event, f.key)) cell = *d;
        break;
      case Read::number:
        cell = number_field(event, f.key).value_or(0.0);
        break;
      case Read::flag: {
        // Unlike the numeric cases, this one can fail, and its error ends the read just as a
        // failed required text does.
        QUOR_TRY(bool flag, bool_field(event, f.key));
        // Widened to a 64-bit integer so that the cell takes its integer alternative.
        cell = std::int64_t{flag ? 1 : 0};
        break;
      }
      case Read::created:
        cell = created_at_of(event);
        break;
      case Read::item_id: {
        // The lookup sees only fields placed earlier in the kind's table. `rank` is read with
        // Read::integer, which always stores an integer, so the std::get below finds the
        // alternative it asks for.
        const Cell* rank = cell_of(read, "rank");
        cell = context_pack_item_id(event, text_of(read, "trial_id"), text_of(read, "receipt_id"),
                                    rank != nullptr ? std::get<std::int64_t>(*rank) : 0);
        break;
      }
    }
    read.push_back({f.column, std::move(cell)});
  }
  return read;
}

support::Status bind_cell(sql_index::Statement& stmt, int index, const Cell& cell) {
  // The type held by the cell picks the bind overload; nullptr selects the one for NULL.
  return std::visit([&](const auto& v) { return stmt.bind(index, v); }, cell);
}

// Reads the whole event before touching the database, so an event with a bad field prepares no
// statement. Field errors go back unchanged, while database errors get the prefix that names the
// kind.
OpResult insert_event(sql_index::Connection& db, const Kind& kind, const json::Value& event) {
  QUOR_TRY(std::vector<ReadColumn> read, read_fields(kind, event));
  std::vector<std::string_view> columns;
  if (kind.column_order.empty()) {
    for (const auto& c : read) columns.push_back(c.column);
  } else {
    columns.assign(kind.column_order.begin(), kind.column_order.end());
  }
  // Table and column names come from the constant tables above; values from the event enter only
  // through numbered parameters.
  std::string sql = R"sql(INSERT OR IGNORE INTO )sql" + std::string(kind.table) + " (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) {
      sql += ", ";
      values += ", ";
    }
    sql += columns[i];
    // SQLite numbers parameters from 1 while the loop counts from 0. Three columns give `?1, ?2,
    // ?3`, matching the i + 1 used for binding below.
    values += "?" + std::to_string(i + 1);
  }
  sql += R"sql() VALUES ()sql" + values + ")";

  auto fail = [&](const support::Error& e) {
    return op_error("insert " + std::string(kind.name) + " failed: " + db_error_text(e));
  };
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return fail(stmt.error());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Looked up by name and not by position: for a context-pack item, parameter 1 is `id`, which
    // was read fourth.
    const Cell* cell = cell_of(read, columns[i]);
    auto bound = bind_cell(*stmt, static_cast<int>(i + 1), cell != nullptr ? *cell : Cell{});
    if (!bound.ok()) return fail(bound.error());
  }
  // Both `read` and `event` are still alive here, which the bound views need.
  auto ran = stmt->run();
  if (!ran.ok()) return fail(ran.error());

  json::Value out = json::Value::object();
  // Zero changes means that OR IGNORE skipped the row. That covers an identifier already stored,
  // but also other constraints that SQLite ignores under this clause, such as NOT NULL. The count
  // belongs to the latest write on the connection, so it has to be read before another one runs.
  out.set("inserted", db.changes() != 0);
  // This is the text identifier from the event, or the derived one, and not SQLite's integer
  // rowid. It is returned for a skipped row too.
  out.set("rowId", std::string(text_of(read, kind.id_column)));
  return out;
}

}  // namespace

// A given id is used as it stands. Otherwise the id joins trial, receipt and the first key
// present, so reporting the same item again yields the same id and the insert is ignored. Trial
// `t1`, receipt `r7` and stable key `k` give `t1::r7::k`.
std::string context_pack_item_id(const json::Value& event, std::string_view trial_id, std::string_view receipt_id,
                                 std::int64_t rank) {
  if (auto id = opt_str_field(event, "id")) return std::string(*id);
  std::string key;
  if (auto k = opt_str_field(event, "stableKey")) {
    key = *k;
  } else if (auto s = opt_str_field(event, "symbolId")) {
    key = *s;
  } else if (auto p = opt_str_field(event, "filePath")) {
    key = *p;
  } else {
    // With no key at all, the rank keeps items of one receipt apart: rank 3 gives
    // `t1::r7::rank-3`. Two such items with equal rank share an id.
    key = "rank-" + std::to_string(rank);
  }
  return std::string(trial_id) + "::" + std::string(receipt_id) + "::" + key;
}

// This and the four functions after it take the bare event and fix the kind themselves, so they
// skip the `kind` and `event` lookup of record_trial_event.
OpResult insert_agent_trial(sql_index::Connection& db, const json::Value& event) {
  return insert_event(db, kAgentTrialKind, event);
}
OpResult insert_search_trial(sql_index::Connection& db, const json::Value& event) {
  return insert_event(db, kSearchTrialKind, event);
}
OpResult insert_trial_outcome(sql_index::Connection& db, const json::Value& event) {
  return insert_event(db, kTrialOutcomeKind, event);
}
OpResult insert_edit_provenance(sql_index::Connection& db, const json::Value& event) {
  return insert_event(db, kEditProvenanceKind, event);
}
OpResult insert_context_pack_item(sql_index::Connection& db, const json::Value& event) {
  return insert_event(db, kContextPackItemKind, event);
}

// The payload wraps the event: `kind` selects the table description and `event` holds the fields.
// `kind` is checked first, so a payload lacking both is reported for `kind`.
OpResult record_trial_event(sql_index::Connection& db, const json::Value& payload) {
  const json::Value* kind = payload_field(payload, "kind");
  if (kind == nullptr || !kind->is_string()) return op_error("record_trial_event requires a string `kind`");
  const json::Value* event = payload_field(payload, "event");
  if (event == nullptr) return op_error("record_trial_event requires an `event` object");
  for (const Kind* k : kKinds) {
    // The match is exact and case-sensitive, and the first hit does the insert.
    if (k->name == kind->as_string()) return insert_event(db, *k, *event);
  }
  return op_error("unsupported trial event kind: " + kind->as_string());
}

}  // namespace evidence_ledger::store
