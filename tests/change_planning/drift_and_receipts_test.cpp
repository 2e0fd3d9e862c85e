// Drift facts, review proof gaps and the coverage receipt on small indexes.
#include <gtest/gtest.h>

#include "change_planning/coverage_receipt.h"
#include "change_planning/drift_facts.h"
#include "change_planning/review_proof_gaps.h"
#include "index_build/pipeline.h"
#include "sql_index/artifacts.h"
#include "test_support.h"

// Records are written with designated initializers naming what a test needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace cp = change_planning;
namespace dfs = change_planning::drift_facts_support;
namespace rpg = change_planning::review_proof_gaps;
namespace cr = change_planning::coverage_receipt;
namespace fs = std::filesystem;
namespace json = support::json;
using Strings = std::vector<std::string>;

namespace {

// Throws on malformed JSON, so a broken literal in a test stops that test with the parser's
// message instead of letting it run on with an unusable value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) throw std::runtime_error(v.error().message);
  return std::move(v).value();
}

// Takes the Result by value so that its content can be moved out. GoogleTest reports the thrown
// error as a failure of the running test, which lets helpers that return a value stop the test
// where an ASSERT macro can't be used.
template <class T>
T must(support::Result<T> r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// Gives each test its own source tree and a sibling folder for the index, so the build output
// never lands among the files being indexed. Tests call write() for the sources first, then
// index(), and only then db() or reuse_row(), which need the built database.
class IndexedRepo : public ::testing::Test {
 protected:
  // Must stay declared before repo and art: members are initialized in declaration order, and both
  // of those read dir.path.
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = dir.path / "art";

  void write(const std::string& rel, const std::string& text) { test_support::write_file(repo / rel, text); }
  // ASSERT_TRUE returns from this helper alone. After a failed build the test body still
  // continues, so later failures in the same test may just follow from this one.
  void index() {
    ASSERT_TRUE(index_build::index_sql_with_options(repo, art, 50000, index_build::SqlIndexOptions{}).ok());
  }
  // Opens a fresh connection on each call, and the caller owns it. Tests keep it in a short scope
  // so that it is gone before the code under test reads the same database.
  sql_index::Connection db() {
    return must(sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_write));
  }
  // A stored reuse candidate with the given count, severity and refs to
  // the nodes of `paths`.
  void reuse_row(const std::string& id, std::int64_t count, const std::string& severity, double priority,
                 const Strings& paths) {
    // The INSERT names no columns, so the values are matched by position and SQLite rejects the
    // row when their number differs from the table's. A change to the table's columns has to be
    // repeated here. ?1 is reused to derive several fields from the one id.
    auto c = db();
    ASSERT_TRUE(c.execute("INSERT INTO reuse_opportunity_candidates VALUES (?1, 'abstraction_reuse_opportunity', "
                          "'component', ?1, NULL, '[]', 'family-' || ?1, 'Card', 'card', ?2, 2, 2, 0.61, ?3, ?4, 0, "
                          "0, 0, 0, 0, 0, 0, 1, '[]', '{}', '[]', '[]', 'open', 'e', 's', 0)",
                          id, count, severity, priority)
                    .ok());
    // The refs come from a SELECT on the indexed files. A path that isn't in the index selects
    // nothing and the statement still succeeds, so a misspelled path leaves the candidate without
    // that ref and no assertion fires here.
    for (const auto& p : paths)
      ASSERT_TRUE(c.execute("INSERT INTO reuse_opportunity_candidate_refs SELECT ?1, n.node_id, n.file_id, "
                            "'evidence', '{}' FROM nodes n JOIN files f ON f.file_id = n.file_id WHERE f.path = ?2 "
                            "AND n.kind = 'file'",
                            id, p)
                      .ok());
  }
};

}  // namespace

