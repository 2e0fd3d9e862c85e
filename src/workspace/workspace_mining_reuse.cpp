// Reuse families: shapes (symbol kind, normalised name) that at least two
// members define each on their own. One aggregate query per shard counts
// the shapes; only the best 2 x limit shapes go on to the reference pass,
// whose names are bound in chunks of 200. The families can be kept as code
// patterns of kind "reuse" in the home index.
#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "residency/residency.h"
#include "support/record.h"
#include "workspace/workspace_mining.h"
#include "workspace/workspace_mining_p.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace mining_detail;

// Compares the whole normalised name, so "handle" is generic while "handlerequest" is not.
// member_shapes drops the generic ones before they are tallied, which keeps such common names from
// forming families. The array size has to follow the list: a larger size would add empty names.
bool is_generic_stem(std::string_view name_norm) {
  static constexpr std::array<std::string_view, 17> kStems = {
      "get",    "new",    "run",    "set",    "init",    "main",     "test",       "index",  "setup",
      "create", "delete", "handle", "render", "update", "default", "tostring", "constructor"};
  return std::find(kStems.begin(), kStems.end(), name_norm) != kStems.end();
}

namespace {

constexpr auto reuse_family_ref_fields = json::fields(
    json::field("repoId", &SqlWorkspaceReuseFamilyRef::repo_id), json::field("path", &SqlWorkspaceReuseFamilyRef::path),
    json::field("stableKey", &SqlWorkspaceReuseFamilyRef::stable_key),
    json::field("displayName", &SqlWorkspaceReuseFamilyRef::display_name),
    json::field("startLine", &SqlWorkspaceReuseFamilyRef::start_line).if_set(),
    json::field("signature", &SqlWorkspaceReuseFamilyRef::signature).if_set());

constexpr auto reuse_family_fields = json::fields(
    json::field("shapeKey", &SqlWorkspaceReuseFamily::shape_key),
    json::field("displayName", &SqlWorkspaceReuseFamily::display_name),
    json::field("symbolKind", &SqlWorkspaceReuseFamily::symbol_kind),
    json::field("repoSpread", &SqlWorkspaceReuseFamily::repo_spread),
    json::field("symbolCount", &SqlWorkspaceReuseFamily::symbol_count),
    json::field("signatureSimilarity", &SqlWorkspaceReuseFamily::signature_similarity),
    json::field("score", &SqlWorkspaceReuseFamily::score), json::field("refs", &SqlWorkspaceReuseFamily::refs),
    json::field("memoryStatus", &SqlWorkspaceReuseFamily::memory_status),
    json::field("belief", &SqlWorkspaceReuseFamily::belief));

// familyCount is the number after the cut to the limit, and patternsWritten stays apart from
// localArtifactWrites, which recording the workspace activity can also turn on.
constexpr auto reuse_report_fields = json::fields(
    json::field("op", &SqlWorkspaceReuseReport::op), json::field("setKey", &SqlWorkspaceReuseReport::set_key).if_set(),
    json::field("scope", &SqlWorkspaceReuseReport::scope),
    json::field("memberCount", &SqlWorkspaceReuseReport::member_count),
    json::field("queriedMemberCount", &SqlWorkspaceReuseReport::queried_member_count),
    json::field("familyCount", &SqlWorkspaceReuseReport::family_count),
    json::field("families", &SqlWorkspaceReuseReport::families),
    json::field("patternsWritten", &SqlWorkspaceReuseReport::patterns_written),
    json::field("members", &SqlWorkspaceReuseReport::members),
    json::field("sourceWrites", &SqlWorkspaceReuseReport::source_writes),
    json::field("localArtifactWrites", &SqlWorkspaceReuseReport::local_artifact_writes),
    json::field("safetyLanguage", &SqlWorkspaceReuseReport::safety_language),
    json::field("warnings", &SqlWorkspaceReuseReport::warnings));

}  // namespace

