// Import extraction: which tree-sitter nodes are imports, and the target text
// each one names. The node's kind alone picks the rule, whatever the file's
// language (the kinds rarely collide across grammars); the rules then read
// the node's text or one of its children. Everything is a pure function of
// the node and the source; nothing is reported.
//
// A few rules go further than reading the text, where the text alone would
// give something that is plainly not a module name:
// - an `export_statement` names a module only when it re-exports one (it has
//   a `source` child); `export const x = 1` names none;
// - a go `import ( ... )` group names nothing itself: its specs do;
// - a python or ruby call gives a `require`, `require_relative` or `load`
//   target only when its callee is exactly that word (so `loader.run()`
//   gives nothing);
// - a dart import gives the quoted URI alone (`import 'x.dart' as y;` gives
//   x.dart).
#include "graph/import_extraction.h"

#include <array>
#include <unordered_map>

#include "graph/extraction_helpers.h"
#include "graph/parser_tree_sitter.h"

namespace graph {

namespace {


std::optional<std::string> owned(std::string_view s) { return std::string(s); }

TSNode field_child(TSNode node, std::string_view field) {
  return ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
}

bool has_named_child_of_kind(TSNode node, std::string_view kind) {
  uint32_t count = ts_node_named_child_count(node);
  if (count == 0) return false;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  bool found = false;
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(child) && kind == ts_node_type(child)) {
        found = true;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

// After `opener`, skipping white space, the text of a quoted string closed by
// the same quote character.
std::optional<std::string_view> quoted_after(std::string_view text, std::string_view opener) {
  std::size_t at = text.find(opener);
  if (at == std::string_view::npos) return std::nullopt;
  // Trimming the end too is harmless: only the opening quote's place matters.
  std::string_view rest = trim_unicode(text.substr(at + opener.size()));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
  std::size_t close = rest.find(rest.front(), 1);
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(1, close - 1);
}

// `using X;` (c_sharp) and `use X;` (php).
std::optional<std::string> using_target(std::string_view text) {
  std::string_view s = trim_unicode(text);
  s = strip_leading(s, "using");
  s = strip_leading(s, "use");
  s = strip_trailing(trim_unicode(s), ';');
  return normalize_target_ref(s);
}

std::optional<std::string> dart_import_target(std::string_view text) {
  std::string_view s = trim_unicode(text);
  s = strip_leading(s, "import");
  s = strip_leading(s, "export");
  s = trim_unicode(s);
  if (!s.empty() && (s.front() == '\'' || s.front() == '"')) {
    std::size_t close = s.find(s.front(), 1);
    if (close != std::string_view::npos) return normalize_target_ref(s.substr(1, close - 1));
  }
  return parse_import_declaration_text(text);
}

std::optional<std::string> call_target(TSNode node, std::string_view source) {
  std::string_view text = node_text(node, source);
  if (auto dynamic = parse_dynamic_import_text(text)) return dynamic;
  if (!ts_node_is_null(field_child(node, "receiver"))) return std::nullopt;
  TSNode callee = field_child(node, "function");
  if (ts_node_is_null(callee)) callee = field_child(node, "method");
  if (ts_node_is_null(callee)) return std::nullopt;
  std::string_view word = node_text(callee, source);
  if (word != "require_relative" && word != "require" && word != "load") return std::nullopt;
  std::string_view s = trim_unicode(text);
  if (!s.starts_with(word)) return std::nullopt;
  return normalize_target_ref(trim_unicode(s.substr(word.size())));
}

std::optional<std::string> include_target(TSNode node, std::string_view source) {
  if (auto path = child_text_by_field(node, source)) return path;
  std::string_view s = trim_unicode(node_text(node, source));
  s = trim_unicode(strip_leading(s, "#include"));
  while (!s.empty() && (s.front() == '<' || s.front() == '>' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>' || s.back() == '"')) s.remove_suffix(1);
  return normalize_target_ref(s);
}

enum class Rule {
  import_statement,
  import_from_statement,
  export_statement,
  import_declaration,
  declaration_text,
  dart_import,
  import_spec,
  dynamic_call,
  script_call,
  use_declaration,
  mod_item,
  preproc_include,
  using_directive,
};

const std::unordered_map<std::string_view, Rule>& rules() {
  static const std::unordered_map<std::string_view, Rule> table = {
      {"import_statement", Rule::import_statement},
      {"import_from_statement", Rule::import_from_statement},
      {"export_statement", Rule::export_statement},
      {"import_declaration", Rule::import_declaration},
      {"import", Rule::declaration_text},
      {"import_or_export", Rule::dart_import},
      {"library_import", Rule::dart_import},
      {"import_specification", Rule::dart_import},
      {"import_spec", Rule::import_spec},
      {"call_expression", Rule::dynamic_call},
      {"call", Rule::script_call},
      {"use_declaration", Rule::use_declaration},
      {"mod_item", Rule::mod_item},
      {"preproc_include", Rule::preproc_include},
      {"using_directive", Rule::using_directive},
      {"namespace_use_declaration", Rule::using_directive},
  };
  return table;
}

}  // namespace

std::optional<std::string> tree_sitter_import_target(TSNode node, std::string_view source) {
  const auto& table = rules();
  auto rule = table.find(ts_node_type(node));
  if (rule == table.end()) return std::nullopt;
  switch (rule->second) {
    case Rule::import_statement: {
      TSNode from = field_child(node, "source");
      if (!ts_node_is_null(from)) return owned(node_text(from, source));
      return child_text_by_kinds(node, source, {"dotted_name", "identifier"});
    }
    case Rule::import_from_statement:
      return child_text_by_kinds(node, source, {"dotted_name", "relative_import", "identifier"});
    case Rule::export_statement:
      if (ts_node_is_null(field_child(node, "source"))) return std::nullopt;
      return parse_import_declaration_text(node_text(node, source));
    case Rule::import_declaration:
      if (has_named_child_of_kind(node, "import_spec_list")) return std::nullopt;
      return parse_import_declaration_text(node_text(node, source));
    case Rule::declaration_text:
      return parse_import_declaration_text(node_text(node, source));
    case Rule::dart_import:
      return dart_import_target(node_text(node, source));
    case Rule::import_spec:
      return child_text_by_kinds(node, source, {"interpreted_string_literal", "raw_string_literal", "string_literal"});
    case Rule::dynamic_call:
      return parse_dynamic_import_text(node_text(node, source));
    case Rule::script_call:
      return call_target(node, source);
    case Rule::use_declaration: {
      std::string_view text = node_text(node, source);
      if (text.empty() || !text.starts_with("use")) return std::nullopt;
      return owned(strip_trailing(trim_unicode(text.substr(3)), ';'));
    }
    case Rule::mod_item:
      if (!ts_node_is_null(field_child(node, "body"))) return std::nullopt;
      return child_text_by_kinds(node, source, {"identifier"});
    case Rule::preproc_include:
      return include_target(node, source);
    case Rule::using_directive:
      return using_target(node_text(node, source));
  }
  return std::nullopt;
}

std::optional<std::string> parse_dynamic_import_text(std::string_view text) {
  std::string_view s = trim_unicode(text);
  auto quoted = quoted_after(s, "import(");
  if (!quoted) quoted = quoted_after(s, "require(");
  if (!quoted) return std::nullopt;
  return normalize_target_ref(*quoted);
}

std::optional<std::string> parse_import_declaration_text(std::string_view text) {
  std::string_view s = trim_unicode(text);
  std::size_t from = s.rfind(" from ");
  if (from != std::string_view::npos) return normalize_target_ref(s.substr(from + 6));
  s = strip_leading(s, "import");
  s = strip_leading(s, "export");
  s = strip_leading(s, "static");
  s = strip_trailing(trim_unicode(s), ';');
  return normalize_target_ref(s);
}

}  // namespace graph