TEST(DriftSupport, StableIdsRefsAndMetrics) {
  // Pins the exact id for fixed inputs. Any change to the hash, the way the parts are joined or
  // the length of the id shows up here, as ids would no longer match those produced earlier.
  EXPECT_EQ(dfs::stable_id("drift", "case-7", "stale_reference", "k"), "drv_12bec7e8940e");
  // The two findings differ only in case id and confidence. Their ids must differ while their
  // fingerprints agree, so the same problem can be recognized across cases. Confidence is rounded
  // to three decimals: 0.8765 becomes 0.877, and 0.88 stays as it is.
  auto a = dfs::make_finding("case-1", "m", "stale_reference", "high", 0.8765, "k", "t", "s", "e", {}, {}, {}, {},
                             {}, {});
  auto b = dfs::make_finding("case-2", "m", "stale_reference", "high", 0.88, "k", "t", "s", "e", {}, {}, {}, {}, {},
                             {});
  EXPECT_NE(a.finding_id, b.finding_id);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(a.confidence, 0.877);
  EXPECT_EQ(b.confidence, 0.88);

  // x and y differ only in label and source, which are not part of a ref's identity, so they
  // collapse into one and the later y wins. w has the same kind and id but also a path, which
  // keeps it apart. Four refs go in and three come out, sorted by key.
  cp::DriftEvidenceRef x{.kind = "file", .id = "a", .label = "first", .source = "s1"};
  cp::DriftEvidenceRef y{.kind = "file", .id = "a", .label = "second", .source = "s2"};
  cp::DriftEvidenceRef z{.kind = "file", .id = "a-b"};
  cp::DriftEvidenceRef w{.kind = "file", .id = "a", .path = "p"};
  auto refs = dfs::unique_refs({x, y, z, w});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].id, "a-b");  // "-" sorts before ":"
  EXPECT_EQ(refs[1].label, "second");
  EXPECT_EQ(refs[2].path, "p");

  // With no findings, both "every" flags hold vacuously.
  auto m = dfs::drift_metrics({});
  EXPECT_TRUE(m.every_finding_has_evidence);
  EXPECT_TRUE(m.every_finding_report_only);
  // A semantic_surface_drift finding is also counted as architecture reuse drift. This one was
  // built with empty ref lists, so the evidence flag turns false.
  a.kind = "semantic_surface_drift";
  EXPECT_EQ(dfs::drift_metrics({a}).architecture_reuse_drift_count, 1u);
  EXPECT_FALSE(dfs::drift_metrics({a}).every_finding_has_evidence);
}

TEST(DriftSupport, PacketPathReferences) {
  std::set<std::string> out;
  // The key decides whether a string is taken: the one under "notes" looks like a path but is
  // skipped. In "selectedPaths", "docs" has neither a slash nor a dot and is dropped, while "x"
  // directly under "path" is kept. The number under "filePath" is ignored.
  dfs::collect_path_refs_inner(parse(R"({"notes":"src/a.ts","selectedPaths":["README.md","docs"],)"
                                     R"("sourceRefs":["lib/x"],"nested":{"path":"x","filePath":7}})"),
                               std::nullopt, out);
  EXPECT_EQ(out, (std::set<std::string>{"README.md", "lib/x", "x"}));
  // Any depth, without recursion.
  json::Value deep = parse(R"({"path":"deep/one.ts"})");
  // Each turn wraps the previous value in one more object. Moving it in and back out avoids
  // copying the whole subtree 10000 times.
  for (int i = 0; i < 10000; ++i) {
    json::Value outer = json::Value::object();
    outer.set("inner", std::move(deep));
    deep = std::move(outer);
  }
  std::set<std::string> deep_out;
  dfs::collect_path_refs_inner(deep, std::nullopt, deep_out);
  EXPECT_EQ(deep_out, std::set<std::string>{"deep/one.ts"});
  // A packet without the setting gives the default of 0.75, and an integer 1 is accepted as well
  // as a fraction.
  EXPECT_EQ(dfs::min_surface_precision(json::Value()), 0.75);
  EXPECT_EQ(dfs::min_surface_precision(parse(R"({"connectedSurfaceExpectation":{"minSurfacePrecision":1}})")), 1.0);
  cp::ConnectedSurfaceCoverageSqlReport cs;
  cs.policy.required_surface_kinds = {"user_docs"};
  cs.policy.optional_surface_kinds = {"primary_code"};
  // The list holds numbers instead of strings, so it yields no usable kinds. The result then falls
  // back to the union of the policy's required and optional kinds.
  EXPECT_EQ(dfs::expected_surface_kinds(parse(R"({"connectedSurfaceExpectation":{"expectedSurfaceKinds":[1,2]}})"), cs),
            (std::set<std::string>{"primary_code", "user_docs"}));
  // A negative line number is clamped to 0, whereas an absent one stays absent and does not turn
  // into 0.
  auto ref = dfs::reuse_ref("p", "k", "n", -4);
  EXPECT_EQ(ref.line_start, 0);
  EXPECT_FALSE(dfs::reuse_ref("p", "k", "n", std::nullopt).line_start);
}

