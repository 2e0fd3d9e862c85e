// Activity events and the residency pass on an artifact root.
//
// An event is two inserts on the caller's connection: the event row and a
// mirror row keyed by its most specific subject, so that residency history
// can be read per node, file, pattern or repository without joins. The pass
// opens its own connection, brings the schema up to date and counts; it is
// cheap enough to run on the daemon's maintenance timer.
//
// Materialization folds the event log into per-subject scores. It reads the
// whole log grouped by subject but writes only the most recently hit
// subjects of each kind, one statement at a time without a transaction, so
// a run cut short leaves earlier subjects updated and the next run redoes
// the rest; every write is a replacement, so repeating a run changes
// nothing but the times.
#include "residency/residency_activity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"

namespace residency {

namespace {

// Seven days of 86,400,000 ms each. It stays an integer because it is compared directly with an
// integer age, whereas the day length below is a double so that dividing by it keeps fractions: an
// age of 12 hours is 0.5 days.
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr double kDayMs = 86'400'000.0;

// Non-finite sums (weights near the double range) would break the score
// columns; they count as 1.0.
double finite_score(double score) { return std::isfinite(score) ? score : 1.0; }

// Subtracting two signed 64-bit times can overflow, which is undefined behaviour for the plain
// operator, so the builtin does the subtraction and reports it. Overflow with a negative `then`
// means the true age is too large and gives the maximum; otherwise `then` lies too far ahead of a
// negative `now` and the minimum stands for it. A time in the future gives a negative age.
std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) return then < 0 ? INT64_MAX : INT64_MIN;
  return age;
}

// SQLite takes a signed LIMIT and reads a negative one as no limit. Without the clamp, a value
// above INT64_MAX would turn negative in the cast; with it, such a value becomes the largest
// positive limit. Zero stays zero and selects no rows.
std::int64_t bound_limit(std::uint64_t limit) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
}

// One subject's aggregate of its events.
struct ActivityRow {
  std::int64_t id = 0;
  double score = 0.0;
  std::int64_t hits = 0;
  std::optional<std::int64_t> last_hit_ms;
  // Summed weight of the events whose success is 1. Failed events and those with a null success
  // add nothing: weights 3 (success) and 2 (null) give a score of 5, two hits and a success score
  // of 3.
  double success_score = 0.0;
};

// The grouped events of files or repositories, most recently hit first.
support::Result<std::vector<ActivityRow>> activity_rows(sql_index::Connection& connection, std::string_view column,
                                                        std::uint64_t limit) {
  // A column name cannot be bound as a parameter, so it is spliced into the statement text. It
  // must therefore be a fixed column name from the code, as the callers' "file_id" and "repo_id"
  // are, and never outside input. The limit is a value and is bound.
  std::string c(column);
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT )sql" + c +
                              R"sql(, COALESCE(SUM(weight), 0.0) AS score, COUNT(*) AS hits, MAX(at_ms) AS last_hit_ms, COALESCE(SUM(CASE WHEN success = 1 THEN weight ELSE 0 END), 0.0) AS success_score FROM activity_events WHERE )sql" +
                              c + R"sql( IS NOT NULL GROUP BY )sql" + c +
                              R"sql( ORDER BY last_hit_ms DESC LIMIT ?1)sql"));
  QUOR_TRY_STATUS(stmt.bind_int64(1, bound_limit(limit)));
  // The whole result is read into memory before the caller starts writing, so no write runs
  // between two steps of this query.
  std::vector<ActivityRow> rows;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    rows.push_back({stmt.column_int64(0), finite_score(stmt.column_double(1)), stmt.column_int64(2),
                    stmt.column_optional_int64(3), finite_score(stmt.column_double(4))});
  }
  return rows;
}

