// The stages of the connected-surface analysis.
//
// Index evidence is linear in the capped file list: the package score comes
// from one map of seed packages to their seed counts, and the term score from
// one multi-pattern (Aho-Corasick) pass over each lowercased path, so a
// request with many seeds or terms costs no more per file than a small one.
// Related paths are read per seed file from the stored graph by indexed
// lookups, one statement per direction, so no seed list meets SQLite's
// variable limit.
#include "change_planning/connected_surface_support.h"

#include <algorithm>
#include <array>
#include <map>
#include <queue>
#include <unordered_map>

#include "change_planning/connected_surface_path.h"
#include "change_planning/connected_surface_policy.h"
#include "change_planning/planning_text.h"
#include "support/text.h"

namespace change_planning {

namespace json = support::json;
using support::ascii_lower;

namespace {

bool blank(std::string_view text) { return support::trim_unicode(text).empty(); }

const std::vector<std::string_view> kPrimary = {"primary_edit_file", "context_slice", "source_ref", "evidence_ref"};
const std::vector<std::string_view> kSupporting = {"context_slice", "affected_test", "affected_doc", "config_file",
                                                   "source_ref",    "evidence_ref",  "receipt_ref"};

SurfaceRule req(std::string_view kind, const std::vector<std::string_view>& accepts, std::string_view why) {
  return {kind, "required", &accepts, why, 1};
}
SurfaceRule opt(std::string_view kind, const std::vector<std::string_view>& accepts, std::string_view why) {
  return {kind, "optional", &accepts, why, 1};
}

struct ShapeKeywords {
  std::string_view shape;
  std::vector<std::string_view> keywords;
};

const std::vector<ShapeKeywords>& classifier_keywords() {
  static const std::vector<ShapeKeywords> table = {
      {"provider_integration", {"provider", "gateway", "routing", "fallback", "model", "generate-text", "stream-text"}},
      {"execution_safety", {"safe", "safety", "auth", "redirect", "receipt", "validation", "guard", "policy"}},
      {"agent_handoff", {"agent", "handoff", "brief", "contextplan", "context-plan", "work-packet"}},
      {"ui_reuse_or_design_system",
       {"reuse", "design-system", "shared-ui", "shared component", "packages/ui", "faded-disclosure",
        "package-export"}},
      {"ui_behavior", {".tsx", "ui", "render", "message", "panel", "native", "styles"}},
      {"shared_abstraction", {"shared", "abstraction", "contract", "retry", "options", "hooks", "core"}},
      {"docs_or_migration", {"docs", "documentation", "migration", "readme", ".md"}},
  };
  return table;
}

bool contains_any(std::string_view text, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::string_view evidence_type_for_kind(std::string_view kind) {
  if (kind == "user_docs" || kind == "migration_notes") return "affected_doc";
  if (kind == "config_policy") return "config_file";
  if (kind == "receipt_audit") return "receipt_ref";
  if (kind == "targeted_tests") return "affected_test";
  return "source_ref";
}

// The package a path names: the second segment of a path with more than two
// segments whose first is "packages".
std::optional<std::string_view> package_of(std::string_view path) {
  std::vector<std::string_view> parts = split_slash(path);
  if (parts.size() > 2 && parts[0] == "packages") return parts[1];
  return std::nullopt;
}

}  // namespace

TermMatcher::TermMatcher(const std::set<std::string>& terms) {
  nodes_.emplace_back();
  std::size_t id = 0;
  for (const auto& term : terms) {
    if (term.empty()) continue;
    std::size_t at = 0;
    for (unsigned char c : term) {
      auto it = nodes_[at].next.find(c);
      if (it == nodes_[at].next.end()) {
        nodes_[at].next.emplace(c, nodes_.size());
        at = nodes_.size();
        nodes_.emplace_back();
      } else {
        at = it->second;
      }
    }
    nodes_[at].term = id++;
  }
  term_count_ = id;
  // Breadth-first: failure links and the nearest term on each failure chain.
  std::queue<std::size_t> queue;
  for (auto& [c, child] : nodes_[0].next) queue.push(child);
  while (!queue.empty()) {
    std::size_t at = queue.front();
    queue.pop();
    for (auto& [c, child] : nodes_[at].next) {
      std::size_t f = nodes_[at].fail;
      while (f != 0 && !nodes_[f].next.contains(c)) f = nodes_[f].fail;
      auto it = nodes_[f].next.find(c);
      nodes_[child].fail = (it != nodes_[f].next.end() && it->second != child) ? it->second : 0;
      std::size_t fl = nodes_[child].fail;
      nodes_[child].output = nodes_[fl].term ? fl : nodes_[fl].output;
      queue.push(child);
    }
  }
  seen_.assign(term_count_, 0);
}

std::uint64_t TermMatcher::count_distinct(std::string_view text) {
  if (term_count_ == 0) return 0;
  ++stamp_;
  std::uint64_t found = 0;
  std::size_t at = 0;
  for (unsigned char c : text) {
    while (at != 0 && !nodes_[at].next.contains(c)) at = nodes_[at].fail;
    auto it = nodes_[at].next.find(c);
    at = it == nodes_[at].next.end() ? 0 : it->second;
    for (std::size_t o = nodes_[at].term ? at : nodes_[at].output; o != 0; o = nodes_[o].output) {
      std::size_t term = *nodes_[o].term;
      if (seen_[term] != stamp_) {
        seen_[term] = stamp_;
        ++found;
      }
    }
  }
  return found;
}

// ---- intake ------------------------------------------------------------------

std::vector<std::string> explicit_seed_paths(const ConnectedSurfaceCoverageSqlInput& input) {
  std::set<std::string> seeds;
  auto add = [&](const std::string& p) {
    std::string t = trimmed(p);
    if (!t.empty()) seeds.insert(std::move(t));
  };
  if (input.path) add(*input.path);
  for (const auto& p : input.changed_paths) add(p);
  if (input.changed_path) add(*input.changed_path);
  return {seeds.begin(), seeds.end()};
}

std::optional<std::string> path_from_value(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_object()) {
    for (std::string_view key : {"path", "filePath", "ref"}) {
      const json::Value* v = value.find(key);
      if (v != nullptr && v->is_string()) return v->as_string();
    }
  }
  return std::nullopt;
}

void add_evidence(EvidenceMap& map, std::string_view path, std::string_view evidence_type, std::string_view source) {
  std::string key = trimmed(path);
  if (key.empty()) return;
  auto [it, inserted] = map.try_emplace(key);
  if (inserted) it->second.path = key;
  it->second.evidence_types.emplace(evidence_type);
  it->second.sources.emplace(source);
}

void extract_entries(const json::Value* value, std::string_view evidence_type, std::string_view source,
                     EvidenceMap& map, std::vector<std::string>& seeds) {
  if (value == nullptr || !value->is_array()) return;
  for (const auto& element : value->items()) {
    std::optional<std::string> path = path_from_value(element);
    if (!path) continue;
    add_evidence(map, *path, evidence_type, source);
    if (evidence_type == "primary_edit_file") seeds.push_back(*path);
    auto it = map.find(trimmed(*path));
    if (it == map.end()) continue;
    EvidenceAccumulator& acc = it->second;
    const json::Value* role = element.find("role");
    if (role != nullptr && role->is_string()) {
      acc.role = role->as_string();
    } else if (!acc.role) {
      acc.role = std::string(source);
    }
    const json::Value* mode = element.find("contentMode");
    if (mode != nullptr && mode->is_string()) acc.content_mode = mode->as_string();
    const json::Value* signals = element.find("selectionSignals");
    if (signals != nullptr && signals->is_array()) {
      for (const auto& s : signals->items()) {
        std::optional<std::string> text = path_from_value(s);
        if (text && !blank(*text)) acc.selection_signals.insert(*text);
      }
    }
    const json::Value* confidence = element.find("confidence");
    if (confidence != nullptr && confidence->is_number()) acc.confidences.push_back(*confidence->to_f64());
  }
}

void extract_string_refs(const json::Value* value, std::string_view evidence_type, EvidenceMap& map) {
  if (value == nullptr || !value->is_array()) return;
  for (const auto& element : value->items()) {
    std::optional<std::string> path = path_from_value(element);
    if (path && !blank(*path)) add_evidence(map, *path, evidence_type, "request_ref");
  }
}

void extract_evidence_value(const json::Value& top, EvidenceMap& map, std::set<std::string>& known,
                            std::vector<std::string>& seeds) {
  // The nested packet is read last, so following it in a loop reads the
  // same as recursion, without a stack frame per level.
  for (const json::Value* value = &top; value != nullptr;) {
    if (value->is_array()) {
      for (const auto& element : value->items()) {
        if (std::optional<std::string> path = path_from_value(element)) {
          add_evidence(map, *path, "context_slice", "request_evidence_array");
          known.insert(*path);
        }
      }
      return;
    }
    if (!value->is_object()) return;
    for (std::string_view key : {"allowedPaths", "paths", "evidencePaths"}) {
      const json::Value* list = value->find(key);
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& element : list->items()) {
        std::optional<std::string> path = path_from_value(element);
        if (!path || blank(*path)) continue;
        known.insert(*path);
        add_evidence(map, *path, "context_slice", key);
      }
    }
    extract_entries(value->find("primaryEditFiles"), "primary_edit_file", "edit", map, seeds);
    extract_entries(value->find("contextSlices"), "context_slice", "context", map, seeds);
    extract_entries(value->find("affectedTests"), "affected_test", "test", map, seeds);
    extract_entries(value->find("affectedDocs"), "affected_doc", "doc", map, seeds);
    extract_entries(value->find("configFiles"), "config_file", "config", map, seeds);
    extract_string_refs(value->find("sourceRefs"), "source_ref", map);
    extract_string_refs(value->find("evidenceRefs"), "evidence_ref", map);
    extract_string_refs(value->find("receiptRefs"), "receipt_ref", map);
    value = value->find("packet");
  }
}