TEST_F(IndexedRepo, DriftFactsStaleReferencesAndInvariants) {
  write("src/a.ts", "export function a() { return 1; }\n");
  index();
  cp::DriftFactsSqlInput input;
  // Only the first of the four paths was written and indexed. The three missing ones must share a
  // single stale finding, with one evidence ref for each.
  input.evidence = parse(R"({"paths":["src/a.ts","src/gone1.ts","src/gone2.ts","src/gone3.ts"]})");
  auto r = must(cp::drift_facts::drift_facts_sql(art, input));
  // The packet names neither a mode nor a case, so these two values are the defaults.
  EXPECT_EQ(r.mode, "semantic_surface");
  EXPECT_EQ(r.case_id, "current_workspace");
  std::vector<const cp::DriftFinding*> stale;
  for (const auto& f : r.findings)
    if (f.kind == "stale_reference") stale.push_back(&f);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0]->summary, "3 path ref(s) were not present in indexed files.");
  EXPECT_EQ(stale[0]->confidence, 0.88);
  ASSERT_EQ(stale[0]->evidence_refs.size(), 3u);
  for (const auto& ref : stale[0]->evidence_refs) EXPECT_EQ(ref.source, "context_packet");
  EXPECT_EQ(r.metrics.stale_reference_count, 1u);
  EXPECT_EQ(r.finding_count, r.findings.size());
  // The strict comparison checks two things at once: findings are ordered by id, and no id occurs
  // twice.
  for (std::size_t i = 1; i < r.findings.size(); ++i) EXPECT_LT(r.findings[i - 1].finding_id, r.findings[i].finding_id);
  // Keys are sorted before the check, which makes "allSatisfied" the first member whatever order
  // to_json writes them in. Adding or removing an invariant means updating the count of 11.
  json::Value v = json::sorted_keys(cp::to_json(r));
  const json::Value& inv = *v.find("noLiveInvariants");
  EXPECT_EQ(inv.members().size(), 11u);
  EXPECT_EQ(inv.members().front().first, "allSatisfied");
  for (const auto& [k, val] : inv.members()) EXPECT_EQ(val, json::Value(true)) << k;

  // The evidence is unchanged, but all three missing paths are now declared as changed. A changed
  // path may be absent from the index without being stale, so nothing is left to report.
  input.changed_paths = {"src/gone1.ts", "src/gone2.ts", "src/gone3.ts"};
  auto r2 = must(cp::drift_facts::drift_facts_sql(art, input));
  for (const auto& f : r2.findings) EXPECT_NE(f.kind, "stale_reference");
}

