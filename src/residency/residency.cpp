// Residency vocabulary, the options read from the environment, and the
// per-file residency rows the index build writes. A path under
// "external-repos/{name}/" belongs to that external repository and starts
// at the external default tier; every other path belongs to "workspace"
// and starts hot. With mode off nothing is written. A pass backfills rows
// for files that have none and counts what is stored; it runs on the
// caller's connection without a transaction of its own.
#include "residency/residency.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <set>

#include "support/env.h"
#include "support/record.h"
#include "support/text.h"

namespace residency {

namespace {

// Zero is the floor because casting a negative value directly would wrap: -1 would become
// 18446744073709551615.
std::uint64_t clamp_count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// Adds the repository row if it can and leaves an existing row untouched, so a tier or creation
// time already stored survives later calls. The one timestamp ?5 fills both time columns. A
// conflict is silent and the changed count is dropped, so callers must look the key up with
// repo_id_for_key to learn whether a row for it exists.
support::Status insert_repo(sql_index::Connection& connection, const PathClassification& c, std::int64_t at) {
  QUOR_TRY(std::int64_t changed,
           connection.execute(R"sql(INSERT OR IGNORE INTO repo_residency( repo_key, path_prefix, corpus_role, tier, activity_score, updated_at_ms, created_at_ms ) VALUES (?1, ?2, ?3, ?4, 0.0, ?5, ?5))sql",
                              c.repo_key, c.path_prefix, c.corpus_role, residency_tier_name(c.tier), at));
  (void)changed;
  return {};
}

// Runs a query whose first column is a group name and whose second is its count. GROUP BY yields
// one row per name, so the assignment into the map never replaces an earlier count.
support::Result<std::map<std::string, std::uint64_t>> count_group(sql_index::Connection& connection,
                                                                  std::string_view sql) {
  QUOR_TRY(sql_index::Statement stmt, connection.prepare(sql));
  std::map<std::string, std::uint64_t> out;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    // Rows with a NULL name form a group of their own, which has no key to be stored under. Their
    // count is left out, so the map's sum can be lower than the table's row count.
    if (stmt.column_is_null(0)) continue;
    out[stmt.column_text(0)] = clamp_count(stmt.column_int64(1));
  }
  return out;
}

}  // namespace

// Uses the wall clock, since the value is stored in the database and has to mean the same after a
// restart. A clock set before 1970 yields 0 instead of a negative time.
std::int64_t current_ms_i64() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// An unknown text gives nullopt and not a default, which lets the caller keep the value it already
// has. The switch-like texts "1", "on" and "true" select enforce; report has to be asked for by
// its name.
std::optional<SqlResidencyMode> residency_mode_from_value(std::string_view text) {
  std::string t = support::ascii_lower(text);
  if (t == "0" || t == "off" || t == "false") return SqlResidencyMode::off;
  if (t == "report") return SqlResidencyMode::report;
  if (t == "1" || t == "on" || t == "true" || t == "enforce") return SqlResidencyMode::enforce;
  return std::nullopt;
}

std::optional<SqlResidencyTier> residency_tier_from_value(std::string_view text) {
  std::string t = support::ascii_lower(text);
  if (t == "hot") return SqlResidencyTier::hot;
  if (t == "warm") return SqlResidencyTier::warm;
  if (t == "cold") return SqlResidencyTier::cold;
  return std::nullopt;
}

// Both the dashed and the underscored spelling are accepted, while cold_projection_name returns
// the underscored one.
std::optional<SqlColdProjectionMode> cold_projection_from_value(std::string_view text) {
  std::string t = support::ascii_lower(text);
  if (t == "full") return SqlColdProjectionMode::full;
  if (t == "full-no-source" || t == "full_no_source") return SqlColdProjectionMode::full_no_source;
  if (t == "structure-only" || t == "structure_only") return SqlColdProjectionMode::structure_only;
  if (t == "path-only" || t == "path_only") return SqlColdProjectionMode::path_only;
  return std::nullopt;
}

