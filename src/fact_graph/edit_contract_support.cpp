// Contract reading never fails: malformed fields read as absent. The lookups
// prepare their statements on the caller's read-only connection.
#include "fact_graph/edit_contract_support.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "fact_graph/fact_graph_export.h"
#include "support/text.h"

namespace fact_graph::edit_contract_support {

namespace json = support::json;
using sql_index::Connection;

namespace {

// Matched exactly and case-sensitively by normalize_intent_class; a text outside this set is
// replaced by "contract_patch".
constexpr std::array<std::string_view, 5> kIntentClasses = {"refactor", "feature_add", "behavior_fix",
                                                            "contract_patch", "architecture_improvement"};
constexpr std::array<std::string_view, 4> kEvaluationModes = {"current_workspace", "surface_coverage",
                                                              "candidate_pre_apply", "post_apply_workspace"};
// The contract members whose rules contribute paths to contract_paths. The order here is the order
// in which those paths are appended, and a rule array left out of this list adds no paths there.
constexpr std::array<std::string_view, 13> kRuleArrays = {
    "requiredSymbols",  "requiredTypeFields", "requiredFunctionSignatures", "requiredAssignments",
    "requiredStringFragments", "requiredImports", "requiredCallSites", "requiredObjectConstructions",
    "preserveSymbols", "preserveImports", "preserveCallSites", "preserveObjectConstructions", "forbiddenDrift"};

// Folds three cases into nullopt: a value that isn't a string, an empty string, and one that is
// blank after trimming. Callers can then treat a field holding "  " just like a missing one.
std::optional<std::string> trimmed(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view t = support::trim_unicode(v.as_string());
  if (t.empty()) return std::nullopt;
  // The view points into the JSON value, so an owning copy is returned that may outlive it.
  return std::string(t);
}

// The string elements of a payload's array member, untrimmed.
std::vector<std::string> payload_names(const json::Value& payload, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = payload.find(key);
  if (!list || !list->is_array()) return out;
  for (const json::Value& item : list->items()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

// Text that doesn't parse becomes a default value instead of an error, so one malformed payload
// row doesn't end a lookup.
json::Value parsed_or_null(const std::string& text) { return parse_json_or(text, json::Value()); }

}  // namespace

std::optional<std::string> string_field(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? trimmed(*v) : std::nullopt;
}

// Drops non-string and blank elements one by one rather than rejecting the list: ["a", 3, " b "]
// gives "a" and "b". Order and duplicates are kept.
std::vector<std::string> string_list_field(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = object.find(key);
  if (!v || !v->is_array()) return out;
  for (const json::Value& item : v->items()) {
    if (auto t = trimmed(item)) out.push_back(std::move(*t));
  }
  return out;
}

// The pointers refer to elements inside `object`, so it must stay alive and unmodified while they
// are in use. Elements that aren't objects are skipped, which lets callers read fields from each
// result without checking its type.
std::vector<const json::Value*> records(const json::Value& object, std::string_view key) {
  std::vector<const json::Value*> out;
  const json::Value* v = object.find(key);
  if (!v || !v->is_array()) return out;
  for (const json::Value& item : v->items()) {
    if (item.is_object()) out.push_back(&item);
  }
  return out;
}

// Unlike records, this keeps elements of every type, so the caller has to check each one. The same
// lifetime rule applies to the pointers.
std::vector<const json::Value*> values(const json::Value& object, std::string_view key) {
  std::vector<const json::Value*> out;
  const json::Value* v = object.find(key);
  if (!v || !v->is_array()) return out;
  for (const json::Value& item : v->items()) out.push_back(&item);
  return out;
}

// Requires a real JSON boolean: the string "true" or the number 1 counts as off, so an allowance
// can't be switched on by a mistyped value.
bool switch_on(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_bool() && v->as_bool();
}

// Keeps first-insertion order. The scan is linear, so the cost grows with the length of the list.
void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

// Backslashes must be converted first, or the prefix tests would miss Windows spellings:
// ".\src\a.ts" becomes "./src/a.ts", then "src/a.ts". One "./" is removed, then any run of leading
// slashes, so ".//src/a.ts" ends the same way. Inner "." and ".." segments are left alone.
std::string normalize_path_text(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::string_view view = out;
  if (view.starts_with("./")) view.remove_prefix(2);
  while (view.starts_with('/')) view.remove_prefix(1);
  return std::string(view);
}

// Absent and unknown texts both fall back to the same default that ContractEvaluator starts with.
std::string normalize_intent_class(const std::optional<std::string>& text) {
  if (text && std::find(kIntentClasses.begin(), kIntentClasses.end(), *text) != kIntentClasses.end()) return *text;
  return "contract_patch";
}

std::string normalize_evaluation_mode(std::string_view text) {
  if (std::find(kEvaluationModes.begin(), kEvaluationModes.end(), text) != kEvaluationModes.end()) {
    return std::string(text);
  }
  return "current_workspace";
}

// Collects each distinct path once, in first-seen order: changed paths, then the contract's
// "paths", then the paths named by rules. With changed path "src/a.ts" and contract paths
// "./src/a.ts" and "src/b.ts", the result is "src/a.ts", "src/b.ts".
std::vector<std::string> contract_paths(const json::Value& contract, const std::vector<std::string>& changed_paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string p) {
    if (seen.insert(p).second) out.push_back(std::move(p));
  };
  // Changed paths go in verbatim, while contract paths are normalized, so duplicates are
  // recognised when the caller's paths already have the normalized form.
  for (const std::string& p : changed_paths) add(p);
  for (const std::string& p : string_list_field(contract, "paths")) add(normalize_path_text(p));
  for (std::string_view key : kRuleArrays) {
    for (const json::Value* rule : records(contract, key)) {
      if (auto p = string_field(*rule, "path")) add(normalize_path_text(*p));
    }
  }
  return out;
}

// Path and module specifier are both mandatory; without either there is nothing to look up and the
// result is nullopt. The other fields are optional.
std::optional<SqlSemanticImportExpectation> import_expectation(const json::Value& rule) {
  auto path = string_field(rule, "path");
  auto module = string_field(rule, "moduleSpecifier");
  if (!path || !module) return std::nullopt;
  SqlSemanticImportExpectation e;
  e.path = normalize_path_text(*path);
  // The specifier is trimmed but not path-normalized, because a leading "./" is part of its
  // meaning: "./util" and "util" name different modules.
  e.module_specifier = std::move(*module);
  e.imported_names = string_list_field(rule, "importedNames");
  e.default_name = string_field(rule, "defaultName");
  e.namespace_name = string_field(rule, "namespaceName");
  // A missing or non-boolean value leaves the struct's own default in place.
  if (const json::Value* s = rule.find("sideEffectOnly"); s && s->is_bool()) e.side_effect_only = s->as_bool();
  return e;
}

std::optional<SqlSemanticCallSiteExpectation> call_site_expectation(const json::Value& rule) {
  auto path = string_field(rule, "path");
  auto callee = string_field(rule, "callee");
  if (!path || !callee) return std::nullopt;
  SqlSemanticCallSiteExpectation e;
  e.path = normalize_path_text(*path);
  e.callee = std::move(*callee);
  e.receiver = string_field(rule, "receiver");
  e.argument_includes = string_list_field(rule, "argumentIncludes");
  e.enclosing_function = string_field(rule, "enclosingFunction");
  return e;
}

// For rule label "requiredCallSites", callee "fetch" and enclosing function "load" this gives
// "requiredCallSites:load.fetch"; without the enclosing function, "requiredCallSites:fetch".
std::string call_site_label(std::string_view rule_label, const SqlSemanticCallSiteExpectation& expectation) {
  std::string out(rule_label);
  out += ':';
  if (expectation.enclosing_function) out += *expectation.enclosing_function + ".";
  out += expectation.callee;
  return out;
}

bool has_explicit_design_allowance(const json::Value& freedom) {
  for (std::string_view key : {"allowPublicApiRenames", "allowTypeShapeChanges", "allowUnexpectedExportedSymbols",
                               "allowAssignmentSemanticsChange"}) {
    if (switch_on(freedom, key)) return true;
  }
  // One object entry in the list is enough; its path and names aren't examined here.
  return !records(freedom, "allowedSymbolRenames").empty();
}

// Returns the label of the first rule covering `name` in `path`, or nullopt. Just the rule's side
// is normalized, so `path` must arrive normalized.
std::optional<std::string> allowed_symbol_rename(const json::Value& freedom, std::string_view path,
                                                 std::string_view name) {
  for (const json::Value* rule : records(freedom, "allowedSymbolRenames")) {
    auto rule_path = string_field(*rule, "path");
    // A rule without a path is skipped rather than applied to every file.
    if (!rule_path || normalize_path_text(*rule_path) != path) continue;
    auto from = string_field(*rule, "from");
    auto to = string_field(*rule, "to");
    // Either end of the rename matches, because a rename makes the old name disappear and the new
    // one appear. A rule from "load" to "fetch" yields "allowedSymbolRenames:load->fetch" for both
    // names; an absent end is written as empty text.
    if ((from && *from == name) || (to && *to == name)) {
      return "allowedSymbolRenames:" + from.value_or("") + "->" + to.value_or("");
    }
  }
  return std::nullopt;
}

support::Result<bool> fact_graph_tables_present(Connection& connection) {
  QUOR_TRY(std::int64_t tables,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('code_structure_fact_graph_files', 'code_structure_facts', 'code_structure_relationship_facts'))sql"));
  // Table names are unique within a schema, so a count of 3 means each listed table exists. A
  // partial schema, with a count of 2 for example, reports false.
  return tables == 3;
}

// False means the path has no row in the graph's file table; a SQLite failure is returned as an
// error instead, so the two stay distinguishable.
support::Result<bool> path_has_fact_graph(Connection& connection, std::string_view path) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT 1 FROM code_structure_fact_graph_files WHERE path = ?1 LIMIT 1)sql"));
  QUOR_TRY_STATUS(stmt->bind_text(1, path));
  return stmt->step();
}