TEST_F(IndexedRepo, DriftFactsShapeSurfacesAndBreadth) {
  write("src/a.ts", "export function a() { return 1; }\n");
  write("docs/guide.md", "# guide\n");
  index();
  auto run = [&](const std::string& packet, std::uint64_t limit = 500) {
    cp::DriftFactsSqlInput input;
    input.evidence = parse(packet);
    input.limit = limit;
    return must(cp::drift_facts::drift_facts_sql(art, input));
  };
  auto count = [](const cp::DriftFactsSqlReport& r, const std::string& kind) {
    return std::count_if(r.findings.begin(), r.findings.end(), [&](const auto& f) { return f.kind == kind; });
  };
  // Returns a pointer into the report's own findings, so the report has to be a named variable
  // that outlives the pointer. Passing the temporary from run() is fine for count, which returns a
  // number.
  auto find = [](const cp::DriftFactsSqlReport& r, const std::string& kind) -> const cp::DriftFinding* {
    for (const auto& f : r.findings)
      if (f.kind == kind) return &f;
    return nullptr;
  };
  // Explicit shape "high": mismatch at 0.85; a scored (low) shape at 0.7.
  auto high = run(R"({"changeShape":"docs_or_migration","connectedSurfaceExpectation":{"expectedChangeShape":"ui_behavior"}})");
  ASSERT_TRUE(find(high, "contract_mismatch"));
  EXPECT_EQ(find(high, "contract_mismatch")->confidence, 0.85);
  auto low = run(R"({"connectedSurfaceExpectation":{"expectedChangeShape":"ui_behavior"}})");
  EXPECT_EQ(find(low, "contract_mismatch")->confidence, 0.7);
  // The packet again gives no shape of its own, yet nothing is reported. The mismatch above
  // therefore depends on which shape is expected, not on the packet's shape being absent.
  EXPECT_EQ(count(run(R"({"connectedSurfaceExpectation":{"expectedChangeShape":"shared_abstraction"}})"),
                  "contract_mismatch"),
            0);

  // docs/guide.md is observed as user_docs, ui_surface ("ui" in "guide")
  // and migration_notes; expecting only primary_code leaves three
  // over-included kinds, and primary_code expected but missing.
  std::string over = R"({"paths":["docs/guide.md"],"connectedSurfaceExpectation":{"expectedSurfaceKinds":["primary_code"],)";
  // The string in over is left open on purpose, and each call appends the maximum and closes both
  // objects. Three over-included kinds against a maximum of 3 is still allowed, as only a larger
  // number counts as too many.
  EXPECT_EQ(count(run(over + R"("maxOverIncludedSurfaceCount":3}})"), "connected_surface_overincluded"), 0);
  auto two = run(over + R"("maxOverIncludedSurfaceCount":2}})");
  EXPECT_EQ(count(two, "connected_surface_overincluded"), 3);  // all of them, not only the excess
  ASSERT_EQ(count(two, "connected_surface_missing"), 1);
  EXPECT_EQ(find(two, "connected_surface_missing")->title, "Expected connected surface absent: primary_code");
  // A negative maximum does not switch the check off: all three kinds are reported, as with 2.
  EXPECT_EQ(count(run(over + R"("maxOverIncludedSurfaceCount":-1}})"), "connected_surface_overincluded"), 3);

  // Precision 0.5 below 0.75: the key "precision:Some(0.5)" names the finding.
  auto broad = run(R"({"paths":["docs/guide.md","notes.txt"],"changeShape":"docs_or_migration"})");
  const cp::DriftFinding* f = find(broad, "context_overbreadth");
  ASSERT_TRUE(f);
  // Rebuilds the id from its parts. The text of the key, including how the number is printed,
  // feeds the hash, so formatting the precision differently would change the id of an otherwise
  // equal finding.
  EXPECT_EQ(f->finding_id, dfs::stable_id("drift", broad.case_id, "context_overbreadth", "precision:Some(0.5)"));
  // Same paths and shape, but the packet lowers the minimum to 0.4. The precision of 0.5 now
  // passes.
  EXPECT_EQ(count(run(R"({"paths":["docs/guide.md","notes.txt"],"changeShape":"docs_or_migration",)"
                      R"("connectedSurfaceExpectation":{"minSurfacePrecision":0.4}})"),
                  "context_overbreadth"),
            0);
  // Modes outside the gate give at most the stale finding.
  auto other = run(R"({"mode":"other","paths":["gone/x.ts"]})");
  ASSERT_EQ(other.findings.size(), 1u);
  EXPECT_EQ(other.findings[0].kind, "stale_reference");
}