// Spellings are compared one by one here without folding dashes, so a form is accepted only if it
// is listed. The dashed names that traversal_scope_name returns are among them, so its output can
// be read back.
std::optional<SqlTraversalScope> traversal_scope_from_value(std::string_view text) {
  std::string t = support::ascii_lower(text);
  if (t == "resident" || t == "resident-only" || t == "resident_only") return SqlTraversalScope::resident;
  if (t == "boundary" || t == "resident-boundary" || t == "resident_with_cold_boundary") {
    return SqlTraversalScope::boundary;
  }
  if (t == "include-cold" || t == "include_cold") return SqlTraversalScope::include_cold;
  if (t == "activate-cold" || t == "activate_cold") return SqlTraversalScope::activate_cold;
  return std::nullopt;
}

namespace {

// Lower-cased with every "-" read as "_".
std::string underscored_lower(std::string_view text) {
  // The stored names use underscores, so "Full-No-Source" has to become "full_no_source" before
  // find_name can match it.
  std::string t = support::ascii_lower(text);
  std::replace(t.begin(), t.end(), '-', '_');
  return t;
}

// Parses by comparing the text with the name function's output for each listed value, so the two
// directions cannot drift apart. The comparison is exact, which leaves case and dash folding to
// the caller.
template <class E, std::size_t N>
std::optional<E> find_name(std::string_view text, const std::array<E, N>& values, std::string_view (*name)(E)) {
  for (E v : values) {
    if (name(v) == text) return v;
  }
  return std::nullopt;
}

// find_name can return only what is listed here. A new enumerator needs an entry in this array as
// well as a case in member_projection_name, or its text will not parse.
constexpr std::array kMemberProjections{SqlMemberProjection::full, SqlMemberProjection::full_no_source,
                                        SqlMemberProjection::structure_only, SqlMemberProjection::symbols_only,
                                        SqlMemberProjection::path_only};
constexpr std::array kRepoRoles{SqlRepoRole::product,
                                SqlRepoRole::workspace,
                                SqlRepoRole::internal_dependency,
                                SqlRepoRole::external_reference,
                                SqlRepoRole::archive,
                                SqlRepoRole::generated_build};
// As with the two arrays above, a scope missing from this list could be named but not parsed.
constexpr std::array kBfsScopes{SqlBfsScope::active, SqlBfsScope::boundary, SqlBfsScope::off};

}  // namespace

std::optional<SqlMemberProjection> member_projection_from_value(std::string_view text) {
  return find_name(underscored_lower(text), kMemberProjections, member_projection_name);
}

std::optional<SqlRepoRole> repo_role_from_value(std::string_view text) {
  return find_name(underscored_lower(text), kRepoRoles, repo_role_name);
}

// The accepted words include aliases: "keep" for inline, "deferred" for defer and "off" for none.
// The enumerator ends in an underscore because inline is a C++ keyword.
std::optional<SqlSourcePolicy> source_policy_from_value(std::string_view text) {
  std::string t = support::ascii_lower(text);
  if (t == "inline" || t == "keep") return SqlSourcePolicy::inline_;
  if (t == "defer" || t == "deferred") return SqlSourcePolicy::defer;
  if (t == "none" || t == "off") return SqlSourcePolicy::none;
  return std::nullopt;
}

// None of the scope names holds a dash or an underscore, so lower-casing alone is enough here.
std::optional<SqlBfsScope> bfs_scope_from_value(std::string_view text) {
  return find_name(support::ascii_lower(text), kBfsScopes, bfs_scope_name);
}

// These strings are also what member_projection_from_value accepts, so renaming one changes the
// input format too. The switch has no default label, which lets a compiler warn about an unhandled
// enumerator; the return after it serves only values outside the enum.
std::string_view member_projection_name(SqlMemberProjection projection) {
  switch (projection) {
    case SqlMemberProjection::full: return "full";
    case SqlMemberProjection::full_no_source: return "full_no_source";
    case SqlMemberProjection::structure_only: return "structure_only";
    case SqlMemberProjection::symbols_only: return "symbols_only";
    case SqlMemberProjection::path_only: return "path_only";
  }
  return "structure_only";
}

// Also the source of the spellings repo_role_from_value accepts, after its folding of case and
// dashes.
std::string_view repo_role_name(SqlRepoRole role) {
  switch (role) {
    case SqlRepoRole::product: return "product";
    case SqlRepoRole::workspace: return "workspace";
    case SqlRepoRole::internal_dependency: return "internal_dependency";
    case SqlRepoRole::external_reference: return "external_reference";
    case SqlRepoRole::archive: return "archive";
    case SqlRepoRole::generated_build: return "generated_build";
  }
  return "product";
}

