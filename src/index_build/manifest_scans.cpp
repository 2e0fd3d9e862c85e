// Two scans over content already in memory. The manifest scan reads a
// package.json (objects visited in ascending key order; a repeated key
// keeps its last value) for dependencies and entrypoints, including
// project files that scripts run. The export scan is a line scan over the
// module level: a JavaScript-family `export` line or CommonJS `exports`
// assignment outside every block, or a Python class/def in column 0,
// yields the declared name. Neither scan fails.
#include "index_build/manifest_scans.h"

#include <algorithm>

#include "index_build/reference_resolution.h"
#include "support/text.h"

namespace index_build {

namespace {

using support::json::Value;

// Members by ascending key bytes; a repeated key keeps its last value.
std::vector<const Value::Member*> sorted_members(const Value& object) {
  std::vector<const Value::Member*> out;
  for (const auto& member : object.members()) out.push_back(&member);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<const Value::Member*> unique;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

const Value* member(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& [name, value] : object.members()) {
    if (name == key) found = &value;
  }
  return found;
}

std::string_view trim_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = support::white_space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

// manifest_dir + "/" + target with "." and ".." segments collapsed and
// ASCII lower-cased; none when it leaves the repository or names nothing.
std::optional<std::string> repository_target(std::string_view manifest_dir, std::string_view target) {
  std::vector<std::string_view> parts;
  auto push_segments = [&](std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t slash = text.find('/', start);
      std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return true;
  };
  if (!push_segments(manifest_dir)) return std::nullopt;
  const std::size_t base = parts.size();
  if (!push_segments(target) || parts.size() <= base) return std::nullopt;
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return support::ascii_lower(path);
}

std::string_view strip_leading_dot_slash(std::string_view t) {
  while (t.starts_with("./")) t.remove_prefix(2);
  return t;
}

std::string_view cut_at_query(std::string_view t) {
  std::size_t q = t.find('?');
  return q == std::string_view::npos ? t : t.substr(0, q);
}

bool is_script_trim_char(char c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case ':': case ';':
    case '[': case ']': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

std::string_view file_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_js_extension(std::string_view ext) {
  return ext == "ts" || ext == "js" || ext == "tsx" || ext == "jsx" || ext == "mjs" || ext == "cjs";
}

// Tokens of a command split at Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    std::size_t n = support::white_space_at(text, i);
    if (n > 0) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) tokens.push_back(text.substr(start));
  return tokens;
}

void collect_scripts(std::string_view manifest_dir, const std::optional<std::string>& package_name,
                     const Value& scripts, std::vector<PackageManifestEntrypointDraft>& out) {
  for (const Value::Member* entry : sorted_members(scripts)) {
    if (!entry->second.is_string()) continue;
    // `node [flags] dir/file`: Node adds the extension itself.
    bool node_program = false;
    for (std::string_view token : split_white_space(entry->second.as_string())) {
      std::string_view t = token;
      while (!t.empty() && is_script_trim_char(t.front())) t.remove_prefix(1);
      while (!t.empty() && is_script_trim_char(t.back())) t.remove_suffix(1);
      t = strip_leading_dot_slash(cut_at_query(t));
      const bool run_by_node = node_program;
      if (!t.starts_with("-")) node_program = t == "node";
      if (t.empty() || t.starts_with("-") || t.starts_with("http") || t.starts_with("node_modules/")) continue;
      if (t.find('$') != std::string_view::npos || t.find('*') != std::string_view::npos) continue;
      if (t.find('/') == std::string_view::npos) continue;
      const std::string_view ext = file_extension(t);
      if (!is_js_extension(ext) && !(run_by_node && ext.empty())) continue;
      std::optional<std::string> target = repository_target(manifest_dir, t);
      if (!target) continue;
      out.push_back({"scripts", std::string(token), std::move(*target), package_name, entry->first});
    }
  }
}

// Calls `f(line, line_number)` for each "\n"-separated line, from 1.
template <class F>
void for_each_line(std::string_view content, F f) {
  std::uint64_t line_no = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = content.find('\n', pos);
    f(content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos), ++line_no);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Where the module-level scan stands between two characters.
struct ModuleScan {
  enum class State { code, line_comment, block_comment, single, dquote, regex };
  State state = State::code;
  std::size_t depth = 0;
  std::vector<std::size_t> template_depths;  // depth at each open "${"
  bool in_template = false;
  char last = '\0';  // the last significant code character
  std::string_view last_word;
  bool regex_class = false;