TEST_F(IndexedRepo, DriftFactsReuseRowsLimitAndStaleness) {
  write("packages/ui/src/Card.tsx", "export function Card() { return 1; }\n");
  write("apps/web/src/index.ts", "export function WebCard() { return 1; }\n");
  index();
  // Both rows are stored with severity "low", but r3 is expected to come out "high" below, so the
  // stored severity is not simply passed through. The rows differ in count, priority and refs.
  reuse_row("r3", 3, "low", 9.0, {"packages/ui/src/Card.tsx", "apps/web/src/index.ts"});
  reuse_row("r2", 2, "low", 8.0, {"packages/ui/src/Card.tsx"});
  auto run = [&](const std::string& mode, std::uint64_t limit) {
    cp::DriftFactsSqlInput input;
    input.evidence = parse(R"({"mode":")" + mode + R"("})");
    input.limit = limit;
    return must(cp::drift_facts::drift_facts_sql(art, input));
  };
  auto r = run("semantic_surface", 500);
  std::vector<const cp::DriftFinding*> reuse;
  for (const auto& f : r.findings)
    if (f.kind == "semantic_surface_drift") reuse.push_back(&f);
  ASSERT_EQ(reuse.size(), 2u);
  for (const auto* f : reuse) {
    // architecture_reuse is optional. The fatal assertion stops the test before the dereferences
    // that follow.
    ASSERT_TRUE(f->architecture_reuse);
    if (f->architecture_reuse->pattern_id == "r3") {
      EXPECT_EQ(f->severity, "high");
      EXPECT_EQ(f->architecture_reuse->expected_shared_refs.size(), 1u);  // apps/web/src/index.ts
    } else {
      EXPECT_EQ(f->severity, "low");
    }
    EXPECT_EQ(f->source_refs[0].id, "sql-index");
  }
  // The build left the marker empty: the rows are read and flagged.
  EXPECT_EQ(r.warnings.back(), "drift_facts:reuse_candidates_stale:deferred");
  // Limit 0 reads one row; architecture mode names the kind after it.
  auto arch = run("architecture_reuse", 0);
  EXPECT_EQ(std::count_if(arch.findings.begin(), arch.findings.end(),
                          [](const auto& f) { return f.kind == "architecture_reuse_drift"; }),
            1);
  for (const auto& f : arch.findings) EXPECT_NE(f.kind, "connected_surface_missing");
  // Planning modes read no reuse rows and say nothing of them.
  auto plan = run("packet_to_plan", 500);
  for (const auto& w : plan.warnings) EXPECT_EQ(w.find("reuse"), std::string::npos) << w;
  for (const auto& f : plan.findings) EXPECT_NE(f.kind, "semantic_surface_drift");

  // Holds the epoch hash of the build. The steps below put the marker into the remaining states
  // one by one: a foreign value, this hash, and no row at all. Each state has its own warning
  // suffix, except the matching one, which gives no staleness warning.
  auto summary = must(sql_index::artifacts::read_summary(art));
  {
    auto c = db();
    ASSERT_TRUE(c.execute("UPDATE artifact_metadata SET value = 'other' WHERE key = 'reuseCandidatesEpoch'").ok());
  }
  EXPECT_EQ(run("semantic_surface", 5).warnings.back(), "drift_facts:reuse_candidates_stale:epoch_mismatch");
  {
    auto c = db();
    ASSERT_TRUE(c.execute("UPDATE artifact_metadata SET value = ?1 WHERE key = 'reuseCandidatesEpoch'",
                          summary.source_epoch_hash)
                    .ok());
  }
  auto current = run("semantic_surface", 5);
  // back() on an empty vector is undefined behavior, so emptiness is tested first. Other warnings
  // are allowed here.
  EXPECT_TRUE(current.warnings.empty() || current.warnings.back().find("reuse_candidates_stale") == std::string::npos);
  {
    auto c = db();
    ASSERT_TRUE(c.execute("DELETE FROM artifact_metadata WHERE key = 'reuseCandidatesEpoch'").ok());
  }
  EXPECT_EQ(run("semantic_surface", 5).warnings.back(), "drift_facts:reuse_candidates_stale:missing");
}

TEST(ProofGapUnits, PathsScopesAndTokens) {
  struct Case {
    std::string in, out;
  };
  // One table drives both normalize_path functions, so that proof gaps and coverage receipts agree
  // on what a path is called. Blanks around the path are trimmed, backslashes become slashes, and
  // leading "./" and "/" are stripped repeatedly. A trailing slash survives: "/././/x/" gives
  // "x/".
  for (const auto& c : std::vector<Case>{{" ./src/a.ts ", "src/a.ts"},
                                         {".\\src\\a.ts", "src/a.ts"},
                                         {"/src/a.ts", "src/a.ts"},
                                         {"/././/x/", "x/"},
                                         {"./", ""}}) {
    EXPECT_EQ(rpg::normalize_path(c.in), c.out) << c.in;
    EXPECT_EQ(cr::normalize_path(c.in), c.out) << c.in;
  }
  // Paths under packages/ and apps/ give their first two segments. The crates/ path gives the
  // folder of the file, three segments here, and a file at the top level has no package root.
  EXPECT_EQ(rpg::package_root("packages/ui/src/button.tsx"), "packages/ui");
  EXPECT_EQ(rpg::package_root("apps/web/app/page.tsx"), "apps/web");
  EXPECT_EQ(rpg::package_root("crates/core/src/lib.rs"), "crates/core/src");
  EXPECT_FALSE(rpg::package_root("README.md"));
  // Names are split at capitals and lowercased, so ButtonGroup gives two tokens. The parts "ui",
  // "src", "test" and "tsx" are left out, which keeps such common pieces from linking unrelated
  // files.
  EXPECT_EQ(rpg::path_tokens("packages/ui/src/ButtonGroup.test.tsx"),
            (std::set<std::string>{"button", "group", "packages"}));
  EXPECT_EQ(rpg::suggest_test_scope("convex/a.ts"), "Add or cite a Convex test for convex/a.ts.");
  EXPECT_EQ(rpg::suggest_test_scope("src/a.rs"), "Add or cite a Rust test covering src/a.rs.");
  std::vector<std::string> capped;
  // Pushes 26 different values and then repeats the first four. The cap of 24 is exceeded whether
  // or not repeats are counted.
  for (int i = 0; i < 30; ++i) rpg::push_cap(capped, std::to_string(i % 26));
  EXPECT_EQ(capped.size(), 24u);
}