// Gives the policy's own name, which differs from the state text of source_policy_state: defer is
// "defer" here and "deferred" there.
std::string_view source_policy_name(SqlSourcePolicy policy) {
  switch (policy) {
    case SqlSourcePolicy::inline_: return "inline";
    case SqlSourcePolicy::defer: return "defer";
    case SqlSourcePolicy::none: return "none";
  }
  return "defer";
}

std::string_view bfs_scope_name(SqlBfsScope scope) {
  switch (scope) {
    case SqlBfsScope::active: return "active";
    case SqlBfsScope::boundary: return "boundary";
    case SqlBfsScope::off: return "off";
  }
  return "boundary";
}

// Maps a tier to a fixed materialization name, less content the colder the tier. It does not
// consult the cold projection option; classify_path does that for external files that start cold.
std::string_view tier_materialization(SqlResidencyTier tier) {
  switch (tier) {
    case SqlResidencyTier::hot: return "full_no_source";
    case SqlResidencyTier::warm: return "structure_only";
    case SqlResidencyTier::cold: return "path_only";
  }
  return "path_only";
}

// Folds the six roles into the two corpus role texts that classify_path also assigns. A value
// outside the enum counts as "external".
std::string_view repo_corpus_role(SqlRepoRole role) {
  switch (role) {
    case SqlRepoRole::product:
    case SqlRepoRole::workspace:
    case SqlRepoRole::internal_dependency: return "workspace";
    case SqlRepoRole::external_reference:
    case SqlRepoRole::archive:
    case SqlRepoRole::generated_build: return "external";
  }
  return "external";
}

// Describes what a policy results in, not the policy itself, so none reads as "unavailable".
// source_policy_from_value does not accept that word.
std::string_view source_policy_state(SqlSourcePolicy policy) {
  switch (policy) {
    case SqlSourcePolicy::inline_: return "inline";
    case SqlSourcePolicy::defer: return "deferred";
    case SqlSourcePolicy::none: return "unavailable";
  }
  return "deferred";
}

std::string_view residency_mode_name(SqlResidencyMode mode) {
  switch (mode) {
    case SqlResidencyMode::off: return "off";
    case SqlResidencyMode::report: return "report";
    case SqlResidencyMode::enforce: return "enforce";
  }
  return "off";
}

// The text is written to the tier columns, and count_residency selects on the literals "hot",
// "warm" and "cold". Changing a name here without changing those queries would make the counts
// miss rows.
std::string_view residency_tier_name(SqlResidencyTier tier) {
  switch (tier) {
    case SqlResidencyTier::hot: return "hot";
    case SqlResidencyTier::warm: return "warm";
    case SqlResidencyTier::cold: return "cold";
  }
  return "hot";
}

// classify_path stores this text as the materialization of external files that start cold, so a
// renamed value would sit beside old rows with the former name.
std::string_view cold_projection_name(SqlColdProjectionMode mode) {
  switch (mode) {
    case SqlColdProjectionMode::full: return "full";
    case SqlColdProjectionMode::full_no_source: return "full_no_source";
    case SqlColdProjectionMode::structure_only: return "structure_only";
    case SqlColdProjectionMode::path_only: return "path_only";
  }
  return "full";
}

// Unlike the other names here, these use dashes.
std::string_view traversal_scope_name(SqlTraversalScope scope) {
  switch (scope) {
    case SqlTraversalScope::resident: return "resident";
    case SqlTraversalScope::boundary: return "boundary";
    case SqlTraversalScope::include_cold: return "include-cold";
    case SqlTraversalScope::activate_cold: return "activate-cold";
  }
  return "include-cold";
}

std::string_view residency_trigger_name(SqlResidencyTrigger trigger) {
  switch (trigger) {
    case SqlResidencyTrigger::startup: return "startup";
    case SqlResidencyTrigger::manual: return "manual";
    case SqlResidencyTrigger::memory_pressure: return "memory_pressure";
    case SqlResidencyTrigger::after_request: return "after_request";
  }
  return "manual";
}

