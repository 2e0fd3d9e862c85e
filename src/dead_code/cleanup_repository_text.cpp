// What the candidates need from the files themselves, beyond the index: the
// text of a Python module (a name it uses without calling it) and of a
// package manifest (the tools its scripts run).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dead_code/cleanup.h"
#include "graph/utilities.h"
#include "index_build/manifest_scans.h"
#include "index_build/parse_phase.h"
#include "query/neighbor_queries.h"

namespace dead_code::cleanup {

// A failed prepare, bind or step, a missing row and a null or empty root all end as nullopt, so a
// caller can't tell a database error from an epoch without a root. The helpers here that take a
// root, such as runs_as_python_program, then answer false instead of failing.
std::optional<std::string> repository_root(sql_index::Connection& connection, std::string_view source_epoch_hash) {
  auto read = connection.prepare(R"sql(SELECT repo_root_real_path FROM source_epochs WHERE source_epoch_hash = ?1)sql");
  if (!read.ok() || !read->bind_all(source_epoch_hash).ok()) return std::nullopt;
  auto more = read->step();
  if (!more.ok() || !*more) return std::nullopt;
  auto root = query::columns::optional_text(*read, 0);
  if (!root.ok() || !*root || (*root)->empty()) return std::nullopt;
  return **root;
}

// Takes a path relative to the root and gives its bytes, or nullopt for an empty or absolute path,
// one with a `..` part, anything but a regular file, a file over the size limit or a failed read.
// Callers treat nullopt as "no text to go by".
std::optional<std::string> read_repository_file(std::string_view root, std::string_view path) {
  const std::filesystem::path relative(path);
  if (path.empty() || relative.is_absolute()) return std::nullopt;
  // The comparison is by whole path part, so a name that merely contains two dots, like
  // `a..b/c.py`, still passes.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  const std::filesystem::path full = std::filesystem::path(root) / relative;
  std::error_code error;
  if (!std::filesystem::is_regular_file(full, error)) return std::nullopt;
  // The size is tested before the content is loaded, so an oversized file costs no read. `error`
  // holds the outcome of this call when the next line tests it.
  const std::uintmax_t size = std::filesystem::file_size(full, error);
  if (error || size > index_build::kDefaultMaxFileBytes) return std::nullopt;
  auto content = graph::read_file_bytes(full);
  if (!content.ok()) return std::nullopt;
  return std::move(*content);
}

// One pass over the text that steps over comments and string literals and compares whole
// identifiers, so `run` is not found in `rerun`. A dot only separates words, so `obj.run` does
// count as a use of `run`. Words on `definition_line`, counted from 1, are passed over because the
// definition itself is no use.
bool python_module_uses_name(std::string_view content, std::string_view name, std::int64_t definition_line) {
  if (name.empty()) return false;
  // Bytes from 0x80 up count as identifier characters, which keeps a UTF-8 name in one piece
  // instead of splitting it inside a character.
  auto ident = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::int64_t line = 1;
  std::size_t i = 0;
  const std::size_t n = content.size();
  while (i < n) {
    const char c = content[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '#') {
      while (i < n && content[i] != '\n') ++i;
    } else if (c == '\'' || c == '"') {
      // An empty literal `''` is not mistaken for a triple quote, since a third quote must follow;
      // the loop below then closes it at once.
      const bool triple = i + 2 < n && content[i + 1] == c && content[i + 2] == c;
      i += triple ? 3 : 1;
      while (i < n) {
        // A backslash takes the next character with it, so an escaped quote can't end the string.
        // A line break escaped this way must still be counted, or later lines would be compared
        // with the wrong number.
        if (content[i] == '\\') {
          if (i + 1 < n && content[i + 1] == '\n') ++line;
          i += 2;
          continue;
        }
        if (content[i] == '\n') {
          ++line;
          if (!triple) break;
        }
        if (content[i] == c && (!triple || (i + 2 < n && content[i + 1] == c && content[i + 2] == c))) {
          i += triple ? 3 : 1;
          break;
        }
        ++i;
      }
    } else if (ident(c)) {
      const std::size_t start = i;
      while (i < n && ident(content[i])) ++i;
      // A string prefix (r"", b'', f"") is read with its string.
      if (i < n && (content[i] == '\'' || content[i] == '"') && i - start <= 2) continue;
      // Numbers are read by the same rule as names, so the tail of `0x1f` is never compared on its
      // own as `x1f`.
      if (line != definition_line && content.substr(start, i - start) == name) return true;
    } else {
      ++i;
    }
  }
  return false;
}

// An import reference of `from pkg import mod` may resolve to the package's `__init__.py`, which
// says nothing of `pkg/mod.py`. This finds such references and pairs the importer with the
// submodule file when one exists. An imported name that is a function or class matches no file and
// gives no pair.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> python_submodule_imports(
    sql_index::Connection& connection) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // Paths are loaded into a map first, so looking up two candidate files for a reference needs no
  // further queries.
  std::unordered_map<std::string, std::int64_t> python_files;
  {
    QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT file_id, path FROM files WHERE path LIKE '%.py')sql"));
    while (true) {
      QUOR_TRY(bool more, read.step());
      if (!more) break;
      QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
      QUOR_TRY(std::string path, query::columns::required_text(read, 1));
      python_files.emplace(std::move(path), file_id);
    }
  }
  QUOR_TRY(sql_index::Statement read,
           connection.prepare(R"sql(SELECT DISTINCT r.file_id, r.imported_name, f.path FROM import_refs r
JOIN files f ON f.file_id = r.resolved_file_id
WHERE (f.path = '__init__.py' OR f.path LIKE '%/__init__.py')
AND r.imported_name IS NOT NULL AND r.imported_name != '*')sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::int64_t importer, query::columns::required_integer(read, 0));
    QUOR_TRY(std::string name, query::columns::required_text(read, 1));
    QUOR_TRY(std::string package, query::columns::required_text(read, 2));
    // The folder keeps its trailing slash: `pkg/__init__.py` gives `pkg/`, and a package file at
    // the top level gives an empty folder, so the name can be appended directly in both cases.
    const std::string dir = package.substr(0, package.size() - std::string_view("__init__.py").size());
    // A submodule is either a file or a package. For `pkg/` and `mod` the candidates are
    // `pkg/mod.py` and `pkg/mod/__init__.py`, and when both are indexed both are linked.
    for (const std::string& candidate : {dir + name + ".py", dir + name + "/__init__.py"}) {
      auto it = python_files.find(candidate);
      // A file that imports its own name through its package would otherwise be linked to itself.
      if (it != python_files.end() && it->second != importer) out.emplace_back(importer, it->second);
    }
  }
  return out;
}