// ---- shape and rules -----------------------------------------------------------

const std::vector<ShapeProfile>& shape_profiles() {
  static const std::vector<ShapeProfile> profiles = {
      {"provider_integration",
       "Provider integration",
       "memgraph_depth3",
       {req("primary_code", kPrimary, "Provider integration must include primary call-path code."),
        req("provider_gateway", kSupporting, "Gateway/provider routing surfaces must be present."),
        req("targeted_tests", kSupporting, "Provider fallback behavior needs targeted tests."),
        req("user_docs", kSupporting, "Provider integration contracts are user-facing."),
        opt("package_exports", kSupporting, "Exported provider contracts should be checked."),
        opt("config_policy", kSupporting, "Provider options/config can control routing."),
        opt("runtime_enforcement", kSupporting, "Retry/error wrappers enforce provider behavior.")}},
      {"execution_safety",
       "Execution safety",
       "memgraph_depth5",
       {req("primary_code", kPrimary, "Safety behavior must include the primary implementation."),
        req("runtime_enforcement", kSupporting, "Policy/enforcement code must be represented."),
        req("targeted_tests", kSupporting, "Safety changes require targeted regression tests."),
        opt("config_policy", kSupporting, "Environment/config policy can change safety behavior."),
        opt("receipt_audit", kSupporting, "Receipt and audit surfaces support post-run proof."),
        opt("user_docs", kSupporting, "Operator docs should reflect safety policy."),
        opt("ui_surface", kSupporting, "User-facing callbacks or flows can be affected by safety policy.")}},
      {"agent_handoff",
       "Agent handoff",
       "memgraph_depth3",
       {req("agent_handoff", kSupporting, "The handoff contract or work packet must be represented."),
        req("primary_code", kPrimary, "Primary handoff implementation/contract code must be present."),
        req("user_docs", kSupporting, "Agent-facing docs or markdown guidance must be present."),
        opt("eval_report", kSupporting, "Eval reports help validate handoff usefulness."),
        opt("receipt_audit", kSupporting, "Receipts can prove agent handoff lineage."),
        opt("targeted_tests", kSupporting, "Handoff contracts should have targeted tests when available.")}},
      {"ui_reuse_or_design_system",
       "UI reuse or design system",
       "connected_work_shallow",
       {req("primary_code", kPrimary, "Primary implementation files must be represented."),
        req("ui_surface", kSupporting, "Visible UI surface files must be present."),
        req("design_system_or_shared_component", kSupporting,
            "The shared UI primitive or design-system component must be represented."),
        req("usage_sites", kSupporting,
            "Representative call sites must show how the reusable behavior is consumed."),
        req("package_exports", kSupporting, "Package export surfaces must expose or bound the reusable UI contract."),
        opt("native_counterpart", kSupporting, "Native or platform counterpart context prevents platform drift."),
        opt("targeted_tests", kSupporting,
            "Reusable UI behavior should have targeted regression tests when available."),
        opt("user_docs", kSupporting, "Shared UI behavior may need docs or usage guidance."),
        opt("visual_snapshot_or_story", kSupporting,
            "Visual snapshots or stories help validate reusable UI behavior."),
        opt("migration_notes", kSupporting, "Migration notes can bound adoption across usage sites."),
        opt("receipt_audit", kSupporting, "Existing reports or receipts help confirm prior UI behavior.")}},
      {"ui_behavior",
       "UI behavior",
       "connected_work_shallow",
       {req("primary_code", kPrimary, "Primary render/state code must be represented."),
        req("ui_surface", kSupporting, "Visible UI surface files must be present."),
        opt("native_counterpart", kSupporting, "Native or platform counterpart context prevents platform drift."),
        opt("targeted_tests", kSupporting, "UI regression tests are useful when present."),
        opt("receipt_audit", kSupporting, "Trail/receipt display surfaces should remain auditable."),
        opt("user_docs", kSupporting, "User-visible behavior may need docs or copy updates.")}},
      {"shared_abstraction",
       "Shared abstraction",
       "memgraph_depth3",
       {req("primary_code", kPrimary, "Primary implementation files must be represented."),
        req("targeted_tests", kSupporting, "Shared behavior changes need targeted regression tests."),
        req("user_docs", kSupporting, "Public behavior should stay aligned with user-facing docs."),
        opt("package_exports", kSupporting, "Export/type surfaces often carry shared abstraction contracts."),
        opt("runtime_enforcement", kSupporting, "Runtime guards and helpers can constrain shared behavior."),
        opt("receipt_audit", kSupporting, "Existing receipts or reports help confirm prior behavior.")}},
      {"docs_or_migration",
       "Docs or migration",
       "connected_work_shallow",
       {req("user_docs", kSupporting, "User-facing docs must be represented."),
        req("migration_notes", kSupporting, "Migration notes or planning docs must be represented."),
        opt("primary_code", kPrimary, "Related implementation code can anchor docs changes."),
        opt("targeted_tests", kSupporting, "Tests can validate migration guidance."),
        opt("config_policy", kSupporting, "Migration/config policy may be relevant.")}},
  };
  return profiles;
}

