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

bool path_rule(const EvidenceItem& item, std::string_view kind, std::string_view p) {
  if (kind == "primary_code") {
    if (has_type(item, "primary_edit_file") || has_role(item, "edit")) return true;
    if (contains_any(p, {"/test/", "/tests/", "convex-tests/", ".test.", ".spec.", "config", "env", "policy", ".md"}))
      return false;
    return has_code_extension(p);
  }
  if (kind == "targeted_tests") {
    if (has_type(item, "affected_test") || has_role(item, "test")) return true;
    return contains_any(p, {"/test/", "/tests/", "convex-tests/", ".test.", ".spec.", "_test."});
  }
  if (kind == "user_docs") {
    if (has_type(item, "affected_doc") || has_role(item, "doc")) return true;
    return contains_any(p, {"/docs/", "readme", ".md", ".mdx"});
  }
  if (kind == "config_policy") {
    if (has_type(item, "config_file") || has_role(item, "config")) return true;
    return contains_any(p, {"config", "env", "policy", "allowlist", "options", "cargo.toml", "package.json"});
  }
  if (kind == "package_exports")
    return contains_any(p, {"package.json", "src/index.ts", "source/index.ts", "lib.rs", "mod.rs", "exports", "types",
                            "constants"});
  if (kind == "runtime_enforcement")
    return contains_any(p, {"auth", "redirect", "validation", "guard", "enforce", "runtime", "safety", "retry",
                            "timeout", "error", "receipt", "contract"});
  if (kind == "schema_persistence")
    return contains_any(p, {"schema", "migration", "db", "persistence", "convex/schema", "types"});
  if (kind == "ui_surface") {
    if (p.ends_with(".tsx")) return true;
    return contains_any(p, {"components", "ui", "expo", "web", "native", "message", "panel", "styles"});
  }
  if (kind == "design_system_or_shared_component")
    return contains_any(p, {"design-system", "design_system", "shared-component", "shared_component", "packages/ui",
                            "@quor/ui", "primitive", "faded-disclosure"});
  if (kind == "usage_sites")
    return contains_any(p, {"usage", "call-site", "consumer", "message-bubble", "side-panel", "spotlight",
                            "thread-list", "thinking-indicator"});
  if (kind == "visual_snapshot_or_story")
    return contains_any(p, {"story", "stories", "storybook", "snapshot", "visual", "screenshot", "chromatic"});
  if (kind == "native_counterpart") return contains_any(p, {".native.", "native", "expo", "ios", "android"});
  if (kind == "receipt_audit") {
    if (has_type(item, "receipt_ref")) return true;
    return contains_any(p, {"receipt", "trail", "audit", "report", "prompt-exports"});
  }
  if (kind == "eval_report") return contains_any(p, {"eval", "test", "report", "prompt-exports", "fixture"});
  if (kind == "migration_notes")
    return contains_any(p, {"migration", "migrate", "docs", "readme", "prompt-exports", "planning"});
  if (kind == "provider_gateway")
    return contains_any(p, {"provider", "gateway", "model", "generate-text", "stream-text", "registry", "routing"});
  if (kind == "agent_handoff")
    return contains_any(p, {"agent", "handoff", "brief", "contextplan", "context-plan", "vennary", "work-packet",
                            "prompt-exports"});
  return false;
}

}  // namespace

bool has_code_extension(std::string_view path) {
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
