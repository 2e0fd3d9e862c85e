// The context lens's probes, fact-row reader and row builders on small
// hand-made databases and records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "change_planning/context_lens.h"
#include "change_planning/context_lens_support.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace cp = change_planning;
namespace cls = change_planning::context_lens_support;
namespace lens = change_planning::context_lens;
namespace json = support::json;
using Strings = std::vector<std::string>;

namespace {

// Sorted keys free the expected literals from insertion order. Checks that care about field order
// call to_compact directly.
std::string compact(const json::Value& v) { return json::to_compact(json::sorted_keys(v)); }

// A scratch database with only the tables a case creates.
struct Db {
  // Declared before the connection, which needs its path to open. Members are destroyed in
  // reverse, so the database closes before the directory object goes.
  test_support::TempDir dir;
  sql_index::Connection db = *sql_index::Connection::open(dir.path / "t.sqlite", sql_index::OpenMode::create);

  // A failed statement ends this helper and marks the test as failed, but the caller carries on;
  // the SQL in the message shows which step broke.
  void exec(const std::string& sql) {
    auto s = db.exec(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.error().message;
  }
  // The readiness probes go by how many rows a table holds, so the values are mere fillers. With n
  // = 0 the table exists but is empty, which the probes treat differently from a missing table.
  void rows(const std::string& table, int n) {
    exec("CREATE TABLE IF NOT EXISTS " + table + " (x INTEGER)");
    for (int i = 0; i < n; ++i) exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ")");
  }
  // Replaces an earlier value of the same key. Key and value are pasted into the SQL text, so
  // neither may contain a single quote.
  void marker(const std::string& key, const std::string& value) {
    exec("CREATE TABLE IF NOT EXISTS artifact_metadata (key TEXT PRIMARY KEY, value TEXT)");
    exec("INSERT OR REPLACE INTO artifact_metadata VALUES ('" + key + "', '" + value + "')");
  }
  // Holds the columns that the fact reader selects, filters and sorts by. The relationship table
  // stays empty throughout, and the graph can still be ready.
  void fact_graph_tables() {
    exec("CREATE TABLE code_structure_fact_graph_files (file_id INTEGER PRIMARY KEY, path TEXT NOT NULL)");
    exec(
        "CREATE TABLE code_structure_facts (fact_ref TEXT, file_id INTEGER, fact_kind TEXT, name TEXT, "
        "symbol_kind TEXT, line INTEGER, payload_json TEXT)");
    exec("CREATE TABLE code_structure_relationship_facts (x INTEGER)");
  }
};

}  // namespace

TEST(ContextLensPaths, NormalisedOnceInRequestOrder) {
  struct Case {
    std::string in, out;
  };
  // Backslashes become slashes, outer blanks go, then leading "./" and "/" are stripped until none
  // is left: "././//src/a.ts" loses "./" twice, then two slashes. An inner "/./" stays, and so
  // does a lone ".", which has no slash after it.
  for (const Case& c : std::vector<Case>{{".\\src\\a.ts", "src/a.ts"},
                                         {"/src/a.ts", "src/a.ts"},
                                         {"  ./src/a.ts ", "src/a.ts"},
                                         {"././//src/a.ts", "src/a.ts"},
                                         {"\\\\", ""},
                                         {"  ", ""},
                                         {".", "."},
                                         {"src/./a.ts", "src/./a.ts"}}) {
    EXPECT_EQ(lens::normalize_path(c.in), c.out) << c.in;
  }

  cp::ContextLensSqlInput input;
  // Four of these six spell src/a.ts and one is blank, which leaves two paths. The single path and
  // changed_path fields are appended after the list; both normalise to src/c.ts and so add one
  // entry.
  input.changed_paths = {"./src/a.ts", "src/a.ts", "  ", ".\\src\\a.ts", "/src/a.ts", "src/b.ts"};
  input.path = "./src/c.ts";
  input.changed_path = "src\\c.ts";
  EXPECT_EQ(lens::lens_paths(input), (Strings{"src/a.ts", "src/b.ts", "src/c.ts"}));

  // The limit is clamped to the range 1 to 500: 0 becomes 1, 80 passes through and 10000 becomes
  // 500.
  for (auto [limit, effective] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}, {80, 80}, {500, 500}, {10000, 500}}) {
    EXPECT_EQ(lens::effective_limit(limit), effective) << limit;
  }
}

