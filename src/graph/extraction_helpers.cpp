// Small pure helpers of the symbol extraction: node keys, the 240-character
// cut, target clean-up, the call stop words and the names an import
// statement binds. Everything here is a pure function of its arguments and is
// called from many parse workers at once.
//
// Text tests (begins with, contains) compare bytes exactly; "white space" is
// Unicode White_Space, decoded from UTF-8 where needed. Invalid UTF-8 never
// counts as white space.
#include "graph/extraction_helpers.h"

#include <algorithm>
#include <array>
#include <functional>

#include "support/text.h"

namespace graph {

namespace {

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// Removes a leading "type" keyword where it stands as a word: followed by
// white space or by one of `also`. A name such as `typeDefs` keeps its
// prefix, and `type type` loses only the first word.
std::string_view strip_type_keyword(std::string_view s, std::string_view also) {
  if (s.starts_with("type") && s.size() > 4 && (support::white_space_at(s, 4) != 0 || also.find(s[4]) != std::string_view::npos)) {
    s.remove_prefix(4);
  }
  return s;
}

// Splits at runs of white space; no empty words.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t sp = support::white_space_at(s, i);
    if (sp != 0) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += sp;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

template <class F>
void for_each_item(std::string_view s, char sep, F&& f) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      f(s.substr(start));
      return;
    }
    f(s.substr(start, end - start));
    start = end + 1;
  }
}

// The import clause with each `//` and `/* */` comment turned into one
// space; an import clause holds no string.
std::string without_script_comments(std::string_view clause) {
  std::string out;
  out.reserve(clause.size());
  for (std::size_t i = 0; i < clause.size(); ++i) {
    if (clause.compare(i, 2, "//") == 0) {
      while (i < clause.size() && clause[i] != '\n') ++i;
      out += ' ';
      continue;
    }
    if (clause.compare(i, 2, "/*") == 0) {
      const std::size_t close = clause.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
      out += ' ';
      continue;
    }
    out += clause[i];
  }
  return out;
}

ImportBindings script_bindings(std::string_view statement) {
  ImportBindings out;
  std::string_view s = trim_unicode(statement);
  out.is_type_only = (s.size() >= 12 && s.starts_with("import type ")) || contains(s, " type ");
  if (contains(s, "import(") || contains(s, "require(")) {
    push_import_binding(out.bindings, "*", "*module_object*");
    return out;
  }
  std::size_t from = s.rfind(" from ");
  if (from == std::string_view::npos) return out;
  bool is_export = s.size() >= 7 && s.starts_with("export ");
  // The clause starts after the six letters of "import" / "export" (on a
  // character boundary, should the statement start otherwise).
  std::size_t start = 6;
  while (start < from && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
  std::string_view clause = from >= start ? s.substr(start, from - start) : std::string_view{};
  // Comments between the braces (`import { // why\n a } from`) name nothing.
  const std::string uncommented = without_script_comments(clause);
  clause = uncommented;
  clause = strip_type_keyword(trim_unicode(clause), "{*");
  clause = trim_unicode(clause);
  if (clause.empty()) return out;
  if (is_export && clause.starts_with("*")) {
    // `export * as ns from`: the module under one name, not its names.
    std::string_view rest = trim_unicode(clause.substr(1));
    if (rest.starts_with("as ") && !trim_unicode(rest.substr(3)).empty()) {
      push_import_binding(out.bindings, "*", "*re_export*:" + std::string(trim_unicode(rest.substr(3))));
    } else {
      push_import_binding(out.bindings, "*", "*re_export*");
    }
    return out;
  }
  if (clause.starts_with("* as ")) {
    push_import_binding(out.bindings, "*", trim_unicode(clause.substr(5)));
    return out;
  }
  std::size_t brace = clause.find('{');
  if (brace == std::string_view::npos) {
    push_import_binding(out.bindings, "default", strip_trailing(clause, ';'));
    return out;
  }
  std::string_view before = trim_unicode(strip_trailing(trim_unicode(clause.substr(0, brace)), ','));
  if (!before.empty()) push_import_binding(out.bindings, "default", before);
  std::size_t close = clause.find('}', brace + 1);
  if (close != std::string_view::npos) {
    parse_named_import_bindings(clause.substr(brace + 1, close - brace - 1), out.bindings);
  }
  return out;
}

// The statement without its comments: `#` starts one that runs to the end
// of its line, inside a parenthesised list too. Import statements hold no
// string, so no `#` is quoted.
std::string without_python_comments(std::string_view statement) {
  std::string out;
  out.reserve(statement.size());
  for (std::size_t i = 0; i < statement.size(); ++i) {
    if (statement[i] == '#') {
      std::size_t end = statement.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
    }
    out.push_back(statement[i]);
  }
  return out;
}

// go: `ts "example.com/teststructs"` (alone or after `import`) binds the
// package to ts instead of its last path segment; `_` and `.` bind no name.
ImportBindings go_bindings(std::string_view statement) {
  ImportBindings out;
  std::string_view s = trim_unicode(statement);
  if (s.starts_with("import") && s.size() > 6 && (s[6] == ' ' || s[6] == '\t')) s = trim_unicode(s.substr(6));
  std::size_t end = 0;
  while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_' ||
                            static_cast<unsigned char>(s[end]) >= 0x80)) {
    ++end;
  }
  // `. "path"`: the package's names are the file's own, as Python's `*`.
  if (end == 0 && s.starts_with('.')) {
    const std::string_view rest = trim_unicode(s.substr(1));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '`')) push_import_binding(out.bindings, "*", "*");
    return out;
  }
  if (end == 0 || end == s.size() || (s[end] != ' ' && s[end] != '\t')) return out;
  const std::string_view name = s.substr(0, end);
  const std::string_view rest = trim_unicode(s.substr(end));
  if (name == "_" || rest.empty() || (rest.front() != '"' && rest.front() != '`')) return out;
  push_import_binding(out.bindings, "*", name);
  return out;
}