namespace {

// A count written as a decimal, kept at `floor` or above.
void set_count(std::uint64_t& count, std::string_view text, std::uint64_t floor) {
  // Text that does not parse leaves the count as it was, while a number below the floor is raised
  // to it. With a floor of 100, "50" gives 100 and "250" gives 250.
  if (auto n = support::parse_unsigned_decimal(text)) count = std::max<std::uint64_t>(*n, floor);
}

// One residency variable: its name, the older name read when the first is
// unset or not Unicode, and how its text lands in the options. A text the
// variable does not accept leaves the default.
struct ResidencyVariable {
  std::string_view name;
  // Empty when the variable has no older name.
  std::string_view fallback;
  // A plain function pointer suffices because the lambdas in the table capture nothing, and it
  // allows the table to be constexpr.
  void (*apply)(SqlResidencyOptions& o, std::string_view text);
};

// Each entry changes one field of the options, so their order does not matter. The value_or calls
// pass the field's current value, which is how a rejected text leaves the default in place.
constexpr ResidencyVariable kResidencyVariables[] = {
    {"QUOR_SQL_RESIDENCY", "",
     [](SqlResidencyOptions& o, std::string_view t) { o.mode = residency_mode_from_value(t).value_or(o.mode); }},
    {"QUOR_SQL_RESIDENCY_EXTERNAL_DEFAULT", "QUOR_SQL_EXTERNAL_DEFAULT_TIER",
     [](SqlResidencyOptions& o, std::string_view t) {
       o.external_default_tier = residency_tier_from_value(t).value_or(o.external_default_tier);
     }},
    {"QUOR_SQL_COLD_PROJECTION", "",
     [](SqlResidencyOptions& o, std::string_view t) {
       o.cold_projection = cold_projection_from_value(t).value_or(o.cold_projection);
     }},
    {"QUOR_SQL_TRAVERSAL_SCOPE", "",
     [](SqlResidencyOptions& o, std::string_view t) {
       o.traversal_scope = traversal_scope_from_value(t).value_or(o.traversal_scope);
     }},
    {"QUOR_SQL_COLD_BOUNDARY_FANOUT", "",
     [](SqlResidencyOptions& o, std::string_view t) { set_count(o.cold_boundary_fanout, t, 1); }},
    {"QUOR_SQL_RESIDENCY_BATCH_ROWS", "",
     [](SqlResidencyOptions& o, std::string_view t) { set_count(o.maintenance_batch_rows, t, 1); }},
    {"QUOR_SQL_RESIDENCY_INTERVAL_MS", "",
     [](SqlResidencyOptions& o, std::string_view t) { set_count(o.maintenance_interval_ms, t, 100); }},
    {"QUOR_SQL_RESIDENT_TARGET_RSS_MB", "",
     [](SqlResidencyOptions& o, std::string_view t) {
       constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
       // The variable is in megabytes and the field in kilobytes, so 512 becomes 524288. The limit
       // is tested by division before multiplying, as the product could wrap round to a small
       // target; anything too large becomes the maximum.
       if (auto n = support::parse_unsigned_decimal(t)) o.resident_target_rss_kb = *n > kMax / 1024 ? kMax : *n * 1024;
     }},
};

}  // namespace

// Starts from the default options and lets each variable that has text overwrite its own field.
// Bad text raises no error here.
SqlResidencyOptions SqlResidencyOptions::from_env_for_cli() {
  SqlResidencyOptions o;
  for (const ResidencyVariable& v : kResidencyVariables) {
    std::optional<std::string> text = support::env_text(v.name);
    // The older name is read only when the first gives no text. If the first is set to something
    // its parser rejects, the default stays and the older name is not consulted.
    if (!text && !v.fallback.empty()) text = support::env_text(v.fallback);
    if (text) v.apply(o, *text);
  }
  return o;
}