  // After an operand ends: a string, template or regular expression.
  void operand_done() {
    last = 'x';
    last_word = {};
  }
};

// Whether a "/" here opens a regular expression rather than dividing.
bool operand_expected(const ModuleScan& scan) {
  if (scan.last == '\0') return true;
  if (is_ident_char(scan.last)) {
    const std::string_view w = scan.last_word;
    return w == "return" || w == "typeof" || w == "case" || w == "in" || w == "of" || w == "new" ||
           w == "delete" || w == "void" || w == "throw" || w == "else" || w == "do" || w == "yield" ||
           w == "await";
  }
  return std::string_view("(,=:[!&|?{};+-*%<>~^").find(scan.last) != std::string_view::npos;
}

// One character of template literal text; "${" opens a code hole.
void scan_template_char(ModuleScan& scan, std::string_view content, std::size_t& i) {
  const char c = content[i];
  if (c == '\\') {
    ++i;
  } else if (c == '`') {
    scan.in_template = false;
    scan.operand_done();
  } else if (c == '$' && i + 1 < content.size() && content[i + 1] == '{') {
    scan.template_depths.push_back(scan.depth);
    ++scan.depth;
    scan.in_template = false;
    scan.last = '{';
    ++i;
  }
}

// One character inside a comment, string or regular expression.
void scan_quoted_char(ModuleScan& scan, std::string_view content, std::size_t& i) {
  using State = ModuleScan::State;
  const char c = content[i];
  switch (scan.state) {
    case State::line_comment:
    case State::code:
      return;
    case State::block_comment:
      if (c == '*' && i + 1 < content.size() && content[i + 1] == '/') {
        scan.state = State::code;
        ++i;
      }
      return;
    case State::single:
    case State::dquote:
      if (c == '\\') {
        ++i;
      } else if (c == (scan.state == State::single ? '\'' : '"')) {
        scan.state = State::code;
        scan.operand_done();
      }
      return;
    case State::regex:
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        scan.regex_class = true;
      } else if (c == ']') {
        scan.regex_class = false;
      } else if (c == '/' && !scan.regex_class) {
        scan.state = State::code;
        scan.operand_done();
      }
      return;
  }
}

// One character of code: what it opens, a word, or a brace.
void scan_code_char(ModuleScan& scan, std::string_view content, std::size_t& i) {
  using State = ModuleScan::State;
  const char c = content[i];
  if (c == ' ' || c == '\t' || c == '\r') return;
  if (c == '/' && i + 1 < content.size() && content[i + 1] == '/') {
    scan.state = State::line_comment;
    return;
  }
  if (c == '/' && i + 1 < content.size() && content[i + 1] == '*') {
    scan.state = State::block_comment;
    ++i;
    return;
  }
  if (c == '/' && operand_expected(scan)) {
    scan.state = State::regex;
    scan.regex_class = false;
    return;
  }
  if (c == '\'') {
    scan.state = State::single;
    return;
  }
  if (c == '"') {
    scan.state = State::dquote;
    return;
  }
  if (c == '`') {
    scan.in_template = true;
    return;
  }
  if (is_ident_char(c)) {
    std::size_t end = i;
    while (end < content.size() && is_ident_char(content[end])) ++end;
    scan.last_word = content.substr(i, end - i);
    scan.last = content[end - 1];
    i = end - 1;
    return;
  }
  if (c == '{') {
    ++scan.depth;
  } else if (c == '}') {
    if (!scan.template_depths.empty() && scan.template_depths.back() + 1 == scan.depth) {
      scan.template_depths.pop_back();
      scan.in_template = true;
    }
    if (scan.depth > 0) --scan.depth;
  }
  scan.last = c;
  scan.last_word = {};
}

