// What a language's module system loads that no edge of the graph shows:
// importing any module of a Python package runs the package's __init__.py;
// Go imports a folder, so every file of the package (its C and assembly
// files too) comes along; Cargo
// builds the crate root, binaries, examples, benches and tests on its own,
// a `#[path]` attribute names a module's file and `include_str!` a file the
// crate reads at build time; a Go `package main` is a
// program; so is a script in an examples folder, run by hand with node.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "dead_code/cleanup.h"
#include "graph/import_extraction.h"
#include "query/neighbor_queries.h"
#include "support/text.h"

namespace dead_code::cleanup {

namespace {

// The path below a folder ("" is the repository root); none outside it.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  // The root folder has no separator to strip, so the path comes back whole. Without this case the
  // test below would look for a '/' at index 0 and turn down every relative path.
  if (folder.empty()) return path;
  // The character after the folder must be a slash: "src2/a.rs" is not below "src". The folder
  // itself is not below itself either, because its path is no longer than the folder's name.
  if (path.size() <= folder.size() || !path.starts_with(folder) || path[folder.size()] != '/') return std::nullopt;
  return path.substr(folder.size() + 1);
}

}  // namespace

// `rest` is relative to the crate's folder, as `is_crate_target` passes it; a path from the
// repository root would fail for any crate in a subfolder. The folder tests are prefix tests, so
// depth does not matter: "tests/common/mod.rs" counts just as "tests/api.rs" does.
bool is_cargo_target_path(std::string_view rest) {
  if (!rest.ends_with(".rs")) return false;
  if (rest == "build.rs" || rest == "src/lib.rs" || rest == "src/main.rs") return true;
  for (std::string_view folder : {"src/bin/", "benches/", "examples/", "tests/"}) {
    if (rest.starts_with(folder)) return true;
  }
  return false;
}

// Walks the head line by line until the first line that opens with `package` and returns the name
// after it, or an empty view when there is none. The result points into `head`, so the caller's
// buffer must outlive it. Each line passed on the way goes to `before_clause` if one is given,
// which lets `go_magefile` read build constraints without a scan of its own.
std::string_view go_package_clause(std::string_view head,
                                   const std::function<void(std::string_view)>& before_clause) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::size_t at = 0;
  while (at < head.size()) {
    // A last line without a newline still counts: its end is the end of the text, and `at` then
    // moves one past the size, which ends the loop.
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view raw = head.substr(at, end - at);
    at = end + 1;
    std::string_view line = raw;
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.starts_with("package ") || line.starts_with("package\t")) {
      // Eight characters are the keyword and the one blank the test above required; further blanks
      // go in the loop that follows.
      line.remove_prefix(8);
      while (!line.empty() && blank(line.front())) line.remove_prefix(1);
      std::size_t n = 0;
      // Bytes from 0x80 up are parts of UTF-8 letters, which Go allows in identifiers. The name
      // ends at the first other character, so `package main // tool` gives "main".
      while (n < line.size() && (std::isalnum(static_cast<unsigned char>(line[n])) || line[n] == '_' ||
                                 static_cast<unsigned char>(line[n]) >= 0x80)) {
        ++n;
      }
      return line.substr(0, n);
    }
    // The callback gets the untrimmed line, with leading blanks and a '\r' from CRLF endings still
    // in it.
    if (before_clause) before_clause(raw);
  }
  return {};
}

// Compares the whole name, so `package mainframe` is no program. A head without a clause gives an
// empty name and therefore false.
bool go_main_package(std::string_view head) { return go_package_clause(head) == "main"; }

// The package name is thrown away here; the call serves for its callback, which sees the lines
// above the clause. A constraint further down is thus not looked at, in line with Go, where build
// constraints must come before the clause.
bool go_magefile(std::string_view head) {
  bool mage = false;
  go_package_clause(head, [&](std::string_view line) {
    std::string_view constraint;
    if (line.starts_with("//go:build ")) {
      // Drops the 11 characters of the prefix just matched, leaving the bare expression; the older
      // form below has a 10-character prefix.
      constraint = line.substr(11);
    } else if (line.starts_with("// +build ")) {
      constraint = line.substr(10);
    } else {
      return;
    }
    // `mage` as a term of the expression, not negated (`!mage`).
    for (std::size_t word = constraint.find("mage"); word != std::string_view::npos;
         word = constraint.find("mage", word + 4)) {
      // The start and the end of the expression count as blanks, so a lone `mage` is a term. In
      // `linux && mage` the neighbours are a blank and the end, which matches; `magefile` fails on
      // its 'f' and `!mage` on the '!', which is no term edge.
      const char before = word == 0 ? ' ' : constraint[word - 1];
      const char after = word + 4 < constraint.size() ? constraint[word + 4] : ' ';
      const auto term_edge = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '(' || c == ')' ||
                                                  c == '&' || c == '|' || c == ','; };
      if (term_edge(before) && term_edge(after)) mage = true;
    }
  });
  return mage;
}

