/*
 * Decides which connected-surface kinds accept a piece of evidence. Two entry points share the
 * same pair of tests: one asks about a single kind for a full evidence item, the other wraps a
 * bare path and its hints in a temporary item and walks the kind table. Selection signals are
 * tried first and settle the matter on a hit; otherwise the lowercased path goes through the rule
 * table, where evidence type and role can accept before path tokens are looked at. The table is
 * the only lasting state and is read-only once built.
 */
#include "change_planning/connected_surface_path.h"

#include <algorithm>
#include <initializer_list>

#include "support/text.h"

namespace change_planning {

using support::ascii_lower;

namespace {

using Tokens = std::initializer_list<std::string_view>;

bool contains(std::string_view text, std::string_view token) { return text.find(token) != std::string_view::npos; }

bool contains_any(std::string_view text, Tokens tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return contains(text, t); });
}

bool has_type(const EvidenceItem& item, std::string_view type) {
  return std::find(item.evidence_types.begin(), item.evidence_types.end(), type) != item.evidence_types.end();
}

bool has_role(const EvidenceItem& item, std::string_view role) { return item.role && *item.role == role; }

// Only the signal is lowercased, so the kind must arrive in lower case. A bare kind has to be the
// whole signal, while a prefixed one may sit anywhere in it: "Role:User_Docs" accepts user_docs,
// and so does "surface:user_docs_extra".
bool signal_accepts(const EvidenceItem& item, std::string_view kind) {
  const std::string k(kind);
  for (const auto& signal : item.selection_signals) {
    std::string lower = ascii_lower(signal);
    if (lower == k || contains(lower, "connected_surface:" + k) || contains(lower, "surface:" + k) ||
        contains(lower, "role:" + k))
      return true;
  }
  return false;
}

// Per surface kind: the evidence type and the role that accept an item
// whatever its path (none when empty), then the path tokens that do.
struct KindRule {
  std::string_view kind;
  std::string_view evidence_type;
  std::string_view role;
  std::vector<std::string_view> tokens;
};

// Tokens are plain substrings tested against a lowercased path, so a token with a capital letter
// would never match. They aren't bound to path segments: "ui" also matches inside "build".
const std::vector<KindRule>& kind_rules() {
  static const std::vector<KindRule> rules = {
      {"targeted_tests", "affected_test", "test", {"/test/", "/tests/", "convex-tests/", ".test.", ".spec.", "_test."}},
      {"user_docs", "affected_doc", "doc", {"/docs/", "readme", ".md", ".mdx"}},
      {"config_policy", "config_file", "config",
       {"config", "env", "policy", "allowlist", "options", "cargo.toml", "package.json"}},
      {"package_exports", "", "",
       {"package.json", "src/index.ts", "source/index.ts", "lib.rs", "mod.rs", "exports", "types", "constants"}},
      {"runtime_enforcement", "", "",
       {"auth", "redirect", "validation", "guard", "enforce", "runtime", "safety", "retry", "timeout", "error",
        "receipt", "contract"}},
      {"schema_persistence", "", "", {"schema", "migration", "db", "persistence", "convex/schema", "types"}},
      {"ui_surface", "", "", {"components", "ui", "expo", "web", "native", "message", "panel", "styles"}},
      {"design_system_or_shared_component", "", "",
       {"design-system", "design_system", "shared-component", "shared_component", "packages/ui", "@quor/ui",
        "primitive", "faded-disclosure"}},
      {"usage_sites", "", "",
       {"usage", "call-site", "consumer", "message-bubble", "side-panel", "spotlight", "thread-list",
        "thinking-indicator"}},
      {"visual_snapshot_or_story", "", "",
       {"story", "stories", "storybook", "snapshot", "visual", "screenshot", "chromatic"}},
      {"native_counterpart", "", "", {".native.", "native", "expo", "ios", "android"}},
      {"receipt_audit", "receipt_ref", "", {"receipt", "trail", "audit", "report", "prompt-exports"}},
      {"eval_report", "", "", {"eval", "test", "report", "prompt-exports", "fixture"}},
      {"migration_notes", "", "", {"migration", "migrate", "docs", "readme", "prompt-exports", "planning"}},
      {"provider_gateway", "", "",
       {"provider", "gateway", "model", "generate-text", "stream-text", "registry", "routing"}},
      {"agent_handoff", "", "",
       {"agent", "handoff", "brief", "contextplan", "context-plan", "vennary", "work-packet", "prompt-exports"}},
  };
  return rules;
}

bool contains_rule_token(std::string_view text, const std::vector<std::string_view>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return contains(text, t); });
}

bool path_rule(const EvidenceItem& item, std::string_view kind, std::string_view p) {
  if (kind == "primary_code") {
    // An item marked as edited is primary code before the exclusions run, so an edited
    // "src/config.ts" still counts although "config" would reject it below.
    if (has_type(item, "primary_edit_file") || has_role(item, "edit")) return true;
    // Must come before the extension test: "src/a.test.ts" ends in a code extension but is
    // rejected here.
    if (contains_any(p, {"/test/", "/tests/", "convex-tests/", ".test.", ".spec.", "config", "env", "policy", ".md"}))
      return false;
    return has_code_extension(p);
  }
  if (kind == "ui_surface" && p.ends_with(".tsx")) return true;
  for (const KindRule& rule : kind_rules()) {
    if (rule.kind != kind) continue;
    // The empty check keeps a rule without a shortcut from accepting an item that carries an empty
    // type.
    if (!rule.evidence_type.empty() && has_type(item, rule.evidence_type)) return true;
    if (!rule.role.empty() && has_role(item, rule.role)) return true;
    // The first row of a kind decides, so a second row for the same kind would never be reached.
    return contains_rule_token(p, rule.tokens);
  }
  return false;
}

}  // namespace

bool has_code_extension(std::string_view path) {
  // The shortest extension, ".ts", has three characters.
  if (path.size() < 3) return false;
  for (std::string_view ext : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".rs", ".py", ".go", ".java", ".kt",
                               ".swift"})
    if (path.ends_with(ext)) return true;
  return false;
}

bool path_matches_surface_kind(const EvidenceItem& item, std::string_view kind) {
  if (signal_accepts(item, kind)) return true;
  return path_rule(item, kind, ascii_lower(item.path));
}

// Evidence types and role stay empty on the temporary item, so only hints, path tokens and
// extensions can accept. "src/index.ts" without hints gives primary_code, then package_exports.
std::vector<std::string> surface_kinds_for_path(std::string_view path, const std::vector<std::string>& hints) {
  EvidenceItem item;
  item.path = std::string(path);
  item.selection_signals = hints;
  std::string lower = ascii_lower(path);
  std::vector<std::string> kinds;
  for (std::string_view kind : kSurfaceKinds)
    if (signal_accepts(item, kind) || path_rule(item, kind, lower)) kinds.emplace_back(kind);
  return kinds;
}

}  // namespace change_planning