TEST(ContextLensCoverage, ByFreshnessAndReadiness) {
  struct Case {
    std::string freshness;
    bool facts, impact, derived;
    std::string coverage;
  };
  // Freshness is decided first: with "stale" or "unknown" the three flags make no difference. On a
  // fresh index, having neither facts nor impact gives "partial" even with the derived tables
  // built, all three give "strong", and the mixed cases give "useful".
  for (const Case& c : std::vector<Case>{{"stale", true, true, true, "stale"},
                                         {"unknown", true, true, true, "stale"},
                                         {"fresh", false, false, true, "partial"},
                                         {"fresh", true, true, true, "strong"},
                                         {"fresh", true, false, true, "useful"},
                                         {"fresh", false, true, true, "useful"},
                                         {"fresh", true, true, false, "useful"}}) {
    // The flags print as 0 or 1 behind the freshness, so a failure reads like "fresh101".
    EXPECT_EQ(lens::lens_coverage(c.freshness, c.facts, c.impact, c.derived), c.coverage)
        << c.freshness << c.facts << c.impact << c.derived;
  }
}

TEST(ContextLensProbes, SymbolTermsAndDerivedTables) {
  struct Case {
    const char* marker;  // nullptr: no row
    int symbols, terms;
    bool ready;
  };
  // The marker must be exactly "1"; "true" or a missing row is not ready. An empty symbol_terms
  // table passes only when there are no symbols either. Three terms for ten symbols are enough,
  // since a symbol need not have a term of its own.
  for (const Case& c : std::vector<Case>{{"1", 10, 0, false},
                                         {"1", 0, 0, true},
                                         {"1", 10, 3, true},
                                         {"true", 10, 5, false},
                                         {nullptr, 0, 0, false}}) {
    Db d;
    d.rows("symbols", c.symbols);
    d.rows("symbol_terms", c.terms);
    // The nullptr case still creates the metadata table, because a missing table is an error and
    // not a false answer, as the end of this test shows.
    if (c.marker)
      d.marker("symbolTermsMaterialized", c.marker);
    else
      d.exec("CREATE TABLE artifact_metadata (key TEXT PRIMARY KEY, value TEXT)");
    auto ready = cls::symbol_terms_ready(d.db);
    ASSERT_TRUE(ready.ok()) << ready.error().message;
    EXPECT_EQ(*ready, c.ready) << (c.marker ? c.marker : "-") << " " << c.symbols << " " << c.terms;
  }

  // The count fields are reused here for edges and edge_ranks. Unlike symbol terms, this probe
  // compares the counts: 4 ranks for 5 edges are not ready, 5 for 5 are, and a marker of "0"
  // overrules matching counts.
  for (const Case& c : std::vector<Case>{{"1", 5, 4, false}, {"1", 5, 5, true}, {"0", 5, 5, false}}) {
    Db d;
    d.rows("edges", c.symbols);
    d.rows("edge_ranks", c.terms);
    d.marker("edgeRanksMaterialized", c.marker);
    auto ready = cls::derived_table_ready(d.db, "edgeRanksMaterialized", "edges", "edge_ranks");
    ASSERT_TRUE(ready.ok()) << ready.error().message;
    EXPECT_EQ(*ready, c.ready) << c.marker << " " << c.symbols << " " << c.terms;
  }

  // Missing tables answer false without touching the metadata.
  Db bare;
  // Dereferenced without a check on purpose of brevity: each of these calls has to succeed with a
  // plain negative or empty answer, not an error.
  EXPECT_EQ(*cls::symbol_terms_ready(bare.db), false);
  EXPECT_EQ(*cls::derived_table_ready(bare.db, "edgeRanksMaterialized", "edges", "edge_ranks"), false);
  EXPECT_EQ(*cls::fact_graph_ready(bare.db, {}), false);
  EXPECT_TRUE(cls::fact_graph_rows(bare.db, {"a.ts"}, 10)->empty());
  // Tables present but no metadata table: a clear SQLite error.
  bare.rows("symbols", 1);
  bare.rows("symbol_terms", 1);
  // With both tables in place the probe goes on to read the marker, so the missing metadata table
  // now matters and its error is passed on.
  auto broken = cls::symbol_terms_ready(bare.db);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "sqlite error: no such table: artifact_metadata");
}

