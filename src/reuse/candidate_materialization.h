// Stored rows of a scored reuse group: one candidate row with its evidence
// document, then one reference row per member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reuse/reuse.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace reuse {

// The placeholders follow the column list, and `insert_group` binds in that same order, so a new
// column means a change to the list, the placeholders and the bind call together. OR REPLACE makes
// a row that clashes on a unique key take the place of the old one instead of failing.
inline constexpr std::string_view kCandidateInsertSql =
    R"sql(INSERT OR REPLACE INTO reuse_opportunity_candidates(candidate_id, candidate_kind, reuse_subtype, reuse_opportunity_id, compatibility_kind, compatibility_candidate_ids_json, family_id, shared_shape_name, group_token, repeated_behavior_count, file_count, symbol_count, confidence, severity, review_priority_score, reuse_fit_score, actionability_score, similarity_score, naming_similarity, token_overlap, graph_surface_closeness, boundary_pressure, missing_shared_home, reason_json, evidence_json, negative_evidence_json, verification_plan_json, resolution_status, source_epoch_hash, scope_policy_hash, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31))sql";
// Five parameters, bound once per member with the candidate's id first, which ties the reference
// to its candidate row.
inline constexpr std::string_view kCandidateRefInsertSql =
    R"sql(INSERT OR REPLACE INTO reuse_opportunity_candidate_refs(candidate_id, node_id, file_id, role, evidence_json) VALUES (?1, ?2, ?3, ?4, ?5))sql";

// Compact JSON text with every object's keys in byte order.
std::string json_string(const support::json::Value& value);
// Returns a view of a literal, so the result may be kept after `family` is gone.
std::string_view review_action_for(std::string_view family);
std::string shared_shape_name(std::string_view family, std::string_view term);
// The group's paths matter only for the "ui_component" family; for the others the family and term
// decide.
std::string suggested_home(const ReuseGroup& group);
// The role is copied into the JSON unchecked; `insert_group` passes "representative" for the first
// member and "evidence" for the rest.
support::json::Value member_ref_evidence(const ReuseMember& member, std::string_view role);
// The evidence document of a candidate row (keys sorted when written).
support::json::Value candidate_evidence(const ReuseGroup& group, std::string_view candidate_kind,
                                        const std::optional<std::string>& compatibility_kind);
// Expects points with cuts at 55 and 75, not a score between 0 and 1.
std::string_view severity_for(double review_priority_score);
std::string_view resolution_status_for(const ReuseGroup& group);

// Both statements must be prepared from the two SQL texts above, in this parameter order. They are
// reset before each use, so the caller can pass the same pair for group after group.
support::Status insert_group(sql_index::Statement& candidate_stmt, sql_index::Statement& ref_stmt,
                             const ReuseGroup& group, std::string_view candidate_id, std::string_view candidate_kind,
                             const std::vector<std::string>& compatibility_candidate_ids,
                             const std::optional<std::string>& compatibility_kind,
                             std::string_view reuse_opportunity_id, std::string_view family_id,
                             std::string_view source_epoch_hash, std::string_view scope_policy_hash,
                             std::int64_t created_at_ms);

}  // namespace reuse