namespace {

// The text up to the package clause: comments, build constraints and the
// clause fit in the first 64 KiB of any real file.
std::optional<std::string> go_file_head(std::string_view root, std::string_view path) {
  // The path must stay a relative one: joining an absolute path to the root would replace the
  // root, and a ".." part could lead out of the repository. Both give no head, the same result as
  // a file that cannot be opened.
  const std::filesystem::path relative(path);
  if (path.empty() || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::ifstream in(std::filesystem::path(root) / relative, std::ios::binary);
  if (!in) return std::nullopt;
  // Read in steps: the clause usually sits in the first few lines.
  std::string head;
  // At most eight steps of 8 KiB are read, so a file without a clause costs no more than 64 KiB.
  constexpr std::size_t kStep = 8 * 1024, kLimit = 64 * 1024;
  while (head.size() < kLimit && in) {
    const std::size_t had = head.size();
    // The buffer grows by a full step before the read and shrinks to what `gcount` reports after
    // it. A short last read sets the stream's fail state, which ends the loop with the bytes kept.
    head.resize(had + kStep);
    in.read(head.data() + had, static_cast<std::streamsize>(kStep));
    head.resize(had + static_cast<std::size_t>(in.gcount()));
    const std::size_t line = head.find("\npackage");
    // A clause found after a newline ends the reading when its own line is complete too. If a step
    // ended inside `package ma`, stopping there would hand `go_package_clause` a cut name, so one
    // more step is read.
    if (head.starts_with("package") || (line != std::string::npos && head.find('\n', line + 1) != std::string::npos)) {
      break;
    }
  }
  return head;
}

using ModuleFile = std::pair<std::int64_t, std::string>;

// The parsed files a module system may load, by path.
support::Result<std::vector<ModuleFile>> read_module_files(sql_index::Connection& connection) {
  // SQLite's LIKE ignores ASCII case by default, while the `ends_with` tests on these paths do
  // not. A file such as "X.PY" is therefore read here but takes none of the language branches
  // later.
  return read_file_paths(connection, R"sql(SELECT file_id, path FROM files
WHERE parse_status = 'parsed' AND (path LIKE '%.py' OR path LIKE '%.go' OR path LIKE '%.rs'
OR path LIKE '%.c' OR path LIKE '%.h' OR path LIKE '%.s'
OR path = 'Cargo.toml' OR path LIKE '%/Cargo.toml') ORDER BY path)sql");
}

// The folders that make a crate, a Python package or a Go package.
struct ModuleFolders {
  // Folders that hold a Cargo.toml, with "" for the repository root. The transparent `std::less<>`
  // lets the walks below look folders up by `string_view` without building a string for each step.
  std::set<std::string, std::less<>> crates;
  std::map<std::string, std::int64_t, std::less<>> packages;  // folder of an __init__.py -> its file
  // Ids of the .go files by folder. `collect_go_packages` adds the C, header and assembly files
  // and then moves the larger lists out, so the map is of no use after that call.
  std::map<std::string, std::vector<std::int64_t>, std::less<>> go_folders;
};

// Sorts the files into the three maps in one pass. Other kinds of files leave no trace here: a
// folder of C files alone does not become a Go folder.
ModuleFolders module_folders(const std::vector<ModuleFile>& files) {
  ModuleFolders folders;
  for (const auto& [file_id, path] : files) {
    const std::string_view name = support::path_file_name(path);
    if (name == "Cargo.toml") folders.crates.emplace(support::path_folder(path));
    if (name == "__init__.py") folders.packages.emplace(std::string(support::path_folder(path)), file_id);
    if (path.ends_with(".go")) folders.go_folders[std::string(support::path_folder(path))].push_back(file_id);
  }
  return folders;
}

// Every package folder above the module, its own folder first.
void link_python_packages(const ModuleFolders& folders, std::int64_t file_id, std::string_view path,
                          ModuleSystemFacts& facts) {
  const bool is_init = support::path_file_name(path) == "__init__.py";
  std::string_view folder = support::path_folder(path);
  // A package's own __init__.py starts one folder higher, since its own folder would lead back to
  // itself.
  if (is_init) folder = folder.empty() ? std::string_view() : support::path_folder(folder);
  // An __init__.py in the repository root has no folder above it, so there is nothing to link and
  // the loop is skipped.
  bool top = is_init && support::path_folder(path).empty();
  while (!top) {
    auto it = folders.packages.find(folder);
    // The chain ends at the first folder without an __init__.py. With one in both "a" and "a/b",
    // a/b/c.py is linked to the two of them; without the one in "a/b" it gets no link, not even to
    // a/__init__.py.
    if (it == folders.packages.end()) break;
    if (it->second != file_id) facts.links.emplace_back(file_id, it->second);
    // The root has been looked at by now and has no parent to go on to, so the walk must stop even
    // if it found an __init__.py there.
    if (folder.empty()) break;
    folder = support::path_folder(folder);
  }
}

// The files `#[path = "x.rs"] mod name;` items name (also inside
// `#[cfg_attr(.., path = "x.rs")]`), relative to the declaring file's folder.
std::vector<std::string> rust_path_modules(std::string_view text, std::string_view path) {
  std::vector<std::string> out;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The end of the attribute opened at `at` ("#["), past its "]".
  auto attribute_end = [&](std::size_t at) {
    // The loop starts at the '[' of "#[", which brings the depth to one; the bracket that brings
    // it back to zero ends the attribute. Square brackets and parentheses share the counter, so
    // `#[cfg_attr(unix, path = "u.rs")]` ends at its last character.
    int depth = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '"') {
        // String contents are jumped over, so a bracket in a file name does not change the depth.
        // A backslash takes the next character with it, which keeps an escaped quote from ending
        // the string.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
      } else if (text[i] == '[' || text[i] == '(') {
        ++depth;
      } else if ((text[i] == ']' || text[i] == ')') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  };
  // The search goes on two characters after each "#[" and not after its item, so a `path`
  // attribute that follows another attribute still gets its own turn.
  for (std::size_t at = text.find("#["); at != std::string_view::npos; at = text.find("#[", at + 2)) {
    const std::size_t end = attribute_end(at);
    // An attribute that is never closed leaves no item to find behind it, so the scan ends with
    // what it has.
    if (end == std::string_view::npos) break;
    const std::vector<std::string_view> paths = graph::rust_attribute_paths(text.substr(at, end - at));
    if (paths.empty()) continue;
    const std::string_view target = paths.front();
    // Further attributes and a visibility, then `mod name;`.
    std::size_t next = end;
    while (true) {
      while (next < text.size() && blank(text[next])) ++next;
      if (text.substr(next).starts_with("#[")) {
        // Attributes between the `path` one and its item, such as `#[cfg(test)]`, are stepped over
        // whole.
        next = attribute_end(next);
        if (next == std::string_view::npos) break;
        continue;
      }
      if (text.substr(next).starts_with("pub")) {
        next += 3;
        while (next < text.size() && blank(text[next])) ++next;
        if (next < text.size() && text[next] == '(') next = text.find(')', next);
        if (next != std::string_view::npos) ++next;
        continue;
      }
      break;
    }
    // The blank after `mod` is required, so an item that merely begins with these letters, like
    // `modify!(..)`, is not taken for a module.
    if (next == std::string_view::npos || !text.substr(next).starts_with("mod") || next + 3 >= text.size() ||
        !blank(text[next + 3])) {
      continue;
    }
    next += 3;
    while (next < text.size() && blank(text[next])) ++next;
    while (next < text.size() && ident(text[next])) ++next;
    while (next < text.size() && blank(text[next])) ++next;
    // A module with a body in braces loads no file of its own through the attribute; the item must
    // end in a semicolon to name one.
    if (next == text.size() || text[next] != ';') continue;
    // Joins the name to the declaring file's folder and folds the dots, because the result is
    // looked up among repository paths as text: "../gen/x.rs" in src/a.rs becomes "gen/x.rs".
    const std::filesystem::path joined =
        (std::filesystem::path(std::string(support::path_folder(path))) / std::string(target)).lexically_normal();
    const std::string normal = joined.generic_string();
    // A path that still climbs after folding lies outside the repository, where no indexed file
    // can match it.
    if (!normal.empty() && !normal.starts_with("../") && !joined.is_absolute()) out.push_back(normal);
  }
  return out;
}

// Whether the file is a target of its nearest crate.
bool is_crate_target(const ModuleFolders& folders, std::string_view path) {
  // Climbs from the file's folder, and the first folder with a Cargo.toml decides, whatever crates
  // lie further up. With one in "crates/a", crates/a/src/main.rs is judged as "src/main.rs". The
  // root is tested before the loop gives up, so a crate in the root counts as well. `below` has a
  // value here because the folder is an ancestor of the path.
  for (std::string_view folder = support::path_folder(path);; folder = support::path_folder(folder)) {
    if (folders.crates.contains(folder)) return is_cargo_target_path(*below(path, folder));
    if (folder.empty()) return false;
  }
}

// C, header and assembly files beside Go files are built into the package.
void collect_go_packages(ModuleFolders& folders, const std::vector<ModuleFile>& files, ModuleSystemFacts& facts) {
  for (const auto& [file_id, path] : files) {
    // The Go files are in the lists already from `module_folders`; adding them here again would
    // double their ids.
    if (!path.ends_with(".c") && !path.ends_with(".h") && !path.ends_with(".s")) continue;
    auto it = folders.go_folders.find(support::path_folder(path));
    if (it != folders.go_folders.end()) it->second.push_back(file_id);
  }
  for (auto& [folder, members] : folders.go_folders) {
    // A package of one file ties nothing together, so it is left out. Moving the ids is fine
    // because `module_system_facts` does not read the Go folders afterwards.
    if (members.size() > 1) facts.go_packages.push_back(std::move(members));
  }
}

// A newline is left out on purpose of this set: the manifest readers trim single lines, and '\r'
// is what CRLF endings leave at the end of them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_ascii_dotted_identifier(std::string_view text) {
  // Turning down a trailing dot also keeps the look at `text[i + 1]` below within range, since a
  // dot is then followed by at least one more character.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    if (c == '.' && text[i + 1] == '.') return false;
  }
  return !std::isdigit(static_cast<unsigned char>(text.front()));
}

