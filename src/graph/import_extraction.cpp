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
//   x.dart);
// - a call gives a dynamic-import target only when its own callee is
//   `require` or `import` (python and ruby also `require_relative` and
//   `load`), read from its own arguments: an enclosing call never rescans
//   the text of the calls inside it;
// - aliases name no module: python `import numpy as np` (each aliased name
//   is its own import node), typescript `import x = require("m")`, c_sharp
//   `using A = B;`, kotlin `import a.B as C`; a rust `use a::b as c` keeps
//   its alias (`a::b as c`), as each leaf of a group does, for the
//   bindings to read, and `pub use` counts as `use`;
// - php `use function` / `use const` drop the keyword, and a grouped
//   `use A\{B, C as D};` gives one target per clause (A\B, A\C); a rust
//   group `use a::{b, c::{d, e}};` likewise gives one per leaf (the
//   collector asks `rust_use_leaves`).
#include "graph/import_extraction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "graph/extraction_helpers.h"
#include "graph/parser_tree_sitter.h"
#include "support/text.h"

namespace graph {

namespace {


std::optional<std::string> owned(std::string_view s) { return std::string(s); }

TSNode field_child(TSNode node, std::string_view field) { return child_by_field(node, field); }

TSNode first_named_child_of_kind(TSNode node, std::string_view kind) {
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count && i < 4; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (kind == ts_node_type(child)) return child;
  }
  return TSNode{};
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

// Removes `word` and the white space after it when it stands first in `s`
// as a whole word.
std::string_view strip_word(std::string_view s, std::string_view word) {
  if (!s.starts_with(word) || s.size() == word.size()) return s;
  std::size_t space = support::white_space_at(s, word.size());
  if (space == 0) return s;
  return trim_unicode(s.substr(word.size()));
}

// `using X;` and `using A = X;` (c_sharp); `use X;`, `use function X;` and
// `use const X;` (php).
std::optional<std::string> using_target(std::string_view text) {
  std::string_view s = trim_unicode(text);
  s = strip_leading(s, "using");
  s = strip_leading(s, "use");
  s = strip_trailing(trim_unicode(s), ';');
  s = trim_unicode(s);
  s = strip_word(strip_word(s, "function"), "const");
  if (std::size_t eq = s.find('='); eq != std::string_view::npos) s = s.substr(eq + 1);
  // php `use A\B as C;`: the alias names no module.
  if (std::size_t space = s.find_first_of(" \t\r\n"); space != std::string_view::npos) {
    std::string_view rest = trim_unicode(s.substr(space));
    if (rest.starts_with("as") && support::white_space_at(rest, 2) > 0) s = s.substr(0, space);
  }
  return normalize_target_ref(s);
}

// One clause of a php group use `use A\{B, C as D};`: the group's prefix
// joined to the clause's name ("A\B"). Nothing for a clause outside a group.
std::optional<std::string> php_group_clause_target(TSNode clause, std::string_view source) {
  TSNode group = ts_node_parent(clause);
  if (ts_node_is_null(group) || std::string_view(ts_node_type(group)) != "namespace_use_group") return std::nullopt;
  TSNode declaration = ts_node_parent(group);
  if (ts_node_is_null(declaration)) return std::nullopt;
  auto prefix = child_text_by_kinds(declaration, source, {"namespace_name"});
  TSNode name = ts_node_named_child(clause, 0);
  if (!prefix || ts_node_is_null(name)) return std::nullopt;
  std::string_view name_text = node_text(name, source);
  if (name_text.empty()) return std::nullopt;
  std::string target = *prefix;
  if (!target.ends_with('\\')) target += '\\';
  target.append(name_text);
  return target;
}

// A python `import a as b` name: its module when the alias stands in a plain
// `import` statement (in `from m import a as b` it names no module).
std::optional<std::string> python_aliased_target(TSNode node, std::string_view source) {
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent) || std::string_view(ts_node_type(parent)) != "import_statement") return std::nullopt;
  TSNode name = field_child(node, "name");
  if (ts_node_is_null(name)) return std::nullopt;
  return owned(node_text(name, source));
}

// The callee of a call node: its `function` or `method` field, else its
// first named child.
TSNode callee_of(TSNode node) {
  TSNode callee = field_child(node, "function");
  if (ts_node_is_null(callee)) callee = field_child(node, "method");
  if (ts_node_is_null(callee) && ts_node_named_child_count(node) > 0) callee = ts_node_named_child(node, 0);
  return callee;
}

