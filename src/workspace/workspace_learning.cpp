// Recording activity from outside the daemon.
//
// One call writes at most one repository row, one file residency upsert and
// one event, each statement on its own, then refreshes the scores so the
// next pass, search or rerank sees the activity at once. Lookups that fail
// count as "not found"; writes that fail become warnings, so a caller's
// report always says what landed. The residency scores never go below 0.0
// (the event keeps the weight as given).
#include "workspace/workspace_learning.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "graph/utilities.h"
#include "query/impact.h"
#include "query/symbol_search.h"
#include "sql_index/kill_switch.h"
#include "support/record.h"
#include "support/text.h"
#include "residency/residency.h"
#include "residency/residency_activity.h"
#include "workspace/workspace.h"

namespace workspace {

namespace json = support::json;

namespace {

// Upper bound passed to the score refresh that follows a recorded event in record_activity_sql.
constexpr std::uint64_t kScoreRowLimit = 1000;

// SQLite's own text of an error ("sqlite error: {e}" gives {e}).
std::string sqlite_text(const support::Error& error) {
  // Only a leading prefix is cut, so a message that lacks it comes back unchanged. The view points
  // into the error's own message, which is why the result is copied into a new string before
  // returning.
  constexpr std::string_view kPrefix = "sqlite error: ";
  std::string_view m = error.message;
  if (m.starts_with(kPrefix)) m.remove_prefix(kPrefix.size());
  return std::string(m);
}

// The weight as a residency score: at least 0.0, NaN as 0.0, infinity as
// 1.0 like every non-finite score.
double residency_score(double weight) {
  // NaN has to be tested first: it compares false with everything, so std::max(NaN, 0.0) would
  // hand the NaN back and it would reach the MAX() of the upserts. Finite weights have no upper
  // bound here: -2.5 becomes 0.0, while 3.0 stays 3.0.
  if (std::isnan(weight)) return 0.0;
  if (std::isinf(weight)) return weight > 0 ? 1.0 : 0.0;
  return std::max(weight, 0.0);
}

}  // namespace

using support::json::field;

constexpr auto sql_record_activity_report_fields = support::json::fields(
    field("op", &SqlRecordActivityReport::op),
    field("eventKind", &SqlRecordActivityReport::event_kind),
    field("recorded", &SqlRecordActivityReport::recorded),
    field("repoKey", &SqlRecordActivityReport::repo_key).if_set(),
    field("path", &SqlRecordActivityReport::path).if_set(),
    field("sourceWrites", &SqlRecordActivityReport::source_writes),
    field("localArtifactWrites", &SqlRecordActivityReport::local_artifact_writes),
    field("materializedScoreRows", &SqlRecordActivityReport::materialized_score_rows),
    field("materializedResidencyRows", &SqlRecordActivityReport::materialized_residency_rows),
    field("warnings", &SqlRecordActivityReport::warnings));
json::Value to_json(const SqlRecordActivityReport& r) {
  return support::json::write_record(r, sql_record_activity_report_fields);
}

SqlActivityPath split_activity_path(std::string_view path) {
  std::size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon < 2) return {std::string(path), std::nullopt};
  std::string_view rest = path.substr(colon + 1);
  if (rest.starts_with('/')) return {std::string(path), std::nullopt};
  return {std::string(rest), std::string(path.substr(0, colon))};
}

namespace {

// A file hit promotes its file's residency row, and its repository's (made
// hot when it has none yet). A failed upsert is a warning, not an error.
support::Status promote_activity_rows(sql_index::Connection& connection, const std::optional<std::string>& repo_key,
                                      std::optional<std::int64_t> file_id, double score,
                                      std::optional<std::int64_t>& repo_id, SqlRecordActivityReport& report) {
  // One timestamp serves both upserts, so the repository row and the file row of one hit carry the
  // same time.
  std::int64_t now = residency::current_ms_i64();
  // Entered only when the file is indexed but no repository id was found; a repository that
  // already has an id keeps its row untouched here. A call without any key falls back to "local",
  // and since that key was not looked up before, the row may well exist already. The conflict
  // branch covers this: it keeps the greater activity score (2.0 against a new 1.0 stays 2.0) and
  // leaves the tier alone.
  if (file_id && !repo_id) {
    std::string key = repo_key.value_or("local");
    auto inserted = connection.execute(
        R"sql(INSERT INTO repo_residency( repo_key, path_prefix, corpus_role, tier, activity_score, last_hit_ms, last_scored_ms, updated_at_ms, created_at_ms ) VALUES (?1, ?1, 'workspace', 'hot', ?2, ?3, ?3, ?3, ?3) ON CONFLICT(repo_key) DO UPDATE SET activity_score = MAX(repo_residency.activity_score, excluded.activity_score), last_hit_ms = COALESCE(excluded.last_hit_ms, repo_residency.last_hit_ms), last_scored_ms = excluded.last_scored_ms, updated_at_ms = excluded.updated_at_ms)sql",
        key, score, now);
    if (!inserted) {
      // After a failed upsert repo_id stays empty and the file row is still promoted; its COALESCE
      // then keeps whatever owner the row had.
      report.warnings.push_back("repo_residency_upsert_failed:" + sqlite_text(inserted.error()));
    } else {
      // The new id is read back into the caller's variable, so that the file row below and the
      // event written later both point to this repository. A failed read here ends the call with
      // an error before either of them is written.
      QUOR_TRY(repo_id, residency::repo_id_for_key(connection, key));
    }
  }
  if (file_id) {
    // A new row starts as hot and full with no hits. An existing one climbs a single step instead:
    // cold becomes warm, path_only becomes symbols_only, and other values stay. Its hit_count is
    // left alone, its score can only rise, and a null repo_id does not erase a known owner.
    auto promoted = connection.execute(
        R"sql(INSERT INTO file_residency( file_id, repo_id, tier, materialization, activity_score, hit_count, last_hit_ms, updated_at_ms ) VALUES (?1, ?2, 'hot', 'full', ?3, 0, ?4, ?4) ON CONFLICT(file_id) DO UPDATE SET repo_id = COALESCE(excluded.repo_id, file_residency.repo_id), tier = CASE WHEN file_residency.tier = 'cold' THEN 'warm' ELSE file_residency.tier END, materialization = CASE WHEN file_residency.materialization = 'path_only' THEN 'symbols_only' ELSE file_residency.materialization END, activity_score = MAX(file_residency.activity_score, excluded.activity_score), last_hit_ms = excluded.last_hit_ms, updated_at_ms = excluded.updated_at_ms)sql",
        *file_id, repo_id, score, now);
    if (!promoted) report.warnings.push_back("file_residency_upsert_failed:" + sqlite_text(promoted.error()));
  }
  return {};
}

}  // namespace