TEST(ContextLensProbes, FactGraphReadyAndRows) {
  Db d;
  d.fact_graph_tables();
  EXPECT_EQ(*cls::fact_graph_ready(d.db, {}), false);  // tables without files
  d.exec("INSERT INTO code_structure_fact_graph_files VALUES (1, 'a.ts'), (2, 'b.ts'), (3, 'c.ts')");
  // Inserted out of order so that the reader has to sort. The rows also bring the odd values: a
  // payload that is not JSON, a negative and a NULL line, NULL names, and a functionSignatures
  // fact, a kind the reader leaves out.
  d.exec(R"(INSERT INTO code_structure_facts VALUES
      ('fact:a2', 1, 'imports', 'x', NULL, 2, '{"moduleSpecifier":"./b"}'),
      ('fact:a1', 1, 'symbols', 'alpha', 'function', 1, 'not json'),
      ('fact:b5', 2, 'callSites', NULL, NULL, 9, '{}'),
      ('fact:b4', 2, 'symbols', 'b4', 'function', 7, '{}'),
      ('fact:b3', 2, 'symbols', 'b3', 'function', 5, '{}'),
      ('fact:b2', 2, 'symbols', 'b2', 'function', 3, '{}'),
      ('fact:b1', 2, 'symbols', 'b1', 'function', -4, '{}'),
      ('fact:b0', 2, 'functionSignatures', 'sig', NULL, 0, '{}'),
      ('fact:cz', 3, 'symbols', 'c', NULL, NULL, '[1]'))");

  EXPECT_EQ(*cls::fact_graph_ready(d.db, {}), true);
  EXPECT_EQ(*cls::fact_graph_ready(d.db, {"a.ts"}), true);
  // All requested paths must be in the files table; z.ts is not, so a.ts alone does not help.
  EXPECT_EQ(*cls::fact_graph_ready(d.db, {"a.ts", "z.ts"}), false);

  auto refs = [](const std::vector<cls::FactGraphLensRow>& rows) {
    Strings out;
    for (const auto& r : rows) out.push_back(r.fact_ref);
    return out;
  };
  // Limit 3 over two paths of 2 and 5 facts: both of the first, then the
  // first of the second by line.
  auto three = cls::fact_graph_rows(d.db, {"a.ts", "b.ts"}, 3);
  ASSERT_TRUE(three.ok()) << three.error().message;
  EXPECT_EQ(refs(*three), (Strings{"fact:a1", "fact:a2", "fact:b1"}));
  const cls::FactGraphLensRow& a1 = (*three)[0];
  EXPECT_EQ(a1.path, "a.ts");
  EXPECT_EQ(a1.fact_kind, "symbols");
  EXPECT_EQ(a1.name, "alpha");
  EXPECT_EQ(a1.symbol_kind, "function");
  EXPECT_EQ(a1.line, 1u);
  // A payload that fails to parse becomes null and the fact is kept, so one damaged row does not
  // fail the whole read.
  EXPECT_TRUE(a1.payload.is_null());  // not JSON
  EXPECT_EQ(compact((*three)[1].payload), R"({"moduleSpecifier":"./b"})");
  EXPECT_EQ((*three)[2].line, 0u);  // negative reads as 0

  // No paths: the whole graph by path, line and ref; other kinds never.
  auto all = cls::fact_graph_rows(d.db, {}, 100);
  ASSERT_TRUE(all.ok());
  // Eight of the nine inserted facts: fact:b0 is missing because of its kind, and the a.ts facts
  // come by line although they were inserted the other way round.
  EXPECT_EQ(refs(*all),
            (Strings{"fact:a1", "fact:a2", "fact:b1", "fact:b2", "fact:b3", "fact:b4", "fact:b5", "fact:cz"}));
  // A NULL line stays absent, while a negative one is turned into 0.
  EXPECT_FALSE(all->back().line.has_value());
  EXPECT_EQ(refs(*cls::fact_graph_rows(d.db, {}, 2)), (Strings{"fact:a1", "fact:a2"}));
  // The reader takes a limit of zero literally. Raising it to one is the work of effective_limit,
  // before rows are read or cut.
  EXPECT_TRUE(cls::fact_graph_rows(d.db, {"b.ts", "a.ts"}, 0)->empty());

  // A table of the wrong shape is an error, and no rows are kept.
  Db bad;
  // These tables exist but lack columns such as fact_kind and line. A missing table means an empty
  // answer, whereas a missing column has to surface as an error.
  bad.exec("CREATE TABLE code_structure_fact_graph_files (file_id INTEGER, path TEXT)");
  bad.exec("CREATE TABLE code_structure_facts (fact_ref TEXT, file_id INTEGER)");
  auto failed = cls::fact_graph_rows(bad.db, {"a.ts"}, 10);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("sqlite error: no such column", 0), 0u) << failed.error().message;
}