// A template that only puts a root before a literal path
// (`${PROJECT_DIR}/lib/jake`): one substitution at the start, then "/" and
// plain text.
bool rooted_template_path(std::string_view text) {
  if (!text.starts_with("${")) return false;
  const std::size_t close = text.find('}');
  if (close == std::string_view::npos || text.substr(2, close - 2).find('{') != std::string_view::npos) return false;
  const std::string_view tail = text.substr(close + 1);
  return tail.size() > 1 && tail.front() == '/' && tail.find_first_of("${}\\") == std::string_view::npos;
}

// `require("x")` / `import("x")`: the quoted first argument right after the
// callee (or a rooted template), or nothing. Only the call's own text from its callee on is read,
// up to the closing quote. `end` is then the byte after the quote, or after
// a ")" right behind it.
std::optional<std::string_view> own_quoted_argument(TSNode node, TSNode callee, std::string_view source,
                                                    std::size_t* end = nullptr) {
  uint32_t start = ts_node_end_byte(callee);
  uint32_t stop = ts_node_end_byte(node);
  if (start >= stop || stop > source.size()) return std::nullopt;
  std::string_view rest = source.substr(start, stop - start);
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < rest.size()) {
      std::size_t n = support::white_space_at(rest, i);
      if (n == 0) break;
      i += n;
    }
  };
  skip_space();
  if (i >= rest.size() || rest[i] != '(') return std::nullopt;
  ++i;
  skip_space();
  if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\'' && rest[i] != '`')) return std::nullopt;
  std::size_t close = rest.find(rest[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view quoted = rest.substr(i + 1, close - i - 1);
  if (!support::is_valid_utf8(quoted)) return std::nullopt;
  if (rest[i] == '`' && !rooted_template_path(quoted)) return std::nullopt;
  if (end) {
    std::size_t after = close + 1;
    if (after < rest.size() && rest[after] == ')') ++after;
    *end = start + after;
  }
  return quoted;
}

std::optional<std::string> own_dynamic_target(TSNode node, TSNode callee, std::string_view source) {
  auto quoted = own_quoted_argument(node, callee, source);
  if (!quoted) return std::nullopt;
  return normalize_target_ref(*quoted);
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

// The text of a callee that may be one of the import words; any longer
// callee (a whole chain of calls) is not read at all.
std::string_view callee_word(TSNode callee, std::string_view source) {
  if (ts_node_end_byte(callee) - ts_node_start_byte(callee) > 16) return {};
  return node_text(callee, source);
}

// javascript, typescript, go, rust, cpp, kotlin, swift, dart: `require(...)`
// and `import(...)` only.
std::optional<std::string> dynamic_call_target(TSNode node, std::string_view source) {
  TSNode callee = callee_of(node);
  if (ts_node_is_null(callee)) return std::nullopt;
  std::string_view word = callee_word(callee, source);
  if (word != "require" && word != "import") return std::nullopt;
  return own_dynamic_target(node, callee, source);
}

// python and ruby: `require`, `require_relative`, `load` and `import` calls
// without a receiver.
std::optional<std::string> call_target(TSNode node, std::string_view source) {
  if (!ts_node_is_null(field_child(node, "receiver"))) return std::nullopt;
  TSNode callee = field_child(node, "function");
  if (ts_node_is_null(callee)) callee = field_child(node, "method");
  if (ts_node_is_null(callee)) return std::nullopt;
  std::string_view word = callee_word(callee, source);
  if (word != "require_relative" && word != "require" && word != "load" && word != "import") return std::nullopt;
  if (word == "require" || word == "import") {
    if (auto dynamic = own_dynamic_target(node, callee, source)) return dynamic;
    if (word == "import") return std::nullopt;
  }
  std::string_view s = trim_unicode(node_text(node, source));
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
  python_aliased_import,
  php_use_clause,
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
      {"aliased_import", Rule::python_aliased_import},
      {"namespace_use_clause", Rule::php_use_clause},
  };
  return table;
}

}  // namespace