// Resolves the repository and the file, promotes their rows, then writes the event. The order
// matters because promotion may create the repository row and fill in repo_id, which the event
// then carries. A failed event only adds a warning and leaves recorded unset, so callers have to
// read the report as well as the status.
support::Status record_activity_on(sql_index::Connection& connection, const SqlRecordActivityInput& input,
                                   SqlRecordActivityReport& report) {
  std::optional<SqlActivityPath> path;
  if (input.path) path = split_activity_path(*input.path);
  std::optional<std::string> repo_key = input.repo_key;
  // A key given by the caller wins over the path's prefix. With key "web" and path "api:src/a.ts"
  // the activity goes to "web", yet the file lookup is still skipped because the path has a
  // namespace.
  if (!repo_key && path) repo_key = path->namespace_key;

  std::optional<std::int64_t> repo_id;
  if (repo_key) {
    auto found = residency::repo_id_for_key(connection, *repo_key);
    if (found) repo_id = *found;
  }
  // A namespaced path names a file of another repository, which the home
  // `files` table does not hold: it must not promote or re-own the home
  // file of the same relative path.
  std::optional<std::int64_t> file_id;
  if (path && !path->namespace_key) {
    // No row fails like any other error: both mean "not found".
    auto found = connection.query_int64(R"sql(SELECT file_id FROM files WHERE path = ?1)sql", path->path);
    if (found) file_id = *found;
  }

  QUOR_TRY_STATUS(promote_activity_rows(connection, repo_key, file_id, residency_score(input.weight), repo_id, report));

  residency::SqlActivityEventInput event;
  event.actor_kind = "agent";
  event.repo_id = repo_id;
  event.file_id = file_id;
  event.event_kind = input.event_kind;
  event.weight = input.weight;
  event.source_tool = input.source_tool;
  event.success = input.success;
  // The path is stored without its namespace and even when no file row matched it.
  // metadata_rows_sql reads this "path" member back, which is how events without a file_id can
  // still produce memory objects.
  if (path) {
    json::Value metadata = json::Value::object();
    metadata.set("path", path->path);
    event.metadata_json = json::to_compact(metadata);
  }
  support::Status recorded = residency::record_activity_event(connection, event);
  if (recorded) {
    report.recorded = true;
  } else {
    report.warnings.push_back("record_failed: " + sqlite_text(recorded.error()));
  }
  return {};
}

// Opens the home index, records through record_activity_on, and refreshes the scores if the event
// landed. The input's key and path are echoed in the report as given, not as split or resolved.
support::Result<SqlRecordActivityReport> record_activity_sql(const std::filesystem::path& artifact_root,
                                                             const SqlRecordActivityInput& input) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  SqlRecordActivityReport report;
  report.event_kind = input.event_kind;
  report.repo_key = input.repo_key;
  report.path = input.path;
  QUOR_TRY(sql_index::Connection connection, residency::open_indexed_home(artifact_root));
  QUOR_TRY_STATUS(record_activity_on(connection, input, report));
  // Without a new event the refresh is skipped and the row counts keep their defaults. By this
  // point the event is already stored, so a failing refresh is reported as a warning and not as a
  // failed call.
  if (report.recorded) {
    auto written = residency::materialize_activity_scores(connection, kScoreRowLimit);
    if (written) {
      report.materialized_score_rows = written->score_rows;
      report.materialized_residency_rows = written->residency_rows;
    } else {
      report.warnings.push_back("activity_materialize_failed:" + sqlite_text(written.error()));
    }
  }
  return report;
}

// ---- memory extraction ---------------------------------------------------------
//
// Positive objects come from the first source that has rows: file residency,
// then the activity log grouped by file, then the paths of event metadata.
// Anti-context objects come from the evidence ledger, which is only read.
// Every read happens before the first write, so a failing read leaves the
// table and the file as they were.

namespace {

namespace fs = std::filesystem;

// Trims only the list returned to the caller; the table and the file receive the full set first.
constexpr std::size_t kReportObjectLimit = 200;
constexpr const char* kLedgerFile = "evidence-ledger.sqlite";

double clamp01(double x) {
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, 0.0, 1.0);
}

// A limit of 0 becomes 1 and one above max becomes max. The upper bound also protects the later
// cast to a signed integer: a huge unsigned value would turn negative, and SQLite reads a negative
// LIMIT as no limit at all.
std::uint64_t clamp_limit(std::uint64_t limit, std::uint64_t max) { return std::clamp<std::uint64_t>(limit, 1, max); }

// Whether the file's metadata can be read.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// The ledger, opened read-only: never created, never migrated.
support::Result<sql_index::Connection> open_ledger(const fs::path& artifact_root) {
  return sql_index::Connection::open(artifact_root / kLedgerFile, sql_index::OpenMode::read_only);
}

// (edge, node) pairs whose node lies in the file, as a correlated subquery
// on `f.file_id`.
constexpr std::string_view kDegreeSql = R"sql((SELECT COUNT(*) FROM nodes n JOIN edges e ON n.node_id = e.from_node_id OR n.node_id = e.to_node_id
WHERE n.file_id = f.file_id))sql";

// The members follow the column order that activity_rows reads: path, score, hits, last hit,
// degree. The three queries below have to select exactly these five columns in this order, since
// the columns are read by position.
struct ActivityRow {
  std::string path;
  double activity = 0.0;
  std::int64_t hits = 0;
  std::optional<std::int64_t> last_hit_ms;
  std::int64_t degree = 0;
};

// Runs one of the three activity queries with the row limit bound to ?1. A failing step returns
// the error and drops the rows read so far, so a caller never works on a partial list.
support::Result<std::vector<ActivityRow>> activity_rows(sql_index::Connection& db, const std::string& sql,
                                                        std::uint64_t limit) {
  QUOR_TRY(sql_index::Statement stmt, db.prepare(sql));
  QUOR_TRY_STATUS(stmt.bind(1, static_cast<std::int64_t>(limit)));
  std::vector<ActivityRow> rows;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    rows.push_back({stmt.column_text(0), stmt.column_double(1), stmt.column_int64(2), stmt.column_optional_int64(3),
                    stmt.column_int64(4)});
  }
  return rows;
}

// Selects files with a positive score or at least one hit, strongest first, so the limit cuts off
// the weakest. The files table must keep the alias f, because the degree subquery refers to
// f.file_id.
std::string residency_rows_sql() {
  return R"sql(SELECT f.path, COALESCE(fr.activity_score, 0.0), COALESCE(fr.hit_count, 0), fr.last_hit_ms, )sql" +
         std::string(kDegreeSql) +
         R"sql( FROM file_residency fr JOIN files f ON f.file_id = fr.file_id WHERE COALESCE(fr.activity_score, 0.0) >
0.0 OR COALESCE(fr.hit_count, 0) > 0 ORDER BY fr.activity_score DESC, fr.hit_count DESC LIMIT ?1)sql";
}