TEST(ContextLensBuilders, ReceiptQualityReadinessAndRow) {
  cp::SqlContextLensReadinessFeatures fresh;
  fresh.index_freshness = "fresh";
  fresh.lens_coverage = "useful";
  fresh.fact_graph_ready = false;
  fresh.edge_ranks_materialized = true;
  fresh.symbol_terms_materialized = false;
  fresh.reason_codes = {"fact_graph_partial"};
  // Differs from fresh in the index freshness alone, so the stale fields in the second receipt
  // below come from that one change.
  cp::SqlContextLensReadinessFeatures stale = fresh;
  stale.index_freshness = "stale";

  // The family is listed in front of a fixed "readiness" without removing repeats, which is why a
  // readiness receipt names it twice.
  EXPECT_EQ(compact(cp::to_json(cls::receipt_quality("readiness", "ready", fresh))),
            R"({"canonicalTargetKey":"receipt:readiness:ready","evidenceBundleScore":1.0,)"
            R"("indexReadinessStatus":"fresh","intentTags":["readiness","receipt"],)"
            R"("lensScoreAuthority":"none_report_only","severity":"info","sourceFamilies":["readiness","readiness"],)"
            R"("sourceFamily":"readiness","stalePenalty":0.0,"staleStatus":"current",)"
            R"("supportRole":"receipt_companion","supportStrength":1.0,"verificationStatus":"pass"})");
  // A failed status on a stale index: the scores drop from 1.0 to 0.45, severity rises to
  // "warning", and the penalty is 0.25 instead of 0.0.
  EXPECT_EQ(compact(cp::to_json(cls::receipt_quality("receipt", "failed", stale))),
            R"({"canonicalTargetKey":"receipt:receipt:failed","evidenceBundleScore":0.45,)"
            R"("indexReadinessStatus":"stale","intentTags":["readiness","receipt"],)"
            R"("lensScoreAuthority":"none_report_only","severity":"warning","sourceFamilies":["receipt","readiness"],)"
            R"("sourceFamily":"receipt","stalePenalty":0.25,"staleStatus":"stale",)"
            R"("supportRole":"receipt_companion","supportStrength":0.45,"verificationStatus":"partial"})");
  EXPECT_EQ(cls::receipt_quality("x", "pass", fresh).severity, "info");

  struct Case {
    std::string family;
    bool available;
  };
  // Neither facts nor impact are ready in this record, so the two families that rest on the graph
  // are unavailable. Receipts and readiness rows do not depend on it.
  for (const Case& c :
       std::vector<Case>{{"graph", false}, {"connected_work", false}, {"receipt", true}, {"readiness", true}}) {
    auto r = cls::candidate_readiness(fresh, c.family, std::nullopt);
    EXPECT_EQ(r.source_family_available, c.available) << c.family;
    // Edge ranks are present but symbol terms are not, and the flag needs both.
    EXPECT_FALSE(r.derived_table_ready);
  }
  // The report's reason codes reappear as the warnings of the row.
  EXPECT_EQ(compact(cp::to_json(cls::candidate_readiness(fresh, "receipt", "ready"))),
            R"({"derivedTableReady":false,"factGraphReady":false,"impactReady":false,"indexFreshness":"fresh",)"
            R"("lensCoverage":"useful","readinessStatus":"ready","sourceFamilyAvailable":true,)"
            R"("warnings":["fact_graph_partial"]})");

  // The source id is a fixed prefix plus the kind. A missing confidence and an empty list of
  // references are left out of the JSON instead of being written as null or [].
  EXPECT_EQ(compact(cp::to_json(cls::source("graph", "project_graph", "L", std::nullopt, {}))),
            R"({"family":"graph","kind":"project_graph","label":"L","sourceId":"vrel_sql_index:project_graph"})");
  EXPECT_EQ(*cls::source("graph", "k", "L", 0.12345, {}).confidence, 0.123);

  // Confidence is rounded to three places, with the half going up: 0.0005 becomes 0.001. A whole
  // number keeps its decimal point and is written as 1.0.
  for (auto [in, out] : std::vector<std::pair<double, std::string>>{
           {0.12345, "0.123"}, {0.7777, "0.778"}, {0.0005, "0.001"}, {1.0, "1.0"}}) {
    auto row = cls::candidate_row("id", "receipt", "T", std::nullopt, std::nullopt, {},
                                  cls::source("receipt", "receipt", "L", 1.0, {}), in, {}, {}, {});
    EXPECT_EQ(json::to_compact(*cp::to_json(row).find("confidence")), out) << in;
  }
  auto row = cls::candidate_row("id", "receipt", "T", std::nullopt, std::nullopt, {},
                                cls::source("receipt", "receipt", "L", 1.0, {}), 1.0, {}, {}, {"r"});
  const json::Value v = cp::to_json(row);
  EXPECT_EQ(v.find("subtitle"), nullptr);
  EXPECT_EQ(v.find("description"), nullptr);
  EXPECT_EQ(compact(*v.find("target")), "{}");
  // An empty metadata object that was set explicitly is written as {}, while the default target
  // above leaves the key out. The JSON is compared unsorted here, which fixes the order of the
  // fields as well.
  const cp::SqlContextLensTargetFeatures target{"src/a.ts", "node:1", "receipt:1", "calls", json::Value::object()};
  EXPECT_EQ(json::to_compact(cp::to_json(target)),
            R"({"path":"src/a.ts","stableKey":"node:1","receiptId":"receipt:1","relationship":"calls","metadata":{}})");
  EXPECT_EQ(v.find("contractVersion")->as_string(), "context_lens_sql_candidate_features.v1");
  EXPECT_EQ(v.find("candidateKind")->as_string(), "object");
  EXPECT_EQ(v.find("actionGovernance")->as_string(), "none_report_only_no_actions");
  EXPECT_EQ(*v.find("reportOnly"), json::Value(true));
  EXPECT_EQ(*v.find("noAuthority"), json::Value(true));
  EXPECT_EQ(*v.find("sourceWrites"), json::Value(false));

  EXPECT_EQ(cls::relationship_type_for_fact("callSites"), "calls");
  EXPECT_EQ(cls::relationship_type_for_fact("imports"), "imports");
  // A symbol is a node and relates nothing, so it has no relationship type; a call site or an
  // import links two ends and has one.
  EXPECT_EQ(cls::relationship_type_for_fact("symbols"), std::nullopt);

  Strings list{"a"};
  // The first occurrence keeps its place, so later repeats change neither the length nor the
  // order.
  cls::push_unique(list, "b");
  cls::push_unique(list, "a");
  cls::push_unique(list, "b");
  EXPECT_EQ(list, (Strings{"a", "b"}));
}