ImportBindings python_bindings(std::string_view statement) {
  ImportBindings out;
  std::string uncommented = without_python_comments(statement);
  std::string_view s = trim_unicode(uncommented);
  std::size_t at = s.find(" import ");
  if (at == std::string_view::npos) {
    // `import a.b as c` (the line, or the aliased name `a.b as c` alone):
    // c stands for the whole module a.b.
    std::string_view item = s;
    if (item.starts_with("import") && support::white_space_at(item, 6) > 0) item = trim_unicode(item.substr(6));
    item = item.substr(0, item.find(','));
    std::vector<std::string_view> words = split_words(item);
    if (words.size() == 3 && words[1] == "as") push_import_binding(out.bindings, "*", words[2]);
    return out;
  }
  std::string_view names = trim_unicode(s.substr(at + 8));
  // A parenthesised list: the names between "(" and the first ")".
  if (names.starts_with("(")) {
    names.remove_prefix(1);
    std::size_t close = names.find(')');
    if (close != std::string_view::npos) names = names.substr(0, close);
  }
  for_each_item(names, ',', [&](std::string_view item) {
    std::vector<std::string_view> words = split_words(item);
    if (words.empty()) return;
    std::string_view local = words[0];
    if (words.size() >= 2 && words[1] == "as" && words.size() >= 3) local = words[2];
    push_import_binding(out.bindings, words[0], local);
  });
  return out;
}

// rust: a `use` under another name binds the alias to the path's last
// segment (`use a::b as c;` binds c to b, `use petgraph as pg;` pg to
// petgraph); the target carries the alias (`a::b as c`, each leaf of a
// group alike), else the statement's words do. `as _` binds nothing.
ImportBindings rust_bindings(std::string_view statement, std::string_view target) {
  ImportBindings out;
  auto name = [](std::string_view word) {
    return !word.empty() && !(word[0] >= '0' && word[0] <= '9') && std::all_of(word.begin(), word.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    });
  };
  std::vector<std::string_view> words;
  if (target.find(" as ") != std::string_view::npos) {
    words = split_words(trim_unicode(target));
    words.insert(words.begin(), "use");
  } else {
    words = split_words(strip_trailing(trim_unicode(statement), ';'));
    if (!words.empty() && words.front().starts_with("pub")) words.erase(words.begin());
  }
  if (words.size() != 4 || words[0] != "use" || words[2] != "as") return out;
  std::string_view path = words[1];
  if (path.starts_with("::")) path.remove_prefix(2);
  std::string_view last = path;
  for (std::size_t at = path.find("::"); at != std::string_view::npos; at = path.find("::")) {
    if (!name(path.substr(0, at))) return out;
    path.remove_prefix(at + 2);
    last = path;
  }
  if (name(last) && name(words[3]) && words[3] != "_") push_import_binding(out.bindings, last, words[3]);
  return out;
}

}  // namespace

std::string_view strip_leading(std::string_view s, std::string_view literal) {
  while (!literal.empty() && s.starts_with(literal)) s.remove_prefix(literal.size());
  return s;
}

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}



