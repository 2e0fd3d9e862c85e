// The report runs its statements one after another on the request's
// connection without a transaction, so a capture writing meanwhile may show
// in later counts and not in earlier ones. Only aggregates and the two
// bounded recent lists come out of the store.
#include "evidence_ledger/report.h"

#include <algorithm>
#include <optional>
#include <span>

#include "evidence_ledger/columns_p.h"

namespace evidence_ledger::report {

namespace json = support::json;
using detail::integer_column;
using detail::nullable_text_value;
using detail::text_column;
using store::db_error_text;
using store::op_error;
using store::OpResult;

namespace {

// Pairs a table's SQL name with the key its row count is reported under.
struct EventTable {
  const char* table;
  const char* key;
};

// Drives the row counts of both the full and the empty report, so the two list the same keys.
// max_created_at spells out the same six tables in its own SQL, and a table added here must be
// added there as well.
constexpr EventTable kEventTables[] = {
    {"search_trials", "searchTrials"},          {"agent_trials", "agentTrials"},
    {"context_pack_items", "contextPackItems"}, {"trial_outcomes", "trialOutcomes"},
    {"edit_provenance", "editProvenance"},      {"git_lifecycle_events", "gitLifecycleEvents"},
};

// How row_object turns a column into JSON. `json` marks a text column whose content is parsed, so
// that it goes out as structure and not as a quoted string.
enum class Form { text, nullable_text, integer, json };

// Holds no column index: an entry's position in its array is the index.
struct ColumnKey {
  const char* key;
  Form form;
};

// Keys in statement column order; the object is written in key order.
constexpr ColumnKey kEditColumns[] = {
    {"provenanceId", Form::text},
    {"schemaVersion", Form::integer},
    {"source", Form::text},
    {"actor", Form::nullable_text},
    {"agentSurface", Form::nullable_text},
    {"toolPolicy", Form::nullable_text},
    {"goalId", Form::nullable_text},
    {"goal", Form::text},
    {"trialId", Form::nullable_text},
    {"repoEpoch", Form::text},
    {"scopePolicyHash", Form::text},
    {"files", Form::json},
    {"hunks", Form::json},
    {"symbols", Form::json},
    {"mcpReceipts", Form::json},
    {"nonMcpCommands", Form::json},
    {"promptSessionId", Form::nullable_text},
    {"createdAt", Form::integer},
};

// Each position must match the SELECT list of kGitSql. Swapping two entries of the same form would
// not fail; it would put values under the wrong keys.
constexpr ColumnKey kGitColumns[] = {
    {"eventId", Form::text},
    {"schemaVersion", Form::integer},
    {"kind", Form::text},
    {"repoEpoch", Form::text},
    {"scopePolicyHash", Form::text},
    {"commitSha", Form::nullable_text},
    {"parentSha", Form::nullable_text},
    {"branch", Form::nullable_text},
    {"remote", Form::nullable_text},
    {"ref", Form::nullable_text},
    {"files", Form::json},
    {"trialIds", Form::json},
    {"provenanceIds", Form::json},
    {"receipts", Form::json},
    {"createdAt", Form::integer},
};

// Newest first, with the identifier deciding between equal times, so the rows that fall inside the
// limit do not depend on scan order. The select list must keep the order of kEditColumns.
constexpr const char* kEditSql =
    R"sql(SELECT provenance_id, schema_version, source, actor, agent_surface, tool_policy, goal_id, goal, trial_id, repo_epoch, scope_policy_hash, files_json, hunks_json, symbols_json, mcp_receipts_json, non_mcp_commands_json, prompt_session_id, created_at FROM edit_provenance ORDER BY created_at DESC, provenance_id DESC LIMIT ?1)sql";

constexpr const char* kGitSql =
    R"sql(SELECT event_id, schema_version, kind, repo_epoch, scope_policy_hash, commit_sha, parent_sha, branch, remote, ref, files_json, trial_ids_json, provenance_ids_json, receipts_json, created_at FROM git_lifecycle_events ORDER BY created_at DESC, event_id DESC LIMIT ?1)sql";

// Builds one object from the statement's current row. The first column that cannot be read ends
// the row with its error.
support::Result<json::Value> row_object(const sql_index::Statement& row, std::span<const ColumnKey> columns) {
  json::Value out = json::Value::object();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    int c = static_cast<int>(i);
    switch (columns[i].form) {
      case Form::text: {
        QUOR_TRY(std::string t, text_column(row, c));
        out.append(columns[i].key, std::move(t));
        break;
      }
      case Form::nullable_text: {
        QUOR_TRY(json::Value v, nullable_text_value(row, c));
        out.append(columns[i].key, std::move(v));
        break;
      }
      case Form::integer: {
        QUOR_TRY(std::int64_t n, integer_column(row, c));
        out.append(columns[i].key, n);
        break;
      }
      case Form::json: {
        QUOR_TRY(std::string t, text_column(row, c));
        // Text that does not parse becomes an empty array, so one bad column does not fail the
        // report.
        out.append(columns[i].key, parse_json_column(t));
        break;
      }
    }
  }
  // The keys were appended in column order, so they are sorted here.
  return json::sorted_keys(std::move(out));
}

// The recent rows of one list; `what` names the list in the error texts.
OpResult recent_rows(sql_index::Connection& db, const char* sql, std::span<const ColumnKey> columns, std::int64_t limit,
                     const std::string& what) {
  // Prepare, bind and read failures carry different wording, so the error text shows which stage
  // failed for which list.
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return op_error("prepare evidence " + what + " report failed: " + db_error_text(stmt.error()));
  // Fills ?1, the LIMIT of both statements.
  auto bound = stmt->bind_int64(1, limit);
  if (!bound.ok()) return op_error("query evidence " + what + " report failed: " + db_error_text(bound.error()));
  json::Value rows = json::Value::array();
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return op_error("read evidence " + what + " report failed: " + db_error_text(row.error()));
    if (!*row) break;
    auto object = row_object(*stmt, columns);
    // A row that cannot be converted fails the whole list; the rows gathered so far are dropped.
    if (!object.ok()) return op_error("read evidence " + what + " report failed: " + db_error_text(object.error()));
    rows.push(std::move(object).value());
  }
  return rows;
}