// The `?3 IS NULL` branch makes the kind optional: with NULL bound, a symbol of any kind matches
// by name alone.
support::Result<bool> symbol_exists(Connection& connection, std::string_view path, std::string_view name,
                                    const std::optional<std::string>& symbol_kind) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(
               R"sql(SELECT COUNT(*) FROM code_structure_facts f JOIN code_structure_fact_graph_files g ON g.file_id = f.file_id WHERE g.path = ?1 AND f.fact_kind = 'symbols' AND f.name = ?2 AND (?3 IS NULL OR f.symbol_kind = ?3))sql"));
  QUOR_TRY_STATUS(stmt->bind_text(1, path));
  QUOR_TRY_STATUS(stmt->bind_text(2, name));
  QUOR_TRY_STATUS(stmt->bind(3, symbol_kind));
  QUOR_TRY(bool row, stmt->step());
  // COUNT(*) yields a row even when nothing matches, so the count decides the answer, not the
  // presence of a row.
  return row && stmt->column_int64(0) > 0;
}

// A single import row has to carry every expected name. Expecting A and B, rows {A} and {B} don't
// add up to a match, while one row {A, B, C} does.
support::Result<bool> import_exists(Connection& connection, const SqlSemanticImportExpectation& expectation) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(
               R"sql(SELECT f.payload_json FROM code_structure_facts f JOIN code_structure_fact_graph_files g ON g.file_id = f.file_id WHERE g.path = ?1 AND f.fact_kind = 'imports' AND f.name = ?2 ORDER BY f.line ASC)sql"));
  QUOR_TRY_STATUS(stmt->bind_text(1, expectation.path));
  QUOR_TRY_STATUS(stmt->bind_text(2, expectation.module_specifier));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) return false;
    const std::vector<std::string> found = payload_names(parsed_or_null(stmt->column_text(0)), "importedNames");
    // all_of is true for an empty list, so an expectation without imported names is met by the
    // first row for that module.
    const bool all = std::all_of(expectation.imported_names.begin(), expectation.imported_names.end(),
                                 [&](const std::string& n) {
                                   return std::find(found.begin(), found.end(), n) != found.end();
                                 });
    if (all) return true;
  }
}