json::Value to_json(const SqlWorkspaceReuseFamilyRef& r) { return json::write_record(r, reuse_family_ref_fields); }

json::Value to_json(const SqlWorkspaceReuseFamily& f) { return json::write_record(f, reuse_family_fields); }

json::Value to_json(const SqlWorkspaceReuseReport& r) { return json::write_record(r, reuse_report_fields); }

// Mean Jaccard overlap over the pairs of signature token sets, from 0 to 1. The sets {a, b}, {a,
// b} and {a, c} give 1, 1/3 and 1/3, so 5/9 or about 0.56.
double reuse_signature_similarity(const std::vector<SqlWorkspaceReuseFamilyRef>& refs) {
  std::vector<std::set<std::string>> sets;
  for (const SqlWorkspaceReuseFamilyRef& r : refs) {
    // Eight sets bound the work to 28 pairs. The first usable references win, and since members
    // are appended one after another, the earlier members of the catalog carry the figure in a
    // wide family.
    if (sets.size() == 8) break;
    if (!r.signature) continue;
    auto tokens = signature_tokens(*r.signature);
    if (!tokens.empty()) sets.push_back(std::move(tokens));
  }
  // No pair exists with fewer than two sets; the return also keeps the division below from being 0
  // / 0.
  if (sets.size() < 2) return 0.0;
  double sum = 0.0;
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (std::size_t j = i + 1; j < sets.size(); ++j) {
      sum += jaccard(sets[i], sets[j]);
      ++pairs;
    }
  }
  return sum / static_cast<double>(pairs);
}

// Spread weighs most per unit: 3 members, similarity 0.6 and 14 symbols give 30 + 3 + 10 = 43. The
// symbol count stops at 10, so one member with hundreds of equal names cannot push a family up
// without end.
double reuse_family_score(std::uint64_t repo_spread, double signature_similarity, std::uint64_t symbol_count) {
  return 10.0 * static_cast<double>(repo_spread) + 5.0 * signature_similarity +
         static_cast<double>(std::min<std::uint64_t>(symbol_count, 10));
}