// The members shared by the report and the empty report, in key order
// around the ones each adds.
json::Value report_shell(std::int64_t limit) {
  // These members are the same whether or not a store exists. assembled_report appends the rest
  // and sorts, so their order here does not decide the final one.
  json::Value out = json::Value::object();
  out.append("advisoryOnly", true);
  out.append("kind", "evidence_ledger_report");
  out.append("limit", limit);
  out.append("noAuthority", true);
  out.append("reportOnly", true);
  out.append("schemaVersion", 1);
  out.append("sourceWrites", false);
  return out;
}

json::Value string_array(std::initializer_list<const char*> items) {
  json::Value out = json::Value::array();
  for (const char* item : items) out.push(item);
  return out;
}

// What the report and the empty report each fill in.
struct ReportParts {
  // Callers fill this by position. Several neighbours share the type json::Value, so exchanging
  // two of them, such as the two count objects, would compile and put data under the wrong keys. A
  // new member needs both callers changed.
  json::Value capture;
  json::Value by_lifecycle_kind;
  json::Value by_source;
  json::Value edit_provenance;
  json::Value git_lifecycle_events;
  const char* receipt;
  std::optional<std::int64_t> result_count;  // left out when absent
  const char* status;
};

// Takes the parts by value and moves them into place, so the row lists are not copied when a
// caller hands over temporaries.
json::Value assembled_report(std::int64_t limit, ReportParts parts) {
  json::Value counts = json::Value::object();
  counts.append("byLifecycleKind", std::move(parts.by_lifecycle_kind));
  counts.append("bySource", std::move(parts.by_source));
  json::Value recent = json::Value::object();
  recent.append("editProvenance", std::move(parts.edit_provenance));
  recent.append("gitLifecycleEvents", std::move(parts.git_lifecycle_events));

  json::Value out = report_shell(limit);
  out.append("capture", std::move(parts.capture));
  out.append("counts", std::move(counts));
  out.append("receipts", string_array({parts.receipt}));
  out.append("recent", std::move(recent));
  // An absent count leaves the key out altogether, which differs from reporting 0.
  if (parts.result_count) out.append("resultCount", *parts.result_count);
  out.append("status", parts.status);
  // Needed because the members added above come after those of report_shell: `capture`, for
  // example, has to move ahead of `kind`.
  return json::sorted_keys(std::move(out));
}

}  // namespace

// A missing, zero or negative limit becomes 50, and larger ones are capped at 500: 20 stays 20, 0
// becomes 50 and 9000 becomes 500. The result is always from 1 to 500, so the LIMIT never receives
// a negative number, which SQLite would take as no limit.
std::int64_t report_limit(const json::Value& payload) {
  std::optional<std::int64_t> limit = store::int_field(payload, "limit");
  if (!limit || *limit <= 0) return 50;
  return std::min<std::int64_t>(*limit, 500);
}

json::Value parse_json_column(std::string_view text) {
  auto parsed = json::parse(text);
  // The fallback is an array whatever the column was meant to hold.
  return parsed.ok() ? std::move(parsed).value() : json::Value::array();
}

OpResult table_count(sql_index::Connection& db, std::string_view table) {
  // A table name cannot be a bound parameter, so it is joined into the text. Callers must pass a
  // known table name and not text from a request.
  auto n = db.query_int64(R"sql(SELECT COUNT(*) FROM )sql" + std::string(table));
  if (!n.ok()) return op_error("count " + std::string(table) + " failed: " + db_error_text(n.error()));
  return json::Value(*n);
}