// Shared by files, repositories and patterns; the pair of kind and subject id is the key that
// decides between insert and update. A new row starts with semantic and graph scores of 0.0, but
// the update leaves those two columns out, so values already stored there survive a rescore.
support::Status upsert_score(sql_index::Connection& connection, std::string_view kind, std::string_view subject_id,
                             double score, double recency, double frequency, double success,
                             std::optional<std::int64_t> last_hit_ms, std::int64_t now) {
  QUOR_TRY(std::int64_t changed,
           connection.execute(R"sql(INSERT INTO activity_scores( subject_kind, subject_id, activity_score, recency_score, frequency_score, semantic_score, graph_score, agent_success_score, last_hit_ms, last_scored_ms ) VALUES (?1, ?2, ?3, ?4, ?5, 0.0, 0.0, ?6, ?7, ?8) ON CONFLICT(subject_kind, subject_id) DO UPDATE SET activity_score = excluded.activity_score, recency_score = excluded.recency_score, frequency_score = excluded.frequency_score, agent_success_score = excluded.agent_success_score, last_hit_ms = excluded.last_hit_ms, last_scored_ms = excluded.last_scored_ms)sql",
                              kind, subject_id, score, recency, frequency, success, last_hit_ms, now));
  (void)changed;
  return {};
}

// Hot and warm subjects both get "deferred", so a move between those two tiers leaves the source
// state unchanged; only a move to or from cold alters it.
std::string_view tier_source_state(SqlResidencyTier tier) {
  return tier == SqlResidencyTier::cold ? "unavailable" : "deferred";
}

}  // namespace

// The order of the tests matters: a recent hit outranks a low score, so warm is reached only when
// the last hit is older than a week or absent. A score of 3 hit two days ago is hot, a score of 8
// hit ten days ago is warm, and a score of 7.9 hit ten days ago is cold.
SqlResidencyTier activity_tier(double score, std::optional<std::int64_t> last_hit_ms, std::int64_t now_ms) {
  if (score >= 25.0) return SqlResidencyTier::hot;
  // The bound is inclusive: an age of exactly 604,800,000 ms is still hot. A future hit has a
  // negative age and passes the same test without a special case.
  if (last_hit_ms && saturating_age(now_ms, *last_hit_ms) <= kWeekMs) return SqlResidencyTier::hot;
  if (score >= 8.0) return SqlResidencyTier::warm;
  return SqlResidencyTier::cold;
}

double activity_recency(std::optional<std::int64_t> last_hit_ms, std::int64_t now_ms) {
  if (!last_hit_ms) return 0.0;
  double days = static_cast<double>(saturating_age(now_ms, *last_hit_ms)) / kDayMs;
  // The value halves every 30 days: a hit right now gives 1.0, one 30 days old 0.5 and one 60 days
  // old 0.25. A future hit has a negative age and so gives more than 1.0.
  return std::exp2(-days / 30.0);
}

support::Status upsert_residency_state(sql_index::Connection& connection, std::string_view subject_kind,
                                       std::string_view subject_id, SqlResidencyTier tier,
                                       std::string_view materialization, std::string_view source_state) {
  // The demotion reason is bound as null and is part of the update, so a reason stored earlier for
  // the subject is cleared. The time is read here for each call, so it can be slightly later than
  // the `now` a scoring run puts in its score rows.
  QUOR_TRY(std::int64_t changed,
           connection.execute(R"sql(INSERT INTO residency_state( subject_kind, subject_id, tier, materialization, source_state, demotion_reason, updated_at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(subject_kind, subject_id) DO UPDATE SET tier = excluded.tier, materialization = excluded.materialization, source_state = excluded.source_state, demotion_reason = excluded.demotion_reason, updated_at_ms = excluded.updated_at_ms)sql",
                              subject_kind, subject_id, residency_tier_name(tier), materialization, source_state,
                              nullptr, current_ms_i64()));
  (void)changed;
  return {};
}