namespace {

using Shape = std::pair<std::string, std::string>;  // (kind, name_norm)

// "spread" is the number of members that hold the shape, "count" the symbols over those members
// together; shape_pass fills both.
struct ShapeTally {
  std::uint64_t spread = 0;
  std::uint64_t count = 0;
};

// The pointer borrows from the catalog in MiningStart, which must stay alive and unchanged until
// reference_pass is done.
struct QueriedMember {
  const SqlWorkspaceMember* member;
  fs::path db;
};

// The member's shape counts, generic stems left out.
support::Result<std::map<Shape, std::uint64_t>> member_shapes(sql_index::Connection& db) {
  QUOR_TRY(sql_index::Statement stmt,
           db.prepare(R"sql(SELECT s.kind, s.name_norm, COUNT(*) FROM symbols s WHERE length(s.name_norm) >= 4 GROUP BY s.kind, s.name_norm)sql"));
  std::map<Shape, std::uint64_t> shapes;
  while (true) {
    // A failing step returns the error and drops the shapes read so far, so shape_pass does not
    // tally half a member.
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    std::string name = stmt.column_text(1);
    if (is_generic_stem(name)) continue;
    shapes[{stmt.column_text(0), std::move(name)}] = static_cast<std::uint64_t>(stmt.column_int64(2));
  }
  return shapes;
}

// Appends the member's references of the kept shapes, at most three per
// member and shape. A failing chunk leaves the lists as they were.
void collect_refs(sql_index::Connection& db, const SqlWorkspaceMember& m, const std::vector<std::string>& names,
                  std::map<Shape, std::vector<SqlWorkspaceReuseFamilyRef>>& refs) {
  std::map<Shape, std::vector<SqlWorkspaceReuseFamilyRef>> mine;
  for (std::size_t begin = 0; begin < names.size(); begin += 200) {
    std::vector<std::string> chunk(names.begin() + static_cast<std::ptrdiff_t>(begin),
                                   names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), begin + 200)));
    std::string list = in_list(chunk.size(), 1, db);
    auto stmt = db.prepare(
        R"sql(SELECT s.kind, s.name_norm, n.stable_key, f.path, n.display_name, s.start_line, s.signature FROM symbols s JOIN nodes n ON n.node_id = s.node_id JOIN files f ON f.file_id = s.file_id WHERE s.name_norm IN ()sql" +
        list + R"sql() ORDER BY f.path ASC, s.start_line ASC)sql");
    if (!stmt || !bind_in_list(*stmt, 1, chunk, list).ok()) return;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return;
      if (!*row) break;
      Shape shape{stmt->column_text(0), stmt->column_text(1)};
      // The query filters by name alone. If only ("function", "parse_all") was kept, a row of
      // another kind with that name comes back too and is dropped here, because reference_pass
      // made entries in refs for the candidate shapes alone.
      auto kept = refs.find(shape);
      if (kept == refs.end()) continue;
      auto& list_of_member = mine[shape];
      // The rows come sorted by path and line, so the three kept are the first by path, the same
      // on each run over the same shard. A name falls in exactly one chunk, so chunking does not
      // disturb this.
      if (list_of_member.size() >= 3) continue;
      SqlWorkspaceReuseFamilyRef r;
      r.repo_id = m.member_key;
      r.path = m.member_key + ":" + stmt->column_text(3);
      r.stable_key = stmt->column_text(2);
      r.display_name = stmt->column_text(4);
      // A negative line becomes 0 before the cast, which would otherwise turn it into a huge
      // unsigned number.
      if (auto line = stmt->column_optional_int64(5)) r.start_line = static_cast<std::uint64_t>(std::max<std::int64_t>(*line, 0));
      r.signature = stmt->column_optional_text(6);
      list_of_member.push_back(std::move(r));
    }
  }
  for (auto& [shape, list] : mine) {
    auto& out = refs[shape];
    std::move(list.begin(), list.end(), std::back_inserter(out));
  }
}

std::string example_refs_json(const std::vector<SqlWorkspaceReuseFamilyRef>& refs) {
  json::Value array = json::Value::array();
  for (const SqlWorkspaceReuseFamilyRef& r : refs) {
    json::Value o = json::Value::object();
    o.set("path", r.path);
    o.set("stableKey", r.stable_key);
    array.push(std::move(o));
  }
  return json::compact_json(array);
}

void write_patterns_rows(const fs::path& artifact_root, SqlWorkspaceReuseReport& report) {
  auto db = sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile,
                                        sql_index::OpenMode::create);
  if (!db) {
    report.warnings.push_back("pattern_write_failed: " + db.error().message);
    return;
  }
  (void)db->set_busy_timeout(250);
  std::int64_t now = residency::current_ms_i64();
  for (const SqlWorkspaceReuseFamily& f : report.families) {
    std::string description = "Cross-repo reuse family '" + f.display_name + "' (" + f.symbol_kind + ") across " +
                              std::to_string(f.repo_spread) + " repos";
    // The shape key makes the row's identity, "reuse:function:parse_all" for example, so a second
    // run updates the row and leaves created_at_ms as it was. Confidence is score / 40 with a cap:
    // 24 gives 0.6, while 43 would give 1.075 and becomes 0.99.
    auto done = db->execute(
        R"sql(INSERT INTO code_patterns( pattern_key, pattern_kind, description, example_node_ids_json, confidence, created_at_ms, updated_at_ms ) VALUES (?1, 'reuse', ?2, ?3, ?4, ?5, ?5) ON CONFLICT(pattern_key) DO UPDATE SET description = excluded.description, example_node_ids_json = excluded.example_node_ids_json, confidence = excluded.confidence, updated_at_ms = excluded.updated_at_ms)sql",
        "reuse:" + f.shape_key, description, example_refs_json(f.refs), std::min(f.score / 40.0, 0.99), now);
    if (!done) {
      report.warnings.push_back("pattern_write_failed: " + done.error().message);
      return;
    }
  }
  report.patterns_written = report.families.size();
  report.local_artifact_writes = true;
}

}  // namespace