const ShapeProfile& profile_for_shape(std::string_view shape) {
  const auto& profiles = shape_profiles();
  for (const auto& p : profiles)
    if (p.change_shape == shape) return p;
  return profiles[5];  // shared_abstraction
}

void score_text(std::map<std::string, std::int64_t>& scores, std::vector<ClassifierSignal>& signals,
                std::string_view source, std::string_view text, std::int64_t weight) {
  std::string lower = ascii_lower(text);
  for (const auto& [shape, keywords] : classifier_keywords()) {
    if (!contains_any(lower, keywords)) continue;
    scores[std::string(shape)] += weight;
    signals.push_back({std::string(shape), std::string(source), weight, std::string(text)});
  }
}

ChangeShapeClassification classify_change_shape(const ConnectedSurfaceCoverageSqlInput& input,
                                                const std::string& case_id, const std::string& intent,
                                                const std::vector<std::string>& seeds, const EvidenceMap& map) {
  ChangeShapeClassification out;
  for (std::string_view shape : kChangeShapes) out.scores[std::string(shape)] = 0;

  std::optional<std::string> candidate;
  const json::Value* packet_shape = input.evidence.find("changeShape");
  if (input.evidence.is_object() && packet_shape != nullptr && packet_shape->is_string()) {
    candidate = packet_shape->as_string();
  } else if (input.candidate_kind) {
    candidate = input.candidate_kind;
  } else if (input.query) {
    candidate = input.query;
  }
  if (candidate &&
      std::find(kChangeShapes.begin(), kChangeShapes.end(), std::string_view(*candidate)) != kChangeShapes.end()) {
    out.change_shape = *candidate;
    out.confidence = "high";
    out.scores[*candidate] = 10;
    out.signals.push_back({*candidate, "explicit", 10, "request_change_shape"});
    return out;
  }

  score_text(out.scores, out.signals, "case_id", case_id, 10);
  score_text(out.scores, out.signals, "intent_phrase", intent, 3);
  for (const auto& seed : seeds) score_text(out.scores, out.signals, "path_pattern", seed, 2);
  for (const auto& [path, acc] : map) score_text(out.scores, out.signals, "path_pattern", path, 2);
  for (const auto& [path, acc] : map)
    for (const auto& signal : acc.selection_signals)
      score_text(out.scores, out.signals, "selection_signal", signal, 4);
  if (std::all_of(out.scores.begin(), out.scores.end(), [](const auto& kv) { return kv.second == 0; })) {
    out.scores["shared_abstraction"] = 1;
    out.signals.push_back({"shared_abstraction", "fallback", 1, "no_signal_shared_abstraction"});
  }
  out.change_shape = pick_change_shape(out.scores);
  std::int64_t score = out.scores[out.change_shape];
  out.confidence = score >= 10 ? "high" : score >= 5 ? "medium" : "low";
  return out;
}