namespace {

// The activity score row of one file or repository subject.
support::Status upsert_activity_score(sql_index::Connection& connection, std::string_view kind,
                                      std::string_view subject, const ActivityRow& row, std::int64_t now) {
  // The frequency score is the plain event count and is not scaled by weight or age. The age is
  // measured against the run's `now`, the same value that is stored as the scoring time.
  return upsert_score(connection, kind, subject, row.score, activity_recency(row.last_hit_ms, now),
                      static_cast<double>(row.hits), row.success_score, row.last_hit_ms, now);
}

// The subject's residency state for its tier, counted as one score row and
// one residency row.
support::Status settle_residency(sql_index::Connection& connection, std::string_view kind, std::string_view subject,
                                 SqlResidencyTier tier, SqlActivityMaterialization& out) {
  // The score row counted below is written by the caller, which must do so before calling this
  // function. Both counters move only once the state row has been written, so a failure here
  // counts neither.
  QUOR_TRY_STATUS(
      upsert_residency_state(connection, kind, subject, tier, tier_materialization(tier), tier_source_state(tier)));
  ++out.score_rows;
  ++out.residency_rows;
  return {};
}

// For each file, writes the score row, then the residency row, then the residency state. The
// middle step is a plain UPDATE: a file id without a row in file_residency changes nothing there
// and is no error, while its score and state rows are still written.
support::Status materialize_file_scores(sql_index::Connection& connection, std::uint64_t limit, std::int64_t now,
                                        SqlActivityMaterialization& out) {
  QUOR_TRY(std::vector<ActivityRow> files, activity_rows(connection, "file_id", limit));
  for (const ActivityRow& f : files) {
    SqlResidencyTier tier = activity_tier(f.score, f.last_hit_ms, now);
    std::string subject = std::to_string(f.id);
    QUOR_TRY_STATUS(upsert_activity_score(connection, "file", subject, f, now));
    // The hit count is the file's event count, not added again per run.
    QUOR_TRY(std::int64_t changed,
             connection.execute(R"sql(UPDATE file_residency SET activity_score = ?1, hit_count = ?2, last_hit_ms = COALESCE(?3, last_hit_ms), tier = ?4, updated_at_ms = ?5 WHERE file_id = ?6)sql",
                                f.score, f.hits, f.last_hit_ms, residency_tier_name(tier), now, f.id));
    (void)changed;
    QUOR_TRY_STATUS(settle_residency(connection, "file", subject, tier, out));
  }
  return {};
}

support::Status materialize_repo_scores(sql_index::Connection& connection, std::uint64_t limit, std::int64_t now,
                                        SqlActivityMaterialization& out) {
  QUOR_TRY(std::vector<ActivityRow> repos, activity_rows(connection, "repo_id", limit));
  for (const ActivityRow& r : repos) {
    SqlResidencyTier tier = activity_tier(r.score, r.last_hit_ms, now);
    QUOR_TRY(std::optional<std::string> key,
             connection.query_optional_text(R"sql(SELECT repo_key FROM repo_residency WHERE repo_id = ?1)sql", r.id));
    // Repository subjects are stored under their key. An id without a repo_residency row falls
    // back to its decimal text, so the events of an unregistered repository still get a score, and
    // the UPDATE of repo_residency below then matches no row.
    std::string subject = key ? *key : std::to_string(r.id);
    QUOR_TRY_STATUS(upsert_activity_score(connection, "repo", subject, r, now));
    QUOR_TRY(std::int64_t changed,
             connection.execute(R"sql(UPDATE repo_residency SET activity_score = ?1, last_hit_ms = COALESCE(?2, last_hit_ms), tier = ?3, updated_at_ms = ?4 WHERE repo_id = ?5)sql",
                                r.score, r.last_hit_ms, residency_tier_name(tier), now, r.id));
    // Members carry their own copy of the repository's score, matched by the same repository id.
    // An id that has no member matches nothing, which is not an error.
    QUOR_TRY(changed, connection.execute(R"sql(UPDATE repo_members SET active_score = ?1, updated_at_ms = ?2 WHERE repo_id = ?3)sql",
                                         r.score, now, r.id));
    (void)changed;
    QUOR_TRY_STATUS(settle_residency(connection, "repo", subject, tier, out));
  }
  return {};
}

// Differs from files and repositories in two ways: patterns get no tier and no residency state,
// and success is counted in events, not in weight. Five events with three successes, one failure
// and one null success give 5 hits, 3 successes and 1 failure, so the two outcome counts need not
// add up to the hits.
support::Status materialize_pattern_scores(sql_index::Connection& connection, std::uint64_t limit, std::int64_t now,
                                           SqlActivityMaterialization& out) {
  QUOR_TRY(sql_index::Statement patterns,
           connection.prepare(R"sql(SELECT pattern_id, COALESCE(SUM(weight), 0.0) AS score, COUNT(*) AS hits, COALESCE(SUM(CASE WHEN success = 1 THEN 1 ELSE 0 END), 0) AS successes, COALESCE(SUM(CASE WHEN success = 0 THEN 1 ELSE 0 END), 0) AS failures, MAX(at_ms) AS last_hit_ms FROM activity_events WHERE pattern_id IS NOT NULL GROUP BY pattern_id ORDER BY last_hit_ms DESC LIMIT ?1)sql"));
  QUOR_TRY_STATUS(patterns.bind_int64(1, bound_limit(limit)));
  struct PatternRow {
    std::int64_t id, hits, successes, failures;
    double score;
    std::optional<std::int64_t> last_hit_ms;
  };
  std::vector<PatternRow> pattern_rows;
  while (true) {
    QUOR_TRY(bool row, patterns.step());
    if (!row) break;
    // The fields follow the order of the struct, not that of the SELECT: the score is column 1 but
    // comes after the four integers here. A change to either order must be carried into these
    // indexes.
    pattern_rows.push_back({patterns.column_int64(0), patterns.column_int64(2), patterns.column_int64(3),
                            patterns.column_int64(4), finite_score(patterns.column_double(1)),
                            patterns.column_optional_int64(5)});
  }
  for (const PatternRow& p : pattern_rows) {
    QUOR_TRY(std::int64_t changed,
             connection.execute(R"sql(INSERT INTO pattern_activity( pattern_id, hit_count, success_count, failure_count, last_hit_ms, activity_score ) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(pattern_id) DO UPDATE SET hit_count = excluded.hit_count, success_count = excluded.success_count, failure_count = excluded.failure_count, last_hit_ms = excluded.last_hit_ms, activity_score = excluded.activity_score)sql",
                                p.id, p.hits, p.successes, p.failures, p.last_hit_ms, p.score));
    (void)changed;
    // The success argument is the number of successful events, so in activity_scores this column
    // holds a count for patterns but a summed weight for files and repositories.
    QUOR_TRY_STATUS(upsert_score(connection, "pattern", std::to_string(p.id), p.score,
                                 activity_recency(p.last_hit_ms, now), static_cast<double>(p.hits),
                                 static_cast<double>(p.successes), p.last_hit_ms, now));
    // Counted here because patterns do not pass through `settle_residency`; the residency row
    // counter stays untouched.
    ++out.score_rows;
  }
  return {};
}

}  // namespace