TEST(ContextLensBuilders, ImpactRowsByHopDistanceAndBlastScore) {
  cp::SqlContextLensReadinessFeatures readiness;
  readiness.index_freshness = "stale";
  readiness.impact_ready = true;
  struct Case {
    std::optional<std::uint64_t> hops;
    std::optional<double> blast;
    const char* role;      // nullptr: absent
    const char* severity;  // nullptr: absent
    double confidence;
  };
  // Hop 0 is the seed, 1 and 2 are neighbors, and 3 or more are deep neighbors. Severity uses the
  // raw score with bounds at 0.7 and 0.4, before rounding: 0.69999 is "medium" although its
  // confidence rounds to 0.7. A score of 1.5 is capped at 1.0, and a missing score gives a
  // confidence of 0.5 with no severity.
  for (const Case& c : std::vector<Case>{{0, 0.7, "seed", "high", 0.7},
                                         {1, 0.69999, "neighbor", "medium", 0.7},
                                         {2, 0.4, "neighbor", "medium", 0.4},
                                         {3, 0.3999, "deep_neighbor", "low", 0.4},
                                         {7, 1.5, "deep_neighbor", "high", 1.0},
                                         {std::nullopt, std::nullopt, nullptr, nullptr, 0.5}}) {
    query::SqlImpactCandidateFeatureRow f;
    // The target has no relationship of its own, so the row takes the dependency direction,
    // "downstream", in its place.
    f.target = {"file", "node:1", "src/b.ts", std::nullopt};
    f.features.graph_hop_distance = c.hops;
    f.features.dependency_direction = "downstream";
    f.features.velisto_signals.blast_score = c.blast;
    f.features.velisto_signals.readiness_mode = "full";
    auto row = lens::impact_candidate(readiness, f);
    // The null pointer is mapped to an empty optional by hand, because building a std::string from
    // nullptr is undefined behaviour.
    EXPECT_EQ(row.quality.graph_role, c.role ? std::optional<std::string>(c.role) : std::nullopt);
    EXPECT_EQ(row.quality.graph_depth, c.hops);
    EXPECT_EQ(row.quality.severity, c.severity ? std::optional<std::string>(c.severity) : std::nullopt);
    EXPECT_EQ(row.confidence, c.confidence);
    // A missing score leaves both strength fields absent; the fallback of 0.5 goes into the
    // confidence alone and does not pose as evidence.
    EXPECT_EQ(row.quality.evidence_bundle_score.has_value(), c.blast.has_value());
    EXPECT_EQ(row.quality.support_strength.has_value(), c.blast.has_value());
    EXPECT_EQ(row.quality.stale_status, "stale");
    EXPECT_EQ(row.quality.stale_penalty, 0.25);
    EXPECT_EQ(row.quality.verification_status, "pass");
    EXPECT_EQ(row.quality.relationship_types, (Strings{"downstream"}));
    EXPECT_EQ(row.target.relationship, "downstream");
    EXPECT_EQ(row.target.path, "src/b.ts");
    EXPECT_EQ(row.readiness.readiness_status, "full");
  }

  query::SqlImpactCandidateFeatureRow symbol;
  // The third field holds a symbol name here, not a file. It still serves as the title, but the
  // row must not offer it as a path.
  symbol.target = {"file", "node:2", "symbol:render", std::string("calls")};
  auto row = lens::impact_candidate(readiness, symbol);
  EXPECT_EQ(row.candidate_id, "context-lens:impact:node:2");
  EXPECT_EQ(row.title, "symbol:render");
  EXPECT_EQ(row.target.path, std::nullopt);
  EXPECT_EQ(row.target.relationship, "calls");
  EXPECT_EQ(compact(row.target.metadata),
            R"({"impactGeneratorSource":"velisto","impactGeneratorVersion":"vrel_sql_index.velisto_blast.v1",)"
            R"("impactTargetType":"file"})");
  // The source has its own confidence of 0.78, present although this row was given no blast score.
  EXPECT_EQ(compact(cp::to_json(row.source)),
            R"({"confidence":0.78,"evidenceRefs":["node:2"],"family":"graph","kind":"project_graph",)"
            R"("label":"Velisto impact","sourceId":"vrel_sql_index:project_graph"})");
}