support::Result<std::optional<std::int64_t>> max_created_at(sql_index::Connection& db) {
  auto stmt = db.prepare(
      R"sql(SELECT MAX(created_at) FROM ( SELECT created_at FROM search_trials UNION ALL SELECT created_at FROM agent_trials UNION ALL SELECT created_at FROM context_pack_items UNION ALL SELECT created_at FROM trial_outcomes UNION ALL SELECT created_at FROM edit_provenance UNION ALL SELECT created_at FROM git_lifecycle_events ))sql");
  // Folds a failed prepare into the step result, so the single check below handles both errors
  // with one message.
  support::Result<bool> row = stmt.ok() ? stmt->step() : support::Result<bool>(stmt.error());
  if (!row.ok()) return op_error("read evidence report max timestamp failed: " + db_error_text(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  // MAX over no rows still yields one row, holding NULL, so empty tables give an empty optional
  // and not 0.
  return stmt->column_optional_int64(0);
}

// Counts rows per distinct value of one column, as in {"a": 3, "b": 1}. Table and column names are
// joined into the SQL, so they must be constants like those evidence_ledger_report passes.
OpResult count_by_string_column(sql_index::Connection& db, std::string_view table, std::string_view column) {
  const std::string c(column);
  auto stmt = db.prepare(R"sql(SELECT )sql" + c + R"sql(, COUNT(*) FROM )sql" + std::string(table) +
                         R"sql( GROUP BY )sql" + c + R"sql( ORDER BY COUNT(*) DESC, )sql" + c + R"sql( ASC)sql");
  if (!stmt.ok()) return op_error("prepare evidence report counts failed: " + db_error_text(stmt.error()));
  json::Value counts = json::Value::object();
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return op_error("read evidence report count failed: " + db_error_text(row.error()));
    if (!*row) break;
    auto key = text_column(*stmt, 0);
    auto n = integer_column(*stmt, 1);
    if (!key.ok()) return op_error("read evidence report count failed: " + db_error_text(key.error()));
    if (!n.ok()) return op_error("read evidence report count failed: " + db_error_text(n.error()));
    counts.append(std::move(key).value(), *n);  // GROUP BY: keys are distinct
  }
  // The object goes out in key order, whatever order the rows arrived in.
  return json::sorted_keys(std::move(counts));
}

// The limit bounds only the two recent lists; the counts cover whole tables. The first step that
// fails ends the report with its error, so a partial report is not returned.
OpResult evidence_ledger_report(sql_index::Connection& db, const json::Value& payload) {
  const std::int64_t limit = report_limit(payload);
  json::Value row_counts = json::Value::object();
  std::int64_t total = 0;
  for (const EventTable& t : kEventTables) {
    QUOR_TRY(json::Value n, table_count(db, t.table));
    // Added up before the value is moved into row_counts on the next line. With 3 search trials, 2
    // agent trials and nothing else, `resultCount` is 5.
    total += *n.to_i64();
    row_counts.append(t.key, std::move(n));
  }
  QUOR_TRY(std::optional<std::int64_t> last, max_created_at(db));
  QUOR_TRY(json::Value edits, recent_rows(db, kEditSql, kEditColumns, limit, "edit"));
  QUOR_TRY(json::Value git, recent_rows(db, kGitSql, kGitColumns, limit, "git"));
  QUOR_TRY(json::Value by_source, count_by_string_column(db, "edit_provenance", "source"));
  QUOR_TRY(json::Value by_kind, count_by_string_column(db, "git_lifecycle_events", "kind"));

  json::Value capture = json::Value::object();
  // `last` is empty when none of the six tables has a timestamp.
  capture.append("enabled", true);
  capture.append("lastCapturedAt", last);
  capture.append("rowCounts", json::sorted_keys(std::move(row_counts)));
  // `total` sums the row counts of the six tables, so it can be far larger than the number of rows
  // listed.
  return assembled_report(limit, {std::move(capture), std::move(by_kind), std::move(by_source), std::move(edits),
                                  std::move(git), "evidence_ledger:sqlite_report", total, "ok"});
}

// Needs no connection and cannot fail. It keeps the shape of the full report, with zero counts and
// empty lists, but omits `lastCapturedAt` and `resultCount`. The limit follows the same rule, so
// both reports echo the same value for the same payload.
json::Value empty_evidence_ledger_report(const json::Value& payload) {
  json::Value row_counts = json::Value::object();
  for (const EventTable& t : kEventTables) row_counts.append(t.key, 0);
  json::Value capture = json::Value::object();
  capture.append("enabled", false);
  capture.append("rowCounts", json::sorted_keys(std::move(row_counts)));
  return assembled_report(report_limit(payload), {std::move(capture), json::Value::object(), json::Value::object(),
                                                  json::Value::array(), json::Value::array(),
                                                  "evidence_ledger:db_missing", std::nullopt, "empty"});
}

}  // namespace evidence_ledger::report