// "pkg.mod:func [extra]" (quotes already removed) -> (pkg.mod, func).
std::optional<std::pair<std::string, std::string>> entry_point_ref(std::string_view value) {
  // Extras are cut before the colon is searched for, so "pkg.cli:main [color]" is read as
  // "pkg.cli:main".
  if (const std::size_t extras = value.find('['); extras != std::string_view::npos) value = value.substr(0, extras);
  value = trim_blank(value);
  const std::size_t colon = value.find(':');
  // A value without a colon names no function to call and is no entry point. This also sorts out
  // lines such as `console_scripts =`, whose value is empty.
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view module = trim_blank(value.substr(0, colon));
  std::string_view attr = trim_blank(value.substr(colon + 1));
  // A dotted attribute is cut to its first part: "pkg.cli:App.run" gives "App", the name that
  // exists at the module's top level. Without a dot, `find` returns npos and the whole text stays.
  attr = attr.substr(0, attr.find('.'));
  if (!is_ascii_dotted_identifier(module) || !is_ascii_dotted_identifier(attr)) return std::nullopt;
  return std::make_pair(std::string(module), std::string(attr));
}

// The sections of a TOML or INI manifest that list entry points.
bool entry_point_section(std::string_view manifest_name, std::string_view section) {
  // The section name arrives without brackets and quotes. Names ending in a dot below are
  // prefixes, because the group name follows them: "project.entry-points.flake8.extension" is one
  // such section.
  if (manifest_name == "setup.cfg") return section == "options.entry_points";
  return section == "project.scripts" || section == "project.gui-scripts" ||
         section.starts_with("project.entry-points.") || section == "tool.poetry.scripts" ||
         section.starts_with("tool.poetry.plugins.");
}

// Whether the path is a JavaScript or TypeScript file below an "example" or
// "examples" folder.
bool is_script_example_path(std::string_view path) {
  // Lower case makes "Examples/Demo.TS" count like "examples/demo.ts".
  const std::string lower = support::ascii_lower(path);
  bool script = false;
  for (std::string_view ext : {".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx"}) {
    // Declaration files end in ".ts", ".mts" or ".cts" too, but hold no code that could be run, so
    // they are taken out by their longer ending.
    if (lower.ends_with(ext) && !lower.ends_with(".d.ts") && !lower.ends_with(".d.mts") && !lower.ends_with(".d.cts")) {
      script = true;
    }
  }
  if (!script) return false;
  // Tests the name of each folder above the file, not the file's own name: "examples/web/run.js"
  // counts, "src/example.js" does not.
  for (std::string_view folder = support::path_folder(lower); !folder.empty(); folder = support::path_folder(folder)) {
    const std::string_view name = support::path_file_name(folder);
    if (name == "example" || name == "examples") return true;
  }
  return false;
}

// The example programs of JavaScript and TypeScript packages.
support::Status add_script_examples(sql_index::Connection& connection, ModuleSystemFacts& facts) {
  // The patterns are a coarse filter that keeps most rows out of C++. They also let through
  // "examples-old/a.js", which `is_script_example_path` then turns down by comparing whole folder
  // names.
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT file_id, path FROM files
WHERE parse_status = 'parsed' AND (path LIKE 'example%/%' OR path LIKE '%/example%/%'))sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
    QUOR_TRY(std::string path, query::columns::required_text(read, 1));
    if (is_script_example_path(path)) facts.entry_files.insert(file_id);
  }
  return {};
}

}  // namespace