void KeySet::reserve(std::size_t keys) {
  entries_.reserve(keys);
  std::size_t want = 16;
  while (want < keys * 2) want *= 2;
  if (want > slots_.size()) {
    slots_.assign(want, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = entries_[i].hash & (slots_.size() - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }
}

void KeySet::grow() { reserve(slots_.empty() ? 8 : slots_.size()); }

bool KeySet::insert(std::string_view key) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  std::size_t hash = std::hash<std::string_view>{}(key);
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (std::uint32_t held = slots_[slot]) {
    const Entry& e = entries_[held - 1];
    if (e.hash == hash && at(e) == key) return false;
    slot = (slot + 1) & mask;
  }
  entries_.push_back(Entry{hash, bytes_.size(), key.size()});
  bytes_.append(key);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return true;
}

std::string build_node_key(std::string_view path, std::string_view node_type, std::string_view name) {
  std::string key;
  key.reserve(path.size() + node_type.size() + name.size() + 4);
  key.append(path).append("::").append(node_type).append("::").append(name);
  return key;
}

std::string_view source_node_type_of(std::string_view node_key) {
  std::size_t first = node_key.find("::");
  if (first == std::string_view::npos) return "unknown";
  std::string_view rest = node_key.substr(first + 2);
  std::string_view second = rest.substr(0, rest.find("::"));
  return second.empty() ? std::string_view("unknown") : second;
}

std::string infer_source_node_type(std::string_view node_key) { return std::string(source_node_type_of(node_key)); }

std::string truncate_for_report(std::string_view text) {
  constexpr std::size_t limit = 240;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::optional<std::string> normalize_target_ref(std::string_view raw) {
  auto is_quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  std::string_view s = trim_unicode(raw);
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  s = trim_unicode(s);
  s = trim_unicode(strip_trailing(s, ';'));
  if (s.empty()) return std::nullopt;
  if (s.size() > 1 && s.starts_with("r#")) s = strip_leading(s, "r#");
  if (s.empty() || s.size() > 512) return std::nullopt;
  return truncate_for_report(s);
}

bool is_call_keyword(std::string_view text) {
  static constexpr std::array<std::string_view, 35> words = {
      "if",     "fn",     "Ok",     "for",     "new",     "def",      "Err",       "Some",     "load",
      "echo",   "while",  "catch",  "await",   "class",   "match",    "guard",     "defer",    "using",
      "begin",  "isset",  "switch", "return",  "typeof",  "import",   "module",    "rescue",   "ensure",
      "public", "static", "require", "include", "private", "function", "namespace", "protected"};
  return std::find(words.begin(), words.end(), text) != words.end();
}

ImportBindings import_bindings_from_statement(std::string_view statement, std::string_view target,
                                              std::string_view language) {
  if (language == "typescript" || language == "tsx" || language == "javascript") return script_bindings(statement);
  if (language == "python") return python_bindings(statement);
  if (language == "rust") return rust_bindings(statement, target);
  if (language == "go") return go_bindings(statement);
  return {};
}

void parse_named_import_bindings(std::string_view text, std::vector<ImportBinding>& out) {
  for_each_item(text, ',', [&](std::string_view item) {
    item = trim_unicode(strip_type_keyword(trim_unicode(item), ""));
    if (item.empty()) return;
    std::size_t as = item.find(" as ");
    if (as == std::string_view::npos) {
      push_import_binding(out, item, item);
    } else {
      push_import_binding(out, item.substr(0, as), item.substr(as + 4));
    }
  });
}

void push_import_binding(std::vector<ImportBinding>& out, std::string_view imported, std::string_view local) {
  imported = trim_unicode(imported);
  local = trim_unicode(local);
  if (imported.empty() || local.empty()) return;
  out.push_back(ImportBinding{truncate_for_report(imported), truncate_for_report(local)});
}

std::string script_literal_owner(std::string_view local, std::uint64_t line) {
  std::string out = "{";
  out.append(local).append("}:").append(std::to_string(line));
  return out;
}

bool is_script_literal_owner(std::string_view owner) { return owner.starts_with('{'); }

// The constructors every script runtime defines: `new Error(..)` makes the
// runtime's own, never a namesake of the repository.
bool is_script_global_constructor(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "AbortController", "AggregateError", "Array", "ArrayBuffer", "BigInt64Array", "BigUint64Array", "Blob",
      "Boolean", "Buffer", "DataView", "Date", "Error", "EvalError", "Event", "EventTarget", "FinalizationRegistry",
      "Float32Array", "Float64Array", "FormData", "Function", "Headers", "Int16Array", "Int32Array", "Int8Array",
      "Map", "MessageChannel", "Number", "Object", "Promise", "Proxy", "RangeError", "ReferenceError", "RegExp",
      "Request", "Response", "Set", "SharedArrayBuffer", "String", "Symbol", "SyntaxError", "TextDecoder",
      "TextEncoder", "TypeError", "URIError", "URL", "URLSearchParams", "Uint16Array", "Uint32Array", "Uint8Array",
      "Uint8ClampedArray", "WeakMap", "WeakRef", "WeakSet", "WebSocket", "Worker", "XMLHttpRequest"};
  return std::binary_search(std::begin(kNames), std::end(kNames), name);
}

}  // namespace graph