// Groups the raw events by file and sums their weights as the score. The inner join leaves out
// events whose file_id has no row in files, and events without a file_id are left to the metadata
// query.
std::string event_rows_sql() {
  return R"sql(SELECT f.path, COALESCE(SUM(a.weight), 0.0) AS score, COUNT(*) AS hits, MAX(a.at_ms) AS last_hit, )sql" +
         std::string(kDegreeSql) +
         R"sql( FROM activity_events a JOIN files f ON f.file_id = a.file_id WHERE a.file_id IS NOT NULL GROUP BY
a.file_id HAVING hits > 0 OR score > 0.0 ORDER BY score DESC, hits DESC, last_hit DESC LIMIT ?1)sql";
}

// Metadata that is not JSON is passed over instead of failing the query.
std::string metadata_rows_sql() {
  // The CASE yields NULL for text that is not JSON, and the outer filter then drops it along with
  // empty paths. These paths need not exist in files, so there is no file to count edges for and
  // the degree is a constant 0. The outer SELECT still has to supply that fifth column.
  return R"sql(SELECT p, COALESCE(SUM(weight), 0.0) AS score, COUNT(*) AS hits, MAX(at_ms) AS last_hit, 0 FROM (SELECT
CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.path') END AS p, weight, at_ms
FROM activity_events WHERE metadata_json IS NOT NULL) WHERE p IS NOT NULL AND p <> '' GROUP BY p HAVING
hits > 0 OR score > 0.0 ORDER BY score DESC, hits DESC, last_hit DESC LIMIT ?1)sql";
}

// Works in two passes: the first finds the largest degree and activity of the batch, the second
// scales each row against them. Scores are therefore relative to the rows passed in, and the same
// file can score differently when the limit or its neighbours change.
std::vector<SqlMemoryObjectRow> positive_objects(const std::vector<ActivityRow>& rows, std::string_view evidence_ref,
                                                 std::int64_t now_ms) {
  std::int64_t max_degree = 0;
  // Starting at 1.0 avoids a division by zero and keeps weak batches weak. If the best activity is
  // 0.4, that row scores 0.4 and not 1.0; if the best is 4.0, a row with 1.0 scores 0.25.
  double max_activity = 1.0;
  for (const ActivityRow& r : rows) {
    max_degree = std::max(max_degree, r.degree);
    if (r.activity > max_activity) max_activity = r.activity;
  }
  std::vector<SqlMemoryObjectRow> objects;
  objects.reserve(rows.size());
  for (const ActivityRow& r : rows) {
    // A last hit after now would give more than 1.0, which the table rejects.
    double freshness = r.last_hit_ms ? std::min(residency::activity_recency(r.last_hit_ms, now_ms), 1.0) : 0.0;
    SqlMemoryObjectRow o;
    o.subject_key = r.path;
    o.intent = "*";
    // Only graphCentrality, queryMatch and sourceFreshness depend on the row; the other features
    // are constants. With a largest degree of 12, a file of degree 3 gets centrality 0.25, and 10
    // hits give a queryMatch of 0.2. When no row has an edge, the check on max_degree avoids
    // dividing by zero.
    o.features = {
        {"churn", 0.0},
        {"cochangeScore", 0.0},
        {"gitRecency", 0.0},
        {"graphCentrality", max_degree < 1 ? 0.0 : clamp01(static_cast<double>(r.degree) / max_degree)},
        {"queryMatch", clamp01(static_cast<double>(r.hits) / 50.0)},
        {"reuseFrequency", 0.0},
        {"sourceFreshness", freshness},
        {"teamAgreement", nullptr},
        {"validationSuccess", 0.0},
    };
    o.score = clamp01(r.activity / max_activity);
    // Decay does not fall below 0.5: a row without a last hit has freshness 0.0 and decay 0.5,
    // while a freshness of 0.8 is used as it is.
    o.decay = std::max(freshness, 0.5);
    // Confidence is full from 20 hits on, whereas queryMatch above needs 50. Five hits give a
    // confidence of 0.25.
    o.confidence = clamp01(static_cast<double>(r.hits) / 20.0);
    o.evidence_refs = {std::string(evidence_ref)};
    objects.push_back(std::move(o));
  }
  return objects;
}

// The two flags stay the integers SQLite returns and are interpreted in
// append_anti_context_objects. The hypothesis is an empty string when the trial is missing or has
// none, which later leads to the item being skipped.
struct LedgerItem {
  std::string file_path;
  std::int64_t dismissed = 0;
  std::int64_t contradicted = 0;
  std::string hypothesis;
  std::string receipt_id;
};

// Reads items that were dismissed or contradicted and have a file path, newest first, so the limit
// drops the oldest. The LEFT JOIN keeps items whose trial row is absent; an inner join would lose
// them before they could be reported as skipped.
support::Result<std::vector<LedgerItem>> ledger_items(sql_index::Connection& ledger, std::uint64_t limit) {
  QUOR_TRY(sql_index::Statement stmt,
           ledger.prepare(R"sql(SELECT c.file_path, c.dismissed, c.contradicted_by_later_trial, COALESCE(t.hypothesis,
''), c.receipt_id FROM context_pack_items c LEFT JOIN agent_trials t ON t.trial_id =
c.trial_id WHERE (c.dismissed = 1 OR c.contradicted_by_later_trial = 1) AND c.file_path
IS NOT NULL ORDER BY c.created_at DESC LIMIT ?1)sql"));
  QUOR_TRY_STATUS(stmt.bind(1, static_cast<std::int64_t>(limit)));
  std::vector<LedgerItem> items;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    items.push_back(
        {stmt.column_text(0), stmt.column_int64(1), stmt.column_int64(2), stmt.column_text(3), stmt.column_text(4)});
  }
  return items;
}

// Turns the feature map into a JSON object. The table's features_json column and the JSON record
// of an object both go through it, so the two describe the features alike.
json::Value features_value(const std::map<std::string, json::Value>& features) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : features) v.set(key, value);
  return v;
}

// A generic JSON value (keys sorted at every level), pretty-printed and
// replaced atomically without a sync.
support::Result<std::string> write_pretty_json(const fs::path& target, json::Value value) {
  return graph::write_bytes_atomically_with_durability(target, json::to_pretty(json::sorted_keys(std::move(value))),
                                                       false);
}

}  // namespace

constexpr auto sql_memory_object_row_fields = support::json::fields(
    field("subjectKey", &SqlMemoryObjectRow::subject_key),
    field("subjectKind", &SqlMemoryObjectRow::subject_kind),
    field("intent", &SqlMemoryObjectRow::intent),
    field("features", &SqlMemoryObjectRow::features).encode(features_value),
    field("score", &SqlMemoryObjectRow::score),
    field("decay", &SqlMemoryObjectRow::decay),
    field("confidence", &SqlMemoryObjectRow::confidence),
    field("evidenceRefs", &SqlMemoryObjectRow::evidence_refs),
    field("status", &SqlMemoryObjectRow::status),
    field("belief", &SqlMemoryObjectRow::belief));
json::Value to_json(const SqlMemoryObjectRow& o) {
  return support::json::write_record(o, sql_memory_object_row_fields);
}