// Returns a part of the given text without copying, so the result lives no longer than the text.
// Text of blanks alone comes back empty.
std::string_view trim_blank(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Returns pairs of module and top-level name. A setup.py is Python code, so its string literals
// are searched; pyproject.toml and setup.cfg are read line by line, taking the `key = value` lines
// of the sections that `entry_point_section` accepts.
std::vector<std::pair<std::string, std::string>> python_entry_point_refs(std::string_view manifest_name,
                                                                         std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  if (manifest_name == "setup.py") {
    // Quoted "name = pkg.mod:func" strings (the entry_points argument).
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char quote = text[at];
      if (quote != '"' && quote != '\'') continue;
      const std::size_t end = text.find(quote, at + 1);
      // A quote without a partner means that no further complete string can be cut out, so the
      // scan stops there.
      if (end == std::string_view::npos) break;
      const std::string_view body = text.substr(at + 1, end - at - 1);
      // An entry has an '=' and stays on one line, which leaves out docstrings and most other
      // strings. From "tool = pkg.cli:main" the part after the '=' gives (pkg.cli, main); what
      // does not have that form is turned down by `entry_point_ref`.
      if (const std::size_t eq = body.find('='); eq != std::string_view::npos && body.find('\n') == std::string_view::npos) {
        if (auto ref = entry_point_ref(body.substr(eq + 1))) out.push_back(std::move(*ref));
      }
      // Moves to the closing quote, and the loop's own step goes past it; otherwise it would be
      // taken as the opening of the next string.
      at = end;
    }
    return out;
  }
  // Set by each section header and valid until the next one, so lines before the first header are
  // not read as entries.
  bool listing = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_blank(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without its closing bracket gives an empty name, which is no entry point section,
      // so the lines after it are skipped.
      std::string_view section = close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
      section = trim_blank(section);
      // [project.entry-points."flake8.extension"]
      std::string unquoted;
      // Quotes are dropped from anywhere in the name, since TOML allows them around a single part
      // and the prefix test needs the plain text.
      for (char c : section) {
        if (c != '"' && c != '\'') unquoted += c;
      }
      listing = entry_point_section(manifest_name, unquoted);
      continue;
    }
    if (!listing) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value(trim_blank(line.substr(eq + 1)));
    // TOML values are quoted and those of setup.cfg are not; without quotes both have the form
    // `entry_point_ref` expects.
    std::erase(value, '"');
    std::erase(value, '\'');
    if (auto ref = entry_point_ref(value)) out.push_back(std::move(*ref));
  }
  return out;
}

// Resolves the references of all manifests to indexed Python files. Without a repository root
// there is no manifest text to read, and the list is empty. A file can appear more than once, with
// one entry for each reference that leads to it.
support::Result<std::vector<PythonEntryPoint>> python_entry_points(sql_index::Connection& connection,
                                                                   const std::optional<std::string>& root) {
  std::vector<PythonEntryPoint> out;
  if (!root) return out;
  std::vector<std::string> manifests;
  std::map<std::string, std::int64_t, std::less<>> python_files;
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT file_id, path FROM files
WHERE path LIKE '%.py' OR path = 'pyproject.toml' OR path LIKE '%/pyproject.toml'
OR path = 'setup.cfg' OR path LIKE '%/setup.cfg' ORDER BY path)sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
    QUOR_TRY(std::string path, query::columns::required_text(read, 1));
    const std::string_view name = support::path_file_name(path);
    // A setup.py is a manifest and a Python file at once. It has to be copied into `manifests`
    // before the next line moves the path away, which also ends the use of `name`, a view into it.
    if (name == "pyproject.toml" || name == "setup.cfg" || name == "setup.py") manifests.push_back(path);
    if (path.ends_with(".py")) python_files.emplace(std::move(path), file_id);
  }
  for (const std::string& manifest : manifests) {
    const std::optional<std::string> text = read_repository_file(*root, manifest);
    if (!text) continue;
    const std::string folder(support::path_folder(manifest));
    for (const auto& [module, attr] : python_entry_point_refs(support::path_file_name(manifest), *text)) {
      std::string rel = module;
      std::replace(rel.begin(), rel.end(), '.', '/');
      // Modules are looked for beside the manifest first and then in its "src" folder. For
      // "pkg.cli" in tools/pyproject.toml the order is tools/pkg/cli.py,
      // tools/pkg/cli/__init__.py, tools/src/pkg/cli.py, tools/src/pkg/cli/__init__.py; the first
      // one indexed wins. A module found in neither place, such as one from an installed package,
      // adds nothing.
      for (const std::string& base : {folder, folder.empty() ? std::string("src") : folder + "/src"}) {
        const std::string stem = base.empty() ? rel : base + "/" + rel;
        auto it = python_files.find(stem + ".py");
        if (it == python_files.end()) it = python_files.find(stem + "/__init__.py");
        if (it == python_files.end()) continue;
        out.push_back({it->second, attr});
        break;
      }
    }
  }
  return out;
}

// Returns pairs of document and linked file. Only targets that are indexed files make a pair, so
// web addresses, folders and missing files drop out in the lookup without a test of their own.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> markdown_links(
    sql_index::Connection& connection, const std::optional<std::string>& root) {
  std::vector<std::pair<std::int64_t, std::int64_t>> linked;
  if (!root) return linked;
  std::map<std::string, std::int64_t, std::less<>> by_path;
  std::vector<std::pair<std::string, std::int64_t>> documents;
  QUOR_TRY(auto files, read_file_paths(connection));
  for (auto& [file_id, path] : files) {
    const std::string lower = support::ascii_lower(path);
    if (lower.ends_with(".md") || lower.ends_with(".markdown") || lower.ends_with(".mdx")) {
      // The document list gets a copy of the path here, because the map below takes the string
      // itself.
      documents.emplace_back(path, file_id);
    }
    by_path.emplace(std::move(path), file_id);
  }
  for (const auto& [document, document_id] : documents) {
    const std::optional<std::string> text = read_repository_file(*root, document);
    if (!text) continue;
    const std::filesystem::path folder(std::string(support::path_folder(document)));
    for (const std::string& target : markdown_link_targets(*text)) {
      // Targets are relative to the document's folder: "../src/a.c" in docs/guide.md becomes
      // "src/a.c", the form in which paths are stored.
      const std::filesystem::path joined = (folder / target).lexically_normal();
      std::string normal = joined.generic_string();
      // Folding keeps a trailing slash, which no key of the map has.
      if (normal.ends_with("/")) normal.pop_back();
      auto it = by_path.find(normal);
      if (it != by_path.end() && it->second != document_id) linked.emplace_back(document_id, it->second);
    }
  }
  return linked;
}

