// Reading a semantic edit contract and asking the stored fact graph about
// it: field readers, path and class normalisation, the paths a contract
// touches, import and call-site expectations, design allowances and the
// five read-only lookups. Nothing here writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fact_graph/semantic_validation.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace fact_graph::edit_contract_support {

// The member's string value trimmed of Unicode white space; nothing when
// missing, not a string, or blank.
std::optional<std::string> string_field(const support::json::Value& object, std::string_view key);
// The trimmed non-blank strings of an array member, in order.
std::vector<std::string> string_list_field(const support::json::Value& object, std::string_view key);
// The object elements of an array member, in order.
std::vector<const support::json::Value*> records(const support::json::Value& object, std::string_view key);
// Every element of an array member.
std::vector<const support::json::Value*> values(const support::json::Value& object, std::string_view key);
// True only for the JSON literal true.
bool switch_on(const support::json::Value& object, std::string_view key);
void push_unique(std::vector<std::string>& list, std::string_view text);

// Backslashes to "/", one leading "./" dropped, then every leading "/".
std::string normalize_path_text(std::string_view text);
// One of the five intent classes; "contract_patch" otherwise.
std::string normalize_intent_class(const std::optional<std::string>& text);
// One of the four evaluation modes, compared untrimmed; "current_workspace"
// otherwise.
std::string normalize_evaluation_mode(std::string_view text);

// The changed paths, then the contract's "paths" and every rule path,
// normalised, first occurrence kept.
std::vector<std::string> contract_paths(const support::json::Value& contract,
                                        const std::vector<std::string>& changed_paths);

std::optional<SqlSemanticImportExpectation> import_expectation(const support::json::Value& rule);
std::optional<SqlSemanticCallSiteExpectation> call_site_expectation(const support::json::Value& rule);
// "{rule label}:{enclosingFunction.}{callee}".
std::string call_site_label(std::string_view rule_label, const SqlSemanticCallSiteExpectation& expectation);

bool has_explicit_design_allowance(const support::json::Value& freedom);
// "allowedSymbolRenames:{from}->{to}" of the first record on `path` whose
// from (else to) is `name`.
std::optional<std::string> allowed_symbol_rename(const support::json::Value& freedom, std::string_view path,
                                                 std::string_view name);

// The lookups; SQLite failures pass through.
// Whether all three fact-graph tables exist.
support::Result<bool> fact_graph_tables_present(sql_index::Connection& connection);
support::Result<bool> path_has_fact_graph(sql_index::Connection& connection, std::string_view path);
support::Result<bool> symbol_exists(sql_index::Connection& connection, std::string_view path, std::string_view name,
                                    const std::optional<std::string>& symbol_kind);
support::Result<bool> import_exists(sql_index::Connection& connection,
                                    const SqlSemanticImportExpectation& expectation);
support::Result<bool> call_site_exists(sql_index::Connection& connection,
                                       const SqlSemanticCallSiteExpectation& expectation);
support::Result<std::vector<std::string>> exported_symbol_names(sql_index::Connection& connection,
                                                                std::string_view path);

}  // namespace fact_graph::edit_contract_support