// Decides from the path text alone, without touching the database or the disk. For
// "external-repos/foo/src/a.c" the name is "foo", the prefix "external-repos/foo/" and the key
// "external-repos/foo". The tier argument affects external paths only, and the projection only
// those that start cold.
PathClassification classify_path(std::string_view path, SqlResidencyTier external_default_tier,
                                 SqlColdProjectionMode cold_projection) {
  PathClassification c;
  constexpr std::string_view kPrefix = "external-repos/";
  // The slash is part of the prefix, so "external-repos-old/a.c" is a workspace path. The match is
  // case-sensitive.
  if (!path.starts_with(kPrefix)) {
    c.repo_key = "workspace";
    c.corpus_role = "workspace";
    return c;
  }
  std::string_view rest = path.substr(kPrefix.size());
  // Without a further slash, find returns npos and substr takes the whole rest, so a file directly
  // in the folder, such as "external-repos/notes.txt", gets a repository named "notes.txt".
  std::string_view name = rest.substr(0, rest.find('/'));
  // Reached by "external-repos//a.c" or the bare prefix. The substitute keeps the key from ending
  // in an empty name, and such paths share the row of a folder really called "external".
  if (name.empty()) name = "external";
  c.path_prefix = std::string(kPrefix) + std::string(name) + "/";
  // The key is the prefix without its trailing slash.
  c.repo_key = c.path_prefix.substr(0, c.path_prefix.size() - 1);
  c.corpus_role = "external";
  c.tier = external_default_tier;
  // Only a cold start overrides the materialization and gives a reason. A hot or warm external
  // file keeps the defaults of PathClassification for both.
  if (external_default_tier == SqlResidencyTier::cold) {
    c.materialization = cold_projection_name(cold_projection);
    c.cold_reason = "external_default";
  }
  return c;
}

// Returns nullopt without an error when no row has the key. Callers run it right after
// insert_repo, where nullopt means that the insert was ignored because of a conflict on something
// other than this key.
support::Result<std::optional<std::int64_t>> repo_id_for_key(sql_index::Connection& connection,
                                                             std::string_view repo_key) {
  // The cached statement is borrowed from the connection and reused by later calls, unlike the
  // local statements elsewhere, so it must be handed back reset.
  QUOR_TRY(sql_index::Statement * lookup,
           connection.prepare_cached(R"sql(SELECT repo_id FROM repo_residency WHERE repo_key = ?1)sql"));
  QUOR_TRY_STATUS(lookup->bind_text(1, repo_key));
  QUOR_TRY(bool row, lookup->step());
  std::optional<std::int64_t> repo_id;
  if (row) repo_id = lookup->column_optional_int64(0);
  // The id has been copied out by now. Resetting ends the read, so that the statement neither
  // stays open on the table nor is found half-stepped by the next call.
  QUOR_TRY_STATUS(lookup->reset());
  return repo_id;
}

// Brings one file's row in line with its path and the current options. It upserts, so a tier,
// materialization or reason stored earlier is replaced, whereas the backfill touches only files
// that have no row.
support::Status record_file_residency_for_projection(sql_index::Connection& connection, std::int64_t file_id,
                                                     std::string_view path, const SqlResidencyOptions& residency) {
  if (residency.mode == SqlResidencyMode::off) return {};
  PathClassification c = classify_path(path, residency.external_default_tier, residency.cold_projection);
  std::int64_t at = current_ms_i64();
  // The repository row has to come first, because the lookup below needs it to find an id for the
  // file's row.
  QUOR_TRY_STATUS(insert_repo(connection, c, at));
  QUOR_TRY(std::optional<std::int64_t> repo_id, repo_id_for_key(connection, c.repo_key));
  // repo_id can be absent here when the repository insert was ignored; the file row is written all
  // the same. On conflict each column but the key is taken from the new values.
  QUOR_TRY(std::int64_t changed,
           connection.execute(R"sql(INSERT INTO file_residency( file_id, repo_id, tier, materialization, cold_reason, updated_at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(file_id) DO UPDATE SET repo_id = excluded.repo_id, tier = excluded.tier, materialization = excluded.materialization, cold_reason = excluded.cold_reason, updated_at_ms = excluded.updated_at_ms)sql",
                              file_id, repo_id, residency_tier_name(c.tier), c.materialization, c.cold_reason, at));
  (void)changed;
  return {};
}