namespace {

// The scan behind `runtime_path_loads`: every script of the repository read once.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> scan_runtime_path_loads(
    sql_index::Connection& connection, const std::string& root) {
  // Pairs of the script and the file it loads. The two collections below come from one read of the
  // file table: `by_path` holds every indexed file as a possible target, `scripts` the ones whose
  // text is searched.
  std::vector<std::pair<std::int64_t, std::int64_t>> loads;
  std::map<std::string, std::int64_t, std::less<>> by_path;
  std::vector<std::pair<std::string, std::int64_t>> scripts;
  QUOR_TRY(auto files, read_file_paths(connection));
  for (auto& [file_id, path] : files) {
    const std::string lower = support::ascii_lower(path);
    for (std::string_view extension : {".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx"}) {
      if (lower.ends_with(extension) && !lower.ends_with(".d.ts")) {
        scripts.emplace_back(path, file_id);
        break;
      }
    }
    by_path.emplace(std::move(path), file_id);
  }
  // Node's resolution of a relative path: the file itself, with an added
  // extension, or the folder's index file; TypeScript sources stand for the
  // .js files they are built to.
  auto resolve = [&](const std::string& path) -> std::optional<std::int64_t> {
    // An exact match comes before any guess, so "lib/a.js" is not replaced by a source file of the
    // same stem when both are indexed.
    if (auto it = by_path.find(path); it != by_path.end()) return it->second;
    // The order decides between files of one stem: "lib/worker" leads to lib/worker.js even if
    // lib/worker.ts or lib/worker/index.js exists too.
    for (std::string_view suffix : {".js", ".cjs", ".mjs", ".ts", ".tsx", ".json", "/index.js", "/index.ts"}) {
      if (auto it = by_path.find(path + std::string(suffix)); it != by_path.end()) return it->second;
    }
    // Reached when the named file is not indexed, as with build results: "src/worker.js" then
    // leads to src/worker.ts, or else to src/worker.tsx.
    for (auto [built, source] : {std::pair<std::string_view, std::string_view>{".js", ".ts"}, {".js", ".tsx"},
                                 {".mjs", ".mts"}, {".cjs", ".cts"}}) {
      if (!path.ends_with(built)) continue;
      const std::string stem = path.substr(0, path.size() - built.size());
      if (auto it = by_path.find(stem + std::string(source)); it != by_path.end()) return it->second;
    }
    return std::nullopt;
  };
  for (const auto& [script, script_id] : scripts) {
    const std::optional<std::string> text = read_repository_file(root, script);
    // A cheap text search spares most scripts the full scan. `ock(` stands for calls whose name
    // ends that way, such as `jest.mock(`. A form of path that `runtime_path_literals` learns to
    // read needs its marker here as well, or scripts that use nothing else are skipped.
    if (!text || (text->find("require.resolve(") == std::string::npos && text->find("import.meta.url") == std::string::npos &&
                  text->find("ock(") == std::string::npos && text->find("__dirname") == std::string::npos)) {
      continue;
    }
    const std::filesystem::path folder(std::string(support::path_folder(script)));
    for (const std::string& literal : runtime_path_literals(*text)) {
      std::string normal = (folder / literal).lexically_normal().generic_string();
      if (normal.ends_with("/")) normal.pop_back();
      // What still climbs after folding lies above the repository root and cannot be an indexed
      // file.
      if (normal.starts_with("../")) continue;
      const std::optional<std::int64_t> target = resolve(normal);
      if (target && *target != script_id) loads.emplace_back(script_id, *target);
    }
  }
  return loads;
}

// Three generators of one rebuild ask for the loads: they are kept for the
// epoch in the connection's temporary schema, so the scripts are read once.
constexpr const char* kRuntimeLoadsTablesSql = R"sql(
CREATE TEMP TABLE IF NOT EXISTS quor_cleanup_runtime_loads(source_file_id INTEGER NOT NULL, target_file_id INTEGER NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS quor_cleanup_runtime_loads_epoch(source_epoch_hash TEXT NOT NULL);
)sql";

}  // namespace

// Answers from the temporary tables when they hold this epoch, and otherwise scans, replaces their
// contents and returns the fresh result. Temporary tables belong to one connection, so another
// connection scans for itself.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> runtime_path_loads(
    sql_index::Connection& connection, std::string_view source_epoch_hash, const std::optional<std::string>& root) {
  std::vector<std::pair<std::int64_t, std::int64_t>> loads;
  // Without a root nothing could be read. Returning before the tables are touched keeps this empty
  // answer from being stored as the epoch's result.
  if (!root) return loads;
  QUOR_TRY_STATUS(connection.exec(kRuntimeLoadsTablesSql));
  QUOR_TRY(const std::optional<std::string> kept, connection.query_optional_text(
                                                      R"sql(SELECT source_epoch_hash FROM quor_cleanup_runtime_loads_epoch)sql"));
  // The epoch has a table of its own because a scan may find no loads at all; an empty loads table
  // alone could not tell that from a scan that was not made.
  if (kept && *kept == source_epoch_hash) {
    QUOR_TRY(sql_index::Statement read, connection.prepare(
                                            R"sql(SELECT source_file_id, target_file_id FROM quor_cleanup_runtime_loads)sql"));
    while (true) {
      QUOR_TRY(bool more, read.step());
      if (!more) break;
      QUOR_TRY(std::int64_t from, query::columns::required_integer(read, 0));
      QUOR_TRY(std::int64_t to, query::columns::required_integer(read, 1));
      loads.emplace_back(from, to);
    }
    return loads;
  }
  // The scan comes before the deletes, so if it fails the stored result of the earlier epoch stays
  // as it was.
  QUOR_TRY(loads, scan_runtime_path_loads(connection, *root));
  QUOR_TRY_STATUS(connection.exec(
      R"sql(DELETE FROM quor_cleanup_runtime_loads; DELETE FROM quor_cleanup_runtime_loads_epoch;)sql"));
  QUOR_TRY(sql_index::Statement keep, connection.prepare(
                                          R"sql(INSERT INTO quor_cleanup_runtime_loads(source_file_id, target_file_id) VALUES (?1, ?2))sql"));
  for (const auto& [from, to] : loads) {
    QUOR_TRY_STATUS(keep.bind_all(from, to));
    QUOR_TRY_STATUS(keep.run());
    // The statement is reset after each run so that it can take the next pair of values.
    QUOR_TRY_STATUS(keep.reset());
  }
  QUOR_TRY(sql_index::Statement mark, connection.prepare(
                                          R"sql(INSERT INTO quor_cleanup_runtime_loads_epoch(source_epoch_hash) VALUES (?1))sql"));
  // The epoch is written last. If an insert fails before this point there is no epoch row, and the
  // next call scans again instead of taking a partial list for the whole.
  QUOR_TRY_STATUS(mark.bind_all(source_epoch_hash));
  QUOR_TRY_STATUS(mark.run());
  return loads;
}