namespace {

// Tests the character set and the two ends; it does not require a part to start with a letter. Its
// use is to turn away leftovers such as `*`, an empty item after a trailing comma, or an
// expression.
bool is_dotted_name(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || static_cast<unsigned char>(c) >= 0x80;
    if (!word) return false;
  }
  return true;
}

// "name" or "name as alias" -> (the name's last part, the name it binds).
std::optional<PythonModuleBinding> import_item(std::string_view item, bool from_import) {
  // `a.b as c` gives module `b` bound to `c`, while a plain `a.b` gives module `b` bound to `a.b`,
  // because Python code then reads the module through the full dotted name.
  item = trim_blank(item);
  std::string_view name = item;
  std::string_view local;
  if (const std::size_t as = item.find(" as "); as != std::string_view::npos) {
    name = trim_blank(item.substr(0, as));
    local = trim_blank(item.substr(as + 4));
    if (!is_dotted_name(local) || local.find('.') != std::string_view::npos) return std::nullopt;
  }
  // What follows `import` in a from-import is a single name, so a dot there means the text was not
  // a real import item. `from x import *` yields no binding, since `*` fails the character check.
  if (!is_dotted_name(name) || (from_import && name.find('.') != std::string_view::npos)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  PythonModuleBinding binding;
  binding.module = std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
  binding.local = std::string(local.empty() ? name : local);
  return binding;
}

}  // namespace

// Reads the text line by line without parsing it. Lines are trimmed before the test, so imports
// indented inside a function or a `try` block are found as well. Bindings come in text order and
// repeats are kept.
std::vector<PythonModuleBinding> python_module_bindings(std::string_view content) {
  std::vector<PythonModuleBinding> out;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    // An owned string rather than a view, because continuation lines get appended to it below.
    std::string statement(trim_blank(content.substr(at, end - at)));
    at = end + 1;
    const bool from_import = statement.starts_with("from ");
    if (!from_import && !statement.starts_with("import ")) continue;
    // A parenthesized list or a backslash carries the statement on.
    const bool open = statement.find('(') != std::string::npos;
    // Lines are joined until the `)` turns up or the last line has no trailing backslash; the end
    // of the text stops an unclosed list. `at` moves along with it, so the outer loop doesn't read
    // the joined lines a second time.
    while (at < content.size() && ((open && statement.find(')') == std::string::npos) ||
                                   (!statement.empty() && statement.back() == '\\'))) {
      if (!statement.empty() && statement.back() == '\\') statement.pop_back();
      end = content.find('\n', at);
      if (end == std::string_view::npos) end = content.size();
      statement += ' ';
      statement += trim_blank(content.substr(at, end - at));
      at = end + 1;
    }
    std::string_view items = statement;
    if (from_import) {
      const std::size_t keyword = items.find(" import ");
      if (keyword == std::string_view::npos) continue;
      items = items.substr(keyword + 8);
    } else {
      items = items.substr(7);
    }
    if (const std::size_t hash = items.find('#'); hash != std::string_view::npos) items = items.substr(0, hash);
    std::string list;
    // Without its parentheses a wrapped list looks like a plain one, and the same split at commas
    // serves both forms.
    for (char c : items) {
      if (c != '(' && c != ')') list += c;
    }
    std::string_view rest = list;
    while (true) {
      const std::size_t comma = rest.find(',');
      // On the last item `comma` is npos, and substr then takes the whole rest, so the loop has to
      // handle the item before it tests for the end.
      if (auto binding = import_item(rest.substr(0, comma), from_import)) out.push_back(std::move(*binding));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return out;
}

// Collects the names read directly off `local`: for `m`, the text `m.run(m.x.y)` gives `run` and
// `x`, but not `y`. `local` may itself be dotted, as python_module_bindings returns it for `import
// a.b`. The search is textual, so mentions in strings and comments count too.
std::unordered_set<std::string> names_read_through(std::string_view content, std::string_view local) {
  std::unordered_set<std::string> names;
  if (local.empty()) return names;
  const std::string prefix = std::string(local) + ".";
  auto ident = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t at = content.find(prefix); at != std::string_view::npos; at = content.find(prefix, at + 1)) {
    // The match must start a name of its own: for `m`, neither `am.run` nor `self.m.run` reads
    // from this module.
    if (at > 0 && (ident(content[at - 1]) || content[at - 1] == '.')) continue;
    std::size_t end = at + prefix.size();
    while (end < content.size() && ident(content[end])) ++end;
    if (end > at + prefix.size()) names.emplace(content.substr(at + prefix.size(), end - at - prefix.size()));
  }
  return names;
}