PolicySummary policy_summary(const ShapeProfile& profile) {
  PolicySummary p;
  p.change_shape = std::string(profile.change_shape);
  p.label = std::string(profile.label);
  p.recommended_escalation = std::string(profile.recommended_escalation);
  for (const auto& rule : profile.rules) {
    if (rule.level == "required") p.required_surface_kinds.emplace_back(rule.surface_kind);
    if (rule.level == "optional") p.optional_surface_kinds.emplace_back(rule.surface_kind);
  }
  return p;
}

SurfaceRuleResult score_rule(const SurfaceRule& rule, const std::vector<EvidenceItem>& evidence) {
  std::set<std::string> matched;
  for (const auto& item : evidence) {
    bool accepted_type = std::any_of(item.evidence_types.begin(), item.evidence_types.end(), [&](const auto& t) {
      return std::find(rule.accepts->begin(), rule.accepts->end(), t) != rule.accepts->end();
    });
    if (accepted_type && path_matches_surface_kind(item, rule.surface_kind)) matched.insert(item.path);
  }
  SurfaceRuleResult r;
  r.surface_kind = std::string(rule.surface_kind);
  r.level = std::string(rule.level);
  r.min_evidence_count = rule.min_evidence_count;
  r.matched_evidence_count = matched.size();
  r.matched_paths.assign(matched.begin(), matched.end());
  r.passed = r.matched_evidence_count >= r.min_evidence_count;
  r.rationale = std::string(rule.rationale);
  if (!r.passed) {
    auto [hint, patterns] = repair_for_surface(rule.surface_kind);
    r.repair_hint = std::move(hint);
    r.suggested_path_patterns = std::move(patterns);
  }
  return r;
}