TEST(ProofGapUnits, PacketChangesIdsAndRisk) {
  auto changes = rpg::packet_changes(parse(R"({"changes":[
      {"path":"src/a.ts","changeId":"x"},{"path":"src/b.ts","changeId":"x"},{"nopath":1},
      {"file":" src/c.ts ","additions":79},{"changedPath":"src/d.ts","diffStats":{"additions":40,"deletions":40}},
      {"path":"src/e.ts","additions":200.5,"deletions":-1,"changeKind":"deleted"},
      {"path":"src/f.ts","additions":150,"deletions":50}]})"));
  // Seven entries go in and the one without a path is dropped. The two sharing changeId "x" both
  // stay, since they name different paths.
  ASSERT_EQ(changes.size(), 6u);
  // The number in a generated id is the zero-based position in the packet's list. The dropped
  // entry still counts, so src/c.ts is 3 although it is stored at index 2. The hash is taken from
  // the trimmed path.
  EXPECT_EQ(changes[2].change_id, "change:3:" + rpg::path_hash("src/c.ts"));
  // Risk follows the sum of added and deleted lines: 79 is still low, while 40 + 40 = 80 is
  // medium.
  EXPECT_EQ(changes[2].risk_level, "low");
  EXPECT_EQ(changes[3].risk_level, "medium");
  EXPECT_EQ(changes[4].risk_level, "high");  // deleted; the float and negative counts are absent
  EXPECT_EQ(changes[4].additions, 0u);
  EXPECT_EQ(changes[5].risk_level, "high");  // 200 lines
}

TEST_F(IndexedRepo, ReviewProofGapsChangesAndNeighbours) {
  write("packages/ui/src/Button.tsx", "export function Button() { return 1; }\n");
  write("packages/ui/src/Button.test.tsx", "import { Button } from './Button';\nButton();\n");
  write("packages/ui/README.md", "# ui\n");
  write("src/lone.ts", "export function lone() { return 1; }\n");
  index();
  auto run = [&](const std::string& packet, std::uint64_t limit = 500, Strings paths = {}) {
    cp::ReviewProofGapsSqlInput input;
    input.evidence = parse(packet);
    input.limit = limit;
    input.changed_paths = std::move(paths);
    return must(rpg::review_proof_gaps_sql(art, input));
  };
  // A null packet with no changed paths is a valid request. It gives an empty report with one
  // warning, and the "every" metrics hold because there is nothing to contradict them.
  auto none = run("null");
  EXPECT_EQ(none.change_count, 0u);
  EXPECT_EQ(none.warnings, Strings{"review_proof_gaps:no_changed_paths"});
  EXPECT_TRUE(none.metrics.every_finding_report_only && none.metrics.every_finding_has_action);

  auto r = run(R"({"changes":[{"path":"packages/ui/src/Button.tsx","changeId":"b","additions":80},
                               {"path":"src/lone.ts","changeId":"a","validationCommands":["make"]},
                               {"path":"docs/guide.md","changeId":"c"}]})");
  ASSERT_EQ(r.change_count, 3u);
  // Proofs are ordered by change id and not by packet order: the packet lists b, a, c, and the
  // report starts with a. The index used for button below relies on this.
  EXPECT_EQ(r.graph_proofs[0].change_id, "a");
  const auto& button = r.graph_proofs[1];
  EXPECT_EQ(button.indexed_test_refs, Strings{"packages/ui/src/Button.test.tsx"});
  EXPECT_EQ(button.indexed_doc_refs, Strings{"packages/ui/README.md"});
  EXPECT_TRUE(button.changed_path_indexed);
  // lone.ts: no tests near it, so a missing test and a "low"... risk kept
  // by the missing test.
  ASSERT_EQ(r.missing_tests.size(), 1u);
  EXPECT_EQ(r.missing_tests[0].change_id, "a");
  // The doc change misses no test but proof and validation.
  const cp::ReviewProofGap* doc_gap = nullptr;
  for (const auto& g : r.proof_gaps)
    if (g.change_id == "c") doc_gap = &g;
  ASSERT_TRUE(doc_gap);
  EXPECT_EQ(doc_gap->missing, (Strings{"proof_ref", "validation_command"}));
  // 80 lines: a medium risk with the large-change code and the test neighbour.
  const cp::ReviewRegressionRisk* risk = nullptr;
  for (const auto& x : r.regression_risks)
    if (x.change_id == "b") risk = &x;
  ASSERT_TRUE(risk);
  EXPECT_EQ(risk->severity, "medium");
  EXPECT_EQ(risk->reason_codes,
            (Strings{"review:indexed_test_neighbor", "review:large_change", "review:risk_level_medium"}));
  EXPECT_EQ(r.findings.front().category, "test_coverage");
  EXPECT_EQ(r.findings.back().category, "regression_risk");

  // Limit 1 reads one of four paths: the truncation is said.
  auto cut = run("null", 1, {"src/lone.ts"});
  EXPECT_EQ(cut.warnings.back(), "review_proof_gaps:indexed_paths_truncated:4->1");
  EXPECT_EQ(cut.graph_proofs[0].reason_codes[1], "review:changed_path_not_indexed");
  // Backslashes and a leading "./" name the indexed path.
  auto slashes = run("null", 500, {".\\src\\lone.ts"});
  EXPECT_EQ(slashes.graph_proofs[0].path, "src/lone.ts");
  EXPECT_TRUE(slashes.graph_proofs[0].changed_path_indexed);
}