// For each line, whether it starts at the module level: outside every
// brace block, comment, string and template literal. A "/" opens a regular
// expression where an operand is expected, so braces inside one do not
// count. Strings end at a line break (an unclosed quote in JSX text harms
// one line at most); an unbalanced "}" never takes the depth below zero.
std::vector<bool> module_level_lines(std::string_view content) {
  using State = ModuleScan::State;
  std::vector<bool> starts;
  ModuleScan scan;
  starts.push_back(true);
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') {
      if (scan.state == State::line_comment || scan.state == State::single || scan.state == State::dquote ||
          scan.state == State::regex) {
        scan.state = State::code;
      }
      starts.push_back(scan.state == State::code && !scan.in_template && scan.depth == 0);
    } else if (scan.in_template) {
      scan_template_char(scan, content, i);
    } else if (scan.state != State::code) {
      scan_quoted_char(scan, content, i);
    } else {
      scan_code_char(scan, content, i);
    }
  }
  return starts;
}

// The identifier at the start of the text; empty when it starts otherwise.
std::string_view identifier_prefix(std::string_view text) {
  if (!text.empty() && text.front() >= '0' && text.front() <= '9') return {};
  std::size_t n = 0;
  while (n < text.size() && is_ident_char(text[n])) ++n;
  return text.substr(0, n);
}

// After `=` (not `==`/`=>`): the rest, trimmed; none otherwise.
std::optional<std::string_view> after_assignment(std::string_view rest) {
  rest = trim_leading_space(rest);
  if (!rest.starts_with("=") || rest.starts_with("==") || rest.starts_with("=>")) return std::nullopt;
  return trim_leading_space(rest.substr(1));
}

// One item of an object literal (`a`, `b: c`, `'d'`, `async e() {}`): the
// pair (local name, exported name); none for a spread or a key that is no
// plain name.
std::optional<std::pair<std::string, std::string>> object_literal_item(std::string_view item) {
  item = trim_leading_space(item);
  while (!item.empty() && (item.back() == ' ' || item.back() == '\n' || item.back() == '\r' || item.back() == '\t')) {
    item.remove_suffix(1);
  }
  if (item.empty() || item.starts_with("...")) return std::nullopt;
  if (item.starts_with("async ")) item = trim_leading_space(item.substr(6));
  std::string key;
  if (item.front() == '\'' || item.front() == '"') {
    const std::size_t close = item.find(item.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    key = std::string(item.substr(1, close - 1));
    item = item.substr(close + 1);
  } else {
    key = std::string(identifier_prefix(item));
    item = item.substr(key.size());
  }
  if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$") !=
                         std::string::npos) {
    return std::nullopt;
  }
  item = trim_leading_space(item);
  std::string local = key;
  if (item.starts_with(":")) {
    std::string_view value = trim_leading_space(item.substr(1));
    std::string_view word = identifier_prefix(value);
    if (!word.empty() && word.size() == value.size()) local = std::string(word);
  }
  return std::make_pair(std::move(local), std::move(key));
}