namespace {

// Files with no residency row yet, a batch at a time in path order, get
// the row their path classifies to.
support::Status backfill_file_residency(sql_index::Connection& connection, const SqlResidencyOptions& residency,
                                        std::int64_t at, SqlResidencyReport& report) {
  // The paths are collected first and the query's scope is closed before any insert. Otherwise the
  // loop would write to file_residency while a SELECT that joins the same table was still being
  // stepped.
  std::vector<std::pair<std::int64_t, std::string>> missing;
  {
    // The left join leaves fr.file_id NULL exactly for files without a row. Files handled in one
    // pass drop out of the next, so repeated calls move on through the list without a stored
    // position.
    QUOR_TRY(sql_index::Statement stmt,
             connection.prepare(R"sql(SELECT f.file_id, f.path FROM files f LEFT JOIN file_residency fr ON fr.file_id = f.file_id WHERE fr.file_id IS NULL ORDER BY f.path ASC LIMIT ?1)sql"));
    // The environment reader already enforces 1, but options can also be filled in by code. A
    // limit of 0 would select nothing, and the backfill would never advance.
    std::uint64_t batch = std::max<std::uint64_t>(residency.maintenance_batch_rows, 1);
    // SQLite takes a signed limit and treats a negative one as no limit. Capping at INT64_MAX
    // keeps a huge unsigned value from turning negative in the cast.
    QUOR_TRY_STATUS(stmt.bind_int64(1, static_cast<std::int64_t>(std::min<std::uint64_t>(batch, INT64_MAX))));
    while (true) {
      QUOR_TRY(bool row, stmt.step());
      if (!row) break;
      missing.emplace_back(stmt.column_int64(0), stmt.column_text(1));
    }
  }
  // Holds the keys already warned about in this pass. Three files under one conflicting prefix
  // give three rows but a single warning.
  std::set<std::string> prefix_conflicts;
  for (const auto& [file_id, path] : missing) {
    PathClassification c = classify_path(path, residency.external_default_tier, residency.cold_projection);
    // Runs for each file, though many share a repository; after the first, the insert is simply
    // ignored.
    QUOR_TRY_STATUS(insert_repo(connection, c, at));
    // No row: another key holds the prefix. The file is still written, as
    // the projection writes it, so that later files are not held up.
    QUOR_TRY(std::optional<std::int64_t> repo_id, repo_id_for_key(connection, c.repo_key));
    // The order of the test matters: the key is recorded only when the id is missing, and second
    // is true only the first time it is added.
    if (!repo_id && prefix_conflicts.insert(c.repo_key).second) {
      report.warnings.push_back("residency_repo_prefix_conflict:" + c.repo_key);
    }
    QUOR_TRY(std::int64_t changed,
             connection.execute(R"sql(INSERT OR IGNORE INTO file_residency( file_id, repo_id, tier, materialization, cold_reason, updated_at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql",
                                file_id, repo_id, residency_tier_name(c.tier), c.materialization, c.cold_reason, at));
    (void)changed;
    ++report.rows_backfilled;
  }
  return {};
}

// The counts of files, repositories, tiers, materializations and parse
// states the report shows.
support::Status count_residency(sql_index::Connection& connection, SqlResidencyReport& report) {
  QUOR_TRY(std::int64_t files, connection.query_int64(R"sql(SELECT COUNT(*) FROM files)sql"));
  // GLOB is case-sensitive and its star also matches slashes, so this selects the same paths that
  // classify_path treats as external. The literal repeats that function's prefix, and the two must
  // change together.
  QUOR_TRY(std::int64_t external,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM files WHERE path GLOB 'external-repos/*')sql"));
  report.files_seen = clamp_count(files);
  report.external_files = clamp_count(external);
  // The two counts come from separate queries, so the subtraction is guarded against wrapping
  // below zero. Ten files with three external give seven.
  report.workspace_files = report.files_seen > report.external_files ? report.files_seen - report.external_files : 0;
  QUOR_TRY(std::int64_t repos, connection.query_int64(R"sql(SELECT COUNT(*) FROM repo_residency)sql"));
  report.repos_seen = clamp_count(repos);
  // Counts residency rows, not files. While files still wait for a backfill, the three tiers add
  // up to less than files_seen.
  const char* tier_sql = R"sql(SELECT COUNT(*) FROM file_residency WHERE tier = ?1)sql";
  QUOR_TRY(std::int64_t hot, connection.query_int64(tier_sql, std::string_view("hot")));
  QUOR_TRY(std::int64_t warm, connection.query_int64(tier_sql, std::string_view("warm")));
  QUOR_TRY(std::int64_t cold, connection.query_int64(tier_sql, std::string_view("cold")));
  report.hot_files = clamp_count(hot);
  report.warm_files = clamp_count(warm);
  report.cold_files = clamp_count(cold);
  // The groups are whatever texts the column holds, so names written under earlier options show up
  // beside the current ones.
  QUOR_TRY(report.materialization_counts,
           count_group(connection, R"sql(SELECT materialization, COUNT(*) FROM file_residency GROUP BY materialization)sql"));
  QUOR_TRY(report.parse_status_counts,
           count_group(connection, R"sql(SELECT parse_status, COUNT(*) FROM files GROUP BY parse_status)sql"));
  return {};
}

}  // namespace

