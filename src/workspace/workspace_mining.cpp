// Workspace mining: similar code, reuse families and cross-repository dead
// code over the member shards of an index set.
//
// The three operations share one start: the kill switch, the catalog, the
// effective limit and scope, and a member ingest (refresh off) that builds
// missing shards. After that nothing fails the operation: a member's
// problem ends in its receipt or in one warning. Shards are opened
// read-only, one at a time, and closed before the next; the heavy filtering
// (shared terms, shape counts, imported names) runs inside SQLite.
#include "workspace/workspace_mining.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "index_build/symbol_terms.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/sqlite.h"
#include "support/record.h"
#include "workspace/workspace_mining_p.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;

// ---- shared pieces ----------------------------------------------------------------

std::set<std::string> signature_tokens(std::string_view text) {
  std::set<std::string> out;
  std::string token;
  // Single-character tokens are dropped here, so the "a" in "fn parse(a: &str)" leaves no entry.
  // The token is cleared either way, so a dropped one can't run into the next.
  auto finish = [&] {
    if (token.size() >= 2) out.insert(token);
    token.clear();
  };
  // Reading each byte as unsigned keeps the bytes from 128 up positive, so they fail all the range
  // tests and land in the else branch.
  for (unsigned char c : text) {
    // Bytes of a multi-byte UTF-8 character are never ASCII, so each ends
    // the token just as the decoded character would.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      token.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      token.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      finish();
    }
  }
  // A token that runs to the end of the text has no separator after it, so without this last call
  // "-> Vec" would lose "vec".
  finish();
  return out;
}

// Counts the overlap and derives the union from it as |a| + |b| - both. Sets of 4 and 3 terms
// sharing 2 give 2 / (4 + 3 - 2) = 0.4. The early return is what prevents 0 / 0 when neither set
// has a term.
double jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() && b.empty()) return 0.0;
  std::uint64_t both = 0;
  for (const std::string& s : a) both += b.count(s);
  std::uint64_t either = a.size() + b.size() - both;
  return static_cast<double>(both) / static_cast<double>(either);
}

std::vector<std::string> report_only_safety_language() {
  return {"report_only_no_destructive_actions", "candidates_require_verification_before_any_removal",
          "cross_repo_evidence_is_local_belief_not_team_truth"};
}

namespace mining_detail {

// The kill switch is tested before the catalog is read, so a disabled index returns its error
// without loading anything. These two checks are the only errors that similar_code_sql passes on
// to its caller.
support::Result<MiningStart> mining_start(const fs::path& artifact_root, const std::optional<std::string>& set_key,
                                          std::uint64_t limit, std::optional<SqlWorkspaceQueryScope> scope) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(SqlWorkspaceCatalog catalog, load_workspace_catalog(artifact_root, set_key));
  MiningStart start;
  // The default scope has to be taken before the catalog is moved into `start` below.
  start.scope = scope.value_or(catalog.default_scope);
  // Keeps the limit within 1 to 1000: 0 becomes 1 and 5000 becomes 1000. Later steps rely on this
  // bound when they multiply the limit.
  start.limit = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 1000);
  start.catalog = std::move(catalog);
  return start;
}

// The result is dropped on purpose: a failed ingest must not end the operation. A member left
// without a shard is filtered out later by the file test.
void ingest_members(const fs::path& artifact_root, const std::optional<std::string>& set_key) {
  (void)workspace_ingest_member_sql(artifact_root, set_key, std::nullopt, false, 50000);
}

bool queried_at_scope(const SqlWorkspaceMember& member, SqlWorkspaceQueryScope scope) {
  return member_participation(member, scope).participation == "queried";
}

// The error_code overload doesn't throw, so a path that can't be examined counts as missing rather
// than raising out of the operation.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Builds the text that goes between the parentheses of an SQL `IN (...)`. The returned text also
// tells bind_in_list how to bind, so the same string must be passed to both. `first_index` must be
// the next free parameter number, because SQLite numbers a plain "?" one above the highest used so
// far.
std::string in_list(std::size_t count, int first_index, const sql_index::Connection& db) {
  // Passing -1 reads the connection's current variable limit without changing it.
  int max_variables = sqlite3_limit(db.raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // `IN (NULL)` matches no row, so an empty list stays valid SQL and needs no binding.
  if (count == 0) return "NULL";
  // The left side is the highest parameter number the list would use: 3 values starting at index 2
  // reach 4. Past the connection's limit the statement would not prepare, so all values travel as
  // one JSON array in a single parameter.
  if (count + static_cast<std::size_t>(first_index) - 1 > static_cast<std::size_t>(max_variables)) {
    return R"sql(SELECT value FROM json_each(?)sql" + std::to_string(first_index) + ")";
  }
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += "?";
  }
  return out;
}