// Pairs of importing file and declaration file for relative imports the index left unresolved.
// This covers code that imports "./x.js" where the repository holds the types in x.d.ts but no
// x.js.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> declaration_imports(
    sql_index::Connection& connection) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  std::map<std::string, std::int64_t, std::less<>> declarations;
  {
    QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT file_id, path FROM files
WHERE path LIKE '%.d.ts' OR path LIKE '%.d.mts' OR path LIKE '%.d.cts')sql"));
    while (true) {
      QUOR_TRY(bool more, read.step());
      if (!more) break;
      QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
      QUOR_TRY(std::string path, query::columns::required_text(read, 1));
      declarations.emplace(std::move(path), file_id);
    }
  }
  // Without declaration files no import can match, so the larger query over the imports is not
  // run.
  if (declarations.empty()) return out;
  // A leading dot marks a relative specifier; package names cannot be joined to a folder. DISTINCT
  // folds repeated imports of one module in a file into one row.
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT DISTINCT r.file_id, f.path, r.module_specifier
FROM import_refs r JOIN files f ON f.file_id = r.file_id
WHERE r.resolved_file_id IS NULL AND r.module_specifier LIKE '.%')sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
    QUOR_TRY(std::string path, query::columns::required_text(read, 1));
    QUOR_TRY(std::string specifier, query::columns::required_text(read, 2));
    const std::filesystem::path joined =
        (std::filesystem::path(std::string(support::path_folder(path))) / specifier).lexically_normal();
    std::string base = joined.generic_string();
    if (base.empty() || base.starts_with("../")) continue;
    if (base.ends_with("/")) base.pop_back();
    // `./x.js` names the declarations of x.js: x.d.ts.
    std::vector<std::string> candidates;
    // The replaced endings go first in the list. For "./x.js" in src/a.ts the candidates begin
    // with src/x.d.ts, and src/x.js.d.ts comes after it.
    for (const auto& [emitted, declared] : {std::pair<std::string_view, std::string_view>{".js", ".d.ts"},
                                            {".mjs", ".d.mts"}, {".cjs", ".d.cts"}}) {
      if (base.ends_with(emitted)) {
        candidates.push_back(base.substr(0, base.size() - emitted.size()) + std::string(declared));
      }
    }
    // These serve specifiers without an extension: "./x" finds x.d.ts, and a folder "./types"
    // finds types/index.d.ts.
    for (std::string_view declared : {".d.ts", ".d.mts", ".d.cts", "/index.d.ts"}) {
      candidates.push_back(base + std::string(declared));
    }
    for (const std::string& candidate : candidates) {
      auto it = declarations.find(candidate);
      // The first candidate that exists ends the search, so an import gives at most one link. A
      // declaration file that would lead to itself is passed over, and the next candidate is
      // tried.
      if (it != declarations.end() && it->second != file_id) {
        out.emplace_back(file_id, it->second);
        break;
      }
    }
  }
  return out;
}

// The files `include_str!("x")`, `include_bytes!("x")` and `include!("x")`
// name by a literal path, relative to the including file's folder. Uses in
// line comments (doc examples) are left out.
std::vector<std::string> rust_included_files(std::string_view text, std::string_view path) {
  std::vector<std::string> out;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = text.find("include"); at != std::string_view::npos; at = text.find("include", at + 7)) {
    // The word must not be the tail of a longer identifier, such as `my_include!`.
    if (at > 0 && ident(text[at - 1])) continue;
    std::size_t next = at + 7;
    for (std::string_view suffix : {"_str", "_bytes"}) {
      if (text.substr(next).starts_with(suffix)) {
        next += suffix.size();
        break;
      }
    }
    // With the two known suffixes gone, the '!' must follow at once. Other names that begin the
    // same way, like `include_dir!`, stop here at their underscore.
    if (next >= text.size() || text[next] != '!') continue;
    ++next;
    while (next < text.size() && blank(text[next])) ++next;
    // Rust lets a macro be called with any of the three kinds of brackets.
    if (next >= text.size() || (text[next] != '(' && text[next] != '[' && text[next] != '{')) continue;
    ++next;
    while (next < text.size() && blank(text[next])) ++next;
    // Arguments that are not a plain literal, such as `concat!(..)`, have no path that could be
    // read from the text, so they are skipped.
    if (next >= text.size() || text[next] != '"') continue;
    const std::size_t close = text.find('"', next + 1);
    if (close == std::string_view::npos) break;
    const std::string_view target = text.substr(next + 1, close - next - 1);
    // A backslash starts an escape that would have to be decoded first, so such names are left
    // out.
    if (target.empty() || target.find('\\') != std::string_view::npos) continue;
    // Goes back to the start of the line to see whether its first characters other than blanks are
    // `//`. That covers `///` and `//!` as well, where examples in documentation stand.
    const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    std::size_t first = line_start;
    while (first < at && blank(text[first])) ++first;
    if (text.substr(first, 2) == "//") continue;
    const std::filesystem::path joined =
        (std::filesystem::path(std::string(support::path_folder(path))) / std::string(target)).lexically_normal();
    const std::string normal = joined.generic_string();
    if (!normal.empty() && !normal.starts_with("../") && !joined.is_absolute()) out.push_back(normal);
  }
  return out;
}

// Returns the names as the manifest writes them, relative to its folder; `module_system_facts`
// joins and looks them up. Names that are no file do no harm: `license = "MIT"` gives "MIT", which
// counts only if a file of that name is indexed.
std::vector<std::string> manifest_named_files(std::string_view manifest_name, std::string_view text) {
  std::vector<std::string> out;
  const bool cargo = manifest_name == "Cargo.toml";
  if (!cargo && manifest_name != "pyproject.toml") return out;
  std::string section;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_blank(text.substr(at, end - at));
    at = end + 1;
    if (line.starts_with("[")) {
      // Stripping all leading brackets makes the array header `[[bin]]` and the table header
      // `[lib]` come out the same way, as "bin" and "lib".
      std::string_view name = line;
      while (name.starts_with("[")) name.remove_prefix(1);
      name = name.substr(0, name.find(']'));
      section = std::string(trim_blank(name));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_blank(line.substr(0, eq));
    std::string_view value = trim_blank(line.substr(eq + 1));
    bool wanted = false;
    if (cargo) {
      // `path` counts in the target sections alone, because in a dependency's section it names
      // another crate's folder. A `build = false` passes this test but falls out below for want of
      // a quote.
      wanted = (section == "package" && (key == "readme" || key == "license-file" || key == "build")) ||
               (key == "path" && (section == "lib" || section == "bin" || section == "example" || section == "test" ||
                                  section == "bench"));
    } else if (section == "project" || section == "tool.poetry") {
      // `readme = "README.md"` or `readme = {file = "README.rst", ..}`.
      if (key == "readme" || key == "license") {
        wanted = true;
        if (value.starts_with("{")) {
          const std::size_t file = value.find("file");
          // An inline table without `file`, such as `{text = "MIT"}`, holds the text itself and
          // names no file.
          if (file == std::string_view::npos) continue;
          value = value.substr(file + 4);
          // Goes on behind the '=' after `file`: `{file = "README.rst", ..}` is now `"README.rst",
          // ..}`, which the common code below cuts at the closing quote.
          value = trim_blank(value.substr(value.find('=') == std::string_view::npos ? 0 : value.find('=') + 1));
        }
      }
    }
    if (!wanted || value.empty() || (value.front() != '"' && value.front() != '\'')) continue;
    // The closing quote has to be of the same kind as the opening one. Whatever follows it, such
    // as a comment, is ignored; a closing quote at index 1 means an empty name.
    const std::size_t close = value.find(value.front(), 1);
    if (close == std::string_view::npos || close == 1) continue;
    out.emplace_back(value.substr(1, close - 1));
  }
  return out;
}