// The names of `{ a, b: c, d() {} }` starting at `open` (the "{"): pairs of
// (local name, exported name). Bounded by the object's closing brace;
// comments inside name nothing.
std::vector<std::pair<std::string, std::string>> object_literal_names(std::string_view content, std::size_t open) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t depth = 0;
  std::size_t item_start = open + 1;
  auto take = [&](std::string_view item) {
    if (auto names = object_literal_item(blank_script_comments(item))) out.push_back(std::move(*names));
  };
  char quote = '\0';
  for (std::size_t i = open; i < content.size(); ++i) {
    const char c = content[i];
    if (quote != '\0') {
      if (c == '\\') ++i;
      else if (c == quote) quote = '\0';
      continue;
    }
    if (c == '/' && i + 1 < content.size() && content[i + 1] == '/') {
      i = content.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (c == '/' && i + 1 < content.size() && content[i + 1] == '*') {
      i = content.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      ++i;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '{' || c == '(' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ')' || c == ']') {
      if (--depth == 0) {
        take(content.substr(item_start, i - item_start));
        break;
      }
    } else if (c == ',' && depth == 1) {
      take(content.substr(item_start, i - item_start));
      item_start = i + 1;
    }
  }
  return out;
}

// The drafts of one JavaScript-family file as its lines are read.
struct JsExportScan {
  std::string_view content;
  std::vector<ExportSymbolDraft> out;
  // The CommonJS drafts since the last `module.exports =`: the next one
  // replaces the exported object, and they are dropped.
  std::vector<std::size_t> commonjs;
};

void add_export(JsExportScan& scan, std::string name, std::string export_name, std::uint64_t line, bool is_default,
                bool value, bool from_commonjs) {
  if (from_commonjs) scan.commonjs.push_back(scan.out.size());
  scan.out.push_back({std::move(name), std::move(export_name), line, is_default, value});
}

// `word` alone or before a `;`: the value is that name.
bool lone_identifier(std::string_view value, std::string_view word) {
  std::string_view tail = trim_leading_space(value.substr(word.size()));
  return !word.empty() && (tail.empty() || tail.starts_with(";"));
}

// `exports.name = value` or `module.exports.name = value`.
void scan_commonjs_member(JsExportScan& scan, std::string_view rest, std::uint64_t line_no) {
  rest.remove_prefix(rest.starts_with("exports.") ? 8 : 15);
  std::string name(identifier_prefix(rest));
  std::optional<std::string_view> value = after_assignment(rest.substr(name.size()));
  if (name.empty() || !value) return;
  std::string local = name;
  std::string_view word = identifier_prefix(*value);
  if (lone_identifier(*value, word)) local = std::string(word);
  add_export(scan, std::move(local), std::move(name), line_no, false, true, true);
}

// `module.exports = value`: replaces what earlier CommonJS lines exported.
void scan_module_exports(JsExportScan& scan, std::string_view line, std::string_view rest, std::size_t offset,
                         std::uint64_t line_no) {
  std::optional<std::string_view> value = after_assignment(rest.substr(14));
  if (!value) return;
  for (std::size_t i : scan.commonjs) scan.out[i].name.clear();
  scan.commonjs.clear();
  if (value->starts_with("{")) {
    const std::size_t open = offset + static_cast<std::size_t>(value->data() - line.data());
    for (auto& [local, key] : object_literal_names(scan.content, open)) {
      add_export(scan, local, key, line_no, false, true, true);
    }
    return;
  }
  for (std::string_view keyword : {"class", "async function", "function"}) {
    if (auto name = symbol_name_after_keyword(*value, keyword)) {
      if (!name->empty()) add_export(scan, *name, "default", line_no, true, false, true);
      return;
    }
  }
  std::string_view word = identifier_prefix(*value);
  if (lone_identifier(*value, word) && word != "require") {
    add_export(scan, std::string(word), "default", line_no, true, true, true);
  }
}