// Must be given the exact text in_list returned for the same values. The prefix decides between
// one JSON array at `first_index` and one parameter per value from `first_index` upward. With no
// values nothing is bound, which fits the "NULL" list.
support::Status bind_in_list(sql_index::Statement& stmt, int first_index, const std::vector<std::string>& values,
                             std::string_view sql_list) {
  if (sql_list.starts_with(R"sql(SELECT value FROM json_each)sql")) {
    json::Value array = json::array_of(values);
    return stmt.bind(first_index, json::to_compact(array));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    QUOR_TRY_STATUS(stmt.bind(first_index + static_cast<int>(i), values[i]));
  }
  return {};
}

}  // namespace mining_detail

using namespace mining_detail;

namespace {

// These tables tie the JSON keys of the report to the struct members. The key strings are part of
// the output, so renaming a C++ member is harmless but changing a string alters what readers of
// the report see.
constexpr auto similar_target_fields = json::fields(
    json::field("repoId", &SqlSimilarTarget::repo_id), json::field("stableKey", &SqlSimilarTarget::stable_key),
    json::field("displayName", &SqlSimilarTarget::display_name), json::field("path", &SqlSimilarTarget::path).if_set(),
    json::field("termCount", &SqlSimilarTarget::term_count), json::field("termSource", &SqlSimilarTarget::term_source));

constexpr auto similar_hit_fields = json::fields(
    json::field("repoId", &SqlSimilarHit::repo_id), json::field("path", &SqlSimilarHit::path),
    json::field("tier", &SqlSimilarHit::tier), json::field("stableKey", &SqlSimilarHit::stable_key),
    json::field("displayName", &SqlSimilarHit::display_name),
    json::field("symbolKind", &SqlSimilarHit::symbol_kind).if_set(),
    json::field("startLine", &SqlSimilarHit::start_line).if_set(),
    json::field("similarity", &SqlSimilarHit::similarity), json::field("sharedTerms", &SqlSimilarHit::shared_terms),
    json::field("signature", &SqlSimilarHit::signature).if_set());

constexpr auto similar_code_report_fields = json::fields(
    json::field("op", &SqlSimilarCodeReport::op), json::field("setKey", &SqlSimilarCodeReport::set_key).if_set(),
    json::field("scope", &SqlSimilarCodeReport::scope), json::field("target", &SqlSimilarCodeReport::target).if_set(),
    json::field("resultCount", &SqlSimilarCodeReport::result_count),
    json::field("results", &SqlSimilarCodeReport::results), json::field("members", &SqlSimilarCodeReport::members),
    json::field("sourceWrites", &SqlSimilarCodeReport::source_writes),
    json::field("warnings", &SqlSimilarCodeReport::warnings));

}  // namespace

json::Value to_json(const SqlSimilarTarget& t) { return json::write_record(t, similar_target_fields); }

json::Value to_json(const SqlSimilarHit& h) { return json::write_record(h, similar_hit_fields); }

json::Value to_json(const SqlSimilarCodeReport& r) { return json::write_record(r, similar_code_report_fields); }

// ---- similar code ------------------------------------------------------------------

namespace {

// An absent line stays absent, while a negative one becomes 0. Without the clamp, the cast would
// turn -1 into a huge unsigned number.
std::optional<std::uint64_t> line_at_least_zero(std::optional<std::int64_t> line) {
  if (!line) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*line, 0));
}

bool hot_or_warm(std::string_view tier_text) {
  auto tier = residency::residency_tier_from_value(tier_text);
  return tier == residency::SqlResidencyTier::hot || tier == residency::SqlResidencyTier::warm;
}

// Pairs a member with its database path, so that catalog members and the standalone home
// repository go through the same search code.
struct SimilarMember {
  SqlWorkspaceMember member;
  fs::path db;
};