TEST_F(IndexedRepo, ReviewProofGapsIdOrderAndChangeCap) {
  write("src/a.ts", "export const a = 1;\n");
  index();
  std::string changes = R"({"changes":[)";
  for (int i = 0; i < 11; ++i) changes += std::string(i ? "," : "") + R"({"path":"src/f)" + std::to_string(i) + R"(.ts"})";
  changes += "]}";
  cp::ReviewProofGapsSqlInput input;
  input.evidence = parse(changes);
  auto r = must(rpg::review_proof_gaps_sql(art, input));
  // Generated ids count from zero, so they run from "change:0:" to "change:10:", and "change:0:"
  // takes the first place.
  ASSERT_EQ(r.graph_proofs.size(), 11u);
  // Byte order: "change:10:" sorts before "change:1:" and "change:2:".
  EXPECT_TRUE(r.graph_proofs[1].change_id.starts_with("change:10:"));
  EXPECT_TRUE(r.graph_proofs[2].change_id.starts_with("change:1:"));

  json::Value many = json::Value::object();
  json::Value list = json::Value::array();
  // Goes five over the limit to show that the surplus is cut and reported, not rejected. The
  // warning checked below spells out both numbers, so changing kMaxChanges means changing that
  // text too.
  for (std::size_t i = 0; i < rpg::kMaxChanges + 5; ++i) {
    json::Value c = json::Value::object();
    c.set("path", "src/g" + std::to_string(i) + ".ts");
    list.push(std::move(c));
  }
  many.set("changes", std::move(list));
  input.evidence = std::move(many);
  auto capped = must(rpg::review_proof_gaps_sql(art, input));
  EXPECT_EQ(capped.change_count, rpg::kMaxChanges);
  EXPECT_EQ(capped.warnings.front(), "review_proof_gaps:changes_truncated:10005->10000");
}