TEST(ContextLensBuilders, FactRowsAndOrdering) {
  cp::SqlContextLensReadinessFeatures readiness;
  readiness.index_freshness = "fresh";
  readiness.fact_graph_ready = true;
  // A call site without name, symbol kind or line. The title falls back to the kind and the path,
  // and the subtitle stays absent.
  cls::FactGraphLensRow call{"fact:1",     "src/a.ts",   "callSites",  std::nullopt,
                             std::nullopt, std::nullopt, json::Value()};
  auto seed = lens::fact_candidate(readiness, call, true);
  EXPECT_EQ(seed.lens_kind, "code_edge");
  EXPECT_EQ(seed.title, "callSites in src/a.ts");
  EXPECT_EQ(seed.subtitle, std::nullopt);
  EXPECT_EQ(seed.quality.graph_role, "seed");
  EXPECT_EQ(seed.quality.graph_depth, 0u);
  // Line and payload are written as null when unknown, so the metadata of a fact row has the same
  // three keys in both cases here.
  EXPECT_EQ(compact(seed.target.metadata), R"({"factKind":"callSites","line":null,"payload":null})");
  // The last argument tells whether the fact belongs to a changed path. When it does not, a fact
  // with a relationship type gets the role "relationship", and a symbol, as below, becomes a
  // "neighbor" at depth 1.
  EXPECT_EQ(lens::fact_candidate(readiness, call, false).quality.graph_role, "relationship");
  cls::FactGraphLensRow symbol{"fact:2", "src/b.ts", "symbols", "beta", "function", 4, json::Value::object()};
  auto neighbor = lens::fact_candidate(readiness, symbol, false);
  EXPECT_EQ(neighbor.lens_kind, "code_node");
  EXPECT_EQ(neighbor.title, "beta");
  EXPECT_EQ(neighbor.subtitle, "function");
  EXPECT_EQ(neighbor.quality.graph_role, "neighbor");
  EXPECT_EQ(neighbor.quality.graph_depth, 1u);
  EXPECT_TRUE(neighbor.quality.relationship_types.empty());
  EXPECT_EQ(compact(neighbor.target.metadata), R"({"factKind":"symbols","line":4,"payload":{}})");

  // Family rank first, impact rows before fact rows among the graph rows,
  // then id; repeats dropped; cut to the limit.
  auto row = [](std::string family, std::string id, std::string title) {
    // Sets the family and id that decide the order. The title is just a tag, which lets the two
    // rows with the same id be told apart.
    cp::SqlContextLensCandidateRow r;
    r.source.family = std::move(family);
    r.candidate_id = std::move(id);
    r.title = std::move(title);
    return r;
  };
  std::vector<cp::SqlContextLensCandidateRow> rows = {row("graph", "context-lens:impact:b", "1"),
                                                      row("other", "a", "2"),
                                                      row("graph", "context-lens:fact:z", "3"),
                                                      row("receipt", "context-lens:derived-table:symbol_terms", "4"),
                                                      row("graph", "context-lens:fact:z", "5"),
                                                      row("readiness", "context-lens:readiness:index", "6"),
                                                      row("receipt", "context-lens:derived-table:edge_ranks", "7"),
                                                      row("graph", "context-lens:impact:a", "8")};
  auto titles = [](const std::vector<cp::SqlContextLensCandidateRow>& rs) {
    Strings out;
    for (const auto& r : rs) out.push_back(r.title);
    return out;
  };
  auto all = rows;
  lens::order_rows(all, 500);
  // Readiness (6) leads, then the receipts by id (7, 4), then the graph rows: impact a and b (8,
  // 1) before the fact (3). Row 5 repeats the id of row 3 and is dropped, so the earlier one
  // survives. The unknown family "other" (2) goes last, although its id would sort first.
  EXPECT_EQ(titles(all), (Strings{"6", "7", "4", "8", "1", "3", "2"}));
  // A limit cuts the changed file's own facts before its dependents.
  for (const auto& [limit, expected] : std::vector<std::pair<std::uint64_t, Strings>>{
           {2, {"6", "7"}}, {5, {"6", "7", "4", "8", "1"}}, {6, {"6", "7", "4", "8", "1", "3"}}}) {
    // order_rows sorts and cuts in place, so each limit needs a new copy. At 5 both impact rows
    // fit and the fact is lost; at 6 the fact comes back.
    auto cut = rows;
    lens::order_rows(cut, limit);
    EXPECT_EQ(titles(cut), expected) << limit;
  }
}

