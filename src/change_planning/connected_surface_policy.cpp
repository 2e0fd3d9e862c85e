/*
 * Holds the fixed pair and repair tables and the small steps that turn gathered evidence and rule
 * results into report records. Accumulated evidence is flattened into items, scores are reduced to
 * one change shape and to product-surface predictions, and rule results feed the pair coverage and
 * the gate's repair searches and reason codes. Kinds are joined by exact string comparison, so a
 * name spelled differently in a table and in a rule result simply finds no partner. The functions
 * keep no state between calls apart from the constant repair table.
 */
#include "change_planning/connected_surface_policy.h"

#include <algorithm>

namespace change_planning {

// Builds a new list on every call, so the caller owns it and may change it. In these rows the id
// is the left kind, two underscores and the right kind; an edit to either side has to be carried
// into the id by hand.
std::vector<SurfacePairDefinition> pair_definitions() {
  return {
      {"runtime_enforcement__targeted_tests", "runtime_enforcement", "targeted_tests",
       "Add targeted regression tests for the runtime enforcement surface.",
       {"**/*test.ts", "convex-tests/**/*.test.ts", "test/**/*.ts"}},
      {"provider_gateway__primary_code", "provider_gateway", "primary_code",
       "Pair provider gateway files with the primary call-path code they route.",
       {"**/provider*.ts", "**/gateway*.ts", "**/generate-text*.ts", "**/stream-text*.ts"}},
      {"receipt_audit__runtime_enforcement", "receipt_audit", "runtime_enforcement",
       "Pair receipt/audit evidence with the runtime enforcement path it proves.",
       {"**/*receipt*.ts", "**/*trail*.ts", "prompt-exports/**/*.md"}},
      {"ui_surface__native_counterpart", "ui_surface", "native_counterpart",
       "Check whether a native counterpart is needed for the UI surface.",
       {"**/*.native.tsx", "apps/expo/**/*.tsx", "packages/ui/**/*.native.tsx"}},
      {"design_system_or_shared_component__usage_sites", "design_system_or_shared_component", "usage_sites",
       "Pair the shared UI/design-system surface with representative usage sites.",
       {"packages/ui/**/*.tsx", "apps/**/*.tsx", "**/*.stories.tsx"}},
      {"agent_handoff__package_exports", "agent_handoff", "package_exports",
       "Pair agent handoff guidance with exported contracts/types consumed by agents.",
       {"**/index.ts", "packages/core/src/briefs/**/*.ts", "packages/core/src/contextRouting/**/*.ts"}},
  };
}

// Looks the kind up by exact name and returns copies, so the shared table can't be altered through
// the result. The table is built on the first call only.
std::pair<std::string, std::vector<std::string>> repair_for_surface(std::string_view kind) {
  struct Row {
    std::string_view kind;
    std::string_view hint;
    std::vector<std::string> patterns;
  };
  static const std::vector<Row> rows = {
      {"primary_code", "Add the primary implementation file or focused source slice.",
       {"packages/**/*.ts", "convex/**/*.ts", "source/**/*.ts"}},
      {"targeted_tests", "Add targeted regression tests for this surface.",
       {"**/*.test.ts", "convex-tests/**/*.test.ts", "test/**/*.ts"}},
      {"user_docs", "Add user-facing docs or README coverage.",
       {"docs/**/*.md", "**/readme.md", "content/docs/**/*.mdx"}},
      {"config_policy", "Add config, environment, or policy files that control this behavior.",
       {"**/*config*.ts", "**/*Env*.ts", "**/*policy*.ts"}},
      {"package_exports", "Add export barrel or public type files.", {"**/index.ts", "**/types.ts", "package.json"}},
      {"runtime_enforcement", "Add runtime guard/enforcement/error handling code.",
       {"**/*validation*.ts", "**/*guard*.ts", "**/*error*.ts"}},
      {"schema_persistence", "Add schema or persistence contract files.",
       {"**/schema*.ts", "**/*migration*.ts", "convex/schema/**/*.ts"}},
      {"ui_surface", "Add the visible UI component/style surface.",
       {"**/*.tsx", "**/*.styles.ts", "packages/ui/**/*.tsx"}},
      {"design_system_or_shared_component", "Add the shared UI primitive or design-system component surface.",
       {"packages/ui/**/*.tsx", "packages/theme/**/*.ts", "**/*design-system*.tsx"}},
      {"usage_sites", "Add representative UI usage sites for the shared behavior.",
       {"apps/**/*.tsx", "**/*Message*.tsx", "**/*Panel*.tsx"}},
      {"visual_snapshot_or_story", "Add a visual snapshot, story, or fixture for the UI behavior.",
       {"**/*.stories.tsx", "**/*snapshot*", "tests/browser/snapshots/**/*"}},
      {"native_counterpart", "Add native counterpart context or document why none is needed.",
       {"**/*.native.tsx", "apps/expo/**/*.tsx"}},
      {"receipt_audit", "Add receipt, trail, audit, or report evidence.",
       {"**/*receipt*.ts", "**/*trail*.ts", "prompt-exports/**/*.md"}},
      {"eval_report", "Add eval/report fixture coverage.",
       {"convex-tests/evals/**/*.test.ts", "convex-tests/evals/lib/**/*.ts"}},
      {"migration_notes", "Add migration notes or planning docs.", {"docs/**/*.md", "prompt-exports/**/*.md"}},
      {"provider_gateway", "Add provider/gateway routing files.",
       {"**/*provider*.ts", "**/*gateway*.ts", "**/*routing*.ts"}},
      {"agent_handoff", "Add agent handoff brief/work-packet context.",
       {"**/*brief*.ts", "**/*handoff*.ts", "prompt-exports/**/*.md"}},
  };
  for (const auto& row : rows)
    if (row.kind == kind) return {std::string(row.hint), row.patterns};
  // An unknown kind is no error: it gets a general hint and an empty pattern list.
  return {"Add evidence for this surface.", {}};
}

// Walks the shapes in the order of kChangeShapes, not of the score map. A shape without an entry
// scores 0, and an entry whose name isn't in kChangeShapes is ignored.
std::string pick_change_shape(const std::map<std::string, std::int64_t>& scores) {
  auto score_of = [&](std::string_view shape) {
    auto it = scores.find(std::string(shape));
    return it == scores.end() ? std::int64_t{0} : it->second;
  };
  std::string_view best = kChangeShapes[0];
  std::int64_t best_score = score_of(best);
  for (std::size_t i = 1; i < kChangeShapes.size(); ++i) {
    std::int64_t s = score_of(kChangeShapes[i]);
    // A tie goes to the later shape: scores of 3, 5 and 5 in table order pick the third, and an
    // empty map picks the last shape of the table. With a strict comparison ties would go to the
    // earliest instead, so the order of kChangeShapes is part of the result.
    if (s >= best_score) {
      best = kChangeShapes[i];
      best_score = s;
    }
  }
  return std::string(best);
}

// Output follows the map's key order, and the type, signal and source lists come out sorted and
// without duplicates because they are copied from sets. Equal evidence therefore gives equal items
// whatever order it was gathered in.
std::vector<EvidenceItem> evidence_items(const EvidenceMap& map) {
  std::vector<EvidenceItem> items;
  items.reserve(map.size());
  for (const auto& [key, acc] : map) {
    EvidenceItem item;
    item.path = acc.path;
    item.evidence_types.assign(acc.evidence_types.begin(), acc.evidence_types.end());
    item.role = acc.role;
    item.content_mode = acc.content_mode;
    item.selection_signals.assign(acc.selection_signals.begin(), acc.selection_signals.end());
    // Without any confidence the field stays unset, which differs from 0 and also avoids a
    // division by zero. Otherwise it is the mean, with repeated values counted each time: 0.5, 0.8
    // and 0.9 give 2.2 / 3, rounded to 0.733.
    if (!acc.confidences.empty()) {
      double sum = 0;
      for (double c : acc.confidences) sum += c;
      item.confidence = round3(sum / static_cast<double>(acc.confidences.size()));
    }
    item.sources.assign(acc.sources.begin(), acc.sources.end());
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<SurfacePairCoverage> surface_pair_coverage(const std::vector<SurfacePairDefinition>& pairs,
                                                       const std::vector<SurfaceRuleResult>& results) {
  // A kind counts as passed when at least one of its results passed, whereas the matched paths
  // further down come from its first result alone.
  std::set<std::string> passed;
  for (const auto& r : results)
    if (r.passed) passed.insert(r.surface_kind);
  // Returns a pointer into the caller's results, or null when the kind has no result; it is used
  // only within this call, while that vector is unchanged.
  auto first_of = [&](const std::string& kind) -> const SurfaceRuleResult* {
    for (const auto& r : results)
      if (r.surface_kind == kind) return &r;
    return nullptr;
  };
  std::vector<SurfacePairCoverage> out;
  for (const auto& def : pairs) {
    SurfacePairCoverage pair;
    pair.pair_id = def.pair_id;
    pair.left = def.left;
    pair.right = def.right;
    pair.left_covered = passed.contains(def.left);
    pair.right_covered = passed.contains(def.right);
    pair.covered = pair.left_covered && pair.right_covered;
    // The set merges both sides, so a path matched by left and right is listed once, in sorted
    // order. Paths are reported even when the pair isn't covered.
    std::set<std::string> matched;
    for (const auto* r : {first_of(def.left), first_of(def.right)})
      if (r) matched.insert(r->matched_paths.begin(), r->matched_paths.end());
    pair.matched_paths.assign(matched.begin(), matched.end());
    // A covered pair leaves both repair fields unset, so their presence marks a pair that still
    // needs evidence.
    if (!pair.covered) {
      pair.repair_hint = def.repair_hint;
      pair.suggested_path_patterns = def.suggested_path_patterns;
    }
    out.push_back(std::move(pair));
  }
  return out;
}

std::vector<RepairSearch> gate_repair_searches(const std::vector<SurfaceRuleResult>& results) {
  std::vector<RepairSearch> searches;
  for (const auto& r : results) {
    // Failed rules of another level never lead to a search; the searches keep the order of the
    // results.
    if (r.level != "required" || r.passed) continue;
    RepairSearch search;
    search.surface_kind = r.surface_kind;
    // A rule without its own hint gets one built from its kind, such as "Add evidence for
    // user_docs.", and missing patterns become an empty list.
    search.repair_hint = r.repair_hint.value_or("Add evidence for " + r.surface_kind + ".");
    search.suggested_path_patterns = r.suggested_path_patterns.value_or(std::vector<std::string>{});
    searches.push_back(std::move(search));
  }
  return searches;
}

// The order is fixed: readiness, gate status, one code per missing kind in the given order, then
// the authority code. With user_docs as the only missing kind there are four codes, the third
// being "connected_surface:missing_user_docs".
std::vector<std::string> gate_reason_codes(const std::string& readiness, const std::string& status,
                                           const std::vector<std::string>& missing_kinds) {
  std::vector<std::string> codes;
  codes.push_back("connected_surface:readiness_" + readiness);
  codes.push_back("connected_surface:gate_" + status);
  for (const auto& kind : missing_kinds) codes.push_back("connected_surface:missing_" + kind);
  codes.emplace_back("authority:report_only");
  return codes;
}

std::vector<ProductSurfacePrediction> product_surface_predictions(
    const std::map<std::string, ProductSurfaceScore>& scores) {
  std::vector<ProductSurfacePrediction> out;
  for (const auto& [surface, acc] : scores) {
    // Ten points already mean full confidence: a score of 7 gives 0.7, and 25 is capped at 1.0.
    double confidence = round3(std::min(static_cast<double>(acc.score) / 10.0, 1.0));
    // Tested after rounding, so a surface whose confidence would show as zero or less is left out
    // of the report.
    if (!(confidence > 0)) continue;
    ProductSurfacePrediction p;
    p.surface = surface;
    p.confidence = confidence;
    for (const auto& s : acc.signals) {
      // Keeps at most the first six signals, in the order the score record holds them.
      if (p.signals.size() == 6) break;
      p.signals.push_back(s);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace change_planning