namespace {

// The folder of a Python module's top package (the module's own folder
// outside any package).
std::string_view python_top_package(const std::set<std::string, std::less<>>& packages, std::string_view path) {
  // Climbs while the folder above is a package too. With __init__.py in "src/pkg" and
  // "src/pkg/ext" but not in "src", a module in the latter gives "src/pkg".
  std::string_view top = support::path_folder(path);
  if (!packages.contains(top)) return top;
  while (!top.empty() && packages.contains(support::path_folder(top))) top = support::path_folder(top);
  return top;
}

// The dotted name Python imports a module by, from the folder above its top
// package: pkg/ext/toc.py -> pkg.ext.toc, pkg/ext/__init__.py -> pkg.ext.
std::string python_dotted_name(const std::set<std::string, std::less<>>& packages, std::string_view path) {
  const std::string_view top = python_top_package(packages, path);
  // For a module in a package the name starts below the folder that holds the top package, so
  // src/pkg/a.py is "pkg.a". Outside packages the base is the module's own folder, and
  // tools/run.py is just "run". In both cases the base is an ancestor of the path, so `below` has
  // a value.
  const std::string_view base = packages.contains(top) && !top.empty() ? support::path_folder(top) : top;
  std::string name(*below(path, base));
  if (name.ends_with(".py")) name.resize(name.size() - 3);
  // An __init__.py directly in the base has no name to be imported by, which is told by an empty
  // string.
  if (name == "__init__") return std::string();
  if (name.ends_with("/__init__")) name.resize(name.size() - 9);
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

}  // namespace

// Links modules that compute an import's name at run time to the files the name may stand for, and
// reports which of their exports are read. Each import is compared with all Python files, by its
// fixed prefix or, when it is exact, by the full dotted name.
support::Result<PythonComputedImportLinks> python_computed_import_links(sql_index::Connection& connection,
                                                                        const std::optional<std::string>& root) {
  PythonComputedImportLinks out;
  if (!root) return out;
  QUOR_TRY(const auto files, read_file_paths(connection, R"sql(SELECT file_id, path FROM files
WHERE parse_status = 'parsed' AND path LIKE '%.py' ORDER BY path)sql"));
  std::set<std::string, std::less<>> packages;
  for (const auto& [file_id, path] : files) {
    if (support::path_file_name(path) == "__init__.py") packages.emplace(support::path_folder(path));
  }
  // Runs parallel to `files`: entry i is the dotted name of file i, so neither list may be
  // filtered or sorted without the other.
  std::vector<std::string> dotted;
  std::map<std::int64_t, std::set<std::string, std::less<>>> defined;
  // Names and exports are loaded at the first computed import found. Repositories without one pay
  // for the text search and nothing more.
  bool loaded = false;
  for (const auto& [importer_id, importer] : files) {
    const std::optional<std::string> text = read_repository_file(*root, importer);
    // Reading for these two calls first keeps `python_computed_imports` from running over files
    // that have neither.
    if (!text || (text->find("import_module(") == std::string::npos && text->find("__import__(") == std::string::npos)) {
      continue;
    }
    const std::vector<PythonComputedImport> imports = python_computed_imports(*text);
    if (imports.empty()) continue;
    if (!loaded) {
      loaded = true;
      for (const auto& [file_id, path] : files) dotted.push_back(python_dotted_name(packages, path));
      QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT e.file_id, e.export_name
FROM export_symbols e JOIN files f ON f.file_id = e.file_id WHERE f.path LIKE '%.py')sql"));
      while (true) {
        QUOR_TRY(bool more, read.step());
        if (!more) break;
        QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
        QUOR_TRY(std::string name, query::columns::required_text(read, 1));
        defined[file_id].insert(std::move(name));
      }
    }
    const std::string_view scope = python_top_package(packages, importer);
    const std::string own = python_dotted_name(packages, importer);
    for (const PythonComputedImport& import : imports) {
      std::string prefix = import.prefix;
      // `import_module(".x", package=__package__)`: relative to the importer's package.
      if (prefix.starts_with(".")) {
        // An __init__.py is its package, so its own name is used; any other module drops its last
        // part. For pkg.ext.toc the package is "pkg.ext", and a module outside packages gives an
        // empty one.
        std::string package = support::path_file_name(importer) == "__init__.py" ? own : own.substr(0, own.rfind('.') == std::string::npos ? 0 : own.rfind('.'));
        std::size_t dots = 0;
        while (dots < prefix.size() && prefix[dots] == '.') ++dots;
        // The first dot means the package itself and each further one goes up a level. In
        // "pkg.ext", the prefix "..core." has two dots, so the package shrinks to "pkg" and the
        // prefix becomes "pkg.core.".
        for (std::size_t up = 1; up < dots; ++up) package.resize(package.rfind('.') == std::string::npos ? 0 : package.rfind('.'));
        prefix = package.empty() ? prefix.substr(dots) : package + "." + prefix.substr(dots);
      }
      for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [file_id, path] = files[i];
        if (file_id == importer_id) continue;
        const std::string& name = dotted[i];
        // An exact import needs the same name; otherwise the fixed beginning is enough, so
        // "pkg.plugins." reaches pkg.plugins.toc. An empty prefix passes each module, which the
        // next test narrows down.
        if (import.exact ? name != prefix : !name.starts_with(prefix)) continue;
        // A wholly computed name reaches what the importer's own package holds.
        if (prefix.empty() && !below(path, scope)) continue;
        std::vector<std::string> read;
        if (auto it = defined.find(file_id); it != defined.end()) {
          for (const std::string& wanted : import.names) {
            if (it->second.contains(wanted)) read.push_back(wanted);
          }
        }
        // Decides how much evidence a link needs. An exact name is enough by itself. With a
        // prefix, a module is linked if the import lists no names or if it exports one of them;
        // with an empty prefix an exported name is required, or the whole package would count as
        // used.
        if (read.empty() && (prefix.empty() || !import.names.empty()) && !import.exact) continue;
        out.links.emplace_back(importer_id, file_id);
        // The names are moved out, which is possible because `read` is built anew for each file.
        for (std::string& wanted : read) out.used_names.emplace_back(file_id, std::move(wanted));
      }
    }
  }
  return out;
}