TEST(ContextLensRecords, OmissionRules) {
  cp::SqlContextLensReport empty = lens::base_report(std::nullopt, {}, {}, {}, {}, {}, {});
  const json::Value v = json::sorted_keys(cp::to_json(empty));
  // An absent query has no key at all; it is not written as null.
  EXPECT_EQ(v.find("query"), nullptr);
  EXPECT_EQ(v.find("candidateCount")->to_u64(), 0u);
  // Freshness starts as "unknown" but coverage as an empty string, and the two optional statuses
  // and the empty reason codes are left out.
  EXPECT_EQ(compact(*v.find("readiness")),
            R"({"edgeRanksMaterialized":false,"factGraphReady":false,"impactReady":false,)"
            R"("indexFreshness":"unknown","lensCoverage":"","symbolTermsMaterialized":false})");
  // These keys have to be there even in an empty report, so a consumer can look them up without a
  // check.
  for (const char* key : {"freshness", "artifactHashes", "sourceWrites", "localArtifactWrites", "reportOnly",
                          "noAuthority", "safetyLanguage", "warnings"}) {
    EXPECT_NE(v.find(key), nullptr) << key;
  }
  // Sorting the keys does not reorder arrays, so the order of these phrases is fixed by the
  // comparison as well.
  EXPECT_EQ(compact(*v.find("safetyLanguage")),
            R"(["report_only","candidate_rows_not_ranked_results","no_focus_lens_registry_or_ui_action_governance",)"
            R"("no_embeddings_llm_or_memory_signals","requires_consumer_ranking_or_human_review"])");
  EXPECT_EQ(v.find("op")->as_string(), "context_lens");
  EXPECT_EQ(v.find("reportKind")->as_string(), "context_lens_sql_report");
  EXPECT_EQ(v.find("version")->to_u64(), 1u);
  EXPECT_EQ(cp::to_json(lens::base_report("q", {}, {}, {}, {}, {}, {})).find("query")->as_string(), "q");
}