// `Object.assign(module.exports, { a, b })` (or `exports`): adds those
// names to what the module exports.
void scan_object_assign(JsExportScan& scan, std::string_view line, std::string_view rest, std::size_t offset,
                        std::uint64_t line_no) {
  rest = trim_leading_space(rest.substr(14));
  if (rest.starts_with("module.exports")) {
    rest.remove_prefix(14);
  } else if (rest.starts_with("exports")) {
    rest.remove_prefix(7);
  } else {
    return;
  }
  rest = trim_leading_space(rest);
  if (!rest.starts_with(",")) return;
  rest = trim_leading_space(rest.substr(1));
  if (!rest.starts_with("{")) return;
  const std::size_t open = offset + static_cast<std::size_t>(rest.data() - line.data());
  for (auto& [local, key] : object_literal_names(scan.content, open)) {
    add_export(scan, local, key, line_no, false, true, true);
  }
}

// The line as written, cut to 400 bytes on a character boundary.
std::string declaration_text(std::string_view line) {
  std::string_view written = support::trim_unicode(line);
  std::size_t cut = std::min<std::size_t>(written.size(), 400);
  while (cut > 0 && cut < written.size() && (static_cast<unsigned char>(written[cut]) & 0xC0) == 0x80) --cut;
  return std::string(written.substr(0, cut));
}

// `export [declare] [default] <keyword> name`.
void scan_es_export(JsExportScan& scan, std::string_view line, std::string_view rest, std::uint64_t line_no) {
  static constexpr std::string_view kKeywords[] = {"async function", "function", "class", "interface", "type",
                                                   "enum",           "const",    "let",   "var"};
  rest.remove_prefix(7);
  if (rest.starts_with("declare ")) rest.remove_prefix(8);
  bool is_default = false;
  if (rest.starts_with("default ")) {
    rest.remove_prefix(8);
    is_default = true;
  }
  // `const enum` declares an enum, not a constant named "enum".
  if (std::string_view after = trim_leading_space(rest.substr(std::min<std::size_t>(rest.size(), 5)));
      rest.starts_with("const ") && after.starts_with("enum ")) {
    rest = after;
  }
  for (std::string_view keyword : kKeywords) {
    auto name = symbol_name_after_keyword(rest, keyword);
    if (!name) continue;
    if (name->empty()) return;
    const bool value = keyword == "const" || keyword == "let" || keyword == "var";
    add_export(scan, *name, is_default ? std::string("default") : *name, line_no, is_default, value, false);
    // `export const store = new Store()`: the line types the calls on store.
    if (keyword == "const" && !is_default && !script_constructed_type(line, *name).empty()) {
      scan.out.back().declaration = declaration_text(line);
    }
    return;
  }
}

// `export { a as c, d as default }` without `from`: the file's own
// definitions under other names. A name exported as itself (`export { b
// }`) gives nothing, as before: an importer finds it by its name. The
// list may span lines; comments inside it are skipped.
void scan_export_list(JsExportScan& scan, std::string_view line, std::string_view rest, std::size_t offset,
                      std::uint64_t line_no) {
  rest = trim_leading_space(rest.substr(7));
  if (!rest.starts_with("{")) return;
  const std::string_view content = scan.content;
  std::size_t i = offset + static_cast<std::size_t>(rest.data() - line.data()) + 1;
  std::string list;
  for (; i < content.size() && content[i] != '}'; ++i) {
    if (content.compare(i, 2, "//") == 0) {
      while (i < content.size() && content[i] != '\n') ++i;
      list += ' ';
    } else if (content.compare(i, 2, "/*") == 0) {
      const std::size_t end = content.find("*/", i + 2);
      if (end == std::string_view::npos) return;
      i = end + 1;
      list += ' ';
    } else {
      list += content[i];
    }
  }
  if (i >= content.size()) return;
  // `export { a } from './a'` passes on another module's names.
  std::string_view after = trim_leading_space(content.substr(i + 1));
  if (after.starts_with("from") && (after.size() == 4 || !is_ident_char(after[4]))) return;
  std::vector<ExportSymbolDraft> items;
  std::string_view items_text = list;
  while (!items_text.empty()) {
    const std::size_t comma = items_text.find(',');
    std::string_view item = trim_leading_space(items_text.substr(0, comma));
    items_text = comma == std::string_view::npos ? std::string_view() : items_text.substr(comma + 1);
    const std::string_view local = identifier_prefix(item);
    std::string_view tail = trim_leading_space(item.substr(local.size()));
    std::string_view exported = local;
    if (tail.starts_with("as") && tail.size() > 2 && !is_ident_char(tail[2])) {
      tail = trim_leading_space(tail.substr(2));
      exported = identifier_prefix(tail);
      tail = trim_leading_space(tail.substr(exported.size()));
    }
    while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\n' || tail.back() == '\r' || tail.back() == '\t')) {
      tail.remove_suffix(1);
    }
    // An item that is not a plain name (`type T`, a string name) spoils
    // nothing but itself.
    if (local.empty() || exported.empty() || !tail.empty() || local == "type" || exported == local) continue;
    const bool is_default = exported == "default";
    add_export(scan, std::string(local), std::string(exported), line_no, is_default, false, false);
  }
}