// The member that stands for the home repository when the catalog is empty.
SimilarMember standalone_member(const fs::path& artifact_root) {
  SqlWorkspaceMember m;
  m.member_key = "repo";
  fs::path root = artifact_root;
  // The repository root is taken as two levels above the artifact directory: "a/b/c" gives "a".
  // When there are not two levels to climb, the artifact directory itself stands in.
  if (artifact_root.has_parent_path() && artifact_root.parent_path().has_parent_path()) {
    root = artifact_root.parent_path().parent_path();
  }
  m.root = root.string();
  m.role = "workspace";
  // The tier has an effect on results: "hot" passes hot_or_warm, so hits from the home repository
  // keep their signatures.
  m.tier = "hot";
  m.projection = "full";
  m.source_policy = "defer";
  m.bfs_scope = "active";
  return {m, artifact_root / sql_index::artifacts::kSqliteFile};
}

// `node_id` is a row id of the shard the target was found in and means nothing in another member's
// shard.
struct FoundTarget {
  std::int64_t node_id = 0;
  SqlSimilarTarget target;
};

// Looks in one shard only. A given stable key decides the lookup alone: if it has no match,
// `query` is not tried. A failed prepare, bind or step gives the same empty result as no match, so
// the caller simply goes on to the next member.
std::optional<FoundTarget> find_target(sql_index::Connection& db, const std::string& member_key,
                                       const std::optional<std::string>& stable_key,
                                       const std::optional<std::string>& query) {
  FoundTarget found;
  found.target.repo_id = member_key;
  std::optional<std::string> path;
  if (stable_key) {
    // The LEFT JOIN lets a node without a file row still be found; its path is then left unset.
    auto stmt = db.prepare(
        R"sql(SELECT n.node_id, n.display_name, f.path FROM nodes n LEFT JOIN files f ON f.file_id = n.file_id WHERE n.stable_key = ?1 LIMIT 1)sql");
    if (!stmt || !stmt->bind(1, *stable_key).ok()) return std::nullopt;
    auto row = stmt->step();
    if (!row.ok() || !*row) return std::nullopt;
    found.node_id = stmt->column_int64(0);
    found.target.stable_key = *stable_key;
    found.target.display_name = stmt->column_text(1);
    path = stmt->column_optional_text(2);
  } else if (query) {
    // Several symbols can share a normalised name. Ordering by path and then start line makes the
    // choice repeatable: the earliest symbol in the first path wins.
    auto stmt = db.prepare(
        R"sql(SELECT n.node_id, n.stable_key, n.display_name, f.path FROM symbols s JOIN nodes n ON n.node_id = s.node_id JOIN files f ON f.file_id = s.file_id WHERE s.name_norm = ?1 ORDER BY f.path ASC, s.start_line ASC LIMIT 1)sql");
    if (!stmt || !stmt->bind(1, index_build::normalize_term(*query)).ok()) return std::nullopt;
    auto row = stmt->step();
    if (!row.ok() || !*row) return std::nullopt;
    found.node_id = stmt->column_int64(0);
    found.target.stable_key = stmt->column_text(1);
    found.target.display_name = stmt->column_text(2);
    path = stmt->column_optional_text(3);
  } else {
    return std::nullopt;
  }
  // Paths carry the member key, as in "repo:src/a.cpp", since the same relative path may occur in
  // several members.
  if (path) found.target.path = member_key + ":" + *path;
  return found;
}

// Runs a prepared term query for one node. The reset comes first because callers reuse one
// statement for many nodes, and SQLite refuses to bind to a statement that is still in the middle
// of a run.
support::Result<std::set<std::string>> node_terms(sql_index::Statement& stmt, std::int64_t node_id) {
  QUOR_TRY_STATUS(stmt.reset());
  QUOR_TRY_STATUS(stmt.bind(1, node_id));
  std::set<std::string> terms;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    terms.insert(stmt.column_text(0));
  }
  return terms;
}