// Tells whether the module bound to `local` is used as a value, as in `f(ns)`, `[ns]` or `...ns`.
// From then on its members can be read under another name, so a search for `ns.name` no longer
// finds them all. Occurrences with a known harmless form are skipped one by one, and the first one
// left over answers true.
bool passes_module_object(std::string_view text, std::string_view local) {
  // The plain search on the raw text comes first, so a file that never mentions the name is not
  // copied.
  if (local.empty() || text.find(local) == std::string_view::npos) return false;
  const std::string code = index_build::blank_script_comments(text);
  const std::string_view content = code;
  auto ident = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (std::size_t at = content.find(local); at != std::string_view::npos; at = content.find(local, at + 1)) {
    const std::size_t end = at + local.size();
    if (end < content.size() && ident(content[end])) continue;
    if (at > 0) {
      const char before = content[at - 1];
      if (ident(before)) continue;
      // A member of something else, or a path in a module specifier.
      const bool spread = at >= 3 && content.substr(at - 3, 3) == "...";
      // The dot of `a.ns` marks a member of something else, but the last dot of `...ns` is a
      // spread, which does hand the object on; that is why the three characters before are
      // checked. The quote, slash, dash and `@` cases keep specifiers such as `'./ns'` or
      // `'my-ns'` from counting.
      if ((before == '.' && !spread) || before == '/' || before == '\'' || before == '"' || before == '`' ||
          before == '-' || before == '@')
        continue;
    }
    // `import * as local from ...`: the binding itself.
    std::size_t word = at;
    while (word > 0 && blank(content[word - 1])) --word;
    // `as` must be a whole word, so a word that merely ends in those letters, like `alias ns`, is
    // not taken for a binding.
    if (word < at && word >= 2 && content.substr(word - 2, 2) == "as" && (word == 2 || !ident(content[word - 3])))
      continue;
    std::size_t next = end;
    while (next < content.size() && blank(content[next])) ++next;
    // Nothing after the name reads a member off it, so an occurrence at the very end counts as a
    // use of the object.
    if (next == content.size()) return true;
    const char c = content[next];
    if (c == '.' || c == '(') continue;  // `local.name` and calls of a module that is a function
    if (c == '=' && (next + 1 == content.size() || content[next + 1] != '=')) continue;  // its binding
    // `ns?.name` reads a member just as `ns.name` does, whereas the `?` of `ns ? a : b` tests the
    // object and falls through to true.
    if (c == '?' && next + 1 < content.size() && content[next + 1] == '.') continue;
    return true;
  }
  return false;
}

// The counterpart of passes_module_object for a module that is never given a name:
// `use(require('./x'))` or `return require('./x')` passes the whole module on. The specifier must
// be spelled as it stands in the text, since it is compared and not resolved.
bool hands_on_required_module(std::string_view text, std::string_view specifier) {
  if (specifier.empty() || text.find(specifier) == std::string_view::npos) return false;
  const std::string code = index_build::blank_script_comments(text);
  const std::string_view content = code;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (std::size_t at = content.find("require("); at != std::string_view::npos; at = content.find("require(", at + 1)) {
    // Leaves out longer names such as `myrequire(` and methods such as `loader.require(`, which
    // need not be the module loader.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(content[at - 1])) || content[at - 1] == '_' ||
                   content[at - 1] == '$' || content[at - 1] == '.')) {
      continue;
    }
    std::size_t i = at + 8;
    while (i < content.size() && blank(content[i])) ++i;
    if (i >= content.size() || (content[i] != '\'' && content[i] != '"' && content[i] != '`')) continue;
    const char quote = content[i];
    // The closing quote must come right after the specifier, so `./x` does not match
    // `require('./xy')`. The bounds test comes first because the literal may run to the end of the
    // text.
    if (content.substr(i + 1, specifier.size()) != specifier || i + 1 + specifier.size() >= content.size() ||
        content[i + 1 + specifier.size()] != quote) {
      continue;
    }
    // `i` is at the opening quote, so adding the specifier's length and 2 lands just after the
    // closing one. Anything but `)` there, such as `+ name`, means the specifier is only part of
    // an expression.
    std::size_t next = i + 2 + specifier.size();
    while (next < content.size() && blank(content[next])) ++next;
    if (next >= content.size() || content[next] != ')') continue;
    ++next;
    while (next < content.size() && blank(content[next])) ++next;
    // `require(..).name`, `require(..)[key]` and `require(..)(args)` read off it.
    if (next < content.size() && (content[next] == '.' || content[next] == '[' || content[next] == '(')) continue;
    std::size_t before = at;
    while (before > 0 && blank(content[before - 1])) --before;
    // The start of the text stands in as `;`, so a `require(..)` that opens the file is treated as
    // a statement of its own.
    const char prior = before == 0 ? ';' : content[before - 1];
    // `const { a } = require(..)`: the names bound are read from the text.
    if (prior == '=' && !(before >= 2 && (content[before - 2] == '=' || content[before - 2] == '!'))) continue;
    // A statement of its own loads the module for its effects.
    if (prior == ';' || prior == '{' || prior == '}') continue;
    return true;
  }
  return false;
}

namespace {

// `target` or `<target>`, up to a blank or the closing `)`; a title after
// a blank is dropped.
std::optional<std::string> markdown_target(std::string_view rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::string_view target;
  // The angle form is the one that may hold blanks: `<my guide.md>` gives `my guide.md`, while a
  // bare target ends at the first blank.
  if (rest.starts_with("<")) {
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    target = rest.substr(1, close - 1);
  } else {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != ')' && rest[end] != '\n' &&
           rest[end] != '\r') {
      ++end;
    }
    target = rest.substr(0, end);
  }
  // The file is what counts, so `guide.md#setup` becomes `guide.md`. A link within the page,
  // `#setup`, becomes empty and is turned away by the next test.
  target = target.substr(0, target.find_first_of("#?"));
  // What remains is a path relative to the document. Targets from the site root, those with a
  // scheme and mail links don't name a file that way.
  if (target.empty() || target.front() == '/' || target.find("://") != std::string_view::npos ||
      target.starts_with("mailto:") || target.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(target);
}

}  // namespace

// Gathers inline links first, then reference definitions, so the result is not in text order and a
// target linked twice appears twice. Images match as well, because `![alt](x.png)` contains the
// same `](`. Targets are returned as written; nothing here checks that the file exists.
std::vector<std::string> markdown_link_targets(std::string_view content) {
  std::vector<std::string> out;
  for (std::size_t at = content.find("]("); at != std::string_view::npos; at = content.find("](", at + 2)) {
    if (auto target = markdown_target(content.substr(at + 2))) out.push_back(std::move(*target));
  }
  // Reference definitions: `[label]: target` at the start of a line.
  std::size_t line = 0;
  while (line < content.size()) {
    std::size_t end = content.find('\n', line);
    if (end == std::string_view::npos) end = content.size();
    std::string_view text = content.substr(line, end - line);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.starts_with("[")) {
      const std::size_t close = text.find("]:");
      // A `]:` at position 1 would mean an empty label, `[]: x`, which defines nothing.
      if (close != std::string_view::npos && close > 1) {
        if (auto target = markdown_target(text.substr(close + 2))) out.push_back(std::move(*target));
      }
    }
    line = end + 1;
  }
  return out;
}