std::set<std::string> seed_terms(const std::vector<std::string>& seeds, std::string_view case_id,
                                 std::string_view intent) {
  static const std::array<std::string_view, 6> stop = {"src", "test", "apps", "code", "tests", "packages"};
  std::set<std::string> terms;
  auto add_pieces = [&](std::string_view text) {
    std::string piece;
    auto flush = [&] {
      if (piece.size() >= 3 && std::find(stop.begin(), stop.end(), piece) == stop.end()) terms.insert(piece);
      piece.clear();
    };
    for (char c : text) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (alnum) {
        piece.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      } else {
        flush();
      }
    }
    flush();
  };
  for (const auto& seed : seeds) add_pieces(seed);
  add_pieces(case_id);
  add_pieces(intent);
  return terms;
}

// ---- index evidence ------------------------------------------------------------

support::Result<std::vector<IndexedFile>> indexed_files(sql_index::Connection& db, std::uint64_t cap) {
  QUOR_TRY(sql_index::Statement stmt, db.prepare(R"sql(SELECT path, language FROM files ORDER BY path LIMIT ?1)sql"));
  std::int64_t bound = cap > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(cap);
  QUOR_TRY_STATUS(stmt.bind_int64(1, bound));
  std::vector<IndexedFile> files;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    files.push_back({stmt.column_text(0), stmt.column_optional_text(1)});
  }
  return files;
}