std::vector<ExportSymbolDraft> scan_js_exports(std::string_view content) {
  JsExportScan scan{content, {}, {}};
  const std::vector<bool> module_level = module_level_lines(content);
  std::size_t line_start = 0;
  for_each_line(content, [&](std::string_view line, std::uint64_t line_no) {
    const std::size_t offset = line_start;
    line_start += line.size() + 1;
    if (line_no - 1 >= module_level.size() || !module_level[line_no - 1]) return;
    std::string_view rest = trim_leading_space(line);
    if (rest.starts_with("exports.") || rest.starts_with("module.exports.")) {
      scan_commonjs_member(scan, rest, line_no);
    } else if (rest.starts_with("module.exports")) {
      scan_module_exports(scan, line, rest, offset, line_no);
    } else if (rest.starts_with("Object.assign(")) {
      scan_object_assign(scan, line, rest, offset, line_no);
    } else if (rest.starts_with("export ") && trim_leading_space(rest.substr(7)).starts_with("{")) {
      scan_export_list(scan, line, rest, offset, line_no);
    } else if (rest.size() >= 7 && rest.starts_with("export ")) {
      scan_es_export(scan, line, rest, line_no);
    }
  });
  std::erase_if(scan.out, [](const ExportSymbolDraft& d) { return d.name.empty(); });
  return std::move(scan.out);
}

// Module level only: a class or def in column 0. A method or a nested
// function cannot be imported.
std::vector<ExportSymbolDraft> scan_python_exports(std::string_view content) {
  static constexpr std::string_view kKeywords[] = {"class", "def", "async def"};
  std::vector<ExportSymbolDraft> out;
  for_each_line(content, [&](std::string_view line, std::uint64_t line_no) {
    for (std::string_view keyword : kKeywords) {
      if (!line.starts_with(keyword)) continue;
      if (auto name = symbol_name_after_keyword(line, keyword)) {
        if (!name->starts_with("_")) out.push_back({*name, *name, line_no, false});
        return;
      }
    }
  });
  return out;
}

}  // namespace

namespace {

// Commands that run the command named by their next word.
bool is_command_wrapper(std::string_view word) {
  for (std::string_view wrapper : {"npx", "pnpx", "bunx", "exec", "cross-env", "env", "nyc", "c8", "dotenv",
                                   "time", "nodemon", "ts-node", "tsx", "node"}) {
    if (word == wrapper) return true;
  }
  return false;
}

// npm's package-name characters, optionally scoped, with a module path.
bool reads_as_package_name(std::string_view word) {
  if (word.empty() || word.front() == '.' || word.front() == '-' || word.front() == '/') return false;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                    c == '@' || c == '/';
    if (!ok) return false;
  }
  return word.find('@', 1) == std::string_view::npos;
}