constexpr auto sql_memory_extract_report_fields = support::json::fields(
    field("op", &SqlMemoryExtractReport::op),
    field("positiveCount", &SqlMemoryExtractReport::positive_count),
    field("antiContextCount", &SqlMemoryExtractReport::anti_context_count),
    field("artifactPath", &SqlMemoryExtractReport::artifact_path),
    field("tableBacked", &SqlMemoryExtractReport::table_backed),
    field("tableRowCount", &SqlMemoryExtractReport::table_row_count),
    field("objects", &SqlMemoryExtractReport::objects),
    field("sourceWrites", &SqlMemoryExtractReport::source_writes),
    field("localArtifactWrites", &SqlMemoryExtractReport::local_artifact_writes),
    field("warnings", &SqlMemoryExtractReport::warnings));
json::Value to_json(const SqlMemoryExtractReport& r) {
  return support::json::write_record(r, sql_memory_extract_report_fields);
}

// Writes all objects in one transaction that is committed only after the last row. An immediate
// transaction takes SQLite's write lock at the start, so a competing writer is noticed before any
// row is changed. The result is the number of objects processed, which counts two objects with the
// same conflict key twice although they share one row.
support::Result<std::uint64_t> persist_memory_objects(sql_index::Connection& connection,
                                                      const std::vector<SqlMemoryObjectRow>& objects,
                                                      std::int64_t now_ms) {
  QUOR_TRY(sql_index::Transaction tx, sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
  // The conflict key is subject, kind, intent, status and belief, so extracting again refreshes
  // the matching row and does not add another. created_at_ms is absent from the update list and
  // keeps the time of the first insert.
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(INSERT INTO memory_objects( subject_key, subject_kind, intent, features_json, score,
decay, confidence, evidence_refs_json, status, belief, source, created_at_ms,
updated_at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,
'memory_extract_sql', ?11, ?11) ON CONFLICT(subject_key, subject_kind, intent,
status, belief) DO UPDATE SET features_json = excluded.features_json, score =
excluded.score, decay = excluded.decay, confidence = excluded.confidence,
evidence_refs_json = excluded.evidence_refs_json, source = excluded.source,
updated_at_ms = excluded.updated_at_ms)sql"));
  for (const SqlMemoryObjectRow& o : objects) {
    // The statement is reused for every object, and SQLite refuses new bindings on a statement
    // that has been stepped until it is reset.
    QUOR_TRY_STATUS(stmt.reset());
    QUOR_TRY_STATUS(stmt.bind_all(o.subject_key, o.subject_kind, o.intent, json::to_compact(features_value(o.features)),
                                  o.score, o.decay, o.confidence, json::to_compact(json::array_of(o.evidence_refs)),
                                  o.status, o.belief, now_ms));
    QUOR_TRY_STATUS(stmt.run());
  }
  QUOR_TRY_STATUS(tx.commit());
  return static_cast<std::uint64_t>(objects.size());
}

// Turns free text into a lower-case key: "Fix: Login  bug!" becomes "fix_login_bug". A run of
// other characters collapses into one underscore. Text without any ASCII letter or digit,
// including empty text, gives "*", which callers have to treat as having no intent. The limit of
// 64 counts characters read, not characters written.
std::string intent_slug(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  for (int count = 0; count < 64 && i < text.size(); ++count) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A multi-byte character is consumed as a whole and acts as a separator, so "größe" becomes
    // "gr_e". Stepping byte by byte would use up the 64-character budget too early.
    std::size_t len = c < 0x80 ? 1 : support::utf8_sequence_length(text, i);
    if (len == 0) len = 1;  // an invalid byte counts as one character
    if (len == 1 && std::isalnum(c)) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
    i += len;
  }
  // A separator is never pushed onto an empty string, so in practice only a trailing underscore is
  // left to trim, from closing punctuation or from the cut at 64 characters.
  std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "*";
  std::size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

namespace {

// The activity rows the positive objects come from: the residency rows, else
// the raw events, else the events' metadata; a fallback is named in the
// warnings and becomes the objects' evidence ref.
support::Result<std::vector<ActivityRow>> positive_activity_rows(sql_index::Connection& home, std::uint64_t bounded,
                                                                 std::string& evidence_ref,
                                                                 std::vector<std::string>& warnings) {
  // This label also stands for rows taken from file residency; only the two fallbacks replace it.
  // If all three sources are empty, the label stays and the returned list is empty, which is not
  // an error.
  evidence_ref = "activity_events";
  QUOR_TRY(std::vector<ActivityRow> rows, activity_rows(home, residency_rows_sql(), bounded));
  if (rows.empty()) {
    QUOR_TRY(rows, activity_rows(home, event_rows_sql(), bounded));
    if (!rows.empty()) {
      evidence_ref = "positive_memory_from_activity_events_fallback";
      warnings.push_back(evidence_ref);
    }
  }
  if (rows.empty()) {
    QUOR_TRY(rows, activity_rows(home, metadata_rows_sql(), bounded));
    if (!rows.empty()) {
      evidence_ref = "positive_memory_from_activity_event_metadata_fallback";
      warnings.push_back(evidence_ref);
    }
  }
  return rows;
}

// One negative object per dismissed or contradicted ledger item that names
// an intent, appended to `objects`.
support::Status append_anti_context_objects(const fs::path& artifact_root, std::uint64_t bounded,
                                            SqlMemoryExtractReport& report, std::vector<SqlMemoryObjectRow>& objects) {
  // A missing ledger is normal and costs only a warning. One that is present but cannot be opened
  // or queried makes the whole extraction fail, and that happens before anything has been written.
  if (!path_exists(artifact_root / kLedgerFile)) {
    report.warnings.push_back("evidence_ledger_missing_no_anti_context");
    return {};
  }
  QUOR_TRY(sql_index::Connection ledger, open_ledger(artifact_root));
  QUOR_TRY(std::vector<LedgerItem> items, ledger_items(ledger, bounded));
  for (LedgerItem& item : items) {
    std::string intent = intent_slug(item.hypothesis);
    // The positive objects use "*" as their intent, so a negative object with it would not be tied
    // to any particular task. Such items are reported by path and left out. The path is needed
    // here, which is why it is moved out of the item only further down.
    if (intent == "*") {
      report.warnings.push_back("anti_context_skipped_no_intent:" + item.file_path);
      continue;
    }
    // A contradicted item weighs 0.9 whether or not it was also dismissed; one that was only
    // dismissed weighs 0.6. The object then gets a score of -0.9 or -0.6 and the same figure,
    // positive, as its confidence.
    double severity = clamp01(item.contradicted == 1 ? 0.9 : static_cast<double>(item.dismissed) * 0.6);
    SqlMemoryObjectRow o;
    o.subject_key = std::move(item.file_path);
    o.intent = std::move(intent);
    o.features = {{"teamAgreement", nullptr}};
    o.score = -severity;
    o.decay = 1.0;
    o.confidence = severity;
    o.evidence_refs = {"context_pack_item:" + item.receipt_id};
    objects.push_back(std::move(o));
    ++report.anti_context_count;
  }
  return {};
}

// Builds the file from the full object list and the counts already in the report, so it has to run
// before memory_extract_sql shortens that list. The caller passes the same timestamp it used for
// the table rows.
support::Result<std::string> write_memory_objects_file(const fs::path& artifact,
                                                       const SqlMemoryExtractReport& report,
                                                       const std::vector<SqlMemoryObjectRow>& objects,
                                                       std::int64_t now) {
  json::Value file = json::Value::object();
  file.set("antiContextCount", report.anti_context_count);
  file.set("extractedAtMs", now);
  file.set("kind", "QuorMemoryObjectsV1");
  file.set("objects", json::array_of(objects));
  file.set("positiveCount", report.positive_count);
  return write_pretty_json(artifact, std::move(file));
}

}  // namespace

// Gathers positive objects, appends the negative ones, then stores them in the table and in the
// file. Failed reads end the call; the limit is held between 1 and 5000 and applies separately to
// the activity rows and the ledger items, so the total can reach twice that number.
support::Result<SqlMemoryExtractReport> memory_extract_sql(const fs::path& artifact_root, std::uint64_t limit) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  std::uint64_t bounded = clamp_limit(limit, 5000);
  QUOR_TRY(sql_index::Connection home, residency::open_indexed_home(artifact_root));
  std::int64_t now = residency::current_ms_i64();

  SqlMemoryExtractReport report;
  fs::path artifact = artifact_root / kMemoryObjectsFile;
  report.artifact_path = support::utf8_lossy(artifact.native());

  std::string evidence_ref;
  QUOR_TRY(std::vector<ActivityRow> rows, positive_activity_rows(home, bounded, evidence_ref, report.warnings));
  std::vector<SqlMemoryObjectRow> objects = positive_objects(rows, evidence_ref, now);
  report.positive_count = objects.size();
  QUOR_TRY_STATUS(append_anti_context_objects(artifact_root, bounded, report, objects));

  // The table is the optional half: if it cannot be written, the report gets a warning,
  // table_backed stays unset, and the file is still produced. A failing file write below is an
  // error, and by then the table rows may already be committed.
  auto written = persist_memory_objects(home, objects, now);
  if (written) {
    report.table_backed = true;
    report.table_row_count = *written;
  } else {
    report.warnings.push_back("memory_objects_table_write_failed:" + sqlite_text(written.error()));
  }
  QUOR_TRY_STATUS(write_memory_objects_file(artifact, report, objects, now));

  // Positive objects come first in the list, so with 200 or more of them the shortened report
  // shows no negative ones. The two counts were taken earlier and still describe the full set.
  if (objects.size() > kReportObjectLimit) {
    objects.resize(kReportObjectLimit);
    report.warnings.push_back("objects_truncated_in_report_full_set_in_artifact");
  }
  report.objects = std::move(objects);
  return report;
}