support::Result<SqlActivityMaterialization> materialize_activity_scores(sql_index::Connection& connection,
                                                                        std::uint64_t limit) {
  // Read once, so that all three kinds are aged against the same instant. The limit applies to
  // each kind: with a limit of 10, a run writes at most 30 score rows and 20 residency states.
  // Subjects beyond the limit keep the scores and tiers of an earlier run.
  std::int64_t now = current_ms_i64();
  SqlActivityMaterialization out;
  QUOR_TRY_STATUS(materialize_file_scores(connection, limit, now, out));
  QUOR_TRY_STATUS(materialize_repo_scores(connection, limit, now, out));
  QUOR_TRY_STATUS(materialize_pattern_scores(connection, limit, now, out));
  return out;
}

support::Status record_activity_event(sql_index::Connection& connection, const SqlActivityEventInput& event) {
  // Read once and bound to both inserts, so the two rows of an event carry an identical time.
  std::int64_t at = current_ms_i64();
  QUOR_TRY(sql_index::Statement* insert_event,
           connection.prepare_cached(R"sql(INSERT INTO activity_events( actor_kind, actor_id, task_id, repo_id, file_id, node_id, pattern_id, event_kind, weight, source_tool, success, latency_ms, metadata_json, at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14))sql"));
  QUOR_TRY_STATUS(insert_event->bind_all(event.actor_kind, event.actor_id, event.task_id, event.repo_id, event.file_id,
                                         event.node_id, event.pattern_id, event.event_kind, event.weight,
                                         event.source_tool, event.success, event.latency_ms, event.metadata_json, at));
  QUOR_TRY_STATUS(insert_event->run());

  // Starts from the least specific subject and lets the chain below replace it. An event with node
  // 7 and file 3 is filed under ("node", 7); the mirror still stores file 3 in its own column, so
  // no id is lost by the choice.
  std::string_view subject_type = "repo";
  std::int64_t subject_id = event.repo_id.value_or(0);
  if (event.node_id) {
    subject_type = "node";
    subject_id = *event.node_id;
  } else if (event.file_id) {
    subject_type = "file";
    subject_id = *event.file_id;
  } else if (event.pattern_id) {
    subject_type = "pattern";
    subject_id = *event.pattern_id;
  }
  // Reached only after the event row is in, so a failed first insert leaves no mirror behind.
  // Scoring reads activity_events and not this table.
  QUOR_TRY(sql_index::Statement* insert_mirror,
           connection.prepare_cached(R"sql(INSERT INTO residency_events( subject_type, subject_id, event_kind, weight, actor_kind, actor_id, task_id, repo_id, file_id, node_id, pattern_id, source_tool, success, latency_ms, request_id, details_json, at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17))sql"));
  // Values bind by position, and the order differs from the first insert: subject, kind and weight
  // come before the actor. The task id is bound twice, once as the task and once as the request
  // id.
  QUOR_TRY_STATUS(insert_mirror->bind_all(subject_type, subject_id, event.event_kind, event.weight, event.actor_kind,
                                          event.actor_id, event.task_id, event.repo_id, event.file_id, event.node_id,
                                          event.pattern_id, event.source_tool, event.success, event.latency_ms,
                                          event.task_id, event.metadata_json, at));
  return insert_mirror->run();
}

support::Result<sql_index::Connection> open_home_index(const std::filesystem::path& artifact_root) {
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::create));
  // Runs on each open, before the connection is handed out; if it fails, the caller gets the error
  // and no connection.
  QUOR_TRY_STATUS(sql_index::schema::apply_schema_with_mode(connection, false));
  return connection;
}

support::Result<sql_index::Connection> open_indexed_home(const std::filesystem::path& artifact_root) {
  // Must come before the open, whose create mode would otherwise make the missing file and turn an
  // absent index into an empty one.
  QUOR_TRY_STATUS(sql_index::artifacts::require_index_database(artifact_root));
  return open_home_index(artifact_root);
}

support::Result<SqlResidencyReport> residency_sql(const std::filesystem::path& artifact_root,
                                                  const SqlResidencyOptions& residency, SqlResidencyTrigger trigger) {
  // Checked first, so a disabled index is neither opened nor altered by the schema step.
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(sql_index::Connection connection, open_indexed_home(artifact_root));
  // The repository root is passed as an empty path, since this entry point knows only the artifact
  // root. The connection is local and lives until the pass has returned its report.
  return maintain_resident_set(connection, {}, residency, trigger);
}

}  // namespace residency