support::Result<bool> call_site_exists(Connection& connection, const SqlSemanticCallSiteExpectation& expectation) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(
               R"sql(SELECT f.payload_json FROM code_structure_facts f JOIN code_structure_fact_graph_files g ON g.file_id = f.file_id WHERE g.path = ?1 AND f.fact_kind = 'callSites' AND f.name = ?2 ORDER BY f.line ASC)sql"));
  QUOR_TRY_STATUS(stmt->bind_text(1, expectation.path));
  QUOR_TRY_STATUS(stmt->bind_text(2, expectation.callee));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) return false;
    // With no enclosing function expected, the row's path and callee already settle it, and the
    // payload needn't be parsed.
    if (!expectation.enclosing_function) return true;
    const json::Value payload = parsed_or_null(stmt->column_text(0));
    const json::Value* enclosing = payload.find("enclosingFunction");
    // A row whose payload lacks the function or names another is passed over, and the search goes
    // on, since the same callee may be called from several functions in one file.
    if (enclosing && enclosing->is_string() && enclosing->as_string() == *expectation.enclosing_function) return true;
  }
}

// Names come back distinct and sorted, which keeps results stable between runs. A path without
// exports, or one not in the graph, gives an empty list rather than an error.
support::Result<std::vector<std::string>> exported_symbol_names(Connection& connection, std::string_view path) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(
               R"sql(SELECT DISTINCT r.target_name FROM code_structure_relationship_facts r JOIN code_structure_fact_graph_files g ON g.file_id = r.file_id WHERE g.path = ?1 AND r.kind = 'exports' AND r.target_name IS NOT NULL ORDER BY r.target_name ASC)sql"));
  QUOR_TRY_STATUS(stmt->bind_text(1, path));
  std::vector<std::string> out;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) return out;
    out.push_back(stmt->column_text(0));
  }
}

}  // namespace fact_graph::edit_contract_support