// ---- search-trial replay --------------------------------------------------------

namespace {

// Enough hits to fill the deepest cut-off measured, which is rank 30.
constexpr std::uint64_t kReplaySearchLimit = 50;
// Bounds the trials listed in the report; the averages still cover every evaluated trial.
constexpr std::size_t kReplayTrialRows = 50;

struct Candidate {
  std::string path;
  double score = 0.0;
};

// Accepts a match when either text ends with the other, so the reference "src/a.ts" matches the
// hit "api:src/a.ts" and an absolute reference matches a relative hit. The comparison works on
// characters, not on path segments. An empty text would match everything, which is why
// chosen_references drops empty references.
bool path_matches(std::string_view path, std::string_view reference) {
  return path == reference || path.ends_with(reference) || reference.ends_with(path);
}

// Reads a flat JSON object from path to number, such as {"src/a.ts": 0.5}. The first value that is
// not a number rejects the whole file, so a replay never runs with only part of its boosts.
support::Result<std::map<std::string, double>> read_boosts(const fs::path& path) {
  QUOR_TRY(std::string text, read_small_regular_file(path));
  auto parsed = json::parse(text);
  if (!parsed) return support::Error::invalid_data("boost json: " + parsed.error().message);
  if (!parsed->is_object()) return support::Error::invalid_data("boost json: expected an object of numbers");
  std::map<std::string, double> boosts;
  for (const auto& [key, value] : parsed->members()) {
    auto number = value.to_f64();
    if (!value.is_number() || !number)
      return support::Error::invalid_data("boost json: value of \"" + key + "\" is not a number");
    boosts[key] = *number;
  }
  return boosts;
}

struct TrialRow {
  std::string receipt_id;
  std::string query;
  std::string chosen_refs_json;
};

// Takes the newest trials first; raising the limit adds older trials and can shift the averages.
support::Result<std::vector<TrialRow>> trial_rows(sql_index::Connection& ledger, std::uint64_t limit) {
  QUOR_TRY(sql_index::Statement stmt, ledger.prepare(R"sql(SELECT receipt_id, query, chosen_refs_json FROM search_trials
ORDER BY created_at DESC LIMIT ?1)sql"));
  QUOR_TRY_STATUS(stmt.bind(1, static_cast<std::int64_t>(limit)));
  std::vector<TrialRow> rows;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
  }
  return rows;
}

// The replayed search's hits with a file path, in hit order. Without a set
// the home index; with one its members at include_warm, recording nothing.
support::Result<std::vector<Candidate>> replay_search(const fs::path& artifact_root,
                                                      const std::optional<std::string>& set_key,
                                                      std::string_view query) {
  // Hits without a file path are dropped here, so ranks are counted among the remaining candidates
  // and can be better than the position in the raw search result.
  std::vector<Candidate> candidates;
  if (!set_key) {
    QUOR_TRY(query::SqlQuerySymbolsReport found, query::query_symbols_sql(artifact_root, query, kReplaySearchLimit));
    for (query::SqlSymbolHit& hit : found.results)
      if (hit.path) candidates.push_back({std::move(*hit.path), hit.score});
    return candidates;
  }
  QUOR_TRY(SqlWorkspaceSearchReport found,
           workspace_search_sql_with_options(artifact_root, set_key, query, kReplaySearchLimit,
                                             SqlWorkspaceQueryScope::include_warm, std::nullopt, false));
  for (SqlWorkspaceSymbolHit& hit : found.results)
    if (hit.path != hit.repo_id) candidates.push_back({std::move(hit.path), hit.score});  // the key alone: no file
  return candidates;
}

// A member-qualified hit path finds its boost under the whole path, else
// under the repository-relative part after the first ":".
const double* boost_for(const std::map<std::string, double>& boosts, const std::string& path, bool qualified) {
  // For "api:src/a.ts" an entry under the full text wins over one under "src/a.ts". Unqualified
  // paths are not split, because a colon there belongs to the file name. The returned pointer
  // refers into the map and is valid only while that entry exists.
  if (auto it = boosts.find(path); it != boosts.end()) return &it->second;
  if (!qualified) return nullptr;
  std::size_t colon = path.find(':');
  if (colon == std::string::npos) return nullptr;
  auto it = boosts.find(path.substr(colon + 1));
  return it == boosts.end() ? nullptr : &it->second;
}

std::vector<std::string> paths_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> paths;
  paths.reserve(candidates.size());
  for (const Candidate& c : candidates) paths.push_back(c.path);
  return paths;
}