support::Result<bool> connected_work_available(sql_index::Connection& db) {
  QUOR_TRY(std::int64_t count,
           db.query_int64(R"sql(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('code_structure_fact_graph_files', 'code_structure_facts', 'code_structure_relationship_facts'))sql"));
  return count == 3;
}

support::Status read_related_query(sql_index::Statement& stmt, std::int64_t file_id, std::set<std::string>& out) {
  QUOR_TRY_STATUS(stmt.reset());
  QUOR_TRY_STATUS(stmt.bind_int64(1, file_id));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    out.insert(stmt.column_text(0));
  }
  return {};
}

support::Result<std::set<std::string>> related_paths(sql_index::Connection& db, const std::vector<std::string>& seeds) {
  std::set<std::string> related;
  if (seeds.empty()) return related;
  QUOR_TRY(bool available, connected_work_available(db));
  if (!available) return related;

  // Seed files, each once.
  std::set<std::int64_t> file_ids;
  {
    QUOR_TRY(sql_index::Statement stmt, db.prepare(R"sql(SELECT file_id FROM files WHERE path = ?1)sql"));
    std::set<std::string_view> unique(seeds.begin(), seeds.end());
    for (std::string_view seed : unique) {
      QUOR_TRY_STATUS(stmt.reset());
      QUOR_TRY_STATUS(stmt.bind_text(1, seed));
      QUOR_TRY(bool row, stmt.step());
      if (row) file_ids.insert(stmt.column_int64(0));
    }
  }
  // Outgoing: what a seed's edges and resolved imports reach. Incoming: the
  // files whose edges or resolved imports reach a seed's file or nodes. Each
  // arm seeks an index.
  QUOR_TRY(sql_index::Statement outgoing,
           db.prepare(R"sql(SELECT f.path FROM edges e JOIN nodes n ON n.node_id = e.to_node_id
JOIN files f ON f.file_id = n.file_id WHERE e.source_file_id = ?1
UNION SELECT f.path FROM import_refs ir JOIN files f ON f.file_id = ir.resolved_file_id
WHERE ir.file_id = ?1
UNION SELECT f.path FROM import_refs ir JOIN nodes n ON n.node_id = ir.resolved_node_id
JOIN files f ON f.file_id = n.file_id WHERE ir.file_id = ?1)sql"));
  QUOR_TRY(sql_index::Statement incoming,
           db.prepare(R"sql(SELECT f.path FROM edges e JOIN files f ON f.file_id = e.source_file_id
WHERE e.to_node_id IN (SELECT node_id FROM nodes WHERE file_id = ?1)
UNION SELECT f.path FROM import_refs ir JOIN files f ON f.file_id = ir.file_id
WHERE ir.resolved_file_id = ?1
UNION SELECT f.path FROM import_refs ir JOIN files f ON f.file_id = ir.file_id
WHERE ir.resolved_node_id IN (SELECT node_id FROM nodes WHERE file_id = ?1))sql"));
  for (std::int64_t id : file_ids) QUOR_TRY_STATUS(read_related_query(outgoing, id, related));
  for (std::int64_t id : file_ids) QUOR_TRY_STATUS(read_related_query(incoming, id, related));
  return related;
}

void add_indexed_evidence(EvidenceMap& map, const std::vector<IndexedFile>& files,
                          const std::vector<std::string>& seeds, const std::set<std::string>& terms,
                          const std::set<std::string>& related, const ShapeProfile& profile) {
  std::set<std::string_view> rule_kinds;
  for (const auto& rule : profile.rules) rule_kinds.insert(rule.surface_kind);
  std::set<std::string_view> seed_set(seeds.begin(), seeds.end());
  // Seeds per package name, each list entry counting.
  std::unordered_map<std::string_view, std::int64_t> seed_packages;
  for (const auto& seed : seeds)
    if (auto package = package_of(seed)) ++seed_packages[*package];
  TermMatcher matcher(terms);
  std::map<std::string_view, std::uint64_t> counters;

  for (const auto& file : files) {
    std::vector<std::string> kinds = surface_kinds_for_path(file.path, {});
    if (kinds.empty()) continue;
    bool is_seed = seed_set.contains(file.path);
    if (!is_seed) {
      std::int64_t score = related.contains(file.path) ? 8 : 0;
      if (auto package = package_of(file.path)) {
        auto it = seed_packages.find(*package);
        if (it != seed_packages.end()) score += 3 * it->second;
      }
      score += 2 * static_cast<std::int64_t>(matcher.count_distinct(ascii_lower(file.path)));
      bool has_rule_kind = std::any_of(kinds.begin(), kinds.end(),
                                       [&](const std::string& k) { return rule_kinds.contains(k); });
      if (!has_rule_kind || score < 2) continue;
    }
    for (const auto& kind : kinds) {
      auto rule_kind = rule_kinds.find(kind);
      if (rule_kind == rule_kinds.end()) continue;
      std::uint64_t& counter = counters[*rule_kind];
      if (counter >= 8 && !is_seed) continue;
      ++counter;
      add_evidence(map, file.path, evidence_type_for_kind(kind), "sql_index_surface");
    }
  }
}

json::Value graph_summary(const ShapeProfile& profile, bool fact_graph_available, bool related_found) {
  std::string escalation(profile.recommended_escalation);
  json::Value decision = json::Value::object();
  decision.set("networkAllowed", false);
  decision.set("noLiveMode", true);
  decision.set("providerCallsAllowed", false);
  decision.set("selectedMode", escalation);
  json::Value routing = json::Value::object();
  routing.set("changeShape", std::string(profile.change_shape));
  routing.set("connectedWorkAvailable", related_found);
  routing.set("connectedWorkStatus", related_found          ? "available"
                                     : fact_graph_available ? "none_found"
                                                            : "fact_graph_unavailable");
  routing.set("factGraphAvailable", fact_graph_available);
  routing.set("noLiveMode", true);
  routing.set("reportOnly", true);
  json::Value graph = json::Value::object();
  graph.set("decision", std::move(decision));
  graph.set("recommendedEscalation", escalation);
  graph.set("routingPolicy", std::move(routing));
  graph.set("selectedMode", escalation);
  return graph;
}

std::vector<ProductSurfacePrediction> product_surfaces(std::string_view intent,
                                                       const std::vector<EvidenceItem>& evidence) {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"canvas", {"canvas"}},
      {"agent_chat", {"chat", "message", "agent_chat"}},
      {"code_map", {"code_map", "code-layer", "code_layer"}},
      {"vennary", {"vennary", "work-packet", "brief", "handoff"}},
      {"auth", {"auth", "redirect", "session", "callback"}},
      {"execution_receipts", {"receipt", "trail", "audit", "execution-safety"}},
      {"provider_routing", {"provider", "gateway", "routing", "model"}},
      {"docs", {"docs", "readme", ".md", "documentation"}},
  };
  std::map<std::string, ProductSurfaceScore> scores;
  auto scan = [&](std::string_view text) {
    std::string lower = ascii_lower(text);
    for (const auto& [surface, keywords] : table) {
      if (!contains_any(lower, keywords)) continue;
      ProductSurfaceScore& s = scores[std::string(surface)];
      s.score += 2;
      s.signals.emplace(text);
    }
  };
  scan(intent);
  for (const auto& item : evidence) scan(item.path);
  std::vector<ProductSurfacePrediction> out = product_surface_predictions(scores);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.surface < b.surface;
  });
  return out;
}

}  // namespace change_planning
