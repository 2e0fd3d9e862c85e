// The evaluator walks the rule families in a fixed order, which fixes the
// order of the checks, warnings and result lists. Every rule the fact graph
// cannot decide is a failed check, so an over-asking contract never passes.
#include "fact_graph/edit_contract.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "fact_graph/edit_contract_support.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "support/text.h"

namespace fact_graph::edit_contract {

namespace json = support::json;
namespace ecs = edit_contract_support;
using support::Result;
using support::Status;

namespace {

// Scores a JSON edit contract against the facts in a SQLite index and reports which demands hold.
// One evaluator collects checks, warnings and result lists while each rule family is handled in
// turn; the finishing step then removes allowed drift, derives the failure labels and computes the
// score. Rule shapes are validated before evaluation, yet a malformed rule does not stop the
// others. Database errors travel up as failed results and give no report, whereas unmet or
// undecidable demands become failed checks inside a report.
struct RuleArray {
  std::string_view key;
  std::vector<std::string_view> required;
};

// The table is built once and returned by reference. Its order sets the order of the invalid-rule
// checks, and its required fields are the minimum a rule needs, not the full set the evaluators
// read.
const std::array<RuleArray, 13>& rule_arrays() {
  static const std::array<RuleArray, 13> arrays = {{
      {"requiredSymbols", {"path", "name"}},
      {"preserveSymbols", {"path", "name"}},
      {"requiredTypeFields", {"path", "typeName", "fields"}},
      {"requiredFunctionSignatures", {"path", "functionName", "includes"}},
      {"requiredAssignments", {"path", "target", "valueIncludes"}},
      {"requiredStringFragments", {"path", "valueIncludes"}},
      {"requiredImports", {"path", "moduleSpecifier"}},
      {"requiredCallSites", {"path", "callee"}},
      {"requiredObjectConstructions", {"path"}},
      {"preserveImports", {"path", "moduleSpecifier"}},
      {"preserveCallSites", {"path", "callee"}},
      {"preserveObjectConstructions", {"path"}},
      {"forbiddenDrift", {"kind", "path"}},
  }};
  return arrays;
}

// The set drops repeats and the vector keeps first-seen order. The insert copies the text, so it
// can still be moved into the vector afterwards.
void warn(ContractEvaluator& e, std::string text) {
  if (e.warning_set.insert(text).second) e.warnings.push_back(std::move(text));
}

// Checks are not deduplicated: two equal labels count twice in the score. A path is passed just by
// the forbid rules, and allow_drift relies on it to find the right check.
void check(ContractEvaluator& e, std::string label, bool passed, std::optional<std::string> path = std::nullopt) {
  e.checks.push_back(Check{std::move(label), passed, std::move(path)});
}

// The check carries the detail but the warning does not, so two undecidable symbols give two
// failed checks and one shared warning.
void missing_capability(ContractEvaluator& e, std::string_view capability, std::string_view detail) {
  check(e, "missing_capability:" + std::string(capability) + ":" + std::string(detail), false);
  warn(e, "missing_capability:" + std::string(capability));
}

// A bad element is labelled with its position, as in invalid_contract_rule:requiredSymbols:2:name.
// When the whole value is not an array there is no position, which gives
// invalid_contract_rule:requiredSymbols:array.
void invalid_contract_rule(ContractEvaluator& e, std::string_view key, std::string_view expected,
                           std::optional<std::size_t> position) {
  std::string label = "invalid_contract_rule:" + std::string(key) + ":";
  if (position) label += std::to_string(*position) + ":";
  label += expected;
  check(e, std::move(label), false);
  warn(e, "invalid_contract_rule:" + std::string(key));
}

// Present: a boolean or number, a non-blank string, a non-empty array, an object.
bool field_present(const json::Value* v) {
  // A null pointer stands for a key that the rule does not have.
  if (!v) return false;
  switch (v->type()) {
    case json::Value::Type::boolean:
    case json::Value::Type::integer:
    case json::Value::Type::floating:
    case json::Value::Type::object:
      return true;
    case json::Value::Type::string:
      // A string of nothing but whitespace counts as missing.
      return !support::trim_unicode(v->as_string()).empty();
    case json::Value::Type::array:
      return !v->items().empty();
    case json::Value::Type::null:
      return false;
  }
  return false;
}

// An absent array is fine and adds no check. A malformed one adds failed checks, but the
// evaluators still run over the contract later and handle its rules by their own tests.
void validate_rule_array(ContractEvaluator& e, const json::Value& contract, const RuleArray& array) {
  const json::Value* value = contract.find(array.key);
  if (!value) return;
  if (!value->is_array()) {
    invalid_contract_rule(e, array.key, "array", std::nullopt);
    return;
  }
  std::size_t position = 0;
  for (const json::Value& element : value->items()) {
    if (!element.is_object()) {
      invalid_contract_rule(e, array.key, "object", position);
    } else {
      for (std::string_view field : array.required) {
        if (!field_present(element.find(field))) invalid_contract_rule(e, array.key, field, position);
      }
    }
    // The position counts from 0 and advances past bad elements too, so it matches the index in
    // the contract's own array.
    ++position;
  }
}

// Tests the path before a lookup; false warns "missing_fact_graph:{path}".
Result<bool> path_covered(ContractEvaluator& e, const std::string& path) {
  // Coverage is a question separate from the lookup. Callers that require presence use it just for
  // the warning, while decidable also lets it block the rule.
  QUOR_TRY(bool covered, ecs::path_has_fact_graph(*e.connection, path));
  if (!covered) warn(e, "missing_fact_graph:" + path);
  return covered;
}

// Gives result entries a path even when the rule has none, so undecidable rules can still be
// listed.
std::string path_or_contract(const json::Value& rule) {
  auto p = ecs::string_field(rule, "path");
  return p ? ecs::normalize_path_text(*p) : std::string("<contract>");
}

// Serves both required and preserved symbols. The preserve flag adds the public-API counters and
// the extra demands on signatures and fields, which this evaluator records as missing
// capabilities.
Status evaluate_symbol_rules(ContractEvaluator& e, const json::Value& contract, std::string_view key,
                             std::string_view rule_label, bool preserve) {
  for (const json::Value* rule : ecs::records(contract, key)) {
    auto raw_path = ecs::string_field(*rule, "path");
    auto name = ecs::string_field(*rule, "name");
    // Without both strings there is nothing to look up. An absent path or name has already been
    // recorded by validate_rule_array.
    if (!raw_path || !name) continue;
    const std::string path = ecs::normalize_path_text(*raw_path);
    auto kind = ecs::string_field(*rule, "kind");
    // The total rises before any lookup, so a symbol that cannot be decided still counts as one to
    // preserve: three rules with two symbols found report 2 of 3.
    if (preserve) ++e.preserved_public_api_total;
    const std::string label = std::string(rule_label) + ":" + *name;
    // With no tables to query, the rule ends here with one failed check and a missing symbol; its
    // extra preserve demands are not examined.
    if (!e.fact_graph_available) {
      missing_capability(e, "code_structure_fact_graph", label);
      e.lists.missing_symbols.push_back({path, *name, kind});
      continue;
    }
    // An uncovered path does not end the rule. The warning explains a miss, and the lookup below
    // still decides the check.
    QUOR_TRY(bool covered, path_covered(e, path));
    (void)covered;
    QUOR_TRY(bool found, ecs::symbol_exists(*e.connection, path, *name, kind));
    check(e, label, found);
    if (found && preserve) ++e.preserved_public_api_count;
    if (!found) e.lists.missing_symbols.push_back({path, *name, kind});
    if (!preserve) continue;
    // Asking for the signature adds a failed check even when the symbol was found, because
    // existence alone does not show that its signature is unchanged.
    if (ecs::switch_on(*rule, "preserveSignature")) {
      missing_capability(e, "preserveSymbols.preserveSignature", *name);
      e.lists.signature_mismatches.push_back({path, *name, {}, std::nullopt, "missing_capability"});
    }
    // Each listed field fails separately: two fields add two failed checks and two missing-field
    // entries.
    if (const json::Value* fields = rule->find("preserveTypeFields"); fields && fields->is_array()) {
      for (const std::string& field : ecs::string_list_field(*rule, "preserveTypeFields")) {
        missing_capability(e, "preserveSymbols.preserveTypeFields", field);
        e.lists.missing_type_fields.push_back({path, *name, field});
      }
    }
    if (const json::Value* types = rule->find("preserveFieldTypes"); types && types->is_array()) {
      for (const json::Value* item : ecs::records(*rule, "preserveFieldTypes")) {
        const std::string field = ecs::string_field(*item, "field").value_or("<field>");
        const std::string field_label = *name + "." + field;
        missing_capability(e, "preserve_field_type", field_label);
        // An entry in this list weighs in the score beside its failed check. allow_drift has no
        // branch for this kind, so a design allowance does not remove it.
        e.lists.forbidden_drift.push_back(
            {path, "preserve_field_type", field_label, "missing_capability:preserve_field_type", "error"});
      }
    }
  }
  return {};
}

// Fails one check per field, not per rule, so a rule with three fields lowers the score three
// times and a rule with no listed field adds nothing here.
void evaluate_type_fields(ContractEvaluator& e, const json::Value& contract) {
  for (const json::Value* rule : ecs::records(contract, "requiredTypeFields")) {
    const std::string path = path_or_contract(*rule);
    const std::string type_name = ecs::string_field(*rule, "typeName").value_or("<type>");
    for (const std::string& field : ecs::string_list_field(*rule, "fields")) {
      missing_capability(e, "requiredTypeFields", type_name + "." + field);
      e.lists.missing_type_fields.push_back({path, type_name, field});
    }
  }
}

// Fails once per rule however many `includes` it has. The expected pieces are copied into the
// mismatch so that the report shows what was asked.
void evaluate_function_signatures(ContractEvaluator& e, const json::Value& contract) {
  for (const json::Value* rule : ecs::records(contract, "requiredFunctionSignatures")) {
    const std::string path = path_or_contract(*rule);
    const std::string function_name = ecs::string_field(*rule, "functionName").value_or("<function>");
    missing_capability(e, "requiredFunctionSignatures", function_name);
    e.lists.signature_mismatches.push_back(
        {path, function_name, ecs::string_list_field(*rule, "includes"), std::nullopt, "missing_capability"});
  }
}

// Adds one failed check and one mismatch per rule. The empty braces leave the entry without
// observed values, since no lookup took place.
void evaluate_assignments(ContractEvaluator& e, const json::Value& contract) {
  for (const json::Value* rule : ecs::records(contract, "requiredAssignments")) {
    const std::string target = ecs::string_field(*rule, "target").value_or("<assignment>");
    missing_capability(e, "requiredAssignments", target);
    e.lists.assignment_mismatches.push_back(
        {path_or_contract(*rule), target, ecs::string_list_field(*rule, "valueIncludes"), {}, "missing_capability"});
  }
}

// Leaves its trace in the checks and warnings alone; no result list receives an entry for these
// rules.
void evaluate_string_fragments(ContractEvaluator& e, const json::Value& contract) {
  for (const json::Value* rule : ecs::records(contract, "requiredStringFragments")) {
    std::string joined;
    for (const std::string& fragment : ecs::string_list_field(*rule, "valueIncludes")) {
      // Joins the fragments into one detail, so the list a, b becomes a+b and the rule yields a
      // single failed check.
      if (!joined.empty()) joined += "+";
      joined += fragment;
    }
    missing_capability(e, "requiredStringFragments", joined);
  }
}

// Used for required and preserved imports, which share one missing list; the label prefix tells
// their checks apart.
Status evaluate_import_rules(ContractEvaluator& e, const json::Value& contract, std::string_view key,
                             std::string_view rule_label) {
  for (const json::Value* rule : ecs::records(contract, key)) {
    auto expectation = ecs::import_expectation(*rule);
    if (!expectation) continue;
    const std::string label = std::string(rule_label) + ":" + expectation->module_specifier;
    // These import forms are turned away before the database is asked. They cost two failed
    // checks, one for the capability and one under the rule's own label, even when the tables are
    // missing.
    if (expectation->default_name || expectation->namespace_name || expectation->side_effect_only.value_or(false)) {
      missing_capability(e, "imports.default_namespace_or_side_effect", expectation->module_specifier);
      check(e, label, false);
      e.lists.missing_imports.push_back(std::move(*expectation));
    } else if (e.fact_graph_available) {
      // As with symbols, this adds the warning but lets the lookup go on. A true result from
      // import_exists is what passes the check.
      QUOR_TRY(bool covered, path_covered(e, expectation->path));
      (void)covered;
      QUOR_TRY(bool found, ecs::import_exists(*e.connection, *expectation));
      check(e, label, found);
      if (!found) e.lists.missing_imports.push_back(std::move(*expectation));
    } else {
      // Here the label serves as the capability detail, so the rule adds one failed check, not
      // two.
      missing_capability(e, "code_structure_fact_graph", label);
      e.lists.missing_imports.push_back(std::move(*expectation));
    }
  }
  return {};
}

// Follows the same three-way choice as the import rules: unsupported detail first, then a lookup,
// then missing tables.
Status evaluate_call_site_rules(ContractEvaluator& e, const json::Value& contract, std::string_view key,
                                std::string_view rule_label) {
  for (const json::Value* rule : ecs::records(contract, key)) {
    auto expectation = ecs::call_site_expectation(*rule);
    if (!expectation) continue;
    // The label is made before the expectation can be moved into the missing list, after which its
    // strings may no longer be read.
    const std::string label = ecs::call_site_label(rule_label, *expectation);
    // A receiver or argument demand fails the whole rule. Looking up the callee alone would accept
    // a call that meets just part of the request.
    if (expectation->receiver || !expectation->argument_includes.empty()) {
      missing_capability(e, "callSites.receiver_or_arguments", expectation->callee);
      check(e, label, false);
      e.lists.missing_call_sites.push_back(std::move(*expectation));
    } else if (e.fact_graph_available) {
      QUOR_TRY(bool covered, path_covered(e, expectation->path));
      (void)covered;
      QUOR_TRY(bool found, ecs::call_site_exists(*e.connection, *expectation));
      check(e, label, found);
      if (!found) e.lists.missing_call_sites.push_back(std::move(*expectation));
    } else {
      missing_capability(e, "code_structure_fact_graph", label);
      e.lists.missing_call_sites.push_back(std::move(*expectation));
    }
  }
  return {};
}

// Queries nothing, so each element yields a failed check. The original JSON element is copied into
// the list, which keeps demands that have no typed form here.
void evaluate_unsupported_object_constructions(ContractEvaluator& e, const json::Value& contract,
                                               std::string_view key, std::string_view rule_label) {
  for (const json::Value* element : ecs::values(contract, key)) {
    missing_capability(e, rule_label, "objectConstruction");
    e.lists.missing_object_constructions.push_back(*element);
  }
}

// A path rule the fact graph cannot decide records the missing capability;
// false then, true when the path is covered.
Result<bool> decidable(ContractEvaluator& e, const std::string& path, const std::string& detail) {
  if (!e.fact_graph_available) {
    missing_capability(e, "code_structure_fact_graph", detail);
    return false;
  }
  QUOR_TRY(bool covered, path_covered(e, path));
  // For a forbid rule an uncovered path must stop the evaluation: the lookup would find nothing,
  // and nothing found is exactly what passes such a rule.
  if (!covered) missing_capability(e, "code_structure_fact_graph", detail);
  return covered;
}

Status evaluate_forbid_symbol(ContractEvaluator& e, const json::Value& rule, const std::optional<std::string>& reason) {
  auto raw_path = ecs::string_field(rule, "path");
  auto name = ecs::string_field(rule, "name");
  if (!raw_path || !name) return {};
  const std::string path = ecs::normalize_path_text(*raw_path);
  QUOR_TRY(bool known, decidable(e, path, "forbid_symbol:" + *name));
  // decidable has already recorded the failure, so returning here does not lose the rule.
  if (!known) return {};
  // The optional symbol kind has its own key, `symbolKind`, because `kind` in these rules already
  // names the rule type.
  QUOR_TRY(bool exists, ecs::symbol_exists(*e.connection, path, *name, ecs::string_field(rule, "symbolKind")));
  // The path is kept on the check because the label holds just the name. Two rules that forbid the
  // same name in different files would otherwise look alike to allow_drift.
  check(e, "forbidden_drift:" + *name, !exists, path);
  if (exists) e.lists.forbidden_drift.push_back({path, "forbid_symbol", *name, reason, "error"});
  return {};
}

Status evaluate_forbid_unexpected_exports(ContractEvaluator& e, const json::Value& rule,
                                          const std::optional<std::string>& reason) {
  auto raw_path = ecs::string_field(rule, "path");
  if (!raw_path) return {};
  const std::string path = ecs::normalize_path_text(*raw_path);
  QUOR_TRY(bool known, decidable(e, path, "forbid_unexpected_exported_symbols"));
  if (!known) return {};
  // The names form a set of exact matches. An empty set makes every exported name in the file
  // unexpected.
  const std::vector<std::string> allowed_list = ecs::string_list_field(rule, "allowedNames");
  const std::set<std::string> allowed(allowed_list.begin(), allowed_list.end());
  QUOR_TRY(std::vector<std::string> exported, ecs::exported_symbol_names(*e.connection, path));
  std::vector<std::string> unexpected;
  for (std::string& n : exported) {
    if (!allowed.contains(n)) unexpected.push_back(std::move(n));
  }
  // Sorting makes the drift entries independent of the order in which the names came back.
  std::sort(unexpected.begin(), unexpected.end());
  // One check covers the file, while each unexpected name becomes its own drift entry: three names
  // give one failed check and three entries.
  check(e, "forbid_unexpected_exported_symbols", unexpected.empty(), path);
  for (std::string& n : unexpected) {
    e.lists.forbidden_drift.push_back({path, "forbid_unexpected_exported_symbols", std::move(n), reason, "error"});
  }
  return {};
}

// Forbid rules on a path the fact graph does not hold cannot be decided:
// they record the missing capability, never a passing check.
Status evaluate_forbidden_drift(ContractEvaluator& e, const json::Value& contract) {
  for (const json::Value* rule : ecs::records(contract, "forbiddenDrift")) {
    // An absent kind becomes an empty string and ends in the last branch, so it fails rather than
    // being skipped.
    const std::string kind = ecs::string_field(*rule, "kind").value_or("");
    auto reason = ecs::string_field(*rule, "reason");
    if (kind == "forbid_symbol") {
      QUOR_TRY_STATUS(evaluate_forbid_symbol(e, *rule, reason));
    } else if (kind == "forbid_unexpected_exported_symbols") {
      QUOR_TRY_STATUS(evaluate_forbid_unexpected_exports(e, *rule, reason));
    } else if (kind == "preserve_field_type") {
      const std::string label = ecs::string_field(*rule, "typeName").value_or("<type>") + "." +
                                ecs::string_field(*rule, "field").value_or("<field>");
      missing_capability(e, "preserve_field_type", label);
      e.lists.forbidden_drift.push_back(
          {path_or_contract(*rule), "preserve_field_type", label, "missing_capability:preserve_field_type", "error"});
    } else {
      // An unknown kind is kept as a failure under its own name: kind foo gives the check
      // missing_capability:forbiddenDrift.foo:foo and a drift entry.
      missing_capability(e, "forbiddenDrift." + kind, kind);
      e.lists.forbidden_drift.push_back(
          {path_or_contract(*rule), kind, kind, "missing_capability:forbiddenDrift." + kind, "error"});
    }
  }
  return {};
}

// Adds nothing for other intent classes or when the condition is met, so a satisfied guardrail
// does not raise the number of checks behind the score.
void evaluate_architecture_guardrail(ContractEvaluator& e, const json::Value& contract) {
  if (e.intent_class != "architecture_improvement") return;
  const json::Value* freedom = contract.find("allowedDesignFreedom");
  bool satisfied = false;
  if (freedom && freedom->is_object()) {
    const json::Value* completeness = freedom->find("migrationCompleteness");
    // All parts are needed together: a reason, a migrationCompleteness object with `required` on,
    // and an explicit allowance. The pointer and type tests come before the switch is read from
    // that object.
    satisfied = ecs::string_field(*freedom, "reason").has_value() && completeness && completeness->is_object() &&
                ecs::switch_on(*completeness, "required") && ecs::has_explicit_design_allowance(*freedom);
  }
  if (satisfied) return;
  const std::vector<std::string> paths = ecs::contract_paths(contract, e.changed_paths);
  constexpr const char* kRule = "architecture_improvement_requires_migration_contract";
  check(e, kRule, false);
  // One entry stands for the whole contract, placed at the first path from contract_paths or at
  // <contract> when there is none.
  e.lists.forbidden_drift.push_back(
      {paths.empty() ? std::string("<contract>") : paths.front(), kRule, kRule,
       "architecture_improvement requires allowedDesignFreedom.reason, migrationCompleteness.required=true, and at "
       "least one explicit design allowance",
       "error"});
}

// The drift the contract's design freedom allows leaves the forbidden
// list, and the checks it failed pass.
void allow_drift(ContractEvaluator& e, const json::Value& freedom, SqlSemanticValidationReport& report) {
  std::vector<SqlSemanticForbiddenDrift> remaining;
  // An allowed rename passes only the check of its own path and symbol.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> symbol_checks;
  // Stores indexes of the checks so they can be changed later. A list per key is needed because a
  // contract may repeat the same forbid rule, giving several checks with one path and label.
  for (std::size_t i = 0; i < e.checks.size(); ++i) {
    if (e.checks[i].path && e.checks[i].label.starts_with("forbidden_drift:")) {
      symbol_checks[{*e.checks[i].path, e.checks[i].label}].push_back(i);
    }
  }
  const bool allow_exports = ecs::switch_on(freedom, "allowUnexpectedExportedSymbols");
  for (SqlSemanticForbiddenDrift& drift : report.forbidden_drift) {
    if (drift.rule_kind == "forbid_symbol") {
      if (auto by = ecs::allowed_symbol_rename(freedom, drift.path, drift.label)) {
        auto found = symbol_checks.find({drift.path, "forbidden_drift:" + drift.label});
        if (found != symbol_checks.end()) {
          // Passes each duplicate of this check. If Old may be renamed in a.ts, the check for Old
          // in b.ts keeps its failure because its key differs.
          for (std::size_t i : found->second) e.checks[i].passed = true;
        }
        report.allowed_drift.push_back({drift.path, drift.label, *by});
        continue;
      }
    } else if (drift.rule_kind == "forbid_unexpected_exported_symbols" && allow_exports) {
      // This switch applies to the whole contract, so the checks of all files pass. Further drift
      // entries of this kind repeat the loop without changing the result.
      for (Check& c : e.checks) {
        if (c.label == "forbid_unexpected_exported_symbols") c.passed = true;
      }
      report.allowed_drift.push_back({drift.path, drift.label, "allowUnexpectedExportedSymbols"});
      continue;
    }
    // Drift without a matching allowance stays in its former order, including undecidable field
    // types, unknown kinds and the architecture guardrail.
    remaining.push_back(std::move(drift));
  }
  // Allowed and kept entries have been sorted out by now; replacing the list also drops the
  // entries whose contents were moved away.
  report.forbidden_drift = std::move(remaining);
}

// The failed checks and the drift left: the failure labels, the drift
// count and the score.
std::set<std::string> score_checks(const std::vector<Check>& checks, SqlSemanticValidationReport& report) {
  std::uint64_t failed = 0;
  // The set sorts the labels and merges repeats, while `failed` counts every failed check. Three
  // failures under one label give one reported failure but lower the score three times.
  std::set<std::string> failures;
  for (const Check& c : checks) {
    if (c.passed) continue;
    ++failed;
    failures.insert(c.label);
  }
  // A forbidden symbol's check has this same label, so its check and drift entry merge into one
  // failure. An unexpected export has a different check label and reports both.
  for (const SqlSemanticForbiddenDrift& drift : report.forbidden_drift) failures.insert("forbidden_drift:" + drift.label);
  report.post_edit_contract_failures.assign(failures.begin(), failures.end());
  // Counts distinct labels, not entries: one symbol name drifting in two files counts once here,
  // though both entries remain in the score.
  report.design_drift_count = static_cast<std::uint64_t>(
      std::count_if(failures.begin(), failures.end(), [](const std::string& f) { return f.starts_with("forbidden_drift:"); }));
  const std::uint64_t drift = report.forbidden_drift.size();
  const std::uint64_t total = checks.size() + drift;
  // No checks and no drift means nothing was demanded; the full score also avoids a division by
  // zero.
  if (total == 0) {
    report.score = 1.0;
  } else {
    const std::uint64_t lost = failed + drift;
    // Drift weighs on both sides of the fraction. Four checks with one failed and one drift entry
    // give a total of 5 and a loss of 2, hence 0.6. The comparison keeps the unsigned subtraction
    // from wrapping.
    report.score = static_cast<double>(total > lost ? total - lost : 0) / static_cast<double>(total);
  }
  return failures;
}

}  // namespace

// Takes the evaluator by value and moves its parts into the report. Allowed drift has to be
// settled before scoring, since it turns failed checks into passed ones and shortens the drift
// list.
SqlSemanticValidationReport finish(ContractEvaluator e, const json::Value& contract) {
  SqlSemanticValidationReport report = std::move(e.lists);
  const json::Value* freedom = contract.find("allowedDesignFreedom");
  if (freedom && freedom->is_object()) allow_drift(e, *freedom, report);
  const std::set<std::string> failures = score_checks(e.checks, report);
  // The verdict rests on the failure labels, not on the warnings: a missing_fact_graph warning
  // alone does not fail a contract.
  report.passed = failures.empty();
  report.kind = "quor_semantic_validation_result";
  report.schema_version = 1;
  report.intent_class = std::move(e.intent_class);
  report.evaluation_mode = std::move(e.evaluation_mode);
  report.preserved_public_api_count = e.preserved_public_api_count;
  report.preserved_public_api_total = e.preserved_public_api_total;
  report.basis.freshness = std::move(e.freshness);
  report.basis.artifact_hashes = std::move(e.artifact_hashes);
  report.basis.source_writes = false;
  report.no_authority = true;
  report.warnings = std::move(e.warnings);
  return report;
}

Result<SqlSemanticValidationReport> score_edit_contract_sql(const std::filesystem::path& artifact_root,
                                                            const json::Value& contract,
                                                            const std::vector<std::string>& changed_paths,
                                                            std::string_view evaluation_mode) {
  // The switch is tested before any artifact is read, so a disabled index returns an error rather
  // than a report.
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::FreshnessReceipt freshness = sql_index::artifacts::freshness_from_summary(summary);
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  // No contract at all gives the empty report without opening the database, while a value of
  // another wrong type fails with score 0 below.
  if (contract.is_null()) return empty_report(evaluation_mode, std::move(freshness), std::move(hashes));
  if (!contract.is_object()) {
    SqlSemanticValidationReport report = empty_report(evaluation_mode, std::move(freshness), std::move(hashes));
    report.passed = false;
    report.score = 0.0;
    report.post_edit_contract_failures = {"invalid_contract"};
    report.warnings = {"invalid_contract"};
    return report;
  }
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile,
                                       sql_index::OpenMode::read_only));
  // Replaces the freshness taken from the summary with one worked out through the open database.
  // The summary's version serves the two early returns above.
  freshness = sql_index::artifacts::freshness_of_rows(connection, summary);
  ContractEvaluator e;
  e.intent_class = ecs::normalize_intent_class(ecs::string_field(contract, "intentClass"));
  e.evaluation_mode = ecs::normalize_evaluation_mode(evaluation_mode);
  // Changed paths get the same normalization as rule paths, so both have one spelling in the
  // results.
  for (const std::string& p : changed_paths) e.changed_paths.push_back(ecs::normalize_path_text(p));
  e.freshness = std::move(freshness);
  e.artifact_hashes = std::move(hashes);
  // The evaluator borrows the connection. It is declared earlier in this function, so it outlives
  // the evaluator and every lookup made through it.
  e.connection = &connection;

  QUOR_TRY(e.fact_graph_available, ecs::fact_graph_tables_present(connection));
  // This failure does not depend on any rule, so without the tables even an empty contract object
  // fails.
  if (!e.fact_graph_available) missing_capability(e, "code_structure_fact_graph", "fact_graph_tables");

  // Shape errors of all arrays come first in the checks, ahead of the results of any evaluator.
  for (const RuleArray& array : rule_arrays()) validate_rule_array(e, contract, array);
  QUOR_TRY_STATUS(evaluate_symbol_rules(e, contract, "requiredSymbols", "missing_symbol", false));
  QUOR_TRY_STATUS(evaluate_symbol_rules(e, contract, "preserveSymbols", "preserve_symbol", true));
  evaluate_type_fields(e, contract);
  evaluate_function_signatures(e, contract);
  evaluate_assignments(e, contract);
  evaluate_string_fragments(e, contract);
  QUOR_TRY_STATUS(evaluate_import_rules(e, contract, "requiredImports", "missing_import"));
  QUOR_TRY_STATUS(evaluate_call_site_rules(e, contract, "requiredCallSites", "missing_call_site"));
  evaluate_unsupported_object_constructions(e, contract, "requiredObjectConstructions", "missing_object_construction");
  // Runs after the required imports and fills the same list, so missing required imports precede
  // missing preserved ones in the report.
  QUOR_TRY_STATUS(evaluate_import_rules(e, contract, "preserveImports", "preserve_import"));
  QUOR_TRY_STATUS(evaluate_call_site_rules(e, contract, "preserveCallSites", "preserve_call_site"));
  evaluate_unsupported_object_constructions(e, contract, "preserveObjectConstructions",
                                            "preserve_object_construction");
  // Unlike the required and preserved lookups, these rules pass on absence, so decidable guards
  // them against uncovered paths.
  QUOR_TRY_STATUS(evaluate_forbidden_drift(e, contract));
  // Placed last, its check and drift entry follow those of the contract's own rules.
  evaluate_architecture_guardrail(e, contract);
  return finish(std::move(e), contract);
}

}  // namespace fact_graph::edit_contract