namespace {

// The text of a plain quoted literal at the start of `rest` (after blanks):
// no escape, line break or `${` inside.
std::optional<std::string_view> plain_literal(std::string_view rest, std::size_t& length) {
  std::size_t at = 0;
  while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
  if (at >= rest.size() || (rest[at] != '\'' && rest[at] != '"' && rest[at] != '`')) return std::nullopt;
  const char quote = rest[at];
  const std::size_t close = rest.find(quote, at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view literal = rest.substr(at + 1, close - at - 1);
  // Turning away backslashes also covers escaped quotes: in `'a\'b'` the search stops at the
  // escaped quote, and the text before it ends in the backslash. A `${` makes the value depend on
  // run time.
  if (literal.empty() || literal.find_first_of("\n\\") != std::string_view::npos ||
      literal.find("${") != std::string_view::npos) {
    return std::nullopt;
  }
  // Counted from the start of `rest`, blanks and both quotes included, so a caller can add it to
  // its own offset and land right after the literal. It is left untouched when no plain literal is
  // found.
  length = close + 1;
  return literal;
}

// The quoted text at the start of `rest` (after blanks), when it is a
// relative path: `'./x'`, `"../x.js"`, or a template without `${`.
std::optional<std::string_view> relative_literal(std::string_view rest, std::size_t& length) {
  // `length` may already be set when a literal is found but isn't relative, so it means something
  // only together with a returned value.
  const auto literal = plain_literal(rest, length);
  if (!literal || (!literal->starts_with("./") && !literal->starts_with("../"))) return std::nullopt;
  return literal;
}

// The module's own folder joined with literals only: `${__dirname}/x.txt` in
// a template, `path.join(__dirname, '..', 'x.txt')`, `resolve(__dirname,
// 'x')`; as a path relative to the module ("./x.txt", "./../x.txt").
void dirname_paths(std::string_view content, std::vector<std::string>& out) {
  // The template form takes the rest of the template up to the backtick: `${__dirname}/tpl/a.txt`
  // becomes `./tpl/a.txt`. A second placeholder in that rest makes the path unknown and drops it.
  constexpr std::string_view kTemplate = "${__dirname}/";
  for (std::size_t at = content.find(kTemplate); at != std::string_view::npos; at = content.find(kTemplate, at + 1)) {
    const std::string_view rest = content.substr(at + kTemplate.size());
    const std::size_t close = rest.find('`');
    if (close == std::string_view::npos || close == 0) continue;
    const std::string_view tail = rest.substr(0, close);
    if (tail.find_first_of("\n\\") != std::string_view::npos || tail.find("${") != std::string_view::npos) continue;
    out.push_back("./" + std::string(tail));
  }
  constexpr std::string_view kName = "__dirname";
  for (std::size_t at = content.find(kName); at != std::string_view::npos; at = content.find(kName, at + 1)) {
    std::size_t open = at;
    while (open > 0 && std::isspace(static_cast<unsigned char>(content[open - 1]))) --open;
    // `__dirname` has to be the first argument of the call. This also keeps the template form,
    // where a `{` comes before the name, from being read a second time here.
    if (open == 0 || content[open - 1] != '(') continue;
    const std::string_view head = content.substr(0, open - 1);
    // Matching the end of the text before the parenthesis accepts both `path.join(` and an
    // imported bare `join(`.
    if (!head.ends_with("join") && !head.ends_with("resolve")) continue;
    // Each literal is appended with a slash. For `path.join(__dirname, '..', 'x.txt')` the path
    // grows from `.` to `./..` to `./../x.txt`; the `..` is kept for whoever resolves it.
    std::string path = ".";
    std::size_t next = at + kName.size();
    bool closed = false;
    while (next < content.size()) {
      while (next < content.size() && std::isspace(static_cast<unsigned char>(content[next]))) ++next;
      if (next < content.size() && content[next] == ')') {
        closed = true;
        break;
      }
      if (next >= content.size() || content[next] != ',') break;
      std::size_t length = 0;
      const auto literal = plain_literal(content.substr(next + 1), length);
      // A variable or call among the arguments leaves the loop with `closed` still false, so
      // half-known paths are not reported. A literal starting with `/` stops it too, since
      // `resolve` would start over from the root there.
      if (!literal || literal->starts_with("/")) break;
      path += "/" + std::string(*literal);
      next += 1 + length;
    }
    // `join(__dirname)` alone leaves `.`, which names the folder and not a file; one literal makes
    // the path at least three characters long, as in `./x`.
    if (closed && path.size() > 2) out.push_back(std::move(path));
  }
}

}  // namespace

// Collects paths a script names as literals and loads or opens while running, which import
// statements don't show. They are relative to the module that contains them, may repeat, and are
// not checked against the disk or the index.
std::vector<std::string> runtime_path_literals(std::string_view content) {
  std::vector<std::string> out;
  constexpr std::string_view kResolve = "require.resolve(";
  for (std::size_t at = content.find(kResolve); at != std::string_view::npos; at = content.find(kResolve, at + 1)) {
    std::size_t length = 0;
    if (auto literal = relative_literal(content.substr(at + kResolve.size()), length)) out.emplace_back(*literal);
  }
  // `new URL('./x.js', import.meta.url)`: the path is relative to the module.
  constexpr std::string_view kUrl = "new URL(";
  for (std::size_t at = content.find(kUrl); at != std::string_view::npos; at = content.find(kUrl, at + 1)) {
    const std::string_view rest = content.substr(at + kUrl.size());
    std::size_t length = 0;
    const auto literal = relative_literal(rest, length);
    if (!literal) continue;
    std::size_t next = length;
    while (next < rest.size() && std::isspace(static_cast<unsigned char>(rest[next]))) ++next;
    if (next >= rest.size() || rest[next] != ',') continue;
    ++next;
    while (next < rest.size() && std::isspace(static_cast<unsigned char>(rest[next]))) ++next;
    // The second argument decides what the path is relative to. With any other base, the literal
    // would say nothing about the module's own folder.
    if (rest.substr(next).starts_with("import.meta.url")) out.emplace_back(*literal);
  }
  dirname_paths(content, out);
  // `vi.mock('../x')`, `jest.mock('./x')`: the test runner loads the manual
  // mock in the __mocks__ folder beside the mocked module instead of it.
  for (std::string_view call : {"vi.mock(", "vi.doMock(", "jest.mock(", "jest.doMock("}) {
    for (std::size_t at = content.find(call); at != std::string_view::npos; at = content.find(call, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(content[at - 1])) || content[at - 1] == '_' ||
                     content[at - 1] == '$' || content[at - 1] == '.')) {
        continue;
      }
      std::size_t length = 0;
      const auto literal = relative_literal(content.substr(at + call.size()), length);
      if (!literal) continue;
      // A slash is certain to be found, because relative_literal accepts nothing without a leading
      // `./` or `../`.
      const std::size_t slash = literal->rfind('/');
      const std::string_view name = literal->substr(slash + 1);
      if (name.empty() || name == "." || name == "..") continue;
      // `../api/client` becomes `../api/__mocks__/client`: the folder goes between the module's
      // folder and its name.
      out.push_back(std::string(literal->substr(0, slash + 1)) + "__mocks__/" + std::string(name));
    }
  }
  return out;
}