namespace {

// The `source` field of an import (also of typescript's `import x =
// require("m")`), else the imported dotted name.
std::optional<std::string> import_statement_target(TSNode node, std::string_view source) {
  TSNode from = field_child(node, "source");
  if (!ts_node_is_null(from)) return owned(node_text(from, source));
  TSNode require = first_named_child_of_kind(node, "import_require_clause");
  if (!ts_node_is_null(require)) {
    from = field_child(require, "source");
    return ts_node_is_null(from) ? std::nullopt : owned(node_text(from, source));
  }
  return child_text_by_kinds(node, source, {"dotted_name", "identifier"});
}

// kotlin `import a.b.C as D`: the alias names no module.
std::optional<std::string> declaration_text_target(std::string_view text) {
  if (std::size_t as = text.find(" as "); as != std::string_view::npos) text = text.substr(0, as);
  return parse_import_declaration_text(text);
}

// rust: the `argument` field; `use a::b as c` keeps its alias as a group's
// leaf does (`a::b as c`); any visibility (`pub use`) counts as `use`.
std::optional<std::string> rust_use_target(TSNode node, std::string_view source) {
  TSNode argument = field_child(node, "argument");
  if (ts_node_is_null(argument)) {
    std::string_view text = node_text(node, source);
    if (text.empty() || !text.starts_with("use")) return std::nullopt;
    return owned(strip_trailing(trim_unicode(text.substr(3)), ';'));
  }
  if (std::string_view(ts_node_type(argument)) != "use_as_clause") return owned(node_text(argument, source));
  TSNode path = field_child(argument, "path");
  TSNode alias = field_child(argument, "alias");
  if (ts_node_is_null(path)) return owned(node_text(argument, source));
  if (ts_node_is_null(alias)) return owned(node_text(path, source));
  return std::string(node_text(path, source)) + " as " + std::string(node_text(alias, source));
}

}  // namespace

std::optional<std::string> tree_sitter_import_target(TSNode node, std::string_view source) {
  const auto& table = rules();
  auto rule = table.find(ts_node_type(node));
  if (rule == table.end()) return std::nullopt;
  switch (rule->second) {
    case Rule::import_statement:
      return import_statement_target(node, source);
    case Rule::import_from_statement:
      return child_text_by_kinds(node, source, {"dotted_name", "relative_import", "identifier"});
    case Rule::export_statement:
      if (ts_node_is_null(field_child(node, "source"))) return std::nullopt;
      return parse_import_declaration_text(node_text(node, source));
    case Rule::import_declaration:
      // A go group names nothing itself: its specs do. A single go spec
      // gives the declaration its target too, without its alias or dot.
      if (has_named_child_of_kind(node, "import_spec_list")) return std::nullopt;
      if (TSNode spec = first_named_child_of_kind(node, "import_spec"); !ts_node_is_null(spec)) {
        return child_text_by_kinds(spec, source, {"interpreted_string_literal", "raw_string_literal", "string_literal"});
      }
      return parse_import_declaration_text(node_text(node, source));
    case Rule::declaration_text:
      return declaration_text_target(node_text(node, source));
    case Rule::dart_import:
      return dart_import_target(node_text(node, source));
    case Rule::import_spec:
      return child_text_by_kinds(node, source, {"interpreted_string_literal", "raw_string_literal", "string_literal"});
    case Rule::dynamic_call:
      return dynamic_call_target(node, source);
    case Rule::script_call:
      return call_target(node, source);
    case Rule::use_declaration:
      return rust_use_target(node, source);
    case Rule::mod_item:
      if (!ts_node_is_null(field_child(node, "body"))) return std::nullopt;
      return child_text_by_kinds(node, source, {"identifier"});
    case Rule::preproc_include:
      return include_target(node, source);
    case Rule::using_directive:
      // A php group use names no module itself: its clauses do.
      if (has_named_child_of_kind(node, "namespace_use_group")) return std::nullopt;
      return using_target(node_text(node, source));
    case Rule::python_aliased_import:
      return python_aliased_target(node, source);
    case Rule::php_use_clause:
      return php_group_clause_target(node, source);
  }
  return std::nullopt;
}

bool is_import_kind(std::string_view kind) { return rules().contains(kind); }

std::string_view import_statement_text(TSNode node, std::string_view source) {
  std::string_view kind = ts_node_type(node);
  if (kind == "call_expression" || kind == "call") {
    TSNode callee = callee_of(node);
    std::size_t end = 0;
    if (!ts_node_is_null(callee) && own_quoted_argument(node, callee, source, &end)) {
      uint32_t start = ts_node_start_byte(node);
      if (start < end && end <= source.size()) {
        std::string_view text = source.substr(start, end - start);
        return support::is_valid_utf8(text) ? text : std::string_view{};
      }
    }
  }
  return node_text(node, source);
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

namespace {

// A leaf or group prefix with comments gone and its words rejoined: the
// path's own blanks dropped, one blank on each side of `as`.
std::string tidy_use_piece(std::string_view piece) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < piece.size()) {
    while (at < piece.size() && std::isspace(static_cast<unsigned char>(piece[at]))) ++at;
    const std::size_t start = at;
    while (at < piece.size() && !std::isspace(static_cast<unsigned char>(piece[at]))) ++at;
    if (at > start) words.push_back(piece.substr(start, at - start));
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "as" && i > 0 && i + 1 < words.size()) {
      out.append(" as ").append(words[i + 1]);
      break;
    }
    out.append(words[i]);
  }
  return out;
}