namespace {

using ShapeCandidates = std::vector<std::pair<Shape, ShapeTally>>;

// Counts every queried member's shapes, with a receipt per member.
std::map<Shape, ShapeTally> shape_pass(const MiningStart& start, SqlWorkspaceReuseReport& report,
                                       std::vector<QueriedMember>& queried) {
  std::map<Shape, ShapeTally> tallies;
  for (const SqlWorkspaceMember& m : start.catalog.members) {
    query::Stopwatch clock;
    // The receipt starts as "queried" and the other branches overwrite it. A member reaches the
    // tallies only through the last branch, so spread, queried_member_count and the list for the
    // reference pass speak of the same members.
    SqlWorkspaceMemberReceipt receipt{m.member_key, m.root, m.role, m.tier, "queried", 0, 0.0, std::nullopt};
    fs::path shard = shard_db_path(m);
    if (!queried_at_scope(m, start.scope)) {
      receipt.participation = "skipped";
    } else if (!file_exists(shard)) {
      receipt.participation = "missing_index";
      receipt.warning = "member_shard_missing_run_workspace_ingest_sql";
    } else if (auto db = sql_index::Connection::open(shard, sql_index::OpenMode::read_only); !db) {
      // A shard that exists but does not open is an error, not an empty member.
      receipt.participation = "error";
      receipt.warning = "member_shard_open_failed";
    } else if (auto shapes = member_shapes(*db); !shapes) {
      receipt.participation = "error";
      receipt.warning = "member_schema_stale";
    } else {
      receipt.result_count = shapes->size();
      ++report.queried_member_count;
      queried.push_back({&m, shard});
      for (const auto& [shape, count] : *shapes) {
        ShapeTally& t = tallies[shape];
        // A member's map holds a shape once, so spread grows by one per member whatever the count:
        // 3 symbols in one member and 2 in another make spread 2 and count 5.
        ++t.spread;
        t.count += count;
      }
    }
    receipt.duration_ms = clock.elapsed_ms();
    report.members.push_back(std::move(receipt));
  }
  return tallies;
}

// The shapes in two members or more, the best 2 x limit.
ShapeCandidates candidate_shapes(const std::map<Shape, ShapeTally>& tallies, std::uint64_t limit) {
  ShapeCandidates candidates;
  for (const auto& [shape, tally] : tallies) {
    if (tally.spread >= 2) candidates.emplace_back(shape, tally);
  }
  // The a and b sides are swapped for spread and count, which sorts those two downwards, and not
  // for kind and name, which go upwards. Spread 3 with 4 symbols comes before spread 2 with 9.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::tie(b.second.spread, b.second.count, a.first.first, a.first.second) <
           std::tie(a.second.spread, a.second.count, b.first.first, b.first.second);
  });
  // Signature similarity is not known yet, so twice the limit goes on. With limit 1, a shape of
  // spread 2 and 5 symbols leads one of spread 2 and 4 symbols, but with similarities of 0 and 0.8
  // their scores are 25 and 28, and the second wins. As the limit is at most 1000, the product
  // cannot overflow.
  if (candidates.size() > 2 * limit) candidates.resize(2 * limit);
  return candidates;
}