// Any name with the `node:` prefix is accepted without a look at the list. Bare names are compared
// whole, so a subpath such as `fs/promises` matches only when it carries the prefix.
bool is_node_builtin_module(std::string_view name) {
  if (name.starts_with("node:")) return true;
  static constexpr std::string_view kBuiltins[] = {
      "assert", "async_hooks", "buffer", "child_process", "cluster", "console", "constants", "crypto", "dgram",
      "diagnostics_channel", "dns", "domain", "events", "fs", "http", "http2", "https", "inspector", "module",
      "net", "os", "path", "perf_hooks", "process", "punycode", "querystring", "readline", "repl", "stream",
      "string_decoder", "sys", "timers", "tls", "trace_events", "tty", "url", "util", "v8", "vm", "wasi",
      "worker_threads", "zlib"};
  return std::find(std::begin(kBuiltins), std::end(kBuiltins), name) != std::end(kBuiltins);
}

// Gives an empty string for a name outside `@types/`, which callers use as the sign that this is
// no types package.
std::string typed_package_name(std::string_view types_package) {
  if (!types_package.starts_with("@types/")) return {};
  std::string typed(types_package.substr(7));
  // `@types/scope__name` types `@scope/name`.
  if (const std::size_t cut = typed.find("__"); cut != std::string::npos && cut > 0) {
    // npm scopes can't be nested, so the slash is written as two underscores: `babel__core` is cut
    // at 5 and becomes `@babel/core`.
    typed = "@" + typed.substr(0, cut) + "/" + typed.substr(cut + 2);
  }
  return typed;
}

// A types package counts as used when the package it describes is imported. `imported` must hold
// bare package names, since the lookup is exact and a subpath import would not match.
bool typed_package_imported(std::string_view types_package, const std::set<std::string, std::less<>>& imported) {
  const std::string typed = typed_package_name(types_package);
  if (typed.empty()) return false;
  if (typed == "node") {
    // `@types/node` describes the runtime's own modules and not a package called `node`, so an
    // import of `fs` or `node:path` is what shows its use.
    return std::any_of(imported.begin(), imported.end(),
                       [](const std::string& n) { return is_node_builtin_module(n); });
  }
  return imported.contains(typed);
}

// unreachable_files uses this to find further roots among the files its first walk missed. The
// language is settled before the file is opened, so files in other languages cost no read. Without
// a root or readable text the answer is false.
bool runs_as_python_program(const std::optional<std::string>& root, std::string_view path,
                            const std::optional<std::string>& language) {
  if (!root) return false;
  std::optional<std::string_view> view;
  if (language) view = *language;
  if (cleanup_effective_language(view) != "python") return false;
  const std::optional<std::string> text = read_repository_file(*root, path);
  return text && python_main_guard(*text);
}

namespace {

// Digits are included, so a caller that needs the start of a name has to rule out a leading digit
// itself, as python_dotted_reads does.
bool is_python_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The module-name argument of a call whose "(" ends at `at`: the literal
// dotted prefix before the computed part, and whether the whole name is
// that literal.
std::pair<std::string, bool> computed_module_name(std::string_view text, std::size_t& at) {
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  };
  skip_blanks();
  bool formatted = false;
  // Letters are consumed before it is known that a string follows. For an argument like
  // `full_name` the `f` goes first, then the missing quote leads to an empty, inexact result,
  // which is right for a variable.
  while (at < text.size() && std::string_view("fFrRuU").find(text[at]) != std::string_view::npos) {
    formatted = formatted || text[at] == 'f' || text[at] == 'F';
    ++at;
  }
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {std::string(), false};
  const char quote = text[at];
  const std::size_t close = text.find(quote, at + 1);
  if (close == std::string_view::npos || text.substr(at + 1, close - at - 1).find('\n') != std::string_view::npos) {
    return {std::string(), false};
  }
  std::string literal(text.substr(at + 1, close - at - 1));
  at = close + 1;
  bool exact = true;
  // In an f-string the name is known up to the first placeholder: `f"plugins.{name}"` gives
  // `plugins.` and is not exact.
  if (const std::size_t brace = formatted ? literal.find('{') : std::string::npos; brace != std::string::npos) {
    literal.resize(brace);
    exact = false;
  }
  // Covers `"pkg.%s" % name`, which leaves `pkg.`; the braces test below does the same for
  // `"pkg.{}".format(name)`.
  if (const std::size_t percent = literal.find('%'); percent != std::string::npos) {
    literal.resize(percent);
    exact = false;
  }
  if (literal.find_first_of("{}") != std::string::npos) {
    literal.resize(literal.find_first_of("{}"));
    exact = false;
  }
  skip_blanks();
  // An operator or method call after the literal means more is added at run time: `"pkg." + name`
  // keeps the prefix `pkg.` but is not exact.
  if (at < text.size() && (text[at] == '+' || text[at] == '%' || text[at] == '.')) exact = false;
  return {literal, exact};
}

}  // namespace