void add_metrics(SqlReplayMetrics& sum, const SqlRankMetrics& m) {
  sum.recall_at_10 += m.recall_at_10;
  sum.recall_at_30 += m.recall_at_30;
  sum.mrr += m.reciprocal_rank;
}

// A count of 0 is treated as 1, so an empty replay reports zeros and not NaN. A summed reciprocal
// rank of 1.5 over two trials gives 0.75.
SqlReplayMetrics averaged(SqlReplayMetrics sum, std::uint64_t count) {
  double n = static_cast<double>(std::max<std::uint64_t>(count, 1));
  return {sum.recall_at_10 / n, sum.recall_at_30 / n, sum.mrr / n};
}

}  // namespace

constexpr auto sql_replay_metrics_fields = support::json::fields(
    field("recallAt10", &SqlReplayMetrics::recall_at_10),
    field("recallAt30", &SqlReplayMetrics::recall_at_30),
    field("mrr", &SqlReplayMetrics::mrr));
json::Value to_json(const SqlReplayMetrics& m) { return support::json::write_record(m, sql_replay_metrics_fields); }

constexpr auto sql_replay_trial_row_fields = support::json::fields(
    field("receiptId", &SqlReplayTrialRow::receipt_id),
    field("query", &SqlReplayTrialRow::query),
    field("chosenCount", &SqlReplayTrialRow::chosen_count),
    field("baselineFirstRank", &SqlReplayTrialRow::baseline_first_rank),
    field("boostedFirstRank", &SqlReplayTrialRow::boosted_first_rank).if_set());
json::Value to_json(const SqlReplayTrialRow& r) {
  return support::json::write_record(r, sql_replay_trial_row_fields);
}

constexpr auto sql_replay_eval_report_fields = support::json::fields(
    field("op", &SqlReplayEvalReport::op),
    field("setKey", &SqlReplayEvalReport::set_key).if_set(),
    field("trialCount", &SqlReplayEvalReport::trial_count),
    field("evaluatedCount", &SqlReplayEvalReport::evaluated_count),
    field("skippedCount", &SqlReplayEvalReport::skipped_count),
    field("baseline", &SqlReplayEvalReport::baseline),
    field("boosted", &SqlReplayEvalReport::boosted).if_set(),
    field("boostPathCount", &SqlReplayEvalReport::boost_path_count),
    field("trials", &SqlReplayEvalReport::trials),
    field("sourceWrites", &SqlReplayEvalReport::source_writes),
    field("warnings", &SqlReplayEvalReport::warnings));
json::Value to_json(const SqlReplayEvalReport& r) {
  return support::json::write_record(r, sql_replay_eval_report_fields);
}

// Looks up the best rank of each chosen reference and derives recall and reciprocal rank from
// them. With hits a.ts, b.ts, c.ts and the choices c.ts and x.ts, only c.ts is found, at rank 3:
// both recalls are 0.5 and the reciprocal rank is 1/3. An empty list on either side returns the
// default metrics, which also avoids dividing by zero.
SqlRankMetrics rank_metrics(const std::vector<std::string>& ranked_paths, const std::vector<std::string>& chosen) {
  SqlRankMetrics m;
  if (ranked_paths.empty() || chosen.empty()) return m;
  std::uint64_t within_10 = 0;
  std::uint64_t within_30 = 0;
  for (const std::string& reference : chosen) {
    for (std::size_t i = 0; i < ranked_paths.size(); ++i) {
      if (!path_matches(ranked_paths[i], reference)) continue;
      std::uint64_t rank = i + 1;
      if (rank <= 10) ++within_10;
      if (rank <= 30) ++within_30;
      if (!m.first_rank || rank < *m.first_rank) m.first_rank = rank;
      // Stops at the first match, so each reference counts once at most and recall cannot exceed
      // 1.0 even when several hits match it.
      break;
    }
  }
  m.matched = m.first_rank.has_value();
  double n = static_cast<double>(chosen.size());
  m.recall_at_10 = static_cast<double>(within_10) / n;
  m.recall_at_30 = static_cast<double>(within_30) / n;
  m.reciprocal_rank = m.first_rank ? 1.0 / static_cast<double>(*m.first_rank) : 0.0;
  return m;
}

// Accepts an array that mixes plain strings and objects, and skips entries of other kinds. Text
// that is not JSON, or not an array, gives an empty list, which makes replay_trial skip the trial.
std::vector<std::string> chosen_references(std::string_view chosen_refs_json) {
  std::vector<std::string> refs;
  auto parsed = json::parse(chosen_refs_json);
  if (!parsed || !parsed->is_array()) return refs;
  for (const json::Value& item : parsed->items()) {
    if (item.is_string()) {
      const std::string& text = item.as_string();
      // Cuts a fragment such as "#L10" from "src/a.ts#L10". Without a "#", find returns npos and
      // substr keeps the whole text. Paths taken from objects are not cut.
      std::string ref = text.substr(0, text.find('#'));
      if (!ref.empty()) refs.push_back(std::move(ref));
    } else if (item.is_object()) {
      const json::Value* found = item.find("path");
      // The next name is tried only when the previous one is absent. A "path" member that is
      // present but empty or not a string drops the entry, even if "filePath" holds a usable
      // value.
      if (!found) found = item.find("filePath");
      if (!found) found = item.find("file_path");
      if (found && found->is_string() && !found->as_string().empty()) refs.push_back(found->as_string());
    }
  }
  return refs;
}