void collect_script_words(std::string_view command, std::vector<std::string>& out) {
  std::string text(command);
  // Shell separators split commands; quotes and parentheses are dropped.
  for (char& c : text) {
    if (c == '&' || c == '|' || c == ';' || c == '(' || c == ')') c = '\n';
    if (c == '"' || c == '\'' || c == '`') c = ' ';
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string_view> words = split_white_space(std::string_view(text).substr(start, end - start));
    bool want_command = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::string_view word = words[i];
      if (word == "-r" || word == "--require" || word == "--import" || word == "--loader") {
        if (i + 1 < words.size()) out.emplace_back(words[++i]);
        continue;
      }
      if (word.starts_with("--require=") || word.starts_with("--import=") || word.starts_with("--loader=")) {
        out.emplace_back(word.substr(word.find('=') + 1));
        continue;
      }
      // A flag's argument may name a module the tool loads (`browserify -p
      // plugin -g [transform --opt]`): a word that reads as a package name.
      if (word.starts_with("-") && word.find('=') == std::string_view::npos && i + 1 < words.size()) {
        std::string_view argument = words[i + 1];
        if (argument.starts_with("[")) argument.remove_prefix(1);
        if (argument.ends_with("]")) argument.remove_suffix(1);
        if (reads_as_package_name(argument)) out.emplace_back(argument);
      }
      if (!want_command || word.starts_with("-")) continue;
      if (word.find('=') != std::string_view::npos) continue;  // VAR=value before the command
      out.emplace_back(word);
      want_command = is_command_wrapper(word);
    }
    start = end + 1;
  }
}

void collect_config_strings(const Value& value, std::vector<std::string>& out, int depth) {
  if (depth > 32) return;
  if (value.is_string()) {
    out.push_back(value.as_string());
  } else if (value.is_array()) {
    for (const Value& item : value.items()) collect_config_strings(item, out, depth + 1);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.members()) collect_config_strings(item, out, depth + 1);
  }
}

}  // namespace

std::vector<std::string> manifest_tool_words(std::string_view content) {
  std::vector<std::string> out;
  auto parsed = support::json::parse(content);
  if (!parsed.ok() || !parsed->is_object()) return out;
  for (const auto& [key, value] : parsed->members()) {
    if (key == "scripts") {
      if (!value.is_object()) continue;
      for (const auto& [name, command] : value.members()) {
        if (command.is_string()) collect_script_words(command.as_string(), out);
      }
      continue;
    }
    static constexpr std::string_view kNotConfig[] = {
        "dependencies", "devDependencies", "peerDependencies", "optionalDependencies", "bundledDependencies",
        "bundleDependencies", "name", "version", "description", "main", "module", "types", "typings", "browser",
        "bin", "exports", "files", "keywords", "license", "author", "contributors", "repository", "homepage",
        "bugs", "engines", "funding", "directories", "man", "peerDependenciesMeta", "workspaces", "private"};
    if (std::find(std::begin(kNotConfig), std::end(kNotConfig), key) != std::end(kNotConfig)) continue;
    // A tool reads its own section (`"pre-commit": [..]`, `"nyc": {..}`).
    out.push_back(key);
    collect_config_strings(value, out, 0);
  }
  return out;
}

std::optional<std::string> symbol_name_after_keyword(std::string_view line, std::string_view keyword) {
  std::string_view rest = trim_leading_space(line);
  if (!rest.starts_with(keyword)) return std::nullopt;
  rest = trim_leading_space(rest.substr(keyword.size()));
  if (rest.empty()) return std::nullopt;
  std::size_t n = 0;
  while (n < rest.size()) {
    char c = rest[n];
    bool ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ident) break;
    ++n;
  }
  return std::string(rest.substr(0, n));
}