// The target's terms: its `symbol_terms`, else the tokens of its signature
// and display name.
std::set<std::string> target_terms(sql_index::Connection& db, const FoundTarget& found, std::string& source) {
  // A failed prepare, a read error and a node without rows all lead to the fallback below, so the
  // target can still be searched for in members that do have terms.
  auto stmt = db.prepare(R"sql(SELECT term FROM symbol_terms WHERE node_id = ?1)sql");
  if (stmt) {
    auto terms = node_terms(*stmt, found.node_id);
    if (terms.ok() && !terms->empty()) {
      source = "symbol_terms";
      return std::move(terms).value();
    }
  }
  std::string signature;
  auto text = db.query_optional_text(R"sql(SELECT signature FROM symbols WHERE node_id = ?1 LIMIT 1)sql", found.node_id);
  if (text.ok() && *text) signature = **text;
  std::set<std::string> terms = signature_tokens(signature);
  // The display name is cut by the same tokeniser, which does not split at capitals: "parseFile"
  // adds the single term "parsefile". Terms already in the signature are not duplicated.
  terms.merge(signature_tokens(found.target.display_name));
  source = "name_signature_fallback";
  return terms;
}

// One member's hits, in row order, or the error that discards them.
// A node sharing terms with the target, before its similarity is scored.
struct SharedTermRow {
  // Kept beside the hit rather than in it: the id serves to skip the target and to load the node's
  // terms, and is not reported.
  std::int64_t node_id;
  SqlSimilarHit hit;
};

// The member's nodes sharing the most of the target's terms (one of up to
// three, else two), four times the limit at most.
support::Result<std::vector<SharedTermRow>> shared_term_rows(sql_index::Connection& db, const SqlWorkspaceMember& m,
                                                             const std::set<std::string>& target, std::uint64_t limit) {
  std::vector<std::string> terms(target.begin(), target.end());
  // A target with 3 terms accepts nodes sharing just 1, one with 4 terms needs 2. A fixed minimum
  // of 2 would leave a one-term target without any match.
  std::uint64_t minimum = terms.size() <= 3 ? 1 : 2;
  std::string list = in_list(terms.size(), 1, db);
  // Terms are bound as parameters; only the two computed integers are written into the text. Four
  // times the limit is fetched because the final order differs from the order by shared terms. For
  // a 4-term target, a node sharing 4 of its 20 terms scores 4/20 = 0.2, while one sharing both of
  // its 2 terms scores 2/4 = 0.5. Nodes without a symbol row stay in, with kind, line and
  // signature unset.
  std::string sql =
      R"sql(SELECT n.node_id, n.stable_key, n.display_name, f.path, s.kind, s.start_line, s.signature, COUNT(DISTINCT t.term) AS shared FROM symbol_terms t JOIN nodes n ON n.node_id = t.node_id JOIN files f ON f.file_id = t.file_id LEFT JOIN symbols s ON s.node_id = n.node_id WHERE t.term IN ()sql" +
      list + R"sql() GROUP BY n.node_id HAVING shared >= )sql" + std::to_string(minimum) +
      R"sql( ORDER BY shared DESC LIMIT )sql" + std::to_string(4 * limit);
  QUOR_TRY(sql_index::Statement stmt, db.prepare(sql));
  QUOR_TRY_STATUS(bind_in_list(stmt, 1, terms, list));
  std::vector<SharedTermRow> rows;
  while (true) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    SharedTermRow r;
    r.node_id = stmt.column_int64(0);
    r.hit.repo_id = m.member_key;
    r.hit.stable_key = stmt.column_text(1);
    r.hit.display_name = stmt.column_text(2);
    r.hit.path = m.member_key + ":" + stmt.column_text(3);
    r.hit.tier = m.tier;
    r.hit.symbol_kind = stmt.column_optional_text(4);
    r.hit.start_line = line_at_least_zero(stmt.column_optional_int64(5));
    r.hit.signature = stmt.column_optional_text(6);
    r.hit.shared_terms = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.column_int64(7), 0));
    rows.push_back(std::move(r));
  }
  return rows;
}