namespace {

// The receipt of a replay beside the ledger; best effort.
void write_replay_receipt(const fs::path& artifact_root, const SqlReplayEvalReport& report) {
  json::Value receipt = json::Value::object();
  receipt.set("atMs", residency::current_ms_i64());
  receipt.set("baseline", to_json(report.baseline));
  receipt.set("boostPathCount", report.boost_path_count);
  // Written as null when no boosts were applied, so the key is present in every receipt.
  receipt.set("boosted", report.boosted ? to_json(*report.boosted) : json::Value());
  receipt.set("evaluatedCount", report.evaluated_count);
  receipt.set("kind", "QuorReplayReceiptV1");
  receipt.set("op", report.op);
  receipt.set("setKey", report.set_key);
  (void)write_pretty_json(artifact_root / kReplayReceiptFile, std::move(receipt));
}

// The rank metrics summed over the replayed trials.
struct ReplaySums {
  SqlReplayMetrics baseline;
  SqlReplayMetrics boosted;
};

// The candidates re-ranked with the path boosts added to their scores.
void apply_boosts(std::vector<Candidate>& candidates, const std::map<std::string, double>& boosts, bool scoped) {
  for (Candidate& c : candidates)
    if (const double* boost = boost_for(boosts, c.path, scoped)) c.score += *boost;
  // The sort has to be stable: hits with equal scores keep their search order, so a change of rank
  // comes from the scores and not from a random reordering of ties.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
}

// One trial replayed and its metrics summed; nothing when it has no chosen
// references or query, or its search gives nothing.
std::optional<SqlReplayTrialRow> replay_trial(const fs::path& artifact_root, const std::optional<std::string>& set_key,
                                              const std::map<std::string, double>& boosts, const TrialRow& row,
                                              ReplaySums& sums) {
  std::vector<std::string> chosen = chosen_references(row.chosen_refs_json);
  // These checks come before the search because they are cheap and a search is not.
  if (chosen.empty() || support::trim_unicode(row.query).empty()) return std::nullopt;
  // Only a failing search skips the trial. One that succeeds without hits is still evaluated and
  // adds zeros, which lowers the averages.
  auto searched = replay_search(artifact_root, set_key, row.query);
  if (!searched) return std::nullopt;
  std::vector<Candidate>& candidates = *searched;
  // The baseline has to be measured before apply_boosts, which changes the scores and the order of
  // this same list in place.
  SqlRankMetrics base = rank_metrics(paths_of(candidates), chosen);
  add_metrics(sums.baseline, base);

  SqlReplayTrialRow trial{row.receipt_id, row.query, chosen.size(), base.first_rank, std::nullopt};
  if (!boosts.empty()) {
    apply_boosts(candidates, boosts, set_key.has_value());
    SqlRankMetrics boosted = rank_metrics(paths_of(candidates), chosen);
    add_metrics(sums.boosted, boosted);
    trial.boosted_first_rank = boosted.first_rank;
  }
  return trial;
}

}  // namespace

// Replays recorded searches and compares their ranking with and without path boosts. The boost
// file is read first, so a malformed one ends the call before any trial runs. Without a ledger the
// report returns early with a warning, and no receipt is written in that case.
support::Result<SqlReplayEvalReport> replay_search_trials_sql_scoped(const fs::path& artifact_root,
                                                                     const std::optional<std::string>& set_key,
                                                                     const std::optional<fs::path>& boost_json,
                                                                     std::uint64_t limit) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  std::map<std::string, double> boosts;
  if (boost_json) {
    QUOR_TRY(boosts, read_boosts(*boost_json));
  }
  SqlReplayEvalReport report;
  if (set_key) report.op = "replay_search_trials_workspace";
  report.set_key = set_key;
  report.boost_path_count = boosts.size();
  if (!path_exists(artifact_root / kLedgerFile)) {
    report.warnings.push_back("evidence_ledger_missing_no_trials_to_replay");
    return report;
  }
  QUOR_TRY(sql_index::Connection ledger, open_ledger(artifact_root));
  QUOR_TRY(std::vector<TrialRow> rows, trial_rows(ledger, clamp_limit(limit, 2000)));
  report.trial_count = rows.size();

  ReplaySums sums;
  for (const TrialRow& row : rows) {
    // replay_trial touches the sums only for trials it returns, so evaluated_count is the right
    // divisor for both averages. An early return added after its first add_metrics call would
    // break that.
    std::optional<SqlReplayTrialRow> trial = replay_trial(artifact_root, set_key, boosts, row, sums);
    if (!trial) {
      ++report.skipped_count;
      continue;
    }
    ++report.evaluated_count;
    if (report.trials.size() < kReplayTrialRows) report.trials.push_back(std::move(*trial));
  }

  report.baseline = averaged(sums.baseline, report.evaluated_count);
  // Left unset without boosts or evaluated trials, so that zeros are not mistaken for a measured
  // result.
  if (report.evaluated_count > 0 && !boosts.empty()) report.boosted = averaged(sums.boosted, report.evaluated_count);
  if (report.evaluated_count == 0) report.warnings.push_back("no_replayable_trials_with_chosen_refs");

  write_replay_receipt(artifact_root, report);
  return report;
}

// ---- workspace impact -----------------------------------------------------------

