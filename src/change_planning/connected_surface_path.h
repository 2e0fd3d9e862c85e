// Which of the seventeen connected-surface kinds a path (with its free-text
// hints) belongs to. A pure function of its inputs: plain substring tests
// over short fixed token lists, on ASCII-lowercased copies.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "change_planning/connected_surface.h"

namespace change_planning {

// The kinds in their fixed order; every list of kinds follows it.
inline constexpr std::array<std::string_view, 17> kSurfaceKinds = {
    "primary_code",     "targeted_tests",   "user_docs",
    "config_policy",    "package_exports",  "runtime_enforcement",
    "schema_persistence", "ui_surface",     "design_system_or_shared_component",
    "usage_sites",      "visual_snapshot_or_story", "native_counterpart",
    "receipt_audit",    "eval_report",      "migration_notes",
    "provider_gateway", "agent_handoff"};

// True when the path ends with one of the twelve source-code extensions
// (byte-exact; the caller passes a lowercased path).
bool has_code_extension(std::string_view path);

// The rule test of one kind for one evidence item: selection signals, then
// the evidence-type and role shortcuts, then the kind's path tokens.
bool path_matches_surface_kind(const EvidenceItem& item, std::string_view kind);

// The kinds that accept the path with these hints, in table order.
std::vector<std::string> surface_kinds_for_path(std::string_view path, const std::vector<std::string>& hints);

}  // namespace change_planning