// The use path with each comment turned into one space, so that braces and
// commas inside comments count for nothing; nothing for an unclosed block
// comment.
std::optional<std::string> without_use_comments(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "//") == 0) {
      while (i < path.size() && path[i] != '\n') ++i;
      text += ' ';
      continue;
    }
    if (path.compare(i, 2, "/*") == 0) {
      const std::size_t close = path.find("*/", i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
      text += ' ';
      continue;
    }
    text += path[i];
  }
  return text;
}

// A piece of a use group under the group's prefix: `self` names the path
// before the group, `self as x` that path as x.
std::string join_use_piece(const std::string& prefix, const std::string& piece) {
  if (prefix.empty()) return piece;
  if (piece == "self") return prefix;
  if (piece.starts_with("self as ")) return prefix + piece.substr(4);
  return prefix + "::" + piece;
}

}  // namespace

std::vector<std::string> rust_use_leaves(std::string_view path) {
  constexpr std::size_t kMaxLeaves = 256;
  constexpr std::size_t kMaxDepth = 64;
  if (path.find('{') == std::string_view::npos) return {};
  std::optional<std::string> uncommented = without_use_comments(path);
  if (!uncommented) return {};
  const std::string& text = *uncommented;
  std::vector<std::string> out;
  std::vector<std::string> prefixes = {std::string()};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c != '{' && c != '}' && c != ',') continue;
    std::string piece = tidy_use_piece(std::string_view(text).substr(start, i - start));
    start = i + 1;
    if (c == '{') {
      while (piece.ends_with(":")) piece.pop_back();
      if (prefixes.size() > kMaxDepth) return {};
      prefixes.push_back(join_use_piece(prefixes.back(), piece));
      continue;
    }
    if (!piece.empty()) {
      if (piece.find_first_of("{}") != std::string::npos || out.size() >= kMaxLeaves) return {};
      out.push_back(join_use_piece(prefixes.back(), piece));
    }
    if (c == '}') {
      if (prefixes.size() < 2) return {};
      prefixes.pop_back();
    }
  }
  if (prefixes.size() != 1) return {};
  return out;
}

std::vector<std::string_view> rust_attribute_paths(std::string_view text) {
  std::vector<std::string_view> out;
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (std::size_t key = text.find("path"); key != std::string_view::npos; key = text.find("path", key + 4)) {
    if ((key > 0 && ident(text[key - 1])) || (key + 4 < text.size() && ident(text[key + 4]))) continue;
    std::size_t i = key + 4;
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] != '=') continue;
    for (++i; i < text.size() && blank(text[i]);) ++i;
    if (i == text.size() || text[i] != '"') continue;
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(i + 1, close - i - 1));
    key = close - 3;  // the next search starts past the quote
  }
  return out;
}

std::vector<std::string> rust_module_path_attributes(TSNode node, std::string_view source) {
  std::vector<std::string> out;
  if (ts_node_is_null(node) || std::string_view(ts_node_type(node)) != "mod_item" ||
      !ts_node_is_null(field_child(node, "body"))) {
    return out;
  }
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent) || std::string_view(ts_node_type(parent)) != "source_file") return out;
  // The attributes right before the item, nearest last; comments between
  // them are skipped.
  std::vector<std::string_view> attributes;
  constexpr int kMaxAttributes = 64;
  for (TSNode at = ts_node_prev_named_sibling(node); !ts_node_is_null(at) && attributes.size() < kMaxAttributes;
       at = ts_node_prev_named_sibling(at)) {
    const std::string_view kind = ts_node_type(at);
    if (kind == "line_comment" || kind == "block_comment") continue;
    if (kind != "attribute_item") break;
    attributes.push_back(node_text(at, source));
  }
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
    for (const std::string_view file : rust_attribute_paths(*it)) {
      if (!file.empty() && file.front() != '/' && file.find('\\') == std::string_view::npos &&
          std::find(out.begin(), out.end(), file) == out.end()) {
        out.emplace_back(file);
      }
    }
  }
  return out;
}

}  // namespace graph