// Scores the preselected rows of one member. An error at any step returns instead of the hits
// gathered so far, so a member contributes either its full list or nothing.
support::Result<std::vector<SqlSimilarHit>> similar_hits_in(sql_index::Connection& db, const SqlWorkspaceMember& m,
                                                            const std::set<std::string>& target,
                                                            std::optional<std::int64_t> skip_node,
                                                            std::uint64_t limit) {
  QUOR_TRY(std::vector<SharedTermRow> rows, shared_term_rows(db, m, target, limit));
  bool signatures = hot_or_warm(m.tier);
  // Prepared once and rerun for each row, which saves parsing the same query up to 4 x limit
  // times.
  QUOR_TRY(sql_index::Statement terms_stmt, db.prepare(R"sql(SELECT term FROM symbol_terms WHERE node_id = ?1)sql"));
  std::vector<SqlSimilarHit> hits;
  for (SharedTermRow& r : rows) {
    if (skip_node && *skip_node == r.node_id) continue;
    QUOR_TRY(std::set<std::string> candidate, node_terms(terms_stmt, r.node_id));
    double similarity = jaccard(target, candidate);
    // A matching signature adds at most 0.1, so it mainly separates close candidates: 0.6 on terms
    // with 0.5 on the signature gives 0.65. The sum is not capped and can reach 1.1.
    if (r.hit.signature) similarity += 0.1 * jaccard(target, signature_tokens(*r.hit.signature));
    r.hit.similarity = similarity;
    // The signature is removed only after it has been scored. Members outside the hot and warm
    // tiers therefore rank by the same formula but don't show the text.
    if (!signatures) r.hit.signature.reset();
    hits.push_back(std::move(r.hit));
  }
  return hits;
}

// The members whose shard exists and which the scope queries; the home
// repository alone when the catalog has no members.
std::vector<SimilarMember> queryable_members(const fs::path& artifact_root, const MiningStart& start,
                                             SqlSimilarCodeReport& report) {
  std::vector<SimilarMember> members;
  if (start.catalog.members.empty()) {
    report.warnings.push_back("no_index_set_members_single_shard_mode");
    members.push_back(standalone_member(artifact_root));
  } else {
    for (const SqlWorkspaceMember& m : start.catalog.members) members.push_back({m, shard_db_path(m)});
  }
  std::vector<SimilarMember> queryable;
  for (SimilarMember& m : members) {
    // The standalone member passes through the same two tests, so a home repository without a
    // database file also yields an empty list. Members dropped here get no receipt in the report.
    if (queried_at_scope(m.member, start.scope) && file_exists(m.db)) queryable.push_back(std::move(m));
  }
  return queryable;
}

// The target as the first member that holds it finds it, and its terms.
struct LocatedTarget {
  // `member` is an index into the queryable list and has meaning only while `found` is set; its
  // default 0 does not point to a match.
  std::optional<FoundTarget> found;
  std::size_t member = 0;
  std::set<std::string> terms;
};

LocatedTarget locate_target(const std::vector<SimilarMember>& queryable, const std::optional<std::string>& stable_key,
                            const std::optional<std::string>& query) {
  LocatedTarget out;
  // Stops at the first member that holds the target, so catalog order decides when several do. A
  // shard that won't open is passed over silently here; member_similar_hits tries it again and
  // records the error.
  for (std::size_t i = 0; i < queryable.size() && !out.found; ++i) {
    auto db = sql_index::Connection::open(queryable[i].db, sql_index::OpenMode::read_only);
    if (!db) continue;
    out.found = find_target(*db, queryable[i].member.member_key, stable_key, query);
    if (!out.found) continue;
    out.member = i;
    // Must run while this member's connection is open, because the node id is looked up in the
    // same shard. The call also fills in the target's term source through its last argument.
    out.terms = target_terms(*db, *out.found, out.found->target.term_source);
  }
  return out;
}