namespace {

constexpr std::size_t kExportNameLimit = 200;
// Names bound per statement. It equals the limit on export names, so the current caller's names
// fit into one statement.
constexpr std::size_t kNameChunk = 200;
// Paths bound per statement, far below SQLite's smallest variable limit.
constexpr std::size_t kPathChunk = 500;

// Gives "?,?,?" for 3 and an empty string for 0. Paths and names are bound to these marks and not
// pasted into the SQL, so quotes in them need no escaping.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

// The member must be in the hot tier. A role that is not recognised is accepted; only the archive
// and generated_build roles rule a member out.
bool usable_home(const SqlWorkspaceMember& m) {
  if (residency::residency_tier_from_value(m.tier) != residency::SqlResidencyTier::hot) return false;
  auto role = residency::repo_role_from_value(m.role);
  return !role || (*role != residency::SqlRepoRole::archive && *role != residency::SqlRepoRole::generated_build);
}

// Distinct names (2 bytes or more) of the symbols defined in the files,
// first `kExportNameLimit` in the order returned; nothing when the shard
// cannot be read.
std::vector<std::string> changed_export_names(const fs::path& shard, const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  auto db = sql_index::Connection::open(shard, sql_index::OpenMode::read_only);
  if (!db) return names;
  std::set<std::string> seen;
  // 1200 paths are read as chunks of 500, 500 and 200, and reading stops early once 200 names are
  // collected. DISTINCT works within one statement only, so the seen set removes names that repeat
  // across chunks.
  for (std::size_t start = 0; start < paths.size() && names.size() < kExportNameLimit; start += kPathChunk) {
    std::size_t count = std::min(kPathChunk, paths.size() - start);
    std::string sql = R"sql(SELECT DISTINCT s.name FROM symbols s JOIN files f ON f.file_id = s.file_id WHERE f.path IN ()sql" +
                      placeholders(count) + R"sql() AND length(s.name) >= 2)sql";
    auto stmt = db->prepare(sql);
    // A statement that cannot be prepared or bound ends the search but keeps the names found so
    // far, whereas a failing step below ends only the current chunk.
    if (!stmt) return names;
    for (std::size_t i = 0; i < count; ++i)
      if (!stmt->bind_text(static_cast<int>(i + 1), paths[start + i]).ok()) return names;
    while (names.size() < kExportNameLimit) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      if (stmt->column_is_null(0)) continue;
      std::string name = stmt->column_text(0);
      if (seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

// Appends the member's imports of the given names. A shard that is missing or cannot be opened
// adds nothing and no warning, so an empty result does not prove that the member is unaffected.
// Chunks of a sorted set do not overlap, so a name and module pair appears once per member.
void cross_repo_refs(const SqlWorkspaceMember& member, const std::set<std::string>& names,
                     std::vector<SqlCrossRepoImpactRef>& refs) {
  fs::path shard = shard_db_path(member);
  if (!path_exists(shard)) return;
  auto db = sql_index::Connection::open(shard, sql_index::OpenMode::read_only);
  if (!db) return;
  std::vector<std::string> sorted(names.begin(), names.end());
  for (std::size_t start = 0; start < sorted.size(); start += kNameChunk) {
    std::size_t count = std::min(kNameChunk, sorted.size() - start);
    std::string sql = R"sql(SELECT DISTINCT imported_name, COALESCE(module_specifier, '') FROM import_refs WHERE
imported_name IN ()sql" + placeholders(count) + ")";
    auto stmt = db->prepare(sql);
    if (!stmt) continue;
    bool bound = true;
    for (std::size_t i = 0; i < count && bound; ++i)
      bound = stmt->bind_text(static_cast<int>(i + 1), sorted[start + i]).ok();
    if (!bound) continue;
    while (true) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      if (stmt->column_is_null(0)) continue;
      refs.push_back({member.member_key, stmt->column_text(0), stmt->column_text(1)});
    }
  }
}

// The member a changed path belongs to: the one its namespace prefix names,
// else the first usable home. None (with the warning) when neither exists.
const SqlWorkspaceMember* path_owner(const SqlWorkspaceCatalog& catalog, const SqlActivityPath& split,
                                     std::vector<std::string>& warnings) {
  // An unknown prefix is not retried as a path of the default home, since that could pick an
  // unrelated file with the same relative path. The returned pointer refers into the catalog,
  // which has to outlive it.
  if (split.namespace_key) {
    for (const SqlWorkspaceMember& m : catalog.members) {
      if (m.member_key == *split.namespace_key) return &m;
    }
    warnings.push_back("unknown_member_prefix:" + *split.namespace_key);
    return nullptr;
  }
  for (const SqlWorkspaceMember& m : catalog.members) {
    if (usable_home(m)) return &m;
  }
  warnings.push_back("no_hot_member_for_unnamespaced_path");
  return nullptr;
}

// The member owning the first changed path it knows, and the paths inside
// it; paths of another member are warned about and left out.
const SqlWorkspaceMember* home_member_paths(const SqlWorkspaceCatalog& catalog,
                                            const std::vector<std::string>& changed_paths,
                                            std::vector<std::string>& local_paths, std::vector<std::string>& warnings) {
  const SqlWorkspaceMember* home = nullptr;
  for (const std::string& path : changed_paths) {
    SqlActivityPath split = split_activity_path(path);
    const SqlWorkspaceMember* owner = path_owner(catalog, split, warnings);
    if (!owner) continue;
    // The first path with an owner fixes the home for the whole call. For "api:a.ts", "web:b.ts",
    // "api:c.ts" the home is api, the local paths are a.ts and c.ts, and web:b.ts brings one
    // warning. Reordering the input can therefore change the result.
    if (!home) home = owner;
    if (owner != home) {
      warnings.push_back("multiple_home_members_not_supported_v1_split_calls");
      continue;
    }
    local_paths.push_back(std::move(split.path));
  }
  return home;
}

}  // namespace

constexpr auto sql_cross_repo_impact_ref_fields = support::json::fields(
    field("repoId", &SqlCrossRepoImpactRef::repo_id),
    field("importedName", &SqlCrossRepoImpactRef::imported_name),
    field("moduleSpecifier", &SqlCrossRepoImpactRef::module_specifier));
json::Value to_json(const SqlCrossRepoImpactRef& r) {
  return support::json::write_record(r, sql_cross_repo_impact_ref_fields);
}

constexpr auto sql_workspace_impact_report_fields = support::json::fields(
    field("op", &SqlWorkspaceImpactReport::op),
    field("setKey", &SqlWorkspaceImpactReport::set_key).if_set(),
    field("homeRepoId", &SqlWorkspaceImpactReport::home_repo_id).if_set(),
    field("changedPaths", &SqlWorkspaceImpactReport::changed_paths),
    field("changedExportNames", &SqlWorkspaceImpactReport::changed_export_names),
    field("homeImpact", &SqlWorkspaceImpactReport::home_impact).if_set(),
    field("crossRepoImpacted", &SqlWorkspaceImpactReport::cross_repo_impacted),
    field("crossRepoImpactedCount", &SqlWorkspaceImpactReport::cross_repo_impacted_count),
    field("sourceWrites", &SqlWorkspaceImpactReport::source_writes),
    field("warnings", &SqlWorkspaceImpactReport::warnings));
json::Value to_json(const SqlWorkspaceImpactReport& r) {
  return support::json::write_record(r, sql_workspace_impact_report_fields);
}

// Finds the home member of the changed paths, asks its shard for the local impact, collects the
// symbol names those files define, and looks for imports of these names in the other members. The
// later steps use the paths without their prefix, as the shard stores them.
support::Result<SqlWorkspaceImpactReport> workspace_impact_sql(const fs::path& artifact_root,
                                                               const std::optional<std::string>& set_key,
                                                               const std::vector<std::string>& changed_paths,
                                                               std::uint64_t depth, std::uint64_t max_results) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(SqlWorkspaceCatalog catalog, load_workspace_catalog(artifact_root, set_key));
  SqlWorkspaceImpactReport report;
  report.set_key = catalog.set_key;
  report.changed_paths = changed_paths;
  if (changed_paths.empty()) {
    report.warnings.push_back("changed_paths_required");
    return report;
  }

  std::vector<std::string> local_paths;
  const SqlWorkspaceMember* home = home_member_paths(catalog, changed_paths, local_paths, report.warnings);
  // The reasons are already in the warnings at this point, one for each path without an owner.
  if (!home) return report;

  report.home_repo_id = home->member_key;
  fs::path shard = shard_db_path(*home);
  // Depth is held between 1 and 5 and the result limit between 1 and 1000, so a 0 from the caller
  // still asks for one level and one result. The call takes the folder that holds the shard, not
  // the database file.
  auto impact = query::impact_sql(shard.parent_path(), local_paths, {}, std::clamp<std::uint64_t>(depth, 1, 5), 50,
                                  1000, std::clamp<std::uint64_t>(max_results, 1, 1000));
  if (impact) {
    report.home_impact = query::to_json(*impact);
  } else {
    // A failed local impact does not stop the call; the search in the other members needs only the
    // symbol names.
    report.warnings.push_back("home_impact_failed_or_index_missing");
  }

  report.changed_export_names = changed_export_names(shard, local_paths);
  if (report.changed_export_names.empty()) return report;
  std::set<std::string> names(report.changed_export_names.begin(), report.changed_export_names.end());
  // The home is left out by comparing addresses, which works because home points into this same
  // vector. Iterating over copies would make every member look foreign. The count below is the
  // number of import references, not of members.
  for (const SqlWorkspaceMember& m : catalog.members)
    if (&m != home) cross_repo_refs(m, names, report.cross_repo_impacted);
  report.cross_repo_impacted_count = report.cross_repo_impacted.size();
  return report;
}

}  // namespace workspace