TEST_F(IndexedRepo, CoverageReceiptAbsenceAndMatches) {
  write("apps/web/src/invoice.ts", "export function renderInvoice() { return 1; }\n");
  write("packages/core/src/total.ts", "export function computeTotals() { return 2; }\n");
  write("tools/other.ts", "export function renderInvoiceTotals() { return 3; }\n");
  index();
  cp::CoverageReceiptSqlInput input;
  input.query = "prove no usage of renderInvoiceTotals";
  auto r = must(cr::coverage_receipt_sql(art, input));
  ASSERT_EQ(r.query_receipts.size(), 1u);
  const auto& receipt = r.query_receipts[0];
  // The sentence is reduced to the identifier in it, and only that is searched for. The exact name
  // does exist in tools/other.ts, but absence is claimed just for the searched scopes, which the
  // claim text lists.
  EXPECT_EQ(receipt.query, "renderInvoiceTotals");
  EXPECT_TRUE(receipt.proved_absent);
  EXPECT_EQ(receipt.confidence, "high");
  EXPECT_EQ(receipt.reason_codes, (Strings{"coverage:absence_proven", "coverage:searched_files_nonzero",
                                           "coverage:sql_index_metadata_probe"}));
  ASSERT_EQ(r.absence_claims.size(), 1u);
  EXPECT_EQ(r.absence_claims[0].claim, "No indexed metadata matches for renderInvoiceTotals found in apps/, packages/.");
  EXPECT_EQ(r.reason_codes, (Strings{"coverage:absence_proven", "coverage:complete", "coverage:query_supplied",
                                     "coverage:sql_index_metadata_probe"}));
  EXPECT_EQ(r.searched_files, 2u);  // tools/ is outside the scopes

  // A probe cap of 1 truncates: not proven.
  input.evidence = parse(R"({"maxProbeFiles":0})");
  auto cut = must(cr::coverage_receipt_sql(art, input));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.query_receipts[0].confidence, "low");
  EXPECT_EQ(cut.absence_claims[0].claim,
            "Absence not proven for renderInvoiceTotals: the SQL metadata probe was truncated.");
  EXPECT_EQ(cut.warnings.back(), "coverage_receipt:truncated_absence_not_proven");

  // Matches, explicit changed paths and scopes from the packet.
  cp::CoverageReceiptSqlInput m;
  m.evidence = parse(R"({"queries":["computeTotals"," "],"scopes":["packages"]})");
  m.changed_paths = {"packages/core/src/total.ts", "apps/web/src/invoice.ts"};
  auto found = must(cr::coverage_receipt_sql(art, m));
  EXPECT_EQ(found.searched_scopes, Strings{"packages"});
  EXPECT_EQ(found.query_receipts[0].matched_refs, Strings{"packages/core/src/total.ts"});
  EXPECT_EQ(found.matched_refs, Strings{"packages/core/src/total.ts"});  // invoice.ts is out of scope
  // A query with a match makes no absence claim. Since the codes are sorted, "coverage:complete"
  // in front also shows that "coverage:absence_proven" is not among them.
  EXPECT_TRUE(found.absence_claims.empty());
  EXPECT_EQ(found.reason_codes.front(), "coverage:complete");
}

TEST(CoverageReceiptUnits, TermsAndScopes) {
  cp::CoverageReceiptSqlInput input;
  input.query = "prove absence of criteriaSelection and zzzLongToken1 in team mode";
  // The result is sorted and can hold more than the query: the middle term does not occur in the
  // sentence but is added by search_terms.
  EXPECT_EQ(cr::search_terms(input), (Strings{"criteriaSelection", "getDovraneSessionState", "zzzLongToken1"}));
  EXPECT_EQ(cr::searched_scopes(input), (Strings{"apps/", "apps/expo/", "apps/web/", "packages/ui/"}));
  input.query = "prove absence of criteria";
  // The plain word "criteria" doesn't count as an identifier, so the whole sentence becomes the
  // single search term.
  EXPECT_EQ(cr::search_terms(input), Strings{"prove absence of criteria"});
  input.query = "plain text";
  // With no hint in the query and no scopes given, the fallback is the one scope "repo".
  EXPECT_EQ(cr::searched_scopes(input), Strings{"repo"});
  // A scope matches with or without its trailing slash, and "packages/ui/" must not match the
  // sibling folder packages/uikit. The scope itself is normalized too, so backslashes and a
  // leading ".\" make no difference.
  EXPECT_TRUE(cr::in_scope({"packages/ui"}, "packages/ui/button.tsx"));
  EXPECT_FALSE(cr::in_scope({"packages/ui/"}, "packages/uikit/a.ts"));
  EXPECT_TRUE(cr::in_scope({".\\packages\\ui"}, "packages/ui/button.tsx"));
  // Plain short words such as "a" and "short" are dropped, while the mixed-case name and the one
  // with an underscore are kept.
  EXPECT_EQ(cr::identifier_tokens("a renderInvoiceTotals x_12345678 short"),
            (Strings{"renderInvoiceTotals", "x_12345678"}));
}