// Every queryable member's hits (the target itself left out), with a
// receipt per member.
std::vector<SqlSimilarHit> member_similar_hits(const std::vector<SimilarMember>& queryable,
                                               const LocatedTarget& located, std::uint64_t limit,
                                               SqlSimilarCodeReport& report) {
  std::vector<SqlSimilarHit> hits;
  for (std::size_t i = 0; i < queryable.size(); ++i) {
    const SqlWorkspaceMember& m = queryable[i].member;
    // Starts as a successful receipt with no hits, zero duration and no warning; the branches
    // below change only what differs. The values are positional, so their order must follow the
    // struct's fields.
    SqlWorkspaceMemberReceipt receipt{m.member_key, m.root, m.role, m.tier, "queried", 0, 0.0, std::nullopt};
    query::Stopwatch clock;
    auto db = sql_index::Connection::open(queryable[i].db, sql_index::OpenMode::read_only);
    if (!db) {
      receipt.participation = "error";
      report.members.push_back(std::move(receipt));
      continue;
    }
    std::optional<std::int64_t> skip;
    // Only the target's own shard gets a node to skip. The same number in another shard belongs to
    // an unrelated node, which would otherwise be lost from the results.
    if (i == located.member) skip = located.found->node_id;
    auto member_hits = similar_hits_in(*db, m, located.terms, skip, limit);
    if (member_hits.ok()) {
      receipt.result_count = member_hits->size();
      std::move(member_hits->begin(), member_hits->end(), std::back_inserter(hits));
    } else {
      // The member stays "queried" with 0 results and one fixed warning, whichever step of
      // similar_hits_in failed. The search goes on with the next member.
      receipt.warning = "symbol_terms_not_materialized_or_schema_stale";
    }
    receipt.duration_ms = clock.elapsed_ms();
    report.members.push_back(std::move(receipt));
  }
  return hits;
}

// Most similar first, then most shared terms, then by path; at most `limit`.
void rank_similar_hits(std::vector<SqlSimilarHit>& hits, std::uint64_t limit) {
  // Comparing similarity in both directions lets equal scores fall through to the next key without
  // testing doubles for equality. Hits equal on all three keys keep the order in which the members
  // were searched.
  std::stable_sort(hits.begin(), hits.end(), [](const SqlSimilarHit& a, const SqlSimilarHit& b) {
    if (a.similarity > b.similarity) return true;
    if (b.similarity > a.similarity) return false;
    if (a.shared_terms != b.shared_terms) return a.shared_terms > b.shared_terms;
    return a.path < b.path;
  });
  // The cut comes after hits of all members are sorted together, so the limit holds for the whole
  // report and one member may fill all of it.
  if (hits.size() > limit) hits.resize(limit);
}

}  // namespace

// Locates the target, gathers hits per member, then ranks them. The early exits return a normal
// report with a warning, and what is filled in shows how far it got: no target if none was found,
// a target but no member receipts if it has no terms.
support::Result<SqlSimilarCodeReport> similar_code_sql(const fs::path& artifact_root,
                                                       const std::optional<std::string>& set_key,
                                                       const std::optional<std::string>& stable_key,
                                                       const std::optional<std::string>& query, std::uint64_t limit,
                                                       std::optional<SqlWorkspaceQueryScope> scope) {
  QUOR_TRY(MiningStart start, mining_start(artifact_root, set_key, limit, scope));
  // Has to come before queryable_members, whose file test would otherwise drop members whose
  // shards are only built by this ingest. An empty catalog has no members to ingest.
  if (!start.catalog.members.empty()) ingest_members(artifact_root, set_key);

  SqlSimilarCodeReport report;
  report.set_key = start.catalog.set_key;
  report.scope = std::string(workspace_query_scope_name(start.scope));

  std::vector<SimilarMember> queryable = queryable_members(artifact_root, start, report);
  if (queryable.empty()) {
    report.warnings.push_back("no_queryable_members_at_scope");
    return report;
  }
  LocatedTarget located = locate_target(queryable, stable_key, query);
  if (!located.found) {
    report.warnings.push_back("target_not_found_in_any_queryable_member");
    return report;
  }
  // Set before the empty check so that a target without terms is still reported, with a count of
  // 0.
  located.found->target.term_count = located.terms.size();
  if (located.terms.empty()) {
    // target_terms names the fallback as the source even when it yields no tokens, so the name is
    // cleared to show that no source supplied terms.
    located.found->target.term_source.clear();
    report.warnings.push_back("target_has_no_terms_or_signature");
    report.target = located.found->target;
    return report;
  }
  report.target = located.found->target;

  // Uses the clamped `start.limit`, not the raw argument, which may be 0 or far too large.
  std::vector<SqlSimilarHit> hits = member_similar_hits(queryable, located, start.limit, report);
  rank_similar_hits(hits, start.limit);
  // Counted after ranking has cut the list and before the move empties it, so it equals the number
  // of results returned and not the number of matches found.
  report.result_count = hits.size();
  report.results = std::move(hits);
  return report;
}

}  // namespace workspace