void collect_manifest_entrypoint_value(std::string_view manifest_dir, const std::optional<std::string>& package_name,
                                       std::string_view entrypoint_kind,
                                       const std::optional<std::string>& export_subpath, const Value* value,
                                       std::vector<PackageManifestEntrypointDraft>& out) {
  if (value == nullptr) return;
  if (value->is_string()) {
    const std::string& s = value->as_string();
    // Node requires "./" in "exports"; npm takes the other fields relative
    // to the manifest as written. An absolute path or a URL names no file.
    if (entrypoint_kind == "exports" ? s.size() < 2 || !s.starts_with("./")
                                     : s.empty() || s.starts_with("/") || s.find(':') != std::string::npos) {
      return;
    }
    std::string_view t = cut_at_query(strip_leading_dot_slash(s));
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty() || t.find('*') != std::string_view::npos) return;
    std::optional<std::string> target = repository_target(manifest_dir, t);
    if (!target) return;
    out.push_back({std::string(entrypoint_kind), s, std::move(*target), package_name, export_subpath});
    return;
  }
  // "exports" fallbacks (`"./x": [{"import": "./x.mjs"}, "./x.js"]`): Node
  // takes the first target it supports, so each of them may be loaded.
  if (value->is_array() && entrypoint_kind == "exports") {
    for (const Value& item : value->items()) {
      collect_manifest_entrypoint_value(manifest_dir, package_name, entrypoint_kind, export_subpath, &item, out);
    }
    return;
  }
  if (value->is_object()) {
    for (const Value::Member* entry : sorted_members(*value)) {
      std::optional<std::string> subpath = export_subpath;
      if (entrypoint_kind == "exports" && !entry->first.empty() && entry->first.starts_with(".")) {
        subpath = entry->first;
      }
      collect_manifest_entrypoint_value(manifest_dir, package_name, entrypoint_kind, subpath, &entry->second, out);
    }
  }
}

ManifestFacts scan_package_manifest(std::string_view path, std::string_view content) {
  ManifestFacts facts;
  auto parsed = support::json::parse(content);
  if (!parsed.ok() || !parsed->is_object()) return facts;
  const Value& root = *parsed;
  static constexpr std::pair<std::string_view, std::string_view> kSections[] = {
      {"dependencies", "runtime"}, {"devDependencies", "dev"}, {"peerDependencies", "peer"},
      {"optionalDependencies", "optional"}};
  for (auto [section, kind] : kSections) {
    const Value* deps = member(root, section);
    if (deps == nullptr || !deps->is_object()) continue;
    for (const Value::Member* entry : sorted_members(*deps)) {
      if (!entry->second.is_string()) continue;
      facts.dependencies.push_back({entry->first, std::string(kind), entry->second.as_string()});
    }
  }
  std::optional<std::string> package_name;
  if (const Value* name = member(root, "name"); name != nullptr && name->is_string()) package_name = name->as_string();
  std::string_view manifest_dir;
  if (path == "package.json") {
    manifest_dir = {};
  } else if (path.ends_with("/package.json")) {
    manifest_dir = path.substr(0, path.size() - 13);
  } else {
    manifest_dir = path;
  }
  for (std::string_view key : {"main", "module", "types", "typings", "browser", "bin", "exports"}) {
    collect_manifest_entrypoint_value(manifest_dir, package_name, key, std::nullopt, member(root, key),
                                      facts.entrypoints);
  }
  if (const Value* scripts = member(root, "scripts"); scripts != nullptr && scripts->is_object()) {
    collect_scripts(manifest_dir, package_name, *scripts, facts.entrypoints);
  }
  return facts;
}

std::vector<ExportSymbolDraft> scan_exports(std::string_view path, std::string_view content) {
  std::string lower = support::ascii_lower(path);
  std::string_view ext = file_extension(lower);
  if (ext == "py") return scan_python_exports(content);
  if (is_js_extension(ext)) return scan_js_exports(content);
  return {};
}

// The text with its `//` and `/* */` comments blanked (line breaks kept);
// strings and template literals kept as written.
std::string blank_script_comments(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < out.size() && out[i] != c && (c == '`' || out[i] != '\n'); ++i) {
        if (out[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
      --i;
    }
  }
  return out;
}

}  // namespace index_build