// Gathers links, entry files and Go packages from each language's rules. Without a root the facts
// that rest on paths and tables are still found; those that need file contents, such as Go
// programs or manifest entries, are missing.
support::Result<ModuleSystemFacts> module_system_facts(sql_index::Connection& connection,
                                                       const std::optional<std::string>& root) {
  ModuleSystemFacts facts;
  QUOR_TRY(std::vector<ModuleFile> files, read_module_files(connection));
  ModuleFolders folders = module_folders(files);
  // The keys are views into the paths of `files`, so that vector must stay unchanged and alive as
  // long as the map is used.
  std::map<std::string_view, std::int64_t, std::less<>> by_path;
  for (const auto& [file_id, path] : files) by_path.emplace(path, file_id);
  // Any indexed file may be included into a Rust file (data, docs, code).
  std::optional<std::map<std::string, std::int64_t, std::less<>>> every_path;
  for (const auto& [file_id, path] : files) {
    if (path.ends_with(".py")) {
      link_python_packages(folders, file_id, path, facts);
      // `python -m pkg` runs the package's __main__.py.
      if (support::path_file_name(path) == "__main__.py") facts.entry_files.insert(file_id);
    } else if (path.ends_with(".rs")) {
      // Needs the path alone, so it works without a root; the two searches below depend on the
      // file's text.
      if (is_crate_target(folders, path)) facts.entry_files.insert(file_id);
      const std::optional<std::string> text = root ? read_repository_file(*root, path) : std::nullopt;
      // A bare word search that spares files without the word the attribute scan; the same is done
      // for `include` below.
      if (text && text->find("path") != std::string::npos) {
        for (const std::string& target : rust_path_modules(*text, path)) {
          auto it = by_path.find(target);
          if (it != by_path.end() && it->second != file_id) facts.links.emplace_back(file_id, it->second);
        }
      }
      if (text && text->find("include") != std::string::npos) {
        const std::vector<std::string> included = rust_included_files(*text, path);
        // The list of all indexed files is read when the first file needs it and kept for the
        // manifests further down. `by_path` would not do, since it lacks data and text files.
        if (!included.empty() && !every_path) {
          QUOR_TRY(auto all, read_file_paths(connection));
          every_path.emplace();
          for (auto& [id, name] : all) every_path->emplace(std::move(name), id);
        }
        for (const std::string& target : included) {
          auto it = every_path->find(target);
          if (it != every_path->end() && it->second != file_id) facts.links.emplace_back(file_id, it->second);
        }
      }
    } else if (path.ends_with(".go") && root) {
      const std::optional<std::string> head = go_file_head(*root, path);
      // The path does not tell a program from a library in Go, so the package clause has to be
      // read from the file.
      if (head && go_main_package(*head)) facts.entry_files.insert(file_id);
    }
  }
  collect_go_packages(folders, files, facts);
  QUOR_TRY(const std::vector<PythonEntryPoint> entry_points, python_entry_points(connection, root));
  // Only the file matters at this place; the function named by the entry point is not recorded in
  // these facts.
  for (const PythonEntryPoint& entry : entry_points) facts.entry_files.insert(entry.file_id);
  // pytest loads every conftest.py, and its plugins (modules implementing
  // its `pytest_*` hooks) by name: `-p`, `pytest_plugins`, its own list.
  QUOR_TRY(const auto plugins, read_file_paths(connection, R"sql(SELECT f.file_id, f.path FROM files f
WHERE f.path = 'conftest.py' OR f.path LIKE '%/conftest.py' OR (f.path LIKE '%.py' AND EXISTS (
  SELECT 1 FROM export_symbols e WHERE e.file_id = f.file_id AND e.export_name LIKE 'pytest\_%' ESCAPE '\')))sql"));
  // In the query above, the escaped underscore stands for itself. Unescaped it would match any
  // character in LIKE, and an export such as `pytester` would make its file a plugin.
  for (const auto& plugin : plugins) facts.entry_files.insert(plugin.first);
  QUOR_TRY_STATUS(add_script_examples(connection, facts));
  // The readme, build script and target files a Cargo or Python manifest
  // names are the package's own.
  if (root) {
    // Takes manifests whatever their parse status, unlike the file list at the top, since their
    // text is read directly from the repository.
    QUOR_TRY(const auto manifests, read_file_paths(connection, R"sql(SELECT file_id, path FROM files
WHERE path IN ('Cargo.toml', 'pyproject.toml') OR path LIKE '%/Cargo.toml' OR path LIKE '%/pyproject.toml')sql"));
    for (const auto& [manifest_id, manifest] : manifests) {
      const std::optional<std::string> text = read_repository_file(*root, manifest);
      if (!text) continue;
      const std::vector<std::string> named = manifest_named_files(support::path_file_name(manifest), *text);
      if (named.empty()) continue;
      if (!every_path) {
        QUOR_TRY(auto all, read_file_paths(connection));
        every_path.emplace();
        for (auto& [id, name] : all) every_path->emplace(std::move(name), id);
      }
      for (const std::string& target : named) {
        // Folding lets a crate name a file above its own folder: "../../README.md" in
        // crates/a/Cargo.toml becomes "README.md". Targets that are not indexed are passed over.
        const std::filesystem::path joined =
            (std::filesystem::path(std::string(support::path_folder(manifest))) / target).lexically_normal();
        auto it = every_path->find(joined.generic_string());
        if (it != every_path->end()) facts.entry_files.insert(it->second);
      }
    }
  }
  QUOR_TRY(PythonComputedImportLinks computed, python_computed_import_links(connection, root));
  // Only the links are taken from the computed imports; the names they read are not part of these
  // facts.
  facts.links.insert(facts.links.end(), computed.links.begin(), computed.links.end());
  return facts;
}

}  // namespace dead_code::cleanup