support::Result<SqlResidencyReport> maintain_resident_set(sql_index::Connection& connection,
                                                          const std::filesystem::path& repo_root,
                                                          const SqlResidencyOptions& residency,
                                                          SqlResidencyTrigger trigger) {
  (void)repo_root;
  // Taken once, so the rows added in this pass carry the same timestamp.
  std::int64_t at = current_ms_i64();
  SqlResidencyReport report;
  report.mode = std::string(residency_mode_name(residency.mode));
  report.trigger = std::string(residency_trigger_name(trigger));
  report.maintenance_batch_rows = residency.maintenance_batch_rows;
  report.target_rss_kb = residency.resident_target_rss_kb;
  report.local_artifact_writes = residency.mode != SqlResidencyMode::off;

  // Has to precede the counts, which would otherwise miss the rows just added. One call handles at
  // most one batch: with a batch of 500 and 1200 files without rows, three calls add 500, 500 and
  // 200.
  QUOR_TRY_STATUS(backfill_file_residency(connection, residency, at, report));
  QUOR_TRY_STATUS(count_residency(connection, report));
  if (residency.mode == SqlResidencyMode::report) report.warnings.push_back("report_only_no_residency_policy_enforced");
  if (residency.mode != SqlResidencyMode::off) {
    QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA shrink_memory; PRAGMA wal_checkpoint(PASSIVE);)sql"));
  }
  return report;
}

}  // namespace residency

namespace residency {

namespace {

// An empty map becomes an empty object. Keys are set in the map's sorted order, so equal counts
// are added in the same order each time.
support::json::Value count_object(const std::map<std::string, std::uint64_t>& counts) {
  support::json::Value v = support::json::Value::object();
  for (const auto& [key, n] : counts) v.set(key, n);
  return v;
}

}  // namespace

namespace {

// Ties each JSON key to its report member, so a new member stays out of the output until it is
// listed here. The two count maps go through count_object; the other fields need no encoder of
// their own.
constexpr auto residency_report_fields = support::json::fields(
    support::json::field("op", &SqlResidencyReport::op), support::json::field("mode", &SqlResidencyReport::mode),
    support::json::field("trigger", &SqlResidencyReport::trigger),
    support::json::field("filesSeen", &SqlResidencyReport::files_seen),
    support::json::field("workspaceFiles", &SqlResidencyReport::workspace_files),
    support::json::field("externalFiles", &SqlResidencyReport::external_files),
    support::json::field("hotFiles", &SqlResidencyReport::hot_files),
    support::json::field("warmFiles", &SqlResidencyReport::warm_files),
    support::json::field("coldFiles", &SqlResidencyReport::cold_files),
    support::json::field("reposSeen", &SqlResidencyReport::repos_seen),
    support::json::field("rowsBackfilled", &SqlResidencyReport::rows_backfilled),
    support::json::field("maintenanceBatchRows", &SqlResidencyReport::maintenance_batch_rows),
    support::json::field("targetRssKb", &SqlResidencyReport::target_rss_kb),
    support::json::field("materializationCounts", &SqlResidencyReport::materialization_counts).encode(count_object),
    support::json::field("parseStatusCounts", &SqlResidencyReport::parse_status_counts).encode(count_object),
    support::json::field("sourceWrites", &SqlResidencyReport::source_writes),
    support::json::field("localArtifactWrites", &SqlResidencyReport::local_artifact_writes),
    support::json::field("warnings", &SqlResidencyReport::warnings));

}  // namespace

support::json::Value to_json(const SqlResidencyReport& r) {
  return support::json::write_record(r, residency_report_fields);
}

}  // namespace residency