// The members' references of the candidate shapes.
std::map<Shape, std::vector<SqlWorkspaceReuseFamilyRef>> reference_pass(const ShapeCandidates& candidates,
                                                                         const std::vector<QueriedMember>& queried) {
  std::map<Shape, std::vector<SqlWorkspaceReuseFamilyRef>> refs;
  std::set<std::string> name_set;
  for (const auto& [shape, tally] : candidates) {
    // Creates an empty entry on purpose: collect_refs accepts just the shapes it finds in this
    // map.
    refs[shape];
    name_set.insert(shape.second);
  }
  std::vector<std::string> names(name_set.begin(), name_set.end());
  if (!names.empty()) {
    for (const QueriedMember& q : queried) {
      auto db = sql_index::Connection::open(q.db, sql_index::OpenMode::read_only);
      if (db) collect_refs(*db, *q.member, names, refs);
    }
  }
  return refs;
}

// The families, best first.
std::vector<SqlWorkspaceReuseFamily> ranked_families(const ShapeCandidates& candidates,
                                                     std::map<Shape, std::vector<SqlWorkspaceReuseFamilyRef>>& refs) {
  std::vector<SqlWorkspaceReuseFamily> families;
  for (const auto& [shape, tally] : candidates) {
    std::vector<SqlWorkspaceReuseFamilyRef>& shape_refs = refs[shape];
    // A family needs at least one reference, since front() below is undefined on an empty vector.
    if (shape_refs.empty()) continue;
    SqlWorkspaceReuseFamily f;
    f.shape_key = shape.first + ":" + shape.second;
    f.display_name = shape_refs.front().display_name;
    f.symbol_kind = shape.first;
    f.repo_spread = tally.spread;
    // Spread and count come from the tallies, not from the references, which stop at three per
    // member; a family can thus report 40 symbols with 6 references.
    f.symbol_count = tally.count;
    f.signature_similarity = reuse_signature_similarity(shape_refs);
    f.score = reuse_family_score(tally.spread, f.signature_similarity, tally.count);
    f.refs = std::move(shape_refs);
    families.push_back(std::move(f));
  }
  std::stable_sort(families.begin(), families.end(),
                   [](const SqlWorkspaceReuseFamily& a, const SqlWorkspaceReuseFamily& b) {
                     if (a.score > b.score) return true;
                     if (b.score > a.score) return false;
                     return a.shape_key < b.shape_key;
                   });
  return families;
}

}  // namespace

// Works in two passes: counting in each shard decides which shapes are worth following, and only
// then are references read. The call fails just when mining_start does; a member that cannot be
// counted shows up in its receipt instead.
support::Result<SqlWorkspaceReuseReport> workspace_reuse_sql(const fs::path& artifact_root,
                                                             const std::optional<std::string>& set_key,
                                                             std::uint64_t limit,
                                                             std::optional<SqlWorkspaceQueryScope> scope,
                                                             bool write_patterns) {
  QUOR_TRY(MiningStart start, mining_start(artifact_root, set_key, limit, scope));
  SqlWorkspaceReuseReport report;
  if (!open_mining_report(report, start, artifact_root, set_key)) return report;

  std::vector<QueriedMember> queried;
  const std::map<Shape, ShapeTally> tallies = shape_pass(start, report, queried);
  const ShapeCandidates candidates = candidate_shapes(tallies, start.limit);
  std::map<Shape, std::vector<SqlWorkspaceReuseFamilyRef>> refs = reference_pass(candidates, queried);
  std::vector<SqlWorkspaceReuseFamily> families = ranked_families(candidates, refs);
  if (families.size() > start.limit) families.resize(start.limit);
  report.family_count = families.size();
  report.families = std::move(families);

  // Reads report.families, so the report must hold the final, cut list by now; no pattern is
  // written unless the caller asked for it.
  if (write_patterns && !report.families.empty()) write_patterns_rows(artifact_root, report);

  // The activity is recorded with or without families; a true result sets local_artifact_writes
  // even when no patterns were asked for.
  if (record_workspace_activity(artifact_root, start.catalog.members, "reuse_candidate_seen", "workspace-reuse-sql",
                                !report.families.empty(), report.warnings)) {
    report.local_artifact_writes = true;
  }
  return report;
}

}  // namespace workspace