// Splits chains of three or more parts into neighbouring pairs, leaving out the first: `a.b.c.d`
// gives (b, c) and (c, d). This shows names read off a module that is itself reached through
// another, as in `pkg.mod.run`, where the pair is (mod, run).
std::vector<std::pair<std::string, std::string>> python_dotted_reads(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < content.size()) {
    if (!is_python_word(content[at]) || (content[at] >= '0' && content[at] <= '9')) {
      ++at;
      continue;
    }
    // A chain right after a dot, as in `f().a.b.c`, continues an expression whose start isn't a
    // plain name. It is still read to its end before being dropped, so its tail can't be taken for
    // a new chain.
    const bool after_dot = at > 0 && content[at - 1] == '.';
    std::vector<std::string_view> segments;
    while (true) {
      const std::size_t start = at;
      while (at < content.size() && is_python_word(content[at])) ++at;
      segments.push_back(content.substr(start, at - start));
      if (at + 1 < content.size() && content[at] == '.' && is_python_word(content[at + 1])) {
        ++at;
        continue;
      }
      break;
    }
    if (after_dot || segments.size() < 3) continue;
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) out.emplace_back(segments[i], segments[i + 1]);
  }
  return out;
}

std::set<std::string> python_imported_top_packages(std::string_view content) {
  std::set<std::string> out;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = trim_blank(content.substr(at, end - at));
    at = end + 1;
    const bool from = line.starts_with("from ");
    if (!from && !line.starts_with("import ")) continue;
    line.remove_prefix(from ? 5 : 7);
    // `import a.b as c, d` names a and d; `from a.b import c` names a.
    while (true) {
      line = trim_blank(line);
      // The word ends at the first dot, so `a.b as c` gives `a`. A relative import starts with a
      // dot, gives a word of length 0 and adds nothing, since it stays within its own package.
      std::size_t word = 0;
      while (word < line.size() && is_python_word(line[word])) ++word;
      if (word > 0) out.emplace(line.substr(0, word));
      if (from) break;
      const std::size_t comma = line.find(',');
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Nullopt means either that no line starts with `__all__` or that its value can't be read as plain
// strings; an empty list is returned for `__all__ = []`. Callers must keep these apart, because
// the empty list says that nothing is exported. The name must stand at the very start of a line.
std::optional<std::vector<std::string>> python_all_names(std::string_view content) {
  std::optional<std::vector<std::string>> names;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(at, end - at);
    const std::size_t start = at;
    at = end + 1;
    if (!line.starts_with("__all__")) continue;
    std::string_view rest = trim_blank(line.substr(7));
    if (rest.starts_with("+=")) {
      // An addition before any assignment builds on a list that isn't known here, so the result
      // would be incomplete.
      if (!names) return std::nullopt;
      rest.remove_prefix(2);
    } else if (rest.starts_with("=") && !rest.starts_with("==")) {
      rest.remove_prefix(1);
      // Starts an empty list, so a later assignment replaces the names of an earlier one, as it
      // does in Python.
      names.emplace();
    } else if (rest.starts_with(":")) {
      // `__all__: list[str] = [..]`
      const std::size_t eq = rest.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(eq + 1);
      names.emplace();
    } else {
      return std::nullopt;  // `__all__.extend(..)` and the like: computed
    }
    rest = trim_blank(rest);
    if (rest.empty() || (rest.front() != '[' && rest.front() != '(')) return std::nullopt;
    const char close = rest.front() == '[' ? ']' : ')';
    // The list, over as many lines as it takes: strings, commas, comments.
    std::size_t i = start + (rest.data() - line.data()) + 1;
    // The scan runs over `content`, not `line`, from just after the opening bracket, which lets
    // the list span lines.
    bool closed = false;
    while (i < content.size() && !closed) {
      const char c = content[i];
      if (c == close) {
        closed = true;
        // The line loop goes on after the line that closes the list, so the list's own lines
        // aren't examined again.
        at = content.find('\n', i);
        at = at == std::string_view::npos ? content.size() : at + 1;
      } else if (c == '"' || c == '\'') {
        const std::size_t quote_end = content.find(c, i + 1);
        if (quote_end == std::string_view::npos) return std::nullopt;
        names->emplace_back(content.substr(i + 1, quote_end - i - 1));
        i = quote_end;
      } else if (c == '#') {
        i = content.find('\n', i);
        if (i == std::string_view::npos) return std::nullopt;
        // `i` stays on the line break, which the next turn skips as a blank.
        continue;
      } else if (c != ',' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        // A name, a `*` or a `+` inside the list means part of it is computed, and a partial list
        // would pass off exported names as private.
        return std::nullopt;
      }
      ++i;
    }
    if (!closed) return std::nullopt;
  }
  return names;
}

// Gives one record per call, even when the argument is a variable; the prefix is then empty and
// `exact` false, so callers must not read an empty prefix as a module name. `names` holds what is
// seen to be read off the loaded module, through a local variable, `getattr` or the call itself.
std::vector<PythonComputedImport> python_computed_imports(std::string_view content) {
  std::vector<PythonComputedImport> out;
  for (std::string_view call : {std::string_view("import_module("), std::string_view("__import__(")}) {
    for (std::size_t at = content.find(call); at != std::string_view::npos; at = content.find(call, at + 1)) {
      // Skips longer names such as `my_import_module(`; the dot in `importlib.import_module(` is
      // no word character, so that form passes.
      if (at > 0 && is_python_word(content[at - 1])) continue;
      const std::size_t line_start = at == 0 || content.rfind('\n', at - 1) == std::string_view::npos
                                         ? 0
                                         : content.rfind('\n', at - 1) + 1;
      std::string_view before = trim_blank(content.substr(line_start, at - line_start));
      // A comment, the function's own definition, or an import of the name.
      auto ends_with_word = [&](std::string_view word) {
        return before.ends_with(word) &&
               (before.size() == word.size() || !is_python_word(before[before.size() - word.size() - 1]));
      };
      if (before.starts_with("#") || ends_with_word("def") || ends_with_word("import")) {
        continue;
      }
      // A separate cursor, because computed_module_name moves it, while `at` is still needed to
      // find the end of the call and the next match.
      std::size_t end = at + call.size();
      auto [prefix, exact] = computed_module_name(content, end);
      PythonComputedImport import;
      import.prefix = std::move(prefix);
      import.exact = exact;
      // `module = importlib.import_module(..)`: the names read off `module`.
      if (before.ends_with(".")) {
        // Removes the receiver so that the assignment shows: `module = importlib.` is cut back to
        // `module =`.
        before.remove_suffix(1);
        while (!before.empty() && (is_python_word(before.back()) || before.back() == '.')) before.remove_suffix(1);
        before = trim_blank(before);
      }
      std::string local;
      // The other operators ending in `=` are comparisons, which bind nothing.
      if (before.ends_with("=") && !before.ends_with("==") && !before.ends_with("!=") && !before.ends_with("<=") &&
          !before.ends_with(">=")) {
        before = trim_blank(before.substr(0, before.size() - 1));
        std::size_t start = before.size();
        while (start > 0 && (is_python_word(before[start - 1]) || before[start - 1] == '.')) --start;
        if (start < before.size() && before[start] != '.' && (start == 0 || before[start - 1] == ' ' ||
                                                                before[start - 1] == '\t')) {
          local = std::string(before.substr(start));
        }
      }
      std::set<std::string> names;
      if (!local.empty()) {
        // The whole text is searched, not just what follows the assignment, so a function further
        // up that uses a module-level variable is covered.
        for (const std::string& name : names_read_through(content, local)) names.insert(name);
        // getattr(module, "name")
        const std::string getter = "getattr(" + local + ",";
        for (std::size_t g = content.find(getter); g != std::string_view::npos; g = content.find(getter, g + 1)) {
          std::size_t q = g + getter.size();
          while (q < content.size() && content[q] == ' ') ++q;
          if (q >= content.size() || (content[q] != '"' && content[q] != '\'')) continue;
          const std::size_t close = content.find(content[q], q + 1);
          if (close == std::string_view::npos) continue;
          const std::string_view name = content.substr(q + 1, close - q - 1);
          // A literal that isn't made of identifier characters can't name a definition, so it is
          // left out.
          if (!name.empty() && std::all_of(name.begin(), name.end(), is_python_word)) names.emplace(name);
        }
      }
      // `import_module(..).name`: the name is read off the call.
      int depth = 1;
      // Starts just inside the call with one parenthesis open. The loop steps past the one that
      // closes it, so `close` ends on the next character: the dot in `import_module("a").run()`,
      // which yields `run`.
      std::size_t close = at + call.size();
      for (; close < content.size() && depth > 0; ++close) {
        if (content[close] == '(') ++depth;
        if (content[close] == ')') --depth;
      }
      if (depth == 0 && close < content.size() && content[close] == '.') {
        std::size_t name_end = close + 1;
        while (name_end < content.size() && is_python_word(content[name_end])) ++name_end;
        if (name_end > close + 1) names.emplace(content.substr(close + 1, name_end - close - 1));
      }
      import.names.assign(names.begin(), names.end());
      out.push_back(std::move(import));
    }
  }
  return out;
}

// Builds the full set of names for one lookup. Code that asks about many names of the same module
// does the work once by calling names_read_through itself.
bool reads_qualified_name(std::string_view content, std::string_view local, std::string_view name) {
  return names_read_through(content, local).contains(std::string(name));
}

// A plain text search for the usual spellings, with one blank on either side of `==`. Nothing is
// parsed, so a mention inside a comment or string also counts.
bool python_main_guard(std::string_view content) {
  for (std::string_view guard : {"__name__ == \"__main__\"", "__name__ == '__main__'", "\"__main__\" == __name__",
                                 "'__main__' == __name__"}) {
    if (content.find(guard) != std::string_view::npos) return true;
  }
  return false;
}

// Finds functions that pytest calls by itself, so a missing caller is no sign that they are
// unused: hooks by their name prefix, fixtures and plugin hooks by their decorator.
// `definition_line` counts from 1, and a text with fewer lines gives false.
bool python_framework_function(std::string_view content, std::string_view name, std::int64_t definition_line) {
  if (name.starts_with("pytest_")) return true;
  std::size_t line_end = 0;  // the start of the definition line
  for (std::int64_t line = 1; line < definition_line; ++line) {
    const std::size_t newline = content.find('\n', line_end);
    if (newline == std::string_view::npos) return false;
    line_end = newline + 1;
  }
  // Decorators sit right above, one per line; a decorator's call may go on
  // over indented lines (`@pytest.fixture(\n    scope="session"\n)`).
  while (line_end > 0) {
    const std::size_t newline = line_end - 1;
    // `newline` is the break that ends the line above. When it is the very first character, that
    // line is empty, and the test keeps `newline - 1` from wrapping around.
    const std::size_t before = newline == 0 ? std::string_view::npos : content.rfind('\n', newline - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    std::string_view line = content.substr(start, newline - start);
    line_end = start;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // Such a line may be the inside or the end of a decorator's call, so the search goes on
    // upwards. As a result a decorator is recognized only at the start of a line.
    if (line.front() == ' ' || line.front() == '\t' || line.front() == ')') continue;
    if (line.front() != '@') break;
    line.remove_prefix(1);
    std::size_t n = 0;
    while (n < line.size() && (std::isalnum(static_cast<unsigned char>(line[n])) || line[n] == '_' || line[n] == '.')) ++n;
    std::string_view decorator = line.substr(0, n);
    // Only the last part counts, so `@pytest.fixture` and a bare `@fixture` are treated alike. Any
    // other decorator is passed over, since a matching one may stand above it.
    if (const std::size_t dot = decorator.rfind('.'); dot != std::string_view::npos) decorator.remove_prefix(dot + 1);
    if (decorator == "fixture" || decorator == "yield_fixture" || decorator == "hookimpl" || decorator == "hookspec") {
      return true;
    }
  }
  return false;
}

// Decides whether a word from a script or tool config refers to an npm package, going from the
// exact name to the shorthands ESLint expands. A word may match several packages, since `react`
// fits both a config and a plugin.
bool tool_word_names_dependency(std::string_view word, std::string_view package_name) {
  if (word.empty() || package_name.empty()) return false;
  if (word == package_name) return true;
  // TypeScript's programs carry names of their own.
  if (package_name == "typescript" && (word == "tsc" || word == "tsserver")) return true;
  // The slash is required, so `eslint/config` refers to `eslint` but `eslint-plugin-x` does not.
  if (word.size() > package_name.size() && word.starts_with(package_name) && word[package_name.size()] == '/') {
    return true;
  }
  if (word.starts_with("plugin:")) {
    std::string_view plugin = word.substr(7);
    // Cuts off the config name: `react/recommended` becomes `react`. For a scoped plugin the first
    // slash belongs to the name, so the cut is at the second; without any slash, npos + 1 wraps to
    // 0 and the whole text is kept.
    plugin = plugin.substr(0, plugin.find('/', plugin.starts_with("@") ? plugin.find('/') + 1 : 0));
    if (plugin.starts_with("@")) {
      const std::size_t slash = plugin.find('/');
      const std::string_view scope = plugin.substr(0, slash);
      // `plugin:@scope/recommended` and `plugin:@scope/name` look the same, so both readings are
      // tried: the scope's own `@scope/eslint-plugin`, and the text taken as a full package name.
      return package_name == std::string(scope) + "/eslint-plugin" ||
             (slash != std::string_view::npos && package_name == std::string(plugin));
    }
    return package_name == "eslint-plugin-" + std::string(plugin);
  }
  // ESLint's scoped shorthands: "@scope" for @scope/eslint-config (or
  // -plugin), "@scope/name" for @scope/eslint-config-name.
  if (word.starts_with("@")) {
    const std::size_t slash = word.find('/');
    const std::string scope(word.substr(0, slash));
    if (slash == std::string_view::npos) {
      return package_name == scope + "/eslint-config" || package_name == scope + "/eslint-plugin";
    }
    const std::string name(word.substr(slash + 1));
    return package_name == scope + "/eslint-config-" + name || package_name == scope + "/eslint-plugin-" + name;
  }
  return package_name == "eslint-config-" + std::string(word) || package_name == "eslint-plugin-" + std::string(word);
}

// Expects a bare file name, not a path.
bool is_tool_config_file_name(std::string_view name) {
  for (std::string_view tool : {".eslintrc", ".babelrc", ".prettierrc", ".mocharc", ".nycrc", ".stylelintrc",
                                ".c8rc", ".lintstagedrc", ".commitlintrc", ".markdownlint"}) {
    // Accepts `.eslintrc` and `.eslintrc.json` but not `.eslintrcx`. Reading the character after
    // the prefix is in range, because an equal name has already matched.
    if (name == tool || (name.starts_with(tool) && name[tool.size()] == '.')) return true;
  }
  return name == "babel.config.json" || name == "tsconfig.json";
}

// Cuts the text into words without regard to its format, so JSON, YAML and scripts are handled
// alike and keys come out along with values. In YAML, `extends: standard` gives `extends:` and
// `standard`. Extra words do little harm, as they are only compared with package names.
std::vector<std::string> tool_config_words(std::string_view content) {
  std::vector<std::string> out;
  // `@`, `/` and `:` are included so that `@scope/name` and `plugin:react/recommended` stay whole
  // for tool_word_names_dependency.
  auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '/' || c == '.' || c == '_' ||
           c == '-' || c == ':';
  };
  std::size_t at = 0;
  while (at < content.size()) {
    while (at < content.size() && !word_char(content[at])) ++at;
    const std::size_t start = at;
    while (at < content.size() && word_char(content[at])) ++at;
    if (at > start) out.emplace_back(content.substr(start, at - start));
  }
  return out;
}

// The first question about a manifest reads its files and stores the words in `words.by_manifest`;
// later ones only compare. The key is the manifest's path alone, so one ManifestToolWords must not
// be shared between roots. Without a root the answer is false.
bool manifest_runs_dependency(ManifestToolWords& words, const std::string& manifest_path,
                              std::string_view package_name) {
  if (!words.root) return false;
  auto it = words.by_manifest.find(manifest_path);
  if (it == words.by_manifest.end()) {
    std::vector<std::string> found;
    if (std::optional<std::string> content = read_repository_file(*words.root, manifest_path)) {
      found = index_build::manifest_tool_words(*content);
    }
    // Tool config files below the manifest's folder, and the dotfiles
    // beside it that the index leaves out.
    const std::string folder(support::path_folder(manifest_path));
    std::vector<std::string> configs;
    for (const std::string& config : words.config_files) {
      // The slash after the folder keeps a manifest in `pkg/a` from taking the config files of
      // `pkg/ab`. With an empty folder every config file counts.
      const bool below = config.size() > folder.size() && config.starts_with(folder) && config[folder.size()] == '/';
      if (folder.empty() || below) configs.push_back(config);
    }
    for (std::string_view name : {".eslintrc", ".babelrc", ".mocharc.yml", ".mocharc.yaml", ".nycrc", ".eslintrc.yml",
                                  ".eslintrc.yaml"}) {
      configs.push_back(folder.empty() ? std::string(name) : folder + "/" + std::string(name));
    }
    // A dotfile that is also in `config_files` is read twice, which repeats words but can't change
    // an answer. Files that don't exist are passed over.
    for (const std::string& config : configs) {
      if (std::optional<std::string> content = read_repository_file(*words.root, config)) {
        std::vector<std::string> more = tool_config_words(*content);
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
    }
    // Stored even when no file could be read, so an unreadable manifest is not tried again for
    // each package.
    it = words.by_manifest.emplace(manifest_path, std::move(found)).first;
  }
  for (const std::string& word : it->second) {
    if (tool_word_names_dependency(word, package_name)) return true;
  }
  return false;
}

}  // namespace dead_code::cleanup
