// Symbol extraction through tree-sitter.
//
// One file is parsed as one text with the grammar of its language (a .h
// file, language c, with the C++ grammar first and the C grammar when only
// that one reads it cleanly). A tree with syntax errors is used as
// tree-sitter recovered it: every well-formed node, also inside an ERROR
// node, counts. The regular-expression fallback runs only when there is no
// tree (no grammar, a failed parse, or a parse over its time budget). In c
// and cpp two macro forms that derail the grammars are blanked before the
// parse (`blank_unreadable_macros`). A typescript tree with errors may be
// replaced by a second parse with its generic call signatures separated
// (`separate_call_signatures`) and the escaped backticks of its templates
// blanked (`blank_escaped_backticks`). In rust the inside of an item macro
// (`cfg_rt! { ... }`) is parsed again over its own ranges and walked as
// items (`walk_item_macros`).
//
// The tree is walked once in pre-order (node first, then its named
// children in order). Each node is tested, by exact kind text, for being a
// definition of the file's language, an import (import_extraction.cpp) and a
// call; a named definition becomes the key that the calls inside it start
// from. The kind tests are made once per grammar symbol into tables indexed
// by symbol id, so a node costs one look-up, not a string hash and a dozen
// comparisons. The walk keeps its own stack of the path from the root, which gives
// the ancestors for the name search and keeps deep trees off the C++ stack
// (`ts_node_parent` would also walk down from the root on every call).
//
// Where a grammar does not fit the shared rules (dart signatures and calls,
// c declarators, ruby, swift and kotlin callees) the adjustment is noted
// where it is made.
//
// Every parse runs under a budget of the parser's own work that grows with
// the file's size (progress checks, not the clock, so the same file always
// gives the same graph); a parse that runs out of it gives no tree and the
// file goes to the fallback.
// The walk's own work is linear in the file: per-node searches look at the
// node's children once, and what several children ask of their parent (its
// name, a dart run of selectors) is kept on the parent's frame.
//
// Parsers are kept per thread and per grammar; trees live for one call. The
// grammar handles and the kind tables are static and read-only.
#include "graph/parser_tree_sitter.h"

#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "graph/import_extraction.h"
#include "graph/regex_fallback.h"
#include "quor_tree_sitter/languages.h"
#include "support/text.h"

namespace graph {

namespace {

struct Grammar {
  std::string_view language;
  const TSLanguage* (*function)();
};

constexpr std::array<Grammar, 15> kGrammars = {{
    {"typescript", tree_sitter_typescript},
    {"tsx", tree_sitter_tsx},
    {"javascript", tree_sitter_javascript},
    {"python", tree_sitter_python},
    {"rust", tree_sitter_rust},
    {"go", tree_sitter_go},
    {"java", tree_sitter_java},
    {"kotlin", tree_sitter_kotlin},
    {"dart", tree_sitter_dart},
    {"swift", tree_sitter_swift},
    {"c", tree_sitter_c},
    {"cpp", tree_sitter_cpp},
    {"csharp", tree_sitter_c_sharp},
    {"ruby", tree_sitter_ruby},
    {"php", tree_sitter_php},
}};

constexpr std::array<std::string_view, kGrammars.size()> kLanguageNames = [] {
  std::array<std::string_view, kGrammars.size()> names{};
  for (std::size_t i = 0; i < kGrammars.size(); ++i) names[i] = kGrammars[i].language;
  return names;
}();

int grammar_index(std::string_view language) {
  for (std::size_t i = 0; i < kGrammars.size(); ++i) {
    if (kGrammars[i].language == language) return static_cast<int>(i);
  }
  return -1;
}

// The table index of a tree's grammar, or -1.
int grammar_index_of(const TSLanguage* grammar) {
  for (std::size_t i = 0; i < kGrammars.size(); ++i) {
    if (kGrammars[i].function() == grammar) return static_cast<int>(i);
  }
  return -1;
}

// Definition kinds: kind text -> node type, per language.
//
// tree-sitter-dart has no function_declaration, method_declaration or
// class_declaration kinds; its own kinds for the same constructs stand in:
//   function_declaration, method_declaration -> function_signature (with
//     getter_signature and setter_signature); a method's function_signature
//     sits inside method_signature, which has no name of its own;
//   class_declaration -> class_definition;
//   local_function_declaration -> its inner function_signature (the
//     declaration itself has no name and would take one from its
//     surroundings);
//   extension_type_declaration does not exist in this grammar version.
// Constructors (plain, named, factory) are functions named by their
// identifiers joined with "." (`A.named`).
// A dart signature and its body are siblings, so the body that follows a
// signature is walked under the signature's key and extends its end line.
// Dart has no call node either; see `dart_track`.
//
// c and cpp names come from the definition itself, never from its
// surroundings. A function is a definition only with a body: a
// function_definition, named by its declarator; a prototype, a method
// declaration, a function-pointer member and `std::string_view v(raw);` in
// a body are none. A function_definition inside a function body (a macro
// loop such as `list_for_each(p) { ... }` read as one) is none either. A
// struct, class, union or enum specifier is one only with a body, named by
// its own name or else by the typedef that it stands in (`typedef enum {
// A } mode_t;`).
//
// An anonymous function of the script languages (arrow function, function
// expression) is a definition only when it has a name of its own or a
// declaration, assignment or property names it (`const f = () => {}`,
// `obj.run = function () {}`, `run: () => {}`); a callback passed to a call
// defines nothing and its calls belong to the enclosing definition. A class
// expression is named the same way (`const Y = class {}`); a TypeScript
// namespace or `module X {}` block is a module, `declare module "pkg" {}` none.
struct DefinitionKind {
  std::string_view kind;
  std::string_view node_type;
};

using KindTable = std::unordered_map<std::string_view, std::string_view>;

KindTable make_table(std::initializer_list<DefinitionKind> kinds) {
  KindTable table;
  for (const auto& k : kinds) table.emplace(k.kind, k.node_type);
  return table;
}

const KindTable& definition_kinds(std::string_view language) {
  static const KindTable script = make_table({
      {"arrow_function", "function"},
      {"method_definition", "function"},
      {"function_expression", "function"},
      {"function_declaration", "function"},
      {"generator_function_declaration", "function"},
      {"class_declaration", "class"},
      {"abstract_class_declaration", "class"},
      {"class", "class"},
      {"abstract_method_signature", "function"},
      {"enum_declaration", "class"},
      {"interface_declaration", "interface"},
      {"type_alias_declaration", "type"},
      {"internal_module", "module"},
      {"module", "module"},
  });
  static const KindTable python = make_table({{"function_definition", "function"}, {"class_definition", "class"}});
  static const KindTable rust = make_table({
      {"function_item", "function"},
      {"struct_item", "class"},
      {"enum_item", "class"},
      {"trait_item", "class"},
      {"mod_item", "module"},
  });
  static const KindTable go = make_table({
      {"function_declaration", "function"},
      {"method_declaration", "function"},
      {"type_spec", "class"},
      {"type_alias", "class"},
  });
  static const KindTable java = make_table({
      {"method_declaration", "function"},
      {"constructor_declaration", "function"},
      {"class_declaration", "class"},
      {"enum_declaration", "class"},
      {"interface_declaration", "interface"},
      {"record_declaration", "class"},
      {"compact_constructor_declaration", "function"},
  });
  static const KindTable kotlin = make_table({
      {"function_declaration", "function"},
      {"secondary_constructor", "function"},
      {"class_declaration", "class"},
      {"object_declaration", "class"},
      {"companion_object", "class"},
      {"type_alias", "type"},
  });
  static const KindTable dart = make_table({
      {"function_signature", "function"},
      {"constructor_signature", "function"},
      {"constant_constructor_signature", "function"},
      {"factory_constructor_signature", "function"},
      {"redirecting_factory_constructor_signature", "function"},
      {"getter_signature", "function"},
      {"setter_signature", "function"},
      {"class_definition", "class"},
      {"mixin_declaration", "class"},
      {"enum_declaration", "class"},
      {"extension_declaration", "class"},
  });
  static const KindTable swift = make_table({
      {"function_declaration", "function"},
      {"class_declaration", "class"},
      {"struct_declaration", "class"},
      {"enum_declaration", "class"},
      {"extension_declaration", "class"},
      {"protocol_declaration", "interface"},
  });
  static const KindTable csharp = make_table({
      {"method_declaration", "function"},
      {"constructor_declaration", "function"},
      {"class_declaration", "class"},
      {"struct_declaration", "class"},
      {"record_declaration", "class"},
      {"enum_declaration", "class"},
      {"interface_declaration", "interface"},
      {"namespace_declaration", "module"},
  });
  static const KindTable ruby = make_table({
      {"method", "function"},
      {"singleton_method", "function"},
      {"class", "class"},
      {"module", "module"},
  });
  static const KindTable c_cpp = make_table({
      {"function_definition", "function"},
      {"class_specifier", "class"},
      {"struct_specifier", "class"},
      {"union_specifier", "class"},
      {"enum_specifier", "class"},
      {"namespace_definition", "module"},
  });
  static const KindTable php = make_table({
      {"function_definition", "function"},
      {"method_declaration", "function"},
      {"class_declaration", "class"},
      {"trait_declaration", "class"},
      {"enum_declaration", "class"},
      {"interface_declaration", "interface"},
      {"namespace_definition", "module"},
  });
  static const KindTable none;
  if (language == "typescript" || language == "tsx" || language == "javascript") return script;
  if (language == "python") return python;
  if (language == "rust") return rust;
  if (language == "go") return go;
  if (language == "java") return java;
  if (language == "kotlin") return kotlin;
  if (language == "dart") return dart;
  if (language == "swift") return swift;
  if (language == "csharp") return csharp;
  if (language == "ruby") return ruby;
  if (language == "c" || language == "cpp") return c_cpp;
  if (language == "php") return php;
  return none;
}

bool is_call_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 10> kinds = {
      "call",           "command",         "call_expression",         "method_invocation",
      "invocation_expression", "member_call_expression", "scoped_call_expression",
      "constructor_invocation", "function_call_expression", "object_creation_expression",
  };
  for (auto k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

TSNode field_child(TSNode node, std::string_view field) { return child_by_field(node, field); }

// javascript and typescript: `new F(..)` calls F, a class's constructor or
// a constructor function.
bool is_script_call_kind(std::string_view language, std::string_view kind) {
  return kind == "new_expression" && (language == "javascript" || language == "typescript" || language == "tsx");
}

// javascript and typescript: the callee words that are the language's own
// (`import(..)`, `require(..)`) or could be no function's name. Words
// other languages reserve (`defer`, `load`, `match`, `include`) name
// functions here like any other.
bool script_call_keyword(std::string_view text) {
  static constexpr std::array<std::string_view, 19> words = {
      "if",     "for",    "new",     "while",   "catch",   "await",   "class",    "switch",    "return",
      "typeof", "import", "require", "using",   "public",  "static",  "private",  "protected", "function",
      "namespace"};
  return std::find(words.begin(), words.end(), text) != words.end();
}

// go: the words above that Go reserves, or its builtin `new`; the rest
// (`match`, `load`, `begin`) name functions like any other.
bool go_call_keyword(std::string_view text) {
  static constexpr std::array<std::string_view, 7> words = {"if", "for", "new", "switch", "return", "import",
                                                            "defer"};
  return std::find(words.begin(), words.end(), text) != words.end();
}

// rust: the T of a written `Option<T>` (`Option<&'a mut T>` and
// `Option<Arc<T>>` give T: an Arc, Rc or Box has the methods of what it
// holds), or empty.
std::string_view rust_option_inner(std::string_view written) {
  written = trim_unicode(written);
  if (!written.starts_with("Option<") || !written.ends_with('>')) return {};
  std::string_view inner = trim_unicode(written.substr(7, written.size() - 8));
  for (bool again = true; again;) {
    again = false;
    for (std::string_view pointer : {"Arc<", "Rc<", "Box<"}) {
      if (inner.starts_with(pointer) && inner.ends_with('>')) {
        inner = trim_unicode(inner.substr(pointer.size(), inner.size() - pointer.size() - 1));
        again = true;
      }
    }
    if (inner.starts_with('&')) {
      inner = trim_unicode(inner.substr(1));
      again = true;
    } else if (inner.starts_with("mut ")) {
      inner = trim_unicode(inner.substr(4));
      again = true;
    } else if (inner.starts_with('\'')) {
      const std::size_t space = inner.find(' ');
      inner = space == std::string_view::npos ? std::string_view() : trim_unicode(inner.substr(space + 1));
      again = true;
    }
  }
  return inner;
}

// Kinds that declare parameters or locals, per language: the walk reads
// their names, and the type written for them, for the calls that follow.
bool is_declaration_kind(std::string_view language, std::string_view kind) {
  static constexpr std::string_view kCFamily[] = {"parameter_declaration", "optional_parameter_declaration",
                                                  "declaration", "for_range_loop"};
  static constexpr std::string_view kRust[] = {"parameter", "let_declaration", "closure_parameters",
                                               "for_expression", "let_condition", "match_arm"};
  static constexpr std::string_view kPython[] = {"parameters", "lambda_parameters", "assignment", "for_statement"};
  static constexpr std::string_view kGo[] = {"parameter_declaration", "variadic_parameter_declaration", "var_spec",
                                             "short_var_declaration", "range_clause"};
  static constexpr std::string_view kJava[] = {"formal_parameter", "catch_formal_parameter",
                                               "local_variable_declaration", "enhanced_for_statement",
                                               "inferred_parameters", "lambda_expression"};
  static constexpr std::string_view kCsharp[] = {"parameter", "variable_declaration", "foreach_statement"};
  static constexpr std::string_view kKotlin[] = {"parameter", "class_parameter", "variable_declaration"};
  static constexpr std::string_view kScript[] = {"required_parameter", "optional_parameter", "formal_parameters",
                                                 "arrow_function", "variable_declarator", "for_in_statement"};
  auto in = [&](auto& list) { return std::find(std::begin(list), std::end(list), kind) != std::end(list); };
  if (language == "c" || language == "cpp") return in(kCFamily);
  if (language == "rust") return in(kRust);
  if (language == "python") return in(kPython);
  if (language == "go") return in(kGo);
  if (language == "java") return in(kJava);
  if (language == "csharp") return in(kCsharp);
  if (language == "kotlin") return in(kKotlin);
  if (language == "typescript" || language == "tsx" || language == "javascript") return in(kScript);
  return false;
}

// c++: a callee without the `template` keyword that marks a dependent
// member template (`P::template f<T>` gives `P::f<T>`; with `members`,
// `x.template get<T>` gives `x.get<T>`).
std::string c_without_template_keyword(std::string_view text, bool members) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const bool after_separator = out.ends_with("::") || (members && (out.ends_with('.') || out.ends_with("->")));
    if (after_separator && text.substr(i).starts_with("template") && i + 8 < text.size() &&
        std::isspace(static_cast<unsigned char>(text[i + 8]))) {
      i += 8;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// A written type as the resolver reads it: smart pointers, Rust's
// ManuallyDrop and Optional give their pointee; a pointer to a pointer, a function type, an array or
// anything else than a (qualified, generic) name gives nothing.
std::string clean_written_type(std::string_view text) {
  text = trim_unicode(text);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = trim_unicode(text.substr(1, text.size() - 2));  // a python forward reference
  }
  for (int round = 0; round < 2; ++round) {
    for (std::string_view wrapper : {"std::unique_ptr<", "std::shared_ptr<", "unique_ptr<", "shared_ptr<", "Box<",
                                     "Rc<", "Arc<", "ManuallyDrop<", "mem::ManuallyDrop<", "std::mem::ManuallyDrop<",
                                     "Optional[", "typing.Optional["}) {
      const char close = wrapper.back() == '<' ? '>' : ']';
      if (text.starts_with(wrapper) && text.ends_with(close)) {
        text = trim_unicode(text.substr(wrapper.size(), text.size() - wrapper.size() - 1));
        if (wrapper.back() == '<') text = trim_unicode(text.substr(0, text.find(',')));  // deleter, allocator
        break;
      }
    }
  }
  if (text.empty() || text.size() > 4096 || text == "Self" || text == "auto" || text == "var") return {};
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '<' || ch == '[') ++depth;
    if ((ch == '>' || ch == ']') && depth > 0) --depth;
    const bool name = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' ||
                      static_cast<unsigned char>(ch) >= 0x80 || ch == ':' || ch == '.';
    if (name) continue;
    if (depth > 0 || ch == '<' || ch == '>' || ch == '[' || ch == ']') continue;  // generic arguments
    // `basic_impl <T>`: space before the arguments.
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      const std::size_t next = text.find_first_not_of(" \t\n\r", i);
      if (next != std::string_view::npos && text[next] == '<') continue;
    }
    return {};
  }
  // The length counts without white space: a type laid out over lines
  // (`dtl::flat_tree<\n      dtl::pair<Key, T>,\n ...\n  >`) is as long as
  // it is written on one.
  std::string out;
  for (char ch : text) {
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') out.push_back(ch);
    if (out.size() > 200) return {};
  }
  return out;
}

// python: `T | None` and `None | T` written as a type are an optional T;
// any other text is returned as it is.
std::string_view python_without_none(std::string_view text) {
  int depth = 0;
  char quote = 0;
  std::size_t bar = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quote) {
      if (ch == quote) quote = 0;
      continue;
    }
    if (ch == '"' || ch == '\'') quote = ch;
    if (ch == '[' || ch == '(') ++depth;
    if ((ch == ']' || ch == ')') && depth > 0) --depth;
    if (ch != '|' || depth != 0) continue;
    if (bar != std::string_view::npos) return text;  // a union of more than two
    bar = i;
  }
  if (bar == std::string_view::npos) return text;
  const std::string_view left = trim_unicode(text.substr(0, bar));
  const std::string_view right = trim_unicode(text.substr(bar + 1));
  if (right == "None") return left;
  if (left == "None") return right;
  return text;
}

// What the walk asks of a node's kind, by symbol id, for one language:
// the definition's node type (empty for none) and whether the kind is a
// call or an import kind. Built once from the kind names, so every id with
// a given name reads as that name's string tests would.
struct SymbolKinds {
  std::vector<std::string_view> definition;
  std::vector<std::uint8_t> flags;
  static constexpr std::uint8_t kCall = 1;
  static constexpr std::uint8_t kImport = 2;
  static constexpr std::uint8_t kDeclaration = 4;
};

SymbolKinds make_symbol_kinds(std::size_t index) {
  SymbolKinds kinds;
  const TSLanguage* grammar = kGrammars[index].function();
  const KindTable& definitions = definition_kinds(kGrammars[index].language);
  uint32_t count = ts_language_symbol_count(grammar);
  kinds.definition.resize(count);
  kinds.flags.resize(count);
  for (uint32_t id = 0; id < count; ++id) {
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(id));
    if (!name) continue;
    std::string_view kind = name;
    if (auto def = definitions.find(kind); def != definitions.end()) kinds.definition[id] = def->second;
    if (is_call_kind(kind) || is_script_call_kind(kGrammars[index].language, kind)) kinds.flags[id] |= SymbolKinds::kCall;
    if (is_import_kind(kind)) kinds.flags[id] |= SymbolKinds::kImport;
    if (is_declaration_kind(kGrammars[index].language, kind)) kinds.flags[id] |= SymbolKinds::kDeclaration;
  }
  return kinds;
}

// The tables of the language at `index` of the grammar table.
const SymbolKinds& symbol_kinds(std::size_t index) {
  static const std::array<SymbolKinds, kGrammars.size()> all = [] {
    std::array<SymbolKinds, kGrammars.size()> tables;
    for (std::size_t i = 0; i < kGrammars.size(); ++i) tables[i] = make_symbol_kinds(i);
    return tables;
  }();
  return all[index];
}

// The first named child whose kind is one of `kinds`, or a null node.
TSNode first_child_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds) {
  TSNode found{};
  if (ts_node_named_child_count(node) == 0) return found;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (!ts_node_is_named(child)) continue;
      std::string_view kind = ts_node_type(child);
      bool match = false;
      for (auto k : kinds) match = match || k == kind;
      if (match) {
        found = child;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

// First line of the text that is not blank, trimmed and cut to 240
// characters.
std::optional<std::string> signature_of(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) return truncate_for_report(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

uint64_t line_of(TSPoint point) { return static_cast<uint64_t>(point.row) + 1; }

// c and c++: each byte of code from `from` on, as the compiler's first
// preprocessor branch reads it: comments, string and character literals
// and preprocessor lines skipped, `#else` and `#elif` branches too. `visit`
// gets the offset and the line (from 1) and returns false to stop.
template <typename Visit>
void for_each_c_code_byte(std::string_view source, std::size_t from, Visit visit) {
  // Per open #if: whether its current branch is skipped, and whether a
  // branch was taken (`#if 0` takes its `#else`).
  struct Branch {
    bool skip = false;
    bool taken = false;
  };
  std::vector<Branch> branches;
  bool line_start = from == 0 || source[from - 1] == '\n';
  uint64_t line = 1 + static_cast<uint64_t>(std::count(source.begin(), source.begin() + from, '\n'));
  auto skipped = [&] {
    return std::any_of(branches.begin(), branches.end(), [](const Branch& b) { return b.skip; });
  };
  bool skipping = false;
  for (std::size_t i = from; i < source.size(); ++i) {
    const char ch = source[i];
    if (ch == '\n') {
      line_start = true;
      ++line;
      continue;
    }
    if (line_start && (ch == ' ' || ch == '\t' || ch == '\r')) continue;
    if (line_start && ch == '#') {
      std::size_t end = i;
      while (end < source.size() && source[end] != '\n') {
        if (source[end] == '\\' && end + 1 < source.size() && source[end + 1] == '\n') {
          ++end;
          ++line;
        }
        ++end;
      }
      std::string_view directive = source.substr(i + 1, end - i - 1);
      directive.remove_prefix(std::min(directive.find_first_not_of(" \t"), directive.size()));
      if (directive.starts_with("if")) {
        if (branches.size() > 256) return;
        std::string_view condition = directive.substr(2);
        condition = condition.substr(0, condition.find("//"));
        condition = trim_unicode(condition);
        const bool never = condition == "0";
        branches.push_back(Branch{never, !never});
      } else if (directive.starts_with("el")) {
        if (!branches.empty()) {
          branches.back().skip = branches.back().taken;
          branches.back().taken = true;
        }
      } else if (directive.starts_with("endif")) {
        if (!branches.empty()) branches.pop_back();
      }
      skipping = skipped();
      i = end - 1;
      continue;
    }
    line_start = false;
    if (ch == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      while (i + 1 < source.size() && source[i + 1] != '\n') ++i;
    } else if (ch == '/' && i + 1 < source.size() && source[i + 1] == '*') {
      const std::size_t end = source.find("*/", i + 2);
      if (end == std::string_view::npos) return;
      line += static_cast<uint64_t>(std::count(source.begin() + i, source.begin() + end, '\n'));
      i = end + 1;
    } else if (ch == '"' || (ch == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1]))))) {
      // A literal ends on its line (a `'` after a digit separates digits).
      for (++i; i < source.size() && source[i] != ch && source[i] != '\n'; ++i) {
        if (source[i] == '\\') ++i;
      }
      if (i < source.size() && source[i] == '\n') --i;
    } else if (!skipping && !visit(i, line)) {
      return;
    }
  }
}

// c and c++: the offset of the `}` that closes the `{` at `open` in the
// text; npos when none closes it. Where the parser's recovery ends a
// namespace early (on macros it cannot read), the text still says where
// it ends.
std::size_t c_closing_brace(std::string_view source, std::size_t open) {
  std::size_t depth = 0;
  std::size_t close = std::string_view::npos;
  for_each_c_code_byte(source, open, [&](std::size_t i, uint64_t) {
    if (source[i] == '{') ++depth;
    if (source[i] == '}') {
      if (depth == 0) return false;
      if (--depth == 0) {
        close = i;
        return false;
      }
    }
    return true;
  });
  return close;
}

// c++: the named namespaces the text opens at file scope or in another
// namespace (`namespace a::b {` by its last name), with the lines of the
// keyword and of the closing brace, in the order they close.
struct TextNamespace {
  std::string name;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  std::size_t offset = 0;  // of the keyword
};
std::vector<TextNamespace> c_text_namespaces(std::string_view source) {
  std::vector<TextNamespace> out;
  struct Open {
    bool is_namespace = false;
    TextNamespace space;
  };
  std::vector<Open> open;
  std::optional<TextNamespace> pending;  // `namespace name` before its `{`
  auto word_byte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t skip_to = 0;
  for_each_c_code_byte(source, 0, [&](std::size_t i, uint64_t line) {
    if (i < skip_to || out.size() > 4096 || open.size() > 1024) return out.size() <= 4096 && open.size() <= 1024;
    const char ch = source[i];
    if (ch == '{') {
      open.push_back(Open{pending.has_value(), pending.value_or(TextNamespace{})});
      pending.reset();
    } else if (ch == '}') {
      if (open.empty()) return false;
      if (open.back().is_namespace && !open.back().space.name.empty()) {
        open.back().space.end_line = line;
        out.push_back(std::move(open.back().space));
      }
      open.pop_back();
    } else if (ch == ';' || ch == '=' || ch == '(') {
      pending.reset();
    } else if (ch == 'n' && (i == 0 || !word_byte(source[i - 1])) && source.substr(i).starts_with("namespace") &&
               (i + 9 >= source.size() || !word_byte(source[i + 9])) &&
               std::all_of(open.begin(), open.end(), [](const Open& o) { return o.is_namespace; })) {
      std::size_t at = i + 9;
      while (at < source.size() && (source[at] == ' ' || source[at] == '\t' || source[at] == '\n' || source[at] == '\r')) ++at;
      const std::size_t name_start = at;
      while (at < source.size() && (word_byte(source[at]) || source[at] == ':')) ++at;
      std::string_view name = source.substr(name_start, at - name_start);
      if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) name.remove_prefix(colons + 2);
      pending = TextNamespace{std::string(name), line, 0, i};
      skip_to = at;
    }
    return true;
  });
  return out;
}

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

// The parse's budget. tree-sitter asks `out_of_budget` once every fixed
// number of parser operations; a parse that asks more often than its limit
// is cancelled and gives no tree, so the file goes to the fallback like any
// parse without a tree.
struct ParseBudget {
  std::uint64_t checks = 0;
  std::uint64_t limit = 0;
};

thread_local std::uint64_t budget_fallbacks = 0;

bool out_of_budget(TSParseState* state) {
  auto* budget = static_cast<ParseBudget*>(state->payload);
  return ++budget->checks > budget->limit;
}

// Trees are built and freed on the thread that parses, block by small
// block: oneTBB's scalable allocator serves them from per-thread caches,
// where glibc's arenas lock, consolidate and trim. Set before main, so
// before tree-sitter allocates anything. The sanitizer build leaves them
// to malloc, where AddressSanitizer sees them.
#if !defined(__SANITIZE_ADDRESS__)
[[maybe_unused]] const bool trees_on_scalable_allocator = [] {
  ts_set_allocator(scalable_malloc, scalable_calloc, scalable_realloc, scalable_free);
  return true;
}();
#endif

// One parser per grammar for the calling thread.
struct ThreadParsers {
  std::array<TSParser*, kGrammars.size()> parsers{};
  ThreadParsers() = default;
  ThreadParsers(const ThreadParsers&) = delete;
  ThreadParsers& operator=(const ThreadParsers&) = delete;
  ~ThreadParsers() {
    for (TSParser* p : parsers) {
      if (p) ts_parser_delete(p);
    }
  }
  // A parser with the grammar set, or null when setting it fails.
  TSParser* get(int index) {
    if (!parsers[index]) {
      TSParser* parser = ts_parser_new();
      if (!ts_parser_set_language(parser, kGrammars[index].function())) {
        ts_parser_delete(parser);
        return nullptr;
      }
      parsers[index] = parser;
    }
    return parsers[index];
  }
};

const char* read_content(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  const auto* content = static_cast<const std::string_view*>(payload);
  if (byte_index >= content->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(content->size() - byte_index);
  return content->data() + byte_index;
}

using Tree = std::unique_ptr<TSTree, TreeDeleter>;
Tree parse_ranges(int index, std::string_view content, const std::vector<TSRange>& ranges, ParseBudget& budget);

// One node on the walk's path from the root: the node and the key its
// children inherit (an index into the collector's key list), plus what the
// walk learns about it once and reuses for every child.
struct Frame {
  static constexpr uint32_t kNoRun = std::numeric_limits<uint32_t>::max();
  TSNode node;
  std::size_t key;
  // Named children not entered yet.
  uint32_t named_left = 0;
  // Its enclosing-name child (field `name`, else the first child of the
  // enclosing name kinds), searched on first need: the search is linear in
  // the node's children, and is done once however many definitions below
  // ask for it.
  bool name_searched = false;
  TSNode name{};
  // dart: where the callee text of the next call in a run of selectors
  // begins (kNoRun: no callee since the last call), and where the last name
  // selector of the run begins.
  uint32_t run_start = kNoRun;
  TSPoint run_point{};
  uint32_t name_start = kNoRun;
  TSPoint name_point{};
};

// The bytes of a name: ASCII letters, digits and `_` (what isalnum tells in
// the "C" locale, which the program never leaves), read from a table: the
// macro passes ask it of nearly every byte of a c/cpp text.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return bytes;
}();

bool is_name_char(char c) { return kNameBytes[static_cast<unsigned char>(c)]; }

// c++: a callee whose template arguments stand apart from its name
// (`ParseFalse <flags>`, `ns::get\n  <T>`) written as one
// (`ParseFalse<flags>`); nothing when no blank comes before a `<`.
std::optional<std::string> c_template_callee_joined(std::string_view text) {
  const std::size_t open = text.find('<');
  if (open == std::string_view::npos || open == 0 || !std::isspace(static_cast<unsigned char>(text[open - 1]))) {
    return std::nullopt;
  }
  std::size_t end = open;
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  if (end == 0 || !is_name_char(text[end - 1]) || text.substr(0, end).ends_with("operator")) return std::nullopt;
  std::string out(text.substr(0, end));
  out.append(text.substr(open));
  return out;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin(), text.end(), is_name_char);
}

// c++: the segments of a written type without their template arguments
// (`index_node<A,B>::impl_type` gives index_node and impl_type); nothing
// when a segment is no name.
std::vector<std::string_view> class_path_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  if (text.starts_with("::")) text.remove_prefix(2);
  while (!text.empty() && segments.size() < 16) {
    std::size_t end = 0;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (!is_identifier(text.substr(0, end))) return {};
    segments.push_back(text.substr(0, end));
    text.remove_prefix(end);
    if (text.starts_with('<')) {
      int depth = 0;
      std::size_t i = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == '<') ++depth;
        if (text[i] == '>' && --depth == 0) break;
      }
      if (i == text.size()) return {};
      text.remove_prefix(i + 1);
    }
    if (text.empty()) break;
    if (!text.starts_with("::")) return {};
    text.remove_prefix(2);
  }
  return text.empty() ? segments : std::vector<std::string_view>();
}

// A name written as macros are: `__` first, or no lower-case letter (and
// at least one upper-case one).
bool macro_like(std::string_view name) {
  if (name.size() < 2 || !is_identifier(name)) return false;
  if (name.starts_with("__")) return true;
  bool upper = false;
  for (char ch : name) {
    if (std::islower(static_cast<unsigned char>(ch))) return false;
    upper = upper || std::isupper(static_cast<unsigned char>(ch));
  }
  return upper;
}

// The arguments of a macro call, `(a, b<c, d>, (e, f))`: split at the
// commas outside brackets, trimmed.
std::vector<std::string_view> macro_arguments(std::string_view list) {
  std::vector<std::string_view> out;
  list = trim_unicode(list);
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return out;
  list = list.substr(1, list.size() - 2);
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    char ch = i < list.size() ? list[i] : ',';
    if (ch == '(' || ch == '[' || ch == '{') ++depth;
    if (ch == ')' || ch == ']' || ch == '}') --depth;
    if (ch == ',' && depth <= 0) {
      out.push_back(trim_unicode(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// The name of a function that a macro call with a body defines:
// `SYSCALL_DEFINE3(read, ...)` the kernel's `sys_read` (`compat_sys_read`
// for COMPAT_SYSCALL_DEFINEn), a test macro `TEST_F(Suite, Name)`
// "Suite.Name" (as test filters write it), any other the macro's own name.
std::string macro_function_name(std::string_view macro, std::string_view argument_list) {
  std::vector<std::string_view> args = macro_arguments(argument_list);
  auto syscall = [&](std::string_view prefix) {
    if (!macro.starts_with(prefix)) return false;
    std::string_view rest = macro.substr(prefix.size());
    return std::all_of(rest.begin(), rest.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
  };
  if (!args.empty() && is_identifier(args[0])) {
    if (syscall("SYSCALL_DEFINE")) return "sys_" + std::string(args[0]);
    if (syscall("COMPAT_SYSCALL_DEFINE")) return "compat_sys_" + std::string(args[0]);
  }
  if (macro.find("TEST") != std::string_view::npos && args.size() == 2 && is_identifier(args[0]) &&
      is_identifier(args[1])) {
    return std::string(args[0]).append(".").append(args[1]);
  }
  return std::string(macro);
}

// A c/cpp name written over several lines (`basic_parser<R>::\n    put`), on
// one line as calls and one-line definitions write it: a run of blanks
// holding a line break or a tab is dropped after `:`, `<` or `(` and before
// `:`, `>`, `,` or `)`, and reads as one space elsewhere. Nothing when the
// name has no such run.
std::optional<std::string> one_line_name(std::string_view name) {
  if (name.find_first_of("\n\r\t") == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    bool broken = false;
    while (end < name.size() && (name[end] == ' ' || name[end] == '\t' || name[end] == '\n' || name[end] == '\r')) {
      broken |= name[end] != ' ';
      ++end;
    }
    if (!broken) {
      out.append(name.substr(i, end - i));
    } else {
      const char before = out.empty() ? '(' : out.back();
      const char after = end < name.size() ? name[end] : ')';
      const bool glued = before == ':' || before == '<' || before == '(' || after == ':' || after == '>' ||
                         after == ',' || after == ')';
      if (!glued) out += ' ';
    }
    i = end;
  }
  return out;
}

// Argument lists: a definition inside one never takes the name of another
// argument of the same call.
bool is_argument_list(std::string_view kind) {
  return kind == "arguments" || kind == "argument_list" || kind == "value_arguments" || kind == "value_argument" ||
         kind == "call_suffix" || kind == "argument";
}

// The import targets one node gives: none, its own, or for a rust group
// `use` one per leaf, each imported as a `use` of that path alone would be.
std::vector<std::optional<std::string>> import_targets_of(std::optional<std::string> target, bool rust) {
  std::vector<std::optional<std::string>> out;
  if (!target) return out;
  if (rust) {
    for (std::string& leaf : rust_use_leaves(*target)) out.emplace_back(std::move(leaf));
    if (!out.empty()) return out;
  }
  out.emplace_back(std::move(target));
  return out;
}

class Walk {
 public:
  Walk(TreeSitterCollector& c, std::string_view inherited_key)
      : c_(c),
        definitions_(definition_kinds(c.language)),
        dart_(c.language == "dart"),
        c_family_(c.language == "c" || c.language == "cpp"),
        script_(c.language == "typescript" || c.language == "tsx" || c.language == "javascript"),
        swift_kotlin_(c.language == "swift" || c.language == "kotlin"),
        rust_(c.language == "rust"),
        go_(c.language == "go") {
    keys_.emplace_back(inherited_key);
    parent_key_.push_back(0);
    key_is_function_.push_back(false);
    path_.reserve(64);
    source_valid_ = all_valid_utf8(c.source);
  }

  void run(TSNode root) {
    // The symbol tables of the tree's grammar (a .h file of language c may
    // have a C++ tree); the definition kinds are the language's either way.
    if (int index = grammar_index_of(ts_node_language(root));
        index >= 0 && &definition_kinds(kGrammars[static_cast<std::size_t>(index)].language) == &definitions_) {
      kinds_ = &symbol_kinds(static_cast<std::size_t>(index));
      grammar_ = index;
    }
    if (rust_) note_rust_forwarding_macros(root);
    walk_tree(root, 0);
    if (!python_later_.empty()) type_python_later_receivers();
    if (script_) note_script_inheritance(root);
    if (script_) note_script_member_aliases(root);
  }

 private:
  // script: a file-level `const fn = URI.equal` where URI is a module the
  // file requires or imports whole binds fn to that module's equal, as
  // `const { equal: fn } = require(..)` does. A name declared twice at file
  // level, or a module name bound twice, binds nothing.
  void note_script_member_aliases(TSNode root) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> modules;
    for (std::size_t i = 0; i < c_.edges.size(); ++i) {
      if (c_.edges[i].edge_type != "imports") continue;
      for (const ImportBinding& binding : c_.edges[i].import_bindings) {
        const std::string& local = binding.local_name;
        if (binding.imported_name != "*" || local.empty() || local.front() == '*' ||
            local.find('.') != std::string::npos) {
          continue;
        }
        auto [it, added] = modules.try_emplace(local, i);
        if (!added && it->second != i) it->second = kNone;
      }
    }
    if (modules.empty()) return;
    std::unordered_map<std::string_view, int> declared;
    std::vector<std::tuple<std::string_view, std::size_t, std::string_view>> found;  // name, edge, member
    for_each_named_child(root, [&](TSNode statement) {
      const std::string_view kind = ts_node_type(statement);
      if (kind != "variable_declaration" && kind != "lexical_declaration") return;
      for_each_named_child(statement, [&](TSNode declarator) {
        if (std::string_view(ts_node_type(declarator)) != "variable_declarator") return;
        TSNode id = field_child(declarator, "name");
        if (ts_node_is_null(id) || std::string_view(ts_node_type(id)) != "identifier") return;
        const std::string_view name = bounded_text(id);
        ++declared[name];
        TSNode value = field_child(declarator, "value");
        if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "member_expression") return;
        TSNode object = field_child(value, "object");
        TSNode property = field_child(value, "property");
        if (ts_node_is_null(object) || ts_node_is_null(property) ||
            std::string_view(ts_node_type(object)) != "identifier" ||
            std::string_view(ts_node_type(property)) != "property_identifier") {
          return;
        }
        auto module = modules.find(bounded_text(object));
        if (module == modules.end() || module->second == kNone) return;
        found.emplace_back(name, module->second, bounded_text(property));
      });
    });
    for (const auto& [name, edge, member] : found) {
      if (name.empty() || member.empty() || declared[name] != 1) continue;
      c_.edges[edge].import_bindings.push_back({std::string(member), std::string(name)});
    }
  }

  // script: the constructor a top-level statement makes inherit another's
  // prototype (`inherits(A, B)`, `util.inherits(A, B)`,
  // `Object.setPrototypeOf(A.prototype, B.prototype)`, `A.prototype =
  // Object.create(B.prototype)`): A's name, or empty.
  std::string_view script_inheriting_constructor(TSNode statement) const {
    if (std::string_view(ts_node_type(statement)) != "expression_statement" ||
        ts_node_named_child_count(statement) != 1) {
      return {};
    }
    TSNode expression = ts_node_named_child(statement, 0);
    const std::string_view kind = ts_node_type(expression);
    auto identifier = [&](TSNode node) {
      return !ts_node_is_null(node) && std::string_view(ts_node_type(node)) == "identifier" ? bounded_text(node)
                                                                                            : std::string_view();
    };
    // `A.prototype`: A.
    auto prototype_of = [&](TSNode node) {
      if (ts_node_is_null(node) || std::string_view(ts_node_type(node)) != "member_expression" ||
          bounded_text(field_child(node, "property")) != "prototype") {
        return std::string_view();
      }
      return identifier(field_child(node, "object"));
    };
    auto arguments_of = [&](TSNode call) {
      std::vector<TSNode> out;
      TSNode list = field_child(call, "arguments");
      if (!ts_node_is_null(list)) for_each_named_child(list, [&](TSNode a) { out.push_back(a); });
      return out;
    };
    if (kind == "call_expression") {
      const std::string_view callee = bounded_text(field_child(expression, "function"));
      const std::vector<TSNode> args = arguments_of(expression);
      if (args.size() != 2) return {};
      if (callee == "inherits" || callee.ends_with(".inherits")) {
        return identifier(args[1]).empty() ? std::string_view() : identifier(args[0]);
      }
      if (callee == "Object.setPrototypeOf") {
        return prototype_of(args[1]).empty() ? std::string_view() : prototype_of(args[0]);
      }
      return {};
    }
    if (kind == "assignment_expression") {
      TSNode right = field_child(expression, "right");
      if (ts_node_is_null(right) || std::string_view(ts_node_type(right)) != "call_expression" ||
          bounded_text(field_child(right, "function")) != "Object.create") {
        return {};
      }
      const std::vector<TSNode> args = arguments_of(right);
      if (args.empty() || prototype_of(args[0]).empty()) return {};
      return prototype_of(field_child(expression, "left"));
    }
    return {};
  }

  // script: a constructor function of the file that a top-level statement
  // makes inherit another's prototype keeps that statement as its head,
  // where its base is read; a constructor with two such statements keeps
  // none.
  void note_script_inheritance(TSNode root) {
    std::unordered_map<std::string_view, std::string> heads;
    for_each_named_child(root, [&](TSNode statement) {
      const std::string_view name = script_inheriting_constructor(statement);
      if (name.empty()) return;
      // The statement on one line (one_line keeps only texts over several).
      std::string line = one_line(ts_node_start_byte(statement), ts_node_end_byte(statement));
      if (line.empty()) {
        const std::string_view whole = trim_unicode(text(statement));
        if (whole.size() > 4096 || (!source_valid_ && !support::is_valid_utf8(whole))) return;
        line.assign(whole);
      }
      auto [it, added] = heads.try_emplace(name, std::move(line));
      if (!added) it->second.clear();
    });
    if (heads.empty()) return;
    for (SymbolDraft& symbol : c_.symbols) {
      if (symbol.node_type != "function" || !symbol.head.empty() ||
          (symbol.signature && symbol.signature->find(".prototype.") != std::string::npos)) {
        continue;
      }
      if (auto it = heads.find(symbol.name); it != heads.end()) symbol.head = it->second;
    }
  }

  // Visits `root` and its named descendants, `root` inheriting `key`; the
  // path above `root` stays as it was.
  void walk_tree(TSNode root, std::size_t key) {
    const std::size_t base = path_.size();
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    path_.push_back(Frame{root, key});
    path_.back().key = visit(root, key, cursor);
    path_.back().named_left = ts_node_named_child_count(root);
    // Invariant: the cursor stands on path_.back().node. A node whose named
    // children have all been entered is left without stepping over its
    // remaining anonymous children (closing brackets, separators).
    for (;;) {
      if (path_.back().named_left > 0 && ts_tree_cursor_goto_first_child(&cursor)) {
        if (TSNode node = skip_to_named(cursor); !ts_node_is_null(node)) {
          enter(node, cursor);
          continue;
        }
        ts_tree_cursor_goto_parent(&cursor);
      }
      // The subtree of path_.back() is done: move to the next named node.
      bool moved = false;
      while (path_.size() > base + 1) {
        path_.pop_back();
        if (path_.back().named_left > 0 && ts_tree_cursor_goto_next_sibling(&cursor)) {
          if (TSNode node = skip_to_named(cursor); !ts_node_is_null(node)) {
            enter(node, cursor);
            moved = true;
            break;
          }
        }
        ts_tree_cursor_goto_parent(&cursor);
      }
      if (!moved) break;
    }
    ts_tree_cursor_delete(&cursor);
    path_.resize(base);
  }

  // The first named node from the cursor's on among its siblings (the
  // cursor left on it), or a null node.
  static TSNode skip_to_named(TSTreeCursor& cursor) {
    for (;;) {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(node)) return node;
      if (!ts_tree_cursor_goto_next_sibling(&cursor)) return TSNode{};
    }
  }

  // `node` is the cursor's node.
  void enter(TSNode node, const TSTreeCursor& cursor) {
    std::size_t inherited = path_.back().key;
    if ((dart_ || c_family_) && !pending_bodies_.empty()) {
      for (auto it = pending_bodies_.begin(); it != pending_bodies_.end(); ++it) {
        if (it->first == node.id) {
          inherited = it->second;
          pending_bodies_.erase(it);
          break;
        }
      }
    }
    --path_.back().named_left;
    std::size_t key = visit(node, inherited, cursor);
    if (dart_) dart_track(node, key);
    path_.push_back(Frame{node, key});
    path_.back().named_left = ts_node_named_child_count(node);
    if (rust_ && std::string_view(ts_node_type(node)) == "macro_invocation") walk_macro_arguments(node, key);
  }

  // rust: a file's `macro_rules! m { ($f:ident ( .. )) => { .. path::$f(..) .. } }`
  // hands the function an invocation names to `path`: `syscall!(close(fd))`
  // calls `libc::close`, never the file's own `close`. Every rule of m must
  // have that shape, with one path; m defined twice otherwise forwards
  // nothing. Definitions at file level and in inline modules.
  void note_rust_forwarding_macros(TSNode root) {
    std::vector<TSNode> scopes{root};
    for (std::size_t seen = 0; !scopes.empty() && seen < 4096; ++seen) {
      TSNode scope = scopes.back();
      scopes.pop_back();
      for (uint32_t i = 0, n = ts_node_named_child_count(scope); i < n; ++i) {
        TSNode child = ts_node_named_child(scope, i);
        std::string_view kind = ts_node_type(child);
        if (kind == "mod_item") {
          if (TSNode body = field_child(child, "body"); !ts_node_is_null(body)) scopes.push_back(body);
        } else if (kind == "macro_definition") {
          TSNode name = field_child(child, "name");
          if (ts_node_is_null(name)) continue;
          std::string path = rust_forwarding_path(child);
          // Kept among the file's aliases as `m!` (no alias name ends so),
          // with the path or empty, for the calls other files hand to m.
          if (c_.scope_type_aliases.size() < 20000) {
            c_.scope_type_aliases.push_back(TypeAlias{std::string(text(name)) + "!", path, true});
          }
          auto [at, added] = rust_forwarding_macros_.try_emplace(std::string(text(name)), path);
          if (!added && at->second != path) at->second.clear();
        }
      }
    }
  }

  // The path every rule of a macro definition hands its leading `$f:ident`
  // to, or empty.
  std::string rust_forwarding_path(TSNode definition) {
    std::string path;
    uint32_t rules = 0;
    for (uint32_t i = 0, n = ts_node_named_child_count(definition); i < n; ++i) {
      TSNode rule = ts_node_named_child(definition, i);
      if (std::string_view(ts_node_type(rule)) != "macro_rule") continue;
      ++rules;
      TSNode left = field_child(rule, "left");
      TSNode right = field_child(rule, "right");
      if (ts_node_is_null(left) || ts_node_is_null(right) || ts_node_named_child_count(left) != 2) return {};
      TSNode binding = ts_node_named_child(left, 0);
      TSNode arguments = ts_node_named_child(left, 1);
      // The arguments: written out (`( $($arg:expr),* )`) or one token
      // tree (`$args:tt`), which the body then writes after the name.
      std::string_view tree_name;
      if (std::string_view(ts_node_type(arguments)) == "token_binding_pattern") {
        TSNode tree = field_child(arguments, "name");
        TSNode tree_fragment = field_child(arguments, "type");
        if (ts_node_is_null(tree) || ts_node_is_null(tree_fragment) || text(tree_fragment) != "tt") return {};
        tree_name = text(tree);
      } else if (std::string_view(ts_node_type(arguments)) != "token_tree_pattern" ||
                 ts_node_start_byte(arguments) >= c_.source.size() ||
                 c_.source[ts_node_start_byte(arguments)] != '(') {
        return {};
      }
      if (std::string_view(ts_node_type(binding)) != "token_binding_pattern") return {};
      TSNode variable = field_child(binding, "name");
      TSNode fragment = field_child(binding, "type");
      if (ts_node_is_null(variable) || ts_node_is_null(fragment) || text(fragment) != "ident") return {};
      const std::string_view name = text(variable);
      const std::string_view body = bounded_text(right);
      bool used = false;
      for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end < body.size() && is_name_char(body[end])) continue;  // `$fn` inside `$fname`
        std::size_t open = end;
        while (open < body.size() && (body[open] == ' ' || body[open] == '\t')) ++open;
        const bool called = tree_name.empty()
                                ? open < body.size() && body[open] == '('
                                : body.substr(open, tree_name.size()) == tree_name &&
                                      (open + tree_name.size() >= body.size() ||
                                       !is_name_char(body[open + tree_name.size()]));
        if (at < 2 || body.substr(at - 2, 2) != "::" || !called) return {};
        std::size_t start = at - 2;
        while (start > 0 && (is_name_char(body[start - 1]) || body[start - 1] == ':')) --start;
        const std::string_view written = body.substr(start, at - 2 - start);
        if (written.empty() || written.find('$') != std::string_view::npos) return {};
        if (used && written != path) return {};
        path.assign(written);
        used = true;
      }
      if (!used) return {};
    }
    return rules > 0 ? path : std::string();
  }

  // rust: the calls in the arguments of an expression macro
  // (`assert!(x.is_ok())`, `vec![a.b()]`, `ready!(self.poll(cx))`), which
  // the grammar leaves as a token tree. Its bytes are parsed again, in
  // place, as one expression (a tuple, an array), else each argument
  // apart; what reads without an error is walked as the macro's
  // children, so its calls start at the macro's key. Macros in item
  // position are read as items instead (`note_item_macro`). Bounded in
  // nesting, and in parses and parser work for the whole file.
  void walk_macro_arguments(TSNode node, std::size_t key) {
    constexpr int kMaxNesting = 8;
    constexpr std::size_t kMaxArguments = 32;
    if (macro_nesting_ >= kMaxNesting || grammar_ < 0 || path_.size() < 2) return;
    std::string_view parent = ts_node_type(path_[path_.size() - 2].node);
    if (parent == "source_file" || parent == "declaration_list") return;
    uint32_t count = ts_node_named_child_count(node);
    if (count == 0) return;
    TSNode tree = ts_node_named_child(node, count - 1);
    if (std::string_view(ts_node_type(tree)) != "token_tree") return;
    uint32_t children = ts_node_child_count(tree);
    if (children < 3 || ts_node_end_byte(tree) > c_.source.size()) return;
    if (c_.source[ts_node_start_byte(tree)] == '{') return walk_braced_macro(node, tree, key);
    // Its arguments, between the commas; only those with brackets inside
    // may call (`assert_eq!(a, b)` needs no parse).
    std::vector<TSRange> arguments;
    bool brackets = false;
    TSNode first{};
    TSNode last{};
    TSTreeCursor cursor = ts_tree_cursor_new(tree);
    ts_tree_cursor_goto_first_child(&cursor);  // the opening delimiter
    for (uint32_t i = 1; i < children && arguments.size() < kMaxArguments && ts_tree_cursor_goto_next_sibling(&cursor);
         ++i) {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (i + 1 < children && std::string_view(ts_node_type(child)) != ",") {
        if (ts_node_is_null(first)) first = child;
        last = child;
        brackets = brackets || std::string_view(ts_node_type(child)) == "token_tree";
        continue;
      }
      if (brackets) {
        arguments.push_back(TSRange{ts_node_start_point(first), ts_node_end_point(last), ts_node_start_byte(first),
                                    ts_node_end_byte(last)});
      }
      first = last = TSNode{};
      brackets = false;
    }
    ts_tree_cursor_delete(&cursor);
    if (arguments.empty()) return;
    // `syscall!(close(fd))` of a macro that forwards `close` to a path; of
    // a macro the file does not define, the call notes the macro, which the
    // crate may define elsewhere.
    rust_forwarded_.clear();
    rust_forwarded_path_.clear();
    rust_handing_macro_.clear();
    if (TSNode macro = field_child(node, "macro"); !ts_node_is_null(macro) && ts_node_named_child_count(tree) == 2) {
      TSNode callee = ts_node_named_child(tree, 0);
      auto forwarding = rust_forwarding_macros_.find(std::string(text(macro)));
      if (std::string_view(ts_node_type(callee)) == "identifier" &&
          std::string_view(ts_node_type(ts_node_named_child(tree, 1))) == "token_tree") {
        if (forwarding != rust_forwarding_macros_.end() && !forwarding->second.empty()) {
          rust_forwarded_.assign(text(callee));
          rust_forwarded_path_ = forwarding->second;
        } else if (forwarding == rust_forwarding_macros_.end() &&
                   std::string_view(ts_node_type(macro)) == "identifier") {
          rust_forwarded_.assign(text(callee));
          rust_handing_macro_.assign(text(macro));
        }
      }
    }
    // `matches!(x.kind(), Kind::A(_))` is no tuple: then each argument alone.
    if (!walk_expression(TSRange{ts_node_start_point(tree), ts_node_end_point(tree), ts_node_start_byte(tree),
                                 ts_node_end_byte(tree)},
                         key)) {
      for (const TSRange& argument : arguments) walk_expression(argument, key);
    }
    rust_forwarded_.clear();
    rust_handing_macro_.clear();
  }

  // A braced one (`select! { v = rx.recv() => { .. } }`, `my_macro! { .. }`)
  // is a language of its own more often than an expression: its inside is
  // read as one block when it is one, else each `{ .. }` in it (and, where
  // such a group is no block, the groups in that) as a block. Code a macro
  // builds for elsewhere (`quote! { .. }`) is left as it is.
  void walk_braced_macro(TSNode node, TSNode tree, std::size_t key) {
    constexpr std::size_t kMaxBlocks = 32;
    constexpr int kMaxDepth = 4;
    TSNode name = field_child(node, "macro");
    if (!ts_node_is_null(name)) {
      std::string_view macro = bounded_text(name);
      if (const std::size_t colons = macro.rfind("::"); colons != std::string_view::npos) {
        macro = macro.substr(colons + 2);
      }
      if (macro == "quote" || macro == "quote_spanned" || macro == "parse_quote" || macro == "parse_quote_spanned") {
        return;
      }
    }
    std::size_t blocks = 0;
    auto as_block = [&](TSNode group) {
      ++blocks;
      ++braced_macro_;
      const bool read = walk_expression(TSRange{ts_node_start_point(group), ts_node_end_point(group),
                                                ts_node_start_byte(group), ts_node_end_byte(group)},
                                        key, true);
      --braced_macro_;
      return read;
    };
    if (as_block(tree)) return;
    std::vector<std::pair<TSNode, int>> groups;
    auto push_groups = [&](TSNode parent, int depth) {
      for (uint32_t i = ts_node_named_child_count(parent); i-- > 0;) {
        TSNode child = ts_node_named_child(parent, i);
        if (std::string_view(ts_node_type(child)) == "token_tree") groups.emplace_back(child, depth);
      }
    };
    push_groups(tree, 1);
    while (!groups.empty() && blocks < kMaxBlocks && c_.macro_parses_left > 0) {
      auto [group, depth] = groups.back();
      groups.pop_back();
      const bool braced = c_.source[ts_node_start_byte(group)] == '{';
      if (braced && ts_node_named_child_count(group) > 0 && as_block(group)) continue;
      if (depth < kMaxDepth) push_groups(group, depth + 1);
    }
  }

  // Parses `range` of the source alone; when it reads as one expression
  // (or `block`, one block) without an error, walks it with `key`. False
  // when it does not, or when the file's macro budget is spent.
  bool walk_expression(TSRange range, std::size_t key, bool block = false) {
    if (c_.macro_parses_left == 0) return false;
    --c_.macro_parses_left;
    // A ";" of the source after it ends the statement: without one the
    // parse would spend its time on recovery. A block needs none.
    std::vector<TSRange> ranges{range};
    TSPoint at = range.end_point;
    for (uint32_t i = range.end_byte; !block && i < c_.source.size() && i - range.end_byte < 4096; ++i) {
      if (c_.source[i] == ';') {
        ranges.push_back(TSRange{at, TSPoint{at.row, at.column + 1}, i, i + 1});
        break;
      }
      at = c_.source[i] == '\n' ? TSPoint{at.row + 1, 0} : TSPoint{at.row, at.column + 1};
    }
    ParseBudget budget{c_.macro_checks, c_.macro_check_limit};
    Tree tree = parse_ranges(grammar_, c_.source, ranges, budget);
    c_.macro_checks = budget.checks;
    if (!tree) {
      c_.macro_parses_left = 0;  // out of work: no more for this file
      return false;
    }
    // Without that ";" the parse reports it missing, or wraps the
    // expression in an error node. The expression itself must be whole and
    // clean.
    TSNode root = ts_tree_root_node(tree.get());
    if (ts_node_named_child_count(root) != 1) return false;
    TSNode statement = ts_node_named_child(root, 0);
    std::string_view kind = ts_node_type(statement);
    if ((kind != "expression_statement" && kind != "ERROR") || ts_node_named_child_count(statement) != 1) {
      return false;
    }
    TSNode expression = ts_node_named_child(statement, 0);
    if (ts_node_has_error(expression) || ts_node_start_byte(expression) != range.start_byte ||
        ts_node_end_byte(expression) != range.end_byte) {
      return false;
    }
    ++macro_nesting_;
    walk_tree(statement, key);
    --macro_nesting_;
    return true;
  }

  // The raw name of a definition: its own `name` field or name-kind child,
  // else the same from up to three ancestors. Nothing when none has one.
  // An ancestor's name counts only when it stands before the branch that
  // holds the definition (`x` in `x = () => {}`, `run` in `run(() => {})`,
  // never `catch` in `p.then(() => {}).catch(h)`), and an argument list
  // gives none (`port` in `listen(port, () => {})` is another argument).
  std::optional<std::string_view> raw_name(TSNode node) {
    TSNode named = field_child(node, "name");
    if (!ts_node_is_null(named)) return text(named);
    // kotlin: a companion object written without a name is `Companion`.
    if (c_.language == "kotlin" && std::string_view(ts_node_type(node)) == "companion_object") return "Companion";
    TSNode child = first_child_of_kinds(
        node, {"identifier", "property_identifier", "type_identifier", "field_identifier", "qualified_identifier"});
    if (!ts_node_is_null(child)) return text(child);
    // path_ holds the ancestors (the node itself is not pushed yet).
    uint32_t branch_start = ts_node_start_byte(node);
    for (std::size_t up = 1; up <= 3 && up <= path_.size(); ++up) {
      Frame& ancestor = path_[path_.size() - up];
      if (!is_argument_list(ts_node_type(ancestor.node))) {
        if (!ancestor.name_searched) {
          ancestor.name_searched = true;
          ancestor.name = field_child(ancestor.node, "name");
          if (ts_node_is_null(ancestor.name)) {
            ancestor.name = first_child_of_kinds(
                ancestor.node, {"identifier", "property_identifier", "field_identifier", "qualified_identifier"});
          }
        }
        if (!ts_node_is_null(ancestor.name) && ts_node_end_byte(ancestor.name) <= branch_start) {
          return text(ancestor.name);
        }
      }
      branch_start = ts_node_start_byte(ancestor.node);
    }
    return std::nullopt;
  }

  // A dart constructor's name: its identifiers before the parameters,
  // joined with "." (`A`, `A.named`).
  std::optional<std::string> dart_constructor_name(TSNode node) {
    std::string name;
    uint32_t count = ts_node_named_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(node, i);
      if (std::string_view(ts_node_type(child)) != "identifier") {
        if (name.empty()) continue;
        break;
      }
      if (!name.empty()) name += '.';
      name.append(text(child));
    }
    if (name.empty()) return std::nullopt;
    return name;
  }

  // A c/cpp node inside a function's body (its nearest enclosing body is a
  // compound statement, not a class, namespace or file). Looks at most 64
  // ancestors up, so a deep tree of errors stays linear to walk.
  bool inside_function_body() const {
    for (std::size_t i = path_.size(); i > 0 && path_.size() - i < 64; --i) {
      std::string_view kind = ts_node_type(path_[i - 1].node);
      if (kind == "compound_statement") return true;
      if (kind == "field_declaration_list" || kind == "declaration_list" || kind == "translation_unit") return false;
    }
    return false;
  }

  // A c/cpp struct, class, union or enum: its own name, else the name that
  // the typedef around it declares (its first declarator, a plain type
  // name).
  std::optional<std::string_view> specifier_name(TSNode node) {
    TSNode named = field_child(node, "name");
    if (!ts_node_is_null(named)) {
      if (ts_node_has_error(named)) return std::nullopt;
      return text(named);
    }
    if (path_.empty()) return std::nullopt;
    TSNode parent = path_.back().node;
    if (std::string_view(ts_node_type(parent)) != "type_definition") return std::nullopt;
    TSNode declarator = field_child(parent, "declarator");
    if (ts_node_is_null(declarator) || std::string_view(ts_node_type(declarator)) != "type_identifier") {
      return std::nullopt;
    }
    return text(declarator);
  }

  // The name that a script function's own name, or the declaration,
  // assignment or property whose value it is, gives it.
  std::optional<std::string_view> script_function_name(TSNode node) {
    TSNode own = field_child(node, "name");
    if (!ts_node_is_null(own)) return text(own);
    if (path_.empty()) return std::nullopt;
    TSNode parent = path_.back().node;
    std::string_view kind = ts_node_type(parent);
    auto is_value = [&](std::string_view field) {
      TSNode value = field_child(parent, field);
      return !ts_node_is_null(value) && ts_node_eq(value, node);
    };
    TSNode name{};
    if (kind == "variable_declarator" && is_value("value")) {
      name = field_child(parent, "name");
    } else if (kind == "assignment_expression" && is_value("right")) {
      name = field_child(parent, "left");
      // `var proto = module.exports = function () {}` is proto (and
      // exports, as a property); a lone `module.exports = function () {}`
      // is exports.
      if (is_module_exports(name)) {
        if (auto outer = outer_declarator_name(node)) return outer;
      }
      if (!ts_node_is_null(name) && std::string_view(ts_node_type(name)) == "member_expression") {
        name = field_child(name, "property");
      }
    } else if (kind == "pair" && is_value("value")) {
      name = field_child(parent, "key");
      // `Object.defineProperty(o, 'k', { get: function () {} })`: an
      // accessor of a property descriptor, not a function named get.
      std::string_view key = ts_node_is_null(name) ? std::string_view() : text(name);
      if ((key == "get" || key == "set") && path_.size() >= 3 &&
          std::string_view(ts_node_type(path_[path_.size() - 3].node)) == "arguments") {
        return std::nullopt;
      }
    } else if ((kind == "public_field_definition" || kind == "field_definition") && is_value("value")) {
      name = field_child(parent, "name");
      if (ts_node_is_null(name)) name = field_child(parent, "property");
    }
    if (ts_node_is_null(name)) return std::nullopt;
    std::string_view name_kind = ts_node_type(name);
    if (name_kind != "identifier" && name_kind != "property_identifier" && name_kind != "private_property_identifier" &&
        name_kind != "string" && name_kind != "number") {
      return std::nullopt;
    }
    return text(name);
  }

  // `module.exports` or a bare `exports` on the left of an assignment.
  bool is_module_exports(TSNode left) {
    if (ts_node_is_null(left)) return false;
    std::string_view kind = ts_node_type(left);
    if (kind == "identifier") return text(left) == "exports";
    if (kind != "member_expression") return false;
    TSNode object = field_child(left, "object");
    TSNode property = field_child(left, "property");
    return !ts_node_is_null(object) && !ts_node_is_null(property) && text(object) == "module" &&
           text(property) == "exports";
  }

  // The declarator at the top of a chain of assignments whose innermost
  // value is the node visited (`var a = b.c = <node>`): its name, if plain.
  std::optional<std::string_view> outer_declarator_name(TSNode node) {
    TSNode value = node;
    for (std::size_t up = 1; up <= 5 && up <= path_.size(); ++up) {
      TSNode parent = path_[path_.size() - up].node;
      std::string_view kind = ts_node_type(parent);
      TSNode held = field_child(parent, kind == "variable_declarator" ? "value" : "right");
      if (ts_node_is_null(held) || !ts_node_eq(held, value)) return std::nullopt;
      if (kind == "variable_declarator") {
        TSNode name = field_child(parent, "name");
        if (ts_node_is_null(name) || std::string_view(ts_node_type(name)) != "identifier") return std::nullopt;
        return text(name);
      }
      if (kind != "assignment_expression") return std::nullopt;
      value = parent;
    }
    return std::nullopt;
  }

  // A script function assigned to an object's property (`res.send =
  // function send() {}`, `proto.handle = function () {}`): its signature
  // starts at the assignment, whose left side tells the resolver it is a
  // property, and every further property of a chained assignment
  // (`res.set = res.header = function header() {}`) names it too, as does
  // the variable a named function expression is declared as (`var
  // parseKeys = function parseQueryStringKeys() {}` is called parseKeys).
  void property_names(TSNode node, std::string_view name, uint32_t& signature_start,
                      std::vector<std::string_view>& aliases) {
    TSNode value = node;
    for (std::size_t up = 1; up <= 4 && up <= path_.size(); ++up) {
      TSNode parent = path_[path_.size() - up].node;
      if (std::string_view(ts_node_type(parent)) != "assignment_expression") break;
      TSNode right = field_child(parent, "right");
      TSNode left = field_child(parent, "left");
      if (ts_node_is_null(right) || !ts_node_eq(right, value) || ts_node_is_null(left) ||
          std::string_view(ts_node_type(left)) != "member_expression") {
        break;
      }
      if (up == 1) signature_start = ts_node_start_byte(parent);
      TSNode property = field_child(left, "property");
      if (!ts_node_is_null(property) && std::string_view(ts_node_type(property)) == "property_identifier") {
        std::string_view alias = text(property);
        if (!alias.empty() && alias != name) aliases.push_back(alias);
      }
      value = parent;
    }
    if (ts_node_is_null(field_child(node, "name"))) return;
    if (auto declared = outer_declarator_name(node); declared && *declared != name &&
        std::find(aliases.begin(), aliases.end(), *declared) == aliases.end()) {
      aliases.push_back(*declared);
    }
  }

  // `operator bool() const`: the words before the parameters.
  std::optional<std::string_view> operator_cast_name(TSNode declarator) {
    TSNode parameters = field_child(declarator, "declarator");
    if (ts_node_is_null(parameters)) return std::nullopt;
    std::string_view whole = text(declarator);
    return trim_unicode(whole.substr(0, std::min<std::size_t>(whole.size(), ts_node_start_byte(parameters) -
                                                                                 ts_node_start_byte(declarator))));
  }

  // The declarator inside `declarator`: its `declarator` field, else (a
  // reference, parenthesized or attributed one) its first child that is one.
  static TSNode inner_declarator(TSNode declarator, std::string_view kind) {
    TSNode inner = field_child(declarator, "declarator");
    if (ts_node_is_null(inner) && kind.ends_with("_declarator")) {
      uint32_t count = ts_node_named_child_count(declarator);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_named_child(declarator, i);
        if (std::string_view(ts_node_type(child)).ends_with("_declarator")) {
          inner = child;
          break;
        }
      }
    }
    return inner;
  }

  // `result_type(max)() const {`: a name in parentheses, kept from a
  // function-like macro of that name, reads as a call of the type.
  // Only there: `char* Prefix(Foo) {` holds its function declarator in
  // a pointer's, and is named Prefix.
  std::optional<std::string_view> macro_guarded_type_name(TSNode node, TSNode function) {
    if (TSNode outer = field_child(node, "declarator");
        std::string_view(ts_node_type(outer)) == "function_declarator" &&
        ts_node_eq(field_child(outer, "declarator"), function)) {
      TSNode parameters = field_child(function, "parameters");
      if (!ts_node_is_null(parameters) && ts_node_named_child_count(parameters) == 1) {
        TSNode only = ts_node_named_child(parameters, 0);
        TSNode type = field_child(only, "type");
        if (std::string_view(ts_node_type(only)) == "parameter_declaration" &&
            ts_node_named_child_count(only) == 1 && !ts_node_is_null(type) &&
            std::string_view(ts_node_type(type)) == "type_identifier") {
          return text(type);
        }
      }
    }
    return std::nullopt;
  }

  // c and cpp keep a function's name in its declarator, not in a `name`
  // field: `int *A::run(int)` is function_definition > pointer_declarator >
  // function_declarator > qualified_identifier. The reference, parenthesized
  // and attributed declarators hold their inner declarator without a field.
  // The name of the innermost function_declarator (`getfp` in
  // `int (*getfp())(int)`), or of a conversion operator, or nothing.
  std::optional<std::string_view> declarator_name(TSNode node) {
    TSNode function{};
    TSNode declarator = field_child(node, "declarator");
    while (!ts_node_is_null(declarator)) {
      std::string_view kind = ts_node_type(declarator);
      if (kind == "function_declarator") function = declarator;
      if (kind == "operator_cast") return operator_cast_name(declarator);
      declarator = inner_declarator(declarator, kind);
    }
    if (ts_node_is_null(function)) return std::nullopt;
    if (auto type = macro_guarded_type_name(node, function)) return type;
    TSNode name = field_child(function, "declarator");
    // `(htab_size) (htab_t h)`: the name in parentheses that keeps a
    // function-like macro of that name from expanding.
    for (int depth = 0; depth < 8 && !ts_node_is_null(name) &&
                        std::string_view(ts_node_type(name)) == "parenthesized_declarator" &&
                        ts_node_named_child_count(name) == 1;
         ++depth) {
      name = ts_node_named_child(name, 0);
    }
    // A name that error recovery made up (`std::string StrCat` around a
    // missing `::`) names nothing.
    if (ts_node_is_null(name) || ts_node_has_error(name)) return std::nullopt;
    // `RNG::operator int() {` outside its class reads as a function `int`
    // returning `RNG::operator`: the conversion operator's whole name.
    if (TSNode type = field_child(node, "type");
        !ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "qualified_identifier" &&
        ts_node_end_byte(type) <= ts_node_start_byte(name)) {
      TSNode last = field_child(type, "name");
      while (!ts_node_is_null(last) && std::string_view(ts_node_type(last)) == "qualified_identifier") {
        last = field_child(last, "name");
      }
      const uint32_t start = ts_node_start_byte(type);
      const uint32_t end = ts_node_end_byte(name);
      if (!ts_node_is_null(last) && text(last) == "operator" && end <= c_.source.size() && !text(name).empty()) {
        const std::string_view whole = c_.source.substr(start, end - start);
        if (source_valid_ || support::is_valid_utf8(whole)) return whole;
      }
    }
    return text(name);
  }

  // A c/cpp function_definition that a macro call defines, `TEST(Suite,
  // Name) { ... }`: no type, and a function declarator named by a
  // macro-like identifier; or, with one argument, `SYSCALL_DEFINE0(getpid)
  // {`, the macro as the type and the argument as a parenthesized name. Its
  // name as `macro_function_name` gives it. In C the same shape with a
  // name that is no macro's is an old function without a return type.
  std::optional<std::string> macro_definition_name(TSNode node) {
    TSNode type = field_child(node, "type");
    if (!ts_node_is_null(type)) {
      TSNode declarator = field_child(node, "declarator");
      if (std::string_view(ts_node_type(type)) != "type_identifier" || ts_node_is_null(declarator) ||
          std::string_view(ts_node_type(declarator)) != "parenthesized_declarator" ||
          ts_node_named_child_count(declarator) != 1 ||
          std::string_view(ts_node_type(ts_node_named_child(declarator, 0))) != "identifier") {
        return std::nullopt;
      }
      if (macro_like(text(type))) return macro_function_name(text(type), bounded_text(declarator));
      // Old C without a return type and one parameter (`foo (a) {`): the
      // name the grammar took for a type is the function's.
      if (c_.language == "c") return std::string(text(type));
      return std::nullopt;
    }
    TSNode function = field_child(node, "declarator");
    if (ts_node_is_null(function) || std::string_view(ts_node_type(function)) != "function_declarator") {
      return std::nullopt;
    }
    TSNode macro = field_child(function, "declarator");
    TSNode arguments = field_child(function, "parameters");
    if (ts_node_is_null(macro) || ts_node_is_null(arguments) ||
        std::string_view(ts_node_type(macro)) != "identifier" || !macro_like(text(macro))) {
      return std::nullopt;
    }
    return macro_function_name(text(macro), bounded_text(arguments));
  }

  // Portable old-style definitions spell the parameters through a macro
  // after the name: `BOOLEAN_T\nTrioIsQualifier\nTRIO_ARGS1((c), char c)
  // {`. The grammar takes the name for the type and the macro for the
  // name; the macro's first argument is the parenthesized list of names.
  // The name written before the macro, when `node` has that shape.
  std::optional<std::string_view> name_before_parameter_macro(TSNode node) {
    TSNode type = field_child(node, "type");
    TSNode function = field_child(node, "declarator");
    if (ts_node_is_null(type) || ts_node_is_null(function) ||
        std::string_view(ts_node_type(type)) != "type_identifier" ||
        std::string_view(ts_node_type(function)) != "function_declarator") {
      return std::nullopt;
    }
    TSNode macro = field_child(function, "declarator");
    TSNode parameters = field_child(function, "parameters");
    if (ts_node_is_null(macro) || ts_node_is_null(parameters) ||
        std::string_view(ts_node_type(macro)) != "identifier" || !macro_like(text(macro)) ||
        macro_like(text(type))) {
      return std::nullopt;
    }
    std::string_view list = trim_unicode(text(parameters));
    if (!list.starts_with('(')) return std::nullopt;
    list = trim_unicode(list.substr(1));
    if (!list.starts_with('(')) return std::nullopt;
    return text(type);
  }

  // In a body the C++ grammar reads a statement that starts with a call
  // and has no type before it as a function definition: `GetCapacity() =
  // 0;` (an assignment through the reference a call returns) with a pure
  // virtual clause, `LIST_FOR_EACH(p, head) {` with a body. The call is
  // kept, as the C grammar reads it.
  void body_call_read_as_definition(TSNode node, std::size_t current) {
    if (!ts_node_is_null(field_child(node, "type"))) return;
    TSNode declarator = field_child(node, "declarator");
    if (ts_node_is_null(declarator) || std::string_view(ts_node_type(declarator)) != "function_declarator") return;
    TSNode callee = field_child(declarator, "declarator");
    if (ts_node_is_null(callee)) return;
    std::string_view kind = ts_node_type(callee);
    if (kind != "identifier" && kind != "qualified_identifier" && kind != "template_function") return;
    add_call(current, bounded_text(callee), line_of(ts_node_end_point(callee)));
  }

  // The C grammar reads `SYSCALL_DEFINE1(close, int, fd) { ... }` outside a
  // function body as a call statement without its `;` and the body as the
  // statement's next sibling. The macro's call and that body, when `node`
  // is such a statement.
  std::optional<std::pair<TSNode, TSNode>> macro_call_with_body(TSNode node, const TSTreeCursor& cursor) {
    if (ts_node_named_child_count(node) != 1) return std::nullopt;
    TSNode call = ts_node_named_child(node, 0);
    if (std::string_view(ts_node_type(call)) != "call_expression" || text(node).ends_with(';')) return std::nullopt;
    TSNode macro = field_child(call, "function");
    if (ts_node_is_null(macro) || std::string_view(ts_node_type(macro)) != "identifier" || !macro_like(text(macro))) {
      return std::nullopt;
    }
    TSNode body = next_named_sibling(cursor, false);
    if (ts_node_is_null(body) || std::string_view(ts_node_type(body)) != "compound_statement") return std::nullopt;
    if (inside_function_body()) return std::nullopt;
    return std::make_pair(call, body);
  }

  // Old C reads `vfork()\n{ ... }` or `main(argc, argv)\n{` (no return
  // type: an implicit int) as a call statement without its `;` and the
  // body as its next sibling, as it does a macro call with a body. The call
  // and that body, when `node` is such a statement outside any function
  // and its arguments are plain names.
  std::optional<std::pair<TSNode, TSNode>> c_implicit_int_definition(TSNode node, const TSTreeCursor& cursor) {
    if (c_.language != "c" || ts_node_named_child_count(node) != 1) return std::nullopt;
    TSNode call = ts_node_named_child(node, 0);
    if (std::string_view(ts_node_type(call)) != "call_expression" || text(node).ends_with(';')) return std::nullopt;
    TSNode callee = field_child(call, "function");
    TSNode arguments = field_child(call, "arguments");
    if (ts_node_is_null(callee) || ts_node_is_null(arguments) ||
        std::string_view(ts_node_type(callee)) != "identifier" || macro_like(text(callee))) {
      return std::nullopt;
    }
    for (uint32_t i = 0, n = ts_node_named_child_count(arguments); i < n; ++i) {
      if (std::string_view(ts_node_type(ts_node_named_child(arguments, i))) != "identifier") return std::nullopt;
    }
    TSNode body = next_named_sibling(cursor, false);
    if (ts_node_is_null(body) || std::string_view(ts_node_type(body)) != "compound_statement") return std::nullopt;
    if (inside_function_body()) return std::nullopt;
    return std::make_pair(call, body);
  }

  // The next named sibling of the cursor's node, or of its parent when
  // `up`; a copy of the walk's cursor makes this constant time.
  static TSNode next_named_sibling(const TSTreeCursor& at, bool up) {
    TSTreeCursor cursor = ts_tree_cursor_copy(&at);
    TSNode found{};
    if (!up || ts_tree_cursor_goto_parent(&cursor)) {
      while (ts_tree_cursor_goto_next_sibling(&cursor)) {
        TSNode next = ts_tree_cursor_current_node(&cursor);
        if (ts_node_is_named(next)) {
          found = next;
          break;
        }
      }
    }
    ts_tree_cursor_delete(&cursor);
    return found;
  }

  // A dart function's body: the function_body right after the signature, or
  // after the method_signature that holds it.
  TSNode dart_body(const TSTreeCursor& at) {
    TSNode next = next_named_sibling(at, false);
    if (!ts_node_is_null(next) && std::string_view(ts_node_type(next)) == "function_body") return next;
    if (path_.size() > 1 && std::string_view(ts_node_type(path_.back().node)) == "method_signature") {
      next = next_named_sibling(at, true);
      if (!ts_node_is_null(next) && std::string_view(ts_node_type(next)) == "function_body") return next;
    }
    return TSNode{};
  }

  void add_call(std::size_t current, std::string_view callee_text, uint64_t line) {
    std::string plain;
    if (c_family_ && callee_text.find("template") != std::string_view::npos) {
      // `x.template f<T>()` is x's member only where x has a written type:
      // the receiver depends on a template parameter, so no guess by name.
      std::size_t i = 0;
      while (i < callee_text.size() && is_name_char(callee_text[i])) ++i;
      const Local* receiver = i > 0 ? find_local(current, callee_text.substr(0, i)) : nullptr;
      plain = c_without_template_keyword(callee_text, receiver && receiver->declared && !receiver->type.empty());
      callee_text = plain;
    }
    std::string handing_macro;
    if (rust_ && !rust_forwarded_.empty() && callee_text == rust_forwarded_) {
      if (rust_handing_macro_.empty()) {
        plain = rust_forwarded_path_ + "::" + rust_forwarded_;
        callee_text = plain;
      } else {
        handing_macro = std::move(rust_handing_macro_);
      }
      rust_forwarded_.clear();
      rust_handing_macro_.clear();
    }
    auto target = normalize_target_ref(callee_text);
    if (!target) return;
    if (c_family_) strip_this_before_qualifier(*target);
    if (script_ ? script_call_keyword(*target) : go_ ? go_call_keyword(*target) : is_call_keyword(*target)) return;
    const std::string& key = keys_[current];
    key_.assign(key).append(":").append(*target).append(":");
    append_number(key_, line);
    if (!c_.seen_calls.insert(key_)) return;
    CodeEdge edge;
    edge.source_node_key = key;
    edge.target_ref = std::move(*target);
    edge.edge_type = "calls";
    edge.edge_source = "tree_sitter";
    edge.resolution_status = "unresolved_text_ref";
    edge.precision_class = "syntactic_ast";
    edge.source_node_type = infer_source_node_type(key);
    edge.file_path = std::string(c_.path);
    edge.line = line;
    edge.rust_macro = std::move(handing_macro);
    note_receiver(edge, current);
    if (c_family_ && edge.receiver_type.empty()) note_template_qualifier(edge);
    if (c_family_ && edge.receiver_type.empty()) note_alias_qualifier(edge.target_ref, current);
    if (rust_) note_rust_outer_functions(current);
    c_.edges.push_back(std::move(edge));
  }

  // c++ `this->Base::f()` calls Base's f as `Base::f()` does: the qualified
  // name alone, so that a class or an alias of the qualifier decides.
  static void strip_this_before_qualifier(std::string& target) {
    if (!target.starts_with("this->")) return;
    const std::string_view rest = std::string_view(target).substr(6);
    const std::size_t colons = rest.find("::");
    if (colons == std::string_view::npos || colons == 0 || !is_identifier(rest.substr(0, colons))) return;
    for (char ch : rest) {
      if (!is_name_char(ch) && ch != ':') return;
    }
    target.erase(0, 6);
  }

  // rust: the functions around the one the current call sits in, nearest
  // first, for the `use`s of their bodies the call sees.
  void note_rust_outer_functions(std::size_t current) {
    if (current == 0 || !key_is_function_[current] || c_.rust_nested_calls.size() >= 100000) return;
    std::vector<std::string> outer;
    for (std::size_t k = parent_key_[current], depth = 0; k != 0 && depth < 64 && outer.size() < 8; ++depth) {
      if (key_is_function_[k]) outer.push_back(keys_[k]);
      k = parent_key_[k];
    }
    if (!outer.empty()) c_.rust_nested_calls.emplace_back(c_.edges.size(), std::move(outer));
  }

  // c++: `Traits::length(s)` where Traits is a template parameter around
  // the call written without a default: the qualifier is typed as written,
  // a type the repository cannot show.
  void note_template_qualifier(CodeEdge& edge) const {
    std::string_view target = edge.target_ref;
    const std::size_t colons = target.find("::");
    if (colons == std::string_view::npos || colons == 0) return;
    const std::string_view qualifier = target.substr(0, colons);
    if (!is_identifier(qualifier) || !is_identifier(target.substr(colons + 2))) return;
    if (!template_parameter(qualifier, true)) return;
    edge.receiver_type = std::string(qualifier);
    edge.receiver_type_declared = true;
  }

  // c++: `Alias::f()` and `Class::Alias::f()`, where the qualifier may be
  // an alias the file declares (`typedef Env<3> Environment;` in a class):
  // the call on the aliased type, once the whole file is walked. The
  // alias is looked up from the call's scopes, or in the class written
  // before it.
  void note_alias_qualifier(std::string_view target, std::size_t current) {
    const std::size_t last = target.rfind("::");
    if (last == std::string_view::npos || last == 0 || c_.alias_qualifiers.size() > 100000) return;
    // `Alias::f().g()` calls g on what f returns, not on the alias.
    if (target.find_first_of("().", last) != std::string_view::npos ||
        target.find("->", last) != std::string_view::npos) {
      return;
    }
    std::string_view qualifier = target.substr(0, last);
    const std::size_t inner = qualifier.rfind("::");
    std::string_view alias = inner == std::string_view::npos ? qualifier : qualifier.substr(inner + 2);
    if (!is_identifier(alias) || alias == "std") return;
    std::vector<std::string> scopes;
    if (inner == std::string_view::npos) {
      scopes = receiver_scopes(current);
    } else {
      std::string_view owner = qualifier.substr(0, inner);
      if (!is_identifier(owner)) return;
      scopes.emplace_back(owner);
    }
    c_.alias_qualifiers.push_back(
        TreeSitterCollector::AliasQualifier{c_.edges.size(), std::string(alias), std::move(scopes)});
  }

  // ---- parameters and locals ----
  //
  // Per function (a key of keys_), the names its parameters and locals
  // declare and the type written for each. A name declared twice with
  // different types, or once without one, has no type. A call inside a
  // function sees its own names and those of the functions around it.
  struct Local {
    std::string type;
    bool declared = false;  // else read off an initializer call
    bool package = false;   // script: holds a package or a value read off one
    std::string_view smart_pointer;  // c++: the standard smart pointer written around the type
    std::string element;  // go: the element type written for a slice, array or map (`[]T`, `map[K]T`)
    std::string held;     // go: the struct of this package an untyped local holds, read for its fields
    // typescript: an untyped parameter of a callback passed to a call of
    // this name (`operate((source, subscriber) => ..)`).
    std::string callback_of;
    // rust: the `Owner\0field` of self's struct whose `Option<T>` an `if
    // let Some(x) = self.field` binding unwraps, typed once the file is walked.
    std::string unwrapped;
    // script: a `self` declared to stand for `this` (`const self = this`).
    bool this_alias = false;
  };

  const Local* find_local(std::size_t scope, std::string_view name) {
    if (!callback_locals_.empty()) {
      if (const Local* local = find_callback_local(name)) return local;
    }
    if (!inner_locals_.empty()) {
      if (const Local* local = find_inner_local(scope, name)) return local;
    }
    if (const Local* local = function_local(scope, name)) return local;
    if (!file_literal_owners_.empty()) {
      if (auto it = file_literal_owners_.find(name); it != file_literal_owners_.end() && !it->second.type.empty()) {
        return &it->second;
      }
    }
    return nullptr;
  }

  void add_local(std::size_t scope, std::string_view name, std::string type, bool declared, bool package = false,
                 std::string_view smart_pointer = {}, std::string element = {}, std::string held = {},
                 std::string unwrapped = {}) {
    // script: `self` is a plain name (a parameter, or a local standing for `this`).
    if (name.empty() || (name == "self" && !script_) || name == "this" || name == "cls" || locals_.size() > 100000 ||
        inner_locals_.size() > 100000) {
      return;
    }
    local_key_.assign(name).push_back('\0');
    append_number(local_key_, callback_anchor_ ? *callback_anchor_ : inner_anchor_ ? *inner_anchor_ : scope);
    auto& into = callback_anchor_ ? callback_locals_ : inner_anchor_ ? inner_locals_ : locals_;
    auto [it, added] =
        into.try_emplace(local_key_, Local{type, declared, package, smart_pointer, element, held, {}, unwrapped});
    if (!added && (it->second.type != type || it->second.declared != declared || it->second.package != package ||
                   it->second.smart_pointer != smart_pointer || it->second.element != element ||
                   it->second.held != held || it->second.unwrapped != unwrapped)) {
      it->second = Local{};
    }
  }

  void add_local_node(std::size_t scope, TSNode name, std::string type = {}, bool declared = false,
                      bool package = false, std::string_view smart_pointer = {}, std::string element = {},
                      std::string held = {}) {
    if (ts_node_is_null(name)) return;
    std::string_view kind = ts_node_type(name);
    if (kind != "identifier" && kind != "simple_identifier" && kind != "field_identifier") return;
    add_local(scope, bounded_text(name), std::move(type), declared, package, smart_pointer, std::move(element),
              std::move(held));
  }

  // ---- function literals, lambdas and go blocks inside functions ----
  //
  // go, python, java, kotlin, c#: a function literal or lambda keeps its
  // parameters and locals under its own node, seen by the calls inside it
  // only; they hide the enclosing function's names within it. So does a
  // go block, and an if, for or switch statement for the names its header
  // declares (`if t, ok := t.(failNower); ok {`), and a java catch clause
  // for its parameter.

  static bool is_inner_scope_kind(std::string_view language, std::string_view kind) {
    if (language == "go") {
      return kind == "func_literal" || kind == "block" || kind == "if_statement" || kind == "for_statement" ||
             kind == "expression_switch_statement" || kind == "type_switch_statement" ||
             kind == "expression_case" || kind == "type_case" || kind == "communication_case" ||
             kind == "default_case";
    }
    if (language == "python") return kind == "lambda";
    if (language == "java") return kind == "lambda_expression" || kind == "catch_clause";
    if (language == "kotlin") return kind == "lambda_literal" || kind == "anonymous_function";
    if (language == "csharp") return kind == "lambda_expression" || kind == "anonymous_method_expression";
    return false;
  }

  // The start byte of the innermost such scope of function `scope` that a
  // declaration being visited belongs to (the declaration itself when it
  // is a lambda); none outside any.
  std::optional<uint32_t> inner_anchor(TSNode declaration, std::size_t scope) const {
    if (is_inner_scope_kind(c_.language, ts_node_type(declaration))) return ts_node_start_byte(declaration);
    for (std::size_t i = path_.size(), depth = 0; i > 0 && depth < 64; --i, ++depth) {
      const Frame& frame = path_[i - 1];
      if (frame.key != scope) return std::nullopt;
      if (is_inner_scope_kind(c_.language, ts_node_type(frame.node))) return ts_node_start_byte(frame.node);
    }
    return std::nullopt;
  }

  // The parameter or local `name` of the inner scopes of function `scope`
  // around the node being visited, the innermost first.
  const Local* find_inner_local(std::size_t scope, std::string_view name) {
    bool inside = false;
    for (std::size_t i = path_.size(), depth = 0; i > 0 && depth < 64; --i, ++depth) {
      const Frame& frame = path_[i - 1];
      if (frame.key != scope) {
        if (inside) return nullptr;
        continue;
      }
      inside = true;
      if (!is_inner_scope_kind(c_.language, ts_node_type(frame.node))) continue;
      local_key_.assign(name).push_back('\0');
      append_number(local_key_, ts_node_start_byte(frame.node));
      if (auto it = inner_locals_.find(local_key_); it != inner_locals_.end()) return &it->second;
    }
    return nullptr;
  }

  // ---- script callbacks outside named functions ----
  //
  // A function without a name of its own outside any named function (`it('..',
  // () => { .. })`, `app.use(function (req) { .. })`) keeps its parameters
  // and locals under its own node, seen by the calls inside it only.

  static bool is_script_function_kind(std::string_view kind) {
    return kind == "arrow_function" || kind == "function_expression" || kind == "function" ||
           kind == "generator_function";
  }

  // The start byte of the callback a declaration being visited belongs to;
  // none inside a named function, whose own locals hold it.
  std::optional<uint32_t> callback_anchor(TSNode declaration) const {
    if (std::string_view(ts_node_type(declaration)) == "arrow_function") return ts_node_start_byte(declaration);
    for (std::size_t i = path_.size(), depth = 0; i > 0 && depth < 64; --i, ++depth) {
      const Frame& frame = path_[i - 1];
      if (key_is_function_[frame.key]) return std::nullopt;
      if (is_script_function_kind(ts_node_type(frame.node))) return ts_node_start_byte(frame.node);
    }
    return std::nullopt;
  }

  // The parameter or local `name` of the callbacks around the node being
  // visited, the innermost first.
  const Local* find_callback_local(std::string_view name) {
    for (std::size_t i = path_.size(), depth = 0; i > 0 && depth < 64; --i, ++depth) {
      const Frame& frame = path_[i - 1];
      if (key_is_function_[frame.key]) return nullptr;
      if (!is_script_function_kind(ts_node_type(frame.node))) continue;
      local_key_.assign(name).push_back('\0');
      append_number(local_key_, ts_node_start_byte(frame.node));
      if (auto it = callback_locals_.find(local_key_); it != callback_locals_.end()) return &it->second;
    }
    return nullptr;
  }

  void declare_in_callback(TSNode node, std::size_t current) {
    callback_anchor_ = callback_anchor(node);
    if (callback_anchor_) declare_script(node, current, ts_node_type(node));
    callback_anchor_.reset();
  }

  // ---- script names bound to packages ----
  //
  // `var send = require('send')`, `var mime = require('send').mime`, `var
  // debug = require('debug')('app')`, `var resolve = path.resolve` with
  // `path` one of them: a call through such a name reaches a library, never
  // a namesake of the repository. Names declared outside any function are
  // kept apart from the locals; a parameter or local shadows them.

  // Whether `name` holds a package where the key `scope` stands.
  bool package_name(std::size_t scope, std::string_view name) {
    if (const Local* local = find_local(scope, name)) return local->package;
    return module_packages_.find(std::string(name)) != module_packages_.end();
  }

  // Whether a declaration's value is a package or read off one: a
  // non-relative `require(..)`, a module a dynamic `import(..)` loads (no
  // name of it is bound here), or a member or a call of such a value.
  bool package_value(TSNode value, std::size_t scope) {
    for (int guard = 0; guard < 32 && !ts_node_is_null(value); ++guard) {
      std::string_view kind = ts_node_type(value);
      if (kind == "identifier") return package_name(scope, bounded_text(value));
      if (kind == "member_expression") {
        value = field_child(value, "object");
      } else if ((kind == "parenthesized_expression" || kind == "await_expression") &&
                 ts_node_named_child_count(value) == 1) {
        value = ts_node_named_child(value, 0);
      } else if (kind == "call_expression") {
        TSNode function = field_child(value, "function");
        if (!ts_node_is_null(function) && std::string_view(ts_node_type(function)) == "import") return true;
        if (!ts_node_is_null(function) && bounded_text(function) == "require") {
          TSNode arguments = field_child(value, "arguments");
          if (ts_node_is_null(arguments) || ts_node_named_child_count(arguments) != 1) return false;
          TSNode spec = ts_node_named_child(arguments, 0);
          if (std::string_view(ts_node_type(spec)) != "string") return false;
          std::string_view text = bounded_text(spec);
          return text.size() > 2 && text[1] != '.' && text[1] != '/';
        }
        value = function;
      } else {
        return false;
      }
    }
    return false;
  }

  // A declaration outside any function: its name holds a package or not.
  void declare_module_name(TSNode node, std::size_t scope) {
    TSNode name = field_child(node, "name");
    if (!ts_node_is_null(name) && std::string_view(ts_node_type(name)) == "object_pattern") {
      return declare_module_pattern(name, field_child(node, "value"), scope);
    }
    if (ts_node_is_null(name) || std::string_view(ts_node_type(name)) != "identifier") return;
    std::string key(bounded_text(name));
    if (key.empty() || module_packages_.size() > 100000) return;
    // `const m = new M()` outside any function: m holds an M wherever the
    // file's later code calls on it (as a local with that initializer).
    TSNode value = field_child(node, "value");
    // `const dirList = { send() { dirList.htmlInfo(..) } }` outside any
    // function: the literal is what the file's functions call on under
    // that name, unless the file declares the name again.
    if (auto it = file_literal_owners_.find(key); it != file_literal_owners_.end()) {
      if (!it->second.type.empty()) c_.reassigned_literal_owners.insert(it->second.type);
      it->second.type.clear();
    } else if (!callback_anchor(node) && !ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "object" &&
               ts_node_is_null(field_child(node, "type")) && file_literal_owners_.size() < 100000) {
      file_literal_owners_.emplace(key, Local{script_literal_owner(key, line_of(ts_node_start_point(node)))});
    }
    if (!callback_anchor(node)) {
      // The declaration around the declarator, off the walk's own path.
      TSNode declaration{};
      if (!path_.empty() && ts_node_eq(path_.back().node, node)) {
        if (path_.size() >= 2) declaration = path_[path_.size() - 2].node;
      } else if (!path_.empty()) {
        declaration = path_.back().node;
      }
      const bool constant = !ts_node_is_null(declaration) &&
                            std::string_view(ts_node_type(declaration)) == "lexical_declaration" &&
                            bounded_text(declaration).starts_with("const");
      std::string type;
      if (constant && !ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "new_expression") {
        type = type_text(field_child(value, "constructor"));
      }
      if (!type.empty() && is_identifier(type) && module_types_.size() < 100000) {
        module_types_[key] = std::move(type);
      } else {
        module_types_.erase(key);
      }
    }
    if (package_value(value, scope)) {
      module_packages_.emplace(std::move(key), true);
    } else {
      module_packages_.erase(key);
    }
  }

  // Node's own modules, which no file of a repository stands for.
  static bool node_builtin_module(std::string_view spec) {
    if (spec.starts_with("node:")) return spec.size() > 5;
    static constexpr std::string_view kModules[] = {
        "assert", "async_hooks", "buffer", "child_process", "cluster", "crypto", "dgram", "dns", "events", "fs",
        "fs/promises", "http", "http2", "https", "net", "os", "path", "perf_hooks", "process", "querystring",
        "readline", "stream", "stream/promises", "string_decoder", "timers", "timers/promises", "tls", "tty",
        "url", "util", "v8", "vm", "worker_threads", "zlib"};
    return std::find(std::begin(kModules), std::end(kModules), spec) != std::end(kModules);
  }

  // `import { once } from 'node:events'`, `import * as net from 'net'`: each
  // name an import of one of Node's own modules binds holds what that
  // module gives, as with a require. (Other bare specifiers may name files
  // of the repository through path aliases.)
  void declare_module_import(TSNode node) {
    TSNode source = field_child(node, "source");
    if (ts_node_is_null(source)) return;
    std::string_view spec = bounded_text(source);
    if (spec.size() < 3) return;
    spec = spec.substr(1, spec.size() - 2);
    if (!node_builtin_module(spec)) return;
    auto bind = [&](TSNode name) {
      if (ts_node_is_null(name) || std::string_view(ts_node_type(name)) != "identifier") return;
      std::string key(bounded_text(name));
      if (key.empty() || module_packages_.size() > 100000) return;
      module_types_.erase(key);
      module_packages_.emplace(std::move(key), true);
    };
    for_each_named_child(node, [&](TSNode clause) {
      if (std::string_view(ts_node_type(clause)) != "import_clause") return;
      for_each_named_child(clause, [&](TSNode part) {
        const std::string_view kind = ts_node_type(part);
        if (kind == "identifier") return bind(part);
        if (kind == "namespace_import") {
          for_each_named_child(part, [&](TSNode name) { bind(name); });
        } else if (kind == "named_imports") {
          for_each_named_child(part, [&](TSNode specifier) {
            if (std::string_view(ts_node_type(specifier)) != "import_specifier") return;
            TSNode alias = field_child(specifier, "alias");
            bind(ts_node_is_null(alias) ? field_child(specifier, "name") : alias);
          });
        }
      });
    });
  }

  // `const { once } = require('node:events')` outside any function: each
  // name the pattern binds holds what the package gives, or not.
  void declare_module_pattern(TSNode pattern, TSNode value, std::size_t scope) {
    const bool package = package_value(value, scope);
    for_each_named_child(pattern, [&](TSNode part) {
      std::string_view part_kind = ts_node_type(part);
      TSNode local{};
      if (part_kind == "shorthand_property_identifier_pattern") local = part;
      if (part_kind == "pair_pattern") local = field_child(part, "value");
      if (ts_node_is_null(local)) return;
      const std::string_view local_kind = ts_node_type(local);
      if (local_kind != "identifier" && local_kind != "shorthand_property_identifier_pattern") return;
      std::string key(bounded_text(local));
      if (key.empty()) return;
      module_types_.erase(key);
      if (package && module_packages_.size() < 100000) {
        module_packages_.emplace(std::move(key), true);
      } else {
        module_packages_.erase(key);
      }
    });
  }

  template <class F>
  static void for_each_named_child(TSNode node, F&& f) {
    if (ts_node_is_null(node)) return;  // an absent field (`for range ch {}` has no left side)
    uint32_t count = ts_node_named_child_count(node);
    for (uint32_t i = 0; i < count && i < 256; ++i) f(ts_node_named_child(node, i));
  }

  template <class F>
  static void for_each_field_child(TSNode node, std::string_view field, F&& f) {
    if (ts_node_is_null(node)) return;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      int n = 0;
      do {
        const char* name = ts_tree_cursor_current_field_name(&cursor);
        if (name && field == name) f(ts_tree_cursor_current_node(&cursor));
      } while (++n < 1024 && ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
  }

  std::string type_text(TSNode type) const {
    if (ts_node_is_null(type)) return {};
    return clean_written_type(bounded_text(type));
  }

  // python: a written type, `T | None`, `t.Optional[T]` and
  // `Optional["T"]` read as T.
  std::string python_type_text(TSNode type) const {
    if (ts_node_is_null(type)) return {};
    std::string_view text = python_without_none(bounded_text(type));
    for (std::string_view wrapper : {"Optional[", "typing.Optional[", "t.Optional["}) {
      if (text.starts_with(wrapper) && text.ends_with(']')) {
        text = python_without_none(trim_unicode(text.substr(wrapper.size(), text.size() - wrapper.size() - 1)));
        break;
      }
    }
    return clean_written_type(text);
  }

  // c and c++: the variable a declarator declares, through pointer and
  // reference declarators; nothing for a function declarator. `depth`
  // counts the pointers.
  static TSNode c_declared_name(TSNode declarator, int& depth) {
    for (int guard = 0; guard < 16 && !ts_node_is_null(declarator); ++guard) {
      std::string_view kind = ts_node_type(declarator);
      if (kind == "identifier" || kind == "field_identifier") return declarator;
      if (kind == "function_declarator") return TSNode{};
      if (kind == "pointer_declarator") ++depth;
      if (kind == "array_declarator") depth += 2;  // no member calls on an array
      TSNode inner = field_child(declarator, "declarator");
      if (ts_node_is_null(inner) && ts_node_named_child_count(declarator) > 0) {
        inner = ts_node_named_child(declarator, ts_node_named_child_count(declarator) - 1);
      }
      declarator = inner;
    }
    return TSNode{};
  }

  // c++: `FloatingPoint<T> lhs(a), rhs(b);` in a body, which the grammar
  // reads as prototypes since a bare name may be a type: a local built from
  // its arguments when each parameter is a bare name (a prototype names its
  // parameters' types with names, `T f(int n)`, or has none, `T f()`). The
  // local's name, else a null node.
  static TSNode c_direct_initialized_local(TSNode declarator) {
    if (std::string_view(ts_node_type(declarator)) != "function_declarator") return TSNode{};
    TSNode name = field_child(declarator, "declarator");
    TSNode parameters = field_child(declarator, "parameters");
    if (ts_node_is_null(name) || ts_node_is_null(parameters) || std::string_view(ts_node_type(name)) != "identifier") {
      return TSNode{};
    }
    const uint32_t count = ts_node_named_child_count(parameters);
    if (count == 0 || count > 16) return TSNode{};
    for (uint32_t i = 0; i < count; ++i) {
      TSNode parameter = ts_node_named_child(parameters, i);
      if (std::string_view(ts_node_type(parameter)) != "parameter_declaration" ||
          !ts_node_is_null(field_child(parameter, "declarator")) || ts_node_named_child_count(parameter) != 1) {
        return TSNode{};
      }
      TSNode type = field_child(parameter, "type");
      if (ts_node_is_null(type) || std::string_view(ts_node_type(type)) != "type_identifier") return TSNode{};
    }
    return name;
  }

  // c and c++: the type of `auto x = ...` read off its initializer.
  std::pair<std::string, bool> c_initializer_type(TSNode value) const {
    if (ts_node_is_null(value)) return {};
    std::string_view kind = ts_node_type(value);
    if (kind == "new_expression" || kind == "compound_literal_expression") {
      return {type_text(field_child(value, "type")), true};
    }
    if (kind == "call_expression") {
      TSNode function = field_child(value, "function");
      std::string_view fkind = ts_node_is_null(function) ? std::string_view() : ts_node_type(function);
      if (fkind == "identifier" || fkind == "qualified_identifier" || fkind == "template_function" ||
          fkind == "template_type") {
        return {type_text(function), false};
      }
    }
    return {};
  }

  // c++: the standard smart pointer a written type is (`std::unique_ptr<T>`,
  // `shared_ptr<T, D>`), by its qualified name; empty for any other type.
  std::string_view c_smart_pointer(TSNode type) const {
    if (ts_node_is_null(type)) return {};
    std::string_view written = trim_unicode(bounded_text(type));
    if (written.starts_with("::")) written.remove_prefix(2);
    if (written.starts_with("std::")) written.remove_prefix(5);
    if (written.starts_with("unique_ptr<")) return "std::unique_ptr";
    if (written.starts_with("shared_ptr<")) return "std::shared_ptr";
    return {};
  }

  // c++: a written type whose first name is a template parameter around
  // the declaration (`Stack& s` under `template <typename Stack>`) names
  // no type of the repository, whatever class shares that name: it reads
  // `typename Stack`, which no definition is named. Any other type stays.
  std::string outside_template_parameters(std::string written) const {
    const std::string_view head = std::string_view(written).substr(0, written.find_first_of(":<"));
    if (head.empty() || !template_parameter(head)) return written;
    return "typename " + std::string(head);
  }

  void declare_c(TSNode node, std::size_t scope, std::string_view kind) {
    if (kind == "declaration" && !inside_function_body()) return;
    TSNode type = field_child(node, "type");
    std::string_view type_kind = ts_node_is_null(type) ? std::string_view() : ts_node_type(type);
    const bool placeholder = type_kind == "placeholder_type_specifier";
    std::string written;
    std::string_view smart;
    if (type_kind == "type_identifier" || type_kind == "qualified_identifier" || type_kind == "template_type") {
      written = type_text(type);
      smart = c_smart_pointer(type);
    } else if ((type_kind == "struct_specifier" || type_kind == "class_specifier" || type_kind == "union_specifier") &&
               ts_node_is_null(field_child(type, "body"))) {
      written = type_text(field_child(type, "name"));
    }
    if (!written.empty()) written = outside_template_parameters(std::move(written));
    for_each_field_child(node, "declarator", [&](TSNode declarator) {
      TSNode value{};
      if (std::string_view(ts_node_type(declarator)) == "init_declarator") {
        value = field_child(declarator, "value");
        declarator = field_child(declarator, "declarator");
      }
      if (kind == "declaration" && !written.empty()) {
        if (TSNode local = c_direct_initialized_local(declarator); !ts_node_is_null(local)) {
          return add_local_node(scope, local, written, true, false, smart);
        }
      }
      int depth = 0;
      TSNode name = c_declared_name(declarator, depth);
      if (ts_node_is_null(name)) return;
      if (depth > 1) return add_local_node(scope, name);
      if (placeholder) {
        auto [initializer, declared] = c_initializer_type(value);
        return add_local_node(scope, name, std::move(initializer), declared);
      }
      // A pointer to a smart pointer is read through `->` as the pointer.
      if (depth == 1 && !smart.empty()) return add_local_node(scope, name, std::string(smart), true);
      add_local_node(scope, name, written, !written.empty(), false, smart);
    });
  }

  // c and c++: whether the node sits at file or namespace scope (in no
  // function body and no class body).
  bool at_namespace_scope() const {
    for (std::size_t i = path_.size(); i > 0 && path_.size() - i < 64; --i) {
      std::string_view kind = ts_node_type(path_[i - 1].node);
      if (kind == "compound_statement" || kind == "field_declaration_list") return false;
      if (kind == "translation_unit") return true;
    }
    return false;
  }

  // c and c++: a variable declared at file or namespace scope with a plain
  // written type (`extern const Parameters* parameters;`, `static Options
  // options;`), kept among the file's aliases under its name marked by a
  // leading `*` (no alias name starts so): a member call on it, here or in
  // a file that includes this one, takes that type. Smart pointers, pointers
  // to pointers, arrays and a template parameter's type are left out.
  void note_file_variable(TSNode node) {
    if (std::string_view(ts_node_type(node)) != "declaration" || c_.scope_type_aliases.size() >= 20000) return;
    if (!at_namespace_scope()) return;
    TSNode type = field_child(node, "type");
    std::string_view type_kind = ts_node_is_null(type) ? std::string_view() : ts_node_type(type);
    std::string written;
    if (type_kind == "type_identifier" || type_kind == "qualified_identifier" || type_kind == "template_type") {
      if (!c_smart_pointer(type).empty()) return;
      written = type_text(type);
    } else if ((type_kind == "struct_specifier" || type_kind == "class_specifier" || type_kind == "union_specifier") &&
               ts_node_is_null(field_child(type, "body"))) {
      written = type_text(field_child(type, "name"));
    }
    if (written.empty()) return;
    if (template_parameter(std::string_view(written).substr(0, written.find_first_of(":<")))) return;
    for_each_field_child(node, "declarator", [&](TSNode declarator) {
      if (std::string_view(ts_node_type(declarator)) == "init_declarator") declarator = field_child(declarator, "declarator");
      int depth = 0;
      TSNode name = c_declared_name(declarator, depth);
      if (ts_node_is_null(name) || depth > 1 || c_.scope_type_aliases.size() >= 20000) return;
      std::string marked("*");
      marked.append(bounded_text(name));
      c_.scope_type_aliases.push_back(TypeAlias{std::move(marked), written, true});
    });
  }

  // c and c++: the variable a macro call declares in its first argument
  // (recorded before the parse blanked it), a local of the function.
  void declare_macro_local(TSNode call, std::size_t scope) {
    TSNode arguments = field_child(call, "arguments");
    if (ts_node_is_null(arguments)) return;
    const uint32_t open = ts_node_start_byte(arguments);
    auto it = std::lower_bound(c_.macro_locals.begin(), c_.macro_locals.end(), open,
                               [](const TreeSitterCollector::MacroLocal& local, uint32_t at) { return local.open < at; });
    if (it == c_.macro_locals.end() || it->open != open) return;
    std::string type = it->type.empty() ? std::string() : clean_written_type(it->type);
    const bool declared = !type.empty();
    add_local(scope, it->name, std::move(type), declared);
  }

  // rust: `&T`, `&mut T`, `Box<T>` and the like, `path::T`.
  std::string rust_type(TSNode type) const {
    for (int guard = 0; guard < 8 && !ts_node_is_null(type); ++guard) {
      std::string_view kind = ts_node_type(type);
      if (kind == "reference_type") {
        type = field_child(type, "type");
        continue;
      }
      if (kind == "type_identifier" || kind == "scoped_type_identifier" || kind == "generic_type") return type_text(type);
      return {};
    }
    return {};
  }

  // rust: a primitive or slice type written for a parameter or local (`s:
  // &str`, `b: &[u8]`), as written: no repository type has its methods.
  std::string rust_builtin_type(TSNode type) const {
    while (!ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "reference_type") {
      type = field_child(type, "type");
    }
    if (ts_node_is_null(type)) return {};
    const std::string_view kind = ts_node_type(type);
    if (kind != "primitive_type" && kind != "array_type") return {};
    return std::string(trim_unicode(bounded_text(type)).substr(0, 200));
  }

  // The repository-looking trait bounds seen so far: the last one's name
  // and how many differ.
  struct RustBounds {
    std::string found;
    int count = 0;
    std::vector<std::string> all;  // every one seen, in order
  };

  // One bound (`Producer`, `Producer<T>`, `crate::Producer`), unless std's
  // or a marker.
  void take_rust_bound(TSNode bound, RustBounds& seen) const {
    std::string_view bound_kind = ts_node_type(bound);
    if (bound_kind == "generic_type") {
      bound = field_child(bound, "type");
      if (ts_node_is_null(bound)) return;
      bound_kind = ts_node_type(bound);
    }
    if (bound_kind == "scoped_type_identifier") {
      bound = field_child(bound, "name");
      if (ts_node_is_null(bound)) return;
      bound_kind = ts_node_type(bound);
    }
    if (bound_kind != "type_identifier") return;
    std::string_view name = bounded_text(bound);
    if (rust_std_trait(name) || seen.found == name) return;
    seen.found = std::string(name);
    ++seen.count;
    if (seen.all.size() < 16 && std::find(seen.all.begin(), seen.all.end(), name) == seen.all.end()) {
      seen.all.emplace_back(name);
    }
  }

  // A single bound or a `trait_bounds` list.
  void take_rust_bounds(TSNode bounds, RustBounds& seen) const {
    if (ts_node_is_null(bounds)) return;
    if (std::string_view(ts_node_type(bounds)) != "trait_bounds") return take_rust_bound(bounds, seen);
    for_each_named_child(bounds, [&](TSNode bound) { take_rust_bound(bound, seen); });
  }

  // The bounds `owner`'s generics and where clause put on `generic`.
  void take_rust_generic_bounds(TSNode owner, std::string_view generic, RustBounds& seen) const {
    for_each_named_child(owner, [&](TSNode part) {
      std::string_view part_kind = ts_node_type(part);
      if (part_kind == "type_parameters") {
        for_each_named_child(part, [&](TSNode parameter) {
          if (std::string_view(ts_node_type(parameter)) != "type_parameter") return;
          TSNode name = field_child(parameter, "name");
          if (!ts_node_is_null(name) && bounded_text(name) == generic) {
            take_rust_bounds(field_child(parameter, "bounds"), seen);
          }
        });
      } else if (part_kind == "where_clause") {
        for_each_named_child(part, [&](TSNode predicate) {
          TSNode left = field_child(predicate, "left");
          if (!ts_node_is_null(left) && std::string_view(ts_node_type(left)) == "type_identifier" &&
              bounded_text(left) == generic) {
            take_rust_bounds(field_child(predicate, "bounds"), seen);
          }
        });
      }
    });
  }

  // The enclosing function's generics, then its impl's (or a field's
  // struct's).
  void take_enclosing_generic_bounds(std::string_view generic, RustBounds& seen) const {
    bool in_function = false;
    for (std::size_t i = path_.size(); i-- > 0;) {
      TSNode owner = path_[i].node;
      std::string_view owner_kind = ts_node_type(owner);
      const bool last = owner_kind == "impl_item" || owner_kind == "struct_item";
      if (owner_kind == "function_item") {
        if (in_function) break;
        in_function = true;
      } else if (!last) {
        continue;
      }
      take_rust_generic_bounds(owner, generic, seen);
      if (last) break;
    }
  }

  // rust: the one repository-looking trait bound of a parameter's or a
  // field's type: `impl Producer`, or `P` with `<P: Producer>` or `where P:
  // Producer` on the enclosing function or impl, or struct. Markers and std's common traits
  // (`Send`, `Clone`, `Fn(..)`, `'a`) do not count; two other bounds give
  // nothing.
  std::string rust_bounded_type(TSNode type) const {
    while (!ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "reference_type") {
      type = field_child(type, "type");
    }
    if (ts_node_is_null(type)) return {};
    std::string_view kind = ts_node_type(type);
    RustBounds seen;
    if (kind == "abstract_type") {
      take_rust_bounds(field_child(type, "trait"), seen);
    } else if (kind == "type_identifier") {
      take_enclosing_generic_bounds(bounded_text(type), seen);
    }
    return seen.count == 1 ? seen.found : std::string();
  }

  // rust: `Self::Store` in an impl that writes `type Store =
  // SlabStorage<T>;` names that type; nothing where the innermost impl
  // writes none.
  std::string rust_associated_type(std::string_view name) const {
    for (std::size_t i = path_.size(); i-- > 0;) {
      if (std::string_view(ts_node_type(path_[i].node)) != "impl_item") continue;
      std::string found;
      for_each_named_child(field_child(path_[i].node, "body"), [&](TSNode item) {
        if (std::string_view(ts_node_type(item)) != "type_item") return;
        TSNode item_name = field_child(item, "name");
        if (!ts_node_is_null(item_name) && bounded_text(item_name) == name) found = rust_type(field_child(item, "type"));
      });
      return found;
    }
    return {};
  }

  static bool rust_std_trait(std::string_view name) {
    static constexpr std::string_view kStd[] = {
        "Send",      "Sync",     "Sized",    "Unpin",  "Copy",     "Clone",   "Debug",      "Display", "Default",
        "Eq",        "PartialEq", "Ord",     "PartialOrd", "Hash", "Fn",      "FnMut",      "FnOnce",  "Iterator",
        "IntoIterator", "DoubleEndedIterator", "ExactSizeIterator", "Future", "AsRef", "AsMut", "Borrow",
        "Into",      "From",     "ToString", "Deref",  "DerefMut", "Drop",    "Any",        "Error",   "Read",
        "Write",     "Extend",   "FromIterator", "Stream", "AsyncRead", "AsyncWrite", "Serialize", "Deserialize"};
    return std::find(std::begin(kStd), std::end(kStd), name) != std::end(kStd);
  }

  static TSNode rust_pattern_name(TSNode pattern) {
    if (ts_node_is_null(pattern)) return pattern;
    std::string_view kind = ts_node_type(pattern);
    if (kind == "mut_pattern" && ts_node_named_child_count(pattern) > 0) {
      pattern = ts_node_named_child(pattern, ts_node_named_child_count(pattern) - 1);
      kind = ts_node_type(pattern);
    }
    return kind == "identifier" ? pattern : TSNode{};
  }

  void declare_rust(TSNode node, std::size_t scope, std::string_view kind) {
    if (kind == "closure_parameters") {
      for_each_named_child(node, [&](TSNode child) { add_local_node(scope, rust_pattern_name(child)); });
      return;
    }
    if (kind == "for_expression") return add_local_node(scope, rust_pattern_name(field_child(node, "pattern")));
    if (kind == "let_condition" || kind == "match_arm") return declare_rust_some(node, scope, kind);
    TSNode name = rust_pattern_name(field_child(node, "pattern"));
    if (ts_node_is_null(name)) {
      TSNode pattern = field_child(node, "pattern");
      if (kind == "let_declaration" && !ts_node_is_null(pattern) &&
          std::string_view(ts_node_type(pattern)) == "struct_pattern") {
        declare_rust_projection(pattern, field_child(node, "value"), scope);
      }
      return;
    }
    note_rust_self_alias(name, field_child(node, "value"), scope);
    note_rust_self_named_let(node, name, scope);
    TSNode type = field_child(node, "type");
    if (!ts_node_is_null(type)) {
      std::string written = rust_bounded_type(type);
      if (written.empty()) written = rust_type(type);
      if (written.starts_with("Self::")) written = rust_associated_type(std::string_view(written).substr(6));
      if (written.empty()) written = rust_builtin_type(type);
      const bool declared = !written.empty();
      return add_local_node(scope, name, std::move(written), declared);
    }
    TSNode value = field_child(node, "value");
    std::string_view value_kind = ts_node_is_null(value) ? std::string_view() : ts_node_type(value);
    if (value_kind == "struct_expression") return add_local_node(scope, name, type_text(field_child(value, "name")), true);
    if (value_kind == "call_expression") {
      if (std::optional<std::pair<std::string, bool>> built = rust_constructed_type(field_child(value, "function"))) {
        return add_local_node(scope, name, std::move(built->first), built->second);
      }
      if (const Local* root = rust_chain_root(value, scope)) {
        return add_local_node(scope, name, root->type, false, true);
      }
    }
    add_local_node(scope, name);
  }

  // rust: the parameter or local with a written type that a method chain
  // starts from (`fmt` of `fmt.debug_struct(..)`), or the local such a
  // chain made; a value read off it is the chain's, as
  // `fmt.debug_struct(..).finish()` is. Null for any other call.
  const Local* rust_chain_root(TSNode call, std::size_t scope) {
    TSNode at = call;
    for (int depth = 0; depth < 32; ++depth) {
      const std::string_view kind = ts_node_type(at);
      if (kind == "call_expression") {
        at = field_child(at, "function");
        if (ts_node_is_null(at) || std::string_view(ts_node_type(at)) != "field_expression") return nullptr;
      } else if (kind == "field_expression") {
        at = field_child(at, "value");
      } else if (kind == "identifier") {
        const Local* root = find_local(scope, bounded_text(at));
        if (!root || root->type.empty() || (!root->declared && !root->package)) return nullptr;
        return rust_type_parameter(root->type) ? nullptr : root;
      } else {
        return nullptr;
      }
      if (ts_node_is_null(at)) return nullptr;
    }
    return nullptr;
  }

  // `if let Some(x) = ..`, `while let Some(x) = ..` and a match arm `Some(x)
  // =>`: x is a local of the function. Where what is matched is a local
  // written `Option<T>`, or a field of self's struct (`self.f`, `&self.f`,
  // `self.f.as_ref()`, `.as_mut()`, `.take()`), x holds the T written
  // there; a field's type is read once the file's structs are known.
  void declare_rust_some(TSNode node, std::size_t scope, std::string_view kind) {
    TSNode pattern = field_child(node, "pattern");
    TSNode value;
    if (kind == "let_condition") {
      value = field_child(node, "value");
    } else {
      pattern = ts_node_is_null(pattern) || ts_node_named_child_count(pattern) == 0 ? TSNode{}
                                                                                     : ts_node_named_child(pattern, 0);
      if (path_.size() < 2 || std::string_view(ts_node_type(path_[path_.size() - 2].node)) != "match_expression") return;
      value = field_child(path_[path_.size() - 2].node, "value");
    }
    if (ts_node_is_null(pattern) || std::string_view(ts_node_type(pattern)) != "tuple_struct_pattern" ||
        ts_node_named_child_count(pattern) != 2 || bounded_text(field_child(pattern, "type")) != "Some") {
      return;
    }
    TSNode bound = ts_node_named_child(pattern, 1);
    if (std::string_view(ts_node_type(bound)) == "ref_pattern" && ts_node_named_child_count(bound) > 0) {
      bound = ts_node_named_child(bound, ts_node_named_child_count(bound) - 1);
    }
    TSNode name = rust_pattern_name(bound);
    if (ts_node_is_null(name)) return;
    std::string matched;
    if (!ts_node_is_null(value)) {
      for (char ch : bounded_text(value)) {
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') matched.push_back(ch);
      }
    }
    std::string_view held = matched;
    if (held.starts_with("&mut")) held.remove_prefix(4);
    if (held.starts_with('&')) held.remove_prefix(1);
    for (std::string_view keeps : {".as_ref()", ".as_mut()", ".take()"}) {
      if (held.ends_with(keeps)) held.remove_suffix(keeps.size());
    }
    if (held.starts_with("self.") && plain_rust_name(held.substr(5)) && !std::isdigit(static_cast<unsigned char>(held[5]))) {
      if (const auto owner = rust_impl_self_type()) {
        std::string key(*owner);
        key.push_back('\0');
        key.append(held.substr(5));
        return add_local(scope, bounded_text(name), {}, false, false, {}, {}, {}, std::move(key));
      }
    } else if (const Local* local = is_identifier(held) ? find_local(scope, held) : nullptr) {
      const std::string_view inner = local->declared ? rust_option_inner(local->type) : std::string_view();
      if (!inner.empty()) return add_local_node(scope, name, std::string(inner), true);
    }
    // Locals are the function's, not the block's: an untyped binding
    // leaves a local of the name as it was (`Some(at) => at` assigned
    // back to the parameter `at: InputAt`).
    if (!find_local(scope, bounded_text(name))) add_local_node(scope, name);
  }

  // `let level_range = level_range(self.level);`: the new local is not in
  // scope in its own initializer, whose call names the function. Noted by
  // the let's start byte when no earlier local holds the name.
  void note_rust_self_named_let(TSNode let, TSNode name, std::size_t scope) {
    TSNode value = field_child(let, "value");
    if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "call_expression") return;
    TSNode function = field_child(value, "function");
    if (ts_node_is_null(function) || std::string_view(ts_node_type(function)) != "identifier") return;
    if (bounded_text(function) != bounded_text(name) || find_local(scope, bounded_text(name))) return;
    if (rust_self_named_lets_.size() < 10000) rust_self_named_lets_.insert(ts_node_start_byte(let));
  }

  // A bare call of `name` inside the initializer of a let noted above that
  // declares `name`.
  bool in_own_initializer(std::string_view name) const {
    for (std::size_t i = path_.size(), depth = 0; i > 0 && depth < 64; --i, ++depth) {
      const TSNode node = path_[i - 1].node;
      const std::string_view kind = ts_node_type(node);
      if (kind == "function_item" || kind == "closure_expression") return false;
      if (kind != "let_declaration" || !rust_self_named_lets_.count(ts_node_start_byte(node))) continue;
      TSNode declared = rust_pattern_name(field_child(node, "pattern"));
      if (!ts_node_is_null(declared) && bounded_text(declared) == name) return true;
    }
    return false;
  }

  // `let me = self.project();`: me's fields are self's.
  void note_rust_self_alias(TSNode name, TSNode value_node, std::size_t scope) {
    const std::string_view init = ts_node_is_null(value_node) ? std::string_view() : bounded_text(value_node);
    if (init == "self.project()" || init == "self.as_mut().project()" || init == "&mut *self" || init == "&*self" ||
        init == "self" || init == "&self" || init == "&mut self") {
      local_key_.assign(bounded_text(name)).push_back('\0');
      append_number(local_key_, scope);
      if (rust_self_aliases_.size() < 10000) rust_self_aliases_.insert(local_key_);
      if (rust_projected_.size() < 10000 && init.ends_with(".project()")) rust_projected_.emplace(local_key_, "");
    }
  }

  // `let FooProj { mut sink, stream: s, .. } = self.project();`: each
  // local holds its field of self's projection.
  void declare_rust_projection(TSNode pattern, TSNode value, std::size_t scope) {
    const std::string_view init = ts_node_is_null(value) ? std::string_view() : bounded_text(value);
    if (init != "self.project()" && init != "self.as_mut().project()") return;
    for_each_named_child(pattern, [&](TSNode child) {
      if (std::string_view(ts_node_type(child)) != "field_pattern") return;
      TSNode field = field_child(child, "name");
      TSNode local = field_child(child, "pattern");
      local = ts_node_is_null(local) ? field : rust_pattern_name(local);
      if (ts_node_is_null(field) || ts_node_is_null(local) || rust_projected_.size() >= 10000) return;
      add_local_node(scope, local);
      local_key_.assign(bounded_text(local)).push_back('\0');
      append_number(local_key_, scope);
      rust_projected_.emplace(local_key_, bounded_text(field));
    });
  }

  // The projection a local holds: the field for a local bound to one
  // field, "" for the whole projection; nothing for any other local.
  std::optional<std::string_view> rust_projected_local(std::size_t scope, std::string_view name) {
    for (std::size_t k = scope, depth = 0; depth < 64 && !rust_projected_.empty(); ++depth) {
      local_key_.assign(name).push_back('\0');
      append_number(local_key_, k);
      if (auto it = rust_projected_.find(local_key_); it != rust_projected_.end()) return std::string_view(it->second);
      if (k == 0) break;
      k = parent_key_[k];
    }
    return std::nullopt;
  }

  // A call on a field of self's pin projection (`self.project().inner.m`,
  // `this.inner.m` after `let this = self.project()`, `sink.m` of a
  // destructured projection; a `.as_mut()` reborrow between): typed by the
  // field once the file's structs are known, Pin's own methods by whether
  // the field is `#[pin]`. True when the call was one.
  bool note_rust_projected_receiver(std::string_view target, std::size_t head, std::size_t current) {
    const std::string_view first = target.substr(0, head);
    std::string_view rest = target.substr(head + 1);
    std::string_view field;
    if (first == "self") {
      if (rest.starts_with("as_mut().")) rest.remove_prefix(9);
      if (!rest.starts_with("project().")) return false;
      rest.remove_prefix(10);
    } else {
      const std::optional<std::string_view> projected = rust_projected_local(current, first);
      if (!projected) return false;
      field = *projected;
    }
    if (field.empty()) {
      const std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) return false;
      field = rest.substr(0, dot);
      rest.remove_prefix(dot + 1);
    }
    while (rest.starts_with("as_mut().")) rest.remove_prefix(9);
    if (!plain_rust_name(field) || !plain_rust_name(rest) || (field[0] >= '0' && field[0] <= '9')) return true;
    const auto self_type = rust_impl_self_type();
    if (!self_type) return true;
    static constexpr std::string_view kPinOwn[] = {"as_mut", "as_ref", "set", "get_mut", "get_ref",
                                                   "get_unchecked_mut", "into_ref", "map_unchecked",
                                                   "map_unchecked_mut"};
    const bool pin_own = std::find(std::begin(kPinOwn), std::end(kPinOwn), rest) != std::end(kPinOwn);
    push_rust_field_call(*self_type, field, pin_own ? std::string_view("\x01") : std::string_view());
    return true;
  }

  // The type a call builds, and whether it is declared: `T::new(..)`,
  // `T::default()`; nothing when the call names no constructor.
  std::optional<std::pair<std::string, bool>> rust_constructed_type(TSNode function) {
    // `Wrapper(x)`: a capitalised name called bare builds a tuple struct
    // (or a variant, which names no type the repository has).
    if (!ts_node_is_null(function) && std::string_view(ts_node_type(function)) == "identifier") {
      const std::string_view called = bounded_text(function);
      if (!called.empty() && called[0] >= 'A' && called[0] <= 'Z') return std::pair{std::string(called), true};
    }
    if (ts_node_is_null(function) || std::string_view(ts_node_type(function)) != "scoped_identifier") {
      return std::nullopt;
    }
    std::string_view method = bounded_text(field_child(function, "name"));
    if (method != "new" && method != "default") return std::nullopt;
    // A path whose last name is capitalised names a type (`VecDeque::new()`);
    // a lower-case one may be a module's function. A smart pointer
    // (`Arc::new(Notify::new())`) lends its methods the pointee's.
    std::string type = type_text(field_child(function, "path"));
    const std::size_t colons = type.rfind("::");
    const std::string_view last = std::string_view(type).substr(colons == std::string::npos ? 0 : colons + 2);
    const bool pointer = last == "Arc" || last == "Rc" || last == "Box" || last == "Pin";
    const bool declared = !last.empty() && last[0] >= 'A' && last[0] <= 'Z' && !pointer;
    return std::pair{std::move(type), declared};
  }

  // python: a function nested in a method that takes a `self` or `cls` of
  // its own (`def __str__(self)` built inside a builder's method) holds an
  // instance of some other class, never the enclosing one's. A method's own
  // `self` (in the class body, under `if` or `try` too) is its class's; a
  // module function's (a decorator's wrapper) keeps the file's rules.
  void note_python_self_parameter(TSNode parameters, std::size_t scope) {
    if (ts_node_named_child_count(parameters) == 0) return;
    TSNode first = ts_node_named_child(parameters, 0);
    if (std::string_view(ts_node_type(first)) == "typed_parameter") first = first_child_of_kinds(first, {"identifier"});
    if (ts_node_is_null(first) || std::string_view(ts_node_type(first)) != "identifier") return;
    const std::string_view name = bounded_text(first);
    if (name != "self" && name != "cls") return;
    std::size_t i = path_.size();
    while (i > 0 && std::string_view(ts_node_type(path_[i - 1].node)) != "function_definition") --i;
    if (i == 0) return;
    std::size_t at = i - 1;  // the function's frame
    // Up through blocks and compound statements to the class or function
    // that holds the definition.
    static constexpr std::string_view kThrough[] = {
        "block", "decorated_definition", "if_statement", "elif_clause", "else_clause", "try_statement",
        "except_clause", "finally_clause", "with_statement", "for_statement", "while_statement"};
    while (at > 0 && std::find(std::begin(kThrough), std::end(kThrough),
                               std::string_view(ts_node_type(path_[at - 1].node))) != std::end(kThrough)) {
      --at;
    }
    const bool in_class = at > 0 && std::string_view(ts_node_type(path_[at - 1].node)) == "class_definition";
    bool under_class = false;
    for (std::size_t k = at; !in_class && k > 0 && !under_class; --k) {
      under_class = std::string_view(ts_node_type(path_[k - 1].node)) == "class_definition";
    }
    if (python_self_scopes_.size() < 100000) python_self_scopes_[scope] = under_class;
  }

  // python: `self.m()` in a function whose nearest `self` is such a
  // function's own parameter.
  bool python_foreign_self(std::size_t scope) const {
    for (std::size_t k = scope, depth = 0; depth < 64; ++depth) {
      if (auto it = python_self_scopes_.find(k); it != python_self_scopes_.end()) return it->second;
      if (k == 0) break;
      k = parent_key_[k];
    }
    return false;
  }

  void declare_python(TSNode node, std::size_t scope, std::string_view kind) {
    if (kind == "parameters") note_python_self_parameter(node, scope);
    if (kind == "parameters" || kind == "lambda_parameters") {
      for_each_named_child(node, [&](TSNode p) {
        std::string_view pkind = ts_node_type(p);
        if (pkind == "identifier") return add_local_node(scope, p);
        if (pkind == "typed_parameter") {
          std::string written = python_unaliased(python_type_text(field_child(p, "type")));
          const bool declared = !written.empty();
          return add_local_node(scope, first_child_of_kinds(p, {"identifier"}), std::move(written), declared);
        }
        if (pkind == "default_parameter" || pkind == "typed_default_parameter") {
          std::string written = python_unaliased(python_type_text(field_child(p, "type")));
          const bool declared = !written.empty();
          return add_local_node(scope, field_child(p, "name"), std::move(written), declared);
        }
        if (pkind == "list_splat_pattern" || pkind == "dictionary_splat_pattern") {
          add_local_node(scope, first_child_of_kinds(p, {"identifier"}));
        }
      });
      return;
    }
    if (kind == "for_statement") return add_local_node(scope, field_child(node, "left"));
    TSNode left = field_child(node, "left");
    TSNode type = field_child(node, "type");
    if (!ts_node_is_null(type)) {
      std::string written = python_unaliased(python_type_text(type));
      const bool declared = !written.empty();
      return add_local_node(scope, left, std::move(written), declared);
    }
    TSNode right = field_child(node, "right");
    if (!ts_node_is_null(right) && std::string_view(ts_node_type(right)) == "call") {
      TSNode function = field_child(right, "function");
      std::string_view fkind = ts_node_is_null(function) ? std::string_view() : ts_node_type(function);
      if (fkind == "identifier" || fkind == "attribute") return add_local_node(scope, left, type_text(function), false);
    }
    add_local_node(scope, left);
  }

  // go: `T`, `*T`, `pkg.T`.
  std::string go_type(TSNode type) const {
    if (ts_node_is_null(type)) return {};
    std::string_view kind = ts_node_type(type);
    if (kind == "pointer_type" && ts_node_named_child_count(type) == 1) {
      type = ts_node_named_child(type, 0);
      kind = ts_node_type(type);
    }
    if (kind == "type_identifier" || kind == "qualified_type" || kind == "generic_type") return type_text(type);
    return {};
  }

  // go: the element type of `[]T`, `[N]T` and `map[K]T` when it is one
  // go_type reads; else empty.
  std::string go_element_type(TSNode type) const {
    if (ts_node_is_null(type)) return {};
    const std::string_view kind = ts_node_type(type);
    if (kind == "slice_type" || kind == "array_type") return go_type(field_child(type, "element"));
    if (kind == "map_type") return go_type(field_child(type, "value"));
    return {};
  }

  // go: the element type of a value written `[]T{..}` or `make([]T, n)`.
  std::string go_value_element_type(TSNode value) const {
    if (ts_node_is_null(value)) return {};
    const std::string_view kind = ts_node_type(value);
    if (kind == "composite_literal") return go_element_type(field_child(value, "type"));
    if (kind != "call_expression" || bounded_text(field_child(value, "function")) != "make") return {};
    TSNode arguments = field_child(value, "arguments");
    if (ts_node_is_null(arguments) || ts_node_named_child_count(arguments) == 0) return {};
    return go_element_type(ts_node_named_child(arguments, 0));
  }

  // go: the type written for field `f` of `x.f`, where `x` is a local whose
  // written type, or the struct it holds, is a struct this file declared
  // before (`val reflect.Value` in `type field struct`); else empty.
  std::string go_field_value_type(TSNode value, std::size_t scope) {
    if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "selector_expression") return {};
    TSNode operand = field_child(value, "operand");
    TSNode field = field_child(value, "field");
    if (ts_node_is_null(operand) || ts_node_is_null(field) ||
        std::string_view(ts_node_type(operand)) != "identifier") {
      return {};
    }
    const Local* local = find_local(scope, bounded_text(operand));
    if (!local) return {};
    std::string key = local->declared ? local->type : local->held;
    if (!is_identifier(key)) return {};
    key.push_back('\0');
    key.append(bounded_text(field));
    auto it = go_field_types_.find(key);
    return it == go_field_types_.end() ? std::string() : it->second;
  }

  // go: a struct field's written type (`val reflect.Value`, `p *Parser`),
  // kept by struct and field name; a struct name declared twice with
  // another type for the field keeps none.
  void note_go_field(TSNode node) {
    if (path_.size() < 3 || go_field_types_.size() > 100000) return;
    TSNode owner = path_[path_.size() - 3].node;
    if (std::string_view(ts_node_type(path_[path_.size() - 2].node)) != "struct_type" ||
        std::string_view(ts_node_type(owner)) != "type_spec") {
      return;
    }
    const std::string_view owner_name = bounded_text(field_child(owner, "name"));
    const std::string type = go_type(field_child(node, "type"));
    if (owner_name.empty() || type.empty()) return;
    for_each_field_child(node, "name", [&](TSNode name) {
      std::string key(owner_name);
      key.push_back('\0');
      key.append(bounded_text(name));
      auto [it, added] = go_field_types_.try_emplace(std::move(key), type);
      if (!added && it->second != type) it->second.clear();
    });
  }

  // go: `type T struct { A; *B; pkg.C; x int }` as "type T struct { A; *B;
  // pkg.C }", its embedded fields alone on one line; empty when it embeds
  // none.
  std::string go_struct_embedding_head(TSNode spec) const {
    TSNode type = field_child(spec, "type");
    const std::string_view name = bounded_text(field_child(spec, "name"));
    if (ts_node_is_null(type) || name.empty() || std::string_view(ts_node_type(type)) != "struct_type") return {};
    std::string embedded;
    for_each_named_child(type, [&](TSNode list) {
      if (std::string_view(ts_node_type(list)) != "field_declaration_list") return;
      for_each_named_child(list, [&](TSNode field) {
        if (std::string_view(ts_node_type(field)) != "field_declaration" ||
            !ts_node_is_null(field_child(field, "name"))) {
          return;
        }
        TSNode held = field_child(field, "type");
        if (!ts_node_is_null(held) && std::string_view(ts_node_type(held)) == "generic_type") {
          held = field_child(held, "type");
        }
        const std::string_view text = bounded_text(held);
        if (text.empty() || text.find_first_of(" \t\r\n;") != std::string_view::npos) return;
        const bool pointer = ts_node_start_byte(held) > ts_node_start_byte(field);
        if (!embedded.empty()) embedded += "; ";
        if (pointer) embedded += "*";
        embedded += text;
      });
    });
    if (embedded.empty()) return {};
    return "type " + std::string(name) + " struct { " + embedded + " }";
  }

  // go: `for i, v := range xs` over a local whose element type is written
  // (`xs := []T{}`, `xs []T`): `v` holds a T; the index or key is untyped.
  void declare_go_range(TSNode node, std::size_t scope) {
    TSNode left = field_child(node, "left");
    TSNode right = field_child(node, "right");
    std::string element;
    if (!ts_node_is_null(right) && std::string_view(ts_node_type(right)) == "identifier") {
      if (const Local* ranged = find_local(scope, bounded_text(right))) element = ranged->element;
    }
    const uint32_t names = ts_node_is_null(left) ? 0 : ts_node_named_child_count(left);
    uint32_t i = 0;
    for_each_named_child(left, [&](TSNode name) {
      if (++i == 2 && names == 2 && !element.empty()) return add_go_held_local(scope, name, element);
      add_go_local(scope, name, {}, TSNode{});
    });
  }

  // go: a local holding a value of the type `held` that is not written for
  // it (a range's value, a struct field read): another package's type
  // (`reflect.Value`) makes it that package's value, as a call on the
  // package would (`v := reflect.ValueOf(x)`); a type of this package
  // leaves it untyped for calls, its struct kept for reading its fields.
  void add_go_held_local(std::size_t scope, TSNode name, const std::string& held) {
    const std::size_t dot = held.find('.');
    if (dot != std::string::npos && dot > 0 && dot < held.find('[')) {
      return add_local_node(scope, name, held.substr(0, dot), false, true);
    }
    add_local_node(scope, name, {}, false, false, {}, {}, held);
  }

  // go: the type of `T{..}` and `&T{..}`.
  std::string go_literal_type(TSNode value) const {
    if (ts_node_is_null(value)) return {};
    if (std::string_view(ts_node_type(value)) == "unary_expression" &&
        bounded_text(field_child(value, "operator")) == "&") {
      value = field_child(value, "operand");
      if (ts_node_is_null(value)) return {};
    }
    if (std::string_view(ts_node_type(value)) != "composite_literal") return {};
    return go_type(field_child(value, "type"));
  }

  // go: the type a type assertion writes (`err.(net.Error)`, `v.(*Conn)`);
  // else empty.
  std::string go_asserted_type(TSNode value) const {
    if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "type_assertion_expression") return {};
    return go_type(field_child(value, "type"));
  }

  // go: the name a call's chain starts from when it is no parameter or
  // local (`time.Now()`, `os.Open(p)`, `time.Now().UTC()`: a package's, or
  // a package-level value's); empty for anything else.
  std::string go_call_head(TSNode value, std::size_t scope) {
    for (int guard = 0; guard < 16 && !ts_node_is_null(value); ++guard) {
      const std::string_view kind = ts_node_type(value);
      if (kind == "call_expression") {
        value = field_child(value, "function");
        if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "selector_expression") return {};
        value = field_child(value, "operand");
        continue;
      }
      if (kind == "selector_expression") {
        value = field_child(value, "operand");
        continue;
      }
      if (kind != "identifier") return {};
      const std::string_view name = bounded_text(value);
      if (const Local* local = find_local(scope, name)) return go_local_package(*local);
      return std::string(name);
    }
    return {};
  }

  // go: the package a local's value comes from: the one a call read it off
  // (`t := time.Now()`), or the one its written type names (`v
  // reflect.Value`, so `v.Type()` is that package's); else empty.
  static std::string go_local_package(const Local& local) {
    if (local.package) return local.type;
    if (!local.declared) return {};
    const std::size_t dot = local.type.find('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string_view head = std::string_view(local.type).substr(0, dot);
    for (char ch : head) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return {};
    }
    return std::string(head);
  }

  // go: a local set from a call on a package (`t := time.Now()`) keeps that
  // package's name: a call on it is the package's type's, whatever it is.
  // A local copied from another (`m := result`) holds what that one holds.
  // `element` is the element type written for a slice, array or map.
  void add_go_local(std::size_t scope, TSNode name, std::string written, TSNode value, std::string element = {}) {
    if (!element.empty()) return add_local_node(scope, name, std::move(written), !written.empty(), false, {},
                                                std::move(element));
    if (!written.empty()) return add_local_node(scope, name, std::move(written), true);
    if (!ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "identifier") {
      if (const Local* copied = find_local(scope, bounded_text(value))) {
        const Local held = *copied;
        return add_local_node(scope, name, held.type, held.declared, held.package);
      }
    }
    std::string head = ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "call_expression"
                           ? std::string()
                           : go_call_head(value, scope);
    const bool package = !head.empty();
    add_local_node(scope, name, std::move(head), false, package);
  }

  void declare_go(TSNode node, std::size_t scope, std::string_view kind) {
    if (kind == "range_clause") return declare_go_range(node, scope);
    if (kind == "short_var_declaration") {
      TSNode left = field_child(node, "left");
      TSNode right = field_child(node, "right");
      const bool pairs = kind == "short_var_declaration" && !ts_node_is_null(left) && !ts_node_is_null(right) &&
                         ts_node_named_child_count(right) == ts_node_named_child_count(left);
      // `f, err := os.Open(p)`: every name the one call sets.
      const bool one_call = kind == "short_var_declaration" && !ts_node_is_null(right) &&
                            ts_node_named_child_count(right) == 1;
      uint32_t i = 0;
      for_each_named_child(left, [&](TSNode name) {
        TSNode value = pairs ? ts_node_named_child(right, i) : one_call ? ts_node_named_child(right, 0) : TSNode{};
        std::string written = pairs ? go_literal_type(value) : std::string();
        // `e, ok := err.(net.Error)`: the first name holds the asserted type.
        if (written.empty() && (pairs || i == 0)) written = go_asserted_type(value);
        const std::string held = pairs && written.empty() ? go_field_value_type(value, scope) : std::string();
        ++i;
        if (!held.empty()) return add_go_held_local(scope, name, held);
        add_go_local(scope, name, std::move(written), value, pairs ? go_value_element_type(value) : std::string());
      });
      return;
    }
    std::string written = go_type(field_child(node, "type"));
    TSNode single_value{};
    if (written.empty() && kind == "var_spec") {
      TSNode value = field_child(node, "value");
      if (!ts_node_is_null(value) && ts_node_named_child_count(value) == 1) {
        single_value = ts_node_named_child(value, 0);
        written = go_literal_type(single_value);
      }
    }
    std::string element = go_element_type(field_child(node, "type"));
    if (element.empty()) element = go_value_element_type(single_value);
    for_each_field_child(node, "name", [&](TSNode name) { add_go_local(scope, name, written, single_value, element); });
  }

  void declare_java(TSNode node, std::size_t scope, std::string_view kind) {
    if (kind == "inferred_parameters") {
      for_each_named_child(node, [&](TSNode name) { add_local_node(scope, name); });
      return;
    }
    if (kind == "lambda_expression") return add_local_node(scope, field_child(node, "parameters"));
    std::string written = type_text(field_child(node, "type"));
    // `catch (IOException e)`: its one type; a multi-catch's stays unwritten.
    if (kind == "catch_formal_parameter") {
      TSNode caught = first_child_of_kinds(node, {"catch_type"});
      if (!ts_node_is_null(caught) && ts_node_named_child_count(caught) == 1) {
        written = type_text(ts_node_named_child(caught, 0));
      }
    }
    if (kind == "local_variable_declaration") {
      for_each_field_child(node, "declarator", [&](TSNode declarator) {
        std::string type = written;
        bool declared = !type.empty();
        if (type.empty()) {  // `var x = new T()`
          TSNode value = field_child(declarator, "value");
          if (!ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "object_creation_expression") {
            type = type_text(field_child(value, "type"));
            declared = !type.empty();
          }
        }
        add_local_node(scope, field_child(declarator, "name"), std::move(type), declared);
      });
      return;
    }
    const bool declared = !written.empty();
    add_local_node(scope, field_child(node, "name"), std::move(written), declared);
  }

  void declare_csharp(TSNode node, std::size_t scope, std::string_view kind) {
    TSNode type = field_child(node, "type");
    std::string_view type_kind = ts_node_is_null(type) ? std::string_view() : ts_node_type(type);
    std::string written;
    if (type_kind == "identifier" || type_kind == "qualified_name" || type_kind == "generic_name") written = type_text(type);
    if (kind == "variable_declaration") {
      for_each_named_child(node, [&](TSNode declarator) {
        if (std::string_view(ts_node_type(declarator)) != "variable_declarator") return;
        std::string local = written;
        bool declared = !local.empty();
        if (local.empty()) {  // `var x = new T()`
          TSNode creation = first_child_of_kinds(declarator, {"object_creation_expression"});
          if (ts_node_is_null(creation)) {
            TSNode clause = first_child_of_kinds(declarator, {"equals_value_clause"});
            if (!ts_node_is_null(clause)) creation = first_child_of_kinds(clause, {"object_creation_expression"});
          }
          if (!ts_node_is_null(creation)) {
            local = type_text(field_child(creation, "type"));
            declared = !local.empty();
          }
        }
        TSNode name = field_child(declarator, "name");
        if (ts_node_is_null(name)) name = first_child_of_kinds(declarator, {"identifier"});
        add_local_node(scope, name, std::move(local), declared);
      });
      return;
    }
    TSNode name = field_child(node, kind == "foreach_statement" ? "left" : "name");
    const bool declared = !written.empty();
    add_local_node(scope, name, std::move(written), declared);
  }

  void declare_kotlin(TSNode node, std::size_t scope) {
    TSNode name = first_child_of_kinds(node, {"identifier", "simple_identifier"});
    TSNode type = first_child_of_kinds(node, {"user_type"});
    std::string written = type_text(type);
    const bool declared = !written.empty();
    add_local_node(scope, name, std::move(written), declared);
  }

  // `f({ router, m: manifest }: { router: AnyRouter; m: Manifest })`: each
  // name the pattern takes out of a property the written object type
  // declares with a plain type is a local of that type. Other names stay
  // as they were, no locals.
  void add_script_destructured_types(std::size_t scope, TSNode pattern, TSNode annotation) {
    if (ts_node_is_null(annotation) || ts_node_named_child_count(annotation) == 0) return;
    TSNode object_type = ts_node_named_child(annotation, 0);
    if (std::string_view(ts_node_type(object_type)) != "object_type") return;
    auto property_type = [&](std::string_view key) {
      std::string found;
      for_each_named_child(object_type, [&](TSNode member) {
        if (!found.empty() || std::string_view(ts_node_type(member)) != "property_signature") return;
        TSNode name = field_child(member, "name");
        if (!ts_node_is_null(name) && bounded_text(name) == key) found = script_annotated_type(field_child(member, "type"));
      });
      return found;
    };
    for_each_named_child(pattern, [&](TSNode part) {
      std::string_view part_kind = ts_node_type(part);
      TSNode key{};
      TSNode local{};
      if (part_kind == "shorthand_property_identifier_pattern") {
        key = local = part;
      } else if (part_kind == "object_assignment_pattern") {
        key = local = field_child(part, "left");
      } else if (part_kind == "pair_pattern") {
        key = field_child(part, "key");
        local = field_child(part, "value");
      }
      if (ts_node_is_null(key) || ts_node_is_null(local)) return;
      const std::string_view local_kind = ts_node_type(local);
      if (local_kind != "identifier" && local_kind != "shorthand_property_identifier_pattern") return;
      std::string written = property_type(bounded_text(key));
      if (!written.empty()) add_local(scope, bounded_text(local), std::move(written), true);
    });
  }

  void declare_script(TSNode node, std::size_t scope, std::string_view kind) {
    if (kind == "formal_parameters") return declare_script_parameters(node, scope);
    if (kind == "arrow_function") {
      TSNode parameter = field_child(node, "parameter");
      add_local_node(scope, parameter);
      return note_callback_parameter(scope, parameter, 0);
    }
    if (kind == "for_in_statement") return declare_script_loop_names(node, scope);
    if (kind == "required_parameter" || kind == "optional_parameter") return declare_script_parameter(node, scope);
    declare_script_variable(node, scope);
  }

  void declare_script_parameters(TSNode node, std::size_t scope) {
    for_each_named_child(node, [&](TSNode p) {
      std::string_view pkind = ts_node_type(p);
      if (pkind == "identifier") {
        add_local_node(scope, p);
        note_callback_parameter(scope, p, 1);
      }
      if (pkind == "assignment_pattern") add_local_node(scope, field_child(p, "left"));
    });
  }

  // typescript: an untyped parameter of a function literal passed to a
  // call of a plain name no local or package binds (`operate((source,
  // subscriber) => ..)`): its value is what that function passes, and the
  // function's signature writes its type. The literal sits `depth` frames
  // up the walk's path (0: it is the node being declared), below the
  // call's arguments.
  void note_callback_parameter(std::size_t scope, TSNode name, std::size_t depth) {
    if ((c_.language != "typescript" && c_.language != "tsx") || ts_node_is_null(name) ||
        std::string_view(ts_node_type(name)) != "identifier" || path_.size() < depth + 2) {
      return;
    }
    const std::size_t n = path_.size();
    if (depth > 0 && !is_script_function_kind(ts_node_type(path_[n - depth].node))) return;
    TSNode arguments = path_[n - 1 - depth].node;
    TSNode call = path_[n - 2 - depth].node;
    if (std::string_view(ts_node_type(arguments)) != "arguments" ||
        std::string_view(ts_node_type(call)) != "call_expression") {
      return;
    }
    TSNode callee = field_child(call, "function");
    if (ts_node_is_null(callee) || std::string_view(ts_node_type(callee)) != "identifier") return;
    const std::string_view callee_name = bounded_text(callee);
    if (find_local(scope, callee_name) || package_name(scope, callee_name)) return;
    local_key_.assign(bounded_text(name)).push_back('\0');
    append_number(local_key_, callback_anchor_ ? *callback_anchor_ : inner_anchor_ ? *inner_anchor_ : scope);
    auto& from = callback_anchor_ ? callback_locals_ : inner_anchor_ ? inner_locals_ : locals_;
    if (auto it = from.find(local_key_); it != from.end() && it->second.type.empty()) {
      it->second.callback_of = std::string(callee_name);
    }
  }

  // `for (const { alias, collection } of sources)`: the loop's names are
  // locals of unknown type.
  void declare_script_loop_names(TSNode node, std::size_t scope) {
    TSNode left = field_child(node, "left");
    if (!ts_node_is_null(left) && is_script_pattern(ts_node_type(left))) {
      return add_script_pattern_locals(scope, left, 0);
    }
    add_local_node(scope, left);
  }

  void declare_script_parameter(TSNode node, std::size_t scope) {
    TSNode pattern = field_child(node, "pattern");
    if (!ts_node_is_null(pattern) && std::string_view(ts_node_type(pattern)) == "object_pattern") {
      return add_script_destructured_types(scope, pattern, field_child(node, "type"));
    }
    std::string written = script_annotated_type(field_child(node, "type"));
    const bool declared = !written.empty();
    const bool typed = !ts_node_is_null(field_child(node, "type"));
    add_local_node(scope, pattern, std::move(written), declared);
    if (!typed) note_callback_parameter(scope, pattern, 2);
  }

  // The type a declarator writes for its value: its annotation, the class a
  // `new` constructs, or what `as` casts it to.
  std::string script_declarator_type(TSNode node, TSNode value, std::string_view value_kind) {
    std::string written = script_annotated_type(field_child(node, "type"));
    if (written.empty() && value_kind == "new_expression") written = type_text(field_child(value, "constructor"));
    // `const table = {} as unknown as Table<T>`: the type the value is written as.
    if (written.empty() && value_kind == "as_expression" && ts_node_named_child_count(value) == 2) {
      TSNode type = ts_node_named_child(value, 1);
      std::string_view type_kind = ts_node_type(type);
      if (type_kind == "type_identifier" || type_kind == "nested_type_identifier" || type_kind == "generic_type") {
        written = type_text(type);
      }
    }
    return written;
  }

  // variable_declarator: a function or class value is a definition.
  void declare_script_variable(TSNode node, std::size_t scope) {
    TSNode value = field_child(node, "value");
    std::string_view value_kind = ts_node_is_null(value) ? std::string_view() : ts_node_type(value);
    if (value_kind == "arrow_function" || value_kind == "function_expression" || value_kind == "function" ||
        value_kind == "class") {
      return;
    }
    std::string written = script_declarator_type(node, value, value_kind);
    const bool declared = !written.empty();
    TSNode name = field_child(node, "name");
    // `const self = this`, `var that = this` (or a `self` set later): a
    // call on it is one on `this`.
    if (!declared && !ts_node_is_null(name) && std::string_view(ts_node_type(name)) == "identifier" &&
        (value_kind == "this" || (value_kind.empty() && bounded_text(name) == "self"))) {
      return add_script_this_alias(scope, name);
    }
    // `const { alias, collection } = source`: each name the pattern takes
    // out of a parameter, a local or `this` is a local of unknown type.
    // What a module gives (`= require('./lib')`) stays bound through its import.
    if (!declared && !ts_node_is_null(name) && is_script_pattern(ts_node_type(name))) {
      if (script_local_value(value, scope)) {
        add_script_pattern_locals(scope, name, 0);
      } else if (script_package_call_value(value, scope)) {
        add_script_pattern_locals(scope, name, 0, true);
      }
      return;
    }
    // `var state = { update: function () {..} }`: the literal is the local's.
    if (written.empty() && value_kind == "object" && !ts_node_is_null(name) &&
        std::string_view(ts_node_type(name)) == "identifier") {
      return add_local_node(scope, name, script_literal_owner(bounded_text(name), line_of(ts_node_start_point(node))));
    }
    add_local_node(scope, name, std::move(written), declared, written.empty() && package_value(value, scope));
  }

  void add_script_this_alias(std::size_t scope, TSNode name) {
    add_local_node(scope, name);
    local_key_.assign(bounded_text(name)).push_back('\0');
    append_number(local_key_, callback_anchor_ ? *callback_anchor_ : inner_anchor_ ? *inner_anchor_ : scope);
    auto& into = callback_anchor_ ? callback_locals_ : inner_anchor_ ? inner_locals_ : locals_;
    if (auto it = into.find(local_key_); it != into.end() && it->second.type.empty() && !it->second.package) {
      it->second.this_alias = true;
    }
  }

  static bool is_script_pattern(std::string_view kind) { return kind == "object_pattern" || kind == "array_pattern"; }

  // Whether a value is read off a parameter, a local that holds no package,
  // or `this` (through members, `await`, `!` and parentheses).
  bool script_local_value(TSNode value, std::size_t scope) {
    for (int guard = 0; guard < 32 && !ts_node_is_null(value); ++guard) {
      std::string_view kind = ts_node_type(value);
      if (kind == "this") return true;
      if (kind == "identifier") {
        const Local* local = find_local(scope, bounded_text(value));
        return local && !local->package;
      }
      if (kind == "member_expression") {
        value = field_child(value, "object");
      } else if ((kind == "parenthesized_expression" || kind == "await_expression" ||
                  kind == "non_null_expression") && ts_node_named_child_count(value) == 1) {
        value = ts_node_named_child(value, 0);
      } else {
        return false;
      }
    }
    return false;
  }

  // `await once(emitter, 'x')`: what a call of a package's function gives,
  // like the package's own value. A require or import of a package aside:
  // the names a pattern takes out of those stay bound through the import.
  bool script_package_call_value(TSNode value, std::size_t scope) {
    while (!ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "await_expression" &&
           ts_node_named_child_count(value) == 1) {
      value = ts_node_named_child(value, 0);
    }
    if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "call_expression") return false;
    TSNode function = field_child(value, "function");
    if (ts_node_is_null(function) || std::string_view(ts_node_type(function)) == "import" ||
        bounded_text(function) == "require") {
      return false;
    }
    return package_value(value, scope);
  }

  // The names an object or array pattern binds, nested patterns too;
  // `package`: each holds a package's value.
  void add_script_pattern_locals(std::size_t scope, TSNode pattern, int depth, bool package = false) {
    if (depth > 8) return;
    for_each_named_child(pattern, [&](TSNode part) {
      std::string_view kind = ts_node_type(part);
      TSNode bound = part;
      if (kind == "pair_pattern") {
        bound = field_child(part, "value");
      } else if (kind == "object_assignment_pattern" || kind == "assignment_pattern") {
        bound = field_child(part, "left");
      } else if (kind == "rest_pattern" && ts_node_named_child_count(part) == 1) {
        bound = ts_node_named_child(part, 0);
      }
      if (ts_node_is_null(bound)) return;
      std::string_view bound_kind = ts_node_type(bound);
      if (bound_kind == "identifier" || bound_kind == "shorthand_property_identifier_pattern") {
        add_local(scope, bounded_text(bound), {}, false, package);
      } else if (is_script_pattern(bound_kind)) {
        add_script_pattern_locals(scope, bound, depth + 1, package);
      }
    });
  }

  // The type a script annotation writes (`: Table<T>`, `: ns.Store`); empty
  // for any other type (unions, literals, function types).
  // A built-in wrapper over a type keeps that type's members, some or all
  // (`Pick<Collection, 'isReady'>`, `Readonly<State>`): it stands for its
  // first argument. One type or nothing (`Document | null`, `T | undefined`)
  // is that type.
  std::string script_annotated_type(TSNode annotation) const {
    if (ts_node_is_null(annotation) || ts_node_named_child_count(annotation) == 0) return std::string();
    TSNode type = ts_node_named_child(annotation, 0);
    for (int guard = 0; guard < 8; ++guard) {
      std::string_view type_kind = ts_node_type(type);
      if (type_kind == "union_type") {
        type = script_type_or_nothing(type);
        if (ts_node_is_null(type)) return std::string();
        type_kind = ts_node_type(type);
      }
      if (type_kind != "type_identifier" && type_kind != "nested_type_identifier" && type_kind != "generic_type") {
        return std::string();
      }
      if (type_kind != "generic_type" || !script_member_wrapper(bounded_text(field_child(type, "name")))) {
        return type_text(type);
      }
      TSNode arguments = field_child(type, "type_arguments");
      if (ts_node_is_null(arguments) || ts_node_named_child_count(arguments) == 0) return std::string();
      type = ts_node_named_child(arguments, 0);
    }
    return std::string();
  }

  // The one type of a union whose other arms are `null` or `undefined`;
  // null for any other union.
  TSNode script_type_or_nothing(TSNode u) const {
    TSNode out{};
    for (int depth = 0; depth < 8 && std::string_view(ts_node_type(u)) == "union_type"; ++depth) {
      TSNode next{};
      for (uint32_t i = 0, n = ts_node_named_child_count(u); i < n; ++i) {
        TSNode arm = ts_node_named_child(u, i);
        const std::string_view text = trim_unicode(bounded_text(arm));
        if (text == "null" || text == "undefined") continue;
        if (std::string_view(ts_node_type(arm)) == "union_type" && ts_node_is_null(next)) {
          next = arm;
          continue;
        }
        if (!ts_node_is_null(out)) return TSNode{};
        out = arm;
      }
      if (ts_node_is_null(next)) return out;
      u = next;
    }
    return TSNode{};
  }

  static bool script_member_wrapper(std::string_view name) {
    return name == "Pick" || name == "Omit" || name == "Partial" || name == "Required" || name == "Readonly" ||
           name == "NonNullable";
  }

  // ---- script functions written onto an object ----
  //
  // A function assigned to a property of a parameter or local with a
  // written type (`table.setRowSelection = updater => ..` on `table:
  // Table<T>`), or held by an object literal bound with a written type
  // (`const core: CoreInstance<T> = { getState: () => .. }`), is a member
  // of that type: its name without type arguments or qualifier. One held by
  // a literal bound to a function's untyped local is that literal's
  // (script_literal_owner). Empty for any other function.
  std::string script_owner_type(TSNode node, std::string_view kind, std::size_t inherited) {
    if (path_.size() < 2) return {};
    auto is_field = [](TSNode parent, const char* field, TSNode child) {
      TSNode value = field_child(parent, field);
      return !ts_node_is_null(value) && ts_node_eq(value, child);
    };
    TSNode parent = path_.back().node;
    std::string_view parent_kind = ts_node_type(parent);
    std::size_t object_at = path_.size() - 1;  // a method's object literal
    if (kind != "method_definition") {
      if (parent_kind == "assignment_expression" && is_field(parent, "right", node)) {
        TSNode left = field_child(parent, "left");
        if (ts_node_is_null(left) || std::string_view(ts_node_type(left)) != "member_expression") return {};
        TSNode object = field_child(left, "object");
        if (ts_node_is_null(object) || std::string_view(ts_node_type(object)) != "identifier") return {};
        const Local* local = find_local(inherited, bounded_text(object));
        if (!local || local->package || local->type.empty()) return {};
        if (is_script_literal_owner(local->type)) return local->type;
        return local->declared ? script_owner_name(local->type) : std::string();
      }
      if (parent_kind != "pair" || !is_field(parent, "value", node)) return {};
      object_at = path_.size() - 2;
    }
    if (object_at < 1) return {};
    TSNode object = path_[object_at].node;
    TSNode declarator = path_[object_at - 1].node;
    if (std::string_view(ts_node_type(object)) != "object" ||
        std::string_view(ts_node_type(declarator)) != "variable_declarator" || !is_field(declarator, "value", object)) {
      return {};
    }
    if (std::string written = script_annotated_type(field_child(declarator, "type")); !written.empty()) {
      return script_owner_name(written);
    }
    TSNode name = field_child(declarator, "name");
    if (ts_node_is_null(name) || std::string_view(ts_node_type(name)) != "identifier") return {};
    const Local* local = find_local(inherited, bounded_text(name));
    const std::string owner = script_literal_owner(bounded_text(name), line_of(ts_node_start_point(declarator)));
    return local && local->type == owner ? owner : std::string();
  }

  // `Table<TData>` and `ns.Table` name Table.
  static std::string script_owner_name(std::string_view written) {
    written = written.substr(0, written.find('<'));
    if (const std::size_t dot = written.rfind('.'); dot != std::string_view::npos) written.remove_prefix(dot + 1);
    return std::string(written);
  }

  // `state = other` in a function: calls on `state` may reach any object.
  void note_script_reassignment(TSNode node, std::size_t current) {
    TSNode left = field_child(node, "left");
    if (ts_node_is_null(left) || std::string_view(ts_node_type(left)) != "identifier") return;
    const Local* local = find_local(current, bounded_text(left));
    if (local && is_script_literal_owner(local->type)) c_.reassigned_literal_owners.insert(local->type);
  }

  void declare(TSNode node, std::size_t scope) {
    std::string_view kind = ts_node_type(node);
    std::string_view language = c_.language;
    if (c_family_) return declare_c(node, scope, kind);
    if (language == "rust") return declare_rust(node, scope, kind);
    if (script_) return declare_script(node, scope, kind);
    inner_anchor_ = inner_anchor(node, scope);
    if (language == "python") declare_python(node, scope, kind);
    if (language == "go") declare_go(node, scope, kind);
    if (language == "java") declare_java(node, scope, kind);
    if (language == "csharp") declare_csharp(node, scope, kind);
    if (language == "kotlin") declare_kotlin(node, scope);
    inner_anchor_.reset();
  }

  // Receivers found by the callee's own shape: a Rust or c++ field, a
  // Python `self` that is no class's.
  void note_field_and_self_receivers(CodeEdge& edge, std::size_t current) {
    if (rust_) note_rust_field_receiver(edge.target_ref, current);
    if (!python_self_scopes_.empty() && (edge.target_ref.starts_with("self.") || edge.target_ref.starts_with("cls.")) &&
        python_foreign_self(current)) {
      edge.receiver_origin = ReceiverOrigin::local;
    }
    if (c_family_) note_cpp_field_receiver(edge.target_ref, current);
    if (script_ && edge.target_ref.starts_with("this.")) note_script_field_receiver(edge.target_ref);
    if (c_.language == "java") {
      note_java_field_receiver(edge.target_ref, current);
      note_java_anonymous_receiver(edge, current);
    }
    if (c_.language == "python" && edge.target_ref.starts_with("self.") &&
        edge.receiver_origin != ReceiverOrigin::local) {
      note_python_attribute_receiver(edge.target_ref);
      note_python_self_call(edge.target_ref);
    }
  }

  // `self.func(..)` in a method of a class: noted by the class and name,
  // for the call being added.
  void note_python_self_call(std::string_view target) {
    const std::string_view name = target.substr(5);
    if (name.empty() || c_.python_self_calls.size() > 100000 ||
        !std::all_of(name.begin(), name.end(), [](char ch) { return is_name_char(ch); })) {
      return;
    }
    const std::string_view owner = python_method_class(false);
    if (owner.empty()) return;
    std::string key(owner);
    key.push_back('\0');
    key.append(name);
    c_.python_self_calls.emplace_back(c_.edges.size(), std::move(key));
  }

  // ---- python attributes ----
  //
  // `engine: Engine` in a class body, `self.engine: Engine = ..` or
  // `self.engine = Engine(..)` in its methods: a call on `self.engine`
  // from the class's methods is a call on that class.

  // The class whose methods the node being visited is in (nested
  // functions too); empty outside a method. `in_body`: the class body
  // itself, outside any method, is accepted as well.
  std::string_view python_method_class(bool in_body) const {
    bool in_function = false;
    for (std::size_t i = path_.size(); i-- > 0;) {
      const std::string_view kind = ts_node_type(path_[i].node);
      if (kind == "function_definition" || kind == "lambda") in_function = true;
      if (kind != "class_definition") continue;
      if (!in_function && !in_body) return {};
      TSNode name = field_child(path_[i].node, "name");
      return ts_node_is_null(name) ? std::string_view() : bounded_text(name);
    }
    return {};
  }

  // The dotted name a node writes (`Engine`, `parts.Engine`); empty for
  // anything else.
  std::string python_dotted_name(TSNode node) const {
    if (ts_node_is_null(node)) return {};
    const std::string_view kind = ts_node_type(node);
    if (kind != "identifier" && kind != "attribute") return {};
    const std::string_view text = bounded_text(node);
    if (text.empty() || text.size() > 200 ||
        !std::all_of(text.begin(), text.end(), [](char ch) { return is_name_char(ch) || ch == '.'; })) {
      return {};
    }
    return std::string(text);
  }

  static void note_attribute(std::unordered_map<std::string, std::string>& into, std::string key, const std::string& type) {
    auto [it, added] = into.try_emplace(std::move(key), type);
    if (!added && it->second != type) it->second.clear();
  }

  void note_python_attribute(TSNode node) {
    if (c_.python_annotated_attributes.size() + c_.python_made_attributes.size() > 100000) return;
    TSNode left = field_child(node, "left");
    if (ts_node_is_null(left)) return;
    std::string_view attribute;
    const std::string_view left_kind = ts_node_type(left);
    bool in_body = false;
    if (left_kind == "identifier") {
      // A class attribute: only directly in the class body.
      if (path_.size() < 3 || std::string_view(ts_node_type(path_.back().node)) != "expression_statement" ||
          std::string_view(ts_node_type(path_[path_.size() - 2].node)) != "block" ||
          std::string_view(ts_node_type(path_[path_.size() - 3].node)) != "class_definition") {
        return;
      }
      attribute = bounded_text(left);
      in_body = true;
    } else if (left_kind == "attribute") {
      TSNode object = field_child(left, "object");
      TSNode name = field_child(left, "attribute");
      if (ts_node_is_null(object) || ts_node_is_null(name) || bounded_text(object) != "self") return;
      attribute = bounded_text(name);
    } else {
      return;
    }
    const std::string_view owner = python_method_class(in_body);
    if (owner.empty() || attribute.empty()) return;
    std::string key(owner);
    key.push_back('\0');
    key.append(attribute);
    if (!in_body && c_.python_instance_attributes.size() < 100000) {
      c_.python_instance_attributes.insert(key);
      note_python_forwarded_method(key, attribute, field_child(node, "right"));
    }
    if (TSNode type = field_child(node, "type"); !ts_node_is_null(type)) {
      TSNode written = ts_node_named_child_count(type) == 1 ? ts_node_named_child(type, 0) : type;
      note_attribute(c_.python_annotated_attributes, std::move(key), python_dotted_name(written));
      return;
    }
    TSNode value = field_child(node, "right");
    if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) == "none") return;
    if (!in_body && std::string_view(ts_node_type(value)) == "identifier") {
      if (std::optional<std::string> written = python_parameter_type(bounded_text(value))) {
        note_attribute(c_.python_parameter_attributes, std::move(key), *written);
        return;
      }
    }
    // `self.v = v or T()`: what the attribute holds when no value is passed.
    if (std::string_view(ts_node_type(value)) == "boolean_operator" &&
        bounded_text(field_child(value, "operator")) == "or") {
      TSNode fallback = field_child(value, "right");
      if (!ts_node_is_null(fallback) && std::string_view(ts_node_type(fallback)) == "call") value = fallback;
    }
    std::string made;
    if (std::string_view(ts_node_type(value)) == "call") made = python_dotted_name(field_child(value, "function"));
    if (made.starts_with("self.") || made.starts_with("cls.")) made.clear();  // a factory the instance holds
    note_attribute(c_.python_made_attributes, std::move(key), made);
  }

  // The type written for parameter `name` of the innermost function being
  // walked: "?" when written without one, empty when unreadable; nothing
  // when that function has no such parameter.
  std::optional<std::string> python_parameter_type(std::string_view name) const {
    std::size_t i = path_.size();
    while (i > 0 && std::string_view(ts_node_type(path_[i - 1].node)) != "function_definition") --i;
    if (i == 0) return std::nullopt;
    TSNode parameters = field_child(path_[i - 1].node, "parameters");
    if (ts_node_is_null(parameters)) return std::nullopt;
    auto names = [&](TSNode n) { return !ts_node_is_null(n) && bounded_text(n) == name; };
    std::optional<std::string> out;
    for_each_named_child(parameters, [&](TSNode p) {
      if (out) return;
      const std::string_view kind = ts_node_type(p);
      if (kind == "identifier" && names(p)) out = "?";
      if (kind == "default_parameter" && names(field_child(p, "name"))) out = "?";
      if (kind == "typed_parameter" && names(first_child_of_kinds(p, {"identifier"}))) {
        out = python_unaliased(python_type_text(field_child(p, "type")));
      }
      if (kind == "typed_default_parameter" && names(field_child(p, "name"))) {
        out = python_unaliased(python_type_text(field_child(p, "type")));
      }
    });
    return out;
  }

  // `E = KeyPressEvent` (or `mod.KeyPressEvent`) directly at module level,
  // the value's last name capitalised: `event: E` is written with that
  // class. A name assigned again, or annotated, stands for nothing.
  void note_python_module_alias(TSNode node) {
    if (path_.size() < 2 || python_module_aliases_.size() > 10000 ||
        std::string_view(ts_node_type(path_.back().node)) != "expression_statement" ||
        std::string_view(ts_node_type(path_[path_.size() - 2].node)) != "module") {
      return;
    }
    TSNode left = field_child(node, "left");
    if (ts_node_is_null(left) || std::string_view(ts_node_type(left)) != "identifier") return;
    std::string value = ts_node_is_null(field_child(node, "type")) ? python_dotted_name(field_child(node, "right"))
                                                                   : std::string();
    const std::size_t dot = value.rfind('.');
    const char first = value.empty() ? '\0' : value[dot == std::string::npos ? 0 : dot + 1];
    if (!(first >= 'A' && first <= 'Z')) value.clear();
    auto [it, added] = python_module_aliases_.try_emplace(std::string(bounded_text(left)), value);
    if (!added && it->second != value) it->second.clear();
  }

  // The class a written type stands for through a module alias of the
  // file (`E` after `E = KeyPressEvent`); the type itself otherwise.
  std::string python_unaliased(std::string written) const {
    if (python_module_aliases_.empty()) return written;
    auto it = python_module_aliases_.find(written);
    return it == python_module_aliases_.end() || it->second.empty() ? written : it->second;
  }

  // `self.write = self.framer.write`: the attribute whose method of the
  // same name the instance holds; empty when the value is anything else.
  void note_python_forwarded_method(const std::string& key, std::string_view attribute, TSNode value) {
    std::string held;
    if (!ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "attribute") {
      TSNode object = field_child(value, "object");
      TSNode name = field_child(value, "attribute");
      if (!ts_node_is_null(object) && !ts_node_is_null(name) && bounded_text(name) == attribute &&
          std::string_view(ts_node_type(object)) == "attribute") {
        TSNode inner = field_child(object, "object");
        TSNode field = field_child(object, "attribute");
        if (!ts_node_is_null(inner) && !ts_node_is_null(field) && bounded_text(inner) == "self") {
          held = bounded_text(field);
        }
      }
    }
    note_attribute(c_.python_forwarded_methods, key, held);
  }

  // A function defined directly in a class body (decorated or not).
  void note_python_method(TSNode node) {
    if (c_.python_own_methods.size() > 100000) return;
    std::size_t at = path_.size();
    if (at > 0 && std::string_view(ts_node_type(path_[at - 1].node)) == "decorated_definition") --at;
    if (at < 2 || std::string_view(ts_node_type(path_[at - 1].node)) != "block" ||
        std::string_view(ts_node_type(path_[at - 2].node)) != "class_definition") {
      return;
    }
    TSNode owner = field_child(path_[at - 2].node, "name");
    TSNode name = field_child(node, "name");
    if (ts_node_is_null(owner) || ts_node_is_null(name)) return;
    c_.python_own_methods.emplace_back(bounded_text(owner), bounded_text(name));
  }

  // A class of the file by name, and whether its head names a base.
  void note_python_class(TSNode node) {
    if (c_.python_classes.size() > 100000) return;
    TSNode name = field_child(node, "name");
    if (ts_node_is_null(name)) return;
    TSNode bases = field_child(node, "superclasses");
    const bool derived = !ts_node_is_null(bases) && ts_node_named_child_count(bases) > 0;
    auto [it, added] = c_.python_classes.try_emplace(std::string(bounded_text(name)), derived);
    if (!added) it->second = it->second || derived;
  }

  // `self.engine.start`: the attribute's class and name, for the call being added.
  void note_python_attribute_receiver(std::string_view target) {
    if (c_.python_attribute_calls.size() > 100000) return;
    std::string_view rest = target.substr(5);
    std::size_t i = 0;
    while (i < rest.size() && is_name_char(rest[i])) ++i;
    const std::string_view attribute = rest.substr(0, i);
    rest.remove_prefix(i);
    if (attribute.empty() || !rest.starts_with('.') || !one_member(rest.substr(1)) || rest.size() < 2) return;
    const std::string_view owner = python_method_class(false);
    if (owner.empty()) return;
    std::string key(owner);
    key.push_back('\0');
    key.append(attribute);
    c_.python_attribute_calls.emplace_back(c_.edges.size(), std::move(key));
  }

  // ---- script class fields ----
  //
  // `doc: Document` or `#pool = new Pool()` in a class body, or a
  // constructor's parameter property (`constructor(private doc: Document)`):
  // a call on `this.doc` from the class's methods is a call on that type.

  // The class a script name is read in, by its own name; empty for an
  // unnamed class.
  std::string_view script_class_name(TSNode owner) const {
    const std::string_view kind = ts_node_type(owner);
    if (kind != "class_declaration" && kind != "class" && kind != "abstract_class_declaration") return {};
    TSNode name = field_child(owner, "name");
    return ts_node_is_null(name) ? std::string_view() : bounded_text(name);
  }

  // The class whose instance `this` is at the node being visited: through
  // arrow functions up to a method or field of the class; none inside a
  // plain function or an object literal's method, which have a `this` of
  // their own.
  std::string_view script_this_class() const {
    for (std::size_t i = path_.size(); i-- > 1;) {
      const std::string_view kind = ts_node_type(path_[i].node);
      if (kind == "class_body") return script_class_name(path_[i - 1].node);
      if (kind == "method_definition" && std::string_view(ts_node_type(path_[i - 1].node)) != "class_body") return {};
      if (kind == "function_expression" || kind == "function_declaration" || kind == "function" ||
          kind == "generator_function" || kind == "generator_function_declaration") {
        return {};
      }
    }
    return {};
  }

  void note_script_field(TSNode node, std::string_view kind) {
    if (c_.script_field_types.size() > 100000 || path_.size() < 2) return;
    std::string_view owner;
    TSNode name{};
    std::string type;
    if (kind == "public_field_definition" || kind == "field_definition") {
      if (std::string_view(ts_node_type(path_.back().node)) != "class_body") return;
      owner = script_class_name(path_[path_.size() - 2].node);
      name = field_child(node, kind == "field_definition" ? "property" : "name");
      type = script_annotated_type(field_child(node, "type"));
      TSNode value = field_child(node, "value");
      if (type.empty() && !ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "new_expression") {
        type = type_text(field_child(value, "constructor"));
      }
      // `parts = make()` holds what make returns, whatever a method assigns later.
      if (type.empty() && !ts_node_is_null(value) && !script_empty_value(value) && !owner.empty() &&
          !ts_node_is_null(name)) {
        std::string key(owner);
        key.push_back('\0');
        key.append(bounded_text(name));
        c_.script_assigned_field_types[std::move(key)].clear();
      }
    } else {
      // A parameter property: a modifier before the name of a constructor's parameter.
      if (path_.size() < 4 || std::string_view(ts_node_type(path_.back().node)) != "formal_parameters") return;
      TSNode method = path_[path_.size() - 2].node;
      TSNode method_name = field_child(method, "name");
      if (std::string_view(ts_node_type(method)) != "method_definition" || ts_node_is_null(method_name) ||
          bounded_text(method_name) != "constructor" ||
          std::string_view(ts_node_type(path_[path_.size() - 3].node)) != "class_body") {
        return;
      }
      bool property = false;
      for (uint32_t i = 0, n = ts_node_child_count(node); i < n && !property; ++i) {
        const std::string_view child = ts_node_type(ts_node_child(node, i));
        property = child == "accessibility_modifier" || child == "readonly";
      }
      if (!property) return;
      owner = script_class_name(path_[path_.size() - 4].node);
      name = field_child(node, "pattern");
      type = script_annotated_type(field_child(node, "type"));
    }
    if (owner.empty() || ts_node_is_null(name)) return;
    const std::string_view name_kind = ts_node_type(name);
    if (name_kind != "property_identifier" && name_kind != "private_property_identifier" && name_kind != "identifier") {
      return;
    }
    std::string key(owner);
    key.push_back('\0');
    key.append(bounded_text(name));
    auto [it, added] = c_.script_field_types.try_emplace(std::move(key), type);
    if (!added && it->second != type) it->second.clear();
  }

  // `class TextView extends NodeView {`: the base a plain name gives.
  void note_script_class_base(TSNode node) {
    const std::string_view name = script_class_name(node);
    if (name.empty() || c_.script_class_bases.size() > 100000) return;
    std::string base;
    for (uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
      TSNode heritage = ts_node_named_child(node, i);
      if (std::string_view(ts_node_type(heritage)) != "class_heritage") continue;
      for (uint32_t j = 0, m = ts_node_named_child_count(heritage); j < m; ++j) {
        TSNode part = ts_node_named_child(heritage, j);
        if (std::string_view(ts_node_type(part)) == "extends_clause") part = field_child(part, "value");
        if (!ts_node_is_null(part) && std::string_view(ts_node_type(part)) == "identifier") base = bounded_text(part);
        break;
      }
      break;
    }
    auto [it, added] = c_.script_class_bases.try_emplace(std::string(name), base);
    if (!added && it->second != base) it->second.clear();
  }

  // `null` or `undefined`: a value no call is made on.
  bool script_empty_value(TSNode value) const {
    const std::string_view kind = ts_node_type(value);
    return kind == "null" || kind == "undefined" || (kind == "identifier" && bounded_text(value) == "undefined");
  }

  // `A.prototype` (or, with `member`, `A.prototype.m`): A; else empty.
  std::string_view script_prototype_of(TSNode left, bool member) const {
    if (ts_node_is_null(left) || std::string_view(ts_node_type(left)) != "member_expression") return {};
    if (member) {
      left = field_child(left, "object");
      if (ts_node_is_null(left) || std::string_view(ts_node_type(left)) != "member_expression") return {};
    }
    TSNode object = field_child(left, "object");
    TSNode property = field_child(left, "property");
    if (ts_node_is_null(object) || ts_node_is_null(property) || bounded_text(property) != "prototype" ||
        std::string_view(ts_node_type(object)) != "identifier") {
      return {};
    }
    return bounded_text(object);
  }

  // Whose instance `this` is at the node being visited: a class's (through
  // arrow functions up to its methods), a constructor function's (`function
  // A() {`), or that of the constructor a function is set on as a prototype
  // method (`A.prototype.m = function () {`, `A.prototype = { m() {` ).
  // Empty in any other function, which has a `this` of its own.
  std::string_view script_this_owner() const {
    for (std::size_t i = path_.size(); i-- > 1;) {
      TSNode node = path_[i].node;
      const std::string_view kind = ts_node_type(node);
      if (kind == "class_body") return script_class_name(path_[i - 1].node);
      if (kind == "function_declaration" || kind == "generator_function_declaration") {
        TSNode name = field_child(node, "name");
        return ts_node_is_null(name) ? std::string_view() : bounded_text(name);
      }
      const bool method = kind == "method_definition";
      if (!method && kind != "function_expression" && kind != "function" && kind != "generator_function") continue;
      const std::string_view parent_kind = ts_node_type(path_[i - 1].node);
      if (method && parent_kind == "class_body") continue;
      if (!method && parent_kind == "assignment_expression") {
        return script_prototype_of(field_child(path_[i - 1].node, "left"), true);
      }
      // A member of an object literal assigned to `A.prototype`.
      const std::size_t object_at = method ? i - 1 : i - 2;
      if ((!method && (i < 3 || parent_kind != "pair")) || object_at < 1 ||
          std::string_view(ts_node_type(path_[object_at].node)) != "object" ||
          std::string_view(ts_node_type(path_[object_at - 1].node)) != "assignment_expression") {
        return {};
      }
      return script_prototype_of(field_child(path_[object_at - 1].node, "left"), false);
    }
    return {};
  }

  // `this.source = new CodeGen(..)` in a method of its owner (see
  // script_this_owner): the field holds a CodeGen while every such
  // assignment of the owner constructs that class; `null` and `undefined`
  // are no other value, anything else is.
  void note_script_field_assignment(TSNode node) {
    if (c_.script_assigned_field_types.size() > 100000) return;
    TSNode left = field_child(node, "left");
    if (ts_node_is_null(left) || std::string_view(ts_node_type(left)) != "member_expression") return;
    TSNode object = field_child(left, "object");
    TSNode property = field_child(left, "property");
    if (ts_node_is_null(object) || ts_node_is_null(property) || std::string_view(ts_node_type(object)) != "this") {
      return;
    }
    const std::string_view property_kind = ts_node_type(property);
    if (property_kind != "property_identifier" && property_kind != "private_property_identifier") return;
    TSNode value = field_child(node, "right");
    if (ts_node_is_null(value) || script_empty_value(value)) return;
    const std::string_view owner = script_this_owner();
    if (owner.empty()) return;
    // `new T(..)` of a plain name; `new exports.T()`, `new ns.T()`: untyped.
    std::string type;
    if (std::string_view(ts_node_type(value)) == "new_expression") {
      TSNode constructor = field_child(value, "constructor");
      if (!ts_node_is_null(constructor) && std::string_view(ts_node_type(constructor)) == "identifier") {
        type = bounded_text(constructor);
      }
    }
    std::string key(owner);
    key.push_back('\0');
    key.append(bounded_text(property));
    auto [it, added] = c_.script_assigned_field_types.try_emplace(std::move(key), type);
    if (!added && it->second != type) it->second.clear();
  }

  // `this.doc.f`, `this.#pool?.f`: the field's class and name, for the
  // call being added.
  void note_script_field_receiver(std::string_view target) {
    if (c_.script_field_calls.size() > 100000) return;
    std::string_view rest = target.substr(5);
    std::size_t i = rest.starts_with('#') ? 1 : 0;
    while (i < rest.size() && (is_name_char(rest[i]) || rest[i] == '$')) ++i;
    const std::string_view field = rest.substr(0, i);
    rest.remove_prefix(i);
    if (field.empty() || field == "#" || !drop_member_access(rest) || rest.empty() || !one_member(rest)) return;
    const std::string_view owner = script_this_owner();
    if (owner.empty()) return;
    std::string key(owner);
    key.push_back('\0');
    key.append(field);
    c_.script_field_calls.emplace_back(c_.edges.size(), std::move(key));
  }

  // The length of the name the callee starts with.
  static std::size_t leading_name_length(std::string_view target) {
    std::size_t i = 0;
    while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) || target[i] == '_' ||
                                 target[i] == '$' || static_cast<unsigned char>(target[i]) >= 0x80)) {
      ++i;
    }
    return i;
  }

  // A receiver a package gave: a script's package, or in go a value a
  // package's call returned, with that package's name. True when decided.
  bool note_package_receiver(CodeEdge& edge, const Local* receiver, std::size_t current, std::string_view first) {
    if (script_ && (receiver ? receiver->package : package_name(current, first))) {
      edge.receiver_origin = ReceiverOrigin::package;
      return true;
    }
    if (receiver && receiver->package && c_.language == "go") {
      edge.callee_is_local = true;
      edge.receiver_origin = ReceiverOrigin::package;
      edge.receiver_type = receiver->type;
      return true;
    }
    // rust: a local a chain on a typed value made: as that chain.
    if (receiver && receiver->package && rust_) {
      edge.callee_is_local = true;
      edge.receiver_origin = ReceiverOrigin::package;
      edge.receiver_type = receiver->type;
      edge.receiver_type_declared = true;
      return true;
    }
    return false;
  }

  // go: a chain on a local whose written type is another package's (`r
  // *http.Request`: `r.Context().Value(k)`), or a call through a field whose
  // written type is (`l.buf.String()` with `buf *bytes.Buffer` in the
  // local's struct of this file): a value of that package, as one a call
  // on the package returned; through a field of this package's type, a
  // call on that type. True when decided.
  bool note_go_package_chain(CodeEdge& edge, const Local& receiver, std::string_view rest) {
    // A generic type's methods may return its type argument, of any package.
    if (!receiver.declared || receiver.type.find('[') != std::string::npos) return false;
    std::string package;
    if (!one_member(rest)) package = go_local_package(receiver);
    if (package.empty() && is_identifier(receiver.type)) {
      const std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos || dot == 0 || !one_member(rest.substr(dot + 1))) return false;
      std::string key = receiver.type;
      key.push_back('\0');
      key.append(rest.substr(0, dot));
      auto it = go_field_types_.find(key);
      if (it == go_field_types_.end()) return false;
      if (it->second.find('[') != std::string::npos) return false;
      package = go_local_package(Local{it->second, true});
      // A field of this package's type: a call on that type.
      if (package.empty() && is_identifier(it->second)) {
        edge.callee_is_local = true;
        edge.receiver_type = it->second;
        edge.receiver_type_declared = true;
        return true;
      }
    }
    if (package.empty()) return false;
    edge.callee_is_local = true;
    edge.receiver_origin = ReceiverOrigin::package;
    edge.receiver_type = std::move(package);
    return true;
  }

  // go: `new(big.Int).Mul(a, b)`: a value of the type written, another
  // package's as one a call on that package returned. True when decided.
  bool note_go_new_receiver(CodeEdge& edge, std::string_view rest) {
    if (!rest.starts_with("(")) return false;
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return false;
    std::string_view type = rest.substr(1, close - 1);
    std::string_view member = rest.substr(close + 1);
    if (!member.starts_with(".") || !one_member(member.substr(1))) return false;
    const std::string package = go_local_package(Local{std::string(type), true});
    if (!package.empty()) {
      edge.callee_is_local = true;
      edge.receiver_origin = ReceiverOrigin::package;
      edge.receiver_type = package;
      return true;
    }
    if (!is_identifier(type)) return false;
    edge.callee_is_local = true;
    edge.receiver_type = std::string(type);
    edge.receiver_type_declared = true;
    return true;
  }

  // go: `round.value.Sign()` on a local of unwritten type, where every
  // struct of this file with a field of that name writes it with one other
  // package's type (`value *big.Int`): a value of that package. True when
  // decided.
  bool note_go_field_chain(CodeEdge& edge, std::string_view rest) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || !one_member(rest.substr(0, dot)) ||
        !one_member(rest.substr(dot + 1))) {
      return false;
    }
    const std::string_view field = rest.substr(0, dot);
    std::string package;
    for (const auto& [key, type] : go_field_types_) {
      const std::size_t cut = key.find('\0');
      if (cut == std::string::npos || std::string_view(key).substr(cut + 1) != field) continue;
      if (type.find('[') != std::string::npos) return false;
      std::string own = go_local_package(Local{type, true});
      if (own.empty() || (!package.empty() && own != package)) return false;
      package = std::move(own);
    }
    if (package.empty()) return false;
    edge.callee_is_local = true;
    edge.receiver_origin = ReceiverOrigin::package;
    edge.receiver_type = std::move(package);
    return true;
  }

  // ---- java fields ----
  //
  // `private List<Result> parts;` in a class body: a call on `parts` or
  // `this.parts` in the class's own methods is typed by it once the file is
  // walked (a field may be declared below its use). Classes written inside
  // an expression (anonymous) keep none.

  // The name of the class whose body holds the node being visited, through
  // its methods and lambdas; empty inside an anonymous class.
  std::string_view java_enclosing_class() const {
    for (std::size_t i = path_.size(), depth = 0; i > 1 && depth < 64; --i, ++depth) {
      const std::string_view kind = ts_node_type(path_[i - 1].node);
      if (kind != "class_body" && kind != "enum_body" && kind != "interface_body") continue;
      TSNode owner = path_[i - 2].node;
      const std::string_view owner_kind = ts_node_type(owner);
      if (owner_kind == "object_creation_expression" || owner_kind == "enum_constant") return {};
      return bounded_text(field_child(owner, "name"));
    }
    return {};
  }

  // The class an anonymous class's body extends (`Binding` of `new
  // Binding<T>() { .. }`), when the node being visited is in that body
  // (through its methods and lambdas) and the body declares no method
  // `name` of its own; else empty.
  std::string java_anonymous_base(std::string_view name) const {
    for (std::size_t i = path_.size(), depth = 0; i > 1 && depth < 64; --i, ++depth) {
      const std::string_view kind = ts_node_type(path_[i - 1].node);
      if (kind != "class_body" && kind != "enum_body" && kind != "interface_body") continue;
      TSNode owner = path_[i - 2].node;
      if (std::string_view(ts_node_type(owner)) != "object_creation_expression") return {};
      TSNode body = path_[i - 1].node;
      const std::uint32_t count = ts_node_named_child_count(body);
      for (std::uint32_t k = 0; k < count && k < 4096; ++k) {
        TSNode member = ts_node_named_child(body, k);
        if (std::string_view(ts_node_type(member)) != "method_declaration") continue;
        if (bounded_text(field_child(member, "name")) == name) return {};
      }
      return script_owner_name(bounded_text(field_child(owner, "type")));
    }
    return {};
  }

  // `bind(x)`, `this.bind(x)` or `super.bind(x)` in an anonymous class's
  // body: a call on the class it extends before the classes around it.
  void note_java_anonymous_receiver(CodeEdge& edge, std::size_t current) {
    if (!edge.receiver_type.empty() || edge.callee_is_local) return;
    std::string_view target = edge.target_ref;
    if (target.starts_with("this.")) {
      target.remove_prefix(5);
    } else if (target.starts_with("super.")) {
      target.remove_prefix(6);
    }
    if (target.empty() || leading_name_length(target) != target.size()) return;
    if (target == edge.target_ref && find_local(current, target)) return;
    std::string base = java_anonymous_base(target);
    if (base.empty() || base == target) return;  // `new Base(..) { .. }` itself
    edge.receiver_type = std::move(base);
    edge.receiver_type_declared = true;
  }

  void note_java_field(TSNode node) {
    if (c_.script_field_types.size() > 100000 || path_.empty()) return;
    const std::string_view body = ts_node_type(path_.back().node);
    if (body != "class_body" && body != "enum_body") return;
    const std::string_view owner = java_enclosing_class();
    const std::string type = type_text(field_child(node, "type"));
    if (owner.empty()) return;
    for_each_field_child(node, "declarator", [&](TSNode declarator) {
      const std::string_view name = bounded_text(field_child(declarator, "name"));
      if (name.empty()) return;
      std::string key(owner);
      key.push_back('\0');
      key.append(name);
      auto [it, added] = c_.script_field_types.try_emplace(std::move(key), type);
      if (!added && it->second != type) it->second.clear();
    });
  }

  // java: a record's components are its fields, typed as written.
  void note_java_record_components(TSNode node) {
    const std::string_view owner = bounded_text(field_child(node, "name"));
    TSNode components = field_child(node, "parameters");
    if (owner.empty() || ts_node_is_null(components)) return;
    for_each_named_child(components, [&](TSNode component) {
      if (c_.script_field_types.size() > 100000 ||
          std::string_view(ts_node_type(component)) != "formal_parameter") {
        return;
      }
      const std::string_view name = bounded_text(field_child(component, "name"));
      if (name.empty()) return;
      std::string key(owner);
      key.push_back('\0');
      key.append(name);
      std::string type = type_text(field_child(component, "type"));
      auto [it, added] = c_.script_field_types.try_emplace(std::move(key), type);
      if (!added && it->second != type) it->second.clear();
    });
  }

  // `parts.get(i)` where `parts` is no parameter or local, or
  // `this.parts.get(i)`: the field's class and name, for the call being
  // added.
  void note_java_field_receiver(std::string_view target, std::size_t current) {
    if (c_.script_field_calls.size() > 100000) return;
    const bool through_this = target.starts_with("this.");
    if (through_this) target.remove_prefix(5);
    const std::size_t i = leading_name_length(target);
    if (i == 0 || i >= target.size() || target[i] != '.' || !one_member(target.substr(i + 1))) return;
    const std::string_view field = target.substr(0, i);
    if (!through_this && find_local(current, field)) return;
    const std::string_view owner = java_enclosing_class();
    if (owner.empty()) return;
    std::string key(owner);
    key.push_back('\0');
    key.append(field);
    c_.script_field_calls.emplace_back(c_.edges.size(), std::move(key));
  }

  // Drops the member access (`?.`, `->`, `.`) at the front; false without one.
  static bool drop_member_access(std::string_view& rest) {
    if (rest.starts_with("?.")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("->")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with(".")) {
      rest.remove_prefix(1);
    } else {
      return false;
    }
    return true;
  }

  // One member after the receiver, no chain; c++ template arguments after
  // it (`p.get<int>`) are no chain.
  bool one_member(std::string_view rest) const {
    if (c_family_ && rest.ends_with('>')) rest = rest.substr(0, rest.find('<'));
    for (char ch : rest) {
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || static_cast<unsigned char>(ch) >= 0x80)) {
        return false;
      }
    }
    return true;
  }

  // The receiver's type as the local holding it gives it; `access` is the
  // first byte of the member access.
  void type_by_local(CodeEdge& edge, const Local& receiver, std::string_view rest, char access, std::size_t current) {
    // go: `err.Error()`, `buf.String()` on a local without a written type:
    // the builtin `error` or fmt's `Stringer` method, whatever it holds.
    if (go_call_without_arguments_ && receiver.type.empty() && (rest == "Error" || rest == "String")) {
      edge.receiver_origin = ReceiverOrigin::local;
      return;
    }
    // c++: `p.reset()` on a smart pointer is the pointer's own method, not
    // the pointee's.
    if (!receiver.smart_pointer.empty() && access == '.') {
      edge.receiver_type = std::string(receiver.smart_pointer);
      edge.receiver_type_declared = true;
      return;
    }
    if (!receiver.type.empty()) {
      edge.receiver_type = receiver.type;
      edge.receiver_type_declared = receiver.declared;
      if (c_family_ && receiver.declared && is_identifier(receiver.type)) note_alias_receiver(current);
    }
    if (script_) edge.receiver_origin = ReceiverOrigin::local;
    if (script_ && receiver.type.empty() && !receiver.callback_of.empty()) {
      edge.receiver_type = receiver.callback_of;
      edge.receiver_origin = ReceiverOrigin::callback;
    }
  }

  // script: a chain on a parameter or local with a written type
  // (`sel.$anchor.start(d)` on `sel: Selection`) calls on a value read off
  // a T: origin `package`, with T as the type the value was read off.
  void note_script_typed_chain(CodeEdge& edge, const Local& receiver) {
    if (!receiver.declared || receiver.type.empty()) return;
    edge.receiver_origin = ReceiverOrigin::package;
    edge.receiver_type = receiver.type;
    edge.receiver_type_declared = true;
  }

  // rust: whether `name` is a type parameter of the functions or the impl
  // around.
  bool rust_type_parameter(std::string_view name) const {
    bool found = false;
    for (std::size_t i = path_.size(); i-- > 0 && !found;) {
      TSNode owner = path_[i].node;
      const std::string_view owner_kind = ts_node_type(owner);
      if (owner_kind != "function_item" && owner_kind != "impl_item") continue;
      for_each_named_child(owner, [&](TSNode part) {
        if (std::string_view(ts_node_type(part)) != "type_parameters") return;
        for_each_named_child(part, [&](TSNode parameter) {
          TSNode declared = field_child(parameter, "name");
          if (!ts_node_is_null(declared) && bounded_text(declared) == name) found = true;
        });
      });
      if (owner_kind == "impl_item") break;
    }
    return found;
  }

  // rust: `self.m()` in an impl for one of its own type parameters
  // (`impl<T: Update + FixedOutput> Mac for T`): the traits its bounds
  // name, and those the method's `where Self: FixedOutputReset` adds,
  // joined by `+`, as the receiver's written type.
  void note_rust_bounded_self(CodeEdge& edge) const {
    TSNode function{};
    for (std::size_t i = path_.size(); i-- > 0;) {
      TSNode owner = path_[i].node;
      if (ts_node_is_null(function) && std::string_view(ts_node_type(owner)) == "function_item") function = owner;
      if (std::string_view(ts_node_type(owner)) != "impl_item") continue;
      TSNode type = field_child(owner, "type");
      if (ts_node_is_null(type) || std::string_view(ts_node_type(type)) != "type_identifier") return;
      const std::string_view name = bounded_text(type);
      bool parameter = false;
      for_each_named_child(field_child(owner, "type_parameters"), [&](TSNode declared) {
        TSNode declared_name = field_child(declared, "name");
        if (!ts_node_is_null(declared_name) && bounded_text(declared_name) == name) parameter = true;
      });
      if (!parameter) return;
      RustBounds seen;
      take_rust_generic_bounds(owner, name, seen);
      if (!ts_node_is_null(function)) take_rust_generic_bounds(function, "Self", seen);
      std::string joined;
      for (const std::string& bound : seen.all) joined.append(joined.empty() ? "" : "+").append(bound);
      if (joined.empty()) return;
      edge.receiver_type = std::move(joined);
      edge.receiver_type_declared = true;
      return;
    }
  }

  // rust: a chain on a parameter or local with a written type
  // (`metadata.fields().field(..)` on `metadata: &Metadata`) calls on a
  // value reached from a T: origin `package`, with T. A field of a struct
  // of this file typed later replaces both. A type parameter (`T`), which
  // an untyped `let (task, ..) = ..` may shadow, notes nothing.
  void note_rust_typed_chain(CodeEdge& edge, const Local& receiver) const {
    if (!receiver.declared || receiver.type.empty() || !edge.receiver_type.empty()) return;
    if (rust_type_parameter(receiver.type)) return;
    edge.receiver_origin = ReceiverOrigin::package;
    edge.receiver_type = receiver.type;
    edge.receiver_type_declared = true;
  }

  // java: a chain on a parameter or local with a written type
  // (`entry.getKey().getPosition()` on `Map.Entry<Marker, Item> entry`)
  // calls on a value reached from a T: origin `package`, with T.
  static void note_java_typed_chain(CodeEdge& edge, const Local& receiver) {
    if (!receiver.declared || receiver.type.empty()) return;
    edge.receiver_origin = ReceiverOrigin::package;
    edge.receiver_type = receiver.type;
    edge.receiver_type_declared = true;
  }

  // A bare call of a parameter or local, or a member call on one with a
  // written type (`engine.start`, `engine->start`, `engine?.start`).
  void note_receiver(CodeEdge& edge, std::size_t current) {
    note_field_and_self_receivers(edge, current);
    if (c_.language == "python") note_python_later_receiver(edge, current);
    if (rust_ && edge.target_ref.starts_with("self.") && edge.target_ref.size() > 5 &&
        one_member(std::string_view(edge.target_ref).substr(5))) {
      note_rust_bounded_self(edge);
    }
    if (locals_.empty() && callback_locals_.empty() && inner_locals_.empty() && module_packages_.empty() &&
        module_types_.empty()) {
      return;
    }
    std::string_view target = edge.target_ref;
    const std::size_t i = leading_name_length(target);
    if (i == 0) return;
    const std::string_view first = target.substr(0, i);
    if (i == target.size()) {
      if (rust_ && !rust_self_named_lets_.empty() && in_own_initializer(first)) return;
      if (find_local(current, first) || (script_ && package_name(current, first))) edge.callee_is_local = true;
      return;
    }
    const Local* receiver = find_local(current, first);
    if (receiver && receiver->this_alias) {
      std::string_view rest = target.substr(i);
      if (first != "self" && drop_member_access(rest) && one_member(rest)) {
        edge.receiver_origin = ReceiverOrigin::this_alias;
      }
      return;
    }
    if (note_package_receiver(edge, receiver, current, first)) return;
    std::string_view rest = target.substr(i);
    if (!receiver && c_.language == "go" && first == "new" && note_go_new_receiver(edge, rest)) return;
    if (!drop_member_access(rest)) return;
    if (receiver && c_.language == "go" && note_go_package_chain(edge, *receiver, rest)) return;
    if (receiver && !receiver->declared && receiver->held.empty() && c_.language == "go" &&
        note_go_field_chain(edge, rest)) {
      return;
    }
    // A receiver held by a parameter or local is no module or type name.
    edge.callee_is_local = find_local(current, first) != nullptr;
    if (receiver && c_.language == "cpp") note_cpp_local_field_receiver(*receiver, rest, current);
    if (!one_member(rest)) {
      if (script_ && receiver) note_script_typed_chain(edge, *receiver);
      if (rust_ && receiver) note_rust_typed_chain(edge, *receiver);
      if (receiver && c_.language == "java") note_java_typed_chain(edge, *receiver);
      return;
    }
    if (!receiver && script_ && !module_types_.empty()) {
      if (auto it = module_types_.find(std::string(first)); it != module_types_.end()) {
        edge.receiver_type = it->second;
        edge.receiver_type_declared = true;
        return;
      }
    }
    if (!receiver) return;
    type_by_local(edge, *receiver, rest, target[i], current);
  }

  // python: a name a function binds anywhere in its body is its local
  // for the whole body, and a function nested in it sees it too, wherever
  // the binding stands (`def done(): fut.cancel()` above `fut: Future =
  // Future()`). A call on a name no binding above it declares is typed
  // once the walk has seen every binding.
  struct LaterReceiver {
    std::size_t edge = 0;
    std::size_t scope = 0;
    std::string first;
    std::string rest;
    char access = '.';
  };

  void note_python_later_receiver(const CodeEdge& edge, std::size_t current) {
    if (current == 0 || python_later_.size() >= 100000) return;
    const std::string_view target = edge.target_ref;
    const std::size_t i = leading_name_length(target);
    if (i == 0 || find_local(current, target.substr(0, i))) return;
    python_later_.push_back(LaterReceiver{c_.edges.size(), current, std::string(target.substr(0, i)),
                                          std::string(target.substr(i)), i < target.size() ? target[i] : '.'});
  }

  // A parameter or local of the functions around `scope`, as the whole
  // walk declared it.
  const Local* function_local(std::size_t scope, std::string_view name) {
    for (std::size_t k = scope, depth = 0; depth < 64; ++depth) {
      if (key_is_function_[k]) {
        local_key_.assign(name).push_back('\0');
        append_number(local_key_, k);
        if (auto it = locals_.find(local_key_); it != locals_.end()) return &it->second;
      }
      if (k == 0) break;
      k = parent_key_[k];
    }
    return nullptr;
  }

  void type_python_later_receivers() {
    for (const LaterReceiver& later : python_later_) {
      if (later.edge >= c_.edges.size()) continue;
      const Local* local = function_local(later.scope, later.first);
      if (!local) continue;
      CodeEdge& edge = c_.edges[later.edge];
      edge.callee_is_local = true;
      std::string_view rest = later.rest;
      if (rest.empty() || !drop_member_access(rest) || !one_member(rest)) continue;
      type_by_local(edge, *local, rest, later.access, later.scope);
    }
    python_later_.clear();
  }

  // ---- c++ type aliases ----
  //
  // `using node_type = btree_node<Params>;` and `typedef Impl Handle;` in a
  // function, a class or at namespace scope: a local written as the alias
  // is typed by the aliased type once the file is walked. Looked up in the
  // functions around the call, then the classes around it (an out-of-line
  // method's by its qualifier) and their bases in this file, then the
  // file's namespaces (one scope: two different aliases of one name there
  // cancel out). An alias of a template parameter, or of anything but a
  // plain name, leaves the type as written.

  // The name of a class, struct or union specifier (`hash<Foo>` gives hash,
  // `A::B` gives B); empty for none.
  std::string_view class_name(TSNode specifier) const {
    TSNode name = field_child(specifier, "name");
    for (int guard = 0; guard < 4 && !ts_node_is_null(name); ++guard) {
      std::string_view kind = ts_node_type(name);
      if (kind == "type_identifier") return bounded_text(name);
      name = field_child(name, "name");
    }
    return {};
  }

  static bool is_class_kind(std::string_view kind) {
    return kind == "class_specifier" || kind == "struct_specifier" || kind == "union_specifier";
  }

  // The template parameters declared around the node being visited; with
  // `type_without_default`, only type parameters that have no default.
  bool template_parameter(std::string_view name, bool type_without_default = false) const {
    for (std::size_t i = path_.size(); i-- > 0;) {
      TSNode node = path_[i].node;
      if (std::string_view(ts_node_type(node)) != "template_declaration") continue;
      TSNode parameters = field_child(node, "parameters");
      if (ts_node_is_null(parameters)) continue;
      bool found = false;
      for_each_named_child(parameters, [&](TSNode parameter) {
        if (type_without_default) {
          const std::string_view kind = ts_node_type(parameter);
          if (kind != "type_parameter_declaration" && kind != "variadic_type_parameter_declaration") return;
        }
        TSNode declared = type_without_default ? first_child_of_kinds(parameter, {"type_identifier"})
                                               : first_child_of_kinds(parameter, {"type_identifier", "identifier"});
        if (!ts_node_is_null(declared) && bounded_text(declared) == name) found = true;
      });
      if (found) return true;
    }
    return false;
  }

  // The scope key of a function's aliases: "\x01" and the function's key
  // index (no class name starts so).
  static std::string function_alias_scope(std::size_t key) {
    std::string scope("\x01");
    append_number(scope, key);
    return scope;
  }

  void note_type_alias(TSNode node, std::string_view kind, std::size_t current) {
    if (c_.type_aliases.size() > 100000) return;
    // The owner: the innermost function's key, or class, else the file ("").
    std::string owner;
    if (inside_function_body()) {
      std::size_t k = current;
      for (std::size_t depth = 0; depth < 64 && !key_is_function_[k] && k != 0; ++depth) k = parent_key_[k];
      if (!key_is_function_[k]) return;
      owner = function_alias_scope(k);
    } else {
      bool in_class = false;
      for (std::size_t i = path_.size(); i-- > 0 && !in_class;) {
        if (!is_class_kind(ts_node_type(path_[i].node))) continue;
        in_class = true;
        owner = class_name(path_[i].node);
      }
      if (in_class && owner.empty()) return;  // an unnamed class's
    }
    TSNode alias{};
    TSNode type = field_child(node, "type");
    if (kind == "alias_declaration") {
      alias = field_child(node, "name");
    } else {
      alias = field_child(node, "declarator");
      std::string_view type_kind = ts_node_is_null(type) ? std::string_view() : ts_node_type(type);
      if (is_class_kind(type_kind)) type = ts_node_is_null(field_child(type, "body")) ? field_child(type, "name") : TSNode{};
    }
    if (ts_node_is_null(alias) || ts_node_is_null(type) ||
        std::string_view(ts_node_type(alias)) != "type_identifier") {
      return;
    }
    std::string aliased = type_text(type);
    if (!aliased.empty()) {
      const std::size_t head = aliased.find_first_of(":<");
      if (template_parameter(std::string_view(aliased).substr(0, head))) aliased.clear();
    }
    note_dependent_alias(bounded_text(alias), bounded_text(type));
    // `typedef typename index_node_type::impl_type node_impl_type;`: a
    // member type of what the name before `::` stands for, kept apart for
    // member_type_path (empty where that name is a template parameter).
    if (aliased.empty()) {
      std::string_view written = trim_unicode(bounded_text(type));
      if (written.starts_with("typename") && written.size() > 8 && !is_name_char(written[8])) {
        std::string member = clean_written_type(written.substr(8));
        const std::vector<std::string_view> segments = class_path_segments(member);
        if (segments.size() < 2 || template_parameter(segments.front())) member.clear();
        std::string key = owner;
        key.push_back('\0');
        key.append(bounded_text(alias));
        auto [it, added] = c_.member_type_aliases.try_emplace(std::move(key), member);
        if (!added && it->second != member) it->second.clear();
      }
    }
    if (!owner.empty() && !owner.starts_with('\x01') && c_.class_scope_aliases.size() < 20000) {
      c_.class_scope_aliases.push_back({owner, std::string(bounded_text(alias)), receiver_scopes(current)});
    }
    // Every declaration is kept as well: those at file or namespace scope
    // for the files that include this one, all for the names this file
    // decides itself.
    if (c_.scope_type_aliases.size() < 20000) {
      c_.scope_type_aliases.push_back(TypeAlias{std::string(bounded_text(alias)), aliased, owner.empty()});
    }
    std::string key = std::move(owner);
    key.push_back('\0');
    key.append(bounded_text(alias));
    auto [it, added] = c_.type_aliases.try_emplace(std::move(key), aliased);
    if (!added && it->second != aliased) it->second.clear();
  }

  // `namespace fs = mylib::fs;`: fs stands for mylib::fs in the types
  // this file writes.
  void note_namespace_alias(TSNode node) {
    TSNode name = field_child(node, "name");
    if (ts_node_is_null(name) || c_.namespace_aliases.size() > 1000) return;
    TSNode target{};
    for_each_named_child(node, [&](TSNode child) {
      if (!ts_node_eq(child, name)) target = child;
    });
    if (ts_node_is_null(target)) return;
    std::string written;
    for (char ch : bounded_text(target)) {
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') written.push_back(ch);
    }
    if (written.starts_with("::")) written.erase(0, 2);
    auto [it, added] = c_.namespace_aliases.try_emplace(std::string(bounded_text(name)), written);
    if (!added && it->second != written) it->second.clear();
  }

  // An alias whose type a template parameter decides, so that a call
  // qualified by it binds nothing: a `typename` member (`using MM =
  // typename std::decay<M>::type;`), a path through a parameter or such an
  // alias (`typedef MM::type T;`), or a member of a class whose arguments
  // depend on one (`X<MM>::type`). The arguments of the last segment
  // decide no class (`typedef node_holder<A, MM> holder_t;` names
  // node_holder whatever A and MM are).
  void note_dependent_alias(std::string_view alias, std::string_view written) {
    if (c_.dependent_aliases.size() > 10000) return;
    written = trim_unicode(written);
    bool dependent = written.starts_with("typename");
    const auto decided_by_parameter = [&](std::string_view word) {
      return template_parameter(word) || c_.dependent_aliases.count(std::string(word)) != 0;
    };
    int depth = 0;
    bool dependent_arguments = false;  // of a segment before the last
    for (std::size_t i = 0; i < written.size() && !dependent;) {
      const char ch = written[i];
      if (ch == '<') ++depth;
      if (ch == '>' && depth > 0) --depth;
      if (ch == ':' && depth == 0 && dependent_arguments) dependent = true;
      if (!is_name_char(ch)) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < written.size() && is_name_char(written[end])) ++end;
      const std::string_view word = written.substr(i, end - i);
      if (decided_by_parameter(word)) {
        if (depth == 0) dependent = true;
        dependent_arguments = true;
      }
      i = end;
    }
    if (dependent) c_.dependent_aliases.emplace(alias);
  }

  // A class's bases as its head writes them (`: public Base<T>` gives Base).
  void note_class_bases(TSNode specifier) {
    std::string_view name = class_name(specifier);
    if (name.empty() || ts_node_is_null(field_child(specifier, "body")) || c_.class_bases.size() > 100000) return;
    TSNode clause = first_child_of_kinds(specifier, {"base_class_clause"});
    if (ts_node_is_null(clause)) return;
    std::vector<std::string>& bases = c_.class_bases[std::string(name)];
    for_each_named_child(clause, [&](TSNode base) {
      std::string written = type_text(base);
      if (written.empty() || bases.size() >= 16) return;
      std::string_view plain = written;
      if (const std::size_t open = plain.find('<'); open != std::string_view::npos) plain = plain.substr(0, open);
      if (const std::size_t colons = plain.rfind("::"); colons != std::string_view::npos) plain = plain.substr(colons + 2);
      if (!plain.empty()) bases.emplace_back(plain);
    });
  }

  // The call being added has a receiver written with a bare name: the
  // classes to look it up in, innermost first.
  void note_alias_receiver(std::size_t current) {
    c_.alias_receivers.emplace_back(c_.edges.size(), receiver_scopes(current));
  }

  // The scopes a name used at `current` is looked up in: the functions
  // around it, then the classes around it, then an out-of-line method's
  // classes by its qualifier, innermost first.
  std::vector<std::string> receiver_scopes(std::size_t current) const {
    std::vector<std::string> scopes;
    for (std::size_t k = current, depth = 0; depth < 8; ++depth) {
      if (key_is_function_[k]) scopes.push_back(function_alias_scope(k));
      if (k == 0) break;
      k = parent_key_[k];
    }
    for (std::size_t i = path_.size(); i-- > 0 && scopes.size() < 16;) {
      if (is_class_kind(ts_node_type(path_[i].node))) {
        std::string_view name = class_name(path_[i].node);
        if (!name.empty()) scopes.emplace_back(name);
      }
    }
    // `template <class P> void btree<P>::clear() {`: btree's.
    for (std::size_t k = current, depth = 0; depth < 64; ++depth) {
      if (key_is_function_[k]) {
        const std::string prefix = std::string(c_.path) + "::function::";
        std::string_view name = keys_[k];
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
        std::vector<std::string_view> parts;
        int angle = 0;
        std::size_t from = 0;
        for (std::size_t i = 0; i + 1 < name.size(); ++i) {
          if (name[i] == '<') ++angle;
          if (name[i] == '>' && angle > 0) --angle;
          if (angle == 0 && name[i] == ':' && name[i + 1] == ':') {
            parts.push_back(name.substr(from, i - from));
            from = i + 2;
            ++i;
          }
        }
        for (auto it = parts.rbegin(); it != parts.rend() && scopes.size() < 16; ++it) {
          std::string_view part = *it;
          if (const std::size_t open = part.find('<'); open != std::string_view::npos) part = part.substr(0, open);
          if (is_identifier(part)) scopes.emplace_back(part);
        }
        break;
      }
      if (k == 0) break;
      k = parent_key_[k];
    }
    return scopes;
  }

  // ---- c++ member fields ----
  //
  // `basic_memory_buffer<bigit> bigits_;` in a class: a call on the field
  // from a method of the class (`bigits_.resize()`, `this->bigits_.resize()`,
  // `p_->f()`) is typed by what the field's declaration writes, like a
  // typed local, once the file is walked. A field declared twice with
  // different types, or through a pointer to a pointer, has no type.

  // A field of a class, struct or union: "{class}\0{field}" to its type.
  void note_cpp_field(TSNode node) {
    if (path_.size() < 2 || c_.cpp_field_types.size() > 100000) return;
    // A field inside a conditional of the class body (`#ifdef X .. #else
    // Holder h; #endif`) is the class's as well.
    std::size_t list = path_.size() - 1;
    for (int depth = 0; depth < 16 && list > 1; ++depth) {
      const std::string_view kind = ts_node_type(path_[list].node);
      if (kind != "preproc_if" && kind != "preproc_ifdef" && kind != "preproc_else" && kind != "preproc_elif" &&
          kind != "preproc_elifdef") {
        break;
      }
      --list;
    }
    TSNode owner = path_[list - 1].node;
    if (!is_class_kind(ts_node_type(owner))) return;
    std::string_view owner_name = class_name(owner);
    if (owner_name.empty()) return;
    TSNode type = field_child(node, "type");
    std::string_view type_kind = ts_node_is_null(type) ? std::string_view() : ts_node_type(type);
    std::string written;
    std::string_view smart;
    if (type_kind == "type_identifier" || type_kind == "qualified_identifier" || type_kind == "template_type") {
      written = type_text(type);
      smart = c_smart_pointer(type);
    } else if (is_class_kind(type_kind) && ts_node_is_null(field_child(type, "body"))) {
      written = type_text(field_child(type, "name"));
    }
    if (!written.empty()) written = outside_template_parameters(std::move(written));
    for_each_field_child(node, "declarator", [&](TSNode declarator) {
      int depth = 0;
      TSNode name = c_declared_name(declarator, depth);
      if (ts_node_is_null(name) || std::string_view(ts_node_type(name)) != "field_identifier") return;
      std::string key(owner_name);
      key.push_back('\0');
      key.append(bounded_text(name));
      std::string field_type = depth > 1 ? std::string() : written;
      // A pointer to a smart pointer is read through `->` as the pointer.
      if (depth == 1 && !smart.empty()) field_type = std::string(smart);
      if (depth == 0 && !smart.empty()) c_.cpp_smart_fields.emplace(key, smart);
      auto [it, added] = c_.cpp_field_types.try_emplace(std::move(key), field_type);
      if (!added && it->second != field_type) it->second.clear();
    });
  }

  // `x_.f`, `x_->f`, `this->x_.f` and `this->x_->f` where x_ is no
  // parameter or local: the field x_ of the classes around the call.
  void note_cpp_field_receiver(std::string_view target, std::size_t current) {
    if (c_.cpp_field_calls.size() > 100000) return;
    if (target.starts_with("this->")) target.remove_prefix(6);
    std::size_t i = 0;
    while (i < target.size() && is_name_char(target[i])) ++i;
    if (i == 0 || std::isdigit(static_cast<unsigned char>(target[0]))) return;
    const std::string_view field = target.substr(0, i);
    std::string_view rest = target.substr(i);
    if (rest.starts_with("->")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with(".")) {
      rest.remove_prefix(1);
    } else {
      return;
    }
    if (rest.ends_with('>')) rest = rest.substr(0, rest.find('<'));  // `f_.get<int>`
    if (!is_identifier(rest) || find_local(current, field)) return;
    std::vector<std::string> scopes = receiver_scopes(current);
    if (std::none_of(scopes.begin(), scopes.end(), [](const std::string& scope) { return !scope.starts_with('\x01'); })) {
      return;  // no class around the call
    }
    c_.cpp_field_calls.push_back(TreeSitterCollector::FieldCall{c_.edges.size(), std::string(field), std::move(scopes)});
  }

  // `r->status.ok()`, `o.env->Now()` on a parameter or local with a written
  // type: the field of that type's class (`rest` is what follows the
  // local's member access).
  void note_cpp_local_field_receiver(const Local& receiver, std::string_view rest, std::size_t current) {
    if (!receiver.declared || receiver.type.empty() || c_.cpp_field_calls.size() > 100000) return;
    std::size_t i = 0;
    while (i < rest.size() && is_name_char(rest[i])) ++i;
    if (i == 0 || std::isdigit(static_cast<unsigned char>(rest[0]))) return;
    const std::string_view field = rest.substr(0, i);
    std::string_view member = rest.substr(i);
    if (!drop_member_access(member) || member.starts_with(">") || !one_member(member)) return;
    std::string_view owner = receiver.type;
    if (const std::size_t open = owner.find('<'); open != std::string_view::npos) owner = owner.substr(0, open);
    if (const std::size_t colons = owner.rfind("::"); colons != std::string_view::npos) owner = owner.substr(colons + 2);
    if (!is_identifier(owner)) return;
    std::vector<std::string> scopes = receiver_scopes(current);
    scopes.insert(scopes.begin(), std::string(owner));
    c_.cpp_field_calls.push_back(
        TreeSitterCollector::FieldCall{c_.edges.size(), std::string(field), std::move(scopes), receiver.type});
  }

  // rust: a field of a struct, by its struct's name.
  void note_rust_field(TSNode node) {
    if (path_.size() < 2) return;
    TSNode owner = path_[path_.size() - 2].node;
    if (std::string_view(ts_node_type(owner)) != "struct_item") return;
    TSNode owner_node = field_child(owner, "name");
    TSNode field_node = field_child(node, "name");
    if (ts_node_is_null(owner_node) || ts_node_is_null(field_node)) return;
    std::string_view owner_name = bounded_text(owner_node);
    std::string_view field = bounded_text(field_node);
    if (owner_name.empty() || field.empty() || c_.rust_field_types.size() > 100000) return;
    std::string key(owner_name);
    key.push_back('\0');
    key.append(field);
    // A type other than a (generic, qualified) name, a pointer say, is kept
    // as written: no repository type, so the call stays unresolved.
    TSNode written = field_child(node, "type");
    if (ts_node_is_null(written)) return;
    std::string type = rust_bounded_type(written);
    if (type.empty()) type = rust_type(written);
    if (type.empty()) type = std::string(trim_unicode(bounded_text(written)).substr(0, 200));
    if (type.empty()) return;
    // `#[pin] inner: Fut` of a pin-projected struct: a projection holds
    // `Pin<&mut Fut>`.
    TSNode before = ts_node_prev_named_sibling(node);
    if (!ts_node_is_null(before) && std::string_view(ts_node_type(before)) == "attribute_item" &&
        bounded_text(before) == "#[pin]" && c_.rust_pinned_fields.size() < 100000) {
      c_.rust_pinned_fields.insert(key);
    }
    auto [it, added] = c_.rust_field_types.try_emplace(std::move(key), type);
    if (!added && it->second != type) it->second.clear();
  }

  // The text of a definition from its start up to its body, white space
  // runs made one space, when it runs over several lines (`class A :\n
  // public B {`); else empty. Bounded like the parse's texts.
  std::string head_over_lines(TSNode node) const {
    TSNode body = field_child(node, "body");
    if (ts_node_is_null(body)) return {};
    return one_line(ts_node_start_byte(node), ts_node_start_byte(body));
  }

  // The source from `start` to `end` when it runs over several lines, made
  // one line as above; else empty.
  std::string one_line(uint32_t start, uint32_t end) const {
    if (end <= start || end > c_.source.size()) return {};
    std::size_t size = std::min<std::size_t>(end - start, 4096);
    while (size > 0 && size < end - start && (static_cast<unsigned char>(c_.source[start + size]) & 0xC0) == 0x80) {
      --size;
    }
    std::string_view text = trim_unicode(c_.source.substr(start, size));
    if (text.find('\n') == std::string_view::npos) return {};
    if (!source_valid_ && !support::is_valid_utf8(text)) return {};
    std::string head;
    head.reserve(text.size());
    for (char ch : text) {
      const bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
      if (!space) {
        head.push_back(ch);
      } else if (!head.empty() && head.back() != ' ') {
        head.push_back(' ');
      }
    }
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head;
  }

  // rust: a function declared without a body directly in a trait
  // (`trait P { fn split_at(self) -> (Self, Self); }`).
  bool rust_trait_prototype(TSNode node) const {
    return path_.size() >= 2 && std::string_view(ts_node_type(node)) == "function_signature_item" &&
           std::string_view(ts_node_type(path_.back().node)) == "declaration_list" &&
           std::string_view(ts_node_type(path_[path_.size() - 2].node)) == "trait_item";
  }

  // rust: the name of T when the function being visited sits directly in
  // `impl T` (`impl<X> a::T<X>` gives T), "Trait for T" in `impl Trait for
  // T` (the trait's last name, without arguments), else empty.
  std::string rust_impl_owner() const {
    if (path_.size() < 2) return {};
    TSNode list = path_.back().node;
    TSNode impl = path_[path_.size() - 2].node;
    if (std::string_view(ts_node_type(list)) != "declaration_list" ||
        std::string_view(ts_node_type(impl)) != "impl_item") {
      return {};
    }
    TSNode type = field_child(impl, "type");
    // `impl Trait for &T` and `for &mut T`: self is a T.
    if (!ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "reference_type") type = field_child(type, "type");
    if (!ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "generic_type") type = field_child(type, "type");
    if (!ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "scoped_type_identifier") {
      type = field_child(type, "name");
    }
    // `impl PartialOrd<Authority> for str`: self is std's primitive.
    if (ts_node_is_null(type) || (std::string_view(ts_node_type(type)) != "type_identifier" &&
                                  std::string_view(ts_node_type(type)) != "primitive_type")) {
      return {};
    }
    TSNode trait = field_child(impl, "trait");
    if (!ts_node_is_null(trait) && std::string_view(ts_node_type(trait)) == "generic_type") {
      trait = field_child(trait, "type");
    }
    if (!ts_node_is_null(trait) && std::string_view(ts_node_type(trait)) == "scoped_type_identifier") {
      trait = field_child(trait, "name");
    }
    if (ts_node_is_null(trait) || std::string_view(ts_node_type(trait)) != "type_identifier") {
      return std::string(bounded_text(type));
    }
    return std::string(bounded_text(trait)).append(" for ").append(bounded_text(type));
  }

  // rust: `self.field.method` inside `impl T`: typed by T's field once the
  // file is walked.
  bool rust_self_alias(std::size_t scope, std::string_view name) {
    for (std::size_t k = scope, depth = 0; depth < 64 && !rust_self_aliases_.empty(); ++depth) {
      local_key_.assign(name).push_back('\0');
      append_number(local_key_, k);
      if (rust_self_aliases_.count(local_key_)) return true;
      if (k == 0) break;
      k = parent_key_[k];
    }
    return false;
  }

  // A name of letters, digits and `_` alone.
  static bool plain_rust_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
    });
  }

  // The current edge's call on `field` (then `inner`) of a value of
  // `owner_type`, typed once the file's structs are known.
  void push_rust_field_call(std::string_view owner_type, std::string_view field, std::string_view inner) {
    std::string key(owner_type);
    key.push_back('\0');
    key.append(field);
    if (!inner.empty()) key.append(1, '\0').append(inner);
    c_.rust_field_calls.emplace_back(c_.edges.size(), std::move(key));
  }

  // The type `self` is in the innermost impl: `impl X for &'a mut
  // Deserializer<R>` gives the referent `Deserializer`; nothing outside an
  // impl or for a type that is no plain name.
  std::optional<std::string_view> rust_impl_self_type() {
    for (std::size_t i = path_.size(); i-- > 0;) {
      TSNode node = path_[i].node;
      if (std::string_view(ts_node_type(node)) != "impl_item") continue;
      TSNode type = field_child(node, "type");
      for (int depth = 0; depth < 4 && !ts_node_is_null(type) &&
                          std::string_view(ts_node_type(type)) == "reference_type";
           ++depth) {
        type = field_child(type, "type");
      }
      if (!ts_node_is_null(type) && std::string_view(ts_node_type(type)) == "generic_type") {
        type = field_child(type, "type");
      }
      if (ts_node_is_null(type) || std::string_view(ts_node_type(type)) != "type_identifier") return std::nullopt;
      return bounded_text(type);
    }
    return std::nullopt;
  }

  // A call `x.m` or `x.field.m` on a binding that unwraps a field of self
  // (`rest` is what follows `x.`).
  void note_rust_unwrapped_call(std::string_view unwrapped, std::string_view rest) {
    if (c_.rust_unwrapped_calls.size() > 100000) return;
    std::string key(unwrapped);
    const std::size_t dot = rest.find('.');
    const std::string_view called = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    if (!plain_rust_name(called)) return;
    if (dot != std::string_view::npos) {
      const std::string_view field = rest.substr(0, dot);
      if (!plain_rust_name(field) || std::isdigit(static_cast<unsigned char>(field[0]))) return;
      key.push_back('\0');
      key.append(field);
    }
    c_.rust_unwrapped_calls.emplace_back(c_.edges.size(), std::move(key));
  }

  void note_rust_field_receiver(std::string_view target, std::size_t current) {
    // A chain broken over lines (`me.body_tx\n    .send_trailers`) reads as
    // it would on one line.
    if (target.find_first_of(" \t\r\n") != std::string_view::npos) {
      std::string joined;
      for (char ch : target) {
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') joined.push_back(ch);
      }
      note_rust_field_receiver(joined, current);
      return;
    }
    const std::size_t head = target.find('.');
    if (head == std::string_view::npos) return;
    if (note_rust_projected_receiver(target, head, current)) return;
    // A local or parameter whose written type is a plain name (`let c =
    // Collector::new();` then `c.global.collect(g)`) holds that struct.
    std::string_view local_type;
    if (target.substr(0, head) != "self" && !rust_self_alias(current, target.substr(0, head))) {
      const Local* local = find_local(current, target.substr(0, head));
      if (local && local->type.empty() && !local->unwrapped.empty()) {
        return note_rust_unwrapped_call(local->unwrapped, target.substr(head + 1));
      }
      if (!local || local->type.empty() || !is_identifier(local->type)) return;
      local_type = local->type;
    }
    std::string_view rest = target.substr(head + 1);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return;
    const std::string_view field = rest.substr(0, dot);
    const std::string_view method = rest.substr(dot + 1);
    // `self.de.scratch.clear()`: a field of a field, typed a step at a time.
    std::string_view inner;
    std::string_view called = method;
    if (const std::size_t second = method.find('.'); second != std::string_view::npos) {
      inner = method.substr(0, second);
      called = method.substr(second + 1);
      if (!plain_rust_name(inner) || (inner[0] >= '0' && inner[0] <= '9')) return;
    }
    if (!plain_rust_name(field) || !plain_rust_name(called) || (field[0] >= '0' && field[0] <= '9')) return;
    if (!local_type.empty()) return push_rust_field_call(local_type, field, inner);
    if (const auto self_type = rust_impl_self_type()) push_rust_field_call(*self_type, field, inner);
  }

  // tree-sitter-dart has no call node: `a.b(1)` is the siblings identifier
  // `a`, selector `.b` and selector `(1)` (an argument_part). A selector
  // holding an argument_part is a call. Its callee is the text of the run
  // before it: from the primary (or from the first selector after the
  // previous call) up to the call's own selector, so `a.b(1).c(2)` calls
  // `a.b` and `c`. The run is kept on the parent's frame while its children
  // are walked, so a chain of n calls costs O(n). A callee holding white
  // space (a chain over several lines) is cut to its last name, at that
  // name's line; a leading `super.` is dropped.
  void dart_track(TSNode node, std::size_t current) {
    Frame& parent = path_.back();
    std::string_view kind = ts_node_type(node);
    if (kind == "comment") return;
    if (kind != "selector") {
      parent.run_start = parent.name_start = ts_node_start_byte(node);
      parent.run_point = parent.name_point = ts_node_start_point(node);
      return;
    }
    TSNode first = ts_node_named_child(node, 0);
    if (ts_node_is_null(first) || std::string_view(ts_node_type(first)) != "argument_part") {
      if (parent.run_start == Frame::kNoRun) {
        parent.run_start = ts_node_start_byte(node);
        parent.run_point = ts_node_start_point(node);
      }
      parent.name_start = ts_node_start_byte(node);
      parent.name_point = ts_node_start_point(node);
      return;
    }
    uint32_t start = parent.run_start;
    TSPoint point = parent.run_point;
    uint32_t end = ts_node_start_byte(node);
    parent.run_start = parent.name_start = Frame::kNoRun;
    if (start == Frame::kNoRun || start >= end || end > c_.source.size()) return;
    std::string_view callee = trim_unicode(c_.source.substr(start, end - start));
    if (has_white_space(callee)) {
      std::size_t dot = callee.rfind('.');
      if (dot == std::string_view::npos) return;
      callee = callee.substr(dot + 1);
      point = parent.name_point;
    }
    while (!callee.empty() && (callee.front() == '.' || callee.front() == '?' || callee.front() == '!')) {
      callee.remove_prefix(1);
    }
    if (callee.starts_with("super.")) callee.remove_prefix(6);
    if (has_white_space(callee) || !support::is_valid_utf8(callee)) return;
    add_call(current, callee, line_of(point));
  }

  // `node_text` of the walk's source. When the whole source is valid UTF-8
  // a range of it is valid exactly when it is empty or starts and ends on
  // character boundaries, which spares a scan of every definition's text.
  std::string_view text(TSNode node) const {
    uint32_t start = ts_node_start_byte(node);
    uint32_t end = ts_node_end_byte(node);
    if (start > end || end > c_.source.size()) return {};
    std::string_view range = c_.source.substr(start, end - start);
    if (!source_valid_) return support::is_valid_utf8(range) ? range : std::string_view{};
    auto continuation = [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; };
    if (range.empty()) return range;
    if (continuation(c_.source[start]) || (end < c_.source.size() && continuation(c_.source[end]))) return {};
    return range;
  }

  // Valid UTF-8 throughout; ASCII runs are checked eight bytes at a time.
  static bool all_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if ((word & 0x8080808080808080ULL) == 0) {
          i += 8;
          continue;
        }
      }
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      std::size_t n = support::utf8_sequence_length(s, i);
      if (n == 0) return false;
      i += n;
    }
    return true;
  }

  // The text of a node that names something, read only when it is short
  // enough to give a name: a longer one (a callee that holds a whole chain
  // of calls) would be dropped as over 512 bytes anyway, and reading it
  // for every call of the chain would cost the chain's length squared.
  std::string_view bounded_text(TSNode node) const {
    if (ts_node_end_byte(node) - ts_node_start_byte(node) > kMaxNameRange) return {};
    return text(node);
  }
  static constexpr uint32_t kMaxNameRange = 4096;

  // `receiver.name`, `receiver->name`, `Scope::name` of a call whose grammar
  // keeps the receiver (field `object`, `receiver` or `scope`) apart from
  // the name: the receiver's text, the separator and the name, white space
  // removed. A receiver longer than kMaxReceiverRange (a long chain of
  // calls) is written "(...)" without reading it, so a chain of n calls
  // costs O(n). Nothing when the call has no receiver.
  std::optional<std::string> receiver_and_name(TSNode call, TSNode name) const {
    TSNode receiver = field_child(call, "object");
    if (ts_node_is_null(receiver)) receiver = field_child(call, "receiver");
    if (ts_node_is_null(receiver)) receiver = field_child(call, "scope");
    if (ts_node_is_null(receiver)) return std::nullopt;
    uint32_t receiver_end = ts_node_end_byte(receiver);
    uint32_t name_start = ts_node_start_byte(name);
    if (receiver_end > name_start || name_start - receiver_end > 16) return std::nullopt;
    std::string_view name_text = bounded_text(name);
    if (name_text.empty()) return std::nullopt;
    std::string out;
    auto append_compact = [&](std::string_view text) {
      for (char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') out.push_back(ch);
    };
    if (receiver_end - ts_node_start_byte(receiver) > kMaxReceiverRange) {
      out = "(...)";
    } else {
      append_compact(text(receiver));
    }
    append_compact(c_.source.substr(receiver_end, name_start - receiver_end));
    out.append(name_text);
    return out;
  }
  static constexpr uint32_t kMaxReceiverRange = 200;

  static bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (support::white_space_at(text, i) != 0) return true;
    }
    return false;
  }

  // swift and kotlin: the callee, with the point where it ends, is the
  // call's first named child alone. A
  // swift subscript (`items[key]`, a call_suffix in brackets) is no call;
  // a callee such as `("hi " + name).uppercased` keeps only its trailing
  // dotted chain (`name.uppercased`).
  std::optional<std::pair<std::string_view, TSPoint>> swift_kotlin_callee(TSNode node) {
    uint32_t count = ts_node_named_child_count(node);
    if (count < 1) return std::nullopt;
    TSNode callee = ts_node_named_child(node, 0);
    std::string_view kind = ts_node_type(callee);
    if (kind != "simple_identifier" && kind != "identifier" && kind != "navigation_expression") return std::nullopt;
    if (count > 1) {
      TSNode suffix = ts_node_named_child(node, 1);
      if (std::string_view(ts_node_type(suffix)) == "call_suffix" &&
          trim_unicode(text(suffix)).starts_with('[')) {
        return std::nullopt;
      }
    }
    // Only the callee's tail is read: its trailing dotted chain.
    uint32_t begin = ts_node_start_byte(callee);
    uint32_t end = ts_node_end_byte(callee);
    if (begin > end || end > c_.source.size()) return std::nullopt;
    std::string_view text = c_.source.substr(begin, end - begin);
    std::size_t start = text.size();
    while (start > 0 && text.size() - start <= kMaxNameRange) {
      unsigned char ch = static_cast<unsigned char>(text[start - 1]);
      if (!(std::isalnum(ch) || ch == '_' || ch == '.' || ch == '?' || ch == '!' || ch >= 0x80)) break;
      --start;
    }
    if (text.size() - start > kMaxNameRange) return std::nullopt;
    text = text.substr(start);
    if (!support::is_valid_utf8(text)) return std::nullopt;
    while (!text.empty() && (text.front() == '.' || text.front() == '?' || text.front() == '!')) text.remove_prefix(1);
    // A non-ASCII byte may be white space; such a callee is dropped.
    if (text.empty() || has_white_space(text)) return std::nullopt;
    return std::make_pair(text, ts_node_end_point(callee));
  }

  // The definition's node type (empty for none) and the call and import
  // flags of a node's kind.
  std::pair<std::string_view, std::uint8_t> classify(TSNode node) const {
    if (kinds_) {
      TSSymbol symbol = ts_node_symbol(node);
      if (symbol < kinds_->flags.size()) return {kinds_->definition[symbol], kinds_->flags[symbol]};
    }
    std::string_view kind = ts_node_type(node);
    std::string_view node_type;
    if (auto def = definitions_.find(kind); def != definitions_.end()) node_type = def->second;
    std::uint8_t flags = (is_call_kind(kind) || is_script_call_kind(c_.language, kind) ? SymbolKinds::kCall : 0) | (is_import_kind(kind) ? SymbolKinds::kImport : 0) |
                         (is_declaration_kind(c_.language, kind) ? SymbolKinds::kDeclaration : 0);
    return {node_type, flags};
  }

  // The inside of a token tree, between its delimiters, as a range of the
  // source; nothing when it is empty or not closed by its own delimiter.
  std::optional<TSRange> token_tree_inside(TSNode tree) const {
    uint32_t start = ts_node_start_byte(tree);
    uint32_t end = ts_node_end_byte(tree);
    if (end > c_.source.size() || end < start + 3) return std::nullopt;
    char open = c_.source[start];
    char close = c_.source[end - 1];
    if (!((open == '{' && close == '}') || (open == '(' && close == ')') || (open == '[' && close == ']'))) {
      return std::nullopt;
    }
    TSPoint from = ts_node_start_point(tree);
    TSPoint to = ts_node_end_point(tree);
    if (to.column == 0) return std::nullopt;
    return TSRange{TSPoint{from.row, from.column + 1}, TSPoint{to.row, to.column - 1}, start + 1, end - 1};
  }

  // A Rust macro invocation in item position (`cfg_rt! { impl A {} }` in a
  // file, module or impl body) is kept for a second parse of its inside;
  // `cfg_if!` keeps the inside of each braced branch
  // (`if #[cfg(unix)] { ... } else { ... }`).
  void note_item_macro(TSNode node, std::size_t current) {
    std::string_view parent = ts_node_type(path_.back().node);
    if (parent != "source_file" && parent != "declaration_list") return;
    uint32_t count = ts_node_named_child_count(node);
    if (count == 0) return;
    TSNode tree = ts_node_named_child(node, count - 1);
    if (std::string_view(ts_node_type(tree)) != "token_tree") return;
    TSNode name = field_child(node, "macro");
    std::string_view macro = ts_node_is_null(name) ? std::string_view() : bounded_text(name);
    TreeSitterCollector::ItemMacro item{{}, keys_[current]};
    if (macro == "cfg_if" || macro.ends_with("::cfg_if")) {
      uint32_t parts = ts_node_named_child_count(tree);
      for (uint32_t i = 0; i < parts; ++i) {
        TSNode part = ts_node_named_child(tree, i);
        if (std::string_view(ts_node_type(part)) != "token_tree") continue;
        if (c_.source[ts_node_start_byte(part)] != '{') continue;
        if (auto inside = token_tree_inside(part)) item.ranges.push_back(*inside);
      }
    } else if (auto inside = token_tree_inside(tree)) {
      item.ranges.push_back(*inside);
    }
    if (!item.ranges.empty()) c_.item_macros.push_back(std::move(item));
  }

  // `const utils = require("./utils")`: the module object is bound to the
  // declared name, as `import * as utils` binds it.
  // `const y = require("./utils").x` binds y to the module's x, as
  // `import { x as y }` does.
  void name_module_object(TSNode call, ImportBindings& bindings) {
    if (bindings.bindings.size() != 1 || bindings.bindings[0].local_name != "*module_object*" || path_.empty()) return;
    TSNode parent = path_.back().node;
    const std::string_view parent_kind = ts_node_type(parent);
    if (parent_kind == "member_expression" && path_.size() >= 2) return name_required_member(call, parent, bindings);
    if (parent_kind == "assignment_expression") return name_module_property(call, parent, bindings);
    if (parent_kind != "variable_declarator") return;
    std::string_view local = name_declared_with(parent, call);
    if (!local.empty()) bindings.bindings[0].local_name = std::string(local);
    TSNode pattern = field_child(parent, "name");
    TSNode value = field_child(parent, "value");
    if (!ts_node_is_null(pattern) && std::string_view(ts_node_type(pattern)) == "object_pattern" &&
        !ts_node_is_null(value) && ts_node_eq(value, call)) {
      name_renamed_elements(pattern, bindings);
    }
  }

  // `const { beta: b } = require("./a")`: b is the module's beta, as
  // `import { beta as b }` binds it. A name kept as it is
  // (`const { alpha } = ..`) reaches the module's files by that name.
  void name_renamed_elements(TSNode pattern, ImportBindings& bindings) {
    for_each_named_child(pattern, [&](TSNode part) {
      if (std::string_view(ts_node_type(part)) != "pair_pattern") return;
      TSNode key = field_child(part, "key");
      TSNode local = field_child(part, "value");
      if (ts_node_is_null(key) || ts_node_is_null(local) ||
          std::string_view(ts_node_type(key)) != "property_identifier" ||
          std::string_view(ts_node_type(local)) != "identifier") {
        return;
      }
      const std::string_view imported = text(key);
      const std::string_view name = text(local);
      if (!imported.empty() && !name.empty() && imported != name) {
        bindings.bindings.push_back({std::string(imported), std::string(name)});
      }
    });
  }

  // The plain name a declarator gives the value: `const name = value`;
  // empty for another value or a pattern.
  std::string_view name_declared_with(TSNode declarator, TSNode value) {
    TSNode held = field_child(declarator, "value");
    TSNode name = field_child(declarator, "name");
    if (ts_node_is_null(held) || !ts_node_eq(held, value) || ts_node_is_null(name) ||
        std::string_view(ts_node_type(name)) != "identifier") {
      return {};
    }
    return text(name);
  }

  // `const y = require("./utils").x`: y is the module's x.
  void name_required_member(TSNode call, TSNode member, ImportBindings& bindings) {
    TSNode object = field_child(member, "object");
    TSNode property = field_child(member, "property");
    TSNode declarator = path_[path_.size() - 2].node;
    if (ts_node_is_null(object) || !ts_node_eq(object, call) || ts_node_is_null(property) ||
        std::string_view(ts_node_type(property)) != "property_identifier" ||
        std::string_view(ts_node_type(declarator)) != "variable_declarator") {
      return;
    }
    std::string_view imported = text(property);
    std::string_view local = name_declared_with(declarator, member);
    if (!imported.empty() && !local.empty()) bindings.bindings[0] = {std::string(imported), std::string(local)};
  }

  // `exports.sync = require("./sync")`, `api.sync = require("./sync")`:
  // the property holds the module; its local name is the property path.
  void name_module_property(TSNode call, TSNode assignment, ImportBindings& bindings) {
    TSNode left = field_child(assignment, "left");
    TSNode right = field_child(assignment, "right");
    if (ts_node_is_null(right) || !ts_node_eq(right, call) || ts_node_is_null(left) ||
        std::string_view(ts_node_type(left)) != "member_expression") {
      return;
    }
    TSNode object = field_child(left, "object");
    TSNode property = field_child(left, "property");
    if (ts_node_is_null(object) || ts_node_is_null(property) ||
        std::string_view(ts_node_type(property)) != "property_identifier") {
      return;
    }
    std::string_view held = text(left);
    const bool plain = std::string_view(ts_node_type(object)) == "identifier" || text(object) == "module.exports";
    if (plain && !held.empty() && held.size() < 256 && held.find_first_of(" \t\r\n") == std::string_view::npos) {
      bindings.bindings[0].local_name = std::string(held);
      // `var hash = exports; hash.hmac = require(..)` at file level is
      // `exports.hmac = require(..)`.
      if (path_.size() == 3 && names_exports_object(text(object))) {
        bindings.bindings[0].local_name = "exports." + std::string(text(property));
      }
    }
  }

  // Whether the file declares `name` at its top level as the exports
  // object: `var name = exports` or `var name = module.exports`.
  bool names_exports_object(std::string_view name) {
    if (name == "exports" || path_.empty()) return false;
    bool found = false;
    for_each_named_child(path_.front().node, [&](TSNode statement) {
      const std::string_view kind = ts_node_type(statement);
      if (found || (kind != "variable_declaration" && kind != "lexical_declaration")) return;
      for_each_named_child(statement, [&](TSNode declarator) {
        if (std::string_view(ts_node_type(declarator)) != "variable_declarator") return;
        TSNode id = field_child(declarator, "name");
        TSNode value = field_child(declarator, "value");
        if (ts_node_is_null(id) || ts_node_is_null(value) || text(id) != name) return;
        const std::string_view held = text(value);
        found = found || held == "exports" || held == "module.exports";
      });
    });
    return found;
  }

  // How a definition is named: the name as written (which may live in
  // `joined`, so the record is filled in place, never copied), where its
  // signature starts, and the other names it is bound to.
  struct DefinitionName {
    uint32_t signature_start = 0;
    std::optional<std::string_view> raw;
    std::optional<std::string> joined;
    std::vector<std::string_view> aliases;
  };

  // The name of a definition node, read as each language writes it.
  void name_definition(TSNode node, std::string_view kind, std::size_t inherited, DefinitionName& named) {
    named.signature_start = ts_node_start_byte(node);
    if (c_family_ && kind == "function_definition") {
      if (!inside_function_body()) {
        named.raw = declarator_name(node);
        if ((named.joined = macro_definition_name(node))) named.raw = *named.joined;
        if (auto before = name_before_parameter_macro(node)) named.raw = before;
        // A friend defined in its class: the signature says `friend`, as
        // the resolver reads it (a function of the namespace, no method).
        TSNode parent = ts_node_parent(node);
        if (!ts_node_is_null(parent) && std::string_view(ts_node_type(parent)) == "friend_declaration" &&
            ts_node_start_point(parent).row == ts_node_start_point(node).row) {
          named.signature_start = ts_node_start_byte(parent);
        }
      } else {
        body_call_read_as_definition(node, inherited);
      }
    } else if (c_family_ && kind.ends_with("_specifier")) {
      if (!ts_node_is_null(field_child(node, "body"))) named.raw = specifier_name(node);
    } else if (c_family_) {
      TSNode name = field_child(node, "name");
      if (!ts_node_is_null(name) && !ts_node_has_error(name)) named.raw = text(name);
      // `namespace a::b {` is namespace b inside a: named as calls write
      // it (`b::f()`).
      if (named.raw && kind == "namespace_definition") {
        if (const std::size_t colons = named.raw->rfind("::"); colons != std::string_view::npos) {
          named.raw = named.raw->substr(colons + 2);
        }
      }
    } else if (script_ && (kind == "arrow_function" || kind == "function_expression")) {
      named.raw = script_function_name(node);
      if (named.raw) property_names(node, *named.raw, named.signature_start, named.aliases);
    } else if (script_ && kind == "class") {
      named.raw = script_function_name(node);
      // `module.exports = class {}` names no class.
      if (named.raw && *named.raw == "exports" && ts_node_is_null(field_child(node, "name"))) named.raw.reset();
    } else if (script_ && kind == "module") {
      // `declare module "pkg" {}` augments a package; only a named block is a symbol.
      TSNode name = field_child(node, "name");
      if (!ts_node_is_null(name) && std::string_view(ts_node_type(name)) != "string") named.raw = text(name);
    } else if (dart_ && kind.find("constructor_signature") != std::string_view::npos) {
      named.joined = dart_constructor_name(node);
      if (named.joined) named.raw = *named.joined;
    } else {
      named.raw = raw_name(node);
    }
  }

  // key_ = "type:name:start:end", which tells one file's definitions apart.
  void definition_key(std::string_view node_type, std::string_view name, uint64_t start_line, uint64_t end_line) {
    key_.assign(node_type).append(":").append(name).append(":");
    append_number(key_, start_line);
    key_ += ':';
    append_number(key_, end_line);
  }

  // The text a definition's signature is read from: from the start of its
  // signature when that comes before the node (an assignment's left side).
  std::string_view definition_text(TSNode node, uint32_t signature_start) const {
    std::string_view whole = text(node);
    if (signature_start < ts_node_start_byte(node) && !whole.empty()) {
      std::string_view from = c_.source.substr(signature_start, ts_node_end_byte(node) - signature_start);
      if (source_valid_ || support::is_valid_utf8(from)) whole = from;
    }
    return whole;
  }

  // The head of the symbol just added, where its first line does not say
  // enough: rust methods and prototypes, classes and interfaces.
  void complete_symbol_head(TSNode node, std::string_view kind, std::string_view node_type) {
    if (rust_ && kind == "function_item") {
      c_.symbols.back().impl_type = rust_impl_owner();
      // Whether a method takes self may be past its first line.
      if (!c_.symbols.back().impl_type.empty()) c_.symbols.back().head = head_over_lines(node);
    } else if (rust_ && kind == "function_signature_item") {
      // The whole prototype, up to its ";", on one line.
      c_.symbols.back().head = one_line(ts_node_start_byte(node), ts_node_end_byte(node));
    }
    if (node_type == "class" || node_type == "interface") c_.symbols.back().head = head_over_lines(node);
    // java: a method whose return type sits below its first line (under
    // its annotations): the head through its parameters, on one line.
    if (c_.language == "java" && kind == "method_declaration") {
      TSNode type = field_child(node, "type");
      TSNode parameters = field_child(node, "parameters");
      // Likewise one whose parameters run over several lines: the head
      // holds them all.
      if (!ts_node_is_null(type) && !ts_node_is_null(parameters) &&
          (ts_node_start_point(type).row > ts_node_start_point(node).row ||
           ts_node_end_point(parameters).row > ts_node_start_point(node).row)) {
        c_.symbols.back().head = one_line(ts_node_start_byte(node), ts_node_end_byte(parameters));
      }
    }
    // python: a function whose return annotation sits below its first
    // line: the head through the annotation, on one line.
    if (c_.language == "python" && kind == "function_definition") {
      TSNode returns = field_child(node, "return_type");
      if (!ts_node_is_null(returns) && ts_node_end_point(returns).row > ts_node_start_point(node).row) {
        c_.symbols.back().head = one_line(ts_node_start_byte(node), ts_node_end_byte(returns)) + ":";
      }
    }
    // go: a struct's embedded fields, whose methods its values have.
    if (c_.language == "go" && kind == "type_spec") c_.symbols.back().head = go_struct_embedding_head(node);
    // ruby: the modules a class or module mixes in, after its first line.
    if (c_.language == "ruby" && (kind == "class" || kind == "module")) {
      if (std::string mixins = ruby_mixins(node); !mixins.empty()) c_.symbols.back().head = ruby_class_line(node) + mixins;
    }
    // `A.prototype = { wrap: function () {`: the head names the function
    // A's prototype method, as `A.prototype.wrap = function` would.
    if (script_ && node_type == "function" && c_.symbols.back().head.empty() && path_.size() >= 3) {
      const bool method = kind == "method_definition";
      const std::size_t object_at = path_.size() - (method ? 1 : 2);
      const bool placed = method || std::string_view(ts_node_type(path_.back().node)) == "pair";
      if (placed && std::string_view(ts_node_type(path_[object_at].node)) == "object" &&
          std::string_view(ts_node_type(path_[object_at - 1].node)) == "assignment_expression") {
        const std::string_view owner = script_prototype_of(field_child(path_[object_at - 1].node, "left"), false);
        if (!owner.empty()) {
          c_.symbols.back().head = std::string(owner) + ".prototype." + c_.symbols.back().name + " = function";
        }
      }
    }
    // `type Table<T> =\n  A<T> &\n  B<T>`: the whole alias, for the types it joins.
    if (script_ && kind == "type_alias_declaration") {
      c_.symbols.back().head = one_line(ts_node_start_byte(node), ts_node_end_byte(node));
    }
  }

  // The text of a node's field; empty without one.
  std::string_view field_text(TSNode node, std::string_view field) const {
    TSNode child = field_child(node, field);
    return ts_node_is_null(child) ? std::string_view() : text(child);
  }

  // ruby: `class A < B` or `module M` as written up to its name and
  // superclass, on one line.
  std::string ruby_class_line(TSNode node) const {
    TSNode last = field_child(node, "superclass");
    if (ts_node_is_null(last)) last = field_child(node, "name");
    if (ts_node_is_null(last)) return {};
    std::string line(c_.source.substr(ts_node_start_byte(node), ts_node_end_byte(last) - ts_node_start_byte(node)));
    std::replace_if(line.begin(), line.end(), [](char ch) { return ch == '\n' || ch == '\r' || ch == ';'; }, ' ');
    return line;
  }

  // ruby: `; include M` per module the body of a class or module mixes in
  // (`include M`, `extend M`, `prepend M`), and per module its
  // `self.included(base)` or `self.extended(base)` hook mixes into `base`
  // (`base.extend ClassMethods`, `base.send :include, Shell`): whatever
  // mixes it in gets those methods too.
  std::string ruby_mixins(TSNode node) const {
    TSNode body = field_child(node, "body");
    if (ts_node_is_null(body)) return {};
    std::string out;
    const uint32_t count = ts_node_named_child_count(body);
    for (uint32_t i = 0; i < count && i < 4096 && out.size() < 2048; ++i) {
      TSNode statement = ts_node_named_child(body, i);
      const std::string_view type = ts_node_type(statement);
      if (type == "call") {
        note_ruby_mixin(statement, {}, out);
      } else if (type == "singleton_method") {
        const std::string_view name = field_text(statement, "name");
        TSNode parameters = field_child(statement, "parameters");
        TSNode hook = field_child(statement, "body");
        if (field_text(statement, "object") != "self" || (name != "included" && name != "extended") ||
            ts_node_is_null(parameters) || ts_node_named_child_count(parameters) != 1 || ts_node_is_null(hook)) {
          continue;
        }
        TSNode base = ts_node_named_child(parameters, 0);
        if (std::string_view(ts_node_type(base)) != "identifier") continue;
        const uint32_t statements = ts_node_named_child_count(hook);
        for (uint32_t j = 0; j < statements && j < 256; ++j) {
          TSNode call = ts_node_named_child(hook, j);
          if (std::string_view(ts_node_type(call)) == "call") note_ruby_mixin(call, text(base), out);
        }
      }
    }
    return out;
  }

  // ruby: the modules one call mixes in: `include A, B` without a receiver,
  // or on `receiver` (`base.include A`, `base.send(:include, A)`).
  void note_ruby_mixin(TSNode call, std::string_view receiver, std::string& out) const {
    TSNode on = field_child(call, "receiver");
    if (receiver.empty() ? !ts_node_is_null(on) : ts_node_is_null(on) || text(on) != receiver) return;
    std::string_view method = field_text(call, "method");
    TSNode arguments = field_child(call, "arguments");
    if (ts_node_is_null(arguments)) return;
    uint32_t first = 0;
    const uint32_t count = ts_node_named_child_count(arguments);
    if (!receiver.empty() && (method == "send" || method == "__send__") && count > 0) {
      TSNode symbol = ts_node_named_child(arguments, 0);
      if (std::string_view(ts_node_type(symbol)) != "simple_symbol" || text(symbol).size() < 2) return;
      method = text(symbol).substr(1);
      first = 1;
    }
    if (method != "include" && method != "extend" && method != "prepend") return;
    for (uint32_t i = first; i < count && i < 64; ++i) {
      TSNode module = ts_node_named_child(arguments, i);
      const std::string_view type = ts_node_type(module);
      if (type != "constant" && type != "scope_resolution") continue;
      const std::string_view written = text(module);
      if (written.find_first_of("\n;#") != std::string_view::npos) continue;
      out.append("; include ").append(written);
    }
  }

  // ruby: `attr_reader :a, :b` (`attr_writer`, `attr_accessor`) directly in
  // a class or module body defines methods a, b (a=, b= for a writer).
  void note_ruby_accessors(TSNode call) {
    const std::string_view method = field_text(call, "method");
    if (method != "attr_reader" && method != "attr_writer" && method != "attr_accessor") return;
    TSNode arguments = field_child(call, "arguments");
    TSNode body = ts_node_parent(call);
    if (ts_node_is_null(arguments) || !ts_node_is_null(field_child(call, "receiver")) || ts_node_is_null(body) ||
        std::string_view(ts_node_type(body)) != "body_statement") {
      return;
    }
    TSNode owner = ts_node_parent(body);
    if (ts_node_is_null(owner)) return;
    const std::string_view around = ts_node_type(owner);
    if (around != "class" && around != "module") return;
    const uint64_t line = line_of(ts_node_start_point(call));
    const uint64_t end_line = line_of(ts_node_end_point(call));
    const uint32_t count = ts_node_named_child_count(arguments);
    for (uint32_t i = 0; i < count && i < 256; ++i) {
      TSNode symbol = ts_node_named_child(arguments, i);
      if (std::string_view(ts_node_type(symbol)) != "simple_symbol" || text(symbol).size() < 2) continue;
      const std::string_view name = text(symbol).substr(1);
      std::string names[2];
      if (method != "attr_writer") names[0] = std::string(name);
      if (method != "attr_reader") names[1] = std::string(name) + "=";
      for (const std::string& each : names) {
        if (each.empty()) continue;
        auto normalized = normalize_target_ref(each);
        if (!normalized) continue;
        definition_key("function", *normalized, line, end_line);
        if (c_.seen_definitions.insert(key_)) {
          c_.symbols.push_back(SymbolDraft{*normalized, signature_of(text(call)), "function", line, end_line});
        }
      }
    }
  }

  // Each other name a definition is bound to is a symbol of its own, with
  // the same lines and signature.
  void add_alias_symbols(const std::vector<std::string_view>& aliases, const std::string& name,
                         std::string_view node_type, std::string_view whole, uint64_t start_line, uint64_t end_line) {
    for (std::string_view alias : aliases) {
      auto other = normalize_target_ref(alias);
      if (!other || *other == name) continue;
      definition_key(node_type, *other, start_line, end_line);
      if (c_.seen_definitions.insert(key_)) {
        c_.symbols.push_back(SymbolDraft{*other, signature_of(whole), std::string(node_type), start_line, end_line});
      }
    }
  }

  // The line of the `}` that closes a namespace's body in the text; 0 when
  // the text closes none.
  uint64_t namespace_text_end_line(TSNode node) const {
    TSNode body = field_child(node, "body");
    if (ts_node_is_null(body)) return 0;
    const std::size_t open = ts_node_start_byte(body);
    if (open >= c_.source.size() || c_.source[open] != '{') return 0;
    const std::size_t close = c_closing_brace(c_.source, open);
    if (close == std::string_view::npos) return 0;
    return line_of(ts_node_start_point(body)) +
           static_cast<uint64_t>(std::count(c_.source.begin() + open, c_.source.begin() + close, '\n'));
  }

  // A new key for a definition made under `inherited`; returns its index.
  std::size_t open_key(std::string_view node_type, std::string_view name, std::size_t inherited) {
    keys_.push_back(build_node_key(c_.path, node_type, name));
    parent_key_.push_back(inherited);
    key_is_function_.push_back(node_type == "function");
    return keys_.size() - 1;
  }

  // A definition node: its symbols and the key its children inherit;
  // `inherited` when it names nothing.
  std::size_t define(TSNode node, std::string_view node_type, std::size_t inherited, const TSTreeCursor& cursor) {
    std::string_view kind = ts_node_type(node);
    DefinitionName named;
    name_definition(node, kind, inherited, named);
    if (!named.raw) return inherited;
    if (c_family_) {
      if (auto joined = one_line_name(*named.raw)) {
        named.joined = std::move(joined);
        named.raw = *named.joined;
      }
    }
    auto name = normalize_target_ref(*named.raw);
    if (!name) return inherited;
    uint64_t start_line = line_of(ts_node_start_point(node));
    uint64_t end_line = line_of(ts_node_end_point(node));
    if (c_family_ && kind == "namespace_definition" && ts_node_has_error(node)) {
      end_line = std::max(end_line, namespace_text_end_line(node));
    }
    TSNode body{};
    if (dart_ && node_type == "function") {
      body = dart_body(cursor);
      if (!ts_node_is_null(body)) end_line = line_of(ts_node_end_point(body));
    }
    definition_key(node_type, *name, start_line, end_line);
    std::string_view whole = definition_text(node, named.signature_start);
    if (c_.seen_definitions.insert(key_)) {
      c_.symbols.push_back(SymbolDraft{*name, signature_of(whole), std::string(node_type), start_line, end_line});
      complete_symbol_head(node, kind, node_type);
      if (script_ && node_type == "function") c_.symbols.back().impl_type = script_owner_type(node, kind, inherited);
    }
    add_alias_symbols(named.aliases, *name, node_type, whole, start_line, end_line);
    const std::size_t current = open_key(node_type, *name, inherited);
    if (!ts_node_is_null(body)) pending_bodies_.emplace_back(body.id, current);
    return current;
  }

  // A c-family statement that is a macro call with a body is a function of
  // the macro's name; returns its key, or `inherited` when it is not one.
  // An old C function without a return type is one of its own name.
  std::size_t define_macro_function(TSNode node, std::size_t inherited, const TSTreeCursor& cursor) {
    auto head = macro_call_with_body(node, cursor);
    const bool implicit_int = !head && (head = c_implicit_int_definition(node, cursor)).has_value();
    if (!head) return inherited;
    auto [call, body] = *head;
    uint64_t start_line = line_of(ts_node_start_point(node));
    std::string name =
        implicit_int ? std::string(text(field_child(call, "function")))
                     : macro_function_name(text(field_child(call, "function")), bounded_text(field_child(call, "arguments")));
    if (!implicit_int && declared_before_parameter_macro(node, call)) {
      name = unterminated_.name;
      start_line = unterminated_.line;
    }
    auto normalized = normalize_target_ref(name);
    if (!normalized) return inherited;
    uint64_t end_line = line_of(ts_node_end_point(body));
    definition_key("function", *normalized, start_line, end_line);
    if (c_.seen_definitions.insert(key_)) {
      c_.symbols.push_back(SymbolDraft{*normalized, signature_of(text(node)), "function", start_line, end_line});
    }
    const std::size_t current = open_key("function", *normalized, inherited);
    pending_bodies_.emplace_back(body.id, current);
    macro_head_ = call.id;
    return current;
  }

  // c: a declaration (or a statement) outside bodies that recovery closed
  // with a made-up `;` and that declares one plain name (through
  // pointers), kept in
  // `unterminated_` for the parameter macro that may follow it.
  void note_unterminated_declaration(TSNode node) {
    const uint32_t count = ts_node_child_count(node);
    if (count == 0 || !ts_node_is_missing(ts_node_child(node, count - 1))) return;
    // A pointer's star on the name's line may read as an expression of
    // its own (`trio_t *\nname`): `*name` with a `;` made up too.
    const bool statement = std::string_view(ts_node_type(node)) == "expression_statement";
    if (statement && ts_node_named_child_count(node) != 1) return;
    TSNode declarator = statement ? ts_node_named_child(node, 0) : field_child(node, "declarator");
    for (int depth = 0; depth < 8 && !ts_node_is_null(declarator); ++depth) {
      const std::string_view kind = ts_node_type(declarator);
      if (kind == "pointer_declarator") {
        declarator = field_child(declarator, "declarator");
      } else if (kind == "pointer_expression") {
        declarator = field_child(declarator, "argument");
      } else {
        break;
      }
    }
    if (ts_node_is_null(declarator) || std::string_view(ts_node_type(declarator)) != "identifier") return;
    unterminated_ = {ts_node_end_byte(declarator), text(declarator), line_of(ts_node_start_point(node))};
  }

  // Whether the macro call `call` that heads the statement `node` spells
  // the parameters of the function named just before it (`static int\nname
  // \nPARAMS((a), int a) {`): its first argument is the parenthesized list
  // of names and only blanks stand between that name and the statement.
  bool declared_before_parameter_macro(TSNode node, TSNode call) {
    if (unterminated_.name.empty() || macro_like(unterminated_.name)) return false;
    const std::string_view arguments = trim_unicode(bounded_text(field_child(call, "arguments")));
    if (!arguments.starts_with('(') || !trim_unicode(arguments.substr(1)).starts_with('(')) return false;
    const uint32_t start = ts_node_start_byte(node);
    if (unterminated_.end > start || start > c_.source.size()) return false;
    const std::string_view between = c_.source.substr(unterminated_.end, start - unterminated_.end);
    return std::all_of(between.begin(), between.end(),
                       [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; });
  }

  // What a node tells beside its definition: rust item macros and fields,
  // c-family type aliases, class bases and fields.
  // `kind` is the node's grammar kind.
  void note_items_and_types(TSNode node, std::string_view kind, std::size_t current) {
    if (rust_ && !path_.empty() && kind == "macro_invocation") note_item_macro(node, current);
    if (rust_ && kind == "field_declaration") note_rust_field(node);
    if (kind == "assignment" && c_.language == "python") {
      note_python_attribute(node);
      note_python_module_alias(node);
    }
    if (kind == "function_definition" && c_.language == "python") note_python_method(node);
    if (kind == "class_definition" && c_.language == "python") note_python_class(node);
    if (kind == "call" && c_.language == "ruby") note_ruby_accessors(node);
    if (script_ && (kind == "public_field_definition" || kind == "field_definition" ||
                    kind == "required_parameter" || kind == "optional_parameter")) {
      note_script_field(node, kind);
    }
    if (script_ && (kind == "class_declaration" || kind == "abstract_class_declaration" || kind == "class")) {
      note_script_class_base(node);
    }
    if (!rust_ && kind == "field_declaration" && c_.language == "go") note_go_field(node);
    if (kind == "field_declaration" && c_.language == "java") note_java_field(node);
    if (kind == "record_declaration" && c_.language == "java") note_java_record_components(node);
    if (c_family_) {
      if (kind == "alias_declaration" || kind == "type_definition") note_type_alias(node, kind, current);
      if (is_class_kind(kind)) note_class_bases(node);
      if (kind == "field_declaration") note_cpp_field(node);
      if (kind == "namespace_alias_definition") note_namespace_alias(node);
    }
  }

  // An import node: one imports edge from the module per target, line and
  // statement (a rust group `use` gives one target per leaf).
  void add_import(TSNode node, std::size_t current) {
    if (rust_ && add_rust_path_module(node)) return;
    // rust: a `use` in a function body is that function's alone.
    std::string_view scope;
    if (rust_ && current != 0 && key_is_function_[current]) scope = keys_[current];
    for (std::optional<std::string>& raw_target : import_targets_of(tree_sitter_import_target(node, c_.source), rust_)) {
      uint64_t line = line_of(ts_node_start_point(node));
      std::string_view statement = import_statement_text(node, c_.source);
      auto target = normalize_target_ref(*raw_target);
      if (!target) continue;
      key_.assign(*target).append(":");
      append_number(key_, line);
      key_.append(":").append(statement);
      if (!c_.seen_imports.insert(key_)) continue;
      ImportBindings bindings = import_bindings_from_statement(statement, *target, c_.language);
      if (script_) name_module_object(node, bindings);
      CodeEdge edge = import_edge(std::move(*target), line);
      edge.import_bindings = std::move(bindings.bindings);
      edge.is_type_only = bindings.is_type_only;
      edge.import_scope = std::string(scope);
      c_.edges.push_back(std::move(edge));
    }
  }

  // An imports edge from the module to `target`, found at `line`.
  CodeEdge import_edge(std::string target, uint64_t line) const {
    CodeEdge edge;
    edge.source_node_key = std::string(c_.module_key);
    edge.target_ref = std::move(target);
    edge.edge_type = "imports";
    edge.edge_source = "tree_sitter";
    edge.resolution_status = "unresolved_text_ref";
    edge.precision_class = "syntactic_ast";
    edge.source_node_type = infer_source_node_type(c_.module_key);
    edge.file_path = std::string(c_.path);
    edge.line = line;
    return edge;
  }

  // rust: `#[path = "sys/unix.rs"] mod imp;` imports the files its
  // attributes name, relative to this file's folder; the first one written
  // binds the module's name, as `use self::sys::unix as imp` would.
  bool add_rust_path_module(TSNode node) {
    const std::vector<std::string> files = rust_module_path_attributes(node, c_.source);
    if (files.empty()) return false;
    const std::string_view name = text(field_child(node, "name"));
    const uint64_t line = line_of(ts_node_start_point(node));
    const std::string_view statement = import_statement_text(node, c_.source);
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string target = files[i].starts_with("./") || files[i].starts_with("../") ? files[i] : "./" + files[i];
      key_.assign(target).append(":");
      append_number(key_, line);
      key_.append(":").append(statement);
      if (!c_.seen_imports.insert(key_)) continue;
      CodeEdge edge = import_edge(std::move(target), line);
      // The module the file stands for: its stem, or its folder's name
      // for a mod.rs.
      std::string_view stem = files[i];
      if (stem.ends_with("/mod.rs")) stem.remove_suffix(7);
      else if (stem.ends_with(".rs")) stem.remove_suffix(3);
      stem = stem.substr(stem.rfind('/') + 1);
      if (i == 0 && !name.empty() && !stem.empty()) edge.import_bindings.push_back({std::string(stem), std::string(name)});
      c_.edges.push_back(std::move(edge));
    }
    return true;
  }

  // The local names a declaration brings into the function (or module) it
  // is in.
  void declare_names(TSNode node, std::uint8_t flags, std::size_t current) {
    if ((flags & SymbolKinds::kDeclaration) && key_is_function_[current]) {
      declare(node, current);
    } else if (c_family_ && (flags & SymbolKinds::kDeclaration)) {
      note_file_variable(node);
    } else if (script_ && (flags & SymbolKinds::kDeclaration)) {
      if (std::string_view(ts_node_type(node)) == "variable_declarator") declare_module_name(node, current);
      declare_in_callback(node, current);
    }
    if (c_family_ && (flags & SymbolKinds::kCall) && !c_.macro_locals.empty() && key_is_function_[current]) {
      declare_macro_local(node, current);
    }
  }

  // A call node: the call its callee makes from the current key.
  void add_callee(TSNode node, std::size_t current) {
    if (swift_kotlin_) {
      if (auto callee = swift_kotlin_callee(node)) add_call(current, callee->first, line_of(callee->second));
      return;
    }
    TSNode callee = field_child(node, "function");
    if (script_ && ts_node_is_null(callee)) {
      callee = field_child(node, "constructor");
      if (!ts_node_is_null(callee) && std::string_view(ts_node_type(callee)) == "identifier" &&
          is_script_global_constructor(bounded_text(callee))) {
        return;
      }
    }
    bool name_alone = false;
    if (ts_node_is_null(callee)) {
      callee = field_child(node, "name");
      name_alone = !ts_node_is_null(callee);
    }
    // ruby keeps the method in `method`; its first child is the receiver.
    if (ts_node_is_null(callee)) {
      callee = field_child(node, "method");
      name_alone = !ts_node_is_null(callee);
    }
    if (name_alone) {
      // java, ruby and php hold the receiver apart from the method's name:
      // the callee is written with it, as the other grammars give it.
      if (auto qualified = receiver_and_name(node, callee)) {
        if (c_.language == "ruby" && ruby_assigned_attribute(node)) qualified->push_back('=');
        const std::size_t edges_before = c_.edges.size();
        add_call(current, *qualified, line_of(ts_node_end_point(callee)));
        if (c_.edges.size() > edges_before) note_java_argument_count(node, c_.edges.back());
        return;
      }
    }
    if (ts_node_is_null(callee)) {
      // simple_identifier and navigation_expression: swift and kotlin
      // callees, which have no field.
      callee = first_child_of_kinds(node, {"identifier", "property_identifier", "field_identifier",
                                           "member_expression", "attribute", "selector_expression",
                                           "scoped_identifier", "scoped_property_identifier", "type_identifier",
                                           "qualified_name", "qualified_identifier", "simple_identifier",
                                           "navigation_expression"});
    }
    if (ts_node_is_null(callee)) return;
    go_call_without_arguments_ = c_.language == "go" && go_without_arguments(node);
    const std::size_t edges_before = c_.edges.size();
    std::optional<std::string> joined;
    if (c_family_) joined = c_template_callee_joined(bounded_text(callee));
    add_call(current, joined ? std::string_view(*joined) : bounded_text(callee),
             line_of(c_family_ ? c_callee_name_end(callee) : ts_node_end_point(callee)));
    go_call_without_arguments_ = false;
    if (rust_ && c_.edges.size() > edges_before) type_rust_cast_receiver(callee, c_.edges.back());
    if (script_ && c_.edges.size() > edges_before) type_script_new_receiver(callee, c_.edges.back());
    if (c_.edges.size() > edges_before) note_java_argument_count(node, c_.edges.back());
  }

  // ruby: `obj.x = v` calls the writer `x=`, not the reader (`obj.x += v`
  // calls both and stays a call of the reader).
  static bool ruby_assigned_attribute(TSNode call) {
    TSNode parent = ts_node_parent(call);
    if (ts_node_is_null(parent) || std::string_view(ts_node_type(parent)) != "assignment") return false;
    TSNode left = field_child(parent, "left");
    return !ts_node_is_null(left) && ts_node_eq(left, call) && ts_node_is_null(field_child(call, "arguments"));
  }

  // script: `new T(..).m()`, the call on its own line below `new T(..)`
  // too, comments between: a call on the T the expression writes, as on a
  // local `const x = new T(..)`.
  void type_script_new_receiver(TSNode callee, CodeEdge& edge) {
    if (!edge.receiver_type.empty() || std::string_view(ts_node_type(callee)) != "member_expression") return;
    TSNode object = field_child(callee, "object");
    for (int depth = 0; depth < 4 && !ts_node_is_null(object) &&
                        std::string_view(ts_node_type(object)) == "parenthesized_expression" &&
                        ts_node_named_child_count(object) == 1;
         ++depth) {
      object = ts_node_named_child(object, 0);
    }
    if (ts_node_is_null(object) || std::string_view(ts_node_type(object)) != "new_expression") return;
    std::string type = type_text(field_child(object, "constructor"));
    if (type.empty()) return;
    edge.receiver_type = std::move(type);
    edge.receiver_type_declared = true;
    edge.receiver_origin = ReceiverOrigin::local;
  }

  // java: how many arguments a method call writes, which picks among a
  // class's methods of one name.
  void note_java_argument_count(TSNode call, CodeEdge& edge) const {
    if (c_.language != "java" || std::string_view(ts_node_type(call)) != "method_invocation") return;
    TSNode arguments = field_child(call, "arguments");
    if (ts_node_is_null(arguments) || ts_node_has_error(arguments)) return;
    int count = 0;
    const uint32_t children = ts_node_named_child_count(arguments);
    for (uint32_t i = 0; i < children; ++i) {
      const std::string_view type = ts_node_type(ts_node_named_child(arguments, i));
      if (type != "line_comment" && type != "block_comment" && type != "comment") ++count;
    }
    edge.argument_count = count;
  }

  // rust: `(&rest.pos as &dyn Positioner<usize>).position()` calls a
  // method of the type the cast writes; `(p as *mut Self).write(v)` one of
  // the raw pointer, which never derefs to what it points at.
  void type_rust_cast_receiver(TSNode callee, CodeEdge& edge) {
    // `(s as &dyn Subscriber).downcast_ref::<Registry>()`: the method
    // under its type arguments.
    if (std::string_view(ts_node_type(callee)) == "generic_function") callee = field_child(callee, "function");
    if (ts_node_is_null(callee) || !edge.target_ref.starts_with('(') ||
        std::string_view(ts_node_type(callee)) != "field_expression") {
      return;
    }
    TSNode value = field_child(callee, "value");
    if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "parenthesized_expression") return;
    TSNode cast = ts_node_named_child(value, 0);
    if (ts_node_is_null(cast) || std::string_view(ts_node_type(cast)) != "type_cast_expression") return;
    TSNode type = field_child(cast, "type");
    bool trait_object = false;
    for (int depth = 0; !ts_node_is_null(type) && depth < 8; ++depth) {
      const std::string_view kind = ts_node_type(type);
      if (kind == "pointer_type") {
        edge.receiver_type = std::string(bounded_text(type));
        edge.receiver_type_declared = true;
        return;
      }
      if (kind == "reference_type" || kind == "generic_type") {
        type = field_child(type, "type");
      } else if (kind == "dynamic_type" || kind == "abstract_type") {
        type = field_child(type, "trait");
        trait_object = true;
      } else if (kind == "scoped_type_identifier") {
        type = field_child(type, "name");
      } else {
        break;
      }
    }
    if (ts_node_is_null(type)) return;
    const std::string_view kind = ts_node_type(type);
    if (kind != "type_identifier" && kind != "primitive_type") return;
    // A trait object (`&dyn T`) calls what the trait T declares.
    edge.receiver_type = (trait_object ? "dyn " : "") + std::string(bounded_text(type));
    edge.receiver_type_declared = true;
  }

  static bool go_without_arguments(TSNode call) {
    TSNode arguments = field_child(call, "arguments");
    return !ts_node_is_null(arguments) && ts_node_named_child_count(arguments) == 0;
  }

  // c/cpp: where a callee's name ends. Template arguments may run over
  // lines below it (`internal::Matcher<A,\n B>(`), and the call's line is
  // the name's, as a reader finds it.
  static TSPoint c_callee_name_end(TSNode callee) {
    TSNode at = callee;
    for (int depth = 0; depth < 16; ++depth) {
      const std::string_view kind = ts_node_type(at);
      if (kind != "qualified_identifier" && kind != "template_function") break;
      TSNode name = field_child(at, "name");
      if (ts_node_is_null(name)) break;
      if (kind == "template_function") return ts_node_end_point(name);
      at = name;
    }
    return ts_node_end_point(callee);
  }

  // Tests one node; returns the key its children inherit.
  std::size_t visit(TSNode node, std::size_t inherited, const TSTreeCursor& cursor) {
    auto [node_type, flags] = classify(node);
    const std::string_view kind = ts_node_type(node);  // read once for the checks below
    if (rust_ && node_type.empty() && rust_trait_prototype(node)) node_type = "function";
    // What a braced macro's group holds is read for its calls only: the
    // macro may make anything of its items.
    if (braced_macro_ > 0) node_type = {};
    std::size_t current = inherited;
    if (!node_type.empty()) {
      current = define(node, node_type, inherited, cursor);
    } else if (c_family_ && kind == "expression_statement") {
      current = define_macro_function(node, inherited, cursor);
      if (current == inherited && !inside_function_body()) note_unterminated_declaration(node);
    } else if (c_.language == "c" && ts_node_is_error(node)) {
      // At the top of a file the C grammar holds such a call in an ERROR.
      current = define_macro_function(node, inherited, cursor);
    }
    note_items_and_types(node, kind, current);
    if (script_ && kind == "assignment_expression") {
      note_script_reassignment(node, current);
      note_script_field_assignment(node);
    }
    if (flags & SymbolKinds::kImport) add_import(node, current);
    if (script_ && kind == "import_statement") declare_module_import(node);
    declare_names(node, flags, current);
    if ((flags & SymbolKinds::kCall) && node.id != macro_head_) add_callee(node, current);
    if (c_family_ && kind == "declaration") {
      if (inside_function_body()) {
        add_parenthesized_initializer_calls(node, current);
      } else {
        note_unterminated_declaration(node);
      }
    }
    return current;
  }

  // c++: `std::string s(Read(file));` in a body. The grammar reads the
  // declaration of a function `s` whose parameter has the type `Read` and
  // an unnamed function declarator taking `file`; a function declared in a
  // body with such a parameter is what nobody writes, while a local made
  // from a call is common: `Read(file)` is a call. Only names inside
  // (`Read(a, b)`); an argument of any other shape is read as a call
  // already.
  void add_parenthesized_initializer_calls(TSNode declaration, std::size_t current) {
    for_each_field_child(declaration, "declarator", [&](TSNode declarator) {
      if (std::string_view(ts_node_type(declarator)) != "function_declarator") return;
      TSNode parameters = field_child(declarator, "parameters");
      if (ts_node_is_null(parameters)) return;
      for_each_named_child(parameters, [&](TSNode parameter) {
        if (std::string_view(ts_node_type(parameter)) != "parameter_declaration") return;
        TSNode type = field_child(parameter, "type");
        TSNode inner = field_child(parameter, "declarator");
        if (ts_node_is_null(type) || ts_node_is_null(inner) ||
            std::string_view(ts_node_type(inner)) != "abstract_function_declarator") {
          return;
        }
        const std::string_view type_kind = ts_node_type(type);
        if (type_kind != "type_identifier" && type_kind != "qualified_identifier") return;
        TSNode arguments = field_child(inner, "parameters");
        if (ts_node_is_null(arguments)) return;
        bool names_only = true;
        for_each_named_child(arguments, [&](TSNode argument) {
          TSNode argument_type = field_child(argument, "type");
          names_only = names_only && std::string_view(ts_node_type(argument)) == "parameter_declaration" &&
                       ts_node_named_child_count(argument) == 1 && !ts_node_is_null(argument_type) &&
                       std::string_view(ts_node_type(argument_type)) == "type_identifier";
        });
        // `std::string str(s, sizeof(s));` read likewise: an operator, no call.
        const std::string_view called = bounded_text(type);
        if (called == "sizeof" || called == "alignof" || called == "decltype" || called == "typeid" ||
            called == "noexcept" || called == "_Alignof") {
          return;
        }
        if (names_only) add_call(current, called, line_of(c_callee_name_end(type)));
      });
    });
  }

  TreeSitterCollector& c_;
  const KindTable& definitions_;
  const SymbolKinds* kinds_ = nullptr;
  bool dart_;
  bool c_family_;
  bool script_;
  bool swift_kotlin_;
  bool rust_;
  // rust: macros that hand their leading name to a path, and the name the
  // macro call being walked hands on (cleared once its call is added).
  std::unordered_map<std::string, std::string> rust_forwarding_macros_;
  std::string rust_forwarded_;
  std::string rust_forwarded_path_;
  std::string rust_handing_macro_;  // the macro of rust_forwarded_ when the file does not define it
  bool go_;
  bool go_call_without_arguments_ = false;  // go: the call being added has an empty argument list
  std::unordered_map<std::string, std::string> go_field_types_;  // go: "{struct}\0{field}" to its written type
  std::vector<std::string> keys_;  // keys_[0]: the inherited key of the root
  std::vector<std::size_t> parent_key_;  // per key, the key it was defined under
  std::vector<bool> key_is_function_;
  // script: file-level names bound to an object literal, with its owner
  // (script_literal_owner); a name declared twice at file level has none.
  std::map<std::string, Local, std::less<>> file_literal_owners_;
  std::unordered_map<std::string, Local> locals_;  // "{name}\0{key index}"
  std::unordered_map<std::string, Local> callback_locals_;  // script: "{name}\0{callback's start byte}"
  std::optional<uint32_t> callback_anchor_;  // set while such a callback's names are declared
  std::unordered_map<std::string, Local> inner_locals_;  // "{name}\0{inner scope's start byte}"
  std::optional<uint32_t> inner_anchor_;  // set while an inner scope's names are declared
  std::unordered_set<std::string> rust_self_aliases_;  // likewise: locals that stand for self
  // Likewise: locals holding self's pin projection (""), or one field of it.
  std::unordered_map<std::string, std::string> rust_projected_;
  std::unordered_set<uint32_t> rust_self_named_lets_;  // `let f = f(..)`: the let's start byte
  // python: per function key taking a `self` or `cls`, whether it is nested
  // in a function under a class (its `self` is then no instance of that
  // class); false for a method in a class body and for a module function.
  std::unordered_map<std::size_t, bool> python_self_scopes_;
  // python: `E = KeyPressEvent` at module level, a name standing for a
  // class; empty when the name is assigned twice.
  std::unordered_map<std::string, std::string> python_module_aliases_;
  std::vector<LaterReceiver> python_later_;
  std::unordered_map<std::string, bool> module_packages_;  // script: names outside functions bound to packages
  std::unordered_map<std::string, std::string> module_types_;  // script: constants outside functions made by `new T()`
  std::string local_key_;
  std::vector<Frame> path_;
  // dart: body node -> key; c: the body after a macro call that defines a function.
  std::vector<std::pair<const void*, std::size_t>> pending_bodies_;
  const void* macro_head_ = nullptr;  // c: that macro call, which calls nothing
  // c: the last declaration outside bodies whose `;` recovery made up
  // (`static int\nname` before `PARAMS((a), int a) {`): where it ends, the
  // name it declares and its first line.
  struct UnterminatedDeclaration {
    uint32_t end = 0;
    std::string_view name;
    uint64_t line = 0;
  } unterminated_;
  int grammar_ = -1;  // the grammar of the walked tree, for parses of macro arguments
  int macro_nesting_ = 0;  // rust: macro arguments being walked, one inside another
  int braced_macro_ = 0;   // rust: of those, groups of a braced macro read as blocks
  std::string key_;  // the repeat key being built
  bool source_valid_ = false;

  static void append_number(std::string& out, uint64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
  }
};

}  // namespace

const TSLanguage* tree_sitter_grammar(std::string_view language) {
  int index = grammar_index(language);
  return index < 0 ? nullptr : kGrammars[index].function();
}

std::span<const std::string_view> tree_sitter_languages() { return kLanguageNames; }

std::uint64_t parse_progress_budget(std::size_t size) { return 20000 + static_cast<std::uint64_t>(size) / 2; }

std::uint64_t parse_budget_fallbacks_on_this_thread() { return budget_fallbacks; }

std::string_view node_text(TSNode node, std::string_view source) {
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  if (start > end || end > source.size()) return {};
  std::string_view text = source.substr(start, end - start);
  return support::is_valid_utf8(text) ? text : std::string_view{};
}

std::optional<std::string> child_text_by_kinds(TSNode node, std::string_view source,
                                               std::initializer_list<std::string_view> kinds) {
  TSNode child = first_child_of_kinds(node, kinds);
  if (ts_node_is_null(child)) return std::nullopt;
  return std::string(node_text(child, source));
}

TSNode child_by_field(TSNode node, std::string_view field) {
  struct Cached {
    const TSLanguage* grammar;
    std::array<char, 32> name;
    std::size_t size;
    TSFieldId id;
  };
  thread_local std::array<Cached, 64> cache{};
  thread_local std::size_t used = 0;
  if (!node.tree) return TSNode{};
  const TSLanguage* grammar = ts_node_language(node);
  for (std::size_t i = 0; i < used; ++i) {
    const Cached& c = cache[i];
    if (c.grammar == grammar && std::string_view(c.name.data(), c.size) == field) {
      return ts_node_child_by_field_id(node, c.id);
    }
  }
  TSFieldId id = ts_language_field_id_for_name(grammar, field.data(), static_cast<uint32_t>(field.size()));
  if (used < cache.size() && field.size() <= cache[used].name.size()) {
    Cached& c = cache[used++];
    c.grammar = grammar;
    std::copy(field.begin(), field.end(), c.name.begin());
    c.size = field.size();
    c.id = id;
  }
  return ts_node_child_by_field_id(node, id);
}

std::optional<std::string> child_text_by_field(TSNode node, std::string_view source) {
  TSNode child = field_child(node, "path");
  if (ts_node_is_null(child)) return std::nullopt;
  return std::string(node_text(child, source));
}

void TreeSitterCollector::walk(TSNode root, std::string_view inherited_key) {
  Walk(*this, inherited_key).run(root);
}

void TreeSitterCollector::untype_reassigned_literals() {
  for (CodeEdge& edge : edges) {
    if (!edge.receiver_type.empty() && reassigned_literal_owners.count(edge.receiver_type)) edge.receiver_type.clear();
  }
  reassigned_literal_owners.clear();
}

// The alias of `name` seen from `scopes` (the functions around the call,
// then the classes and their bases in this file, then the file's
// namespaces): its aliased type, empty when unusable; nothing when no alias
// of that name is known.
const std::string* TreeSitterCollector::alias_in_scopes(const std::vector<std::string>& scopes,
                                                        const std::string& name,
                                                        const std::unordered_set<std::string_view>& file_classes,
                                                        const std::unordered_map<std::string, std::string>* table) const {
  const std::unordered_map<std::string, std::string>& type_aliases = table ? *table : this->type_aliases;
  std::string key;
  std::vector<std::string> level;
  for (const std::string& scope : scopes) {
    if (!scope.starts_with('\x01')) {
      level.push_back(scope);
      continue;
    }
    key.assign(scope).push_back('\0');
    key.append(name);
    if (auto it = type_aliases.find(key); it != type_aliases.end()) return &it->second;
  }
  std::unordered_set<std::string> seen(level.begin(), level.end());
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& scope : level) {
      key.assign(scope).push_back('\0');
      key.append(name);
      if (auto it = type_aliases.find(key); it != type_aliases.end()) return &it->second;
      if (auto bases = class_bases.find(scope); bases != class_bases.end()) {
        for (const std::string& base : bases->second) {
          if (seen.size() < 64 && seen.insert(base).second) next.push_back(base);
        }
      }
    }
    level = std::move(next);
  }
  // At namespace scope an alias named like a class of this file is one
  // preprocessor branch of two (`using string_view = std::string_view;`
  // beside `class string_view {`): the class.
  if (file_classes.count(name)) return nullptr;
  key.assign(1, '\0').append(name);
  if (auto it = type_aliases.find(key); it != type_aliases.end()) return &it->second;
  return nullptr;
}

// `written` seen from `scopes` through its aliases, a few steps; one that
// leads back to a name it passed (a cycle) leaves the name as written.
std::string TreeSitterCollector::through_aliases(const std::vector<std::string>& scopes, const std::string& written,
                                                 const std::unordered_set<std::string_view>& file_classes) const {
  std::string type = written;
  std::vector<std::string> passed = {type};
  for (int step = 0; step < 4; ++step) {
    const std::string* aliased = alias_in_scopes(scopes, type, file_classes);
    if (!aliased || aliased->empty() || *aliased == type) break;
    if (std::find(passed.begin(), passed.end(), *aliased) != passed.end()) return written;
    type = *aliased;
    passed.push_back(type);
    if (type.find_first_of(":<") != std::string::npos) break;
  }
  return type;
}

std::string TreeSitterCollector::member_type_path(const std::vector<std::string>& scopes, std::string_view written,
                                                  const std::unordered_set<std::string_view>& file_classes,
                                                  int depth) const {
  const std::vector<std::string_view> segments = class_path_segments(written);
  if (segments.empty() || depth > 6) return {};
  const std::string head(segments.front());
  std::string out;
  if (const std::string* aliased = alias_in_scopes(scopes, head, file_classes)) {
    if (!aliased->empty()) {
      out = member_type_path(scopes, *aliased, file_classes, depth + 1);
    } else if (const std::string* member = alias_in_scopes(scopes, head, file_classes, &member_type_aliases)) {
      if (!member->empty()) out = member_type_path(scopes, *member, file_classes, depth + 1);
    }
    if (out.empty()) return {};
  } else {
    out = head;  // a class or namespace, as written
  }
  for (std::size_t i = 1; i < segments.size(); ++i) out.append("::").append(segments[i]);
  return out;
}

void TreeSitterCollector::note_class_member_types() {
  const std::unordered_set<std::string_view> file_classes = file_class_names();
  for (const ClassScopeAlias& alias : class_scope_aliases) {
    if (scope_type_aliases.size() >= 20000) break;
    std::string path = member_type_path(alias.scopes, alias.name, file_classes);
    if (path.empty() || path == alias.name || path.starts_with("std::")) continue;
    scope_type_aliases.push_back(TypeAlias{alias.owner + "::" + alias.name, std::move(path), false});
  }
  class_scope_aliases.clear();
}

std::unordered_set<std::string_view> TreeSitterCollector::file_class_names() const {
  std::unordered_set<std::string_view> file_classes;
  for (const SymbolDraft& symbol : symbols) {
    if (symbol.node_type == "class") file_classes.insert(symbol.name);
  }
  return file_classes;
}

void TreeSitterCollector::type_alias_receivers() {
  const std::unordered_set<std::string_view> file_classes = file_class_names();
  for (const auto& [index, scopes] : alias_receivers) {
    if (index >= edges.size()) continue;
    std::string& type = edges[index].receiver_type;
    const std::string written = type;
    type = through_aliases(scopes, written, file_classes);
    // `iterator it` after `typedef typename base_t::iterator iterator;`.
    if (type == written && !member_type_aliases.empty()) {
      const std::string member = member_type_path(scopes, written, file_classes);
      if (member.find("::") != std::string::npos) type = member;
    }
  }
  alias_receivers.clear();
}

// A call or a receiver's type written through a namespace alias of the
// file (`fs::current()`, `fs::path` after `namespace fs = mylib::fs;`)
// as the namespace it stands for.
void TreeSitterCollector::namespace_alias_calls() {
  auto unalias = [&](std::string& written) {
    const std::size_t colons = written.find("::");
    if (colons == std::string::npos || colons == 0) return;
    auto it = namespace_aliases.find(written.substr(0, colons));
    if (it != namespace_aliases.end() && !it->second.empty()) written.replace(0, colons, it->second);
  };
  for (CodeEdge& edge : edges) {
    unalias(edge.receiver_type);
    if (edge.edge_type == "calls") unalias(edge.target_ref);
  }
}

// Whether `type` (`detail::basic_impl<C, A>`) names, by its class, a base
// that a class around the call writes in its head: an alias of the class's
// own base (`typedef basic_impl<C, A> base_t;`) is that base whatever the
// arguments, as `this->f()` would reach it.
bool TreeSitterCollector::names_a_written_base(const std::vector<std::string>& scopes, std::string_view type) const {
  if (const std::size_t open = type.find('<'); open != std::string_view::npos) type = type.substr(0, open);
  if (const std::size_t colons = type.rfind("::"); colons != std::string_view::npos) type = type.substr(colons + 2);
  if (type.empty()) return false;
  for (const std::string& scope : scopes) {
    if (scope.starts_with('\x01')) continue;
    auto bases = class_bases.find(scope);
    if (bases != class_bases.end() && std::find(bases->second.begin(), bases->second.end(), type) != bases->second.end()) {
      return true;
    }
  }
  return false;
}

void TreeSitterCollector::type_alias_qualifiers() {
  if (type_aliases.empty()) return alias_qualifiers.clear();
  const std::unordered_set<std::string_view> file_classes = file_class_names();
  for (const AliasQualifier& call : alias_qualifiers) {
    if (call.edge >= edges.size()) continue;
    std::string type = through_aliases(call.scopes, call.alias, file_classes);
    // `node_impl_type::restore(x)` after `typedef typename
    // index_node_type::impl_type node_impl_type;`: a member type of a class.
    if (type == call.alias && !member_type_aliases.empty()) {
      std::string member = member_type_path(call.scopes, call.alias, file_classes);
      if (member.find("::") != std::string::npos) {
        edges[call.edge].receiver_type = std::move(member);
        edges[call.edge].receiver_type_declared = true;
      }
      continue;
    }
    if (type == call.alias) continue;
    if (dependent_aliases.count(call.alias) && !names_a_written_base(call.scopes, type)) continue;
    edges[call.edge].receiver_type = type;
    edges[call.edge].receiver_type_declared = true;
  }
  alias_qualifiers.clear();
}

void TreeSitterCollector::type_cpp_field_receivers() {
  for (FieldCall& call : cpp_field_calls) {
    if (call.edge >= edges.size()) continue;
    // The classes around the call, or the class of the local's type, then
    // their bases in this file.
    std::vector<std::string> level;
    for (const std::string& scope : call.scopes) {
      if (!scope.starts_with('\x01')) level.push_back(scope);
      if (!call.owner.empty()) break;
    }
    std::unordered_set<std::string> seen(level.begin(), level.end());
    const std::string* type = nullptr;
    std::string key;
    for (int depth = 0; depth < 8 && !level.empty() && !type; ++depth) {
      std::vector<std::string> next;
      for (const std::string& scope : level) {
        key.assign(scope).push_back('\0');
        key.append(call.field);
        if (auto it = cpp_field_types.find(key); it != cpp_field_types.end()) {
          type = &it->second;
          break;
        }
        if (auto bases = class_bases.find(scope); bases != class_bases.end()) {
          for (const std::string& base : bases->second) {
            if (seen.size() < 64 && seen.insert(base).second) next.push_back(base);
          }
        }
      }
      level = std::move(next);
    }
    if ((!type || type->empty()) && !call.owner.empty()) {
      edges[call.edge].receiver_type = std::move(call.owner);
      edges[call.edge].receiver_type_declared = true;
      edges[call.edge].receiver_origin = ReceiverOrigin::package;
      continue;
    }
    if (!type || type->empty()) continue;
    CodeEdge& edge = edges[call.edge];
    edge.receiver_type_declared = true;
    // `f_.reset()` on a smart pointer field is the pointer's own method.
    std::string_view member = edge.target_ref;
    if (member.starts_with("this->")) member.remove_prefix(6);
    if (!call.owner.empty()) {  // past the local and its member access
      const std::size_t at = member.find_first_of(".-");
      member.remove_prefix(at + (member[at] == '-' ? 2 : 1));
    }
    if (auto smart = cpp_smart_fields.find(key); smart != cpp_smart_fields.end() &&
                                                 member.substr(call.field.size()).starts_with(".")) {
      edge.receiver_type = std::string(smart->second);
      continue;
    }
    edge.receiver_type = *type;
    if (is_identifier(*type)) alias_receivers.emplace_back(call.edge, std::move(call.scopes));
  }
  cpp_field_calls.clear();
  cpp_smart_fields.clear();
}

void TreeSitterCollector::type_script_field_receivers() {
  // The entry of `types` for a field key ("Owner\0field"): the owner's, or
  // the nearest base's of this file that has one.
  std::string inherited;
  auto find_in_bases = [&](const auto& types, const std::string& key, std::size_t cut) {
    auto found = types.find(key);
    std::string_view owner = std::string_view(key).substr(0, cut);
    for (int depth = 0; found == types.end() && cut != std::string::npos && depth < 8; ++depth) {
      auto base = script_class_bases.find(std::string(owner));
      if (base == script_class_bases.end() || base->second.empty() || base->second == owner) break;
      owner = base->second;
      inherited.assign(owner).append(std::string_view(key).substr(cut));
      found = types.find(inherited);
    }
    return found;
  };
  for (const auto& [index, key] : script_field_calls) {
    // A field its class does not declare: the nearest base's of this file.
    const std::size_t cut = key.find('\0');
    auto it = find_in_bases(script_field_types, key, cut);
    // A field no class body types: what its owner's methods construct for
    // it, the owner's or the nearest base's of this file that assigns it.
    if ((it == script_field_types.end() || it->second.empty()) && index < edges.size()) {
      auto made = find_in_bases(script_assigned_field_types, key, cut);
      // Not declared: the resolver goes on as untyped where T has no such member.
      if (made != script_assigned_field_types.end() && !made->second.empty()) {
        edges[index].receiver_type = made->second;
        edges[index].receiver_type_declared = false;
        continue;
      }
    }
    // typescript: a field that neither its class nor a base of this file
    // declares, in a class with a base: the base's, declared in another
    // file with a type this file does not show.
    if (it == script_field_types.end() && (language == "typescript" || language == "tsx") && index < edges.size() &&
        cut != std::string::npos && cut + 1 < key.size() && key[cut + 1] != '#') {
      auto base = script_class_bases.find(key.substr(0, cut));
      if (base != script_class_bases.end() && !base->second.empty()) {
        edges[index].receiver_origin = ReceiverOrigin::inherited;
      }
    }
    if (it == script_field_types.end() || it->second.empty() || index >= edges.size()) continue;
    edges[index].receiver_type = it->second;
    edges[index].receiver_type_declared = true;
  }
  script_field_calls.clear();
  script_class_bases.clear();
  script_assigned_field_types.clear();
}

void TreeSitterCollector::settle_python_parameter_attributes() {
  for (const auto& [key, type] : python_parameter_attributes) {
    if (python_annotated_attributes.count(key)) continue;
    if (auto made = python_made_attributes.find(key); made != python_made_attributes.end()) {
      if (made->second != type) made->second.clear();
      continue;
    }
    if (type == "?") python_untyped_parameter_attributes.insert(key);
    if (type.empty() || type == "?") {
      python_made_attributes.emplace(key, std::string());
    } else {
      python_annotated_attributes.emplace(key, type);
    }
  }
  python_parameter_attributes.clear();
}

void TreeSitterCollector::type_python_attribute_receivers() {
  for (const auto& [index, key] : python_attribute_calls) {
    if (index >= edges.size()) continue;
    if (python_untyped_parameter_attributes.count(key)) {
      edges[index].receiver_origin = ReceiverOrigin::parameter_field;
      continue;
    }
    if (auto it = python_annotated_attributes.find(key); it != python_annotated_attributes.end()) {
      if (it->second.empty()) continue;
      edges[index].receiver_type = it->second;
      edges[index].receiver_type_declared = true;
    } else if (auto made = python_made_attributes.find(key); made != python_made_attributes.end() &&
                                                              !made->second.empty()) {
      edges[index].receiver_type = made->second;
      edges[index].receiver_type_declared = false;
    }
  }
  python_attribute_calls.clear();
  python_untyped_parameter_attributes.clear();
}

// python: the attribute types each class of the file writes, kept with
// the file ("Class.attr" to "T", or "T()" for a constructor call, then
// " from SPEC" when an import line binds T), so that the methods of a
// class below it in another file read them; only a T the file defines as
// a class or imports by its own name. And a call on `self.x` that the
// class never assigns, in a class with a base: x is a base's.
void TreeSitterCollector::note_python_attribute_types() {
  std::unordered_map<std::string_view, std::string_view> imported;  // T to the spec binding it
  for (const CodeEdge& edge : edges) {
    if (edge.edge_type != "imports") continue;
    for (const ImportBinding& binding : edge.import_bindings) {
      if (binding.imported_name != binding.local_name) continue;
      auto [it, added] = imported.try_emplace(binding.local_name, edge.target_ref);
      if (!added && it->second != edge.target_ref) it->second = {};
    }
  }
  auto attribute_type = [&](const std::string& key, std::string type, bool made) {
    if (type.empty() || !std::all_of(type.begin(), type.end(), [](char ch) { return is_name_char(ch); })) return;
    std::string out = type + (made ? "()" : "");
    if (!python_classes.count(type)) {
      auto it = imported.find(type);
      if (it == imported.end() || it->second.empty()) return;
      out.append(" from ").append(it->second);
    }
    std::string name = key;
    name[name.find('\0')] = '.';
    if (scope_type_aliases.size() < 20000) scope_type_aliases.push_back(TypeAlias{std::move(name), std::move(out), true});
  };
  for (const auto& [key, type] : python_annotated_attributes) attribute_type(key, type, false);
  for (const auto& [key, type] : python_made_attributes) {
    if (!python_annotated_attributes.count(key)) attribute_type(key, type, true);
  }
  // "?": set only from parameters written without a type.
  for (const std::string& key : python_untyped_parameter_attributes) {
    std::string name = key;
    name[name.find('\0')] = '.';
    if (scope_type_aliases.size() < 20000) scope_type_aliases.push_back(TypeAlias{std::move(name), "?", true});
  }
  for (const auto& [index, key] : python_attribute_calls) {
    if (index >= edges.size() || python_annotated_attributes.count(key) || python_made_attributes.count(key) ||
        python_instance_attributes.count(key)) {
      continue;
    }
    auto owner = python_classes.find(key.substr(0, key.find('\0')));
    if (owner != python_classes.end() && owner->second) edges[index].receiver_origin = ReceiverOrigin::inherited;
  }
  python_classes.clear();
}

// python: `self.func(..)` where a method of the class assigns `self.func`
// calls the value the instance holds: a receiver of its own, bound to no
// method by name; or, for `self.write = self.framer.write`, the method of
// that name of the class `self.framer` is written to hold. A class that
// defines the method itself calls it until, or unless, the assignment
// replaces it: the call stays one on the class.
void TreeSitterCollector::untype_python_instance_value_calls() {
  std::unordered_set<std::string> own_methods;
  bool own_methods_read = false;
  auto own_method = [&](const std::string& key) {
    if (!own_methods_read) {
      own_methods_read = true;
      for (const auto& [owner, name] : python_own_methods) {
        std::string method(owner);
        method.push_back('\0');
        own_methods.insert(method.append(name));
      }
    }
    return own_methods.count(key) != 0;
  };
  for (const auto& [index, key] : python_self_calls) {
    if (index >= edges.size() || !python_instance_attributes.count(key) || own_method(key)) continue;
    CodeEdge& edge = edges[index];
    edge.receiver_origin = ReceiverOrigin::local;
    auto held = python_forwarded_methods.find(key);
    if (held == python_forwarded_methods.end() || held->second.empty()) continue;
    std::string attribute = key.substr(0, key.find('\0') + 1) + held->second;
    if (auto it = python_annotated_attributes.find(attribute); it != python_annotated_attributes.end()) {
      edge.receiver_type = it->second;
      edge.receiver_type_declared = !it->second.empty();
    } else if (auto made = python_made_attributes.find(attribute); made != python_made_attributes.end()) {
      edge.receiver_type = made->second;
      edge.receiver_type_declared = false;
    }
  }
  python_self_calls.clear();
  python_instance_attributes.clear();
  python_own_methods.clear();
  python_forwarded_methods.clear();
}

// rust: a call in a function nested in one whose body holds a `use` sees
// that `use`: the call names the nearest such function as its scope.
void TreeSitterCollector::scope_rust_nested_calls() {
  if (rust_nested_calls.empty()) return;
  std::unordered_set<std::string_view> scoped;
  for (const CodeEdge& edge : edges) {
    if (edge.edge_type == "imports" && !edge.import_scope.empty()) scoped.insert(edge.import_scope);
  }
  for (const auto& [index, outer] : rust_nested_calls) {
    if (scoped.empty() || index >= edges.size() || scoped.count(edges[index].source_node_key)) continue;
    for (const std::string& key : outer) {
      if (!scoped.count(key)) continue;
      edges[index].import_scope = key;
      break;
    }
  }
  rust_nested_calls.clear();
}

void TreeSitterCollector::type_rust_field_receivers() {
  // The struct a field's written type names (`&'a mut Deserializer<R>`
  // names Deserializer), or empty.
  auto struct_named = [](std::string_view type) {
    for (bool again = true; again;) {
      again = false;
      type = trim_unicode(type);
      if (type.starts_with('&')) {
        type.remove_prefix(1);
        again = true;
      } else if (type.starts_with("mut ")) {
        type.remove_prefix(4);
        again = true;
      } else if (type.starts_with('\'')) {
        const std::size_t space = type.find(' ');
        type = space == std::string_view::npos ? std::string_view() : type.substr(space + 1);
        again = true;
      }
    }
    type = type.substr(0, type.find('<'));
    if (const std::size_t colons = type.rfind("::"); colons != std::string_view::npos) type.remove_prefix(colons + 2);
    const bool plain = !type.empty() && std::all_of(type.begin(), type.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
    });
    return plain ? type : std::string_view();
  };
  // The written type of the field after `key`'s second NUL in the struct
  // `outer` names, or null.
  const auto field_of = [&](std::string_view outer, const std::string& key,
                            std::size_t second) -> const std::string* {
    const std::string_view owner = struct_named(outer);
    if (owner.empty()) return nullptr;
    std::string inner_key(owner);
    inner_key.push_back('\0');
    inner_key.append(key, second + 1);
    auto found = rust_field_types.find(inner_key);
    return found == rust_field_types.end() || found->second.empty() ? nullptr : &found->second;
  };
  for (const auto& [index, key] : rust_field_calls) {
    // `Owner\0field`, or `Owner\0field\0inner` for a field of a field.
    const std::size_t second = key.find('\0', key.find('\0') + 1);
    auto it = rust_field_types.find(second == std::string::npos ? key : key.substr(0, second));
    if (it == rust_field_types.end() || it->second.empty() || index >= edges.size()) continue;
    // Pin's own method on a projected field: Pin's where the field is pinned.
    if (second != std::string::npos && key.compare(second + 1, std::string::npos, "\x01") == 0) {
      const bool pinned = rust_pinned_fields.count(key.substr(0, second)) > 0;
      edges[index].receiver_type = pinned ? std::string("Pin") : it->second;
      edges[index].receiver_type_declared = true;
      edges[index].receiver_origin = ReceiverOrigin::unknown;
      continue;
    }
    const std::string* type = &it->second;
    if (second != std::string::npos && !(type = field_of(it->second, key, second))) continue;
    edges[index].receiver_type = *type;
    edges[index].receiver_type_declared = true;
    edges[index].receiver_origin = ReceiverOrigin::unknown;
  }
  rust_field_calls.clear();
  // A binding of the T in a field's `Option<T>`; a call on its field reads
  // that field of T.
  for (const auto& [index, key] : rust_unwrapped_calls) {
    const std::size_t second = key.find('\0', key.find('\0') + 1);
    auto it = rust_field_types.find(second == std::string::npos ? key : key.substr(0, second));
    if (it == rust_field_types.end() || index >= edges.size()) continue;
    std::string type(rust_option_inner(it->second));
    if (type.empty()) continue;
    if (second != std::string::npos) {
      const std::string* inner = field_of(type, key, second);
      if (!inner) continue;
      type = *inner;
    }
    edges[index].receiver_type = std::move(type);
    edges[index].receiver_type_declared = true;
  }
  rust_unwrapped_calls.clear();
}

namespace {

// One parse of the whole content with the grammar at `index`, within the
// file's work budget (shared by a header's two parses); null when the
// grammar cannot be set or the parse gives no tree.
TSParser* thread_parser(int index) {
  thread_local ThreadParsers parsers;
  return parsers.get(index);
}

Tree parse_tree(int index, std::string_view content, ParseBudget& budget) {
  TSParser* parser = thread_parser(index);
  if (!parser) return nullptr;
  TSInput input{const_cast<std::string_view*>(&content), read_content, TSInputEncodingUTF8, nullptr};
  Tree tree(ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&budget, out_of_budget}));
  if (!tree) ts_parser_reset(parser);
  return tree;
}

// A parse of `ranges` of the content alone (ordered, apart), the nodes at
// their offsets and points in the whole content; the parser reads the whole
// content again afterwards.
Tree parse_ranges(int index, std::string_view content, const std::vector<TSRange>& ranges, ParseBudget& budget) {
  TSParser* parser = thread_parser(index);
  if (!parser) return nullptr;
  if (!ts_parser_set_included_ranges(parser, ranges.data(), static_cast<uint32_t>(ranges.size()))) return nullptr;
  Tree tree = parse_tree(index, content, budget);
  ts_parser_set_included_ranges(parser, nullptr, 0);
  return tree;
}

// Items inside Rust item macros: each macro's inside is parsed again over
// its own ranges and, when it reads as items without an error, walked with
// the key the macro had; the item macros found there follow, level by
// level. Bounded in depth, in parses and in parser work (one more budget of
// the file's size for all of them together); what is left over is skipped.
void walk_item_macros(TreeSitterCollector& collector, int index, std::string_view content) {
  constexpr std::size_t kMaxDepth = 16;
  constexpr std::size_t kMaxParses = 512;
  ParseBudget budget{0, parse_progress_budget(content.size())};
  std::size_t parses = 0;
  std::vector<TreeSitterCollector::ItemMacro> level = std::move(collector.item_macros);
  collector.item_macros.clear();
  for (std::size_t depth = 0; depth < kMaxDepth && !level.empty(); ++depth) {
    std::vector<TreeSitterCollector::ItemMacro> next;
    for (const TreeSitterCollector::ItemMacro& item : level) {
      if (parses++ == kMaxParses) return;
      Tree tree = parse_ranges(index, content, item.ranges, budget);
      if (!tree) return;
      TSNode root = ts_tree_root_node(tree.get());
      if (ts_node_has_error(root)) continue;
      collector.walk(root, item.key);
      for (TreeSitterCollector::ItemMacro& inner : collector.item_macros) next.push_back(std::move(inner));
      collector.item_macros.clear();
    }
    level = std::move(next);
  }
}

// `Type name`, `const ns::T<A, B>& name`, `auto* name`, `auto [a, b]`: a
// declaration of one variable, as a macro's first argument. `type` is the
// type as written (without `const`), `pointers` the stars after it, `name`
// the variable (empty for a structured binding).
struct MacroDeclaration {
  std::string_view type;
  std::string_view name;
  int pointers = 0;
};

std::optional<MacroDeclaration> macro_declaration(std::string_view arg) {
  arg = trim_unicode(arg);
  if (arg.starts_with("const ")) arg = trim_unicode(arg.substr(6));
  std::size_t i = 0;
  auto name_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < arg.size() && is_name_char(arg[end])) ++end;
    return end;
  };
  // The type: a name with `::` parts and template arguments.
  for (;;) {
    std::size_t end = name_at(i);
    if (end == i || std::isdigit(static_cast<unsigned char>(arg[i]))) return std::nullopt;
    i = end;
    if (i < arg.size() && arg[i] == '<') {
      int depth = 0;
      for (; i < arg.size(); ++i) {
        if (arg[i] == '<') ++depth;
        if (arg[i] == '>' && --depth == 0) break;
      }
      if (i == arg.size()) return std::nullopt;
      ++i;
    }
    if (arg.substr(i).starts_with("::")) {
      i += 2;
      continue;
    }
    break;
  }
  MacroDeclaration out;
  out.type = arg.substr(0, i);
  // Then blanks, pointers and references, and the variable.
  std::size_t gap = i;
  while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t' || arg[i] == '*' || arg[i] == '&')) {
    out.pointers += arg[i] == '*';
    ++i;
  }
  if (i == gap) return std::nullopt;
  if (i < arg.size() && arg[i] == '[') {
    if (arg.back() != ']') return std::nullopt;
    return out;
  }
  std::size_t end = name_at(i);
  if (end == i || end != arg.size()) return std::nullopt;
  out.name = arg.substr(i, end - i);
  return out;
}

// How far the scan of blank_unreadable_macros looks from a candidate, so
// the pass stays linear.
constexpr std::size_t kMacroScan = 1024;

std::size_t after_blanks(std::string_view content, std::size_t at) {
  while (at < content.size() && (content[at] == ' ' || content[at] == '\t')) ++at;
  return at;
}

std::size_t after_name(std::string_view content, std::size_t at) {
  while (at < content.size() && is_name_char(content[at])) ++at;
  return at;
}

// Past blanks and line breaks, at most kMacroScan bytes far.
std::size_t after_blank_lines(std::string_view content, std::size_t at) {
  const std::size_t stop = std::min(content.size(), at + kMacroScan);
  while (at < stop && (content[at] == ' ' || content[at] == '\t' || content[at] == '\n' || content[at] == '\r')) ++at;
  return at;
}

// Blanks bytes [from, to) of the copy, made on first use; line breaks stay.
void blank_bytes(std::string_view content, std::optional<std::string>& masked, std::size_t from, std::size_t to) {
  if (!masked) masked.emplace(content);
  for (std::size_t k = from; k < to; ++k) {
    if ((*masked)[k] != '\n') (*masked)[k] = ' ';
  }
}

// Past blanks, line breaks and comments (a class's documentation between
// its head and its body), at most 16 times kMacroScan bytes far.
std::size_t after_blank_lines_and_comments(std::string_view content, std::size_t at) {
  const std::size_t stop = std::min(content.size(), at + 16 * kMacroScan);
  const std::string_view reach = content.substr(0, stop);
  for (at = after_blank_lines(content, at); at + 1 < stop && content[at] == '/';) {
    if (content[at + 1] == '/') {
      std::size_t end = reach.find('\n', at);
      if (end == std::string_view::npos) return stop;
      at = end;
    } else if (content[at + 1] == '*') {
      std::size_t end = reach.find("*/", at + 2);
      if (end == std::string_view::npos) return stop;
      at = end + 2;
    } else {
      break;
    }
    at = after_blank_lines(content, at);
  }
  return std::min(at, stop);
}

// After `class`, `struct` or `union` (ending at i): the macro between it and
// the name of a definition, or an upper-case one right after a name that is
// not, as a byte range. A word in any case counts
// when a body or a base list with an access or `virtual` follows
// (`class Foundation_API Logger: public Channel`), as two names never
// head a class otherwise.
std::optional<std::pair<std::size_t, std::size_t>> class_head_macro(std::string_view content, std::size_t i) {
  std::size_t macro = after_blanks(content, i);
  std::size_t macro_end = after_name(content, macro);
  std::size_t name = after_blanks(content, macro_end);
  std::size_t after = after_name(content, name);
  if (macro_end == macro || name == macro_end || after == name) return std::nullopt;
  // `class AB final {` names AB.
  if (content.substr(name, after - name) == "final") return std::nullopt;
  const bool upper = macro_like(content.substr(macro, macro_end - macro));
  // `struct Field FLATBUFFERS_FINAL_CLASS : private Table {`: the macro
  // stands after the name.
  const std::string_view first = content.substr(macro, macro_end - macro);
  const bool upper_after =
      !upper && first != "class" && first != "struct" && macro_like(content.substr(name, after - name));
  const std::pair<std::size_t, std::size_t> found = upper_after ? std::pair{name, after} : std::pair{macro, macro_end};
  // The head may end its line, and comments may stand before its body:
  // `class SPDLOG_API logger\n{`.
  std::size_t next = after_blank_lines_and_comments(content, after);
  if (content.substr(next).starts_with("final")) next = after_blank_lines_and_comments(content, next + 5);
  if (next >= content.size()) return std::nullopt;
  if (content[next] == '{') return found;
  if (content[next] != ':') return std::nullopt;
  if (upper || upper_after) return found;
  if (next + 1 < content.size() && content[next + 1] == ':') return std::nullopt;
  const std::size_t base = after_blank_lines(content, next + 1);
  const std::string_view word = content.substr(base, after_name(content, base) - base);
  if (word == "public" || word == "protected" || word == "private" || word == "virtual") return found;
  return std::nullopt;
}

// The commas between a call's arguments, outside brackets (the first
// eight), and its closing parenthesis (npos when not within reach).
struct CallArguments {
  std::array<std::size_t, 8> commas{};
  std::size_t comma_count = 0;
  std::size_t close = std::string_view::npos;
};

CallArguments call_arguments(std::string_view content, std::size_t open) {
  CallArguments out;
  int depth = 0;
  for (std::size_t k = open + 1; k < content.size() && k - open < kMacroScan; ++k) {
    char ch = content[k];
    if (ch == '(' || ch == '[' || ch == '{') ++depth;
    if (ch == ')' || ch == ']' || ch == '}') {
      if (depth == 0) {
        out.close = k;
        break;
      }
      --depth;
    }
    if (ch == ',' && depth == 0 && out.comma_count < out.commas.size()) out.commas[out.comma_count++] = k;
  }
  return out;
}

// A macro call statement whose "(" is at `open` and whose first argument
// declares a variable: blanks that argument and notes the variable in
// `locals`; returns the comma after the argument, nothing when the call is
// not one.
std::optional<std::size_t> blank_declaring_argument(std::string_view content, std::size_t open,
                                                    std::optional<std::string>& masked,
                                                    std::vector<TreeSitterCollector::MacroLocal>& locals) {
  // The first argument ends at a comma outside brackets (which one, when
  // template arguments hold commas, the declaration test tells); the call
  // at its closing parenthesis, which a ";" must follow.
  const CallArguments args = call_arguments(content, open);
  if (args.comma_count == 0 || args.close == std::string_view::npos) return std::nullopt;
  std::size_t after = after_blanks(content, args.close + 1);
  if (after >= content.size() || content[after] != ';') return std::nullopt;
  std::size_t comma = std::string_view::npos;
  std::optional<MacroDeclaration> declared;
  for (std::size_t c = 0; c < args.comma_count && comma == std::string_view::npos; ++c) {
    declared = macro_declaration(content.substr(open + 1, args.commas[c] - open - 1));
    if (declared) comma = args.commas[c];
  }
  if (comma == std::string_view::npos) return std::nullopt;
  // The variable stays known to the calls after it: its type when one
  // plain type is written (no pointer to a pointer, no `auto`).
  if (!declared->name.empty() && locals.size() < 100000) {
    const bool typed = declared->pointers <= 1 && declared->type != "auto" && declared->type != "decltype";
    locals.push_back({static_cast<uint32_t>(open), typed ? std::string(declared->type) : std::string(),
                      std::string(declared->name)});
  }
  blank_bytes(content, masked, open + 1, comma + 1);
  return comma;
}

// Two macro uses that the c and cpp grammars cannot read, and whose error
// recovery may lose the rest of the file, are blanked in a copy of the
// content (same bytes count, so every offset and line stays):
// - a statement that calls an upper-case macro with a declaration as its
//   first argument: `QUOR_TRY(Type name, call(x));` reads as
//   `QUOR_TRY(            call(x));`;
// - a macro between `class`, `struct`, `union` or `enum` and the name of
//   a definition: `class GTEST_API_ TestResult {` reads as
//   `class            TestResult {`.
// Nothing when neither is found. Each candidate is scanned at most
// `kMacroScan` bytes far, so the pass is linear.
std::optional<std::string> blank_unreadable_macros(std::string_view content,
                                                   std::vector<TreeSitterCollector::MacroLocal>& locals) {
  std::optional<std::string> masked;
  char before = ';';  // the last non-blank byte before the current one
  for (std::size_t i = 0; i < content.size();) {
    char c = content[i];
    if (!is_name_char(c)) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') before = c;
      ++i;
      continue;
    }
    const bool statement_start = before == ';' || before == '{' || before == '}';
    std::size_t start = i;
    i = after_name(content, i);
    before = 'a';
    std::string_view word = content.substr(start, i - start);
    if (word == "class" || word == "struct" || word == "union") {
      if (auto macro = class_head_macro(content, i)) blank_bytes(content, masked, macro->first, macro->second);
      continue;
    }
    // `template(typename I)(requires C<I>)`: a macro spelled as the keyword
    // (concept emulation), blanked with its requires clause, so that the
    // definition after it reads as an untemplated one.
    if (word == "template") {
      const std::size_t open = after_blanks(content, i);
      if (open >= content.size() || content[open] != '(') continue;
      const CallArguments head = call_arguments(content, open);
      if (head.close == std::string_view::npos) continue;
      std::size_t end = head.close + 1;
      const std::size_t clause = after_blank_lines(content, end);
      const bool requires_after = clause < content.size() && content[clause] == '(' &&
                                  content.substr(after_blank_lines(content, clause + 1)).starts_with("requires");
      if (requires_after) {
        const CallArguments requires_clause = call_arguments(content, clause);
        if (requires_clause.close != std::string_view::npos) end = requires_clause.close + 1;
      }
      // A c function may be named template: only a parameter list reads.
      const std::size_t first = after_blank_lines(content, open + 1);
      const std::string_view kind = content.substr(first, after_name(content, first) - first);
      if (!requires_after && kind != "typename" && kind != "class" && kind != "template") continue;
      blank_bytes(content, masked, start, end);
      i = end;
      continue;
    }
    // `enum OVS_PACKED_ENUM state {`; `enum class` is read at its `class`.
    if (word == "enum") {
      auto macro = class_head_macro(content, i);
      if (macro) {
        const std::string_view named = content.substr(macro->first, macro->second - macro->first);
        if (named != "class" && named != "struct") blank_bytes(content, masked, macro->first, macro->second);
      }
      continue;
    }
    std::size_t open = after_blanks(content, i);
    if (!statement_start || !macro_like(word) || word.starts_with("__") || !(word[0] >= 'A' && word[0] <= 'Z') ||
        open >= content.size() || content[open] != '(') {
      continue;
    }
    if (auto comma = blank_declaring_argument(content, open, masked, locals)) i = *comma + 1;
  }
  return masked;
}

// Keywords of the c and cpp grammars written as macros are (`__attribute__`,
// `__declspec`, `__cdecl`, `NULL`): never blanked.
bool grammar_keyword(std::string_view word) {
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> out;
    for (const TSLanguage* grammar : {tree_sitter_c(), tree_sitter_cpp()}) {
      uint32_t count = ts_language_symbol_count(grammar);
      for (uint32_t id = 0; id < count; ++id) {
        if (ts_language_symbol_type(grammar, static_cast<TSSymbol>(id)) != TSSymbolTypeAnonymous) continue;
        const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(id));
        if (name && macro_like(name)) out.emplace_back(name);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return std::binary_search(keywords.begin(), keywords.end(), word);
}

// A c/cpp token of the macro pass: a name, a number, one punctuation
// character (`::` and `->` as one), or a whole preprocessor line.
struct Token {
  uint32_t start = 0;
  uint32_t end = 0;
  char kind = 0;  // 'w' name, 'n' number, '#' preprocessor line, else the punctuation ('S' `::`, 'A' `->`)
  bool line_first = false;
};

// The end of a raw string whose `"` is at `quote` (`R"delim( ... )delim"`),
// or of the text when unclosed; npos when no delimiter opens one.
std::size_t raw_string_end(std::string_view s, std::size_t quote) {
  const std::size_t i = quote + 1;
  std::size_t open = s.find('(', i);
  if (open == std::string_view::npos || open - i > 16) return std::string_view::npos;
  std::string close = ")" + std::string(s.substr(i, open - i)) + "\"";
  std::size_t end = s.find(close, open);
  return end == std::string_view::npos ? s.size() : end + close.size();
}

// The end of the quoted literal opened at `start`: past its closing quote,
// or at the line's end.
std::size_t quoted_end(std::string_view s, std::size_t start) {
  const char c = s[start];
  std::size_t i = start + 1;
  while (i < s.size() && s[i] != c && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
  return std::min(i + 1, s.size());
}

// The tokens of a c/cpp text; comments and literals are skipped (a literal
// is a token '"').
std::vector<Token> c_tokens(std::string_view s) {
  std::vector<Token> out;
  // About one token in four bytes of code: one allocation, no copies.
  out.reserve(s.size() / 3 + 16);
  bool line_first = true;
  std::size_t i = 0;
  auto push = [&](std::size_t start, std::size_t end, char kind) {
    out.push_back(Token{static_cast<uint32_t>(start), static_cast<uint32_t>(end), kind, line_first});
    line_first = false;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      line_first = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      for (std::size_t k = i; k < end; ++k) line_first = line_first || s[k] == '\n';
      i = end;
    } else if (c == '#' && line_first) {
      std::size_t start = i;
      while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) ++i;
      push(start, i, '#');
    } else if (c == '"' || c == '\'') {
      const std::size_t start = i;
      // A raw string replaces the `R` token before it.
      const bool raw_prefix = c == '"' && start > 0 && s[start - 1] == 'R' && !out.empty() && out.back().end == start;
      const std::size_t raw_end = raw_prefix ? raw_string_end(s, start) : std::string_view::npos;
      if (raw_end != std::string_view::npos) {
        out.pop_back();
        i = raw_end;
      } else {
        i = quoted_end(s, start);
      }
      push(start, i, '"');
    } else if (is_name_char(c)) {
      std::size_t start = i;
      bool number = std::isdigit(static_cast<unsigned char>(c));
      while (i < s.size() && (is_name_char(s[i]) || (number && (s[i] == '.' || s[i] == '\'')))) ++i;
      push(start, i, number ? 'n' : 'w');
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      push(i, i + 2, 'S');
      i += 2;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '>') {
      push(i, i + 2, 'A');
      i += 2;
    } else {
      push(i, i + 1, c);
      ++i;
    }
  }
  return out;
}

// The state of one macro pass over a c/cpp text and its steps, run by
// `blank_annotation_macros` below in this order: comments inside macro
// definitions, then one scan over the tokens.
struct MacroPass {
  std::string_view content;
  std::optional<std::string>& masked;
  std::vector<Token> t;
  std::size_t n = 0;
  // The matching parenthesis of each one, or n.
  std::vector<uint32_t> match = {};
  // Blanked tokens read as nothing (`content` may be the text blanked).
  std::vector<bool> blanked = {};
  // The class or struct whose body each `{` opens, in token order: a
  // function named like it is a constructor, which has no return type.
  std::vector<std::pair<std::size_t, std::string_view>> class_bodies = {};
  std::size_t next_body = 0;
  std::vector<std::string_view> scopes = {};  // the class of each open brace, or empty
  // Whether each open brace is a function's body or a block inside one.
  std::vector<bool> in_function = {};
  std::size_t after_template = 0;  // the token after the last `template <...>` header

  static constexpr std::size_t kItems = 32;

  std::string_view word(std::size_t i) const {
    return i < n && t[i].kind == 'w' && !blanked[i] ? content.substr(t[i].start, t[i].end - t[i].start)
                                                    : std::string_view{};
  }
  bool is(std::size_t i, char kind) const { return i < n && t[i].kind == kind; }
  bool macro(std::size_t i) const {
    std::string_view w = word(i);
    return !w.empty() && macro_like(w) && !grammar_keyword(w);
  }
  // The token after a macro at i and its arguments, if any.
  std::size_t after_macro(std::size_t i) const {
    if (is(i + 1, '(') && match[i + 1] < n) return match[i + 1] + 1;
    return i + 1;
  }
  void blank(std::size_t from, std::size_t to) {  // tokens [from, to)
    if (from >= to) return;
    if (!masked) masked.emplace(content);
    for (uint32_t k = t[from].start; k < t[to - 1].end; ++k) {
      if ((*masked)[k] != '\n') (*masked)[k] = ' ';
    }
  }
  static bool in(std::string_view w, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), w) != set.end();
  }
  bool statement_start(std::size_t i) const {
    if (i == 0) return true;
    char k = t[i - 1].kind;
    if (k == ';' || k == '{' || k == '}' || k == '#') return true;
    return k == ':' && in(word(i - 2), {"public", "private", "protected", "signals", "slots"});
  }
  void blank_tokens(std::size_t from, std::size_t to) {
    blank(from, to);
    for (std::size_t k = from; k < to; ++k) blanked[k] = true;
  }
  // A statement start that a blanked lone macro line leaves.
  bool starts_after_blank(std::size_t i) const { return i > 0 && blanked[i - 1] && t[i].line_first; }

  // A parameter's type written as a macro of one name (`BOOST_FWD_REF(Args)
  // ... args`, `BOOST_RV_REF(T) x`), which the c++ grammar cannot read
  // before a pack's dots: the macro and its parentheses are blanked, so
  // the name reads as the type (`Args ... args`).
  void blank_parameter_type_macro(std::size_t i) {
    if (i == 0 || !(is(i - 1, '(') || is(i - 1, ',')) || !macro(i) || !is(i + 1, '(') || word(i + 2).empty() ||
        !is(i + 3, ')')) {
      return;
    }
    std::size_t name = i + 4;
    if (is(name, '.') && is(name + 1, '.') && is(name + 2, '.')) name += 3;
    if (word(name).empty() || macro(name)) return;
    if (is(name + 1, ',') || is(name + 1, ')') || is(name + 1, '=')) {
      blank_tokens(i, i + 2);
      blank_tokens(i + 3, i + 4);
    }
  }

  // A qualifier written as a macro after a pointer's star (`xxh_u64*
  // XXH_RESTRICT acc`, `char * RESTRICT const p = q;`), which the grammars
  // read as a second name: blanked, as `restrict` would be read.
  void blank_pointer_qualifier_macro(std::size_t i) {
    if (!is(i, '*') || !macro(i + 1)) return;
    std::size_t name = i + 2;
    if (word(name) == "const") ++name;
    if (word(name).empty() || macro(name)) return;
    if (is(name + 1, ',') || is(name + 1, ')') || is(name + 1, ';') || is(name + 1, '=') || is(name + 1, '[')) {
      blank_tokens(i + 1, i + 2);
    }
  }

  // A cast written as a macro in a body (`#define TYPE_CAST (item_t *)`):
  // `f(ctx, TYPE_CAST item, BAD_CAST "x")`, `return TYPE_CAST item;`. An
  // upper-case word then a value reads as no expression, and the recovery
  // of many such arguments may end the function early and lose the ones
  // after it. The macro at i is blanked when it follows `(` after a callee,
  // `,`, `=` or `return` and a literal, or a name that ends the argument
  // (`,`, `)`, `;`, `->`, `.`, `[` next), follows it.
  void blank_cast_macro(std::size_t i) {
    if (in_function.empty() || !in_function.back() || i == 0 || !macro(i)) return;
    const bool after = is(i - 1, ',') || is(i - 1, '=') || word(i - 1) == "return" ||
                       (is(i - 1, '(') && i >= 2 && !word(i - 2).empty() && !macro(i - 2) &&
                        !in(word(i - 2), {"if", "for", "while", "switch", "catch", "sizeof", "alignof", "decltype",
                                          "return", "void", "int", "char", "long", "short", "unsigned", "signed",
                                          "float", "double", "bool", "auto", "const", "operator"}));
    if (!after || i + 1 >= n) return;
    bool value = is(i + 1, '"');
    if (!value && !word(i + 1).empty() &&
        !in(word(i + 1), {"const", "volatile", "struct", "union", "enum", "unsigned", "signed", "char", "short",
                          "int", "long", "float", "double", "void", "bool", "auto", "static", "register", "typename",
                          "class", "new", "delete", "sizeof", "operator", "extern", "inline"})) {
      value = is(i + 2, ',') || is(i + 2, ')') || is(i + 2, ';') || is(i + 2, 'A') || is(i + 2, '.') ||
              is(i + 2, '[');
    }
    if (value) blank_tokens(i, i + 1);
  }

  // A type written as an argument of an upper-case macro call ends with
  // `*` before its `,` or `)` (`ALIGNED_CAST(ovs_be16 *, p)`), which no
  // expression does: the grammars' recovery may then read a cast and lose
  // the function's end. The stars are blanked, so the argument reads as a
  // name.
  void blank_type_argument_stars() {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (!is(i + 1, '(') || match[i + 1] >= n || !macro(i)) continue;
      const std::size_t close = match[i + 1];
      int depth = 0;
      for (std::size_t k = i + 2; k < close && k < i + 2 + 16 * kItems; ++k) {
        const char kind = t[k].kind;
        if (kind == '(' || kind == '[' || kind == '{') ++depth;
        if (kind == ')' || kind == ']' || kind == '}') --depth;
        if (depth != 0 || kind != '*' || !is(k - 1, 'w')) continue;
        std::size_t end = k;
        while (end < close && t[end].kind == '*') ++end;
        if (end == close || t[end].kind == ',') blank(k, end);
      }
    }
  }

  // `#define` and `#undef` lines among the items of a brace initializer
  // (an X-macro table built in place), which the grammars read as broken
  // items whose recovery may lose the functions after the table: blanked.
  void blank_defines_in_initializers() {
    std::vector<bool> initializer;  // per open brace
    for (std::size_t i = 0; i < n; ++i) {
      const char kind = t[i].kind;
      if (kind == '{') {
        const char before = i > 0 ? t[i - 1].kind : ';';
        const bool inside = !initializer.empty() && initializer.back();
        if (initializer.size() < 4096) initializer.push_back(before == '=' || (inside && (before == ',' || before == '{')));
      } else if (kind == '}') {
        if (!initializer.empty()) initializer.pop_back();
      } else if (kind == '#' && !initializer.empty() && initializer.back()) {
        std::string_view line = content.substr(t[i].start + 1, t[i].end - t[i].start - 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with("define") || line.starts_with("undef")) blank(i, i + 1);
      }
    }
  }

  // A block comment inside a macro definition ends the definition for the
  // grammars, and the rest of its lines is read as code (a class, a
  // function named `noexcept`): blanked, line breaks and the backslashes
  // before them kept. A `/*` inside a string of the definition
  // (`== "/*"`) opens a comment for the grammars too, which runs on to the
  // next `*/` of the file: its two characters are blanked.
  void blank_define_comments() {
    for (std::size_t i = 0; i < n; ++i) {
      if (t[i].kind != '#') continue;
      const std::string_view line = content.substr(t[i].start, t[i].end - t[i].start);
      char quote = 0;
      for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        const char ch = line[k];
        if (quote) {
          if (ch == '\\') ++k;
          else if (ch == quote || ch == '\n') quote = 0;
          else if (ch == '/' && line[k + 1] == '*') {
            if (!masked) masked.emplace(content);
            (*masked)[t[i].start + k] = ' ';
            (*masked)[t[i].start + k + 1] = ' ';
            ++k;
          }
          continue;
        }
        if (ch == '"' || ch == '\'') {
          quote = ch;
          continue;
        }
        if (ch != '/' || line[k + 1] != '*') continue;
        // A comment that runs past the line (no backslash before its line
        // break) is the grammar's to read.
        const std::size_t close = line.find("*/", k + 2);
        if (close == std::string_view::npos) break;
        const std::size_t end = close + 2;
        if (!masked) masked.emplace(content);
        for (std::size_t b = t[i].start + k; b < t[i].start + end; ++b) {
          const char c = (*masked)[b];
          if (c == '\n' || c == '\r' || (c == '\\' && b + 1 < content.size() &&
                                           (content[b + 1] == '\n' || content[b + 1] == '\r'))) {
            continue;
          }
          (*masked)[b] = ' ';
        }
        k = end - 1;
      }
    }
  }

  // An argument made of operators alone (`EXPECT_OP(Eq, ==)`), which no
  // grammar reads as an expression: blanked with the comma before it (or,
  // first, after it). Only short argument lists are looked at, so nested
  // macro calls cost no more than a bounded scan each.
  void blank_operator_arguments(std::size_t open) {
    const std::size_t close = match[open];
    std::size_t from = open + 1;
    int depth = 0;
    for (std::size_t k = open + 1; k <= close; ++k) {
      if (is(k, '(') || is(k, '[') || is(k, '{')) ++depth;
      if (k < close && (is(k, ')') || is(k, ']') || is(k, '}'))) --depth;
      if (k < close && !(is(k, ',') && depth == 0)) continue;
      bool operators = k > from;
      for (std::size_t a = from; a < k && operators; ++a) {
        operators = std::string_view("=!<>+-*/%&|^~").find(t[a].kind) != std::string_view::npos;
      }
      if (operators) {
        if (is(from - 1, ',')) {
          blank_tokens(from - 1, k);
        } else {
          blank_tokens(from, is(k, ',') ? k + 1 : k);
        }
      }
      from = k + 1;
    }
  }

  void find_class_bodies() {
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (!in(word(k), {"class", "struct"}) || word(k + 1).empty()) continue;
      // A template's parameter (`template <class Key, class T> class set
      // {`) or an elaborated type among parameters names no class here.
      if (k > 0 && (is(k - 1, '<') || is(k - 1, ',') || is(k - 1, '('))) continue;
      std::string_view name = word(k + 1);
      if (!word(k + 2).empty() && word(k + 2) != "final") name = word(k + 2);
      for (std::size_t b = k + 2; b < n && b - k < 256; ++b) {
        if (is(b, ';') || is(b, '(') || is(b, '}')) break;
        if (is(b, '{')) {
          class_bodies.emplace_back(b, name);
          break;
        }
      }
    }
  }

  // The class of each open brace, as the scan reaches token i.
  void track_scopes(std::size_t i) {
    while (next_body < class_bodies.size() && class_bodies[next_body].first < i) ++next_body;
    if (is(i, '{')) {
      const bool body = next_body < class_bodies.size() && class_bodies[next_body].first == i;
      scopes.push_back(body ? class_bodies[next_body].second : std::string_view{});
      // A body after a parameter list (or its qualifiers), or any brace
      // inside one; a class body never.
      std::size_t before = i;
      while (before > 0 && blanked[before - 1]) --before;
      const bool after_parameters =
          before > 0 && (is(before - 1, ')') || in(word(before - 1), {"const", "override", "final", "noexcept",
                                                                       "mutable", "else", "try", "do"}));
      in_function.push_back(!body && ((!in_function.empty() && in_function.back()) || after_parameters));
    } else if (is(i, '}') && !scopes.empty()) {
      scopes.pop_back();
      in_function.pop_back();
    }
  }

  // Where a `template <...>` header at i ends.
  void note_template_header(std::size_t i) {
    if (word(i) == "template" && is(i + 1, '<')) {
      int depth = 0;
      for (std::size_t k = i + 1; k < n && k - i < 512; ++k) {
        if (is(k, '<')) ++depth;
        if (is(k, '>') && --depth == 0) {
          after_template = k + 1;
          break;
        }
        if (is(k, ';') || is(k, '{') || is(k, '}')) break;
      }
    }
  }

  // A lone macro line at i: blanked; the token after it, or nothing. In a
  // function's body a line of its own is a statement (`BOOST_CATCH_END`
  // before `destroy();`), never a return type.
  std::optional<std::size_t> blank_lone_macro_line(std::size_t i) {
    std::size_t next = after_macro(i);
    const bool args = next != i + 1;
    bool lone = next >= n || t[next].line_first;
    if (lone && next < n) {
      char k = t[next].kind;
      if (k == 'w') {
        lone = args || !is(next + 1, '(') || macro(next) || (!in_function.empty() && in_function.back());
      } else {
        lone = k == '}' || k == '#' || k == '~';
      }
    }
    if (!lone) return std::nullopt;
    if (args && !in_function.empty() && in_function.back() && keep_calls_of_macro_statement(i, next - 1)) return next;
    blank_tokens(i, next);
    return next;
  }

  // A lone macro statement in a body whose arguments call functions
  // (`DEBUG_EXEC(ALL, print(p, "x"))` without `;`): the calls are written
  // there, as they are in such a statement with its `;`. The macro's name
  // and `(` are blanked and its `)` becomes the `;`, so the arguments read
  // as a statement of their own. False, and nothing changed, when no
  // argument holds a call.
  bool keep_calls_of_macro_statement(std::size_t i, std::size_t close) {
    bool call = false;
    for (std::size_t k = i + 2; k + 1 < close && !call; ++k) call = t[k].kind == 'w' && is(k + 1, '(') && !macro(k);
    if (!call) return false;
    blank_tokens(i, i + 2);
    (*masked)[t[close].start] = ';';
    return true;
  }

  // The token after the annotation macros from j: macros with or without
  // arguments, which a conditional may hold (`~A()\n#if X\n
  // SPEC(e)\n#endif\n{`) when its directives close within them and hold
  // nothing else; j when there is none.
  std::size_t after_annotations(std::size_t j) const {
    std::size_t end = j;
    int open = 0;
    for (std::size_t items = 0; items < kItems && j < n; ++items) {
      if (macro(j)) {
        j = after_macro(j);
      } else if (is(j, '#')) {
        const std::string_view d = directive(j);
        if (d == "if" || d == "ifdef" || d == "ifndef") ++open;
        else if (d == "endif") --open;
        else if (d != "else" && d != "elif") break;
        if (open < 0) break;
        ++j;
      } else {
        break;
      }
      if (open == 0) end = j;
    }
    return end;
  }

  // Annotations after a function's parameters closed at i: blanked; the
  // token after them, or nothing.
  std::optional<std::size_t> blank_trailing_annotations(std::size_t i) {
    if (t[i].kind == ')' && match[i] < n && match[i] > 0) {
      std::string_view callee = word(match[i] - 1);
      // `operator=(..)`, `operator()(..)`, `operator<<(..)`: an operator
      // function, named by the word `operator` a few signs back.
      for (std::size_t k = match[i] - 1, signs = 0; callee.empty() && k > 0 && signs < 3 && t[k].kind != 'w';
           --k, ++signs) {
        if (word(k - 1) == "operator") callee = word(k - 1);
      }
      // A function's name has a lower-case letter (`__task_rq_unlock` too);
      // a macro's has none.
      const bool lower = std::any_of(callee.begin(), callee.end(),
                                     [](char ch) { return std::islower(static_cast<unsigned char>(ch)); });
      if (lower &&
          !in(callee, {"if", "while", "for", "switch", "catch", "return", "sizeof", "alignof", "decltype", "typeof",
                       "__typeof__", "__attribute__", "defined", "noexcept", "throw", "alignas", "static_assert",
                       "_Static_assert", "__declspec", "_Alignas", "_Generic", "asm", "__asm__"})) {
        std::size_t j = i + 1;
        while (j < n && (in(word(j), {"const", "volatile", "override", "final"}) || is(j, '&'))) ++j;
        std::size_t first = j;
        j = after_annotations(j);
        if (j > first && j < n) {
          char k = t[j].kind;
          if (k == '{' || k == ';' || k == '=' || k == ':' || k == ',' || k == 'A' ||
              in(word(j), {"const", "override", "final", "noexcept", "try", "requires"})) {
            blank_tokens(first, j);
            return j;
          }
        }
      }
    }
    return std::nullopt;
  }

  // A word (or a qualified type) among the words before a function's name:
  // its tokens, whether it is a macro and whether it names a type.
  struct LeadingItem {
    std::size_t from, to;
    bool macro, type;
  };
  struct LeadingWords {
    std::array<LeadingItem, kItems> items;
    std::size_t count = 0;
    bool explicit_word = false;
  };

  // `ns::T<A, B>`, `std::enable_if<X, T>::type`: one word. Extends `item`
  // over the parts from j; false when template arguments do not close.
  bool extend_qualified_name(std::size_t& j, LeadingItem& item) const {
    for (std::size_t parts = 0; parts < kItems; ++parts) {
      if (is(j, 'S') && !word(j + 1).empty()) {
        j += 2;
      } else if (is(j, 'S') && is(j + 1, '~') && !word(j + 2).empty()) {
        j += 3;  // `A::~A`
      } else if (is(j, '<')) {
        int depth = 0;
        std::size_t k = j;
        for (; k < n && k - j < 64; ++k) {
          if (is(k, '<')) ++depth;
          if (is(k, '>') && --depth == 0) break;
          if (is(k, ';') || is(k, '{') || is(k, '}')) break;
        }
        if (!is(k, '>')) return false;
        j = k + 1;
      } else {
        break;
      }
      item.to = j;
      item.macro = false;
      item.type = true;
    }
    return true;
  }

  // The word at j as one of the leading words, with j moved past it;
  // false where no function's name can follow.
  bool read_leading_word(std::size_t& j, LeadingWords& words) const {
    std::string_view w = word(j);
    // An operator's name after its return type (`T & operator=(`,
    // `bool operator()(`, `R operator[](`): the last leading word, ending
    // at its parameters' `(`.
    if (w == "operator" && words.count > 0) {
      std::size_t k = j + 1;
      if (is(k, '(') && is(k + 1, ')')) k += 2;
      while (k < n && k - j < 5 && word(k).empty() && !is(k, '(') && !is(k, ';') && !is(k, '{') && !is(k, '}') &&
             !is(k, '#') && !is(k, '"')) {
        ++k;
      }
      if (k == j + 1 || !is(k, '(')) return false;
      words.items[words.count++] = LeadingItem{j, k, false, false};
      j = k;
      return true;
    }
    if (in(w, {"return", "case", "goto", "else", "do", "if", "while", "for", "switch", "typedef", "using",
               "namespace", "template", "operator", "new", "delete", "throw", "co_return", "co_await",
               "sizeof", "default", "public", "private", "protected", "extern"})) {
      return false;
    }
    if (in(w, {"struct", "union", "enum", "class"})) {
      if (word(j + 1).empty() || is(j + 2, '{') || is(j + 2, ':')) return false;
      words.items[words.count++] = LeadingItem{j, j + 2, false, true};
      j += 2;
      return true;
    }
    if (macro(j) && is(j + 1, '(')) {
      std::size_t next = after_macro(j);
      if (next == j + 1) return false;
      // A function named as macros are (`XXH_PUBLIC_API XXH128_hash_t
      // XXH128(const void* p) {`): after a type word and before a body,
      // the name; not after another macro's arguments (`void __f(x)
      // __releases(l) {`), nor a macro spelling old-style parameters
      // (`name ARGS((a), int a) {`).
      const bool typed = std::any_of(words.items.begin(), words.items.begin() + words.count,
                                     [](const LeadingItem& item) { return item.type; });
      const bool after_arguments = std::any_of(words.items.begin(), words.items.begin() + words.count,
                                               [](const LeadingItem& item) { return item.to > item.from + 1; });
      if (typed && !after_arguments && is(next, '{') && !is(j + 2, '(')) {
        words.items[words.count++] = LeadingItem{j, j + 1, false, false};
        ++j;
        return true;
      }
      words.items[words.count++] = LeadingItem{j, next, true, false};
      j = next;
      return true;
    }
    if (w == "explicit") words.explicit_word = true;
    const bool qualifier = in(w, {"static", "inline", "virtual", "explicit", "constexpr", "consteval",
                                  "friend", "const", "volatile", "register", "thread_local", "mutable",
                                  "__inline", "__inline__", "_Noreturn", "noreturn"});
    words.items[words.count++] = LeadingItem{j, j + 1, macro(j), !qualifier && !macro(j)};
    ++j;
    return extend_qualified_name(j, words.items[words.count - 1]);
  }

  // The words from i up to a function's name; true when they reach the
  // "(" after it, with at least one word before the name.
  bool read_leading_words(std::size_t i, LeadingWords& words) const {
    std::size_t j = i;
    while (j < n && words.count < kItems) {
      if (!word(j).empty()) {
        if (!read_leading_word(j, words)) return false;
        continue;
      }
      if (is(j, '*') || is(j, '&')) {
        ++j;
        continue;
      }
      if (is(j, '~') && !word(j + 1).empty() && is(j + 2, '(') && words.count > 0) {
        words.items[words.count++] = LeadingItem{j, j + 2, false, false};  // a destructor's name
        j += 2;
      }
      return is(j, '(') && words.count >= 2;
    }
    return false;
  }

  // Whether a qualified or simple function name is its class's own:
  // `A<T>::A(`, `A::~A(`, or `A(` in the body of A.
  bool names_own_class(const LeadingItem& named, bool simple, bool qualified) const {
    if (simple && !scopes.empty() && !scopes.back().empty() && word(named.from) == scopes.back()) return true;
    if (qualified && is(named.to - 2, 'S')) {
      std::size_t k = named.to - 3;  // the scope's last token
      if (is(k, '>')) {
        for (int depth = 0; k > named.from; --k) {
          if (is(k, '>')) ++depth;
          if (is(k, '<') && --depth == 0) break;
        }
        --k;
      }
      return k >= named.from && word(k) == word(named.to - 1);
    }
    return false;
  }

  // Whether a leading word ends in the template arguments of a function's
  // own name: `f<T>`, `A<T>::f<U>`, not `A<T>` alone read as a type.
  bool names_specialization(const LeadingItem& named) const {
    if (!is(named.to - 1, '>')) return false;
    std::size_t k = named.to - 1;
    for (int depth = 0; k > named.from; --k) {
      if (is(k, '>')) ++depth;
      if (is(k, '<') && --depth == 0) break;
    }
    if (k <= named.from || !is(k, '<') || word(k - 1).empty()) return false;
    return k - 1 == named.from || is(k - 2, 'S');
  }

  // Blanks the macros among the first `count` leading words, but where no
  // word names the return type the first macro without arguments, which
  // is the type. False when none is a macro.
  bool blank_leading_macros(const LeadingWords& words, std::size_t count, bool type) {
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
      type = type || words.items[k].type;
      any = any || words.items[k].macro;
    }
    if (!any) return false;
    bool kept = type;
    for (std::size_t k = 0; k < count; ++k) {
      if (!words.items[k].macro) continue;
      if (!kept && words.items[k].to == words.items[k].from + 1) {
        kept = true;
        continue;
      }
      blank_tokens(words.items[k].from, words.items[k].to);
    }
    return true;
  }

  // Attribute-like macros among the words from i to a function's name;
  // moves i to the name when it blanks any.
  void blank_leading_attributes(std::size_t& i) {
    LeadingWords words;
    if (!read_leading_words(i, words) || words.items[words.count - 1].macro) return;
    // The function's name: a word, `~A`, one qualified (`A<T>::f`,
    // `A::~A`) or a specialization's (`f<T>`, `A<T>::f<U>`).
    const LeadingItem& named = words.items[words.count - 1];
    const bool simple = named.to == named.from + 1;
    const bool destructor = is(named.to - 2, '~');
    const bool qualified = !simple && is(named.to - 1, 'w') && (is(named.to - 2, 'S') || destructor);
    const bool op = word(named.from) == "operator";
    if (!simple && !qualified && !op && !names_specialization(named)) return;
    // A constructor or destructor has no return type: `SPDLOG_INLINE
    // A<T>::A(`, `FMT_CONSTEXPR A(` in the body of A, `explicit M A(`.
    const bool constructor = destructor || words.explicit_word || names_own_class(named, simple, qualified);
    if (blank_leading_macros(words, words.count - 1, constructor)) i = named.from;
  }

  // An old-style definition returning a pointer (`void *f(a, b) int a;
  // char *b; {`), which the c grammar reads only without the star: the
  // stars before the name at i.. are blanked.
  void blank_old_style_pointer_stars(std::size_t i) {
    std::size_t j = i;
    std::size_t stars = 0;
    while (j < n && j - i < kItems && (is(j, '*') || (!word(j).empty() && !is(j + 1, '(')))) {
      stars += is(j, '*');
      ++j;
    }
    if (stars == 0 || word(j).empty() || !is(j + 1, '(') || match[j + 1] >= n || word(i).empty()) return;
    const std::size_t close = match[j + 1];
    for (std::size_t k = j + 2; k < close; ++k) {
      if ((k - j) % 2 == 0 ? word(k).empty() : !is(k, ',')) return;  // names and commas only
    }
    if (close == j + 2 || word(close + 1).empty()) return;
    std::size_t k = close + 1;
    for (; k < n && k - close < 512; ++k) {
      if (is(k, '{') || is(k, '}') || is(k, '=') || is(k, '#')) break;
    }
    if (!is(k, '{') || !is(k - 1, ';')) return;
    for (std::size_t star = i; star < j; ++star) {
      if (is(star, '*')) blank_tokens(star, star + 1);
    }
  }

  // An old-style definition without a return type (an implicit int) that
  // declares its parameters before its body (`foo (a, s) int a; char *s;
  // {`), which the c grammar reads as a declaration and a stray block: the
  // parameter declarations are blanked, leaving `foo (a, s) {`, a function
  // without a return type. Only at file scope, for a name that is no macro
  // with plain names for parameters.
  void blank_implicit_int_parameter_declarations(std::size_t i) {
    if (macro(i) || word(i).empty() || !is(i + 1, '(') || match[i + 1] >= n) return;
    if (i > 0 && !is(i - 1, ';') && !is(i - 1, '}') && !is(i - 1, '#') && !blanked[i - 1]) return;
    const std::size_t close = match[i + 1];
    if (close == i + 2) return;
    for (std::size_t k = i + 2; k < close; ++k) {
      if ((k - i) % 2 == 0 ? word(k).empty() : !is(k, ',')) return;  // names and commas only
    }
    if (word(close + 1).empty() || in(word(close + 1), {"const", "override", "final", "noexcept", "try"})) return;
    std::size_t k = close + 1;
    for (; k < n && k - close < 512; ++k) {
      if (is(k, '{') || is(k, '}') || is(k, '=') || is(k, '#')) break;
    }
    if (!is(k, '{') || !is(k - 1, ';')) return;
    blank_tokens(close + 1, k);
  }

  // A macro call statement in a body whose first argument is a built-in
  // type alone (`PARSE_FOR_TYPE(int16_t, 0);`, `CHECK(unsigned int, n);`):
  // the grammars read a declaration whose parameter list the next argument
  // breaks, and the recovery loses the rest of the file. The type and its
  // comma are blanked; the call and its other arguments stay. The token
  // after the comma, or nothing.
  std::optional<std::size_t> blank_built_in_type_argument(std::size_t i) {
    if (!is(i + 1, '(') || match[i + 1] >= n || !is(match[i + 1] + 1, ';')) return std::nullopt;
    static const std::set<std::string_view> built_in = {
        "bool",      "char",       "int",       "float",     "double",    "void",     "size_t",   "ssize_t",
        "ptrdiff_t", "intptr_t",   "uintptr_t", "charptr_t", "nullptr_t", "max_align_t", "int8_t", "int16_t",
        "int32_t",   "int64_t",    "uint8_t",   "uint16_t",  "uint32_t",  "uint64_t", "char8_t",  "char16_t",
        "char32_t",  "char64_t",   "signed",    "unsigned",  "long",      "short",    "const"};
    std::size_t k = i + 2;
    for (; k < match[i + 1] && k - i < 8 && built_in.count(word(k)); ++k) {
    }
    if (k == i + 2 || !is(k, ',')) return std::nullopt;
    blank_tokens(i + 2, k + 1);
    return k + 1;
  }

  // Macros before an operator with no return type written (`MACRO
  // operator float() const`, `MACRO explicit operator bool()`): the c++
  // grammar reads the macro as the type and names the function after the
  // type it converts to. A macro with arguments before an operator symbol
  // stands for the return type (`DISABLEIF_RETURN((C), (bool))
  // operator==(`), which the grammar reads as a declarator. They are
  // blanked, and a `friend` among them (the grammar reads no friend
  // without a type); the token after them, or nothing.
  std::optional<std::size_t> blank_macros_before_conversion(std::size_t i) {
    std::size_t j = i;
    std::vector<std::pair<std::size_t, std::size_t>> macros;
    std::size_t friend_at = n;
    bool arguments = false;
    for (std::size_t items = 0; items < kItems && j < n; ++items) {
      if (macro(j)) {
        arguments = arguments || is(j + 1, '(');
        macros.emplace_back(j, after_macro(j));
        j = macros.back().second;
      } else if (in(word(j), {"inline", "explicit", "constexpr", "virtual", "friend"})) {
        if (word(j) == "friend") friend_at = j;
        ++j;
      } else {
        break;
      }
    }
    if (macros.empty() || word(j) != "operator") return std::nullopt;
    const bool conversion = !word(j + 1).empty();
    if (!conversion && !arguments) return std::nullopt;
    for (const auto& [from, to] : macros) blank_tokens(from, to);
    if (!conversion && friend_at < n) blank_tokens(friend_at, friend_at + 1);
    return j;
  }

  // `extern int ZEXPORT f(`: the words after the storage class (not
  // `extern "C"`) are read like any others before a name.
  std::size_t after_extern(std::size_t i) const { return word(i) == "extern" && !word(i + 1).empty() ? i + 1 : i; }

  // The scan over the tokens; each step may blank tokens and skip past them.
  void scan() {
    for (std::size_t i = 0; i < n; ++i) {
      track_scopes(i);
      blank_cast_macro(i);
      blank_pointer_qualifier_macro(i);
      if (i > 0) blank_parameter_type_macro(i);
      if (macro(i) && is(i + 1, '(') && match[i + 1] < n && match[i + 1] - i < 256) blank_operator_arguments(i + 1);
      note_template_header(i);
      const bool start = statement_start(i) || starts_after_blank(i) || i == after_template;
      // A macro that opens a block (`TRY {`, `} CATCH_ANY {`): the block
      // alone, else the grammar reads a braced initializer that swallows
      // the statements.
      if (start && macro(i) && is(i + 1, '{')) {
        blank_tokens(i, i + 1);
        continue;
      }
      // An export or attribute macro before a template header on its line
      // (`FMT_EXPORT template <typename T>`).
      if (start && macro(i)) {
        const std::size_t next = after_macro(i);
        if (word(next) == "template" && is(next + 1, '<')) {
          blank_tokens(i, next);
          i = next - 1;
          continue;
        }
      }
      // A macro standing for an access specifier in a class body
      // (`JSON_PRIVATE_UNLESS_TESTED:`, `Q_SIGNALS:`): blanked with its
      // colon, else the grammar ends the class there.
      if (start && macro(i) && is(i + 1, ':') && !scopes.empty() && !scopes.back().empty()) {
        blank_tokens(i, i + 2);
        ++i;
        continue;
      }
      if (start && (macro(i) || in(word(i), {"inline", "explicit", "constexpr", "virtual", "friend"}))) {
        if (const std::optional<std::size_t> next = blank_macros_before_conversion(i)) {
          i = *next - 1;
          continue;
        }
      }
      // A macro call statement outside functions and classes whose
      // arguments hold a type and a literal (`ABSL_FLAG(int, limit, 256 <<
      // 10, "help");`, `SETGET_FUNCS(type, struct dev_item, type, 64);`,
      // `DEFINE_DECORATOR(skip, bool, true);`): no
      // declaration or call reads so, and the grammar's recovery swallows
      // the definitions after it. Blanked with its `;`.
      if (start && macro(i) && is(i + 1, '(') && match[i + 1] < n && match[i + 1] - i < 256 &&
          is(match[i + 1] + 1, ';') && (in_function.empty() || !in_function.back()) &&
          (scopes.empty() || scopes.back().empty())) {
        const std::size_t close = match[i + 1];
        bool literal = false;
        bool type = false;
        int depth = 0;
        for (std::size_t k = i + 2; k < close; ++k) {
          literal = literal || is(k, '"') || is(k, 'n') || in(word(k), {"true", "false"});
          if (depth == 0 && (k == i + 2 || is(k - 1, ','))) {
            type = type || in(word(k), {"int", "bool", "char", "short", "long", "float", "double", "unsigned",
                                        "signed", "void", "struct", "union", "enum", "const"});
          }
          if (is(k, '(') || is(k, '[') || is(k, '{')) ++depth;
          if (is(k, ')') || is(k, ']') || is(k, '}')) --depth;
        }
        if (literal && type) {
          blank_tokens(i, close + 2);
          i = close + 1;
          continue;
        }
      }
      if (start && macro(i) && !in_function.empty() && in_function.back()) {
        if (const std::optional<std::size_t> next = blank_built_in_type_argument(i)) {
          i = *next - 1;
          continue;
        }
      }
      // A macro statement without arguments or `;` before a statement
      // keyword in a body (`{ EIGEN_DEBUG_ALIGNED_LOAD return load(p); }`).
      if (start && macro(i) && !in_function.empty() && in_function.back() &&
          in(word(i + 1), {"return", "if", "for", "while", "do", "switch", "break", "continue", "goto"})) {
        blank_tokens(i, i + 1);
        continue;
      }
      if (start && t[i].line_first && macro(i)) {
        if (const std::optional<std::size_t> next = blank_lone_macro_line(i)) {
          i = *next - 1;
          continue;
        }
      }
      if (const std::optional<std::size_t> j = blank_trailing_annotations(i)) {
        i = *j - 1;
        continue;
      }
      if (start && t[i].kind == 'w') {
        if (scopes.empty()) {
          blank_old_style_pointer_stars(i);
          blank_implicit_int_parameter_declarations(i);
        }
        std::size_t from = after_extern(i);
        const std::size_t first = from;
        blank_leading_attributes(from);
        if (from != first) i = from;
      }
    }
  }

  // The directive of a preprocessor line token (`if`, `ifdef`, `endif`).
  std::string_view directive(std::size_t i) const {
    std::string_view line = content.substr(t[i].start, t[i].end - t[i].start);
    std::size_t at = 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && is_name_char(line[end])) ++end;
    return line.substr(at, end - at);
  }

  // A conditional open along the scan of keep_first_branch_in_expressions.
  struct ExpressionConditional {
    std::size_t at = 0;      // the `#if` token
    std::size_t other = 0;   // the first `#elif` or `#else` token, or 0
    int depth = 0;           // parentheses open at the `#if`
    int first_end = -1;      // and at the end of the first branch
    bool operand = false;    // an operator comes right before the `#if`
    bool plain = true;
    bool first_code = false;  // the first branch holds a token
  };

  // Whether a conditional after the token at `last_at` (of kind `last`)
  // sits where an expression or a list goes on. A constructor's `:` counts
  // too: its initializer list is a list of calls (a `case` label or access
  // specifier is followed by a statement or declaration, whose `;` makes
  // the branch not plain). After a class's name its base clause follows
  // (`class A\n#ifndef DOC\n : public B<A>\n#else\n : public C\n#endif\n{`).
  bool continues_an_expression(char last, std::size_t last_at) const {
    const bool class_head = last == 'w' && last_at > 0 && in(word(last_at - 1), {"class", "struct"});
    return class_head || std::string_view("=?|&+-*/%<>!^,:").find(last) != std::string_view::npos;
  }

  // `#elif` or `#else` at i: the first branch ends there; every later one
  // must leave the parentheses as the first found them.
  static void note_other_branch(ExpressionConditional& top, std::size_t i, int& depth) {
    if (top.first_end < 0) {
      top.first_end = depth;
      top.other = i;
    } else if (depth != top.depth) {
      top.plain = false;
    }
    depth = top.depth;
  }

  // `#endif` at i closing `top`: a plain, balanced conditional inside an
  // expression, or one whose branches are each a piece of one declaration's
  // head, loses its directives and every branch but the first. Returns
  // whether it was plain and balanced.
  bool close_expression_conditional(const ExpressionConditional& top, std::size_t i, int& depth) {
    const int end = top.first_end < 0 ? depth : top.first_end;
    const bool balanced = end == top.depth && depth == top.depth;
    const bool head_pieces = top.other != 0 && top.first_code;
    if (top.plain && balanced && (top.depth > 0 || top.operand || head_pieces)) {
      blank_tokens(top.at, top.at + 1);
      blank_tokens(top.other ? top.other : i, i + 1);
    }
    depth = end;
    return top.plain && balanced;
  }

  // A conditional inside an expression: within parentheses (`if (a &&\n
  // #ifdef X\n b &&\n#endif\n c)`), after an operator (`s = \n#ifdef X\n
  // a ? b :\n#endif\n c;`) or in a constructor's initializer list
  // (`T() :\n#if X\n a(),\n#endif\n b() {`); or one whose branches each
  // write a piece of one declaration's head (`#ifndef DOC\n template <class
  // T> explicit V(T b)\n#else\n explicit V(bool b)\n#endif\n : d() {`). The
  // grammars take no directive there and lose the function around it, or
  // the class. Its directive lines and every branch but the first
  // are blanked, as a compiler that takes the first branch would read it
  // (for a second parse of a tree with errors).
  // Only the plain shape: no nested directive, no `;` or brace, and each
  // branch leaving the parentheses as it found them. Depths are counted
  // along the first branch of every conditional.
  void keep_first_branch_in_expressions() {
    std::vector<ExpressionConditional> open;
    int depth = 0;
    char last = ';';  // the last token that is no directive
    std::size_t last_at = n;
    for (std::size_t i = 0; i < n; ++i) {
      const char kind = t[i].kind;
      if (kind != '#') {
        last = kind;
        last_at = i;
        if (!open.empty() && open.back().first_end < 0) open.back().first_code = true;
        if (kind == '(') ++depth;
        if (kind == ')' && depth > 0) --depth;
        if ((kind == ';' || kind == '{' || kind == '}') && !open.empty()) open.back().plain = false;
        continue;
      }
      const std::string_view d = directive(i);
      if (d == "if" || d == "ifdef" || d == "ifndef") {
        if (!open.empty()) open.back().plain = false;
        if (open.size() >= 256) return;  // bounded nesting
        open.push_back(ExpressionConditional{i, 0, depth, -1, continues_an_expression(last, last_at)});
      } else if (d == "elif" || d == "else") {
        if (!open.empty()) note_other_branch(open.back(), i, depth);
      } else if (d == "endif") {
        if (open.empty()) continue;
        const ExpressionConditional top = open.back();
        open.pop_back();
        const bool kept = close_expression_conditional(top, i, depth);
        if (!open.empty() && !kept) open.back().plain = false;
      } else if (!open.empty()) {
        open.back().plain = false;  // `#define`, `#include` and the like
      }
    }
  }

  // A conditional without `#else` that opens a brace (`#ifdef _OPENMP\n
  // #pragma omp parallel\n {\n#endif`) and a later one of the same
  // condition that closes it: the grammars read neither as a block and
  // lose the function around them. Both are blanked, directives too, as a
  // compiler without the condition reads them. Only conditionals with no
  // other conditional inside; at most a bounded number looked at.
  void drop_conditional_brace_pairs() {
    struct Unbalanced {
      std::size_t from = 0, to = 0;  // the `#if` token and the `#endif` token
      std::string_view condition;
      int delta = 0;  // braces opened less braces closed inside
    };
    struct Open {
      std::size_t at = 0;
      int depth = 0;
      bool plain = true;  // no `#else`, `#elif` or conditional inside
      int low = 0;        // the least depth inside
      bool nested = false;      // a conditional inside
      bool several = false;     // an `#elif`, or more than one `#else`
      std::size_t else_at = 0;  // the `#else` token, 0 for none
      int first_delta = 0;      // braces the first branch opens less those it closes
    };
    std::vector<Unbalanced> found;
    std::vector<Open> open;
    int depth = 0;
    for (std::size_t i = 0; i < n && found.size() < 256; ++i) {
      if (is(i, '{')) ++depth;
      if (is(i, '}') && !open.empty()) open.back().low = std::min(open.back().low, depth - 1);
      if (is(i, '}')) --depth;
      if (!is(i, '#')) continue;
      const std::string_view d = directive(i);
      if (d == "if" || d == "ifdef" || d == "ifndef") {
        if (!open.empty()) open.back().plain = false;
        if (!open.empty()) open.back().nested = true;
        if (open.size() >= 256) return;
        open.push_back(Open{i, depth, true, depth});
      } else if (d == "elif" || d == "else") {
        if (open.empty()) continue;
        Open& top = open.back();
        top.plain = false;
        if (d == "else" && top.else_at == 0) {
          top.else_at = i;
          top.first_delta = depth - top.depth;
        } else {
          top.several = true;
        }
      } else if (d == "endif" && !open.empty()) {
        const Open top = open.back();
        open.pop_back();
        // Two branches that each leave one more brace open (`#ifdef X\n
        // if (c) {\n..\n} else {\n#else\n{\n#endif`): read together they
        // open two, and the function around them is lost. The `#else`
        // branch is blanked, directives too, as a compiler with the
        // condition reads it.
        if (!top.nested && !top.several && top.else_at != 0 && top.first_delta != 0 &&
            depth - top.depth - top.first_delta == top.first_delta) {
          blank_tokens(top.at, top.at + 1);
          blank_tokens(top.else_at, i + 1);
          depth -= top.first_delta;
          continue;
        }
        // One that closes a block and opens the next (`#ifdef X\n} else if
        // (c) {\n..\n#endif`): its directives alone are blanked, as a
        // compiler with the condition reads it.
        if (top.plain && depth == top.depth && top.low == top.depth - 1) {
          blank_tokens(top.at, top.at + 1);
          blank_tokens(i, i + 1);
        }
        if (top.plain && depth != top.depth) {
          found.push_back(Unbalanced{top.at, i, content.substr(t[top.at].start, t[top.at].end - t[top.at].start),
                                     depth - top.depth});
        }
      }
    }
    std::vector<bool> used(found.size(), false);
    for (std::size_t a = 0; a < found.size(); ++a) {
      if (used[a] || found[a].delta <= 0) continue;
      for (std::size_t b = a + 1; b < found.size(); ++b) {
        if (used[b] || found[b].condition != found[a].condition || found[b].delta != -found[a].delta) continue;
        used[a] = used[b] = true;
        blank_tokens(found[a].from, found[a].to + 1);
        blank_tokens(found[b].from, found[b].to + 1);
        break;
      }
    }
  }

  // A macro that declares a variable, written after a storage class or
  // `const` (`static DECLARE_CONST(ZERO, 0);`, `const _DECLARE_Packet4f(ONE,
  // 1);`; c++ has no declaration without a type): the c++ grammar reads a
  // function declaration whose parameters are expressions, and its recovery
  // may swallow the rest of the file. Those words are blanked, leaving a
  // statement of the macro call alone. A macro's name has an upper-case
  // letter and no lower-case one, or starts with `_`.
  void blank_storage_before_declaring_macros() {
    auto storage = [&](std::size_t k) { return in(word(k), {"static", "extern", "thread_local", "const"}); };
    for (std::size_t i = 0; i < n; ++i) {
      if (!statement_start(i) || !storage(i)) continue;
      std::size_t j = i;
      while (j - i < 4 && storage(j)) ++j;
      const std::string_view name = word(j);
      if (!(macro(j) || (name.starts_with('_') && !grammar_keyword(name))) || !is(j + 1, '(') ||
          match[j + 1] >= n || !is(match[j + 1] + 1, ';')) {
        continue;
      }
      blank_tokens(i, j);
      i = match[j + 1] + 1;
    }
  }
};

// The matching parenthesis of each token that is one, else t.size(); a
// brace or `;` ends every parenthesis still open (error recovery).
std::vector<uint32_t> matching_parentheses(const std::vector<Token>& t) {
  const std::size_t n = t.size();
  std::vector<uint32_t> match(n, static_cast<uint32_t>(n));
  std::vector<uint32_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i].kind == '(') open.push_back(static_cast<uint32_t>(i));
    if (t[i].kind == ')' && !open.empty()) {
      match[i] = open.back();
      match[open.back()] = static_cast<uint32_t>(i);
      open.pop_back();
    }
    if (t[i].kind == '{' || t[i].kind == '}' || t[i].kind == ';') open.clear();
  }
  return match;
}

// Macros that the c and cpp grammars read as part of a declaration, so that
// the declaration takes a wrong name, swallows the next one or derails the
// rest of the file, are blanked in `text` (same bytes count, so every
// offset and line stays):
// - a macro standing for an access specifier in a class body
//   (`JSON_PRIVATE_UNLESS_TESTED:`), with its colon;
// - a lone macro line where a declaration or statement starts (`NS_BEGIN`,
//   `Q_OBJECT`, `DISALLOW_COPY(A)` without its `;`); kept when a `{` follows
//   (a macro that defines a function) or when, without arguments, a
//   function's name and `(` follow (the macro is its return type);
// - the parameter declarations of an old-style definition without a
//   return type (`foo (a) int a; {`);
// - annotations after a function's parameters (`void f() const
//   LOCKS_EXCLUDED(mu) {`, `int g(void) __THROW;`);
// - `#define` and `#undef` lines inside a brace initializer;
// - the stars that end a type written as a macro's argument
//   (`ALIGNED_CAST(ovs_be16 *, p)`);
// - attribute-like macros among the words before a function's name
//   (`static __printf(4, 0) int f(`, `int __THROW foo (`, `GTEST_API_ T
//   f(`), when a type word remains; without one, the first macro stays as
//   the type (`BOOL WINAPI f(`).
// Every search looks a bounded number of tokens ahead, so the pass is
// linear.
void blank_annotation_macros(std::string_view content, std::optional<std::string>& masked) {
  MacroPass pass{.content = content, .masked = masked, .t = c_tokens(content)};
  pass.n = pass.t.size();
  pass.match = matching_parentheses(pass.t);
  pass.blanked.assign(pass.n, false);
  pass.after_template = pass.n;
  pass.blank_define_comments();
  pass.blank_type_argument_stars();
  pass.blank_defines_in_initializers();
  pass.find_class_bodies();
  pass.scan();
}

// A copy of a c/cpp text with each conditional inside an expression reduced
// to its first branch (MacroPass::keep_first_branch_in_expressions), the
// conditionals that open and close one brace dropped
// (MacroPass::drop_conditional_brace_pairs) and, for the c++ grammar, the
// storage words before a declaring macro blanked
// (MacroPass::blank_storage_before_declaring_macros); nothing when there is
// none of these.
std::optional<std::string> keep_first_branches_in_expressions(std::string_view content, bool cpp) {
  std::optional<std::string> masked;
  MacroPass pass{.content = content, .masked = masked, .t = c_tokens(content)};
  pass.n = pass.t.size();
  pass.blanked.assign(pass.n, false);
  pass.keep_first_branch_in_expressions();
  pass.drop_conditional_brace_pairs();
  if (cpp) {
    pass.match = matching_parentheses(pass.t);
    pass.blank_storage_before_declaring_macros();
  }
  return masked;
}

// TypeScript members without `;` where the next member is a generic call
// signature (`(a: A): B` then `<C>(c: C): D` on the next line): the grammar
// reads the second as type arguments of the first and its recovery may lose
// the rest of the declaration. A copy of the content gets a `;` in place of
// the first blank that indents each such line (same bytes count, so offsets
// and lines stay). Nothing when no line has that shape or none is indented.
// One pass; comments and strings are skipped so that only code decides
// what the line follows.
std::optional<std::string> separate_call_signatures(std::string_view content) {
  std::optional<std::string> repaired;
  char last = ';';         // the last code byte before the current one
  char before_last = ';';  // and the one before it
  std::size_t i = 0;
  const std::size_t n = content.size();
  while (i < n) {
    char c = content[i];
    if (c == '/' && i + 1 < n && content[i + 1] == '/') {
      while (i < n && content[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && content[i + 1] == '*') {
      std::size_t end = content.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t k = i + 1;
      while (k < n && content[k] != c && (c == '`' || content[k] != '\n')) k += content[k] == '\\' ? 2 : 1;
      i = std::min(k + 1, n);
      before_last = last;
      last = c;
      continue;
    }
    if (c != '\n') {
      if (c != ' ' && c != '\t' && c != '\r') {
        before_last = last;
        last = c;
      }
      ++i;
      continue;
    }
    // A new line: its indentation, then `<` and a name.
    std::size_t start = ++i;
    while (i < n && (content[i] == ' ' || content[i] == '\t')) ++i;
    if (i == start || i + 1 >= n || content[i] != '<') continue;
    const char next = content[i + 1];
    if (!(std::isalpha(static_cast<unsigned char>(next)) || next == '_')) continue;
    // A member ends in a name, a bracket or a closing `>` (not `=>`).
    const bool ends_member = is_name_char(last) || last == ')' || last == ']' || last == '}' ||
                             (last == '>' && before_last != '=');
    if (!ends_member) continue;
    if (!repaired) repaired.emplace(content);
    (*repaired)[start] = ';';
  }
  return repaired;
}

// A backtick written with a backslash inside a template literal type
// (type M = `use \`x\` here`) ends the literal for the grammar, and its
// recovery may lose the rest of the file. A copy of the content gets two
// blanks in place of each backslash-backtick inside a template (same bytes
// count, so offsets and lines stay). Nothing when there is none. Comments
// and quoted strings are skipped.
std::optional<std::string> blank_escaped_backticks(std::string_view content) {
  std::optional<std::string> repaired;
  const std::size_t n = content.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = content[i];
    if (c == '/' && i + 1 < n && content[i + 1] == '/') {
      while (i + 1 < n && content[i + 1] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && content[i + 1] == '*') {
      const std::size_t end = content.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '"' || c == '\'') {
      std::size_t k = i + 1;
      while (k < n && content[k] != c && content[k] != '\n') k += content[k] == '\\' ? 2 : 1;
      i = k;
    } else if (c == '`') {
      std::size_t k = i + 1;
      while (k < n && content[k] != '`') {
        if (content[k] == '\\' && k + 1 < n && content[k + 1] == '`') {
          if (!repaired) repaired.emplace(content);
          (*repaired)[k] = ' ';
          (*repaired)[k + 1] = ' ';
        }
        k += content[k] == '\\' ? 2 : 1;
      }
      i = k;
    }
  }
  return repaired;
}

bool has_header_extension(std::string_view path) {
  return path.size() >= 2 && path[path.size() - 2] == '.' && (path.back() == 'h' || path.back() == 'H');
}

// ERROR and MISSING nodes of a tree; only subtrees holding an error are
// entered.
std::size_t error_count(TSNode root) {
  std::size_t count = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_error(node) || ts_node_is_missing(node)) ++count;
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    do {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
        break;
      }
    } while (ts_tree_cursor_goto_parent(&cursor));
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return count;
}

// Parses `text` with the grammar at `index` (a budget of its own) and puts
// that tree in place of `tree` when it has fewer errors.
bool reparse_with_fewer_errors(Tree& tree, int index, std::string_view text) {
  ParseBudget budget{0, parse_progress_budget(text.size())};
  Tree again = parse_tree(index, text, budget);
  if (!again || error_count(ts_tree_root_node(again.get())) >= error_count(ts_tree_root_node(tree.get()))) return false;
  tree = std::move(again);
  return true;
}

// The directive of a preprocessor line starting at `at` (`# if 0` gives
// "if" and rest "0"), or nothing when the line is no directive.
std::optional<std::pair<std::string_view, std::string_view>> directive_at(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '#') return std::nullopt;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::size_t end = i;
  while (end < line.size() && is_name_char(line[end])) ++end;
  std::string_view rest = line.substr(end);
  if (const std::size_t comment = rest.find("/*"); comment != std::string_view::npos) rest = rest.substr(0, comment);
  if (const std::size_t comment = rest.find("//"); comment != std::string_view::npos) rest = rest.substr(0, comment);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  return std::make_pair(line.substr(i, end - i), rest);
}

// The lines a compiler never reads: those between `#if 0` and its own
// `#else`, `#elif` or `#endif` (conditionals nested inside counted), blanked
// in the copy; the directive lines themselves and every line break stay.
// One pass over the lines.
void blank_disabled_blocks(std::string_view content, std::optional<std::string>& masked) {
  std::size_t depth = 0;     // conditionals open inside the disabled block
  bool disabled = false;
  std::size_t from = 0;      // where the disabled lines start
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    const auto directive = directive_at(content.substr(at, end - at));
    if (directive) {
      const auto& [word, rest] = *directive;
      const bool opens = word == "if" || word == "ifdef" || word == "ifndef";
      if (!disabled && word == "if" && (rest == "0" || rest == "(0)")) {
        disabled = true;
        depth = 0;
        from = end;
      } else if (disabled && opens) {
        ++depth;
      } else if (disabled && depth > 0 && word == "endif") {
        --depth;
      } else if (disabled && depth == 0 && (word == "endif" || word == "else" || word == "elif")) {
        blank_bytes(content, masked, from, at);
        disabled = false;
      }
    }
    at = end + 1;
  }
}

// Whether the text holds `M(name)(` with M written as macros are: the
// only texts that blank_name_macros tokenizes.
bool has_name_macro_call(std::string_view s) {
  for (std::size_t at = s.find(")("); at != std::string_view::npos; at = s.find(")(", at + 2)) {
    std::size_t name = at;
    while (name > 0 && is_name_char(s[name - 1])) --name;
    if (name == at || name == 0 || s[name - 1] != '(') continue;
    std::size_t macro = name - 1;
    while (macro > 0 && is_name_char(s[macro - 1])) --macro;
    if (macro_like(s.substr(macro, name - 1 - macro))) return true;
  }
  return false;
}

// A macro that builds the names of the file's functions from its argument
// (`static void FN(HistogramClear)(FN(Histogram)* self) {`, where the file
// that includes this one defines FN to paste a suffix): a macro name that
// stands, outside any brace, after a type word and before a lone name in
// parentheses and a parameter list. Every such `FN(Name)` of the file,
// in heads, types and calls, is read as the name written in it: the macro
// and its parentheses are blanked. Bounded like the token pass.
void blank_name_macros(std::string_view content, std::optional<std::string>& masked) {
  if (!has_name_macro_call(content)) return;
  const std::vector<Token> t = c_tokens(content);
  const std::size_t n = t.size();
  auto word = [&](std::size_t i) { return content.substr(t[i].start, t[i].end - t[i].start); };
  auto wraps_a_name = [&](std::size_t i) {
    return i + 3 < n && t[i].kind == 'w' && t[i + 1].kind == '(' && t[i + 2].kind == 'w' && t[i + 3].kind == ')';
  };
  std::vector<std::string_view> macros;
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i].kind == '{') ++depth;
    if (t[i].kind == '}' && depth > 0) --depth;
    if (depth != 0 || i == 0 || t[i - 1].kind != 'w' || !wraps_a_name(i) || i + 4 >= n || t[i + 4].kind != '(') continue;
    const std::string_view macro = word(i);
    if (!macro_like(macro) || macro_like(word(i + 2)) || macros.size() >= 8) continue;
    if (std::find(macros.begin(), macros.end(), macro) == macros.end()) macros.push_back(macro);
  }
  if (macros.empty()) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (!wraps_a_name(i) || std::find(macros.begin(), macros.end(), word(i)) == macros.end()) continue;
    blank_bytes(content, masked, t[i].start, t[i + 1].end);
    blank_bytes(content, masked, t[i + 3].start, t[i + 3].end);
  }
}

// c and c++: the text with the macros no grammar reads, annotation macros
// and disabled blocks blanked into `masked`; the text itself when nothing is.
std::string_view blank_c_family_text(std::string_view content, std::optional<std::string>& masked,
                                     std::vector<TreeSitterCollector::MacroLocal>& macro_locals) {
  masked = blank_unreadable_macros(content, macro_locals);
  blank_name_macros(masked ? std::string_view(*masked) : content, masked);
  blank_annotation_macros(masked ? std::string_view(*masked) : content, masked);
  blank_disabled_blocks(masked ? std::string_view(*masked) : content, masked);
  return masked ? std::string_view(*masked) : content;
}

// The tree of the grammar at `index`. A .h file (`header`) may hold C or
// C++: the C++ grammar reads it first, and the C grammar's tree replaces a
// C++ tree with errors only when it has none itself; `used` is the grammar
// whose tree is kept.
Tree parse_header_either_way(int index, bool header, std::string_view content, ParseBudget& budget, int& used) {
  used = header ? grammar_index("cpp") : index;
  Tree tree = parse_tree(used, content, budget);
  if (header && tree && ts_node_has_error(ts_tree_root_node(tree.get()))) {
    Tree c_tree = parse_tree(index, content, budget);
    if (c_tree && !ts_node_has_error(ts_tree_root_node(c_tree.get()))) {
      tree = std::move(c_tree);
      used = index;
    }
  }
  return tree;
}

// A c or c++ tree with errors: parsed again with every conditional inside
// an expression reduced to its first branch, and that tree kept when it
// has fewer errors (a parse of its own budget). Gives the text now read.
// The annotation macros are looked for again there: an annotation before
// a directive that went (`V(T b) NOEXCEPT\n#else`) now ends a head.
std::string_view retry_first_branches(Tree& tree, int used, std::string_view content,
                                      std::optional<std::string>& first_branches) {
  first_branches = keep_first_branches_in_expressions(content, used == grammar_index("cpp"));
  if (first_branches) blank_annotation_macros(*first_branches, first_branches);
  if (first_branches && reparse_with_fewer_errors(tree, used, *first_branches)) return *first_branches;
  return content;
}

// A TypeScript tree with errors: parsed again with the call signatures
// separated and the escaped backticks of templates blanked, and that tree
// kept when it has fewer errors (a parse of its own budget; one that
// fails or does no better leaves the first). Gives the text now read.
std::string_view retry_typescript_repairs(Tree& tree, int index, std::string_view content,
                                          std::optional<std::string>& repaired) {
  repaired = separate_call_signatures(content);
  if (auto blanked = blank_escaped_backticks(repaired ? std::string_view(*repaired) : content)) {
    repaired = std::move(blanked);
  }
  if (repaired) {
    ParseBudget second{0, parse_progress_budget(repaired->size())};
    Tree again = parse_tree(index, *repaired, second);
    if (again && error_count(ts_tree_root_node(again.get())) < error_count(ts_tree_root_node(tree.get()))) {
      tree = std::move(again);
      return *repaired;
    }
  }
  return content;
}

// c++: the namespaces the text opens that the tree lost to its recovery
// (a namespace whose head or body holds macros the grammar cannot read),
// as module symbols, so that what sits in them is in them.
void add_text_namespaces(TreeSitterCollector& collector, std::string_view content) {
  std::vector<TextNamespace> spaces = c_text_namespaces(content);
  if (spaces.empty()) return;
  std::set<std::pair<std::string_view, uint64_t>> known;
  for (const SymbolDraft& symbol : collector.symbols) {
    if (symbol.node_type == "module") known.emplace(symbol.name, symbol.start_line);
  }
  std::vector<SymbolDraft> added;
  for (const TextNamespace& space : spaces) {
    if (space.name.empty() || known.count({space.name, space.start_line})) continue;
    std::size_t line_end = content.find('\n', space.offset);
    if (line_end == std::string_view::npos) line_end = content.size();
    added.push_back(SymbolDraft{space.name, signature_of(content.substr(space.offset, line_end - space.offset)), "module",
                                space.start_line, space.end_line});
  }
  for (SymbolDraft& symbol : added) collector.symbols.push_back(std::move(symbol));
}

// The collector's passes over a tree: the walk, item macros, then the
// receivers and aliases typed once the whole file is seen.
void collect_tree(TreeSitterCollector& collector, TSNode root, int index, std::string_view content,
                  std::string_view language, std::string_view module_key) {
  if (language == "rust") {
    collector.macro_parses_left = 4096;
    collector.macro_check_limit = parse_progress_budget(content.size());
  }
  collector.walk(root, module_key);
  if (language == "cpp") add_text_namespaces(collector, content);
  if (!collector.item_macros.empty()) walk_item_macros(collector, index, content);
  if (language == "rust") collector.type_rust_field_receivers();
  if (language == "rust") collector.scope_rust_nested_calls();
  if (!collector.cpp_field_calls.empty()) collector.type_cpp_field_receivers();
  if (!collector.script_field_calls.empty()) collector.type_script_field_receivers();
  if (language == "python") collector.settle_python_parameter_attributes();
  if (language == "python") collector.note_python_attribute_types();
  if (!collector.python_attribute_calls.empty()) collector.type_python_attribute_receivers();
  if (!collector.python_self_calls.empty()) collector.untype_python_instance_value_calls();
  if (!collector.alias_receivers.empty()) collector.type_alias_receivers();
  if (!collector.alias_qualifiers.empty()) collector.type_alias_qualifiers();
  if (!collector.class_scope_aliases.empty()) collector.note_class_member_types();
  if (!collector.namespace_aliases.empty()) collector.namespace_alias_calls();
  if (!collector.reassigned_literal_owners.empty()) collector.untype_reassigned_literals();
}

// c++: the names each line opening a namespace or starting with `using`
// writes (`namespace a::b {`, `inline namespace v1`, `using namespace a;`,
// `using a::f;`), read off the text so that a line the grammar
// misreads still counts.
void note_namespace_words(std::string_view content, std::set<std::string>& words) {
  auto is_word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t at = 0;
  while (at < content.size() && words.size() < 4096) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.starts_with("inline ")) {
      line.remove_prefix(7);
      line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    }
    const bool opens = line.starts_with("namespace") && line.size() > 9 && !is_word_byte(line[9]);
    const bool uses = line.starts_with("using") && line.size() > 5 && !is_word_byte(line[5]);
    if (!opens && !uses) continue;
    // A namespace's head ends at its brace or `=`; a `using` at its `;`.
    // An alias (`using T = meta::f<U>;`) brings no name into scope.
    const std::size_t stop = line.find_first_of(opens ? "{;=" : ";");
    std::string_view rest = line.substr(0, stop);
    if (uses && rest.find('=') != std::string_view::npos) continue;
    for (std::size_t i = 0; i < rest.size();) {
      if (!is_word_byte(rest[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < rest.size() && is_word_byte(rest[j])) ++j;
      const std::string_view word = rest.substr(i, j - i);
      if (word != "namespace" && word != "using" && word != "typename" && !(word[0] >= '0' && word[0] <= '9')) {
        words.emplace(word);
      }
      i = j;
    }
  }
}

// Each alias once, by name, type and scope.
void unique_aliases(std::vector<TypeAlias>& aliases) {
  auto alias_key = [](const TypeAlias& a) { return std::tie(a.name, a.aliased, a.file_scope); };
  std::sort(aliases.begin(), aliases.end(), [&](const TypeAlias& a, const TypeAlias& b) { return alias_key(a) < alias_key(b); });
  aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());
}

// Where the parses of this thread leave their trees; null: freed.
thread_local KeptTrees* kept_trees = nullptr;

}  // namespace

KeptTrees::KeptTrees(KeptTrees&& other) noexcept : trees(std::exchange(other.trees, {})) {}

KeptTrees& KeptTrees::operator=(KeptTrees&& other) noexcept {
  if (this != &other) {
    for (TSTree* tree : trees) ts_tree_delete(tree);
    trees = std::exchange(other.trees, {});
  }
  return *this;
}

KeptTrees::~KeptTrees() {
  for (TSTree* tree : trees) ts_tree_delete(tree);
}

void keep_trees_on_this_thread(KeptTrees* into) { kept_trees = into; }

std::optional<SymbolExtraction> parse_symbols_and_edges_tree_sitter(std::string_view path,
                                                                    std::string_view content,
                                                                    std::string_view language,
                                                                    std::string_view module_key) {
  int index = grammar_index(language);
  if (index < 0 || content.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // The texts below own what `content` views once a step rewrites it.
  std::optional<std::string> masked;
  std::vector<TreeSitterCollector::MacroLocal> macro_locals;
  if (language == "c" || language == "cpp") content = blank_c_family_text(content, masked, macro_locals);
  const bool header = language == "c" && has_header_extension(path);
  ParseBudget budget{0, parse_progress_budget(content.size())};
  int used = index;
  Tree tree = parse_header_either_way(index, header, content, budget, used);
  std::optional<std::string> first_branches;
  if ((language == "c" || language == "cpp") && tree && ts_node_has_error(ts_tree_root_node(tree.get()))) {
    content = retry_first_branches(tree, used, content, first_branches);
  }
  if (!tree) {
    if (budget.checks > budget.limit) ++budget_fallbacks;
    return std::nullopt;
  }
  std::optional<std::string> repaired;
  if (language == "typescript" && ts_node_has_error(ts_tree_root_node(tree.get()))) {
    content = retry_typescript_repairs(tree, index, content, repaired);
  }
  // A tree with syntax errors is used as tree-sitter recovered it: every
  // well-formed node in it, also inside an ERROR node, is read as usual.
  TSNode root = ts_tree_root_node(tree.get());
  TreeSitterCollector collector;
  collector.path = path;
  collector.source = content;
  collector.language = language;
  collector.module_key = module_key;
  collector.macro_locals = std::move(macro_locals);
  collect_tree(collector, root, index, content, language, module_key);
  std::vector<TypeAlias>& aliases = collector.scope_type_aliases;
  unique_aliases(aliases);
  std::set<std::string> words;
  if (language == "cpp" || language == "c") note_namespace_words(content, words);
  if (kept_trees) kept_trees->trees.push_back(tree.release());
  return SymbolExtraction{std::move(collector.symbols), std::move(collector.edges), "tree_sitter", std::move(aliases),
                          std::vector<std::string>(words.begin(), words.end())};
}

SymbolExtraction parse_symbols_and_edges(std::string_view path, std::string_view content, std::string_view language,
                                         std::string_view module_key) {
  if (auto extracted = parse_symbols_and_edges_tree_sitter(path, content, language, module_key)) {
    return std::move(*extracted);
  }
  return parse_symbols_and_edges_regex(path, content, language, module_key);
}

}  // namespace graph
