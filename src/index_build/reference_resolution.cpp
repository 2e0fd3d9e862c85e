// Call and import resolution by name and module rules. A call binds only
// where its qualifier points: the enclosing class for self/this, the files
// an import bound for an import-bound qualifier, the members of a class or
// module that the qualifier names, methods only for any other receiver, and
// for a bare call what a bare call can reach. Every match must be unique;
// an ambiguous name stays unresolved.
#include "index_build/reference_resolution.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "graph/extraction_helpers.h"
#include "index_build/edge_inputs.h"
#include "index_build/edge_writer.h"
#include "index_build/resolution_index.h"
#include "index_build/symbol_terms.h"
#include "path_classification/path_classification.h"
#include "sql_index/artifacts.h"
#include "support/json.h"
#include "support/text.h"

namespace index_build {

constexpr double kIntraFileConfidence = 0.95;
constexpr double kNameConfidence = 0.75;
constexpr std::string_view kIntraFileSource = "intra_file_resolver";
constexpr std::string_view kNameSource = "deterministic_name_resolver";

// Suffix lookups over the run's file paths: every path under each of its
// "/"-suffixes, and the Go package directories likewise. A key matched by
// more than one file (or directory) counts as a tie.
struct ModuleIndex {
  struct Hit {
    const std::string* path = nullptr;
    std::uint32_t count = 0;
  };
  struct GoDir {
    std::string first;  // byte-smallest non-test .go file
    std::vector<std::string> files;
  };
  std::unordered_map<std::string_view, Hit> file_by_suffix;
  std::unordered_map<std::string, GoDir> go_dirs;
  std::unordered_map<std::string_view, Hit> go_dir_by_suffix;
  // Every file and module path, sorted: an import candidate none of whose
  // paths could begin with its stem is not expanded.
  std::vector<std::string_view> sorted_paths;
  std::string repo_root;
  // Python: the names an absolute import's first segment may give to reach
  // the repository (a module's stem, a directory holding Python files, the
  // root itself when it is a package).
  std::unordered_set<std::string> python_packages;
  // Rust: the crates of the repository, named by the folder that holds
  // their Cargo.toml (the root's by the repository's folder, less a
  // version suffix), "-" read as "_".
  std::unordered_set<std::string> rust_crates;
  // Rust: each crate's folder by the name other crates `use` it by (its
  // Cargo.toml's [lib] or [package] name, "-" read as "_").
  std::unordered_map<std::string, std::string> rust_crate_dirs;
  // TypeScript and JavaScript path aliases, one entry per tsconfig.json or
  // jsconfig.json with `compilerOptions.paths`, the deepest folder first.
  struct ScriptAliases {
    std::string dir;   // the config's folder
    std::string base;  // where targets start: baseUrl, else the folder
    bool base_url = false;  // written: bare specifiers also start there
    std::vector<std::pair<std::string, std::vector<std::string>>> paths;
  };
  std::vector<ScriptAliases> script_aliases;
  mutable std::unordered_map<std::string, std::optional<std::string>> go_module_by_dir;
  // Set once every Go directory's entry is filled: lookups then only read
  // the cache (several threads may resolve at once).
  mutable bool go_modules_complete = false;
};

namespace {

bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

// Letters, digits, "_", "$" and non-ASCII, with one trailing "!" or "?".
bool is_name(std::string_view text) {
  if (text.empty()) return false;
  std::size_t n = text.size();
  if (n > 1 && (text.back() == '!' || text.back() == '?')) --n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_name_byte(static_cast<unsigned char>(text[i]))) return false;
  }
  return !(text[0] >= '0' && text[0] <= '9');
}

// Drops one trailing generic argument list: `f<T>`, `f::<T>`, `F[int]`.
std::string_view strip_generic_suffix(std::string_view text) {
  if (text.empty()) return text;
  const char close = text.back();
  if (close != '>' && close != ']') return text;
  const char open = close == '>' ? '<' : '[';
  int depth = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == close) ++depth;
    if (text[i] == open && --depth == 0) {
      std::string_view rest = text.substr(0, i);
      if (rest.ends_with("::")) rest.remove_suffix(2);
      return rest;
    }
  }
  return text;
}

std::string join_path(std::string_view dir, std::string_view rest) {
  if (dir.empty()) return normalize_dots(rest);
  std::string joined(dir);
  joined += '/';
  joined += rest;
  return normalize_dots(joined);
}

bool in_set(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Languages whose bare calls inside a class reach the class's members (a
// .h file, read as c, may hold c++ classes).
bool class_scoped_bare_calls(std::string_view language) {
  return in_set(language, {"java", "kotlin", "csharp", "cpp", "c", "swift", "dart", "ruby", "php"});
}

// Languages whose files see another file's classes only through an import
// (or, in Go, the package directory).
bool module_scoped(std::string_view language) {
  return in_set(language, {"python", "javascript", "typescript", "tsx", "go"});
}

}  // namespace

std::uint8_t language_family(std::string_view language) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 15> kFamilies = {{
      {"c", 1}, {"cpp", 1}, {"javascript", 2}, {"typescript", 2}, {"tsx", 2}, {"java", 3}, {"kotlin", 3},
      {"python", 4}, {"go", 5}, {"rust", 6}, {"ruby", 7}, {"php", 8}, {"csharp", 9}, {"swift", 10}, {"dart", 11},
  }};
  for (const auto& [name, family] : kFamilies) {
    if (name == language) return family;
  }
  return 0;
}

bool is_type_kind(std::string_view node_type) {
  return node_type == "class" || node_type == "interface" || node_type == "type" || node_type == "module";
}

namespace {

bool is_script(std::string_view language) {
  return language == "javascript" || language == "typescript" || language == "tsx";
}

// A script function assigned to an object's property, `proto.handle =
// function`, but not to the module's exports (`exports.f =`).
bool script_signature_takes_receiver(std::string_view signature) {
  const std::size_t eq = signature.find('=');
  if (eq == std::string_view::npos || signature.substr(eq).starts_with("==")) return false;
  const std::string_view left = support::trim_unicode(signature.substr(0, eq));
  if (left.starts_with("exports.") || left.starts_with("module.exports") || left.find('.') == std::string_view::npos) {
    return false;
  }
  return std::all_of(left.begin(), left.end(),
                     [](char c) { return c == '.' || is_name_byte(static_cast<unsigned char>(c)); });
}

// Where a word stands alone in a text: no name byte right before or after it.
bool stands_alone(std::string_view text, std::size_t at, std::size_t length) {
  const bool before_ok = at == 0 || !is_name_byte(static_cast<unsigned char>(text[at - 1]));
  const bool after_ok = at + length >= text.size() || !is_name_byte(static_cast<unsigned char>(text[at + length]));
  return before_ok && after_ok;
}

// Rust `fn m(&self)`, `fn m(mut self: Box<Self>)`: the first parameter of the
// list after `fn name<..>` (not `pub(crate)` before it) is self.
bool rust_signature_takes_receiver(std::string_view signature) {
  std::size_t fn = std::string_view::npos;
  for (std::size_t at = signature.find("fn"); at != std::string_view::npos; at = signature.find("fn", at + 1)) {
    // A `fn` at the very end names nothing.
    if (at + 2 < signature.size() && stands_alone(signature, at, 2)) {
      fn = at + 2;
      break;
    }
  }
  if (fn == std::string_view::npos) return false;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = fn, depth = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0 && signature[i - 1] != '-') --depth;
    if (c == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return false;
  std::string_view first = signature.substr(open + 1);
  first = first.substr(0, std::min(first.find(','), first.find(')')));
  const std::size_t at = first.find("self");
  return at != std::string_view::npos && stands_alone(first, at, 4);
}

// Go `func (r *T) M`; Rust `fn m(&self)`; a script function assigned to an
// object's property.
bool signature_takes_receiver(std::string_view language, std::string_view signature) {
  signature = support::trim_unicode(signature);
  if (is_script(language)) return script_signature_takes_receiver(signature);
  if (language == "go") {
    if (!signature.starts_with("func")) return false;
    signature.remove_prefix(4);
    return support::trim_unicode(signature).starts_with("(");
  }
  if (language == "rust") return rust_signature_takes_receiver(signature);
  return false;
}

// rust: whether a function's head declares type or const parameters after
// its name (`fn parse<F: FromStr>(`); lifetimes alone (`fn f<'a>(`) take
// no type arguments.
bool rust_declares_type_parameters(std::string_view head) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = head.find("fn"); i != std::string_view::npos; i = head.find("fn", i + 1)) {
    if ((i == 0 || !is_name_byte(static_cast<unsigned char>(head[i - 1]))) && i + 2 < head.size() &&
        !is_name_byte(static_cast<unsigned char>(head[i + 2]))) {
      at = i + 2;
      break;
    }
  }
  if (at == std::string_view::npos) return false;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
  while (at < head.size() && is_name_byte(static_cast<unsigned char>(head[at]))) ++at;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\n')) ++at;
  if (at >= head.size() || head[at] != '<') return false;
  // Each parameter of the list at depth one: one not a lifetime is a type's.
  int depth = 0;
  bool item_start = true;
  for (std::size_t i = at; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '<') {
      if (++depth == 1) continue;
    } else if (c == '>' && head[i - 1] != '-') {
      if (--depth == 0) return false;
    } else if (c == ',' && depth == 1) {
      item_start = true;
      continue;
    }
    if (depth == 1 && item_start && c != ' ' && c != '\t' && c != '\n') {
      if (c != '\'') return true;
      item_start = false;
    }
  }
  return false;
}

// A script method written in an object literal (`{ remove(field) {} }`):
// its first line starts with its own name and its parameters.
bool script_object_method(std::string_view language, std::string_view name, std::string_view signature) {
  if (!is_script(language)) return false;
  std::string_view s = support::trim_unicode(signature);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view word : {"async ", "static ", "get ", "set ", "*"}) {
      if (s.starts_with(word)) {
        s = support::trim_unicode(s.substr(word.size()));
        again = true;
      }
    }
  }
  if (!s.starts_with(name)) return false;
  s = support::trim_unicode(s.substr(name.size()));
  return s.starts_with("(");
}

// A script getter or setter (`get size() {`, `static set level(v) {`).
bool script_accessor(std::string_view language, std::string_view name, std::string_view signature) {
  if (!is_script(language)) return false;
  std::string_view s = support::trim_unicode(signature);
  for (std::string_view word : {"public ", "private ", "protected ", "static ", "override "}) {
    if (s.starts_with(word)) s = support::trim_unicode(s.substr(word.size()));
  }
  if (!s.starts_with("get ") && !s.starts_with("set ")) return false;
  s = support::trim_unicode(s.substr(4));
  if (!s.starts_with(name)) return false;
  s = support::trim_unicode(s.substr(name.size()));
  return s.starts_with("(");
}

// rust: 1 for an item written without `pub` (or `pub(self)`), 2 for
// `pub(super)`, else 0.
std::uint8_t rust_private_item(std::string_view line) {
  line = support::trim_unicode(line);
  if (line.starts_with("pub(self)")) return 1;
  if (line.starts_with("pub(super)")) return 2;
  return line.starts_with("pub") && (line.size() == 3 || !is_name_byte(static_cast<unsigned char>(line[3]))) ? 0 : 1;
}

// A script member only its own class reaches: `private m() {`, `#m() {`.
bool script_private_member(std::string_view language, std::string_view name, std::string_view signature) {
  if (!is_script(language)) return false;
  const std::string_view s = support::trim_unicode(signature);
  return s.starts_with("private ") || s.starts_with("#") || name.starts_with("#");
}

// java: whether the head of method `name` writes `private` among the
// modifiers before the name (annotations included).
bool java_private_method(std::string_view name, std::string_view head) {
  std::size_t at = head.find(name);
  while (at != std::string_view::npos) {
    const std::size_t end = at + name.size();
    const bool starts = at == 0 || !is_name_byte(static_cast<unsigned char>(head[at - 1]));
    const std::string_view rest = support::trim_unicode(head.substr(end));
    if (starts && rest.starts_with("(")) break;
    at = head.find(name, end);
  }
  if (at == std::string_view::npos) return false;
  const std::string_view before = head.substr(0, at);
  for (std::size_t word = before.find("private"); word != std::string_view::npos;
       word = before.find("private", word + 1)) {
    const std::size_t end = word + 7;
    if ((word == 0 || !is_name_byte(static_cast<unsigned char>(before[word - 1]))) &&
        (end == before.size() || !is_name_byte(static_cast<unsigned char>(before[end])))) {
      return true;
    }
  }
  return false;
}

// A script class's static member (`static m() {`, `public static async
// m() {`): called on its class, never on an instance.
bool script_static_member(std::string_view language, std::string_view signature) {
  if (!is_script(language)) return false;
  std::string_view s = support::trim_unicode(signature);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view word : {"public ", "protected ", "private ", "override "}) {
      if (s.starts_with(word)) {
        s = support::trim_unicode(s.substr(word.size()));
        again = true;
      }
    }
  }
  return s.starts_with("static ");
}

// A c/c++ prototype comes from a bare declarator: its text starts with the
// name (or a pointer star), never with a return type.
bool is_c_prototype(std::string_view language, std::string_view name, std::optional<std::string_view> signature) {
  if (language != "c" && language != "cpp") return false;
  if (!signature) return false;
  std::string_view s = support::trim_unicode(*signature);
  while (!s.empty() && (s.front() == '*' || s.front() == '&' || s.front() == ' ')) s.remove_prefix(1);
  if (!s.starts_with(name)) return false;
  s.remove_prefix(name.size());
  s = support::trim_unicode(s);
  return s.starts_with("(") && s.find('{') == std::string_view::npos;
}

// c++: a friend function defined in its class (`friend bool operator==(..)
// {`): a function of the enclosing namespace, called bare, never on a
// receiver.
bool cpp_friend_definition(std::string_view language, std::optional<std::string_view> signature) {
  if ((language != "c" && language != "cpp") || !signature) return false;
  std::string_view text = *signature;
  if (!text.starts_with("friend")) return false;
  text.remove_prefix(6);
  return !text.empty() && (text.front() == ' ' || text.front() == '\t');
}

// rust: a function without a body (`fn split_at(self) -> (Self, Self);`).
bool rust_prototype(std::string_view line) {
  line = support::trim_unicode(line);
  return line.ends_with(";") && line.find('{') == std::string_view::npos;
}

std::span<const Candidate> names_in_path(const ProjectionContext& context, std::string_view path,
                                        std::string_view name) {
  const auto* by_name = find_in(resolution_index(context).by_path_and_name, path);
  const auto* list = by_name ? find_in(*by_name, name) : nullptr;
  return list ? std::span<const Candidate>(*list) : std::span<const Candidate>();
}

// Every definition named `name`, grouped by family and reachable kind.
const NameCandidates* named(const ProjectionContext& context, std::string_view name) {
  return find_in(resolution_index(context).by_name, name);
}

const SymbolScope* scope_of(const ProjectionContext& context, std::int64_t node_id) {
  return find_id(context.scope_by_node_id, node_id);
}

std::string_view name_of(const ProjectionContext& context, std::int64_t node_id) {
  const std::string* name = find_id(context.name_by_node_id, node_id);
  return name ? std::string_view(*name) : std::string_view();
}

std::string_view path_of(const ProjectionContext& context, std::int64_t node_id) {
  const std::string* path = node_path(context, node_id);
  return path ? std::string_view(*path) : std::string_view();
}

// The receiver type of a Go method's signature: `func (s *Server[T]) Run()`
// gives Server.
std::string_view go_receiver_type(std::string_view signature) {
  signature = support::trim_unicode(signature);
  if (!signature.starts_with("func")) return {};
  signature = support::trim_unicode(signature.substr(4));
  if (!signature.starts_with("(")) return {};
  const std::size_t close = signature.find(')');
  if (close == std::string_view::npos) return {};
  std::string_view inner = support::trim_unicode(signature.substr(1, close - 1));
  const std::size_t space = inner.find_last_of(" \t");
  if (space != std::string_view::npos) inner = inner.substr(space + 1);
  while (inner.starts_with("*")) inner.remove_prefix(1);
  if (const std::size_t open = inner.find('['); open != std::string_view::npos) inner = inner.substr(0, open);
  return is_name(inner) ? inner : std::string_view();
}

// The crate of a Rust file under tests/, benches/ or examples/: that folder
// and the file or folder inside it (tests/list for tests/list.rs and for
// tests/list/main.rs, tests/common for tests/common/mod.rs); empty for a
// file outside them. Such a folder inside a crate's src/ is a module of
// that crate (src/tests/mod.rs).
std::string_view rust_aux_crate_key(std::string_view path) {
  std::size_t best = std::string_view::npos;
  std::size_t best_size = 0;
  const std::size_t src = path.starts_with("src/") ? 0 : path.find("/src/");
  for (std::string_view dir : {"tests/", "benches/", "examples/"}) {
    for (std::size_t at = path.find(dir); at != std::string_view::npos; at = path.find(dir, at + 1)) {
      if (at != 0 && path[at - 1] != '/') continue;
      if (src != std::string_view::npos && at > src) break;
      if (at < best) {
        best = at;
        best_size = dir.size();
      }
      break;
    }
  }
  if (best == std::string_view::npos) return {};
  const std::size_t inside = best + best_size;
  const std::size_t slash = path.find('/', inside);
  if (slash != std::string_view::npos) return path.substr(0, slash);
  return path.ends_with(".rs") ? path.substr(0, path.size() - 3) : path;
}

// A path with a directory named tests, benches or examples.
bool in_rust_aux_dir(std::string_view path) { return !rust_aux_crate_key(path).empty(); }

// Set while one call of a Rust file is resolved. A file outside tests/,
// benches/ and examples/ never calls into those crates; a file inside them
// reaches its own crate there and the module folders the crate roots share
// (tests/common/), never another crate root (tests/a.rs into tests/b.rs)
// unless a `mod` of its own brings that file in.
struct RustCrateReach {
  bool skip_aux = false;
  const ProjectionContext* context = nullptr;
  const ImportScope* imports = nullptr;
  std::string_view caller_crate;  // rust_aux_crate_key of the caller's file
  std::int64_t caller = 0;        // the calling definition (or file) of a Rust call
  std::string_view caller_path;   // the calling file of a Rust call
};
thread_local RustCrateReach rust_crate_reach;

bool within(const ProjectionContext& context, std::int64_t node_id, std::int64_t container);

// rust: a function of an inherent impl written without `pub` is seen only
// in its module: its own file and the files of the modules below it; one
// written `pub(super)` in its parent module likewise.
bool rust_private_out_of_reach(const SymbolScope* scope, std::int64_t id) {
  const RustCrateReach& reach = rust_crate_reach;
  if (!scope || !scope->rust_private || !reach.context || reach.caller_path.empty()) return false;
  const std::string* target = node_path(*reach.context, id);
  if (!target || *target == reach.caller_path) return false;
  std::string dir = rust_module_dir(*target);
  if (dir.empty()) return false;
  if (scope->rust_private == 2) dir = std::string(support::path_folder(dir));
  if (dir.empty()) return false;
  return !(reach.caller_path.size() > dir.size() && reach.caller_path.starts_with(dir) &&
           reach.caller_path[dir.size()] == '/');
}

// rust: an item declared in a function body (a struct, its impls and their
// methods inside `fn deserialize`) is seen only inside that function.
bool rust_item_out_of_reach(const SymbolScope* scope) {
  const RustCrateReach& reach = rust_crate_reach;
  return scope && scope->in_function != 0 && reach.caller != 0 && reach.context &&
         scope->language_family == language_family("rust") &&
         !within(*reach.context, reach.caller, scope->in_function);
}

// Whether an aux-crate key names a crate root: a file directly in the
// folder, or a folder with its own main.rs.
bool rust_aux_crate_root(const ProjectionContext& context, std::string_view key) {
  const std::string k(key);
  return context.file_node_by_path.count(k + ".rs") || context.file_node_by_path.count(k + "/main.rs");
}

// Whether the definition `id`, in a Rust file under tests/, benches/ or
// examples/, is in reach of the call being resolved.
bool rust_aux_target_in_reach(std::int64_t id) {
  const RustCrateReach& reach = rust_crate_reach;
  if (reach.skip_aux) return false;
  if (!reach.context || reach.caller_crate.empty()) return true;
  const std::string* target = node_path(*reach.context, id);
  if (!target) return true;
  const std::string_view key = rust_aux_crate_key(*target);
  if (key.empty() || key == reach.caller_crate) return true;
  if (reach.imports && find_in(reach.imports->imported_paths, *target)) return true;
  return !rust_aux_crate_root(*reach.context, key);
}

// A Rust path into the standard library (`std`, `core::task`, `alloc::vec`).
bool rust_library_path(std::string_view path) {
  if (path.starts_with("::")) path.remove_prefix(2);  // `::std::slice::Iter`
  for (std::string_view root : {"std", "core", "alloc"}) {
    if (path == root || (path.starts_with(root) && path.substr(root.size()).starts_with("::"))) return true;
  }
  return false;
}

// java: the number of arguments of the call being resolved, -1 when not
// known; a method whose parameters cannot take them is not the one called
// (of a class's overloads, those the count rules out).
thread_local int java_call_arguments = -1;

// go: the folder of the file whose call is being resolved; empty for
// other languages and for a file at the root.
thread_local std::string_view go_caller_folder;

bool java_arguments_rule_out(const SymbolScope* scope) {
  const int arguments = java_call_arguments;
  if (arguments < 0 || !scope || scope->java_parameters < 0 || scope->is_type) return false;
  if (scope->java_varargs) return arguments < scope->java_parameters - 1;
  return arguments != scope->java_parameters;
}

// Collects matches; a c prototype counts only when no definition matched.
// Only a unique match is used, so each list keeps at most two distinct ids
// and collecting stops once two definitions are in: nothing found after
// that changes the outcome.
struct Matches {
  std::vector<std::int64_t> definitions;
  std::vector<std::int64_t> declarations;
  // ruby: a reader or writer an `attr_*` line defines answers only where a
  // method of the class would: in the class itself and in what includes or
  // inherits it. Elsewhere (a namesake looked up by name alone) it is
  // another object's field and no candidate.
  bool ruby_accessors_in_reach = false;
  bool empty() const { return definitions.empty() && declarations.empty(); }
  bool decided() const { return definitions.size() >= 2; }
  void add(const SymbolScope* scope, std::int64_t id) {
    if (scope && scope->in_rust_aux_crate && !rust_aux_target_in_reach(id)) return;
    if (rust_item_out_of_reach(scope)) return;
    if (rust_private_out_of_reach(scope, id)) return;
    if (java_arguments_rule_out(scope)) return;
    if (scope && scope->ruby_accessor && !ruby_accessors_in_reach) return;
    auto& list = scope && scope->is_declaration ? declarations : definitions;
    if (list.size() >= 2) return;
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  void add(const Candidate& candidate) { add(&candidate.scope, candidate.node_id); }
  void add(const ProjectionContext& context, std::int64_t id) { add(scope_of(context, id), id); }
  std::optional<std::int64_t> unique() const {
    if (definitions.size() == 1) return definitions.front();
    if (definitions.empty() && declarations.size() == 1) return declarations.front();
    return std::nullopt;
  }
};

// Adds the candidates `pred` accepts, until the outcome is decided.
template <class Pred>
void collect(std::span<const Candidate> candidates, Matches& out, Pred pred) {
  for (const Candidate& candidate : candidates) {
    if (out.decided()) return;
    if (pred(candidate)) out.add(candidate);
  }
}

// Members named `name` of every class, type or module named like `type` in
// `path`: a class reopened or split over a file counts as one.
void members_named(const ProjectionContext& context, std::string_view path, std::string_view type_name,
                   std::string_view name, Matches& out) {
  const bool accessors = std::exchange(out.ruby_accessors_in_reach, true);
  collect(names_in_path(context, path, name), out, [&](const Candidate& c) {
    return c.scope.member_of != 0 && c.member_of_name == type_name;
  });
  out.ruby_accessors_in_reach = accessors;
}

std::optional<ResolvedCall> found(std::optional<std::int64_t> id, double confidence, std::string_view source) {
  if (!id) return std::nullopt;
  return ResolvedCall{*id, confidence, source};
}

// The class a call's source sits in: the source itself when it is a type.
std::int64_t enclosing_type_of(const ProjectionContext& context, std::int64_t source_node_id) {
  const SymbolScope* scope = scope_of(context, source_node_id);
  if (!scope) return 0;
  if (scope->is_type) return source_node_id;
  return scope->inside_type;
}

std::vector<std::int64_t> types_named(const ProjectionContext& context, std::string_view type_name,
                                      std::uint8_t family, const ImportScope::Bound* bound);

// python: the classes of the repository that the classes a file imports by
// name inherit from (by the bases' names, a few levels up); an instance of
// an imported class has their methods too.
const std::vector<std::int64_t>& python_visible_type_bases(const ProjectionContext& context,
                                                           const ImportScope& imports) {
  if (imports.visible_type_bases) return *imports.visible_type_bases;
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen(imports.visible_types.begin(), imports.visible_types.end());
  std::vector<std::int64_t> level = imports.visible_types;
  const std::uint8_t family = language_family("python");
  for (int depth = 0; depth < 8 && !level.empty() && out.size() < 256; ++depth) {
    std::vector<std::int64_t> next;
    for (std::int64_t type : level) {
      const auto* bases = find_id(context.bases_by_type_node, type);
      if (!bases) continue;
      for (const std::string& base : *bases) {
        for (std::int64_t id : types_named(context, base.substr(base.rfind('.') + 1), family, nullptr)) {
          if (out.size() < 256 && seen.insert(id).second) {
            out.push_back(id);
            next.push_back(id);
          }
        }
      }
    }
    level = std::move(next);
  }
  std::sort(out.begin(), out.end());
  imports.visible_type_bases = std::move(out);
  return *imports.visible_type_bases;
}

// Whether a method in `candidate` is within reach of a call on another
// receiver in `path`: always, except in module-scoped languages, where it
// must be the file itself, a file it imports, or (Go) a file of its
// package directory. A receiver's class is unknown, so a method of a file
// the caller never imports is more likely a library type's namesake.
struct Reach {
  const ProjectionContext& context;
  std::string_view path;
  std::string_view language;
  const ImportScope& imports;
  // python: also the classes of the modules the file imports names from.
  bool named_modules = false;
  bool operator()(const Candidate& c) const {
    const bool c_family = language == "c" || language == "cpp";
    if (!module_scoped(language) && !c_family) return true;
    const std::string_view candidate = candidate_path(context, c);
    if (candidate == path) return true;
    if (c_family) return find_in(imports.visible_paths, candidate) != nullptr;  // what the file includes
    // go: a _test.go file is built with its package's tests only.
    if (language == "go" && candidate.ends_with("_test.go") && !path.ends_with("_test.go")) return false;
    if (language == "go" && support::path_folder(candidate) == support::path_folder(path) && candidate.ends_with(".go")) return true;
    if (find_in(imports.visible_paths, candidate)) return true;
    if (named_modules && c.scope.member_of && find_in(imports.imported_paths, candidate)) return true;
    if (!c.scope.member_of || imports.visible_types.empty()) return false;
    if (std::find(imports.visible_types.begin(), imports.visible_types.end(), c.scope.member_of) !=
        imports.visible_types.end()) {
      return true;
    }
    if (language != "python") return false;
    const std::vector<std::int64_t>& bases = python_visible_type_bases(context, imports);
    return std::binary_search(bases.begin(), bases.end(), c.scope.member_of);
  }
};

// Methods of the language's own built-in types (lists, strings, maps,
// promises, options): a call of one on an unknown receiver is far more
// often the built-in than a repository namesake.
bool builtin_method_name(std::string_view language, std::string_view name) {
  static constexpr std::string_view kPython[] = {
      "add",        "append",  "clear",   "copy",      "count",      "decode",  "discard", "encode", "endswith",
      "extend",     "find",    "format",  "get",       "index",      "insert",  "items",   "join",   "keys",
      "lower",      "lstrip",  "pop",     "popitem",   "read",       "readline", "remove", "replace", "reverse",
      "rfind",      "rsplit",  "rstrip",  "setdefault", "sort",      "split",   "splitlines", "startswith",
      "strip",      "update",  "upper",   "values",    "write",      "close",   "isspace", "isdigit", "isalpha",
      // files and streams
      "seek",       "tell",    "flush",   "readlines", "writelines",
      // sets
      "union",      "intersection", "difference", "symmetric_difference", "issubset", "issuperset", "isdisjoint"};
  static constexpr std::string_view kScript[] = {
      "push",    "pop",     "shift",   "unshift", "slice",    "splice",  "concat",   "join",    "map",
      "filter",  "reduce",  "forEach", "indexOf", "includes", "find",    "some",     "every",   "keys",
      "values",  "entries", "then",    "catch",   "finally",  "call",    "apply",    "bind",    "toString",
      "replace", "split",   "trim",    "match",   "test",     "get",     "set",      "has",     "delete",
      "add",     "clear",   "emit",    "on",      "hasOwnProperty"};
  static constexpr std::string_view kRust[] = {
      "push",   "pop",   "len",    "is_empty", "iter",   "iter_mut", "into_iter", "clone", "unwrap", "expect",
      "map",    "get",   "insert", "remove",   "contains", "extend", "collect",   "as_ref", "to_string", "next",
      "as_str", "push_str", "join", "split",  "trim",   "ok",       "err",       "and_then", "unwrap_or", "fmt",
      "is_none", "is_some", "as_mut", "borrow", "borrow_mut", "unwrap_or_else", "unwrap_or_default", "map_err",
      // atomics, locks and cells, and the bytes crate's buffers
      "load", "store", "swap", "fetch_add", "fetch_sub", "fetch_or", "fetch_and", "compare_exchange",
      "compare_exchange_weak", "lock", "try_lock", "take", "replace", "has_remaining", "remaining", "advance",
      "chunk", "put_slice",
      // double-ended queues
      "push_back"};
  static constexpr std::string_view kCpp[] = {
      "begin", "end",   "size", "empty", "data", "push_back", "reserve", "resize", "find", "insert",
      "erase", "clear", "get",  "at",    "front", "back",     "count",   "swap",   "c_str", "append"};
  // Object, Kernel, Enumerable, Array, Hash, String, IO, Integer, Proc
  // and MatchData.
  static constexpr std::string_view kRuby[] = {
      "to_s",      "to_sym",    "to_i",       "to_a",        "to_h",        "to_proc",      "inspect",  "dup",
      "clone",     "freeze",    "frozen?",    "nil?",        "is_a?",       "kind_of?",     "instance_of?",
      "respond_to?", "send",    "public_send", "tap",        "then",        "hash",         "eql?",     "equal?",
      "instance_variable_get",  "instance_variable_set",     "instance_eval", "class_eval", "const_get",
      "define_method", "extend", "object_id", "call",       "arity",
      "each",      "each_with_index", "each_with_object", "each_pair", "each_key", "each_value", "each_line",
      "map",       "collect",   "flat_map",   "select",      "filter",      "reject",       "find",     "detect",
      "find_index", "include?", "any?",       "all?",        "none?",       "count",        "size",     "length",
      "empty?",    "first",     "last",       "push",        "pop",         "shift",        "unshift",  "concat",
      "compact",   "flatten",   "uniq",       "sort",        "sort_by",     "min",          "max",      "min_by",
      "max_by",    "sum",       "reduce",     "inject",      "group_by",    "partition",    "zip",      "join",
      "reverse",   "index",     "slice",      "delete",      "delete_if",   "keep_if",      "take",     "drop",
      "keys",      "values",    "values_at",  "key?",        "has_key?",    "has_value?",   "fetch",    "dig",
      "merge",     "merge!",    "update",     "store",       "transform_values", "transform_keys", "replace",
      "clear",     "insert",    "split",      "strip",       "lstrip",      "rstrip",       "chomp",    "chop",
      "sub",       "gsub",      "sub!",       "gsub!",       "match",       "match?",       "scan",     "tr",
      "downcase",  "upcase",    "capitalize", "start_with?", "end_with?",   "bytesize",     "bytes",    "chars",
      "lines",     "encode",    "force_encoding", "encoding", "valid_encoding?", "unpack",  "unpack1",  "pack",
      "ljust",     "rjust",     "center",     "ord",         "chr",         "read",         "write",    "close",
      "closed?",   "gets",      "puts",       "print",       "flush",       "rewind",       "seek",     "eof?",
      "binmode",   "times",     "abs",        "round",       "floor",       "ceil",         "zero?",    "succ",
      "captures",  "pre_match", "post_match"};
  // Kotlin's collections, maps, strings and Any.
  static constexpr std::string_view kKotlin[] = {
      "isEmpty",   "isNotEmpty", "isNullOrEmpty", "isBlank",  "isNotBlank", "isNullOrBlank", "size",     "get",
      "set",       "add",        "addAll",        "remove",   "removeAt",   "removeAll",     "retainAll", "clear",
      "contains",  "containsKey", "containsValue", "containsAll", "indexOf", "lastIndexOf",   "forEach",  "forEachIndexed",
      "map",       "mapNotNull", "mapIndexed",    "flatMap",  "filter",     "filterNot",     "filterIsInstance",
      "first",     "firstOrNull", "last",         "lastOrNull", "find",     "any",           "all",      "none",
      "count",     "sumOf",      "sorted",        "sortedBy", "reversed",   "toList",        "toMutableList",
      "toSet",     "toMutableSet", "toMap",       "toString", "equals",     "hashCode",      "getOrNull", "getOrElse",
      "getOrPut",  "put",        "putAll",        "joinToString", "split",  "trim",          "substring", "startsWith",
      "endsWith",  "lowercase",  "uppercase",     "toInt",    "toLong",     "toFloat",       "toDouble", "coerceIn",
      "coerceAtLeast", "coerceAtMost", "iterator", "hasNext", "next",       "orEmpty",       "withIndex"};
  auto in = [&](auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
  if (language == "ruby") return in(kRuby);
  if (language == "kotlin") return in(kKotlin);
  if (language == "python") return in(kPython);
  if (language == "c" || language == "cpp") return in(kCpp);
  if (language == "javascript" || language == "typescript" || language == "tsx") return in(kScript);
  if (language == "rust") return in(kRust);
  return false;
}

// rust: the methods of std's Iterator trait.
bool rust_iterator_method(std::string_view name) {
  static constexpr std::string_view kIterator[] = {
      "all",       "any",       "sum",         "product",    "rev",        "min",      "max",        "min_by",
      "max_by",    "min_by_key", "max_by_key", "count",      "fold",       "filter",   "filter_map", "flat_map",
      "flatten",   "map",       "zip",         "enumerate",  "skip",       "take",     "chain",      "cloned",
      "copied",    "position",  "rposition",   "find",       "find_map",   "for_each", "collect",    "last",
      "nth",       "step_by",   "inspect",     "partial_cmp", "cmp",       "eq",       "ne",         "lt",
      "le",        "gt",        "ge",          "peekable",   "scan",       "take_while", "skip_while", "map_while",
      "fuse",      "unzip",     "partition",   "try_fold",   "try_for_each", "reduce", "cycle",      "by_ref",
      "next",      "size_hint"};
  return std::find(std::begin(kIterator), std::end(kIterator), name) != std::end(kIterator);
}

// rust: a receiver written as one of std's iterators: a range in
// parentheses (`(0..n)`), or a chain from a collection's `iter()`,
// `into_iter()`, `windows(2)` and the like through Iterator methods
// (`v.iter().map(f)`).
bool rust_std_iterator(std::string_view receiver) {
  static constexpr std::string_view kSources[] = {
      "iter",  "iter_mut", "into_iter", "windows", "chunks", "chunks_exact", "chars", "char_indices",
      "bytes", "lines",    "split_whitespace", "keys", "values", "values_mut", "drain"};
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (int step = 0; step < 16; ++step) {
    receiver = support::trim_unicode(receiver);
    if (receiver.empty() || receiver.back() != ')') return false;
    // The bracket that opens the last group.
    std::size_t open = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = receiver.size(); i-- > 0;) {
      const char c = receiver[i];
      if (c == ')' || c == ']') ++depth;
      if ((c == '(' || c == '[') && --depth == 0) {
        open = i;
        break;
      }
    }
    if (open == std::string_view::npos) return false;
    if (open == 0) return receiver.find("..") != std::string_view::npos;
    std::size_t start = open;
    while (start > 0 && name_char(receiver[start - 1])) --start;
    if (start == open || start == 0 || receiver[start - 1] != '.') return false;
    const std::string_view name = receiver.substr(start, open - start);
    if (std::find(std::begin(kSources), std::end(kSources), name) != std::end(kSources)) return true;
    if (!rust_iterator_method(name)) return false;
    receiver = receiver.substr(0, start - 1);
  }
  return false;
}

// rust: names std's types and traits define for methods (Option, Result,
// slices, Vec, maps, strings, std's traits): on a receiver of unknown type
// such a call is std's far more often than a repository trait's.
bool rust_std_method(std::string_view name) {
  static constexpr std::string_view kStd[] = {
      // Option and Result
      "and", "or", "or_else", "xor", "filter", "flatten", "zip", "map_or", "map_or_else", "ok_or", "ok_or_else",
      "as_deref", "as_deref_mut", "is_ok", "is_err", "get_or_insert", "get_or_insert_with", "transpose", "copied",
      "cloned", "unwrap_unchecked", "expect_err", "unwrap_err", "inspect",
      // slices, Vec, VecDeque
      "first", "first_mut", "last", "last_mut", "get_mut", "split_at", "split_at_mut", "split_first", "split_last",
      "split_off", "truncate", "clear", "drain", "retain", "dedup", "sort", "sort_by", "sort_by_key", "sort_unstable",
      "sort_unstable_by", "sort_unstable_by_key", "reverse", "binary_search", "binary_search_by", "to_vec",
      "as_slice", "as_mut_slice", "as_ptr", "as_mut_ptr", "resize", "reserve", "capacity", "fill", "copy_from_slice",
      "clone_from_slice", "extend_from_slice", "starts_with", "ends_with", "concat", "rsplit", "splitn", "chunks",
      "chunks_mut", "chunks_exact", "rchunks", "windows", "rotate_left", "rotate_right", "push_front", "pop_front",
      "pop_back", "front", "back", "shrink_to_fit", "with_capacity", "into_boxed_slice",
      // maps and sets
      "entry", "or_insert", "or_insert_with", "or_default", "contains_key", "keys", "values", "values_mut",
      "get_key_value", "key", "union", "intersection", "difference",
      // strings and chars
      "chars", "bytes", "lines", "to_lowercase", "to_uppercase", "parse", "find", "rfind", "trim_start", "trim_end",
      "to_owned", "char_indices", "split_whitespace", "is_char_boundary", "as_bytes", "format",
      // std's traits
      "clone_from", "into", "from", "try_into", "try_from", "deref", "deref_mut", "drop", "poll", "poll_next",
      "next_back", "eq", "ne", "cmp", "partial_cmp", "hash", "default", "index", "index_mut", "add", "sub", "mul",
      "div", "rem", "neg", "not", "write", "write_all", "write_str", "write_fmt", "read", "read_exact", "flush",
      "call", "call_mut", "call_once", "from_iter", "size_hint", "wake", "wake_by_ref", "min", "max", "sum",
      "product", "count", "fold", "for_each", "reduce", "rev", "len", "with", "set", "new", "offset", "add_assign",
      "send", "recv", "try_recv", "try_send", "spawn", "wait", "notify_one", "notify_all", "read_to_end",
      "read_to_string", "poll_read", "poll_write", "poll_flush", "poll_shutdown", "poll_ready", "start_send",
      "poll_close", "type_id", "description", "source"};
  return std::find(std::begin(kStd), std::end(kStd), name) != std::end(kStd);
}

// rust: a trait named like one of std's (a documentation stand-in for
// `AsRawHandle`): on a receiver of unknown type the call is std's.
bool rust_std_trait_name(std::string_view name) {
  static constexpr std::string_view kStdTraits[] = {
      "AsRawHandle", "AsRawFd", "AsRawSocket", "IntoRawFd", "IntoRawHandle", "IntoRawSocket", "FromRawFd",
      "FromRawHandle", "FromRawSocket", "AsFd", "AsHandle", "AsSocket", "Read", "Write", "Seek", "BufRead",
      "Iterator", "Future", "Hasher", "Error", "Wake", "Display", "Debug", "Default", "Clone", "Drop", "Deref",
      "DerefMut", "ToOwned", "ToString", "Borrow", "BorrowMut", "AsRef", "AsMut", "From", "Into", "TryFrom",
      "TryInto", "FromStr", "PartialEq", "Eq", "PartialOrd", "Ord", "Hash", "IntoIterator", "FromIterator",
      "Extend", "Index", "IndexMut"};
  // `fmt::Write`, `std::io::Read`, `Borrow<str>`: by the path's last segment.
  name = name.substr(0, name.find('<'));
  if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) name.remove_prefix(colons + 2);
  return std::find(std::begin(kStdTraits), std::end(kStdTraits), name) != std::end(kStdTraits);
}

// rust: one of std's primitive types, by name.
bool rust_primitive_name(std::string_view type) {
  static constexpr std::string_view kPrimitives[] = {"bool", "char", "str",  "u8",   "u16",  "u32",   "u64",
                                                     "u128", "usize", "i8",  "i16",  "i32",  "i64",   "i128",
                                                     "isize", "f32",  "f64"};
  return std::find(std::begin(kPrimitives), std::end(kPrimitives), type) != std::end(kPrimitives);
}

// rust: a trait's methods are callable on a primitive only where the trait
// is in scope: the caller's file declares it, a `use` names it (a glob
// may), or the file imports the trait's module whole. `f.to_bits()` on an
// f64 in a file that never names the crate's private `Float` is the f64's
// own method. (A trait object or a bounded type parameter has its trait's
// methods wherever it is.)
bool rust_trait_out_of_scope(std::string_view trait, std::int64_t declared_in) {
  const RustCrateReach& reach = rust_crate_reach;
  if (!reach.context || !reach.imports || reach.caller_path.empty()) return false;
  const ImportScope& imports = *reach.imports;
  if (imports.glob_use) return false;
  const std::string* where = node_path(*reach.context, declared_in);
  if (!where || *where == reach.caller_path || find_in(imports.visible_paths, *where)) return false;
  trait = trait.substr(0, trait.find('<'));
  if (const std::size_t colons = trait.rfind("::"); colons != std::string_view::npos) trait.remove_prefix(colons + 2);
  return !find_in(imports.by_name, trait) && !find_in(imports.crate_names, trait);
}

// rust: the method a call on a receiver of unknown type names when every
// Rust definition of that name belongs to one trait: declared in `trait T`
// (with or without a body) or written in an `impl T for X`. The trait's own
// declaration is the target; an inherent method, a free function or a
// second trait of that name leaves the call unresolved.
std::optional<ResolvedCall> one_trait_method(const ProjectionContext& context, std::string_view name) {
  if (builtin_method_name("rust", name) || rust_iterator_method(name) || rust_std_method(name)) return std::nullopt;
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return std::nullopt;
  std::string_view trait;
  Matches declared;
  // Whether the trait is implemented, and only for std's primitives.
  bool primitives_only = true;
  bool implemented = false;
  for (const Candidate& c : candidates->of_family(language_family("rust"))) {
    std::string_view owner = c.trait;
    if (!owner.empty()) {
      implemented = true;
      primitives_only = primitives_only && rust_primitive_name(c.receiver);
    }
    if (c.scope.is_type) return std::nullopt;
    if (owner.empty() && c.scope.member_of != 0) {
      const SymbolScope* parent = scope_of(context, c.scope.member_of);
      if (!parent || parent->is_module) return std::nullopt;
      owner = c.member_of_name;
      declared.add(c);
    }
    if (owner.empty() || (!trait.empty() && owner != trait)) return std::nullopt;
    trait = owner;
  }
  // Two traits of one name (in two crates) declare it twice.
  if (rust_std_trait_name(trait)) return std::nullopt;
  if (declared.definitions.size() + declared.declarations.size() != 1) return std::nullopt;
  std::optional<ResolvedCall> hit = found(declared.unique(), kNameConfidence, kNameSource);
  // An extension trait of std's primitives reaches a value of unknown type
  // only where it is in scope.
  if (hit && implemented && primitives_only && rust_trait_out_of_scope(trait, hit->node_id)) return std::nullopt;
  return hit;
}

bool repository_type(const ProjectionContext& context, std::uint8_t family, std::string_view name);

// rust: whether a written type names a type of the repository anywhere
// in it (`Vec<Span>`), or `Self`.
bool rust_names_repository_type(const ProjectionContext& context, std::string_view written) {
  for (std::string_view name : names_in_written_type(written)) {
    if (name == "Self" || repository_type(context, language_family("rust"), name)) return true;
  }
  return false;
}

// rust: a function of a trait's body or of an `impl Trait for T`.
bool rust_trait_method(const ProjectionContext& context, std::int64_t node_id) {
  if (find_id(context.trait_by_node_id, node_id)) return true;
  const SymbolScope* scope = scope_of(context, node_id);
  const SymbolScope* owner = scope && scope->member_of ? scope_of(context, scope->member_of) : nullptr;
  return owner && owner->is_type && !owner->is_module;
}

// The repository's one method of that name (of the caller's language
// family); `anywhere` lifts the reach limit, for methods a class inherits.
// The impl a rust `self.m()` call sits in: `impl T` or `impl Trait for T`.
struct RustSelf {
  std::string_view type;
  std::string_view trait;  // empty for `impl T`
};

// With `self_impl`, only a method of an impl of the same type, or the
// impl's trait's own, is one the call can reach.
std::optional<ResolvedCall> any_method(const ProjectionContext& context, const Reach& reach, std::string_view name,
                                       bool anywhere = false, std::optional<RustSelf> self_impl = std::nullopt) {
  Matches matches;
  if (const NameCandidates* candidates = named(context, name)) {
    collect(candidates->of(language_family(reach.language), Reachable::method), matches, [&](const Candidate& c) {
      if (self_impl && c.receiver != self_impl->type &&
          !(c.receiver.empty() && !self_impl->trait.empty() && c.member_of_name == self_impl->trait)) {
        return false;
      }
      return anywhere || reach(c);
    });
  }
  // rust: a trait's prototype beside one method: that method only when it
  // implements that trait (else a call of the name may be either).
  if (reach.language == "rust" && matches.definitions.size() == 1 && !matches.declarations.empty()) {
    const std::string* trait = find_id(context.trait_by_node_id, matches.definitions.front());
    for (std::int64_t declaration : matches.declarations) {
      const SymbolScope* scope = scope_of(context, declaration);
      const std::string* owner = scope ? find_id(context.name_by_node_id, scope->member_of) : nullptr;
      if (!trait || !owner || *owner != *trait) return std::nullopt;
    }
  }
  // rust: the one method of that name implements a trait of std's (`impl
  // IntoRawFd for TcpSocket`): on a receiver of unknown type it is as likely
  // any other type's impl of that trait.
  if (reach.language == "rust" && matches.definitions.size() == 1 && matches.declarations.empty()) {
    const std::string* trait = find_id(context.trait_by_node_id, matches.definitions.front());
    if (trait && rust_std_trait_name(*trait)) return std::nullopt;
  }
  if (reach.language == "rust" && matches.definitions.empty() && matches.declarations.size() == 1) {
    const SymbolScope* scope = scope_of(context, matches.declarations.front());
    const std::string* owner = scope ? find_id(context.name_by_node_id, scope->member_of) : nullptr;
    if (owner && rust_std_trait_name(*owner)) return std::nullopt;
  }
  return found(matches.unique(), kNameConfidence, kNameSource);
}

// Whether any method of the name is in reach, unique or not.
bool method_in_reach(const ProjectionContext& context, const Reach& reach, std::string_view name) {
  Matches matches;
  if (const NameCandidates* candidates = named(context, name)) {
    collect(candidates->of(language_family(reach.language), Reachable::method), matches,
            [&](const Candidate& c) { return reach(c); });
  }
  return !matches.empty();
}

// Rust: the functions of an `impl T` in the files that define the chosen
// types T, before those of namesakes elsewhere.
void rust_impl_members_beside(const ProjectionContext& context, const std::vector<std::int64_t>& types,
                              std::string_view name, Matches& matches) {
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return;
  for (std::int64_t type : types) {
    const std::string_view type_name = name_of(context, type);
    const std::string_view type_path = path_of(context, type);
    collect(candidates->of_family(language_family("rust")), matches, [&](const Candidate& c) {
      return c.receiver == type_name && candidate_path(context, c) == type_path;
    });
  }
}

// Members of the classes, types or modules named `type_name`; for Rust and
// Go, whose methods sit outside the type, the free functions of the files
// that define it.
// `all_named_like_first`: `types` is every type of the repository with that
// name (not a chosen few).
void members_of_named_types(const ProjectionContext& context, const std::vector<std::int64_t>& types,
                            std::string_view name, bool all_named_like_first, Matches& matches) {
  if (all_named_like_first) {
    // Every type of that name: a member's class sits in the member's own
    // file, so the members are the symbols named `name` whose class is named
    // like the types. Walking the symbols of that name instead of the files
    // of the types keeps a name such as `std` (a namespace in thousands of
    // headers) from costing a pass over every one of them per call.
    const std::string_view type_name = types.empty() ? std::string_view() : name_of(context, types.front());
    if (const NameCandidates* candidates = named(context, name)) {
      collect(candidates->items, matches, [&](const Candidate& c) {
        return c.scope.member_of != 0 && c.member_of_name == type_name;
      });
    }
  } else {
    std::unordered_set<std::string_view> seen_paths;
    for (std::int64_t type : types) {
      const std::string_view path = path_of(context, type);
      if (!seen_paths.insert(path).second) continue;
      members_named(context, path, name_of(context, type), name, matches);
    }
  }
  // Rust: the functions of an `impl T` in any file.
  const std::uint8_t rust = language_family("rust");
  const SymbolScope* first = types.empty() ? nullptr : scope_of(context, types.front());
  if (matches.empty() && first && first->language_family == rust) {
    if (!all_named_like_first) rust_impl_members_beside(context, types, name, matches);
    const std::string_view type_name = name_of(context, types.front());
    if (const NameCandidates* candidates = named(context, name); candidates && matches.empty()) {
      collect(candidates->of_family(rust), matches, [&](const Candidate& c) { return c.receiver == type_name; });
    }
  }
  if (matches.definitions.empty() && matches.declarations.empty()) {
    for (std::int64_t type : types) {
      const std::string_view path = path_of(context, type);
      if (!path.ends_with(".rs") && !path.ends_with(".go")) continue;
      // rust: a function of an impl of another type of the file
      // (`GlobOptions::default` beside a derived `Tokens::default()`) is
      // that type's.
      const std::string_view type_name = name_of(context, type);
      const bool rust_file = path.ends_with(".rs");
      collect(names_in_path(context, path, name), matches, [&](const Candidate& c) {
        return c.scope.member_of == 0 && !c.scope.is_type &&
               !(rust_file && !c.receiver.empty() && c.receiver != type_name);
      });
    }
  }
}


void in_bound_import(const ProjectionContext& context, const ImportScope::Bound& bound, std::string_view name,
                     bool script, Matches& matches) {
  if (bound.type_node) return members_of_named_types(context, {bound.type_node}, name, false, matches);
  static const std::uint8_t go_family = language_family("go");
  for (const std::string& path : bound.paths) {
    collect(names_in_path(context, path, name), matches, [script](const Candidate& c) {
      // A script function declared inside another function's body is no
      // property of the module.
      if (script && c.scope.in_function != 0 && c.scope.member_of == 0) return false;
      // go: `pkg.F` names a function of the package, never a method.
      if (c.scope.language_family == go_family && c.scope.is_method) return false;
      return c.scope.member_of == 0 || !c.scope.is_method;
    });
  }
}

// Whether `node_id` is `container` or defined inside it.
bool within(const ProjectionContext& context, std::int64_t node_id, std::int64_t container) {
  for (int depth = 0; node_id != 0 && depth < 256; ++depth) {
    if (node_id == container) return true;
    const SymbolScope* scope = scope_of(context, node_id);
    if (!scope) return false;
    node_id = scope->parent;
  }
  return false;
}

void own_members(const ProjectionContext& context, std::string_view language, std::string_view type_name,
                 std::string_view name, Matches& out);

// The class of a c++ method defined out of line (`btree<P>::clear` gives
// btree); empty for any other source.
std::string_view out_of_line_class(const ProjectionContext& context, std::string_view language,
                                   std::int64_t source_node_id) {
  if (language != "cpp" && language != "c") return {};
  return out_of_line_class_name(name_of(context, source_node_id));
}

// The whole path of the nested class (`A::B`, not `A<T>::B<U>`) whose
// method defined out of line `source_node_id` is, when the repository has
// a class of that name; else empty.
std::string out_of_line_nested_class(const ProjectionContext& context, std::int64_t source_node_id) {
  std::string path = out_of_line_class_path(name_of(context, source_node_id));
  if (path.find("::") == std::string::npos || !find_in(context.type_nodes_by_exact_name, path)) return {};
  return path;
}

struct WrittenTypeCall {
  std::optional<ResolvedCall> hit;
  bool repository_type = false;  // the written type names a type of the repository
  bool no_member = false;        // ... which has no member of that name, nor its bases
  bool outside_base = false;     // ... and names a base the repository does not show
};

WrittenTypeCall on_written_type(const ProjectionContext& context, std::string_view language,
                                const ImportScope& imports, std::string_view written, std::string_view name);

// A c or c++ call of `name` on the class its source belongs to (a bare call
// or `this->name`): the class around the source (a namespace is none), or
// the class of a method defined out of line. The class's members in the
// file first, then its members anywhere and its bases'. `claimed`: the
// class or a base has a member of that name, so the call binds there or
// nowhere (an overload set stays unresolved rather than reaching a
// namesake).
struct OwnClassCall {
  std::optional<ResolvedCall> hit;
  bool claimed = false;
  // The class has no member of that name but a base of another library,
  // whose member the call is.
  bool outside_base = false;
};

OwnClassCall on_own_class(const ProjectionContext& context, std::string_view path, std::string_view language,
                          const ImportScope& imports, std::int64_t source_node_id, std::string_view name) {
  std::string_view type_name = out_of_line_class(context, language, source_node_id);
  // A class nested in another and defined outside it (`class A::B {`) is
  // named by its whole path, which its methods defined out of line give.
  const std::string nested = type_name.empty() ? std::string() : out_of_line_nested_class(context, source_node_id);
  if (!nested.empty()) type_name = nested;
  // A test body's fixture: the class its first argument writes.
  if (type_name.empty() && language == "cpp") {
    if (const std::string* fixture = find_id(context.receiver_by_node_id, source_node_id)) type_name = *fixture;
  }
  if (type_name.empty()) {
    const std::int64_t type = enclosing_type_of(context, source_node_id);
    const SymbolScope* scope = type ? scope_of(context, type) : nullptr;
    if (!scope || scope->is_module) return {};
    Matches local;
    members_named(context, path, name_of(context, type), name, local);
    if (!local.empty()) return {found(local.unique(), kIntraFileConfidence, kIntraFileSource), true};
    type_name = name_of(context, type);
    // A class nested in others (`Outer::Inner`): its members defined out
    // of line by the whole path, before any namesake class's.
    std::string whole(type_name);
    for (const SymbolScope* outer = scope; outer && outer->inside_type != 0 && whole.size() < 512;) {
      const std::int64_t id = outer->inside_type;
      outer = scope_of(context, id);
      if (!outer || outer->is_module || !outer->is_type) break;
      whole.insert(0, std::string(name_of(context, id)) + "::");
    }
    if (whole.size() > type_name.size()) {
      Matches nested;
      own_members(context, language, whole, name, nested);
      if (!nested.empty()) return {found(nested.unique(), kNameConfidence, kNameSource), true};
    }
  }
  const WrittenTypeCall typed = on_written_type(context, language, imports, type_name, name);
  if (typed.repository_type) return {typed.hit, !typed.no_member, typed.no_member && typed.outside_base};
  // A class the repository does not show: its members defined out of line.
  Matches matches;
  own_members(context, language, type_name, name, matches);
  const auto hit = found(matches.unique(), kNameConfidence, kNameSource);
  return {hit, hit.has_value()};
}

// A step's answer: the call resolved or left unresolved, or nothing when a
// later step decides.
using CallDecision = std::optional<std::optional<ResolvedCall>>;

CallDecision decided(std::optional<ResolvedCall> hit) { return CallDecision(std::in_place, hit); }

// A caller in a file that only c reads: a .h file holding a namespace or
// a class's functions is c++ (its own definitions are cpp_only), and so
// are its calls.
bool c_source(const ProjectionContext& context, std::string_view language, std::int64_t source_node_id) {
  if (language != "c") return false;
  const SymbolScope* scope = scope_of(context, source_node_id);
  return !(scope && scope->cpp_only);
}

void member_through_bases(const ProjectionContext& context, std::string_view language, std::uint8_t family,
                          const std::string& start, std::string_view name, WrittenTypeCall& out,
                          const ImportScope::Bound* bound);

// java: the member named `name` that the class `type` inherits, from the
// first base it writes (its superclass before its interfaces) that has
// one; a base the file itself declares is that class, not a namesake
// elsewhere, and a private member is no class's below. Nothing when no
// base of the repository has one; a decided nothing for an overload set.
std::optional<std::optional<std::int64_t>> java_inherited_member(const ProjectionContext& context,
                                                                 std::string_view path, std::int64_t type,
                                                                 std::string_view name) {
  const auto* bases = find_id(context.bases_by_type_node, type);
  if (!bases) return std::nullopt;
  const std::uint8_t family = language_family("java");
  // `new Base(..)`: a constructor, which no class inherits.
  if (!types_named(context, name, family, nullptr).empty()) return std::nullopt;
  for (const std::string& base : *bases) {
    const std::vector<std::int64_t> types = types_named(context, base, family, nullptr);
    if (types.empty()) continue;
    ImportScope::Bound here;
    if (std::any_of(types.begin(), types.end(), [&](std::int64_t id) { return path_of(context, id) == path; })) {
      here.paths.emplace_back(path);
    }
    WrittenTypeCall typed;
    member_through_bases(context, "java", family, base, name, typed, here.paths.empty() ? nullptr : &here);
    if (typed.hit) {
      const SymbolScope* scope = scope_of(context, typed.hit->node_id);
      if (scope && scope->java_private) continue;
      return std::optional<std::int64_t>(typed.hit->node_id);
    }
    if (!typed.no_member) return std::optional<std::optional<std::int64_t>>(std::in_place, std::nullopt);
  }
  return std::nullopt;
}

// java: a member a call reaches through a class's bases, as found in the
// caller's file or by name elsewhere.
std::optional<ResolvedCall> java_member_found(const ProjectionContext& context, std::string_view path,
                                              std::optional<std::int64_t> id) {
  if (id && path_of(context, *id) == path) return found(id, kIntraFileConfidence, kIntraFileSource);
  return found(id, kNameConfidence, kNameSource);
}

// ruby: a class's or module's constant path, its name under the classes
// and modules written around it (`class Thor; module Actions` and `module
// Thor::Actions` both give Thor::Actions).
std::string ruby_type_path(const ProjectionContext& context, std::int64_t type) {
  std::string path(name_of(context, type));
  const SymbolScope* scope = scope_of(context, type);
  for (int depth = 0; scope && scope->inside_type != 0 && !path.starts_with("::") && depth < 32; ++depth) {
    path = std::string(name_of(context, scope->inside_type)) + "::" + path;
    scope = scope_of(context, scope->inside_type);
  }
  return path.starts_with("::") ? path.substr(2) : path;
}

// ruby: the classes and modules whose constant path is `path`: one class
// as every file that opens it writes it.
std::vector<std::int64_t> ruby_types_at(const ProjectionContext& context, std::string_view path) {
  std::vector<std::int64_t> out;
  for (std::string_view tail = path;;) {
    if (const auto* types = find_in(context.type_nodes_by_exact_name, tail)) {
      for (std::int64_t id : *types) {
        const SymbolScope* scope = scope_of(context, id);
        if (scope && scope->language_family == language_family("ruby") && ruby_type_path(context, id) == path &&
            std::find(out.begin(), out.end(), id) == out.end()) {
          out.push_back(id);
        }
      }
    }
    const std::size_t cut = tail.find("::");
    if (cut == std::string_view::npos) break;
    tail = tail.substr(cut + 2);
  }
  return out;
}

// ruby: the classes and modules a constant written inside `around` names:
// under each class or module around it, innermost first, then at the top.
std::vector<std::int64_t> ruby_constant_at(const ProjectionContext& context, std::int64_t around,
                                           std::string_view written) {
  if (written.starts_with("::")) return ruby_types_at(context, written.substr(2));
  for (int depth = 0; around != 0 && depth < 32; ++depth) {
    std::vector<std::int64_t> types = ruby_types_at(context, ruby_type_path(context, around) + "::" + std::string(written));
    if (!types.empty()) return types;
    const SymbolScope* scope = scope_of(context, around);
    around = scope ? scope->inside_type : 0;
  }
  return ruby_types_at(context, written);
}

// ruby: the method `name` an object of the class or module `type` answers
// to: its own, in any file that opens it, else its superclass's as the
// class lines write it, up the chain. Nothing when no class on the way
// has one (a library's class, a method made at run time); a decided
// nothing when one has two.
std::optional<std::optional<std::int64_t>> ruby_inherited_member(const ProjectionContext& context,
                                                                 std::int64_t type, std::string_view name) {
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return std::nullopt;
  const auto methods = candidates->of_family(language_family("ruby"));
  std::vector<std::int64_t> level = ruby_types_at(context, ruby_type_path(context, type));
  if (std::find(level.begin(), level.end(), type) == level.end()) level.push_back(type);
  std::unordered_set<std::int64_t> seen(level.begin(), level.end());
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    Matches matches;
    matches.ruby_accessors_in_reach = true;
    collect(methods, matches, [&](const Candidate& c) {
      return !c.scope.is_type && std::find(level.begin(), level.end(), c.scope.member_of) != level.end();
    });
    if (!matches.empty()) return matches.unique();
    std::vector<std::int64_t> next;
    for (std::int64_t id : level) {
      const auto* bases = find_id(context.bases_by_type_node, id);
      const SymbolScope* scope = bases ? scope_of(context, id) : nullptr;
      if (!scope) continue;
      for (const std::string& base : *bases) {
        // A superclass is written outside the class's body; a mixin inside
        // it may name a module nested there (`extend ClassMethods`).
        std::vector<std::int64_t> named = ruby_constant_at(context, scope->inside_type, base);
        if (named.empty()) named = ruby_constant_at(context, id, base);
        for (std::int64_t above : named) {
          if (seen.size() < 64 && seen.insert(above).second) next.push_back(above);
        }
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// c and c++: a call its own class claims; in languages whose bare calls
// reach the class's members, one member of the name in the enclosing class
// (in c and c++ the enclosing namespace).
CallDecision enclosing_class_call(const ProjectionContext& context, std::string_view path,
                                  std::string_view language, std::int64_t source_node_id, std::string_view name,
                                  const ImportScope& imports) {
  if (language == "c" || language == "cpp") {
    const OwnClassCall own = on_own_class(context, path, language, imports, source_node_id, name);
    if (own.claimed) return decided(own.hit);
  }
  if (class_scoped_bare_calls(language)) {
    if (std::int64_t type = enclosing_type_of(context, source_node_id)) {
      Matches matches;
      members_named(context, path, name_of(context, type), name, matches);
      // ruby: the class's methods in the other files that open it, then
      // its superclasses'.
      if (language == "ruby" && matches.empty()) {
        if (const auto inherited = ruby_inherited_member(context, type, name)) {
          return decided(java_member_found(context, path, *inherited));
        }
      }
      // java: the members a class inherits come before its outer classes';
      // a nested class's bare call reaches its outer classes' members.
      for (int depth = 0; language == "java" && matches.empty() && depth < 8; ++depth) {
        if (const auto inherited = java_inherited_member(context, path, type, name)) {
          return decided(java_member_found(context, path, *inherited));
        }
        const SymbolScope* scope = scope_of(context, type);
        type = scope ? scope->inside_type : 0;
        if (!type) break;
        members_named(context, path, name_of(context, type), name, matches);
      }
      if (auto hit = found(matches.unique(), kIntraFileConfidence, kIntraFileSource)) return decided(hit);
    }
  }
  return std::nullopt;
}

// Outside its class a bare call reaches a function or a class, never a
// method (in c, never a struct either).
struct BareReach {
  const ProjectionContext& context;
  std::int64_t source_node_id;
  bool friends;
  bool c_caller;
  bool operator()(const Candidate& c) const {
    const SymbolScope& s = c.scope;
    if (s.is_method || (s.cpp_friend && !friends)) return false;
    if (c_caller && s.is_type) return false;
    if (c_caller && s.cpp_only) return false;
    // A function nested in another is called only from inside it.
    if (s.in_function != 0 && !within(context, source_node_id, s.in_function)) return false;
    return true;
  }
};

// go: a package imported with `.` lends the file its names, which no
// name of the file's own package may share.
CallDecision dot_import_call(const ProjectionContext& context, std::string_view name, const ImportScope& imports,
                             const BareReach& reachable) {
  Matches dotted;
  for (const auto& [visible, star] : imports.visible_paths) {
    if (!star) continue;
    collect(names_in_path(context, visible, name), dotted,
            [&](const Candidate& c) { return c.scope.member_of == 0 && reachable(c); });
  }
  if (!dotted.empty()) return decided(found(dotted.unique(), kNameConfidence, kNameSource));
  return std::nullopt;
}

// java: a method a static import brings in: `import static a.Util.clamp;`
// binds clamp to Util's file, `import static a.Util.*;` makes that file's
// class members visible.
CallDecision java_static_import_call(const ProjectionContext& context, std::string_view name,
                                     const ImportScope& imports) {
  // `new Inner(..)` after `import a.Outer.Inner;`: the class, found later.
  if (!types_named(context, name, language_family("java"), nullptr).empty()) return std::nullopt;
  auto member = [](const Candidate& c) { return c.scope.member_of != 0 && !c.scope.is_type && !c.scope.java_private; };
  Matches imported;
  if (const ImportScope::Bound* bound = find_in(imports.by_name, name)) {
    for (const std::string& bound_path : bound->paths) collect(names_in_path(context, bound_path, name), imported, member);
  }
  if (imported.empty()) {
    for (const auto& [visible, star] : imports.visible_paths) {
      if (star) collect(names_in_path(context, visible, name), imported, member);
    }
  }
  if (imported.empty()) return std::nullopt;
  return decided(found(imported.unique(), kNameConfidence, kNameSource));
}

// A name an import of this file binds.
CallDecision imported_name_call(const ProjectionContext& context, std::string_view language, std::string_view name,
                                const ImportScope& imports, const BareReach& reachable) {
  // A name a Python import of a library binds (`from click import command`).
  // A name a repository import binds as well (`except ImportError: from .
  // import helpers as fast`) is the repository's.
  if (language == "python" && find_in(imports.package_names, name) && !find_in(imports.by_name, name)) {
    return decided(std::nullopt);
  }
  // The function or class it names, else the definitions of that name in
  // the files it resolved to.
  if (const ImportScope::Bound* bound = find_in(imports.by_name, name)) {
    if (bound->symbol_node) return decided(ResolvedCall{bound->symbol_node, kNameConfidence, kNameSource});
    if (bound->type_node) return decided(ResolvedCall{bound->type_node, kNameConfidence, kNameSource});
    Matches imported;
    for (const std::string& bound_path : bound->paths) {
      collect(names_in_path(context, bound_path, name), imported,
              [&](const Candidate& c) { return c.scope.member_of == 0 && reachable(c); });
    }
    if (!imported.definitions.empty() || !imported.declarations.empty()) {
      return decided(found(imported.unique(), kNameConfidence, kNameSource));
    }
  }
  if (language == "java") return java_static_import_call(context, name, imports);
  return std::nullopt;
}

// c++: the names of the namespaces written around a node, innermost
// first, each segment of `namespace a::b` apart; nullopt when one has no
// name (an anonymous namespace) or the chain is too deep to walk.
std::optional<std::vector<std::string_view>> cpp_namespaces_around(const ProjectionContext& context,
                                                                   std::int64_t node_id) {
  std::vector<std::string_view> out;
  const SymbolScope* scope = scope_of(context, node_id);
  for (int depth = 0; scope && scope->parent != 0; ++depth) {
    if (depth > 64) return std::nullopt;
    const std::int64_t parent = scope->parent;
    scope = scope_of(context, parent);
    if (!scope || !scope->is_module) continue;
    std::string_view name = name_of(context, parent);
    if (name.empty()) return std::nullopt;
    while (!name.empty()) {
      const std::size_t colons = name.rfind("::");
      std::string_view segment = colons == std::string_view::npos ? name : name.substr(colons + 2);
      if (!is_name(segment)) return std::nullopt;
      out.push_back(segment);
      name = colons == std::string_view::npos ? std::string_view() : name.substr(0, colons);
    }
  }
  return out;
}

// c++: a class a bare call would construct is found by ordinary lookup
// alone (never by its arguments), so one declared in a namespace is out of
// sight of a caller in a namespace whose file names none of the class's
// namespaces, neither opening one nor in a `using` (`bind_back(f, x)` in
// `ranges` beside a `meta::bind_back` struct). A caller outside any
// written namespace (an out-of-line member, a namespace a macro opens) is
// kept.
bool cpp_type_out_of_namespace(const ProjectionContext& context, std::string_view path, std::int64_t caller,
                               std::int64_t type) {
  const auto* words = find_in(context.cpp_namespace_words_by_path, path);
  if (!words) return false;
  const auto declared = cpp_namespaces_around(context, type);
  if (!declared || declared->empty()) return false;
  const auto around = cpp_namespaces_around(context, caller);
  if (!around || around->empty()) return false;
  return std::none_of(declared->begin(), declared->end(), [&](std::string_view name) {
    return std::binary_search(words->begin(), words->end(), name, std::less<>());
  });
}

// Across the repository, only definitions of this language's family. A
// c++: a class nested in another (`struct increment` inside a class's
// iterator) is named bare only inside its outer class; a caller in no
// class, or in classes that name no base, defined in place, sees it only
// qualified.
bool cpp_nested_type_out_of_sight(const ProjectionContext& context, std::int64_t caller, const SymbolScope& type) {
  const SymbolScope* outer = type.member_of ? scope_of(context, type.member_of) : nullptr;
  if (!outer || !outer->is_type || outer->is_module) return false;
  if (within(context, caller, type.member_of)) return false;
  if (!out_of_line_class(context, "cpp", caller).empty()) return false;
  // A class deriving from another may name its bases' nested classes.
  const SymbolScope* scope = scope_of(context, caller);
  for (int depth = 0; scope && depth < 64; ++depth) {
    const std::int64_t around = scope->parent;
    if (around == 0) break;
    scope = scope_of(context, around);
    if (scope && scope->is_type && !scope->is_module && find_id(context.bases_by_type_node, around)) return false;
  }
  return true;
}

// Python module sees another file's functions only through an import
// ("*" included), a Go file only those of its package directory.
// c and c++: a file the compiler reads as a translation unit, not a header.
bool c_source_file(std::string_view path) {
  for (std::string_view extension : {".c", ".cc", ".cpp", ".cxx", ".c++"}) {
    if (path.ends_with(extension)) return true;
  }
  return false;
}

std::optional<ResolvedCall> repository_bare_call(const ProjectionContext& context, std::string_view path,
                                                 std::string_view language, std::string_view name,
                                                 const ImportScope& imports, const BareReach& reachable) {
  // A script file with imports reaches other files only through them.
  const bool script = language == "javascript" || language == "typescript" || language == "tsx";
  const bool imported_only = script && imports.any_import;
  const std::uint8_t family = language_family(language);
  Matches global;
  auto in_reach = [&](const Candidate& c) {
    if (!reachable(c)) return false;
    const std::string_view candidate = candidate_path(context, c);
    if (language == "python") {
      const bool* star = find_in(imports.visible_paths, candidate);
      return star && *star;
    }
    if (language == "go") return support::path_folder(candidate) == support::path_folder(path);
    return !imported_only || candidate == path || find_in(imports.imported_paths, candidate);
  };
  if (const NameCandidates* candidates = named(context, name)) {
    collect(candidates->of(family, Reachable::function), global, in_reach);
    // A Rust type of another file is in scope only through a `use` (an enum
    // variant a glob of a local enum brings in is no such type).
    auto type_in_reach = [&](const Candidate& c) {
      if (!in_reach(c)) return false;
      // c++: a class of another source file (not a header) is that file's
      // own, unless the caller includes the file.
      if (language == "cpp" && c_source_file(candidate_path(context, c)) && candidate_path(context, c) != path &&
          !find_in(imports.visible_paths, candidate_path(context, c))) {
        return false;
      }
      if (language != "rust" || candidate_path(context, c) == path) return true;
      return imports.glob_use || find_in(imports.crate_names, name) || find_in(imports.by_name, name);
    };
    if (!reachable.c_caller) collect(candidates->of(family, Reachable::type), global, type_in_reach);
  }
  std::optional<ResolvedCall> hit = found(global.unique(), kNameConfidence, kNameSource);
  // c++: the one class in reach may still be out of the caller's sight;
  // the call then stays unresolved (never passed on to a namesake).
  if (hit && language == "cpp") {
    const SymbolScope* scope = scope_of(context, hit->node_id);
    if (scope && scope->is_type &&
        (cpp_type_out_of_namespace(context, path, reachable.source_node_id, hit->node_id) ||
         cpp_nested_type_out_of_sight(context, reachable.source_node_id, *scope))) {
      return std::nullopt;
    }
  }
  return hit;
}

const std::vector<std::string_view>& cpp_include_closure(const ProjectionContext& context, std::string_view path,
                                                         const ImportScope& imports);

// c and c++: a name the C standard library or POSIX declares.
bool c_library_function(std::string_view name) {
  static const std::unordered_set<std::string_view> kNames = {
      "abort", "abs", "atexit", "atof", "atoi", "atol", "bsearch", "calloc", "clock", "close", "dlclose", "dlopen",
      "dlsym", "dup", "dup2", "execl", "execle", "execlp", "execv", "execve", "execvp", "exit", "fclose", "fdopen",
      "fflush", "fgetc", "fgets", "fileno", "fopen", "fork", "fprintf", "fputc", "fputs", "fread", "free", "freopen",
      "fseek", "fstat", "ftell", "fwrite", "getc", "getchar", "getenv", "getpid", "isalnum", "isalpha", "isdigit",
      "islower", "isspace", "isupper", "isxdigit", "kill", "labs", "longjmp", "lseek", "malloc", "memchr", "memcmp",
      "memcpy", "memmove", "memset", "mmap", "munmap", "open", "perror", "popen", "posix_memalign", "printf",
      "pthread_create", "pthread_exit", "pthread_join", "putc", "putchar", "puts", "qsort", "raise", "read",
      "realloc", "remove", "rename", "setjmp", "setitimer", "sigaction", "signal", "sigprocmask", "snprintf",
      "sprintf", "sscanf", "stat", "strcat", "strchr", "strcmp", "strcpy", "strdup", "strerror", "strlen",
      "strncat", "strncmp", "strncpy", "strndup", "strrchr", "strstr", "strtod", "strtok", "strtol", "strtoll",
      "strtoul", "strtoull", "system", "time", "tolower", "toupper", "vfork", "vfprintf", "vprintf", "vsnprintf",
      "vsprintf", "wait", "waitpid", "write"};
  return kNames.count(name) != 0;
}

// c and c++: whether another file's definition of a C library name is the
// one a bare call means: the file lies in the caller's directory, above it
// or below it, or the caller's include closure holds it. Elsewhere in the
// repository such a definition is an interposer or a stand-in (`free` in a
// profiler's collector, beside a test of another library calling `free`),
// and the call is the library's.
bool c_library_namesake_in_reach(const ProjectionContext& context, std::string_view path,
                                 const ImportScope& imports, std::int64_t hit) {
  const std::string_view target = path_of(context, hit);
  if (target == path) return true;
  const std::string_view a = support::path_folder(path);
  const std::string_view b = support::path_folder(target);
  auto under = [](std::string_view dir, std::string_view top) {
    return top.empty() || dir == top || (dir.starts_with(top) && dir[top.size()] == '/');
  };
  if (under(a, b) || under(b, a)) return true;
  // Only a header is ever included; a source file elsewhere is out of reach
  // without walking the include closure.
  const std::string_view name = support::path_file_name(target);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (extension != ".h" && extension != ".hpp" && extension != ".hh" && extension != ".hxx" && extension != ".inc") {
    return false;
  }
  const auto& closure = cpp_include_closure(context, path, imports);
  return std::find(closure.begin(), closure.end(), target) != closure.end();
}

// c: a call in a .c file whose name nothing c reads defines may still reach
// a c++ file's free function at file scope (an `extern "C" {` block of a C
// API over c++ code): c code links only to such a function. Taken when it is
// the one of its name, not a C library name, and its file lies by the
// caller's as c_library_namesake_in_reach asks. A header, which c++ may read
// too, reaches none.
std::optional<ResolvedCall> c_linkage_call(const ProjectionContext& context, std::string_view path,
                                           std::string_view name, const ImportScope& imports,
                                           const BareReach& reachable) {
  if (!path.ends_with(".c") || c_library_function(name)) return std::nullopt;
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return std::nullopt;
  const auto functions = candidates->of(language_family("c"), Reachable::function);
  // Any candidate c reads (a prototype, an ambiguous pair) decides elsewhere.
  if (std::any_of(functions.begin(), functions.end(), [&](const Candidate& c) { return reachable(c); })) {
    return std::nullopt;
  }
  Matches matches;
  collect(functions, matches, [&](const Candidate& c) {
    const SymbolScope& s = c.scope;
    return s.cpp_only && !s.is_method && !s.is_type && !s.cpp_friend && !s.is_declaration && s.member_of == 0 &&
           s.inside_type == 0 && s.in_function == 0;
  });
  std::optional<ResolvedCall> hit = found(matches.unique(), kNameConfidence, kNameSource);
  if (!hit || !c_library_namesake_in_reach(context, path, imports, hit->node_id)) return std::nullopt;
  return hit;
}

// python: `from pkg import *` brings in what pkg's __init__.py itself
// imports (`from .mod import a`, `from .util import *`), no underscore
// name. Decided when some module imported with `*` passes the name on:
// two different definitions, or one beside a namesake another such module
// defines, bind nothing.
CallDecision python_star_passed_on_call(const ProjectionContext& context, std::string_view path,
                                        std::string_view language, std::string_view name,
                                        const ImportScope& imports, const BareReach& reachable) {
  if (name.starts_with('_')) return std::nullopt;
  std::optional<std::int64_t> passed;
  for (const auto& [visible, star] : imports.visible_paths) {
    if (!star) continue;
    std::optional<std::int64_t> node = python_reexported(context, visible, name);
    if (!node) continue;
    if (passed && *passed != *node) return decided(std::nullopt);
    passed = node;
  }
  if (!passed) return std::nullopt;
  std::optional<ResolvedCall> defined = repository_bare_call(context, path, language, name, imports, reachable);
  if (defined && defined->node_id != *passed) return decided(std::nullopt);
  return decided(ResolvedCall{*passed, kNameConfidence, kNameSource});
}

// `friends`: whether a c++ friend defined in its class is in reach; found
// only by its arguments' classes, it is taken only where no other function
// of the name is (`get_buffer<T>(out)` beside a friend `get_buffer`).
std::optional<ResolvedCall> bare_call(const ProjectionContext& context, std::string_view path,
                                      std::string_view language, std::int64_t source_node_id, std::string_view name,
                                      const ImportScope& imports, bool friends) {
  if (CallDecision call = enclosing_class_call(context, path, language, source_node_id, name, imports)) return *call;
  const BareReach reachable{context, source_node_id, friends, c_source(context, language, source_node_id)};
  Matches local;
  collect(names_in_path(context, path, name), local, reachable);
  if (auto hit = found(local.unique(), kIntraFileConfidence, kIntraFileSource)) return hit;
  if (!local.definitions.empty()) return std::nullopt;  // ambiguous in the file
  if (language == "go") {
    if (CallDecision call = dot_import_call(context, name, imports, reachable)) return *call;
  }
  if (CallDecision call = imported_name_call(context, language, name, imports, reachable)) return *call;
  if (language == "python") {
    if (CallDecision call = python_star_passed_on_call(context, path, language, name, imports, reachable)) {
      return *call;
    }
  }
  auto hit = repository_bare_call(context, path, language, name, imports, reachable);
  if (!hit && reachable.c_caller) hit = c_linkage_call(context, path, name, imports, reachable);
  if (hit && (language == "c" || language == "cpp") && c_library_function(name) &&
      !c_library_namesake_in_reach(context, path, imports, hit->node_id)) {
    return std::nullopt;
  }
  return hit;
}

// Whether a c++ friend defined in its class bears the name; a friend named
// like a standard container's member (`swap`, `begin`, `size`) is left out,
// as such a bare call is std's more often (`using std::swap; swap(a, b)`).
bool cpp_friend_named(const ProjectionContext& context, std::string_view language, std::string_view name) {
  if ((language != "c" && language != "cpp") || builtin_method_name(language, name)) return false;
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return false;
  const auto functions = candidates->of(language_family(language), Reachable::function);
  return std::any_of(functions.begin(), functions.end(), [](const Candidate& c) { return c.scope.cpp_friend; });
}

// ---- module rules ----

// Counts `text` under each of its '/'-separated suffixes, the whole text
// included; the first to bear a suffix is kept (the map views into it).
void count_suffixes(std::unordered_map<std::string_view, ModuleIndex::Hit>& by_suffix, const std::string& text) {
  std::size_t at = 0;
  while (true) {
    ModuleIndex::Hit& hit = by_suffix[std::string_view(text).substr(at)];
    if (hit.count++ == 0) hit.path = &text;
    const std::size_t slash = text.find('/', at);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
}

// Every file by its suffixes; Go's non-test files by their directory,
// each directory by its suffixes.
void index_files_and_go_dirs(const ProjectionContext& context, ModuleIndex& index) {
  for (const auto& [path, node] : context.file_node_by_path) {
    (void)node;
    count_suffixes(index.file_by_suffix, path);
    if (path.ends_with(".go") && !path.ends_with("_test.go")) {
      ModuleIndex::GoDir& dir = index.go_dirs[std::string(support::path_folder(path))];
      if (dir.first.empty() || path < dir.first) dir.first = path;
      dir.files.push_back(path);
    }
  }
  for (auto& [dir, entry] : index.go_dirs) {
    std::sort(entry.files.begin(), entry.files.end());
    count_suffixes(index.go_dir_by_suffix, dir);
  }
}

// Python: every directory holding a Python file and every module's stem.
void index_python_packages(const ProjectionContext& context, ModuleIndex& index) {
  for (const auto& [path, node] : context.file_node_by_path) {
    if (!path.ends_with(".py") && !path.ends_with(".pyi")) continue;
    std::string_view rest = path;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      index.python_packages.emplace(rest.substr(0, slash));
      rest.remove_prefix(slash + 1);
    }
    index.python_packages.emplace(rest.substr(0, rest.rfind('.')));
  }
}

// Every file and module path, sorted.
void index_sorted_paths(const ProjectionContext& context, ModuleIndex& index) {
  index.sorted_paths.reserve(context.file_node_by_path.size() + context.module_node_by_path.size());
  for (const auto& [path, node] : context.file_node_by_path) index.sorted_paths.push_back(path);
  for (const auto& [path, node] : context.module_node_by_path) index.sorted_paths.push_back(path);
  std::sort(index.sorted_paths.begin(), index.sorted_paths.end());
}

// The repository's root, as the latest epoch recorded it; a root holding
// `__init__.py` is a Python package of its folder's name.
void index_repo_root(const ProjectionContext& context, sql_index::Connection* connection, ModuleIndex& index) {
  if (connection) {
    auto newest = sql_index::artifacts::newest_source_epoch(*connection);
    if (newest.ok() && *newest && (*newest)->repo_root_real_path) index.repo_root = *(*newest)->repo_root_real_path;
  }
  if (!index.repo_root.empty() && context.file_node_by_path.count("__init__.py")) {
    index.python_packages.emplace(support::path_file_name(index.repo_root));
  }
}

// The crate name a Cargo.toml gives its library: `name` under [lib], else
// under [package], "-" read as "_"; empty when the file says neither.
std::string rust_manifest_crate_name(const std::string& repo_root, std::string_view manifest) {
  if (repo_root.empty()) return {};
  std::ifstream in(std::filesystem::path(repo_root) / std::string(manifest), std::ios::binary);
  if (!in) return {};
  std::string section;
  std::string package_name;
  std::string lib_name;
  std::string line;
  for (int count = 0; count < 20000 && std::getline(in, line); ++count) {
    std::string_view text = support::trim_unicode(line);
    if (text.starts_with("[")) {
      section = std::string(text);
      continue;
    }
    if (!text.starts_with("name")) continue;
    text.remove_prefix(4);
    text = support::trim_unicode(text);
    if (!text.starts_with("=")) continue;
    text = support::trim_unicode(text.substr(1));
    if (text.size() < 2 || text.front() != '"') continue;
    const std::size_t end = text.find('"', 1);
    if (end == std::string_view::npos) continue;
    std::string value(text.substr(1, end - 1));
    if (!is_name(value) && value.find('-') == std::string::npos) continue;
    if (section == "[lib]") lib_name = value;
    if (section == "[package]") package_name = value;
  }
  std::string name = lib_name.empty() ? package_name : lib_name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Rust: each Cargo.toml's crate, named by its folder less a version suffix.
void index_rust_crates(const ProjectionContext& context, ModuleIndex& index) {
  for (const auto& [path, node] : context.file_node_by_path) {
    if (support::path_file_name(path) != "Cargo.toml") continue;
    const std::string_view dir = support::path_folder(path);
    std::string name(dir.empty() ? support::path_file_name(index.repo_root) : support::path_file_name(dir));
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
      if (name[i] == '-' && name[i + 1] >= '0' && name[i + 1] <= '9') {
        name.resize(i);
        break;
      }
    }
    std::replace(name.begin(), name.end(), '-', '_');
    if (!name.empty()) index.rust_crates.insert(name);
    std::string declared = rust_manifest_crate_name(index.repo_root, path);
    if (!declared.empty()) {
      index.rust_crates.insert(declared);
      name = std::move(declared);
    }
    if (!name.empty()) index.rust_crate_dirs.emplace(std::move(name), std::string(dir));
  }
}

std::optional<std::string> join_inside(std::string_view dir, std::string_view rest);
std::optional<std::string> script_alias_file(const ProjectionContext& context, std::string_view importer,
                                             std::string_view target_ref);

// JSON with comments and trailing commas, as tsconfig.json allows, made
// plain JSON; strings kept as written.
std::string plain_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      out.append(text.substr(start, std::min(i, text.size() - 1) - start + 1));
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      out.push_back('\n');
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
      out.push_back(' ');
    } else if (c == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' || text[next] == '\n')) {
        ++next;
      }
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) continue;
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The `compilerOptions.paths` of each tsconfig.json and jsconfig.json the
// repository holds, read off the repository's files.
void index_script_aliases(const ProjectionContext& context, ModuleIndex& index) {
  if (index.repo_root.empty()) return;
  for (const auto& [path, node] : context.file_node_by_path) {
    const std::string_view name = support::path_file_name(path);
    if (name != "tsconfig.json" && name != "jsconfig.json") continue;
    std::ifstream in(std::filesystem::path(index.repo_root) / path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > (1u << 20)) continue;
    auto parsed = support::json::parse(plain_json(text));
    if (!parsed.ok()) continue;
    const support::json::Value* options = parsed->find("compilerOptions");
    const support::json::Value* paths = options ? options->find("paths") : nullptr;
    const support::json::Value* base_url = options ? options->find("baseUrl") : nullptr;
    if (base_url && !base_url->is_string()) base_url = nullptr;
    if ((!paths || !paths->is_object()) && !base_url) continue;
    ModuleIndex::ScriptAliases aliases;
    aliases.dir = std::string(support::path_folder(path));
    std::optional<std::string> base = join_inside(aliases.dir, base_url ? base_url->as_string() : ".");
    if (!base) continue;
    aliases.base = std::move(*base);
    aliases.base_url = base_url != nullptr;
    const support::json::Value no_paths = support::json::Value::object();
    for (const auto& [pattern, targets] : (paths ? paths : &no_paths)->members()) {
      if (std::count(pattern.begin(), pattern.end(), '*') > 1) continue;
      std::vector<std::string> list;
      for (const support::json::Value& target : targets.items()) {
        if (target.is_string() && std::count(target.as_string().begin(), target.as_string().end(), '*') <= 1) {
          list.push_back(target.as_string());
        }
      }
      if (!list.empty()) aliases.paths.emplace_back(pattern, std::move(list));
    }
    if (!aliases.paths.empty() || aliases.base_url) index.script_aliases.push_back(std::move(aliases));
  }
  std::sort(index.script_aliases.begin(), index.script_aliases.end(),
            [](const ModuleIndex::ScriptAliases& a, const ModuleIndex::ScriptAliases& b) {
              return a.dir.size() != b.dir.size() ? a.dir.size() > b.dir.size() : a.dir < b.dir;
            });
}

std::shared_ptr<const ModuleIndex> build_module_index(const ProjectionContext& context,
                                                      sql_index::Connection* connection) {
  auto index = std::make_shared<ModuleIndex>();
  index_files_and_go_dirs(context, *index);
  index_python_packages(context, *index);
  index_sorted_paths(context, *index);
  index_repo_root(context, connection, *index);
  index_rust_crates(context, *index);
  index_script_aliases(context, *index);
  return index;
}

const ModuleIndex& module_index(const ProjectionContext& context, sql_index::Connection* connection) {
  const std::size_t paths = context.file_node_by_path.size() + context.module_node_by_path.size();
  if (!context.module_index || context.module_index_files != paths) {
    context.module_index = build_module_index(context, connection);
    context.module_index_files = paths;
  }
  return *context.module_index;
}

// The one indexed file whose path is `tail` or ends in "/{tail}".
const std::string* unique_file(const ModuleIndex& index, std::string_view tail) {
  if (tail.empty()) return nullptr;
  auto it = index.file_by_suffix.find(tail);
  if (it == index.file_by_suffix.end() || it->second.count != 1) return nullptr;
  return it->second.path;
}

std::optional<std::int64_t> file_node(const ProjectionContext& context, std::string_view path) {
  if (const std::int64_t* id = find_in(context.file_node_by_path, path)) return *id;
  return std::nullopt;
}

ImportTarget file_target(const ProjectionContext& context, const std::string* path) {
  ImportTarget target;
  if (!path) return target;
  target.node_id = file_node(context, *path);
  if (target.node_id) target.paths.push_back(*path);
  return target;
}

std::vector<std::string_view> split_segments(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return out;
}

std::string join_segments(std::span<const std::string_view> segments, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += separator;
    out += segments[i];
  }
  return out;
}

bool all_names(std::span<const std::string_view> segments) {
  return !segments.empty() && std::all_of(segments.begin(), segments.end(), [](std::string_view s) { return is_name(s); });
}

// java, kotlin: of several files ending in `tail`, the one under the
// importer's own source root: the nearest folder above the importer that
// holds `tail` (a Gradle flavor's `src/lite/java/a/B.java` for an importer
// in `src/lite/java`, never `src/full/java`'s). None for an importer whose
// folders hold no such file (`src/main` beside two flavors).
const std::string* java_same_root_file(const ProjectionContext& context, const ModuleIndex& index,
                                       std::string_view importer, std::string_view tail) {
  auto it = index.file_by_suffix.find(tail);
  if (it == index.file_by_suffix.end() || it->second.count < 2) return nullptr;
  for (std::size_t slash = importer.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = importer.rfind('/', slash - 1)) {
    std::string candidate(importer.substr(0, slash + 1));
    candidate += tail;
    if (auto hit = context.file_node_by_path.find(candidate); hit != context.file_node_by_path.end()) return &hit->first;
  }
  return nullptr;
}

ImportTarget java_rule(const ProjectionContext& context, const ModuleIndex& index, std::string_view path,
                       std::string_view spec, std::string_view language) {
  if (spec.starts_with("static ")) {
    spec = support::trim_unicode(spec.substr(7));
    if (spec.ends_with(".*")) spec.remove_suffix(2);  // every member of one class
  }
  std::vector<std::string_view> segments = split_segments(spec, ".");
  if (!all_names(segments)) return {};  // a package wildcard links nothing
  const std::array<std::string_view, 2> exts =
      language == "kotlin" ? std::array<std::string_view, 2>{".kt", ".java"} : std::array<std::string_view, 2>{".java", ".kt"};
  // The class itself, then (a static member import) its class.
  for (std::size_t keep = segments.size(); keep >= 1 && keep + 1 >= segments.size(); --keep) {
    const std::string base = join_segments(std::span(segments).first(keep), "/");
    for (std::string_view ext : exts) {
      const std::string tail = base + std::string(ext);
      if (const std::string* file = unique_file(index, tail)) return file_target(context, file);
      if (const std::string* file = java_same_root_file(context, index, path, tail)) return file_target(context, file);
    }
    if (keep == 1) break;
  }
  return {};
}

// A package indexed from its own folder (the root holds __init__.py and is
// named like the first segment): the rest of the path from the root
// (`werkzeug.http` inside werkzeug/ gives http).
std::optional<std::string> python_root_package_rest(const ProjectionContext& context, const ModuleIndex& index,
                                                    std::span<const std::string_view> segments) {
  if (segments.empty() || index.repo_root.empty() || segments.front() != support::path_file_name(index.repo_root) ||
      !context.file_node_by_path.count("__init__.py")) {
    return std::nullopt;
  }
  return join_segments(segments.subspan(1), "/");
}

// The module file or package of `base` (a path without extension; empty for
// the root package).
const std::string* python_module_file(const ProjectionContext& context, const std::string& base) {
  for (const std::string& candidate : {base + ".py", join_path(base, "__init__.py")}) {
    if (base.empty() && candidate == ".py") continue;
    if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) return &it->first;
  }
  return nullptr;
}

// Whether `path`, found as the module path `tail`, sits where absolute
// imports start: the folder before the tail is no package.
bool python_import_root(const ProjectionContext& context, std::string_view path, std::string_view tail) {
  const std::string_view folder = path.substr(0, path.size() - tail.size());
  return !find_in(context.file_node_by_path, std::string(folder) + "__init__.py");
}

// The file an absolute module path names: a module or package where
// imports start, then the package indexed from its own folder, then one
// inside another package (`pkg/scripts/pkg.py` is `pkg.scripts.pkg`, so
// `import pkg` takes it only when nothing else fits).
const std::string* python_absolute_file(const ProjectionContext& context, const ModuleIndex& index,
                                        std::span<const std::string_view> segments) {
  const std::string base = join_segments(segments, "/");
  const std::array<std::string, 2> tails = {base + ".py", base + "/__init__.py"};
  const std::array<const std::string*, 2> found = {unique_file(index, tails[0]), unique_file(index, tails[1])};
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] && python_import_root(context, *found[i], tails[i])) return found[i];
  }
  if (auto rest = python_root_package_rest(context, index, segments)) {
    if (const std::string* path = python_module_file(context, *rest)) return path;
  }
  return found[0] ? found[0] : found[1];
}

ImportTarget python_rule(const ProjectionContext& context, const ModuleIndex& index, std::string_view spec) {
  std::vector<std::string_view> segments = split_segments(spec, ".");
  if (!all_names(segments)) return {};
  return file_target(context, python_absolute_file(context, index, segments));
}

// The package directory a relative module names (".", "..pkg"), taken
// from the importing file's directory.
std::optional<std::string> python_relative_base(std::string_view path, std::string_view spec) {
  std::size_t dots = 0;
  while (dots < spec.size() && spec[dots] == '.') ++dots;
  std::vector<std::string_view> rest;
  if (dots < spec.size()) {
    rest = split_segments(spec.substr(dots), ".");
    if (!all_names(rest)) return std::nullopt;
  }
  std::string base(support::path_folder(path));
  for (std::size_t i = 1; i < dots; ++i) {
    if (base.empty()) return std::nullopt;  // above the repository
    base = std::string(support::path_folder(base));
  }
  for (std::string_view segment : rest) base = join_path(base, segment);
  return base;
}

ImportTarget python_relative_rule(const ProjectionContext& context, std::string_view path, std::string_view spec) {
  std::optional<std::string> base = python_relative_base(path, spec);
  if (!base) return {};
  for (const std::string& candidate : {*base + ".py", join_path(*base, "__init__.py")}) {
    if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) {
      return file_target(context, &it->first);
    }
  }
  return {};
}

std::optional<std::string> read_go_module(const std::filesystem::path& go_mod) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(go_mod, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(go_mod, ec);
  if (ec || size > (1u << 20)) return std::string();
  std::ifstream in(go_mod, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = support::trim_unicode(line);
    if (!l.starts_with("module")) continue;
    l.remove_prefix(6);
    if (l.empty() || (l.front() != ' ' && l.front() != '\t' && l.front() != '"')) continue;
    const std::size_t comment = l.find("//");
    if (comment != std::string_view::npos) l = l.substr(0, comment);
    l = support::trim_unicode(l);
    while (!l.empty() && (l.front() == '"' || l.front() == '`')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == '"' || l.back() == '`')) l.remove_suffix(1);
    return std::string(l);
  }
  return std::string();  // a go.mod without a module line
}

// The directory of the nearest go.mod above `dir` and its module path
// (empty when the go.mod names none); none without a go.mod.
std::optional<std::pair<std::string, std::string>> nearest_go_module(const ModuleIndex& index, std::string_view dir) {
  if (index.repo_root.empty()) return std::nullopt;
  std::string at(dir);
  while (true) {
    auto cached = index.go_module_by_dir.find(at);
    std::optional<std::string> uncached;
    const std::optional<std::string>* module = nullptr;
    if (cached != index.go_module_by_dir.end()) {
      module = &cached->second;
    } else {
      const std::filesystem::path go_mod = std::filesystem::path(index.repo_root) / at / "go.mod";
      if (index.go_modules_complete) {
        uncached = read_go_module(go_mod);
        module = &uncached;
      } else {
        module = &index.go_module_by_dir.emplace(at, read_go_module(go_mod)).first->second;
      }
    }
    if (*module) return std::make_pair(at, **module);
    if (at.empty()) return std::nullopt;
    at = std::string(support::path_folder(at));
  }
}

ImportTarget go_dir_target(const ProjectionContext& context, const ModuleIndex::GoDir& dir) {
  ImportTarget target;
  target.node_id = file_node(context, dir.first);
  if (target.node_id) target.paths = dir.files;
  return target;
}

// A path element that names no directory: empty, `.`, `..` or with a NUL.
bool go_bad_segment(std::string_view s) {
  return s.empty() || s == "." || s == ".." || s.find('\0') != std::string_view::npos;
}

ImportTarget go_dir_named(const ProjectionContext& context, const ModuleIndex& index, const std::string& dir) {
  auto it = index.go_dirs.find(dir);
  return it == index.go_dirs.end() ? ImportTarget{} : go_dir_target(context, it->second);
}

// A standard library path (no dot in its first element) imported from a
// module below the Go tree itself: the package under the nearest go.mod
// of the module "std" above `module_root`.
ImportTarget go_std_tree_target(const ProjectionContext& context, const ModuleIndex& index,
                                std::string_view module_root, std::string_view spec) {
  std::string above(module_root);
  while (!above.empty()) {
    auto outer = nearest_go_module(index, support::path_folder(above));
    if (!outer) break;
    if (outer->second == "std") {
      for (const std::string& dir : {join_path(outer->first, spec), join_path(outer->first, "vendor/" + std::string(spec))}) {
        ImportTarget target = go_dir_named(context, index, dir);
        if (target.node_id) return target;
      }
      break;
    }
    above = outer->first;
  }
  return {};
}

// Inside a module: the package under the module's root, then its vendor/,
// then (for the standard library's own modules) the path itself; outside
// it, a standard library package of the Go tree above.
ImportTarget go_module_target(const ProjectionContext& context, const ModuleIndex& index, std::string_view root,
                              std::string_view module_path, std::string_view first_segment, std::string_view spec) {
  std::vector<std::string> dirs;
  if (spec == module_path) {
    dirs.push_back(std::string(root));
  } else if (spec.starts_with(module_path) && spec[module_path.size()] == '/') {
    dirs.push_back(join_path(root, spec.substr(module_path.size() + 1)));
  }
  dirs.push_back(join_path(root, "vendor/" + std::string(spec)));
  // The standard library's module: its packages are imported by path.
  if (module_path == "std" || module_path == "cmd") dirs.push_back(join_path(root, spec));
  for (const std::string& dir : dirs) {
    ImportTarget target = go_dir_named(context, index, dir);
    if (target.node_id) return target;
  }
  // Outside the module: another module's package, unless the path is a
  // standard library one and a go.mod of the module "std" lies further up.
  if (first_segment.find('.') == std::string_view::npos) return go_std_tree_target(context, index, root, spec);
  return {};
}

// Without a module path: the longest unique directory suffix, the whole
// path or at least two segments of it (a single element names too many
// packages).
ImportTarget go_suffix_target(const ProjectionContext& context, const ModuleIndex& index,
                              std::span<const std::string_view> segments) {
  for (std::size_t drop = 0; drop < segments.size(); ++drop) {
    if (drop > 0 && segments.size() - drop < 2) break;
    const std::string tail = join_segments(segments.subspan(drop), "/");
    auto it = index.go_dir_by_suffix.find(tail);
    if (it == index.go_dir_by_suffix.end()) continue;
    if (it->second.count != 1) return {};
    return go_dir_named(context, index, *it->second.path);
  }
  return {};
}

ImportTarget go_rule(const ProjectionContext& context, const ModuleIndex& index, std::string_view path,
                     std::string_view spec) {
  const std::vector<std::string_view> segments = split_segments(spec, "/");
  if (segments.empty() || std::any_of(segments.begin(), segments.end(), go_bad_segment)) return {};
  const auto module = nearest_go_module(index, support::path_folder(path));
  if (module && !module->second.empty()) {
    return go_module_target(context, index, module->first, module->second, segments.front(), spec);
  }
  return go_suffix_target(context, index, segments);
}

ImportTarget c_rule(const ProjectionContext& context, const ModuleIndex& index, std::string_view path,
                    std::string_view spec) {
  bool angle = false;
  if (spec.size() >= 2 && spec.front() == '<' && spec.back() == '>') {
    angle = true;
    spec = spec.substr(1, spec.size() - 2);
  }
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '\'')) spec.remove_suffix(1);
  spec = support::trim_unicode(spec);
  if (spec.empty() || spec.front() == '/') return {};
  if (!angle) {
    if (auto beside = c_include_beside(path, spec)) {
      if (auto it = context.file_node_by_path.find(*beside); it != context.file_node_by_path.end()) {
        return file_target(context, &it->first);
      }
    }
  }
  const std::string tail = normalize_dots(spec);
  if (tail.size() != spec.size()) return {};  // "..", "." or doubled slashes
  return file_target(context, unique_file(index, tail));
}

ImportTarget ruby_rule(const ProjectionContext& context, const ModuleIndex& index, std::string_view path,
                       std::string_view spec) {
  std::string name(spec);
  if (!name.ends_with(".rb")) name += ".rb";
  const std::string beside = join_path(support::path_folder(path), name);
  if (auto it = context.file_node_by_path.find(beside); it != context.file_node_by_path.end()) {
    return file_target(context, &it->first);
  }
  if (spec.starts_with(".") || spec.starts_with("/")) return {};
  const std::string tail = normalize_dots(name);
  if (tail.size() != name.size()) return {};
  return file_target(context, unique_file(index, tail));
}

}  // namespace

std::string rust_module_dir(std::string_view path) {
  const std::string_view name = support::path_file_name(path);
  const std::string_view dir = support::path_folder(path);
  if (name == "mod.rs" || name == "lib.rs" || name == "main.rs") return std::string(dir);
  return join_path(dir, name.substr(0, name.size() - std::min<std::size_t>(name.size(), 3)));
}

namespace {

// The root directory of the crate holding `path`: src/ beside the nearest
// Cargo.toml (tests/, benches/ and examples/ are crates of their own), else
// the nearest directory named src, else the root when it holds lib.rs or
// main.rs.
std::optional<std::string> rust_crate_src(const ProjectionContext& context, std::string_view path) {
  std::string_view dir = support::path_folder(path);
  std::optional<std::string> named_src;
  while (true) {
    if (context.file_node_by_path.count(join_path(dir, "Cargo.toml"))) {
      std::string_view rest = path.substr(dir.empty() ? 0 : dir.size() + 1);
      const std::string_view first = rest.substr(0, rest.find('/'));
      if (first != rest && (first == "tests" || first == "benches" || first == "examples")) {
        return join_path(dir, first);
      }
      return join_path(dir, "src");
    }
    if (!named_src && support::path_file_name(dir) == "src") named_src = std::string(dir);
    if (dir.empty()) break;
    dir = support::path_folder(dir);
  }
  // A crate's src/ indexed on its own: lib.rs or main.rs at the root.
  if (!named_src && (context.file_node_by_path.count("lib.rs") || context.file_node_by_path.count("main.rs"))) {
    return std::string();
  }
  return named_src;
}

ImportTarget rust_module_path(const ProjectionContext& context, std::string_view base,
                              std::span<const std::string_view> segments) {
  for (std::size_t keep = segments.size(); keep >= 1; --keep) {
    const std::string rel = join_segments(segments.first(keep), "/");
    for (const std::string& candidate : {join_path(base, rel + ".rs"), join_path(base, rel + "/mod.rs")}) {
      if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) {
        return file_target(context, &it->first);
      }
    }
  }
  return {};
}

// Where a Rust path of module segments starts: the folder its first
// segments (`crate`, `self`, `super`, or the name of a `mod name;`) lead to
// and how many segments that took. Nothing for a path of any other crate.
struct RustPathBase {
  std::string dir;
  std::size_t skip = 0;
  bool from_crate = false;
  bool named_crate = false;  // another crate, by its name: its library
};
// The folder of the repository crate named `name`, if any.
const std::string* rust_repository_crate(const ProjectionContext& context, std::string_view name) {
  if (!context.module_index) return nullptr;
  auto it = context.module_index->rust_crate_dirs.find(std::string(name));
  return it == context.module_index->rust_crate_dirs.end() ? nullptr : &it->second;
}

std::optional<RustPathBase> rust_path_base(const ProjectionContext& context, std::string_view path,
                                           std::span<const std::string_view> segments) {
  RustPathBase out;
  if (segments.front() == "crate") {
    std::optional<std::string> src = rust_crate_src(context, path);
    if (!src) return std::nullopt;
    out.dir = std::move(*src);
    out.skip = 1;
    out.from_crate = true;
  } else if (segments.front() == "self" || segments.front() == "super") {
    out.dir = rust_module_dir(path);
    while (out.skip < segments.size() && (segments[out.skip] == "super" || segments[out.skip] == "self")) {
      if (segments[out.skip] == "super") {
        if (out.dir.empty()) return std::nullopt;
        out.dir = std::string(support::path_folder(out.dir));
      }
      ++out.skip;
    }
  } else if (segments.size() == 1) {
    out.dir = rust_module_dir(path);  // `mod name;`
  } else if (const std::string* crate_dir = rust_repository_crate(context, segments.front())) {
    // `use petgraph::visit::Topo;` in the crate's tests/ or another crate
    // of the workspace: that crate's src/.
    out.dir = join_path(*crate_dir, "src");
    out.skip = 1;
    out.from_crate = true;
    out.named_crate = true;
  } else {
    return std::nullopt;
  }
  return out;
}

// The root file of the crate holding `path`: src/lib.rs or src/main.rs, or
// for a file under tests/, benches/ or examples/ its own crate's root.
const std::string* rust_crate_root_file(const ProjectionContext& context, std::string_view path,
                                        std::string_view crate_src) {
  std::vector<std::string> candidates;
  if (const std::string_view key = rust_aux_crate_key(path); !key.empty()) {
    candidates = {std::string(key) + ".rs", std::string(key) + "/main.rs"};
  } else {
    candidates = {join_path(crate_src, "lib.rs"), join_path(crate_src, "main.rs")};
  }
  for (const std::string& candidate : candidates) {
    if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) return &it->first;
  }
  return nullptr;
}

ImportTarget rust_rule(const ProjectionContext& context, std::string_view path, std::string_view spec) {
  if (const std::size_t brace = spec.find('{'); brace != std::string_view::npos) spec = spec.substr(0, brace);
  while (spec.ends_with(":")) spec.remove_suffix(1);
  if (const std::size_t as = spec.find(" as "); as != std::string_view::npos) spec = spec.substr(0, as);
  std::vector<std::string_view> segments = split_segments(spec, "::");
  if (!all_names(segments)) {
    if (!segments.empty() && segments.back() == "*") segments.pop_back();
    if (!all_names(segments)) return {};
  }
  const std::optional<RustPathBase> base = rust_path_base(context, path, segments);
  if (!base || base->skip >= segments.size()) return {};
  ImportTarget out = rust_module_path(context, base->dir, std::span(segments).subspan(base->skip));
  // `crate::Undirected`, `crate::graph::Node` with `graph` written inline:
  // an item of the crate root's own file.
  if (!out.node_id && base->named_crate) {
    if (auto it = context.file_node_by_path.find(join_path(base->dir, "lib.rs")); it != context.file_node_by_path.end()) {
      out = file_target(context, &it->first);
    }
  } else if (!out.node_id && base->from_crate) {
    out = file_target(context, rust_crate_root_file(context, path, base->dir));
  }
  return out;
}

// The file of the Rust module whose submodules live in `dir`, as `path`
// sees it: `path` itself for its own folder.
const std::string* rust_module_file_at(const ProjectionContext& context, std::string_view path,
                                       const std::string& dir) {
  if (dir == rust_module_dir(path)) {
    if (auto it = context.file_node_by_path.find(std::string(path)); it != context.file_node_by_path.end()) {
      return &it->first;
    }
    return nullptr;
  }
  for (const std::string& candidate :
       {dir + ".rs", join_path(dir, "mod.rs"), join_path(dir, "lib.rs"), join_path(dir, "main.rs")}) {
    if (dir.empty() && candidate == ".rs") continue;
    if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) {
      return &it->first;
    }
  }
  return nullptr;
}

// A Rust `use` path split into the path it names and the name it binds
// there (its alias, else its last segment).
std::pair<std::string_view, std::string_view> rust_use_leaf(std::string_view spec) {
  std::string_view named = spec;
  std::string_view leaf;
  if (const std::size_t as = spec.find(" as "); as != std::string_view::npos) {
    named = support::trim_unicode(spec.substr(0, as));
    leaf = support::trim_unicode(spec.substr(as + 4));
  }
  if (leaf.empty()) {
    const std::size_t cut = named.rfind("::");
    leaf = cut == std::string_view::npos ? named : named.substr(cut + 2);
  }
  return {named, leaf};
}

constexpr int kRustUseDepth = 4;

const std::string* rust_module_file_through_uses(const ProjectionContext& context, std::string_view path,
                                                 std::span<const std::string_view> segments, int depth);

// The module file `name` leads to where the module file `owner` binds it
// by a `use` (`pub use crate::ser;` in easy/mod.rs: ser/mod.rs); nothing
// when its uses of that name lead to two files or to none.
const std::string* rust_used_module_file(const ProjectionContext& context, const std::string& owner,
                                         std::string_view name, int depth) {
  const std::vector<std::string>* uses = find_in(context.rust_uses_by_path, owner);
  if (!uses || depth >= kRustUseDepth) return nullptr;
  const std::string* out = nullptr;
  for (const std::string& spec : *uses) {
    const auto [named, leaf] = rust_use_leaf(spec);
    if (leaf != name) continue;
    const std::vector<std::string_view> segments = split_segments(named, "::");
    if (!all_names(segments)) continue;
    const std::string* file = rust_module_file_through_uses(context, owner, segments, depth + 1);
    if (!file) continue;
    if (out && *out != *file) return nullptr;
    out = file;
  }
  return out;
}

// The module file a Rust path of module segments written in `path` names,
// segment by segment: a submodule's file, else what a `use` of the module
// reached so far binds that segment to (a re-exported module), a few uses
// deep. A path from a module of the file's own folder (`inner::f` beside
// `mod inner;`) starts there.
const std::string* rust_module_file_through_uses(const ProjectionContext& context, std::string_view path,
                                                 std::span<const std::string_view> segments, int depth) {
  if (segments.empty() || depth > kRustUseDepth) return nullptr;
  std::optional<RustPathBase> base = rust_path_base(context, path, segments);
  if (!base) base = RustPathBase{rust_module_dir(path)};
  std::string dir = base->dir;
  for (std::size_t i = base->skip; i < segments.size(); ++i) {
    const std::string sub = join_path(dir, segments[i]);
    if (context.file_node_by_path.count(sub + ".rs") || context.file_node_by_path.count(join_path(sub, "mod.rs"))) {
      dir = sub;
      continue;
    }
    const std::string* owner = rust_module_file_at(context, path, dir);
    const std::string* via = owner ? rust_used_module_file(context, *owner, segments[i], depth) : nullptr;
    if (!via) return nullptr;
    dir = rust_module_dir(*via);
  }
  return rust_module_file_at(context, path, dir);
}

// The file of the Rust module a call's qualifier names through `crate`,
// `self` or `super` (`crate::algo::dijkstra`), when every segment after
// them names a module file or a module a `use` of the module before it
// re-exports; the crate root for `crate` alone.
const std::string* rust_qualifier_module_file(const ProjectionContext& context, std::string_view path,
                                              std::string_view qualifier) {
  std::vector<std::string_view> segments = split_segments(qualifier, "::");
  if (segments.empty() || !all_names(segments)) return nullptr;
  const std::string_view head = segments.front();
  if (head != "crate" && head != "self" && head != "super") return nullptr;
  const std::optional<RustPathBase> base = rust_path_base(context, path, segments);
  if (!base) return nullptr;
  if (base->skip >= segments.size()) {
    if (base->from_crate) return rust_crate_root_file(context, path, base->dir);
    // `self::f`, `super::f`: the file whose submodules live in that folder.
    return rust_module_file_at(context, path, base->dir);
  }
  const std::string rel = join_segments(std::span(segments).subspan(base->skip), "/");
  for (const std::string& candidate : {join_path(base->dir, rel + ".rs"), join_path(base->dir, rel + "/mod.rs")}) {
    if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) return &it->first;
  }
  return rust_module_file_through_uses(context, path, segments, 0);
}

// The free functions named `name` that the module file `file` brings in
// by a `use` of an item path (`pub use inner::from_item;`).
void rust_used_functions(const ProjectionContext& context, const std::string& file, std::string_view name,
                         Matches& matches) {
  const std::vector<std::string>* uses = find_in(context.rust_uses_by_path, file);
  if (!uses) return;
  for (const std::string& spec : *uses) {
    const auto [named, leaf] = rust_use_leaf(spec);
    if (leaf != name) continue;
    std::vector<std::string_view> segments = split_segments(named, "::");
    if (segments.size() < 2 || !all_names(segments)) continue;
    const std::string_view item = segments.back();
    segments.pop_back();
    const std::string* module = rust_module_file_through_uses(context, file, segments, 1);
    if (!module) continue;
    collect(names_in_path(context, *module, item), matches, [](const Candidate& c) {
      return !c.scope.is_type && !c.scope.is_method && c.scope.member_of == 0 && c.scope.in_function == 0;
    });
  }
}

ImportTarget php_rule(const ProjectionContext& context, const ModuleIndex& index, std::string_view spec) {
  while (spec.starts_with("\\")) spec.remove_prefix(1);
  std::vector<std::string_view> segments = split_segments(spec, "\\");
  if (!all_names(segments)) return {};
  const std::string whole = join_segments(segments, "/") + ".php";
  if (const std::string* path = unique_file(index, whole)) return file_target(context, path);
  if (segments.size() < 3) return {};
  return file_target(context, unique_file(index, join_segments(std::span(segments).subspan(1), "/") + ".php"));
}

}  // namespace

CalleeParts split_callee(std::string_view target_ref) {
  std::string_view text = strip_generic_suffix(support::trim_unicode(target_ref));
  CalleeParts parts;
  std::size_t cut = std::string_view::npos;
  std::size_t sep_len = 0;
  // ruby: a writer's name ends in `=` (`self.padding=`).
  const bool writer = text.size() > 1 && text.back() == '=' &&
                      is_name_byte(static_cast<unsigned char>(text[text.size() - 2]));
  for (std::size_t i = text.size() - (writer ? 1 : 0); i-- > 0;) {
    const char c = text[i];
    if (c == '.' || c == '#') {
      cut = i;
      sep_len = 1;
      if (c == '.' && i > 0 && text[i - 1] == '?') {
        --cut;
        sep_len = 2;
      }
      break;
    }
    if (c == ':' && i > 0 && text[i - 1] == ':') {
      cut = i - 1;
      sep_len = 2;
      break;
    }
    if (c == '>' && i > 0 && text[i - 1] == '-') {
      cut = i - 1;
      sep_len = 2;
      break;
    }
    if (!is_name_byte(static_cast<unsigned char>(c)) && c != '!' && c != '?' && c != '@') break;
  }
  std::string_view name = text;
  if (cut != std::string_view::npos) {
    parts.qualifier = text.substr(0, cut);
    parts.separator = text.substr(cut, sep_len);
    name = text.substr(cut + sep_len);
  }
  if (parts.separator.empty() && name.starts_with("@") && name.size() > 1) {
    parts.qualifier = name.substr(0, 1);
    parts.separator = name.substr(0, 1);
    name.remove_prefix(1);
  }
  const bool named = writer ? is_name(name.substr(0, name.size() - 1)) : is_name(name);
  parts.name = named ? name : std::string_view();
  return parts;
}

std::string out_of_line_class_path(std::string_view name) {
  if (const std::size_t op = name.rfind("::operator"); op != std::string_view::npos) {
    name = name.substr(0, op);
  } else if (const std::size_t tilde = name.rfind("::~"); tilde != std::string_view::npos) {
    name = name.substr(0, tilde);
  } else {
    const CalleeParts own = split_callee(name);
    if (own.separator != "::") return {};
    name = own.qualifier;
  }
  return name.empty() ? std::string() : cpp_class_path(name);
}

std::string_view out_of_line_class_name(std::string_view name) {
  // An operator's or a destructor's own text is no name: its class is
  // before `::operator` or `::~`.
  if (const std::size_t op = name.rfind("::operator"); op != std::string_view::npos) {
    return split_callee(name.substr(0, op)).name;
  }
  if (const std::size_t tilde = name.rfind("::~"); tilde != std::string_view::npos) {
    return split_callee(name.substr(0, tilde)).name;
  }
  const CalleeParts own = split_callee(name);
  if (own.separator != "::" || own.qualifier.empty()) return {};
  return split_callee(own.qualifier).name;
}

// java: the type a method's head writes before its name (`List` of
// `public static <T> List<T> items(`), with "[]" after an array's; empty
// where the head shows none (a constructor, a head cut before the name).
std::string java_return_type(std::string_view name, std::string_view head) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = head.find(name); i != std::string_view::npos; i = head.find(name, i + 1)) {
    if (!stands_alone(head, i, name.size())) continue;
    std::size_t next = i + name.size();
    while (next < head.size() && head[next] == ' ') ++next;
    if (next < head.size() && head[next] == '(') {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return {};
  std::string_view before = support::trim_unicode(head.substr(0, at));
  bool array = false;
  while (before.ends_with("]")) {
    const std::size_t open = before.rfind('[');
    if (open == std::string_view::npos) return {};
    before = support::trim_unicode(before.substr(0, open));
    array = true;
  }
  if (before.ends_with(">")) {
    int depth = 0;
    std::size_t i = before.size();
    while (i-- > 0) {
      if (before[i] == '>') ++depth;
      if (before[i] == '<' && --depth == 0) break;
    }
    if (depth != 0 || i == std::string_view::npos) return {};
    before = support::trim_unicode(before.substr(0, i));
  }
  std::size_t start = before.size();
  while (start > 0 && (is_name_byte(static_cast<unsigned char>(before[start - 1])) || before[start - 1] == '.')) {
    --start;
  }
  const std::string_view type = before.substr(start);
  if (type.empty() || in_set(type, {"public", "protected", "private", "static", "final", "abstract", "synchronized",
                                    "native", "default", "strictfp"})) {
    return {};
  }
  return std::string(type) + (array ? "[]" : "");
}

JavaParameters java_parameters(std::string_view name, std::string_view head) {
  std::size_t open = std::string_view::npos;
  for (std::size_t i = head.find(name); i != std::string_view::npos; i = head.find(name, i + 1)) {
    if (!stands_alone(head, i, name.size())) continue;
    std::size_t next = i + name.size();
    while (next < head.size() && head[next] == ' ') ++next;
    if (next < head.size() && head[next] == '(') {
      open = next;
      break;
    }
  }
  if (open == std::string_view::npos) return {};
  int depth = 0;
  int commas = 0;
  bool any = false;
  std::size_t last = open + 1;  // where the last parameter starts
  for (std::size_t i = open + 1; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '"') {
      // An annotation's string argument.
      for (++i; i < head.size() && head[i] != '"'; ++i) {
        if (head[i] == '\\') ++i;
      }
      continue;
    }
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ')') {
      JavaParameters out;
      out.count = any ? commas + 1 : 0;
      out.varargs = any && head.substr(last, i - last).find("...") != std::string_view::npos;
      return out;
    } else if (c == ',' && depth == 0) {
      ++commas;
      last = i + 1;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') any = true;
  }
  return {};
}

// java: the call a qualifier ends with (`cordova.getActivity()` gives
// `cordova.getActivity`); empty when it ends with none.
std::string_view java_inner_call(std::string_view qualifier) {
  if (!qualifier.ends_with(")")) return {};
  int depth = 0;
  for (std::size_t i = qualifier.size(); i-- > 0;) {
    if (qualifier[i] == ')') ++depth;
    if (qualifier[i] == '(' && --depth == 0) {
      const std::string_view callee = qualifier.substr(0, i);
      if (callee.empty() || !is_name_byte(static_cast<unsigned char>(callee.back()))) return {};
      return callee;
    }
  }
  return {};
}

// python: the type a function's head annotates it to return, unwrapped
// from quotes, `Optional[..]` and `| None` (`ParseResults` of `def f(s) ->
// Optional["ParseResults"]:`); empty where the head writes none, or
// writes anything but a (dotted, generic) name.
// typescript: the plain type name a function's first line writes it to
// return, past generic arguments (`Store` of `function create(): Store {`
// or `(): Store<T> => {`); empty for none, a union, an array or an object
// type.
std::string script_return_type(std::string_view signature) {
  int depth = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = 0; i < signature.size() && close == std::string_view::npos; ++i) {
    if (signature[i] == '(') ++depth;
    if (signature[i] == ')' && depth > 0 && --depth == 0) close = i;
  }
  if (close == std::string_view::npos) return {};
  std::string_view rest = support::trim_unicode(signature.substr(close + 1));
  if (!rest.starts_with(':')) return {};
  rest = support::trim_unicode(rest.substr(1));
  std::string_view type = support::trim_unicode(rest.substr(0, rest.find_first_of("{=<")));
  if (type.empty() || std::isdigit(static_cast<unsigned char>(type.front()))) return {};
  for (char c : type) {
    if (c != '.' && !is_name_byte(static_cast<unsigned char>(c))) return {};
  }
  return std::string(type);
}

std::string python_return_type(std::string_view head) {
  int depth = 0;
  char quote = 0;
  bool parameters = false;
  std::size_t arrow = std::string_view::npos;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0 && --depth == 0 && c == ')') parameters = true;
    if (depth != 0 || !parameters) continue;
    if (arrow == std::string_view::npos && c == '-' && i + 1 < head.size() && head[i + 1] == '>') arrow = i + 2;
    if (c == ':') {
      colon = i;
      break;
    }
  }
  if (arrow == std::string_view::npos || colon == std::string_view::npos || colon < arrow) return {};
  std::string_view type = support::trim_unicode(head.substr(arrow, colon - arrow));
  for (int round = 0; round < 3; ++round) {
    if (type.size() >= 2 && (type.front() == '"' || type.front() == '\'') && type.back() == type.front()) {
      type = support::trim_unicode(type.substr(1, type.size() - 2));
    }
    for (std::string_view wrapper : {"Optional[", "typing.Optional[", "t.Optional["}) {
      if (type.starts_with(wrapper) && type.ends_with("]")) {
        type = support::trim_unicode(type.substr(wrapper.size(), type.size() - wrapper.size() - 1));
      }
    }
    for (std::string_view none : {"| None", "|None"}) {
      if (type.ends_with(none)) type = support::trim_unicode(type.substr(0, type.size() - none.size()));
    }
    for (std::string_view none : {"None |", "None|"}) {
      if (type.starts_with(none)) type = support::trim_unicode(type.substr(none.size()));
    }
  }
  std::string out;
  int brackets = 0;
  for (const char c : type) {
    if (c == '[') ++brackets;
    if (c == ']') --brackets;
    if (c == ' ' || c == '\t' || c == '\n') continue;
    const bool name = is_name_byte(static_cast<unsigned char>(c)) || c == '.';
    if (!name && !(brackets > 0 || c == '[' || c == ']' || (brackets > 0 && c == ','))) return {};
    if (brackets < 0) return {};
    out.push_back(c);
  }
  if (out.empty() || brackets != 0 || out == "None" || out == "Self" || out.front() == '[') return {};
  return out;
}

// java: a cast receiver's type (`Map` of `((Map) m).put(k, v)`); empty
// for any other qualifier.
std::string_view java_cast_type(std::string_view qualifier) {
  if (!qualifier.starts_with("((") || !qualifier.ends_with(")")) return {};
  const std::size_t close = qualifier.find(')', 2);
  if (close == std::string_view::npos || close + 2 >= qualifier.size()) return {};
  int depth = 1;  // the outer parenthesis closes at the end, not before
  for (std::size_t i = close + 1; i + 1 < qualifier.size(); ++i) {
    if (qualifier[i] == '(') ++depth;
    if (qualifier[i] == ')' && --depth == 0) return {};
  }
  const std::string_view type = qualifier.substr(2, close - 2);
  if (type.empty() || std::isdigit(static_cast<unsigned char>(type[0])) ||
      !is_name_byte(static_cast<unsigned char>(type[0]))) {
    return {};
  }
  for (char ch : type) {
    const bool punctuation = ch == '.' || ch == '<' || ch == '>' || ch == ',' || ch == '?' || ch == '[' || ch == ']';
    if (!punctuation && !is_name_byte(static_cast<unsigned char>(ch))) return {};
  }
  return type;
}



namespace {

// `text` starts with `<`: drops it through its matching `>` and the
// blanks after; false when it never closes.
bool skip_angle_arguments(std::string_view& text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') ++depth;
    if (text[i] == '>' && --depth == 0) {
      text = support::trim_unicode(text.substr(i + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

// A c++ class path without template arguments: `io_context::executor<A,
// B>` gives `io_context::executor`; empty when a part is no name.
std::string cpp_class_path(std::string_view text) {
  text = support::trim_unicode(text);
  if (text.starts_with("::")) text.remove_prefix(2);
  std::string out;
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && is_name_byte(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view part = text.substr(0, end);
    if (!is_name(part)) return {};
    if (!out.empty()) out += "::";
    out += part;
    text.remove_prefix(end);
    text = support::trim_unicode(text);
    if (text.starts_with('<') && !skip_angle_arguments(text)) return {};
    if (text.empty()) break;
    if (!text.starts_with("::")) return {};
    text.remove_prefix(2);
  }
  return out;
}

std::string_view cpp_test_fixture(std::string_view signature) {
  std::string_view text = support::trim_unicode(signature);
  if (!text.starts_with("TEST_F") && !text.starts_with("TEST_P")) return {};
  text = support::trim_unicode(text.substr(6));
  if (!text.starts_with("(")) return {};
  text = support::trim_unicode(text.substr(1));
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string_view fixture = support::trim_unicode(text.substr(0, comma));
  return is_name(fixture) ? fixture : std::string_view();
}

namespace {

// Whether every template argument list in a class path holds parameter
// names alone (`executor<Allocator, Bits>`), as a class template's own
// methods defined out of line write it; a specialization's
// (`formatter<T, Char, enable_if_t<X>>`, `formatter<int>`) is another class.
bool template_parameters_only(std::string_view path) {
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '<' && ++depth > 1) return false;
    if (depth == 1 && (c == '<' || c == ',' || c == '>')) {
      if (c != '<') {
        const std::string_view argument = support::trim_unicode(path.substr(from, i - from));
        if (!is_name(argument) || in_set(argument, {"void", "bool", "char", "int", "long", "short", "unsigned",
                                                    "signed", "float", "double", "wchar_t", "char8_t", "char16_t",
                                                    "char32_t", "true", "false", "nullptr"})) {
          return false;
        }
      }
      from = i + 1;
    }
    if (c == '>') --depth;
  }
  return depth == 0;
}

// A c++ method defined out of line, under its class path without template
// arguments (`io_context::executor<A, B>::post` and `Box<P>::fill` give
// `io_context::executor::post` and `Box::fill`), the name that calls on
// that class look up; empty when that is its name already.
// The constructor a script prototype method is set on: `A.prototype.name
// = function`; empty for anything else.
std::string_view script_prototype_owner(std::string_view signature, std::string_view name) {
  const std::string_view s = support::trim_unicode(signature);
  std::size_t end = 0;
  while (end < s.size() && is_name_byte(static_cast<unsigned char>(s[end]))) ++end;
  const std::string_view owner = s.substr(0, end);
  std::string_view rest = s.substr(end);
  if (owner.empty() || !rest.starts_with(".prototype.")) return {};
  rest.remove_prefix(11);
  if (!rest.starts_with(name)) return {};
  rest = support::trim_unicode(rest.substr(name.size()));
  return rest.starts_with('=') && !rest.starts_with("==") ? owner : std::string_view();
}

// A script function's base, where a statement of its file makes it inherit
// (kept as its head), and the constructor it is a prototype method of.
void note_script_constructor(const ScopeInput& node, ProjectionContext& context) {
  if (node.head) {
    std::vector<std::string> bases = bases_in_signature(node.language, node.name, *node.head);
    if (!bases.empty()) context.bases_by_type_node[node.node_id] = std::move(bases);
  }
  std::string_view owner = node.signature ? script_prototype_owner(*node.signature, node.name) : std::string_view();
  // A member of an object literal assigned to the prototype, named so by its head.
  if (owner.empty() && node.head) owner = script_prototype_owner(*node.head, node.name);
  if (!owner.empty()) context.script_prototype_owner_by_node_id[node.node_id] = std::string(owner);
}

std::string cpp_out_of_line_member_key(const ScopeInput& node) {
  if (node.node_type != "function" || (node.language != "cpp" && node.language != "c")) return {};
  const CalleeParts own = split_callee(node.name);
  if (own.separator != "::" || own.name.empty() || !template_parameters_only(own.qualifier)) return {};
  const std::string type_path = cpp_class_path(own.qualifier);
  if (type_path.empty()) return {};
  std::string key = type_path + "::" + std::string(own.name);
  return key == node.name ? std::string() : key;
}

// A range still open while the definitions are walked in order, with the
// type and the function that hold what starts inside it.
struct OpenScope {
  const ScopeInput* node;
  std::int64_t inside_type;
  std::int64_t in_function;
};

// The file's definitions by start line, wider first, types before others
// on equal ranges; the file's own module left out.
std::vector<const ScopeInput*> definitions_in_order(std::string_view path, std::span<const ScopeInput> nodes) {
  std::vector<const ScopeInput*> order;
  order.reserve(nodes.size());
  for (const ScopeInput& node : nodes) {
    if (node.node_type == "module" && node.name == path) continue;  // the file's own module
    order.push_back(&node);
  }
  std::sort(order.begin(), order.end(), [](const ScopeInput* a, const ScopeInput* b) {
    if (a->start_line != b->start_line) return a->start_line < b->start_line;
    if (a->end_line != b->end_line) return a->end_line > b->end_line;
    const bool at = is_type_kind(a->node_type);
    const bool bt = is_type_kind(b->node_type);
    if (at != bt) return at;
    if (a->node_type != b->node_type) return a->node_type < b->node_type;
    if (a->name != b->name) return a->name < b->name;
    return a->node_id < b->node_id;
  });
  return order;
}

// A second name of one script function (`var parseKeys = function
// parseQueryStringKeys() {}`, `res.set = res.header = function () {}`:
// the same lines) is reachable wherever the first is, not only from
// inside it; what the function holds stays under the first.
bool second_script_name(const ScopeInput& node, const std::vector<OpenScope>& stack) {
  return !stack.empty() && is_script(node.language) && node.node_type == "function" &&
         stack.back().node->node_type == "function" && stack.back().node->language == node.language &&
         stack.back().node->start_line == node.start_line && stack.back().node->end_line == node.end_line;
}

// ruby: the readers and writers of one `attr_accessor :a, :b` line share
// its lines; each is a method of the class, none inside another.
bool ruby_sibling_on_one_line(const ScopeInput& node, const std::vector<OpenScope>& stack) {
  return !stack.empty() && node.language == "ruby" && node.node_type == "function" &&
         node.start_line == node.end_line && stack.back().node->language == "ruby" &&
         stack.back().node->node_type == "function" && stack.back().node->start_line == node.start_line &&
         stack.back().node->end_line == node.end_line;
}

// The scope of `node` under the innermost open range; `in_class` says
// whether it sits directly in a class, interface or type.
SymbolScope scope_under(const ScopeInput& node, const std::vector<OpenScope>& stack, bool second_name,
                        bool rust_aux, bool& in_class) {
  SymbolScope scope;
  const bool is_type = is_type_kind(node.node_type);
  in_class = false;
  if (!stack.empty()) {
    const ScopeInput* parent = stack.back().node;
    if (is_type_kind(parent->node_type)) scope.member_of = parent->node_id;
    // kotlin: a companion object's members are its class's, called on the
    // class (`Foo.create()`) or bare in it and in each other.
    const bool companion =
        node.language == "kotlin" && parent->node_type == "class" && stack.size() >= 2 &&
        is_type_kind(stack[stack.size() - 2].node->node_type) &&
        (parent->name == "Companion" || (parent->signature && parent->signature->starts_with("companion object")));
    if (companion) scope.member_of = stack[stack.size() - 2].node->node_id;
    // A namespace's functions are free functions; a Ruby module's are
    // methods (mixed in or called on the module).
    in_class = is_type_kind(parent->node_type) && (parent->node_type != "module" || node.language == "ruby");
    scope.inside_type = is_type_kind(parent->node_type) ? parent->node_id : stack.back().inside_type;
    if (companion) scope.inside_type = scope.member_of;
    scope.parent = parent->node_id;
    scope.in_function = parent->node_type == "function" ? parent->node_id : stack.back().in_function;
    if (second_name) scope.in_function = stack.back().in_function;
  }
  scope.is_module = node.node_type == "module";
  scope.module_body = scope.is_module && node.end_line > node.start_line;
  scope.in_rust_aux_crate = rust_aux && node.language == "rust";
  scope.is_type = is_type;
  // A Rust method's parameters may run over several lines: its head.
  const auto& own_line = node.language == "rust" && node.head ? node.head : node.signature;
  scope.cpp_friend = !is_type && cpp_friend_definition(node.language, node.signature);
  scope.is_method = !is_type && !scope.cpp_friend &&
                    (in_class || (own_line && (signature_takes_receiver(node.language, *own_line) ||
                                               script_object_method(node.language, node.name, *own_line))));
  scope.script_accessor = !is_type && own_line && script_accessor(node.language, node.name, *own_line);
  scope.rust_type_parameters =
      !is_type && node.language == "rust" && own_line && rust_declares_type_parameters(*own_line);
  scope.script_private = !is_type && in_class && own_line && script_private_member(node.language, node.name, *own_line);
  if (!is_type && in_class && node.language == "java") {
    const auto& head = node.head ? node.head : node.signature;
    scope.java_private = head && java_private_method(node.name, *head);
    if (head) {
      const JavaParameters parameters = java_parameters(node.name, *head);
      if (parameters.count <= 127) scope.java_parameters = static_cast<std::int8_t>(parameters.count);
      scope.java_varargs = parameters.varargs;
    }
  }
  if (!is_type && node.language == "rust" && node.impl_type &&
      node.impl_type->find(" for ") == std::string_view::npos && own_line) {
    scope.rust_private = rust_private_item(*own_line);
  }
  scope.script_static = !is_type && in_class && own_line && script_static_member(node.language, *own_line);
  scope.ruby_accessor = !is_type && node.language == "ruby" && own_line &&
                        support::trim_unicode(*own_line).starts_with("attr_");
  scope.script_literal_method =
      !is_type && !in_class && own_line && script_object_method(node.language, node.name, *own_line);
  scope.script_this_method = !is_type && !in_class && own_line && is_script(node.language) &&
                             support::trim_unicode(*own_line).starts_with("this.") &&
                             script_signature_takes_receiver(*own_line);
  scope.is_declaration = !is_type && (is_c_prototype(node.language, node.name, node.signature) ||
                                      (node.language == "rust" && in_class && own_line && rust_prototype(*own_line)));
  scope.language_family = language_family(node.language);
  return scope;
}

// c++: the text a function's first line writes before its name, less
// specifiers (`Status` of `virtual Status TableBuilder::status() const {`);
// empty when nothing stands there (a constructor).
std::string cpp_written_return_type(std::string_view signature) {
  std::string_view s = support::trim_unicode(signature);
  const std::size_t open = s.find('(');
  if (open == std::string_view::npos) return {};
  s = support::trim_unicode(s.substr(0, open));
  std::size_t start = s.size();
  while (start > 0 && (is_name_byte(static_cast<unsigned char>(s[start - 1])) || s[start - 1] == ':' ||
                       s[start - 1] == '~')) {
    --start;
  }
  std::string_view type = support::trim_unicode(s.substr(0, start));
  for (bool again = true; again;) {
    again = false;
    for (std::string_view word : {"virtual ", "static ", "inline ", "explicit ", "constexpr "}) {
      if (type.starts_with(word)) {
        type = support::trim_unicode(type.substr(word.size()));
        again = true;
      }
    }
  }
  return std::string(type);
}

// rust: the name of the type a function's head returns, past references,
// `mut`, lifetimes and a path (`Target` of `-> &'a mut Self::Target`,
// `str` of `-> &str`), "[]" for a slice; empty without one.
std::string rust_return_type_name(std::string_view head) {
  const std::size_t arrow = head.find("->");
  if (arrow == std::string_view::npos) return {};
  std::string_view type = support::trim_unicode(head.substr(arrow + 2));
  for (bool more = true; more;) {
    more = false;
    type = support::trim_unicode(type);
    if (type.starts_with("&")) {
      type.remove_prefix(1);
      more = true;
    } else if (type.starts_with("'")) {
      const std::size_t end = type.find_first_of(" \t");
      type = end == std::string_view::npos ? std::string_view() : type.substr(end);
      more = true;
    } else if (type.starts_with("mut ")) {
      type.remove_prefix(4);
      more = true;
    }
  }
  if (type.starts_with("[")) return "[]";
  std::size_t end = 0;
  while (end < type.size() && (is_name_byte(static_cast<unsigned char>(type[end])) || type[end] == ':')) ++end;
  type = type.substr(0, end);
  if (const std::size_t colons = type.rfind("::"); colons != std::string_view::npos) type.remove_prefix(colons + 2);
  return std::string(type);
}

// rust: a type written as a path with generics (`crate::x::Wrapped<'a, T>`)
// by its last segment (`Wrapped`).
std::string_view rust_type_last_segment(std::string_view type) {
  type = support::trim_unicode(type.substr(0, type.find('<')));
  if (const std::size_t colons = type.rfind("::"); colons != std::string_view::npos) type.remove_prefix(colons + 2);
  return type;
}

void note_deref_target(std::string_view impl_type, std::string_view head, ProjectionContext& context) {
  const std::size_t cut = impl_type.find(" for ");
  if (cut == std::string_view::npos || rust_type_last_segment(impl_type.substr(0, cut)) != "Deref") return;
  const std::string_view type = rust_type_last_segment(impl_type.substr(cut + 5));
  const std::string target = rust_return_type_name(head);
  // `&Self::Target` or a type parameter (`-> &T`) may be anything.
  if (type.empty() || target.size() < 2 || target == "Target" || target == "Self" || target == "[]") return;
  auto it = context.rust_deref_targets_by_type.find(type);
  if (it == context.rust_deref_targets_by_type.end()) {
    it = context.rust_deref_targets_by_type.emplace(std::string(type), std::vector<std::string>()).first;
  }
  std::vector<std::string>& targets = it->second;
  const auto at = std::lower_bound(targets.begin(), targets.end(), target);
  if (at == targets.end() || *at != target) targets.insert(at, target);
}

// What calls inside `node` are made on: a Go receiver, a c++ test's
// fixture, a Rust impl's type and trait, a script function's object; and
// the node's name.
void note_receivers(const ScopeInput& node, const SymbolScope& scope, ProjectionContext& context) {
  if (node.language == "java" && node.node_type == "function") {
    const auto& own = node.head ? node.head : node.signature;
    std::string type = own ? java_return_type(node.name, *own) : std::string();
    if (type.empty()) {
      context.java_return_type_by_node_id.erase(node.node_id);
    } else {
      context.java_return_type_by_node_id.insert_or_assign(node.node_id, std::move(type));
    }
  }
  if (node.language == "python" && node.node_type == "function") {
    const auto& own = node.head ? node.head : node.signature;
    std::string type = own ? python_return_type(*own) : std::string();
    if (type.empty()) {
      context.python_return_type_by_node_id.erase(node.node_id);
    } else {
      context.python_return_type_by_node_id.insert_or_assign(node.node_id, std::move(type));
    }
  }
  if ((node.language == "typescript" || node.language == "tsx") && node.node_type == "function") {
    std::string type = node.signature ? script_return_type(*node.signature) : std::string();
    if (type.empty()) {
      context.script_return_type_by_node_id.erase(node.node_id);
    } else {
      context.script_return_type_by_node_id.insert_or_assign(node.node_id, std::move(type));
    }
  }
  if ((node.language == "c" || node.language == "cpp") && node.node_type == "function") {
    std::string type;
    if (node.signature && (scope.is_method || node.name.find("::") != std::string_view::npos)) {
      type = cpp_written_return_type(*node.signature);
    }
    if (type.empty()) {
      context.cpp_return_type_by_node_id.erase(node.node_id);
    } else {
      context.cpp_return_type_by_node_id.insert_or_assign(node.node_id, std::move(type));
    }
  }
  if (scope.is_method && node.language == "go" && node.signature) {
    const std::string_view receiver = go_receiver_type(*node.signature);
    if (!receiver.empty()) context.receiver_by_node_id[node.node_id] = std::string(receiver);
  }
  // c++: a test body's fixture class holds what its bare calls reach.
  if (!scope.is_type && node.language == "cpp" && node.signature && node.name.find('.') != std::string_view::npos) {
    const std::string_view fixture = cpp_test_fixture(*node.signature);
    if (!fixture.empty()) context.receiver_by_node_id[node.node_id] = std::string(fixture);
  }
  if (node.impl_type && node.language == "rust") {
    // "T", or "Trait for T".
    const std::string_view impl = *node.impl_type;
    const std::size_t cut = impl.find(" for ");
    context.receiver_by_node_id[node.node_id] = std::string(cut == std::string_view::npos ? impl : impl.substr(cut + 5));
    if (cut != std::string_view::npos) context.trait_by_node_id[node.node_id] = std::string(impl.substr(0, cut));
    const auto& own = node.head ? node.head : node.signature;
    if (node.name == "deref" && own) note_deref_target(impl, *own, context);
  }
  if (node.language == "rust" && node.node_type == "function") {
    const auto& own = node.head ? node.head : node.signature;
    std::string type = own ? rust_return_type_name(*own) : std::string();
    if (type.empty()) {
      context.rust_return_type_by_node_id.erase(node.node_id);
    } else {
      context.rust_return_type_by_node_id.insert_or_assign(node.node_id, std::move(type));
    }
  }
  if (auto [it, added] = context.name_by_node_id.try_emplace(node.node_id, node.name); !added) {
    it->second.assign(node.name);
  }
  if (!scope.is_type && node.node_type == "function" && is_script(node.language)) {
    note_script_constructor(node, context);
    // Written onto an object of a type, or held by one local's literal.
    if (node.impl_type && !node.impl_type->empty()) {
      context.receiver_by_node_id[node.node_id] = std::string(*node.impl_type);
    }
  }
}

// The list of `name` in `map`, made when new: the key is copied only then.
std::vector<std::int64_t>& list_of(TextMap<std::vector<std::int64_t>>& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(std::string(name), std::vector<std::int64_t>()).first;
  return it->second;
}

// `node` under its names: a type's with its bases, every symbol's by name,
// by name in its file and, for a c++ method defined out of line, by class.
void index_names(const ScopeInput& node, bool is_type, TextMap<std::vector<std::int64_t>>& by_path,
                 ProjectionContext& context) {
  if (is_type) {
    list_of(context.type_nodes_by_exact_name, node.name).push_back(node.node_id);
    if (const auto& head = node.head ? node.head : node.signature) {
      std::vector<std::string> bases = bases_in_signature(node.language, node.name, *head);
      if (!bases.empty()) context.bases_by_type_node[node.node_id] = std::move(bases);
      if (node.language == "cpp" || node.language == "c") {
        std::vector<std::string> paths = cpp_base_paths(node.name, *head);
        if (!paths.empty()) context.cpp_base_paths_by_type_node[node.node_id] = std::move(paths);
      }
    }
  }
  if (node.node_type != "module") {
    list_of(context.symbol_nodes_by_exact_name, node.name).push_back(node.node_id);
    list_of(by_path, node.name).push_back(node.node_id);
    const std::string member_key = cpp_out_of_line_member_key(node);
    if (!member_key.empty()) list_of(context.symbol_nodes_by_exact_name, member_key).push_back(node.node_id);
  }
}

}  // namespace

void note_rust_deref(std::string_view impl_type, std::string_view head, ProjectionContext& context) {
  note_deref_target(impl_type, head, context);
}

void record_file_scopes(std::string_view path, std::span<const ScopeInput> nodes, ProjectionContext& context) {
  // Definitions by start line; a stack of open ranges gives each its
  // innermost container.
  const std::vector<const ScopeInput*> order = definitions_in_order(path, nodes);
  std::vector<OpenScope> stack;
  ++context.scope_generation;
  auto& by_path = context.symbol_nodes_by_path_and_exact_name[std::string(path)];
  const bool rust_aux = in_rust_aux_dir(path);
  bool cpp_file = false;
  for (const ScopeInput* node : order) {
    while (!stack.empty() && stack.back().node->end_line < node->end_line) stack.pop_back();
    while (!stack.empty() && stack.back().node->end_line < node->start_line) stack.pop_back();
    if (ruby_sibling_on_one_line(*node, stack)) stack.pop_back();
    const bool second_name = second_script_name(*node, stack);
    bool in_class = false;
    const SymbolScope scope = scope_under(*node, stack, second_name, rust_aux, in_class);
    const bool is_type = scope.is_type;
    context.scope_by_node_id.insert_or_assign(node->node_id, scope);
    note_receivers(*node, scope, context);
    index_names(*node, is_type, by_path, context);
    if (!second_name) stack.push_back({node, is_type ? node->node_id : scope.inside_type, scope.in_function});
    if (node->language == "cpp" || (node->language == "c" && (scope.is_module || (in_class && !is_type)))) {
      cpp_file = true;
    }
  }
  // A header holding c++ only: none of its definitions is c's to call.
  if (cpp_file) {
    for (const ScopeInput* node : order) {
      SymbolScope& scope = context.scope_by_node_id[node->node_id];
      if (scope.language_family == language_family("c")) scope.cpp_only = true;
    }
  }
}

namespace {

// The members named `name` of the types named `type_name`: defined in the
// class, out of line as `T::name` (c and c++), as Go methods on T, or (Rust)
// as functions of the files that define T.
void own_members(const ProjectionContext& context, std::string_view language, std::string_view type_name,
                 std::string_view name, Matches& out) {
  const std::uint8_t family = language_family(language);
  const NameCandidates* candidates = named(context, name);
  if (candidates) {
    collect(candidates->of_family(family), out, [&](const Candidate& c) {
      return c.scope.member_of != 0 && c.member_of_name == type_name;
    });
  }
  if (language == "c" || language == "cpp") {
    const std::string qualified = std::string(type_name) + "::" + std::string(name);
    if (const NameCandidates* qualified_candidates = named(context, qualified)) {
      collect(qualified_candidates->of_family(family), out, [](const Candidate& c) { return !c.scope.is_type; });
    }
  }
  if ((language == "go" || language == "rust") && candidates) {
    collect(candidates->of_family(family), out,
            [&](const Candidate& c) { return !c.receiver.empty() && c.receiver == type_name; });
  }
  // script: functions written onto objects of the type.
  if (is_script(language) && candidates) {
    collect(candidates->of_family(family), out, [&](const Candidate& c) { return c.receiver == type_name; });
  }
  if (language == "rust" && out.empty()) {
    if (const auto* types = find_in(context.type_nodes_by_exact_name, type_name)) {
      members_of_named_types(context, *types, name, true, out);
    }
  }
}

// Whether the written type is one the repository cannot hold: a
// qualified type no import binds in a module-scoped language, or the
// standard library's.
bool written_type_outside(std::string_view language, const ImportScope& imports, const CalleeParts& type,
                          const ImportScope::Bound* bound) {
  // In a module-scoped language a qualified type comes from an import.
  if (!type.qualifier.empty() && module_scoped(language) && !bound) return true;
  if (language == "rust" && (rust_library_path(type.qualifier) ||
                             (type.qualifier.empty() && find_in(imports.library_names, type.name)))) {
    return true;  // `std::sync::Mutex`, or `Context` of `use std::task::Context`
  }
  // `std::string_view` is the standard library's, whatever the repository
  // names string_view.
  return (language == "c" || language == "cpp") &&
         (type.qualifier == "std" || type.qualifier == "::std" || type.qualifier.starts_with("std::") ||
          type.qualifier.starts_with("::std::"));
}

// The types of the family named `type_name`, those in the files `bound`
// resolved to when it is given.
std::vector<std::int64_t> types_named(const ProjectionContext& context, std::string_view type_name,
                                      std::uint8_t family, const ImportScope::Bound* bound) {
  std::vector<std::int64_t> found_types;
  if (const auto* ids = find_in(context.type_nodes_by_exact_name, type_name)) {
    for (std::int64_t id : *ids) {
      const SymbolScope* scope = scope_of(context, id);
      if (!scope || scope->is_module || scope->language_family != family) continue;
      if (rust_item_out_of_reach(scope)) continue;
      if (bound && std::find(bound->paths.begin(), bound->paths.end(), path_of(context, id)) == bound->paths.end()) {
        continue;
      }
      found_types.push_back(id);
    }
  }
  return found_types;
}

// python: whether a package the qualifier names (`engine.FilterStack()`
// after `from pkg import engine`) holds a class of the name in one of its
// modules, which its `__init__.py` passes on.
bool python_package_passes_on(const ProjectionContext& context, std::string_view type_name, std::uint8_t family,
                              const ImportScope::Bound& bound) {
  for (const std::string& path : bound.paths) {
    if (path != "__init__.py" && !path.ends_with("/__init__.py")) continue;
    const std::string_view dir = std::string_view(path).substr(0, path.size() - std::string_view("__init__.py").size());
    for (std::int64_t id : types_named(context, type_name, family, nullptr)) {
      if (path_of(context, id).starts_with(dir)) return true;
    }
  }
  return false;
}

// The name the search starts from. A c++ class nested in another and
// defined outside it (`class A::B {`) by its whole path (`A::B<T>` names
// it). A specialization is a class of its own (`class Typed<R(A...)> :
// public Base {` for calls in its body, `Fmt<T*>` for a receiver).
std::string written_type_start(const ProjectionContext& context, std::string_view language,
                               std::string_view written, const CalleeParts& type) {
  std::string start(type.name);
  if (language == "c" || language == "cpp") {
    const std::string_view exact = support::trim_unicode(written);
    std::string path = type.qualifier.empty() ? std::string() : cpp_class_path(written);
    if (exact != type.name && exact.find('<') != std::string_view::npos &&
        find_in(context.type_nodes_by_exact_name, exact)) {
      start = std::string(exact);
    } else if (!path.empty() && find_in(context.type_nodes_by_exact_name, path)) {
      start = std::move(path);
    }
  }
  return start;
}

// c and c++: the base written `last` (its last segment) as the type its
// written path names, when the repository has a type of that whole path
// (`Regexp::Walker` defined as `class Regexp::Walker {`); else `last`.
const std::string& cpp_base_by_path(const ProjectionContext& context, std::uint8_t family,
                                    const std::vector<std::string>& paths, const std::string& last) {
  for (const std::string& path : paths) {
    if (path.size() > last.size() + 2 && path.ends_with(last) && path.compare(path.size() - last.size() - 2, 2, "::") == 0 &&
        !types_named(context, path, family, nullptr).empty()) {
      return path;
    }
  }
  return last;
}

// `start`'s members named `name`, else its bases', level by level; the
// first level with a match decides, `no_member` when none does.
// `bound`: the files an import bound the type's qualifier to (`pathlib` of
// `pathlib.Path`), where the type itself is taken from, not from a
// namesake class of another module (zipfile's `Path`).
// go: whether the type `id` lies in a folder named `package` (the folder
// a package's import path ends in).
bool go_in_package_folder(const ProjectionContext& context, std::string_view path, std::string_view package) {
  const std::string_view folder = support::path_folder(path);
  return folder == package ||
         (folder.size() > package.size() && folder.ends_with(package) && folder[folder.size() - package.size() - 1] == '/');
}

// go: the types an embedded field written `pkg.C` names: those named C in
// a folder named pkg; none for a library's (`io.Writer`).
std::vector<std::int64_t> go_package_types(const ProjectionContext& context, std::string_view written) {
  std::vector<std::int64_t> out;
  const std::size_t dot = written.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return out;
  const std::string_view package = written.substr(0, dot);
  for (std::int64_t id : types_named(context, written.substr(dot + 1), language_family("go"), nullptr)) {
    if (go_in_package_folder(context, path_of(context, id), package)) out.push_back(id);
  }
  return out;
}

void member_through_bases(const ProjectionContext& context, std::string_view language, std::uint8_t family,
                          const std::string& start, std::string_view name, WrittenTypeCall& out,
                          const ImportScope::Bound* bound = nullptr) {
  const bool go = language == "go";
  auto packaged = [&](const std::string& type_name) { return go && type_name.find('.') != std::string::npos; };
  std::vector<std::string> level = {start};
  std::unordered_set<std::string> seen = {start};
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    Matches matches;
    if (depth == 0 && bound) {
      if (const NameCandidates* candidates = named(context, name)) {
        collect(candidates->of_family(family), matches, [&](const Candidate& c) {
          const bool member = (c.scope.member_of != 0 && c.member_of_name == start) || c.receiver == start;
          return member && std::find(bound->paths.begin(), bound->paths.end(), candidate_path(context, c)) !=
                               bound->paths.end();
        });
      }
    } else {
      for (const std::string& type_name : level) {
        if (!packaged(type_name)) {
          own_members(context, language, type_name, name, matches);
          continue;
        }
        // go: `pkg.C` embedded: the methods of C in pkg's folder.
        const std::size_t dot = type_name.rfind('.');
        const std::string_view package = std::string_view(type_name).substr(0, dot);
        const std::string_view type = std::string_view(type_name).substr(dot + 1);
        if (const NameCandidates* candidates = named(context, name)) {
          collect(candidates->of_family(family), matches, [&](const Candidate& c) {
            return c.receiver == type && go_in_package_folder(context, candidate_path(context, c), package);
          });
        }
      }
    }
    if (!matches.empty()) {
      out.hit = found(matches.unique(), kNameConfidence, kNameSource);
      return;
    }
    std::vector<std::string> next;
    for (const std::string& type_name : level) {
      const std::vector<std::int64_t> ids = packaged(type_name)
                                                ? go_package_types(context, type_name)
                                                : types_named(context, type_name, family, depth == 0 ? bound : nullptr);
      for (std::int64_t id : ids) {
        const auto* bases = find_id(context.bases_by_type_node, id);
        if (!bases) continue;
        const auto* paths = find_id(context.cpp_base_paths_by_type_node, id);
        // go: a base written without a package is of the declaring type's.
        const std::string_view folder = go ? support::path_folder(path_of(context, id)) : std::string_view();
        for (const std::string& written : *bases) {
          const std::string& by_path = paths ? cpp_base_by_path(context, family, *paths, written) : written;
          const std::string base =
              folder.empty() || packaged(by_path) ? by_path : std::string(folder) + "." + by_path;
          if (seen.size() < 64 && seen.insert(base).second) next.push_back(base);
          const bool known = packaged(base) ? !go_package_types(context, base).empty()
                                            : !types_named(context, base, family, nullptr).empty();
          if (!out.outside_base && !known) out.outside_base = true;
        }
      }
    }
    level = std::move(next);
  }
  out.no_member = true;
}

// Whether the class `type_id` names `base` among its bases (`class S
// implements I`, `class S extends C`).
bool script_type_names_base(const ProjectionContext& context, std::int64_t type_id, std::string_view base) {
  const auto* bases = find_id(context.bases_by_type_node, type_id);
  return bases && std::find(bases->begin(), bases->end(), base) != bases->end();
}

// script: a receiver written with an interface or class T of the
// repository that has no member `name`: the repository's one class member
// of that name, when its class names T as a base (`class S implements
// T`). Where other classes hold the name, a class below T may be one of
// them: none.
std::optional<ResolvedCall> script_implementing_member(const ProjectionContext& context, std::uint8_t family,
                                                       std::string_view type_name, std::string_view name) {
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return std::nullopt;
  Matches matches;
  collect(candidates->of_family(family), matches, [](const Candidate& c) { return c.scope.member_of != 0; });
  const std::optional<std::int64_t> only = matches.unique();
  const SymbolScope* scope = only ? scope_of(context, *only) : nullptr;
  if (!scope || !script_type_names_base(context, scope->member_of, type_name)) return std::nullopt;
  return found(only, kNameConfidence, kNameSource);
}

// c++: whether a type written with a qualifier (`bi::slist<node>`) names
// none of the repository's classes `start` names: each of them sits in
// namespaces or classes of which the qualifier writes none (slist in
// boost::container), so the written one is another namespace's (`bi`
// aliasing boost::intrusive). A class in no namespace or class the
// parse shows leaves the question open.
bool cpp_qualifier_names_other_namespace(const ProjectionContext& context, std::uint8_t family,
                                         std::string_view qualifier, const std::string& start) {
  std::vector<std::string_view> written;
  for (std::size_t i = 0; i < qualifier.size();) {
    if (!is_name_byte(static_cast<unsigned char>(qualifier[i]))) {
      // `Outer<T>::Inner`: the arguments name no scope.
      if (qualifier[i] == '<') {
        int depth = 0;
        for (; i < qualifier.size(); ++i) {
          if (qualifier[i] == '<') ++depth;
          if (qualifier[i] == '>' && --depth == 0) break;
        }
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < qualifier.size() && is_name_byte(static_cast<unsigned char>(qualifier[end]))) ++end;
    written.push_back(qualifier.substr(i, end - i));
    i = end;
  }
  if (written.empty()) return false;
  const std::vector<std::int64_t> types = types_named(context, start, family, nullptr);
  if (types.empty()) return false;
  for (std::int64_t id : types) {
    bool enclosed = false;
    bool shared = false;
    const SymbolScope* scope = scope_of(context, id);
    for (int depth = 0; scope && scope->parent != 0 && depth < 64; ++depth) {
      const std::int64_t parent = scope->parent;
      scope = scope_of(context, parent);
      if (!scope || !(scope->is_module || scope->is_type)) continue;
      std::string_view name = name_of(context, parent);
      if (name.empty()) return false;  // an anonymous namespace: open
      enclosed = true;
      while (!name.empty() && !shared) {
        const std::size_t colons = name.rfind("::");
        const std::string_view segment = colons == std::string_view::npos ? name : name.substr(colons + 2);
        shared = std::find(written.begin(), written.end(), strip_generic_suffix(segment)) != written.end();
        name = colons == std::string_view::npos ? std::string_view() : name.substr(0, colons);
      }
    }
    if (!enclosed || shared) return false;
  }
  return true;
}

// A call of `name` on a receiver of the written type: T's members, else
// those of the bases T's classes name, breadth first, eight levels deep at
// most; the first level with a match decides.
// java: the files of the classes of the repository that a type written
// with its package names (`com.google.maps.MapView`, `a.b.Outer.Inner`):
// those whose path ends in the package's folders and the class's file.
// Nothing for a type written without a package; no files for a library's.
std::optional<ImportScope::Bound> java_packaged_type_files(const ProjectionContext& context, const CalleeParts& type,
                                                           std::uint8_t family) {
  const std::string_view q = type.qualifier;
  if (q.empty() || !(q.front() >= 'a' && q.front() <= 'z') || type.separator != ".") return std::nullopt;
  std::string folder;
  std::string_view file = type.name;
  for (std::string_view segment : split_segments(q, ".")) {
    if (!segment.empty() && segment.front() >= 'A' && segment.front() <= 'Z') {
      file = segment;  // the outer class of a nested one
      break;
    }
    if (!folder.empty()) folder += '/';
    folder += segment;
  }
  ImportScope::Bound out;
  for (std::int64_t id : types_named(context, std::string(type.name), family, nullptr)) {
    const std::string_view path = path_of(context, id);
    for (std::string_view ext : {".java", ".kt"}) {
      const std::string tail = folder + "/" + std::string(file) + std::string(ext);
      const bool under = path == tail || (path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/');
      if (under && std::find(out.paths.begin(), out.paths.end(), path) == out.paths.end()) out.paths.emplace_back(path);
    }
  }
  return out;
}

// Whether the namespace or class `segment` encloses `id`, or its name
// (`a::seg::T::f`, defined out of line) writes it before its own.
bool cpp_enclosed_by(const ProjectionContext& context, std::int64_t id, std::string_view segment) {
  auto writes = [&](std::string_view qualified, bool last_too) {
    for (std::size_t at = 0; at < qualified.size();) {
      std::size_t colons = qualified.find("::", at);
      const bool last = colons == std::string_view::npos;
      if (last && !last_too) return false;
      const std::string_view part = qualified.substr(at, last ? std::string_view::npos : colons - at);
      if (strip_generic_suffix(part) == segment) return true;
      if (last) return false;
      at = colons + 2;
    }
    return false;
  };
  if (writes(name_of(context, id), false)) return true;
  const SymbolScope* scope = scope_of(context, id);
  for (int depth = 0; scope && scope->parent != 0 && depth < 64; ++depth) {
    const std::int64_t parent = scope->parent;
    scope = scope_of(context, parent);
    if (scope && (scope->is_module || scope->is_type) && writes(name_of(context, parent), true)) return true;
  }
  return false;
}

// c++: the one member `name` of the classes named `type_name` that sit in
// the last namespace or class `qualifier` writes; nothing when none or
// several do.
std::optional<ResolvedCall> cpp_member_under_qualifier(const ProjectionContext& context, std::uint8_t family,
                                                       std::string_view qualifier, std::string_view type_name,
                                                       std::string_view name) {
  if (const std::size_t open = qualifier.find('<'); open != std::string_view::npos) return std::nullopt;
  const std::size_t colons = qualifier.rfind("::");
  const std::string_view segment = colons == std::string_view::npos ? qualifier : qualifier.substr(colons + 2);
  if (!is_name(segment)) return std::nullopt;
  Matches matches;
  if (const NameCandidates* candidates = named(context, name)) {
    collect(candidates->of_family(family), matches, [&](const Candidate& c) {
      return c.scope.member_of != 0 && c.member_of_name == type_name && cpp_enclosed_by(context, c.node_id, segment);
    });
  }
  const std::string qualified = std::string(type_name) + "::" + std::string(name);
  if (const NameCandidates* candidates = named(context, qualified)) {
    collect(candidates->of_family(family), matches, [&](const Candidate& c) {
      return !c.scope.is_type && cpp_enclosed_by(context, c.node_id, segment);
    });
  }
  return found(matches.unique(), kNameConfidence, kNameSource);
}

WrittenTypeCall on_written_type(const ProjectionContext& context, std::string_view language,
                                const ImportScope& imports, std::string_view written, std::string_view name) {
  WrittenTypeCall out;
  const CalleeParts type = split_callee(written);
  if (type.name.empty()) return out;
  const std::uint8_t family = language_family(language);
  const ImportScope::Bound* bound = type.qualifier.empty() ? nullptr : find_in(imports.by_name, type.qualifier);
  if (written_type_outside(language, imports, type, bound)) return out;
  // java: a type written with its package is that package's class alone.
  std::optional<ImportScope::Bound> packaged;
  if (language == "java" && !bound) {
    packaged = java_packaged_type_files(context, type, family);
    if (packaged && packaged->paths.empty()) return out;
    if (packaged) bound = &*packaged;
  }
  const std::string start = written_type_start(context, language, written, type);
  if ((language == "c" || language == "cpp") && !type.qualifier.empty() && start == type.name &&
      cpp_qualifier_names_other_namespace(context, family, type.qualifier, start)) {
    return out;
  }
  bool any_type = !types_named(context, start, family, bound).empty();
  // A qualified type whose class the bound files define.
  const ImportScope::Bound* defining = any_type && bound && (module_scoped(language) || packaged) ? bound : nullptr;
  // rust: `sys::Poller` with `sys` a module or module alias (`use epoll as
  // sys;`) is the type of that module's file, beside other backends' ones.
  if (any_type && bound && !defining && language == "rust" && !bound->type_node && !bound->symbol_node &&
      !bound->paths.empty() && !types_named(context, start, family, bound).empty()) {
    defining = bound;
  }
  // java, kotlin: a class a single-type import names is the one in the
  // file the import reached, whatever namesakes other source sets hold.
  if (any_type && !defining && type.qualifier.empty() && (language == "java" || language == "kotlin")) {
    const ImportScope::Bound* imported = find_in(imports.by_name, type.name);
    if (imported && !imported->paths.empty() && !types_named(context, start, family, imported).empty()) {
      defining = imported;
    }
  }
  // go: a type written without its package is the caller's package's
  // where that package declares one (`type Syncer = ztest.Syncer` beside
  // other packages' Syncer): its files declaring the type or the method.
  ImportScope::Bound own_package;
  if (any_type && !bound && language == "go" && type.qualifier.empty() && !go_caller_folder.empty()) {
    for (std::int64_t id : types_named(context, start, family, nullptr)) {
      const std::string_view file = path_of(context, id);
      if (support::path_folder(file) == go_caller_folder) own_package.paths.emplace_back(file);
    }
    if (!own_package.paths.empty()) {
      if (const NameCandidates* candidates = named(context, name)) {
        for (const Candidate& c : candidates->of_family(family)) {
          const std::string_view file = candidate_path(context, c);
          if (c.receiver == start && support::path_folder(file) == go_caller_folder) own_package.paths.emplace_back(file);
        }
      }
      defining = &own_package;
    }
  }
  // rust: a module path may lead to the `pub use` of a type, not its file.
  if (!any_type && language == "rust" && bound) {
    bound = nullptr;
    any_type = !types_named(context, start, family, bound).empty();
  }
  if (!any_type && language == "python" && bound) any_type = python_package_passes_on(context, start, family, *bound);
  if (!any_type) return out;
  out.repository_type = true;
  member_through_bases(context, language, family, start, name, out, defining);
  // c++: classes of one name in several namespaces; the written qualifier
  // (`mylib::fs::path`) picks those inside its last namespace or class.
  if ((language == "c" || language == "cpp") && !out.hit && !out.no_member && !type.qualifier.empty()) {
    out.hit = cpp_member_under_qualifier(context, family, type.qualifier, start, name);
  }
  if (out.no_member && is_script(language)) {
    out.hit = script_implementing_member(context, family, start, name);
    out.no_member = !out.hit;
  }
  return out;
}

// Restores the Rust reach rule when one resolution ends.
struct RustAuxGuard {
  RustCrateReach saved;
  explicit RustAuxGuard(const RustCrateReach& reach) : saved(rust_crate_reach) { rust_crate_reach = reach; }
  ~RustAuxGuard() { rust_crate_reach = saved; }
  RustAuxGuard(const RustAuxGuard&) = delete;
  RustAuxGuard& operator=(const RustAuxGuard&) = delete;
};

// `mod name;` (or `use name;`): a name of this crate; `use petgraph as
// pg;`: pg names that crate.
void note_rust_single_name(std::string_view spec, ImportScope& scope) {
  if (is_name(spec)) scope.crate_names.emplace(spec, "self");
  const std::size_t as = spec.find(" as ");
  if (as == std::string_view::npos) return;
  const std::string_view crate = support::trim_unicode(spec.substr(0, as));
  const std::string_view alias = support::trim_unicode(spec.substr(as + 4));
  if (!is_name(crate) || !is_name(alias) || alias == "_") return;
  if (rust_library_path(crate)) {
    scope.library_names.emplace(alias, true);
  } else {
    scope.crate_names[std::string(alias)] = std::string(crate);
  }
}

// A glob of a module (`use super::*`), not of an enum's variants (`use
// self::State::*`, whose last segment is a type's name).
bool rust_module_glob(std::string_view spec) {
  if (!spec.ends_with("::*")) return false;
  const std::string_view before = spec.substr(0, spec.size() - 3);
  const std::size_t cut = before.rfind("::");
  const std::string_view last = cut == std::string_view::npos ? before : before.substr(cut + 2);
  return last.empty() || !(last[0] >= 'A' && last[0] <= 'Z');
}

// Each leaf of a use tree: its alias, else its last segment; `self` in a
// group names the path before the group. A library's leaves are library
// names, others names of `crate`.
void note_rust_use_leaves(std::string_view spec, std::string_view crate, bool library, ImportScope& scope) {
  auto bring = [&](std::string_view leaf) {
    if (library) {
      scope.library_names.emplace(leaf, true);
    } else {
      scope.crate_names[std::string(leaf)] = std::string(crate);
    }
  };
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= spec.size() && scope.library_names.size() + scope.crate_names.size() < 8192; ++i) {
    const char c = i < spec.size() ? spec[i] : ',';
    if (c != ',' && c != '{' && c != '}') continue;
    std::string_view leaf = support::trim_unicode(spec.substr(start, i - start));
    start = i + 1;
    if (c == '{') {
      if (leaf.ends_with("::")) leaf.remove_suffix(2);
      if (groups.size() < 64) groups.push_back(leaf);
      continue;
    }
    if (leaf == "self" && !groups.empty()) leaf = groups.back();
    if (library && leaf.ends_with("Poll::*")) {  // the variants of the standard enums a glob brings in
      for (std::string_view variant : {"Ready", "Pending"}) scope.library_names.emplace(variant, true);
    }
    if (c == '}' && !groups.empty()) groups.pop_back();
    if (const std::size_t as = leaf.rfind(" as "); as != std::string_view::npos) {
      leaf = support::trim_unicode(leaf.substr(as + 4));
    } else if (const std::size_t colons = leaf.rfind("::"); colons != std::string_view::npos) {
      leaf = leaf.substr(colons + 2);
    }
    if (is_name(leaf) && leaf != "self" && leaf != "_") bring(leaf);
  }
}

}  // namespace

void note_rust_library_import(std::string_view spec, ImportScope& scope) {
  spec = support::trim_unicode(spec);
  if (spec.starts_with("::")) spec.remove_prefix(2);
  const std::size_t first = spec.find("::");
  if (first == std::string_view::npos) {
    note_rust_single_name(spec, scope);
    return;
  }
  const std::string_view crate = spec.substr(0, first);
  const bool library = rust_library_path(crate);
  if (!library && !is_name(crate)) return;
  if (!library && rust_module_glob(spec)) scope.glob_use = true;
  note_rust_use_leaves(spec, crate, library, scope);
}

namespace {

// script: the constructor `name` inherits from, as a statement of its file
// says (`inherits(A, B)`, `util.inherits(A, B)`, `Object.setPrototypeOf(
// A.prototype, B.prototype)`, `A.prototype = Object.create(B.prototype)`);
// empty for any other text.
std::string_view script_statement_base(std::string_view name, std::string_view s) {
  auto word = [](std::string_view& text) {
    text = support::trim_unicode(text);
    std::size_t end = 0;
    while (end < text.size() && is_name_byte(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view out = text.substr(0, end);
    text.remove_prefix(end);
    text = support::trim_unicode(text);
    return out;
  };
  auto take = [](std::string_view& text, std::string_view token) {
    text = support::trim_unicode(text);
    if (!text.starts_with(token)) return false;
    text.remove_prefix(token.size());
    return true;
  };
  // `A.prototype`, then what follows it.
  auto prototype_of = [&](std::string_view& text) {
    const std::string_view owner = word(text);
    return !owner.empty() && take(text, ".prototype") ? owner : std::string_view();
  };
  std::string_view rest = s;
  if (const std::size_t at = s.find("inherits("); at != std::string_view::npos &&
                                                 (at == 0 || s[at - 1] == '.')) {
    rest = s.substr(at + 9);
    const std::string_view derived = word(rest);
    if (derived != name || !take(rest, ",")) return {};
    const std::string_view base = word(rest);
    return take(rest, ")") ? base : std::string_view();
  }
  if (take(rest, "Object.setPrototypeOf(")) {
    if (prototype_of(rest) != name || !take(rest, ",")) return {};
    const std::string_view base = prototype_of(rest);
    return take(rest, ")") ? base : std::string_view();
  }
  if (prototype_of(rest) == name && take(rest, "=") && take(rest, "Object.create(")) {
    const std::string_view base = prototype_of(rest);
    return take(rest, ")") || take(rest, ",") ? base : std::string_view();
  }
  return {};
}

// script: the types a type alias joins (`type Table<T> = A<T> & B & ns.C`),
// by their last segment; nothing when any part is other than a type's name
// (a union, an object type, a function type).
std::vector<std::string> script_alias_bases(std::string_view name, std::string_view s) {
  const std::size_t type_at = s.find("type ");
  if (type_at == std::string_view::npos || (type_at > 0 && s[type_at - 1] != ' ')) return {};
  std::string_view rest = support::trim_unicode(s.substr(type_at + 5));
  if (!rest.starts_with(name)) return {};
  rest.remove_prefix(name.size());
  // Its own type parameters, which may hold `=` defaults.
  rest = support::trim_unicode(rest);
  if (rest.starts_with('<') && !skip_angle_arguments(rest)) return {};
  if (!rest.starts_with('=')) return {};
  rest = support::trim_unicode(rest.substr(1));
  while (!rest.empty() && (rest.back() == ';' || rest.back() == ' ')) rest.remove_suffix(1);
  if (rest.starts_with('&')) rest = support::trim_unicode(rest.substr(1));
  std::vector<std::string> out;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    const char c = i < rest.size() ? rest[i] : '&';
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c != '&' || depth != 0) continue;
    std::string_view part = support::trim_unicode(rest.substr(from, i - from));
    from = i + 1;
    part = part.substr(0, part.find('<'));
    if (part.empty() || out.size() >= 16) return {};
    for (char ch : part) {
      if (!is_name_byte(static_cast<unsigned char>(ch)) && ch != '.') return {};
    }
    if (const std::size_t dot = part.rfind('.'); dot != std::string_view::npos) part.remove_prefix(dot + 1);
    if (part.empty() || part == name) return {};
    out.emplace_back(part);
  }
  return out;
}

// Where the class's own name, as a word, ends in `s`; npos without it.
std::size_t own_name_end(std::string_view s, std::string_view name) {
  for (std::size_t i = s.find(name); i != std::string_view::npos && !name.empty(); i = s.find(name, i + 1)) {
    const bool before = i == 0 || !is_name_byte(static_cast<unsigned char>(s[i - 1]));
    const bool after = i + name.size() >= s.size() || !is_name_byte(static_cast<unsigned char>(s[i + name.size()]));
    if (before && after) return i + name.size();
  }
  return std::string_view::npos;
}

// Skips one bracketed run at the front (`<T>`, `(val x: Int)`).
std::string_view skip_bracket_group(std::string_view text, char open, char close) {
  text = support::trim_unicode(text);
  if (!text.starts_with(open)) return text;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    if (text[i] == close && --depth == 0) return text.substr(i + 1);
  }
  return std::string_view();
}

// Splits a list at top-level commas.
std::vector<std::string_view> split_top_level(std::string_view text) {
  std::vector<std::string_view> items;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == ']') --depth;
    if (c == ',' && depth <= 0) {
      items.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}

// One listed base, its modifiers dropped, added by its last name unless it
// is the class itself or `object`; at most 16.
void add_base(std::string_view item, std::string_view name, std::vector<std::string>& out) {
  item = support::trim_unicode(item);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view word : {"public ", "protected ", "private ", "virtual ", "open ", "final "}) {
      if (item.starts_with(word)) {
        item = support::trim_unicode(item.substr(word.size()));
        again = true;
      }
    }
  }
  if (item.ends_with("()")) item.remove_suffix(2);  // kotlin `: Base()`
  const CalleeParts parts = split_callee(item);
  if (!parts.name.empty() && parts.name != name && parts.name != "object" && out.size() < 16) {
    out.emplace_back(parts.name);
  }
}

// python: `Name(Base, Other, metaclass=M)`.
void python_bases(std::string_view rest, std::string_view name, std::vector<std::string>& out) {
  rest = support::trim_unicode(rest);
  if (!rest.starts_with("(")) return;
  const std::string_view after = skip_bracket_group(rest, '(', ')');
  const std::size_t inner_size = rest.size() - after.size();
  if (inner_size < 2) return;
  for (std::string_view item : split_top_level(rest.substr(1, inner_size - 2))) {
    if (item.find('=') == std::string_view::npos && item.find('*') == std::string_view::npos) add_base(item, name, out);
  }
}

// java, script, php, dart: the lists after `extends`, `implements`, `with`.
void keyword_bases(std::string_view language, std::string_view rest, std::string_view name,
                   std::vector<std::string>& out) {
  rest = skip_bracket_group(rest, '<', '>');
  for (std::string_view keyword : {"extends ", "implements ", "with "}) {
    std::size_t k = rest.find(keyword);
    if (k == std::string_view::npos || (k > 0 && rest[k - 1] != ' ')) continue;
    std::string_view list = rest.substr(k + keyword.size());
    std::size_t end = list.size();
    for (std::string_view stop : {" extends ", " implements ", " with ", "{"}) end = std::min(end, list.find(stop));
    if (language == "java" || language == "php" || language == "dart") {
      for (std::string_view item : split_top_level(list.substr(0, end))) {
        // java: `class MapView extends com.google.android.gms.maps.MapView`
        // names another package's class, kept by its whole path.
        const CalleeParts parts = split_callee(strip_generic_suffix(support::trim_unicode(item)));
        if (language == "java" && parts.name == name && parts.separator == "." && out.size() < 16) {
          out.push_back(std::string(parts.qualifier) + "." + std::string(parts.name));
          continue;
        }
        add_base(item, name, out);
      }
      continue;
    }
    // A function type among the type arguments (`Base<() => void>`) has
    // an arrow whose `>` closes nothing.
    std::string bases(list.substr(0, end));
    for (std::size_t arrow = bases.find("=>"); arrow != std::string::npos; arrow = bases.find("=>", arrow)) {
      bases[arrow + 1] = ' ';
    }
    for (std::string_view item : split_top_level(bases)) add_base(item, name, out);
  }
}

bool ruby_constant_receiver(std::string_view q);

// ruby: `class A < B`, `< ::B`, `< Mod::B`: the superclass's constant path
// as written; one an expression makes (`Struct.new(:a)`) is none. Then the
// modules the head lists after it (`; include M`, as the parser writes a
// class's mixins), in their order.
void ruby_superclass(std::string_view rest, std::vector<std::string>& out) {
  rest = support::trim_unicode(rest);
  const std::size_t mixins = rest.find("; include ");
  if (rest.starts_with('<') && !rest.starts_with("<<")) {
    const std::string_view superclass = support::trim_unicode(rest.substr(1, rest.find_first_of("#;") - 1));
    if (ruby_constant_receiver(superclass)) out.emplace_back(superclass);
  }
  if (mixins == std::string_view::npos) return;
  for (std::string_view item : split_segments(rest.substr(mixins), ";")) {
    item = support::trim_unicode(item);
    if (!item.starts_with("include ")) continue;
    item = support::trim_unicode(item.substr(8));
    if (ruby_constant_receiver(item) && std::find(out.begin(), out.end(), item) == out.end()) out.emplace_back(item);
  }
}

// The base list after a c++ class's name (`: public A, B<T>`), each item
// as written; none where the head has no such list.
std::vector<std::string_view> cpp_base_items(std::string_view rest) {
  rest = support::trim_unicode(skip_bracket_group(rest, '<', '>'));
  if (rest.starts_with("final")) rest = support::trim_unicode(rest.substr(5));
  if (!rest.starts_with(":") || rest.starts_with("::")) return {};
  rest = rest.substr(1);
  return split_top_level(rest.substr(0, rest.find('{')));
}

// c++, c#, kotlin, swift, rust: `Name<T>(...) : Base, Other {`.
void colon_bases(std::string_view language, std::string_view rest, std::string_view name,
                 std::vector<std::string>& out) {
  rest = skip_bracket_group(rest, '<', '>');
  if (language == "kotlin") rest = skip_bracket_group(rest, '(', ')');
  rest = support::trim_unicode(rest);
  if (rest.starts_with("final")) rest = support::trim_unicode(rest.substr(5));
  if (!rest.starts_with(":") || rest.starts_with("::")) return;
  rest = rest.substr(1);
  std::size_t end = rest.size();
  for (std::string_view stop : {"{", " where "}) end = std::min(end, rest.find(stop));
  for (std::string_view item : split_top_level(rest.substr(0, end))) {
    if (language != "rust") {
      add_base(item, name, out);
      continue;
    }
    // A Rust trait's supertraits: `trait P: Send + Base<T> + 'static`.
    for (std::size_t plus = item.find('+'); !item.empty(); plus = item.find('+')) {
      const std::string_view bound = support::trim_unicode(item.substr(0, plus));
      if (!bound.empty() && bound.front() != '\'' && bound.front() != '?') add_base(bound, name, out);
      item = plus == std::string_view::npos ? std::string_view() : item.substr(plus + 1);
    }
  }
}

}  // namespace

// go: the types that ` struct { A; *B; pkg.C }` embeds, or that `= B` of
// an alias names: their methods are the type's too.
void go_embedded_bases(std::string_view rest, std::vector<std::string>& out) {
  rest = support::trim_unicode(skip_bracket_group(rest, '[', ']'));
  // `type A = B`, `= *B`, `= pkg.B[T]`: an alias has the methods of the
  // type it names.
  if (rest.starts_with("=")) {
    std::string_view item = support::trim_unicode(rest.substr(1));
    if (item.starts_with("*")) item = support::trim_unicode(item.substr(1));
    if (const std::size_t open = item.find('['); open != std::string_view::npos && item.ends_with("]")) {
      item = item.substr(0, open);
    }
    const std::size_t dot = item.find('.');
    const bool packaged = dot != std::string_view::npos && is_name(item.substr(0, dot)) && is_name(item.substr(dot + 1));
    if (is_name(item) || packaged) out.emplace_back(item);
    return;
  }
  if (!rest.starts_with("struct {") || !rest.ends_with("}")) return;
  rest = rest.substr(8, rest.size() - 9);
  for (std::string_view item : split_segments(rest, ";")) {
    item = support::trim_unicode(item);
    if (item.starts_with("*")) item.remove_prefix(1);
    // `ztest.Syncer`: another package's type, kept with its package.
    const std::size_t dot = item.find('.');
    const bool packaged = dot != std::string_view::npos && is_name(item.substr(0, dot)) && is_name(item.substr(dot + 1));
    if ((is_name(item) || packaged) && std::find(out.begin(), out.end(), item) == out.end()) out.emplace_back(item);
  }
}

std::vector<std::string> cpp_base_paths(std::string_view name, std::string_view signature) {
  std::vector<std::string> out;
  const std::string_view s = support::trim_unicode(signature);
  const std::size_t at = own_name_end(s, name);
  if (at == std::string_view::npos) return out;
  for (std::string_view item : cpp_base_items(s.substr(at))) {
    item = support::trim_unicode(item);
    for (bool again = true; again;) {
      again = false;
      for (std::string_view word : {"public ", "protected ", "private ", "virtual "}) {
        if (item.starts_with(word)) {
          item = support::trim_unicode(item.substr(word.size()));
          again = true;
        }
      }
    }
    std::string path = cpp_class_path(item);
    if (path.find("::") != std::string::npos && out.size() < 16) out.push_back(std::move(path));
  }
  return out;
}

std::vector<std::string_view> names_in_written_type(std::string_view written) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < written.size();) {
    if (!is_name_byte(static_cast<unsigned char>(written[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < written.size() && is_name_byte(static_cast<unsigned char>(written[end]))) ++end;
    names.push_back(written.substr(i, end - i));
    i = end;
  }
  return names;
}

std::vector<std::string> bases_in_signature(std::string_view language, std::string_view name,
                                            std::string_view signature) {
  std::vector<std::string> out;
  std::string_view s = support::trim_unicode(signature);
  if (is_script(language) && !name.empty()) {
    if (const std::string_view base = script_statement_base(name, s); !base.empty()) return {std::string(base)};
    if (std::vector<std::string> joined = script_alias_bases(name, s); !joined.empty()) return joined;
  }
  const std::size_t at = own_name_end(s, name);
  if (at == std::string_view::npos) return out;
  const std::string_view rest = s.substr(at);
  if (language == "go") {
    go_embedded_bases(rest, out);
  } else if (language == "python") {
    python_bases(rest, name, out);
  } else if (language == "ruby") {
    ruby_superclass(rest, out);
  } else if (language == "java" || language == "javascript" || language == "typescript" || language == "tsx" ||
             language == "php" || language == "dart") {
    keyword_bases(language, rest, name, out);
  } else {
    colon_bases(language, rest, name, out);
  }
  return out;
}

namespace {

// Whether a Rust path's first segment names a crate outside the
// repository: a snake-case name that no `use` or `mod` of the file binds,
// no module or type of the file defines, no inline module of a file it
// imports and no crate of the repository bears; with a glob `use` in
// the file, nor a module file of the repository (the glob may bring it in).
bool rust_external_crate(const ProjectionContext& context, std::string_view path, const ImportScope& imports,
                         std::string_view head, int depth = 0) {
  if (!context.module_index || !is_name(head) || head == "crate" || head == "self" || head == "super") return false;
  if (!((head[0] >= 'a' && head[0] <= 'z') || head[0] == '_')) return false;
  if (find_in(imports.by_name, head)) return false;
  // A `use` brought it in (resolved or not): external as that path's crate.
  // The crate an alias or a `use` names is judged by the checks below, even
  // where a bare `use name;` made it look like this crate's.
  const std::string* root = find_in(imports.crate_names, head);
  if (root && !(depth == 1 && *root == "self")) {
    return depth == 0 && *root != head && rust_external_crate(context, path, imports, *root, 1);
  }
  if (const auto* types = find_in(context.type_nodes_by_exact_name, head)) {
    for (std::int64_t id : *types) {
      const std::string_view file = path_of(context, id);
      if (file == path) return false;
      // A module written inline (`mod util { .. }`) is seen from the files
      // that import its file too (`mod geo;`, a glob `use`), not from
      // every file of the repository. The crate root is imported by every
      // `use crate::..`: only a glob of it brings its inline modules in
      // (`use crate::{field, Metadata}` beside lib.rs's `mod log { .. }`
      // leaves `log::` the log crate's).
      const SymbolScope* scope = scope_of(context, id);
      const bool* star = find_in(imports.visible_paths, file);
      const std::string_view file_name = support::path_file_name(file);
      const bool crate_root = file_name == "lib.rs" || file_name == "main.rs";
      if (scope && scope->module_body && scope->language_family == language_family("rust") &&
          (crate_root ? star && *star : find_in(imports.imported_paths, file) != nullptr)) {
        return false;
      }
    }
  }
  const ModuleIndex& index = *context.module_index;
  if (index.rust_crates.count(std::string(head))) return false;
  if (imports.glob_use) {
    for (const std::string& file : {std::string(head) + ".rs", std::string(head) + "/mod.rs"}) {
      if (index.file_by_suffix.count(file)) return false;
    }
  }
  return true;
}

// A name a Rust `use` of another crate's path brought in, where that crate
// is outside the repository.
bool rust_external_name(const ProjectionContext& context, std::string_view path, const ImportScope& imports,
                        std::string_view name) {
  if (find_in(imports.by_name, name)) return false;
  const std::string* crate = find_in(imports.crate_names, name);
  return crate && *crate != name && rust_external_crate(context, path, imports, *crate, 1);
}

}  // namespace

namespace {

// `m.parse()` where the script file m names re-exports a module it holds
// (`var parse = require('./parse'); module.exports = { parse: parse }`) or
// sets it on its exported object (`exports.parse = require('./parse')`):
// that module's own value, when the bound files agree on one.
std::optional<std::int64_t> through_module_binding(const ProjectionContext& context, const ImportScope::Bound& bound,
                                                   std::string_view name) {
  if (bound.type_node) return std::nullopt;
  std::optional<std::int64_t> out;
  for (const std::string& path : bound.paths) {
    const TextMap<std::string>* modules = find_in(context.script_modules_by_path, path);
    if (!modules) continue;
    const std::string* spec = find_in(*modules, name);
    // A property of the exported object holding a module (`exports.sync =
    // require('./sync')`, `api.sync = ..` beside `module.exports = api`).
    for (std::string_view object : {"exports", "module.exports"}) {
      if (!spec) spec = find_in(*modules, std::string(object) + "." + std::string(name));
    }
    if (const std::string* alias = find_in(context.script_module_alias_by_path, path); !spec && alias) {
      spec = find_in(*modules, *alias + "." + std::string(name));
    }
    if (const std::int64_t* value = find_in(context.script_module_value_by_path, path); !spec && value) {
      spec = find_in(*modules, std::string(name_of(context, *value)) + "." + std::string(name));
    }
    if (!spec || spec->empty()) continue;
    const std::optional<std::string> file = script_relative_file(context, path, *spec);
    const std::optional<std::int64_t> value = file ? script_module_value(context, *file) : std::nullopt;
    if (!value) continue;
    if (out && *out != *value) return std::nullopt;
    out = *value;
  }
  return out;
}

// The objects every script runtime defines, whose static members a call
// names (`Object.keys`, `Promise.all`, `process.nextTick`).
bool script_runtime_object(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Array",   "Atomics", "BigInt", "Buffer",  "Date",   "Intl",   "JSON",    "Math",       "Number",
      "Object",  "Promise", "Proxy",  "Reflect", "RegExp", "String", "Symbol",  "WebAssembly", "console",
      "globalThis", "process"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// rust: a receiver chain that starts with a path call `a::T::f(..)` whose
// type segment T (capitalised, not `Self`) is no name of any definition of
// the repository. A module path before T keeps out the impl's or the
// function's type parameters (`L::pointers(node)` with `L: Link`).
bool rust_unknown_type_path_call(const ProjectionContext& context, std::string_view q) {
  const std::size_t open = q.find('(');
  if (open == std::string_view::npos || open == 0) return false;
  const std::string_view callee = q.substr(0, open);
  if (!std::all_of(callee.begin(), callee.end(),
                   [](char c) { return c == ':' || is_name_byte(static_cast<unsigned char>(c)); })) {
    return false;
  }
  const std::vector<std::string_view> segments = split_segments(callee, "::");
  if (segments.size() < 3 || !all_names(segments)) return false;
  const std::string_view type = segments[segments.size() - 2];
  if (type == "Self" || !(type[0] >= 'A' && type[0] <= 'Z')) return false;
  return find_in(context.symbol_nodes_by_exact_name, type) == nullptr;
}

// A Rust call that a `use` sends out of the repository.
bool rust_library_call(const ProjectionContext& context, std::string_view path, const ImportScope& imports,
                       const CalleeParts& parts) {
  const std::string_view q = parts.qualifier;
  // What a `use` of the standard library names: `Ready(v)`, `Poll::Ready`,
  // `std::time::Instant::now`.
  const std::string_view head = q.substr(0, std::min(q.find("::"), q.find('.')));
  if (parts.separator.empty() ? find_in(imports.library_names, parts.name) != nullptr
                              : parts.separator == "::" && (rust_library_path(q) ||
                                                            find_in(imports.library_names, head) != nullptr)) {
    return true;
  }
  // A method on what a path call into another crate returns
  // (`tokio_test::io::Builder::new().read(&b).build()`): that crate's value.
  if (parts.separator == "." && q.substr(head.size()).starts_with("::") &&
      rust_external_crate(context, path, imports, head)) {
    return true;
  }
  // A std method on what a function of std's `iter`, `env`, `fs`, `io`,
  // `str` or `char` module returns (`iter::once(x).chain(y)` after `use
  // std::iter`): std's value, whatever trait in scope shares the name.
  // (Not `mem`, `ptr` or a type's `Arc::try_unwrap`: those hand back what
  // they were given.)
  if (parts.separator == "." && (rust_iterator_method(parts.name) || rust_std_method(parts.name))) {
    std::string_view module = head;
    std::string_view rest = q.substr(head.size());
    if ((head == "std" || head == "core") && rest.starts_with("::")) {
      module = rest.substr(2, rest.substr(2).find_first_of(":(."));
      rest = rest.substr(2 + module.size());
    } else if (find_in(imports.library_names, head) == nullptr) {
      module = {};
    }
    static constexpr std::string_view kValueModules[] = {"iter", "env", "fs", "io", "str", "char"};
    if (rest.starts_with("::") && std::find(std::begin(kValueModules), std::end(kValueModules), module) !=
                                      std::end(kValueModules)) {
      return true;
    }
  }
  // A method on what a path call through a type no definition here names
  // returns (`crate::log::Record::builder().line(n)`, Record brought in by
  // a glob of the log crate): that type's value, another crate's.
  if (parts.separator == "." && rust_unknown_type_path_call(context, q)) return true;
  // Another crate's: `loom::sync::Arc::new`, `Arc::new` of `use loom::sync::Arc`.
  return parts.separator.empty() ? rust_external_name(context, path, imports, parts.name)
                                 : parts.separator == "::" && (rust_external_crate(context, path, imports, head) ||
                                                               rust_external_name(context, path, imports, head));
}

// script: `x.f()` on `x = new T()` where T is a constructor function: the
// one method f set on T's prototype, else on the prototype of the
// constructor T inherits from (`inherits(T, B)`), a few levels up.
std::optional<ResolvedCall> script_constructor_method(const ProjectionContext& context, std::string_view type,
                                                      std::string_view name) {
  const NameCandidates* candidates = named(context, name);
  if (!candidates || !is_name(type)) return std::nullopt;
  std::string level(type);
  std::set<std::string> seen;
  for (int depth = 0; depth < 8 && seen.insert(level).second; ++depth) {
    Matches matches;
    collect(candidates->of_family(language_family("javascript")), matches, [&](const Candidate& c) {
      const std::string* set_on = find_id(context.script_prototype_owner_by_node_id, c.node_id);
      return set_on && *set_on == level;
    });
    if (!matches.empty()) return found(matches.unique(), kNameConfidence, kNameSource);
    // The constructors of that name must agree on one base.
    const std::vector<std::int64_t>* constructors = find_in(context.symbol_nodes_by_exact_name, level);
    std::optional<std::string> base;
    for (std::int64_t id : constructors ? *constructors : std::vector<std::int64_t>{}) {
      const auto* written = find_id(context.bases_by_type_node, id);
      if (!written || written->size() != 1) continue;
      if (base && *base != written->front()) return std::nullopt;
      base = written->front();
    }
    if (!base) return std::nullopt;
    level = *base;
  }
  return std::nullopt;
}

// script: `this.f()` in a constructor or its prototype method, where a
// statement of the constructor's file makes it inherit from B (`inherits(A,
// B)`): the one method f set on B's prototype (`B.prototype.f = function`),
// else on what B inherits, up the written chain (script_constructor_method).
std::optional<ResolvedCall> script_inherited_method(const ProjectionContext& context, std::string_view path,
                                                    std::int64_t source_node_id, std::string_view name) {
  const std::string* owner = find_id(context.script_prototype_owner_by_node_id, source_node_id);
  const std::string_view constructor = owner ? std::string_view(*owner) : name_of(context, source_node_id);
  std::vector<std::string_view> bases;
  const auto* by_name = find_in(context.symbol_nodes_by_path_and_exact_name, path);
  const std::vector<std::int64_t>* constructors = by_name ? find_in(*by_name, constructor) : nullptr;
  if (!constructors) return std::nullopt;
  for (std::int64_t id : *constructors) {
    if (const auto* written = find_id(context.bases_by_type_node, id)) {
      for (const std::string& base : *written) {
        if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
      }
    }
  }
  if (bases.size() != 1) return std::nullopt;
  return script_constructor_method(context, bases.front(), name);
}

// The file's own methods; outside any class node (a Rust impl, a
// JavaScript prototype assignment) its functions too.
CallDecision file_method_call(const ProjectionContext& context, std::string_view path, std::string_view name,
                              std::int64_t type) {
  Matches local;
  collect(names_in_path(context, path, name), local,
          [&](const Candidate& c) { return !c.scope.is_type && (c.scope.is_method || type == 0); });
  if (auto hit = found(local.unique(), kIntraFileConfidence, kIntraFileSource)) return decided(hit);
  if (!local.definitions.empty()) return decided(std::nullopt);
  return std::nullopt;
}

// python: a method a class with bases inherits comes from a base it
// names; with none of the repository's bases defining it (`self.items()`
// under `MutableMapping`) it is the library's. A class without bases may
// be a mixin whose method another class defines: the lookup after this.
// Two methods of one name in a file share a node, so every class holding
// a caller of that name must agree.
CallDecision python_base_call(const ProjectionContext& context, std::string_view path, std::string_view language,
                              std::int64_t source_node_id, const ImportScope& imports, std::string_view name) {
  const std::span<const Candidate> callers = names_in_path(context, path, name_of(context, source_node_id));
  bool library = !callers.empty();
  for (const Candidate& caller : callers) {
    const std::int64_t held_by = enclosing_type_of(context, caller.node_id);
    if (!held_by || !find_id(context.bases_by_type_node, held_by)) {
      library = false;
      break;
    }
    const WrittenTypeCall inherited = on_written_type(context, language, imports, name_of(context, held_by), name);
    if (callers.size() == 1 && inherited.hit) return decided(inherited.hit);
    if (!inherited.repository_type || !inherited.no_member) {
      library = false;
      break;
    }
  }
  if (library) return decided(std::nullopt);
  return std::nullopt;
}

// A method `self` inherits from beyond the file.
std::optional<ResolvedCall> inherited_self_call(const ProjectionContext& context, const Reach& reach,
                                                std::string_view path, std::string_view language,
                                                std::int64_t source_node_id, std::string_view name, bool script,
                                                std::int64_t type) {
  // A script object outside a class inherits from nothing the file shows,
  // unless it is a constructor's prototype that a statement of the file
  // makes inherit another's.
  if (script && type == 0) return script_inherited_method(context, path, source_node_id, name);
  // rust: `self` in `impl Trait for T` is a T: never another type's
  // method of that name.
  if (language == "rust") {
    if (const std::string* own = find_id(context.receiver_by_node_id, source_node_id)) {
      const std::string* trait = find_id(context.trait_by_node_id, source_node_id);
      return any_method(context, reach, name, true, RustSelf{*own, trait ? *trait : std::string_view()});
    }
  }
  return any_method(context, reach, name, true);  // inherited from another file
}

// rust: std's pointers whose methods include those of what they point to.
bool rust_deref_pointer(std::string_view type) {
  const std::size_t last = type.rfind("::");
  const std::string_view name = last == std::string_view::npos ? type : type.substr(last + 2);
  return name == "Arc" || name == "Rc" || name == "Box" || name == "Pin";
}

// rust: a function of an impl for one of std's primitive types (`impl
// LockState for usize`).
bool rust_primitive_impl(const ProjectionContext& context, std::int64_t node_id) {
  const std::string* own = find_id(context.receiver_by_node_id, node_id);
  return own && rust_primitive_name(*own);
}

// rust: the primitive a receiver written as a literal or a cast holds:
// "str" for a string literal, the suffix of a number (`0.0f64`), the type
// of a cast (`(n as u64)`), "number" for a number without one, "slice"
// for a range of an index; empty for anything else.
std::string_view rust_literal_receiver(std::string_view q) {
  static constexpr std::string_view kNumbers[] = {"u8",    "u16", "u32", "u64", "u128", "usize", "i8",  "i16",
                                                  "i32",   "i64", "i128", "isize", "f32", "f64"};
  q = support::trim_unicode(q);
  if (q.empty()) return {};
  // The call's text loses a leading quote (`file://"` of `"file://".to_owned`).
  if (q.front() == '"' || q.back() == '"' || q.ends_with("\"#")) return "str";
  if (q.front() >= '0' && q.front() <= '9') {
    for (std::string_view suffix : kNumbers) {
      if (q.ends_with(suffix)) return suffix;
    }
    return "number";
  }
  if (q.front() == '(' && q.back() == ')') {
    const std::size_t as = q.rfind(" as ");
    if (as == std::string_view::npos) return {};
    const std::string_view type = support::trim_unicode(q.substr(as + 4, q.size() - 1 - (as + 4)));
    for (std::string_view number : kNumbers) {
      if (type == number) return number;
    }
    if (type == "bool" || type == "char") return type;
  }
  // A range of an index (`first[0..1]`, `&s[i..]`): a slice or a str.
  if (q.back() == ']') {
    const std::size_t open = q.rfind('[');
    if (open != std::string_view::npos && open > 0 && q.substr(open).find("..") != std::string_view::npos) {
      return "slice";
    }
  }
  return {};
}

// rust: `self[i..]` in an impl of a repository type, which indexes only
// through its own `Index` impls (`impl Index<RangeFrom<usize>> for
// UninitSlice`, maybe made by a macro): the range may be that type, not a
// slice.
bool rust_self_indexed(const ProjectionContext& context, std::int64_t source_node_id, std::string_view q) {
  if (!q.starts_with("self[")) return false;
  const std::string* own = find_id(context.receiver_by_node_id, source_node_id);
  if (!own) return false;
  const auto* types = find_in(context.type_nodes_by_exact_name, rust_type_last_segment(*own));
  if (!types) return false;
  return std::any_of(types->begin(), types->end(), [&](std::int64_t id) {
    const SymbolScope* scope = scope_of(context, id);
    return scope && scope->language_family == language_family("rust");
  });
}

// rust: a method called on a literal or a cast: only a method of a trait
// the repository implements for that very primitive (`impl Float for
// f64`), or declares and has in scope, and never under a name std's types
// use; a primitive has no repository inherent method.
std::optional<ResolvedCall> rust_literal_receiver_call(const ProjectionContext& context, std::string_view held,
                                                       std::string_view name) {
  // std's own method of the name (`"x".as_bytes()`) comes before any trait's.
  if (builtin_method_name("rust", name) || rust_std_method(name)) return std::nullopt;
  Matches matches;
  if (const NameCandidates* candidates = named(context, name)) {
    for (const Candidate& c : candidates->of_family(language_family("rust"))) {
      if (c.trait.empty() || c.receiver.empty()) continue;
      const bool number = held == "number" && !c.receiver.empty() &&
                          (c.receiver[0] == 'u' || c.receiver[0] == 'i' || c.receiver[0] == 'f') &&
                          rust_primitive_impl(context, c.node_id);
      const bool slice = held == "slice" && (c.receiver == "str" || c.receiver.starts_with('['));
      if (c.receiver == held || number || slice) matches.add(c);
    }
  }
  auto hit = found(matches.unique(), kNameConfidence, kNameSource);
  const std::string* trait = hit ? find_id(context.trait_by_node_id, hit->node_id) : nullptr;
  if (trait && rust_trait_out_of_scope(*trait, hit->node_id)) return std::nullopt;
  if (hit || !matches.definitions.empty()) return hit;
  // A trait's own (default) method, of a trait the file has in scope
  // (`bs[..end].to_str_unchecked()` after `use crate::ext_slice::ByteSlice`).
  Matches declared;
  if (const NameCandidates* candidates = named(context, name)) {
    for (const Candidate& c : candidates->of_family(language_family("rust"))) {
      if (!c.trait.empty() || !c.receiver.empty() || c.scope.member_of == 0 || c.member_of_name.empty()) continue;
      const SymbolScope* parent = scope_of(context, c.scope.member_of);
      if (parent && parent->is_type && !parent->is_module) declared.add(c);
    }
  }
  hit = found(declared.unique(), kNameConfidence, kNameSource);
  const std::string* declaring = hit ? find_id(context.name_by_node_id, scope_of(context, hit->node_id)->member_of) : nullptr;
  if (!declaring || rust_trait_out_of_scope(*declaring, hit->node_id)) return std::nullopt;
  return hit;
}

// rust: `self.f()` in an impl for T: the file's method of an impl for T,
// or one a trait body of the file declares; another type's method of the
// name in the file is never it (a derived `clone` beside a hand-written
// one of another type). Self of std's primitive type (`impl InputLength
// for &str`) has std's methods beside the traits it is given: only the
// impl's own trait body counts (`self.len()` is str's, not `AsChar::len`).
CallDecision rust_file_self_call(const ProjectionContext& context, std::string_view path, std::string_view name,
                                 std::string_view own, bool primitive, std::string_view own_trait) {
  Matches local;
  collect(names_in_path(context, path, name), local, [&](const Candidate& c) {
    if (c.scope.is_type) return false;
    if (c.receiver == own) return true;
    return c.receiver.empty() && !c.member_of_name.empty() && (!primitive || c.member_of_name == own_trait);
  });
  if (auto hit = found(local.unique(), kIntraFileConfidence, kIntraFileSource)) return decided(hit);
  if (!local.definitions.empty()) return decided(std::nullopt);
  return std::nullopt;
}

// script: the classes above the class `type` by the bases the classes
// write, found by name in the repository, up to a few levels; `known` is
// false when a base is neither a repository type nor a runtime class (a
// name an import binds under another name, `extends AjvCore`).
struct ScriptAncestors {
  std::vector<std::int64_t> types;
  bool known = true;
};

ScriptAncestors script_ancestors(const ProjectionContext& context, std::int64_t type) {
  ScriptAncestors out;
  std::vector<std::int64_t> level = {type};
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    std::vector<std::int64_t> next;
    for (std::int64_t id : level) {
      const auto* bases = find_id(context.bases_by_type_node, id);
      if (!bases) continue;
      for (const std::string& written : *bases) {
        std::string_view name = written;
        if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
        const auto* types = find_in(context.type_nodes_by_exact_name, name);
        if (!types) {
          if (!graph::is_script_global_constructor(name)) out.known = false;
          continue;
        }
        for (std::int64_t base : *types) {
          if (base == type || std::find(out.types.begin(), out.types.end(), base) != out.types.end()) continue;
          out.types.push_back(base);
          next.push_back(base);
        }
      }
    }
    level = std::move(next);
  }
  if (!level.empty()) out.known = false;
  return out;
}

// script: whether `node` may be what `this.m()` in the class `type` calls:
// a member of a class above or below it by the bases classes write, a
// function its own methods set (`this.onDone = () => ..`) or one set on
// its prototype. Where a base names no class the repository or the
// runtime has, nothing is ruled out.
bool script_related_member(const ProjectionContext& context, std::int64_t type, std::int64_t node) {
  if (const std::string* owner = find_id(context.script_prototype_owner_by_node_id, node)) {
    if (*owner == name_of(context, type)) return true;
  }
  const SymbolScope* scope = scope_of(context, node);
  if (!scope) return true;
  const std::int64_t holder = scope->member_of != 0 ? scope->member_of : scope->inside_type;
  if (holder == type) return true;
  const ScriptAncestors above = script_ancestors(context, type);
  if (holder != 0 && std::find(above.types.begin(), above.types.end(), holder) != above.types.end()) return true;
  const ScriptAncestors below = holder != 0 ? script_ancestors(context, holder) : ScriptAncestors{};
  if (std::find(below.types.begin(), below.types.end(), type) != below.types.end()) return true;
  return !above.known || !below.known;
}

// script: a function made inside another function (an object literal's
// method, an arrow assigned there) of a class unrelated to `type`.
bool script_made_elsewhere(const ProjectionContext& context, std::int64_t type, std::int64_t node) {
  const SymbolScope* scope = scope_of(context, node);
  return scope && scope->member_of == 0 && scope->in_function != 0 && !script_related_member(context, type, node);
}

// Whether `member` belongs to the class around `source_node_id` or to one
// of its bases (by their names, a few levels up).
bool member_of_own_lineage(const ProjectionContext& context, std::string_view language, std::int64_t source_node_id,
                           std::int64_t member) {
  const SymbolScope* member_scope = scope_of(context, member);
  const std::int64_t own = enclosing_type_of(context, source_node_id);
  if (!member_scope || member_scope->member_of == 0 || own == 0) return false;
  const std::string_view owner = name_of(context, member_scope->member_of);
  const std::uint8_t family = language_family(language);
  std::vector<std::int64_t> level = {own};
  std::unordered_set<std::string> seen;
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    std::vector<std::int64_t> next;
    for (std::int64_t type : level) {
      if (name_of(context, type) == owner) return true;
      const auto* bases = find_id(context.bases_by_type_node, type);
      if (!bases) continue;
      for (const std::string& base : *bases) {
        if (seen.size() > 64 || !seen.insert(base).second) continue;
        for (std::int64_t id : types_named(context, base, family, nullptr)) next.push_back(id);
      }
    }
    level = std::move(next);
  }
  return false;
}

// script: whether every base the class `type` names lies outside the
// repository: a name an import of a package binds (`extends EventEmitter`)
// or a standard class the file neither defines nor imports (`extends
// Map`). What `this` inherits from them is theirs.
bool script_bases_outside(const ProjectionContext& context, std::string_view path, const ImportScope& imports,
                          std::int64_t type) {
  const auto* bases = find_id(context.bases_by_type_node, type);
  if (!bases || bases->empty()) return false;
  const auto* own = find_in(context.symbol_nodes_by_path_and_exact_name, path);
  return std::all_of(bases->begin(), bases->end(), [&](const std::string& base) {
    if (imports.package_names.count(base)) return true;
    return graph::is_script_global_constructor(base) && !find_in(imports.by_name, base) &&
           !(own && find_in(*own, base));
  });
}

// A call on `self`, `this` and their kin: a member of the enclosing type,
// then of the file, then one inherited.
std::optional<ResolvedCall> call_on_self(const ProjectionContext& context, const Reach& reach, std::string_view path,
                                         std::string_view language, std::int64_t source_node_id,
                                         const ImportScope& imports, const CalleeParts& parts, bool script) {
  if (language == "c" || language == "cpp") {
    const OwnClassCall own = on_own_class(context, path, language, imports, source_node_id, parts.name);
    if (own.claimed) return own.hit;
    // `this->get()` in a class deriving from another library's class
    // (`boost::empty_value<A>`) is that base's, not a namesake in the file.
    if (own.outside_base) return std::nullopt;
  }
  const std::int64_t type = enclosing_type_of(context, source_node_id);
  if (type) {
    Matches matches;
    members_named(context, path, name_of(context, type), parts.name, matches);
    if (auto hit = found(matches.unique(), kIntraFileConfidence, kIntraFileSource)) return hit;
    if (language == "ruby" && matches.empty()) {
      if (const auto inherited = ruby_inherited_member(context, type, parts.name)) {
        return java_member_found(context, path, *inherited);
      }
    }
  }
  // python: a method a base the class names defines, in this file or one
  // it imports, comes before a namesake elsewhere in the file
  // (`self.flakes()` in `class Test(TestCase)` beside a mixin's own
  // `flakes`).
  if (type && language == "python") {
    CallDecision call = python_base_call(context, path, language, source_node_id, imports, parts.name);
    if (call && *call) {
      const std::string_view where = path_of(context, (*call)->node_id);
      if (where == path || find_in(imports.imported_paths, where)) return *call;
    }
  }
  const std::string* rust_own = language == "rust" ? find_id(context.receiver_by_node_id, source_node_id) : nullptr;
  if (rust_own && rust_deref_pointer(*rust_own)) rust_own = nullptr;  // `impl Schedule for Arc<Handle>`
  if (rust_own) {
    const std::string* trait = find_id(context.trait_by_node_id, source_node_id);
    if (CallDecision call = rust_file_self_call(context, path, parts.name, *rust_own,
                                                rust_primitive_impl(context, source_node_id),
                                                trait ? std::string_view(*trait) : std::string_view())) {
      return *call;
    }
  } else if (CallDecision call = file_method_call(context, path, parts.name, type)) {
    // script: another class of the file that is neither above nor below
    // this one holds another object's method (`this.get(k)` in a class
    // extending Map, beside an index class's `get`).
    if (!(script && type && *call && !script_related_member(context, type, (*call)->node_id))) return *call;
  }
  if (type && language == "python") {
    if (CallDecision call = python_base_call(context, path, language, source_node_id, imports, parts.name)) {
      return *call;
    }
  }
  if (script && type && script_bases_outside(context, path, imports, type)) return std::nullopt;
  // java: a member neither the class nor the bases the repository shows
  // define, where a base lies outside it (`class MapView extends
  // com.google.android.gms.maps.MapView`): that base's, never a namesake.
  if (language == "java" && type) {
    WrittenTypeCall typed;
    member_through_bases(context, language, language_family(language), std::string(name_of(context, type)),
                         parts.name, typed);
    if (typed.no_member && typed.outside_base) return std::nullopt;
  }
  std::optional<ResolvedCall> hit =
      inherited_self_call(context, reach, path, language, source_node_id, parts.name, script, type);
  // script: `this` in a class is never an object literal that a function
  // makes (a field holding a callback, `this.onDone()`, beside `{ onDone:
  // () => .. }` built in another class's method).
  if (hit && script && type && script_made_elsewhere(context, type, hit->node_id)) return std::nullopt;
  return hit;
}

// A script call on a package's value, or on the file's own exports.
CallDecision script_package_or_exports_call(const ProjectionContext& context, std::string_view path,
                                            const ImportScope& imports, const CallFacts& facts,
                                            const CalleeParts& parts) {
  const std::string_view q = parts.qualifier;
  // A package's value, or a name an import of a package binds.
  if (facts.receiver_origin == graph::ReceiverOrigin::package ||
      imports.package_names.count(q.substr(0, q.find_first_of(".?")))) {
    return decided(std::nullopt);
  }
  // `exports.f()`: the file's own function f.
  if (q == "exports" || q == "module.exports") {
    Matches local;
    collect(names_in_path(context, path, parts.name), local, [](const Candidate& c) {
      return !c.scope.is_type && !c.scope.is_method && c.scope.member_of == 0;
    });
    return decided(found(local.unique(), kIntraFileConfidence, kIntraFileSource));
  }
  return std::nullopt;
}

// A receiver with a written type: a call on that type. An initializer
// call that names no type of the repository may be a function's.
// typescript: a value of an interface that writes its members as
// properties only (`clearReset: () => void`), where the file declaring it
// makes its one value: the file's only function `name` is a property of
// the object literal that a function written to return the interface
// makes (`function createValue(): ResetValue { return { clearReset: ..` ).
// A class of the file implementing it, another literal or function of
// that name in the file, or a second interface of that name: nothing.
std::optional<ResolvedCall> script_returned_literal_member(const ProjectionContext& context,
                                                           std::string_view language, std::string_view written,
                                                           std::string_view name) {
  std::string_view type = written.substr(0, written.find('<'));
  if (const std::size_t dot = type.rfind('.'); dot != std::string_view::npos) type = type.substr(dot + 1);
  if (type.empty()) return std::nullopt;
  const std::vector<std::int64_t> types = types_named(context, type, language_family(language), nullptr);
  if (types.size() != 1) return std::nullopt;
  const auto* in_file = find_in(context.symbol_nodes_by_path_and_exact_name, path_of(context, types.front()));
  const std::vector<std::int64_t>* named = in_file ? find_in(*in_file, name) : nullptr;
  if (!named || named->size() != 1) return std::nullopt;
  const std::int64_t id = named->front();
  const SymbolScope* scope = scope_of(context, id);
  if (!scope || scope->is_type || scope->member_of != 0 || scope->in_function == 0) return std::nullopt;
  const std::string* returned = find_id(context.script_return_type_by_node_id, scope->in_function);
  if (!returned) return std::nullopt;
  std::string_view last = *returned;
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last != type) return std::nullopt;
  return found(id, kNameConfidence, kNameSource);
}

CallDecision written_receiver_type_call(const ProjectionContext& context, std::string_view language,
                                        const ImportScope& imports, const CallFacts& facts,
                                        const CalleeParts& parts) {
  // c++: a member type of a class (`index_node<A, B>::impl_type`) is the
  // class it stands for.
  if ((language == "c" || language == "cpp") && facts.receiver_type.find("::") != std::string_view::npos) {
    const auto followed = cpp_followed_member_type(
        context, facts.receiver_type, [&](std::string_view name) { return cpp_class_files(context, name); });
    if (!followed) return decided(std::nullopt);
    if (*followed != facts.receiver_type) {
      // Template arguments decide among a class and its specializations
      // (`struct traits<P, S, 0u>` beside `struct traits`): the way here
      // dropped them, so such a class binds nothing.
      const std::string path = cpp_class_path(*followed);
      const std::string_view last = std::string_view(path).substr(path.rfind(':') + 1);
      for (const std::string& file : cpp_class_files(context, last)) {
        const auto* in_file = find_in(context.symbol_nodes_by_path_and_exact_name, file);
        if (!in_file) continue;
        for (const auto& [name, ids] : *in_file) {
          if (name.size() <= last.size() || !name.starts_with(last) || name[last.size()] != '<') continue;
          const bool type = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
            const SymbolScope* scope = scope_of(context, id);
            return scope && scope->is_type && !scope->is_module;
          });
          if (type) return decided(std::nullopt);
        }
      }
      CallFacts typed = facts;
      typed.receiver_type = *followed;
      return written_receiver_type_call(context, language, imports, typed, parts);
    }
  }
  WrittenTypeCall typed = on_written_type(context, language, imports, facts.receiver_type, parts.name);
  // script: a field of `this` typed by what its owner's methods construct
  // for it (`this.source = new CodeGen(..)`), not by a declaration: the
  // class's member (or the constructor's prototype method) when it has
  // one, else the call goes on as one on an untyped field.
  // A class an import of a package binds (`new SourceNode()` of
  // 'source-map') is the package's, whatever the repository names so.
  const bool package_type = is_script(language) && find_in(imports.package_names, facts.receiver_type) != nullptr;
  if (is_script(language) && !facts.receiver_type_declared && parts.qualifier.starts_with("this.")) {
    if (typed.hit) return decided(typed.hit);
    if (!typed.repository_type && !package_type) {
      if (auto hit = script_constructor_method(context, facts.receiver_type, parts.name)) return decided(hit);
    }
    return std::nullopt;
  }
  // rust: `e.to_string()` never calls a free function of the type's file
  // (`pub fn to_string(v: &T)` beside `struct Error`): no member there.
  if (language == "rust" && typed.hit && parts.separator == ".") {
    const SymbolScope* scope = scope_of(context, typed.hit->node_id);
    if (scope && !scope->is_method && scope->member_of == 0) {
      typed.hit.reset();
      typed.no_member = true;
    }
  }
  // python: `self.x = T()` where T names several classes of the repository
  // decides nothing; the call goes on as one on an untyped attribute.
  if (typed.repository_type && !typed.hit && language == "python" && !facts.receiver_type_declared &&
      parts.qualifier.starts_with("self.")) {
    return std::nullopt;
  }
  if (typed.repository_type) {
    if (!typed.hit && typed.no_member && is_script(language)) {
      if (auto hit = script_returned_literal_member(context, language, facts.receiver_type, parts.name)) {
        return decided(hit);
      }
    }
    // A Rust impl may sit in any file of the crate: unknown, as untyped.
    if (typed.hit || !typed.no_member || language != "rust") return decided(typed.hit);
  } else if (facts.receiver_type_declared) {
    // A repository trait implemented for std's types (`v.par_iter()` on
    // a `Vec<T>`).
    if (language == "rust") return decided(one_trait_method(context, parts.name));
    if (is_script(language)) {
      return package_type ? decided(std::nullopt)
                          : decided(script_constructor_method(context, facts.receiver_type, parts.name));
    }
    return decided(std::nullopt);
  }
  return std::nullopt;
}

// The type of the constant `name` that `path` exports as `const name = new
// T(..)`, or passes on from another file (`export { store } from
// './store'`, `export * from './store'`), a few files deep; nothing where
// the ways disagree.
const std::string* script_exported_constant_type(const ProjectionContext& context, const std::string& path,
                                                 const std::string& name, int depth, int& budget) {
  // Each file asked for costs one step: `export *` fans out.
  if (depth > 8 || --budget < 0) return nullptr;
  if (const TextMap<std::string>* constants = find_in(context.script_constant_types_by_path, path)) {
    if (const std::string* written = find_in(*constants, name)) return written;
  }
  const std::vector<ScriptReexport>* list = find_in(context.script_reexports_by_path, path);
  if (!list) return nullptr;
  const std::string* out = nullptr;
  bool named = false;
  auto take = [&](const std::string* type) {
    if (!type || (out && *out != *type)) return false;
    out = type;
    return true;
  };
  // A name re-exported by name hides what `export *` brings in.
  for (const ScriptReexport& r : *list) {
    if (r.imported == "*" || r.imported == "default" || r.local != name) continue;
    named = true;
    const std::optional<std::string> file = script_relative_file(context, path, r.spec);
    if (!file || !take(script_exported_constant_type(context, *file, r.imported, depth + 1, budget))) return nullptr;
  }
  if (named) return out;
  for (const ScriptReexport& r : *list) {
    if (!script_whole_reexport(r)) continue;
    const std::optional<std::string> file = script_relative_file(context, path, r.spec);
    const std::string* type = file ? script_exported_constant_type(context, *file, name, depth + 1, budget) : nullptr;
    if (type && !take(type)) return nullptr;
  }
  return out;
}

// c and c++: the files `path` includes (its visible paths), then the files
// those include, level by level, each once and sorted within its level;
// at most kCppIncludeLevels deep and kCppIncludeFiles wide, so include
// cycles and huge include trees stay bounded.
const std::vector<std::string_view>& cpp_include_closure(const ProjectionContext& context, std::string_view path,
                                                         const ImportScope& imports) {
  if (imports.cpp_include_closure) return *imports.cpp_include_closure;
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen = {path};
  std::vector<std::string_view> level;
  for (const auto& [visible, star] : imports.visible_paths) {
    if (seen.insert(visible).second) level.push_back(visible);
  }
  for (int depth = 0; depth < kCppIncludeLevels && !level.empty(); ++depth) {
    std::sort(level.begin(), level.end());
    std::vector<std::string_view> next;
    for (std::string_view file : level) {
      if (out.size() >= kCppIncludeFiles) break;
      out.push_back(file);
      const auto* included = find_in(context.cpp_included_paths_by_path, file);
      if (!included) continue;
      for (const std::string& further : *included) {
        if (seen.insert(further).second) next.push_back(further);
      }
    }
    if (out.size() >= kCppIncludeFiles) break;
    level = std::move(next);
  }
  imports.cpp_include_closure = std::move(out);
  return *imports.cpp_include_closure;
}

// Whether a class, interface or type of the family (a namespace or module
// is none) bears `name`.
bool repository_type(const ProjectionContext& context, std::uint8_t family, std::string_view name) {
  const auto* ids = find_in(context.type_nodes_by_exact_name, name);
  if (!ids) return false;
  return std::any_of(ids->begin(), ids->end(), [&](std::int64_t id) {
    const SymbolScope* scope = scope_of(context, id);
    return scope && !scope->is_module && scope->language_family == family;
  });
}

// The type aliases a c or c++ file reaches: the names it aliases itself, at
// any scope, and the arms its include closure writes for a name.
struct IncludedAliases {
  const ProjectionContext& context;
  std::string_view path;
  const ImportScope& imports;
  const std::vector<std::string>* own = nullptr;

  bool own_alias(std::string_view name) const {
    return own && std::binary_search(own->begin(), own->end(), name, std::less<>());
  }
  // The arms of a name in the files the file includes, sorted.
  std::set<std::string> arms_of(std::string_view name) const {
    std::set<std::string> arms;
    if (!find_in(context.cpp_aliased_name_files, name) || own_alias(name)) return arms;
    for (std::string_view visible : cpp_include_closure(context, path, imports)) {
      const auto* aliases = find_in(context.cpp_type_aliases_by_path, visible);
      if (!aliases) continue;
      for (const auto& [alias, aliased] : *aliases) {
        if (alias == name && arms.size() < 16) arms.insert(aliased);
      }
    }
    return arms;
  }
};

// Each arm written as a bare name that no repository type bears and that is
// aliased again, followed a few steps; nothing when an arm leads back to a
// name passed (`receiver` first) or the arms grow past 16.
std::optional<std::set<std::string>> followed_alias_arms(const IncludedAliases& aliases, std::uint8_t family,
                                                         std::string_view receiver, std::set<std::string> arms) {
  std::set<std::string> passed = {std::string(receiver)};
  for (int step = 0; step < 4; ++step) {
    std::set<std::string> next;
    bool followed = false;
    for (const std::string& arm : arms) {
      std::set<std::string> further = is_name(arm) && !repository_type(aliases.context, family, arm)
                                          ? aliases.arms_of(arm)
                                          : std::set<std::string>();
      if (further.empty()) {
        next.insert(arm);
        continue;
      }
      if (!passed.insert(arm).second) return std::nullopt;
      followed = true;
      next.insert(further.begin(), further.end());
    }
    arms = std::move(next);
    if (!followed) break;
    if (arms.size() > 16) return std::nullopt;
  }
  for (const std::string& arm : arms) {
    if (passed.count(arm)) return std::nullopt;
  }
  return arms;
}

// The member `name` of the one arm that is a repository type with it;
// nothing when none or several are.
std::optional<ResolvedCall> one_arm_with_member(const ProjectionContext& context, std::string_view language,
                                                const ImportScope& imports, const std::set<std::string>& arms,
                                                std::string_view name) {
  std::optional<ResolvedCall> hit;
  int hits = 0;
  for (const std::string& arm : arms) {
    WrittenTypeCall typed = on_written_type(context, language, imports, arm, name);
    if (typed.hit) {
      ++hits;
      hit = typed.hit;
    }
  }
  return hits == 1 ? hit : std::nullopt;
}

// c and c++: a receiver written as a bare name that no type of the
// repository bears, aliased at file or namespace scope in the file or a
// file it includes, directly or through other headers (`using memory_buf_t = fmt::basic_memory_buffer<char,
// 250>;`): a call on the aliased type. An alias of an alias is followed a
// few steps; one leading back to a name it passed gives nothing. Arms of
// preprocessor branches naming different types decide only when exactly
// one of them is a repository type with that member; else the call stays
// unresolved. Nothing when no alias of the name is in reach.
CallDecision cpp_included_alias_call(const ProjectionContext& context, std::string_view path,
                                     std::string_view language, const ImportScope& imports, const CallFacts& facts,
                                     const CalleeParts& parts) {
  if ((language != "c" && language != "cpp") || !facts.receiver_type_declared ||
      !find_in(context.cpp_aliased_name_files, facts.receiver_type) || !is_name(facts.receiver_type)) {
    return std::nullopt;
  }
  const std::uint8_t family = language_family(language);
  if (repository_type(context, family, facts.receiver_type)) return std::nullopt;
  // A name the file aliases itself, at any scope, was typed by the parser
  // or left as written on purpose (shadowed, a template parameter, arms
  // that disagree).
  const IncludedAliases aliases{context, path, imports, find_in(context.cpp_alias_names_by_path, path)};
  if (aliases.own_alias(facts.receiver_type)) return std::nullopt;
  std::set<std::string> arms = aliases.arms_of(facts.receiver_type);
  if (arms.empty()) return std::nullopt;
  const auto followed = followed_alias_arms(aliases, family, facts.receiver_type, std::move(arms));
  if (!followed) return decided(std::nullopt);
  return decided(one_arm_with_member(context, language, imports, *followed, parts.name));
}

// rust: the type a receiver written as `T::new(..)` names (`Builder::new(p).build()`,
// `a::B::new()`): T, as for `let x = T::new(..)`; empty for any other receiver.
std::string_view rust_new_call_type(std::string_view receiver) {
  constexpr std::string_view kNew = "::new(";
  const std::size_t at = receiver.find(kNew);
  if (at == std::string_view::npos || at == 0 || !receiver.ends_with(')')) return {};
  const std::string_view type = receiver.substr(0, at);
  // One argument list, balanced, closing at the end.
  int depth = 0;
  for (std::size_t i = at + kNew.size() - 1; i < receiver.size(); ++i) {
    if (receiver[i] == '(') ++depth;
    if (receiver[i] == ')' && --depth == 0 && i + 1 != receiver.size()) return {};
  }
  if (depth != 0) return {};
  const std::size_t last = type.rfind("::");
  const std::string_view name = last == std::string_view::npos ? type : type.substr(last + 2);
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return {};
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (!is_name_byte(static_cast<unsigned char>(type[i])) && type[i] != ':') return {};
  }
  return type;
}

// rust: a method call on `T::new(..)`: a call on T, as on a local made so;
// where T is no repository type (a library's, or one a macro defines) no
// namesake method of another type is taken.
CallDecision rust_constructed_receiver_call(const ProjectionContext& context, std::string_view language,
                                            const ImportScope& imports, const CallFacts& facts,
                                            const CalleeParts& parts) {
  if (language != "rust" || !facts.receiver_type.empty() || parts.separator != ".") return std::nullopt;
  const std::string_view type = rust_new_call_type(parts.qualifier);
  if (type.empty() || rust_deref_pointer(type)) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = type;
  typed.receiver_type_declared = true;
  return written_receiver_type_call(context, language, imports, typed, parts);
}

// python: the class a receiver written as `T(..)` or `mod.T(..)` makes
// (`TypeChecker(checks).remove(t)`), by a capitalised last name, as for
// `x = T(..)`; empty for any other receiver.
std::string_view python_made_receiver_type(std::string_view receiver) {
  const std::size_t open = receiver.find('(');
  if (open == std::string_view::npos || open == 0 || !receiver.ends_with(')')) return {};
  // One argument list, balanced, closing at the end.
  int depth = 0;
  for (std::size_t i = open; i < receiver.size(); ++i) {
    if (receiver[i] == '(') ++depth;
    if (receiver[i] == ')' && --depth == 0 && i + 1 != receiver.size()) return {};
  }
  if (depth != 0) return {};
  const std::string_view type = receiver.substr(0, open);
  for (char c : type) {
    if (!is_name_byte(static_cast<unsigned char>(c)) && c != '.') return {};
  }
  const std::size_t dot = type.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? type : type.substr(dot + 1);
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z') || type.front() == '.') return {};
  return type;
}

// python: a method call on `T(..)`: a call on T where T is a class of the
// repository; an initializer call may name a function, so any other T
// leaves the call to the later steps.
CallDecision python_made_receiver_call(const ProjectionContext& context, std::string_view language,
                                       const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts) {
  if (language != "python" || !facts.receiver_type.empty() || parts.separator != ".") return std::nullopt;
  const std::string_view type = python_made_receiver_type(parts.qualifier);
  if (type.empty()) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = type;
  typed.receiver_type_declared = false;
  return written_receiver_type_call(context, language, imports, typed, parts);
}

// c++: the class a receiver written as `T(..)`, `ns::T(..)` or `T{..}`
// makes (`error_info(code).get_error_code()`), where T names a class of the
// repository and no function of the name that is not one of its
// constructors; empty for any other receiver.
std::string_view cpp_made_receiver_type(const ProjectionContext& context, std::string_view receiver) {
  const std::size_t open = receiver.find_first_of("({");
  if (open == std::string_view::npos || open == 0) return {};
  const char open_char = receiver[open];
  const char close_char = open_char == '(' ? ')' : '}';
  if (receiver.back() != close_char) return {};
  // One argument list, balanced, closing at the end.
  int depth = 0;
  for (std::size_t i = open; i < receiver.size(); ++i) {
    if (receiver[i] == open_char) ++depth;
    if (receiver[i] == close_char && --depth == 0 && i + 1 != receiver.size()) return {};
  }
  if (depth != 0) return {};
  std::string_view type = receiver.substr(0, open);
  if (type.starts_with("::")) type.remove_prefix(2);
  for (char c : type) {
    if (!is_name_byte(static_cast<unsigned char>(c)) && c != ':') return {};
  }
  const std::size_t cut = type.rfind("::");
  const std::string_view name = cut == std::string_view::npos ? type : type.substr(cut + 2);
  if (!is_name(name)) return {};
  const std::uint8_t family = language_family("cpp");
  if (!repository_type(context, family, name)) return {};
  if (const NameCandidates* candidates = named(context, name)) {
    for (const Candidate& c : candidates->of(family, Reachable::function)) {
      if (c.member_of_name != name) return {};
    }
    for (const Candidate& c : candidates->of(family, Reachable::method)) {
      if (c.member_of_name != name) return {};
    }
  }
  return name;
}

// c++: a method call on `T(..)`: a call on T, as on a local made so. Where
// classes of T's name in several files hold the method, the one the
// caller's file or a file it includes defines.
CallDecision cpp_made_receiver_call(const ProjectionContext& context, std::string_view path,
                                    std::string_view language, const ImportScope& imports, const CallFacts& facts,
                                    const CalleeParts& parts) {
  if (language != "cpp" || !facts.receiver_type.empty() || parts.separator != ".") return std::nullopt;
  const std::string_view type = cpp_made_receiver_type(context, parts.qualifier);
  if (type.empty()) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = type;
  typed.receiver_type_declared = true;
  CallDecision call = written_receiver_type_call(context, language, imports, typed, parts);
  if (!call || *call) return call;
  Matches all;
  own_members(context, language, type, parts.name, all);
  if (all.definitions.size() < 2) return call;
  Matches in_reach;
  const Reach reach{context, path, language, imports};
  if (const NameCandidates* candidates = named(context, parts.name)) {
    collect(candidates->of_family(language_family(language)), in_reach, [&](const Candidate& c) {
      return c.scope.member_of != 0 && c.member_of_name == type && reach(c);
    });
  }
  return decided(found(in_reach.unique(), kNameConfidence, kNameSource));
}

// c++: whether a function's written return type is the class `own`
// itself, a pointer or a reference to it (`UnitTest*`, `const Q&`,
// `ns::Q`), as a static factory or singleton getter writes it.
bool cpp_returns_own_class(std::string_view type, std::string_view own) {
  type = support::trim_unicode(type);
  if (type.starts_with("const ")) type = support::trim_unicode(type.substr(6));
  while (!type.empty() && (type.back() == '*' || type.back() == '&' || type.back() == ' ')) type.remove_suffix(1);
  if (type.ends_with(" const")) type = support::trim_unicode(type.substr(0, type.size() - 6));
  if (!type.ends_with(own)) return false;
  const std::string_view before = type.substr(0, type.size() - own.size());
  return before.empty() || before.ends_with("::");
}

// c++: the class Q of `Q::f` (`testing::UnitTest::GetInstance`) where Q is
// a class of the repository and each member f of Q found is written to
// return Q itself, a pointer or a reference to it (a singleton getter, a
// static factory); empty for any other.
std::string_view cpp_getter_owner(const ProjectionContext& context, std::string_view called) {
  if (called.starts_with("::")) called.remove_prefix(2);
  const std::size_t cut = called.rfind("::");
  if (cut == std::string_view::npos || cut == 0) return {};
  const std::string_view factory = called.substr(cut + 2);
  std::string_view owner = called.substr(0, cut);
  if (const std::size_t outer = owner.rfind("::"); outer != std::string_view::npos) owner = owner.substr(outer + 2);
  if (!is_name(factory) || !is_name(owner)) return {};
  const std::uint8_t family = language_family("cpp");
  if (!repository_type(context, family, owner)) return {};
  std::vector<std::int64_t> members;
  // Defined out of line, a member goes by its class path (`UnitTest::GetInstance`).
  if (const NameCandidates* outside = named(context, std::string(owner) + "::" + std::string(factory))) {
    for (const Candidate& c : outside->of_family(family)) members.push_back(c.node_id);
  }
  if (const NameCandidates* inside = named(context, factory)) {
    for (const Candidate& c : inside->of_family(family)) {
      if (c.scope.member_of != 0 && c.member_of_name == owner) members.push_back(c.node_id);
    }
  }
  bool own = false;
  for (std::int64_t member : members) {
    const std::string* type = find_id(context.cpp_return_type_by_node_id, member);
    if (!type) continue;
    if (!cpp_returns_own_class(*type, owner)) return {};
    own = true;
  }
  return own ? owner : std::string_view();
}

// c++: a call on what such a getter returns, held in a local the parser
// typed by its initializer (`auto* u = testing::UnitTest::GetInstance();
// u->f()`) or called on directly (`UnitTest::GetInstance()->f()`): a call
// on Q. Any other receiver leaves the call to the later steps.
CallDecision cpp_getter_receiver_call(const ProjectionContext& context, std::string_view language,
                                      const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts) {
  if (language != "cpp" || facts.receiver_type_declared || parts.separator == "::") return std::nullopt;
  std::string_view called = facts.receiver_type;
  if (called.empty()) {
    // `Q::f()` with no arguments, the whole receiver.
    if (!parts.qualifier.ends_with("()")) return std::nullopt;
    called = parts.qualifier.substr(0, parts.qualifier.size() - 2);
    if (called.find_first_of("()<>.-") != std::string_view::npos) return std::nullopt;
  }
  const std::string_view owner = cpp_getter_owner(context, called);
  if (owner.empty()) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = owner;
  typed.receiver_type_declared = true;
  return written_receiver_type_call(context, language, imports, typed, parts);
}

// c and c++: a member call on a variable declared at file or namespace
// scope with a plain written type, in the file itself or in a file of its
// include closure (`parameters->target()` beside `extern const Parameters*
// parameters;` in an included header): a call on that type, as on a
// parameter written so. The collector keeps such a variable among the
// file's aliases, its name marked by a leading `*`. Declarations that
// disagree on the type leave the call to later steps.
CallDecision cpp_file_variable_call(const ProjectionContext& context, std::string_view path,
                                    std::string_view language, const ImportScope& imports, const CallFacts& facts,
                                    const CalleeParts& parts) {
  if ((language != "c" && language != "cpp") || !facts.receiver_type.empty() || facts.callee_is_local ||
      (parts.separator != "->" && parts.separator != ".") || !is_name(parts.qualifier)) {
    return std::nullopt;
  }
  std::string marked("*");
  marked.append(parts.qualifier);
  if (!find_in(context.cpp_aliased_name_files, marked)) return std::nullopt;
  const std::string* type = nullptr;
  bool disagree = false;
  auto read = [&](std::string_view file) {
    const auto* aliases = find_in(context.cpp_type_aliases_by_path, file);
    if (!aliases) return;
    for (const auto& [alias, aliased] : *aliases) {
      if (alias != marked) continue;
      if (type && *type != aliased) disagree = true;
      type = &aliased;
    }
  };
  read(path);
  for (std::string_view visible : cpp_include_closure(context, path, imports)) read(visible);
  if (!type || disagree) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = *type;
  typed.receiver_type_declared = true;
  if (CallDecision call = cpp_included_alias_call(context, path, language, imports, typed, parts)) return call;
  return written_receiver_type_call(context, language, imports, typed, parts);
}

// `store.get()` where `store` is imported by name from a file that
// exports it as `const store = new Store()`: a call on Store. A class the
// repository does not show leaves the call unresolved.
CallDecision imported_constant_call(const ProjectionContext& context, std::string_view path,
                                    std::string_view language, const ImportScope& imports, const CalleeParts& parts) {
  const std::string_view q = parts.qualifier;
  if (!is_name(q) || !find_in(imports.by_name, q)) return std::nullopt;
  const std::vector<ScriptReexport>* named = find_in(context.script_reexports_by_path, path);
  if (!named) return std::nullopt;
  std::optional<std::string_view> type;
  for (const ScriptReexport& r : *named) {
    if (r.local != q || r.imported == "*" || r.imported == "default") continue;
    const std::optional<std::string> file = script_relative_file(context, path, r.spec);
    int budget = 64;
    const std::string* written = file ? script_exported_constant_type(context, *file, r.imported, 0, budget) : nullptr;
    // Two imports of one name that disagree say nothing.
    if (!written || (type && *type != *written)) return std::nullopt;
    type = *written;
  }
  if (!type) return std::nullopt;
  const WrittenTypeCall typed = on_written_type(context, language, imports, *type, parts.name);
  return decided(typed.repository_type ? typed.hit : std::nullopt);
}

// A qualifier an import binds: a member of what it binds.
CallDecision bound_qualifier_call(const ProjectionContext& context, const ImportScope::Bound& bound,
                                  const CalleeParts& parts, bool script) {
  Matches matches;
  in_bound_import(context, bound, parts.name, script, matches);
  if (matches.empty() && script) {
    if (std::optional<std::int64_t> value = through_module_binding(context, bound, parts.name)) {
      return decided(ResolvedCall{*value, kNameConfidence, kNameSource});
    }
    // `m.a()` of `import * as m from './index'`, which re-exports a.
    if (!bound.type_node && bound.paths.size() == 1) {
      if (std::optional<std::int64_t> node = script_reexported(context, bound.paths.front(), parts.name).node) {
        return decided(ResolvedCall{*node, kNameConfidence, kNameSource});
      }
    }
  }
  if (!matches.empty() || parts.separator == "::") {
    return decided(found(matches.unique(), kNameConfidence, kNameSource));
  }
  return std::nullopt;
}

// A qualifier naming a class, type or module of the repository: a member
// of the types of that name; in c++, of those inside the namespace or
// class the qualifier writes before the type when several are named so
// (`mylib::fs::path::current()`).
CallDecision named_type_call(const ProjectionContext& context, std::string_view language, const CalleeParts& parts,
                             bool local_receiver) {
  const std::string_view q = parts.qualifier;
  const CalleeParts qualifier_parts = split_callee(q);
  const std::string_view type_name = qualifier_parts.name.empty() ? q : qualifier_parts.name;
  if ((qualifier_parts.separator.empty() && !local_receiver) || parts.separator == "::") {
    if (const auto* types = find_in(context.type_nodes_by_exact_name, type_name)) {
      Matches matches;
      members_of_named_types(context, *types, parts.name, /*all_named_like_first=*/true, matches);
      if (matches.decided() && (language == "c" || language == "cpp") && qualifier_parts.separator == "::" &&
          !qualifier_parts.qualifier.empty()) {
        if (auto hit = cpp_member_under_qualifier(context, language_family(language), qualifier_parts.qualifier,
                                                  type_name, parts.name)) {
          return decided(hit);
        }
      }
      if (!matches.empty() || parts.separator == "::") {
        return decided(found(matches.unique(), kNameConfidence, kNameSource));
      }
    }
  }
  return std::nullopt;
}

// c++ `ns::f(..)` that no class or namespace the parser saw holds: a
// namespace opened by a macro (`FMT_BEGIN_NAMESPACE`, `FMT_BEGIN_DETAIL_NAMESPACE`)
// leaves its functions at the top of their file. The one function f
// outside any class and namespace, in the file, else in the repository.
// A qualifier that names a class of the repository, a class template
// (`cache_accessor<T>::`) or std is no such namespace.
CallDecision cpp_macro_namespace_call(const ProjectionContext& context, std::string_view path,
                                      std::string_view language, const CalleeParts& parts) {
  if ((language != "c" && language != "cpp") || parts.separator != "::") return std::nullopt;
  std::string_view rest = parts.qualifier;
  if (rest.starts_with("::")) rest.remove_prefix(2);
  if (rest.empty()) return std::nullopt;
  for (std::size_t segment = 0; !rest.empty(); ++segment) {
    const std::size_t colons = rest.find("::");
    // A segment with template arguments (`cache_accessor<T>::`) is a class.
    std::string_view name = rest.substr(0, colons);
    if (!is_name(name) || (segment == 0 && name == "std")) return std::nullopt;
    if (const auto* types = find_in(context.type_nodes_by_exact_name, name)) {
      for (std::int64_t id : *types) {
        const SymbolScope* scope = scope_of(context, id);
        if (!scope || !scope->is_module) return std::nullopt;
      }
    }
    rest = colons == std::string_view::npos ? std::string_view() : rest.substr(colons + 2);
  }
  const std::string_view last = split_callee(parts.qualifier).name.empty() ? parts.qualifier
                                                                           : split_callee(parts.qualifier).name;
  if (const auto* modules = find_in(context.type_nodes_by_exact_name, last)) {
    Matches held;
    members_of_named_types(context, *modules, parts.name, /*all_named_like_first=*/true, held);
    if (!held.empty()) return std::nullopt;  // a namespace the parser saw holds it
  }
  // A function of a .c file is C's, never in a namespace; a prototype
  // alone may be a library's.
  auto top_level = [&](const Candidate& c) {
    const SymbolScope& s = c.scope;
    return !s.is_method && !s.is_type && s.member_of == 0 && s.in_function == 0 &&
           !candidate_path(context, c).ends_with(".c");
  };
  Matches local;
  collect(names_in_path(context, path, parts.name), local, top_level);
  if (!local.definitions.empty()) return decided(found(local.unique(), kIntraFileConfidence, kIntraFileSource));
  Matches global;
  if (const NameCandidates* candidates = named(context, parts.name)) {
    collect(candidates->of(language_family(language), Reachable::function), global, top_level);
  }
  if (global.definitions.empty()) return std::nullopt;
  return decided(found(global.unique(), kNameConfidence, kNameSource));
}

// rust: a trait declared inside the calling function, or a function around
// it, is seen only there: the one such trait declaring the name.
std::optional<ResolvedCall> rust_nested_trait_method(const ProjectionContext& context, std::int64_t caller,
                                                     std::string_view name) {
  const NameCandidates* candidates = named(context, name);
  if (!candidates) return std::nullopt;
  std::int64_t trait = 0;
  Matches declared;
  for (const Candidate& c : candidates->of_family(language_family("rust"))) {
    if (!c.trait.empty() || c.scope.member_of == 0 || c.scope.in_function == 0) continue;
    const SymbolScope* owner = scope_of(context, c.scope.member_of);
    if (!owner || !owner->is_type || owner->is_module || !within(context, caller, c.scope.in_function)) continue;
    if (trait != 0 && trait != c.scope.member_of) return std::nullopt;
    trait = c.scope.member_of;
    declared.add(c);
  }
  return found(declared.unique(), kNameConfidence, kNameSource);
}

// Whether no file a Rust `use` bound defines `name`: it is only re-exported
// there (`pub use self::std::*`).
bool rust_bound_lacks_name(const ProjectionContext& context, const ImportScope::Bound& bound, std::string_view name) {
  if (bound.type_node || bound.symbol_node) return false;
  return std::all_of(bound.paths.begin(), bound.paths.end(),
                     [&](const std::string& path) { return names_in_path(context, path, name).empty(); });
}

// A Rust `T::f()` where a `use` bound T to files that define a type T:
// a member of that type, before its namesakes elsewhere.
CallDecision rust_bound_type_call(const ProjectionContext& context, const ImportScope::Bound& bound,
                                  const CalleeParts& parts) {
  if (parts.separator != "::" || !is_name(parts.qualifier)) return std::nullopt;
  const auto* named_types = find_in(context.type_nodes_by_exact_name, parts.qualifier);
  if (!named_types) return std::nullopt;
  std::vector<std::int64_t> types;
  for (std::int64_t id : *named_types) {
    const SymbolScope* scope = scope_of(context, id);
    if (!scope || scope->is_module) continue;
    const std::string_view file = path_of(context, id);
    if (std::find(bound.paths.begin(), bound.paths.end(), file) != bound.paths.end()) types.push_back(id);
  }
  if (types.empty()) return std::nullopt;
  Matches matches;
  members_of_named_types(context, types, parts.name, /*all_named_like_first=*/false, matches);
  if (matches.empty()) return std::nullopt;
  return decided(found(matches.unique(), kNameConfidence, kNameSource));
}

// Whether a Rust path call's qualifier ends in a type of the repository
// (`CachedParkThread::new`, `crate::park::CachedParkThread::new`).
bool rust_qualifier_is_type(const ProjectionContext& context, const CalleeParts& parts) {
  if (parts.separator != "::") return false;
  const CalleeParts qualifier = split_callee(parts.qualifier);
  const std::string_view type_name = qualifier.name.empty() ? parts.qualifier : qualifier.name;
  const auto* types = find_in(context.type_nodes_by_exact_name, type_name);
  return types && std::any_of(types->begin(), types->end(), [&](std::int64_t id) {
           const SymbolScope* scope = scope_of(context, id);
           return scope && !scope->is_module;
         });
}

// How many modules written inline in its file (`mod tests { .. }`) a Rust
// definition sits in: `self` and `super` shift by one for each.
int inline_rust_modules_around(const ProjectionContext& context, std::int64_t node_id) {
  int modules = 0;
  for (int depth = 0; node_id != 0 && depth < 256; ++depth) {
    const SymbolScope* scope = scope_of(context, node_id);
    if (!scope) break;
    if (scope->is_module && scope->module_body) ++modules;
    node_id = scope->parent;
  }
  return modules;
}

// A `super::..` qualifier written in `modules` inline modules, as the
// file's own module reads it: `super::f` in `mod tests { .. }` is `self::f`;
// nothing for a path that stays inside the inline modules.
std::optional<std::string> rust_qualifier_past_inline_modules(std::string_view q, int modules) {
  for (int i = 0; i < modules; ++i) {
    if (q == "super") {
      q = {};
    } else if (q.starts_with("super::")) {
      q.remove_prefix(7);
    } else {
      return std::nullopt;
    }
  }
  if (q.empty()) return std::string("self");
  if (q.starts_with("super")) return std::string(q);
  return "self::" + std::string(q);
}

// rust: `crate::algo::dijkstra(..)`, `super::helper(..)`: a free function
// of the module file the qualifier names. A name that file does not define
// (a `pub use` of another module's) is left to the later steps.
CallDecision rust_module_path_call(const ProjectionContext& context, std::string_view path,
                                   std::int64_t source_node_id, const CalleeParts& parts) {
  std::string_view q = parts.qualifier;
  if (!q.starts_with("crate") && !q.starts_with("self") && !q.starts_with("super")) return std::nullopt;
  std::optional<std::string> shifted;
  if (!q.starts_with("crate")) {
    if (const int modules = inline_rust_modules_around(context, source_node_id); modules > 0) {
      shifted = rust_qualifier_past_inline_modules(q, modules);
      if (!shifted) return std::nullopt;
      q = *shifted;
    }
  }
  const std::string* file = rust_qualifier_module_file(context, path, q);
  if (!file) return std::nullopt;
  auto free_function = [](const Candidate& c) {
    return !c.scope.is_type && !c.scope.is_method && c.scope.member_of == 0 && c.scope.in_function == 0;
  };
  Matches matches;
  collect(names_in_path(context, *file, parts.name), matches, free_function);
  if (matches.empty()) {
    // A name the module brings in by a `use` of its path (`pub use
    // inner::from_item;`): what that path names.
    Matches used;
    rust_used_functions(context, *file, parts.name, used);
    if (!used.definitions.empty()) return decided(found(used.unique(), kNameConfidence, kNameSource));
    // The module only re-exports the name (`pub use crate::rngs::thread::thread_rng;`
    // in lib.rs, `pub use crate::{random, thread_rng};` in a prelude): as a
    // `use` of that path, the crate's one free function of the name.
    Matches reexported;
    if (const NameCandidates* candidates = named(context, parts.name)) {
      collect(candidates->of(language_family("rust"), Reachable::function), reexported, free_function);
    }
    if (reexported.definitions.empty()) return std::nullopt;
    return decided(found(reexported.unique(), kNameConfidence, kNameSource));
  }
  const bool own_file = *file == path;
  return decided(found(matches.unique(), own_file ? kIntraFileConfidence : kNameConfidence,
                       own_file ? kIntraFileSource : kNameSource));
}

// Whether a script file loads `where`: itself, a file it imports, or a
// file one of those binds by an import or require of its own (a class the
// caller's objects come from through the module it loads).
bool script_loaded_file(const ProjectionContext& context, const Reach& reach, std::string_view where) {
  if (where == reach.path || find_in(reach.imports.imported_paths, where)) return true;
  if (!reach.imports.script_second_imports) {
    TextMap<bool> second;
    for (const auto& [imported, unused] : reach.imports.imported_paths) {
      auto add = [&](std::string_view spec) {
        if (auto file = script_relative_file(context, imported, spec)) second.emplace(std::move(*file), true);
      };
      if (const auto* modules = find_in(context.script_modules_by_path, imported)) {
        for (const auto& [name, spec] : *modules) {
          if (!spec.empty()) add(spec);
        }
      }
      if (const auto* reexports = find_in(context.script_reexports_by_path, imported)) {
        for (const ScriptReexport& r : *reexports) add(r.spec);
      }
    }
    reach.imports.script_second_imports = std::move(second);
  }
  return find_in(*reach.imports.script_second_imports, where) != nullptr;
}

// A script parameter or local without a written type.
bool untyped_local_receiver(const CallFacts& facts) {
  return facts.receiver_origin == graph::ReceiverOrigin::local && facts.receiver_type.empty();
}

// A script field of `this` without a written type, or a property of one
// (`this.parent.insertBefore(..)`, `this.#inner.get(..)`), in a class's
// method or a constructor's prototype method: like a local, it holds an
// object passed from anywhere. A plain function's `this` is whatever its
// caller makes it.
bool script_untyped_field_chain(const ProjectionContext& context, std::int64_t source_node_id,
                                const CallFacts& facts, std::string_view qualifier) {
  if (!facts.receiver_type.empty() || facts.receiver_origin == graph::ReceiverOrigin::package) return false;
  if (enclosing_type_of(context, source_node_id) == 0 &&
      !find_id(context.script_prototype_owner_by_node_id, source_node_id)) {
    return false;
  }
  if (!qualifier.starts_with("this.") || qualifier.size() == 5 || qualifier.ends_with(".")) return false;
  return std::all_of(qualifier.begin() + 5, qualifier.end(),
                     [](char c) { return c == '.' || c == '#' || is_name_byte(static_cast<unsigned char>(c)); });
}

// A script method in reach of a call on an unknown receiver: a class's
// member, or a function set on an object (`printer.end = function`,
// `Test.prototype.end = function`) that is the repository's only method of
// that name. Beside namesakes elsewhere such a property of one object is
// no better a guess than they are (`test.end()` in a tape callback is the
// harness's, not the `end` a test sets on its local printer).
// A getter or setter is read or written, not called; a method of an object
// literal made inside a function (`return { unsubscribe() {..} }`) belongs
// to that one object: neither is a call's target on an unknown receiver.
// A private member (`private m()`, `#m()`) is called from its own file only;
// a static member on its class, not on a value. A function a constructor
// sets on `this` (`this.load = function`) is a method of every object it
// makes.
bool script_unknown_receiver_target(const ProjectionContext& context, std::int64_t node_id, std::string_view path) {
  const SymbolScope* scope = scope_of(context, node_id);
  if (scope && scope->script_private && path_of(context, node_id) != path) return false;
  if (scope && scope->script_static) return false;
  return !scope || (!scope->script_accessor &&
                    !(scope->member_of == 0 && scope->in_function != 0 && !scope->script_this_method));
}

bool test_role_path(std::string_view path) {
  return path_classification::is_test_normalized_path(path_classification::normalize_path(path));
}

// A file that is no test never holds a test's objects: on a receiver of
// unknown type, a method of a test file (by its path role) it does not
// load is a namesake (`err.cause()` in a helper beside a test's
// `err.cause = function () {..}`). tape's lib/test.js is no test file.
// Test files run apart: one holds another's objects only through a file
// it loads (`reply.send()` in one test beside another's stubbed
// `dirList.send = async () => ..`).
bool script_test_file_namesake(const ProjectionContext& context, const Reach& reach, std::int64_t node_id) {
  const std::string_view where = path_of(context, node_id);
  if (where.empty() || where == reach.path || find_in(reach.imports.imported_paths, where)) return false;
  if (!test_role_path(where)) return false;
  return !test_role_path(reach.path) || !script_loaded_file(context, reach, where);
}

bool script_method_in_reach_holds(const ProjectionContext& context, const Reach& reach, std::string_view name,
                                  const ResolvedCall& hit) {
  if (!script_unknown_receiver_target(context, hit.node_id, reach.path)) return false;
  const SymbolScope* scope = scope_of(context, hit.node_id);
  if (scope && scope->member_of != 0) return true;
  const auto anywhere = any_method(context, reach, name, true);
  return anywhere && anywhere->node_id == hit.node_id;
}

// c++: whether a class the file reaches other than the one `hit` belongs to
// declares a member `name` that it defines out of line (`UnitTest` declaring
// `GetTestSuite`, defined in a file not included, beside an inline
// `UnitTestImpl::GetTestSuite` in reach): on a receiver of unknown type
// either may be meant.
bool cpp_other_class_declares(const ProjectionContext& context, const Reach& reach, std::string_view name,
                              std::int64_t hit) {
  const auto* classes = find_in(resolution_index(context).out_of_line_classes_by_member, name);
  if (!classes) return false;
  const SymbolScope* hit_scope = scope_of(context, hit);
  const std::string_view own = hit_scope && hit_scope->member_of != 0 ? name_of(context, hit_scope->member_of)
                                                                     : out_of_line_class_name(name_of(context, hit));
  const std::uint8_t family = language_family(reach.language);
  for (const std::string& type_path : *classes) {
    const std::size_t cut = type_path.rfind("::");
    const std::string_view last = cut == std::string::npos ? std::string_view(type_path)
                                                           : std::string_view(type_path).substr(cut + 2);
    if (last == own || type_path == own) continue;
    const auto* types = find_in(context.type_nodes_by_exact_name, last);
    if (!types) continue;
    for (std::int64_t type : *types) {
      const SymbolScope* scope = scope_of(context, type);
      if (!scope || scope->is_module || scope->language_family != family) continue;
      const std::string_view where = path_of(context, type);
      if (where == reach.path || find_in(reach.imports.visible_paths, where)) return true;
    }
  }
  return false;
}

// c++: a receiver a member function of the class `hit` belongs to returned
// (`builder.status().ok()` beside `Status TableBuilder::status()` and
// `TableBuilder::ok`): of the type that function's first line writes, so
// the class's own member only when that type names the class (`FilePath
// FilePath::RemoveExtension(..)` before `.string()`).
bool c_receiver_from_own_member(const ProjectionContext& context, std::string_view qualifier, std::int64_t hit) {
  std::string_view q = qualifier;
  if (!q.ends_with(")")) return false;
  int depth = 0;
  std::size_t i = q.size();
  while (i-- > 0) {
    if (q[i] == ')') ++depth;
    if (q[i] == '(' && --depth == 0) break;
  }
  if (i == std::string_view::npos || i == 0) return false;
  q = q.substr(0, i);
  std::size_t start = q.size();
  while (start > 0 && is_name_byte(static_cast<unsigned char>(q[start - 1]))) --start;
  const std::string_view link = q.substr(start);
  const std::string_view before = q.substr(0, start);
  if (link.empty() || !(before.ends_with(".") || before.ends_with("->"))) return false;
  const SymbolScope* hit_scope = scope_of(context, hit);
  if (!hit_scope || hit_scope->member_of == 0) return false;
  const std::string_view own = name_of(context, hit_scope->member_of);
  if (own.empty()) return false;
  std::vector<std::int64_t> members;
  // Defined out of line, a member goes by its class path (`TableBuilder::status`).
  if (const NameCandidates* outside = named(context, std::string(own) + "::" + std::string(link))) {
    for (const Candidate& c : outside->of_family(hit_scope->language_family)) members.push_back(c.node_id);
  }
  if (const NameCandidates* inside = named(context, link)) {
    for (const Candidate& c : inside->of_family(hit_scope->language_family)) {
      if (c.scope.member_of == hit_scope->member_of) members.push_back(c.node_id);
    }
  }
  bool other_type = false;
  for (std::int64_t member : members) {
    const std::string* type = find_id(context.cpp_return_type_by_node_id, member);
    if (!type) continue;
    // The class itself, a reference or pointer to it: a chain on the class.
    const std::size_t at = type->find(own);
    const std::size_t end = at + own.size();
    const bool names_own = at != std::string::npos &&
                           (at == 0 || !is_name_byte(static_cast<unsigned char>((*type)[at - 1]))) &&
                           (end == type->size() || !is_name_byte(static_cast<unsigned char>((*type)[end])));
    if (names_own) return false;
    other_type = true;
  }
  return other_type;
}

// rust: a receiver written with a repository type that has no method of
// that name (`self.data.as_bytes()` on `data: ByteStr`) reaches a trait's
// method, or std's through a deref; never the inherent method of another
// type but the one its `deref` returns (`self.wrapped.as_bytes()` on a
// `Wrapped` whose `deref` returns `&HeaderValue`).
bool rust_inherent_of_another_type(const ProjectionContext& context, const Reach& reach, const CallFacts& facts,
                                   std::string_view name, std::int64_t hit) {
  if (facts.receiver_type.empty() || rust_trait_method(context, hit)) return false;
  const WrittenTypeCall typed = on_written_type(context, reach.language, reach.imports, facts.receiver_type, name);
  if (!typed.repository_type || !typed.no_member) return false;
  const std::string* owner = find_id(context.receiver_by_node_id, hit);
  const auto* targets = find_in(context.rust_deref_targets_by_type, rust_type_last_segment(facts.receiver_type));
  if (owner && targets && std::binary_search(targets->begin(), targets->end(), rust_type_last_segment(*owner))) {
    return false;
  }
  return true;
}

// rust: a name std's types define for methods (`as_bytes`) called on a
// receiver nothing types (a local, a field of one, a call's result)
// reaches a repository type's method only where the caller's file defines
// that type, a `use` brings it in, the receiver names it or the type's
// module is the caller's or one above it: an `if let`
// binding of an `Option<&str>` (`query.as_bytes()`) holds a str, not the
// `HeaderValue` of a file it never names.
bool rust_std_name_out_of_sight(const ProjectionContext& context, const Reach& reach, const CallFacts& facts,
                                const CalleeParts& parts, std::int64_t hit) {
  if (parts.qualifier == "self" || !facts.receiver_type.empty() || !rust_std_method(parts.name) ||
      reach.imports.glob_use) {
    return false;
  }
  const std::string* owner = find_id(context.receiver_by_node_id, hit);
  if (!owner) return false;
  const std::string_view where = path_of(context, hit);
  if (where == reach.path || find_in(reach.imports.visible_paths, where)) return false;
  // A module beside the caller's or above it passes its values down (`w.wake()`
  // in lock/inner.rs on a `Waiter` of lock/mod.rs).
  const std::string_view folder = support::path_folder(where);
  const std::string_view caller_folder = support::path_folder(reach.path);
  if (folder.empty() || caller_folder == folder ||
      (caller_folder.starts_with(folder) && caller_folder.substr(folder.size()).starts_with("/"))) {
    return false;
  }
  const std::string_view type = split_callee(*owner).name;
  if (find_in(reach.imports.by_name, type) || find_in(reach.imports.crate_names, type)) return false;
  // A chain that starts at the type's path (`crate::Error::new_canceled().with(..)`).
  const std::string_view q = parts.qualifier;
  for (std::size_t at = q.find(type); at != std::string_view::npos; at = q.find(type, at + 1)) {
    const bool before = at == 0 || !is_name_byte(static_cast<unsigned char>(q[at - 1]));
    const std::size_t end = at + type.size();
    if (before && (end == q.size() || !is_name_byte(static_cast<unsigned char>(q[end])))) return false;
  }
  return true;
}

// ruby: a receiver written as a constant (`Time`, `::File`, `Rack::Utils`).
bool ruby_constant_receiver(std::string_view q) {
  if (q.starts_with("::")) q.remove_prefix(2);
  if (q.empty()) return false;
  const std::vector<std::string_view> segments = split_segments(q, "::");
  return all_names(segments) && std::all_of(segments.begin(), segments.end(), [](std::string_view s) {
           return s[0] >= 'A' && s[0] <= 'Z';
         });
}

// php: a receiver made on the spot (`(new \DateTimeImmutable())->format(..)`):
// the class written after `new`, without its namespace.
std::string_view php_made_receiver_class(std::string_view q) {
  if (!q.starts_with("(new")) return {};
  q.remove_prefix(4);
  const bool qualified = q.starts_with('\\');
  if (!qualified && (q.empty() || q[0] < 'A' || q[0] > 'Z')) return {};
  const std::size_t end = q.find_first_of("()");
  if (end == std::string_view::npos) return {};
  q = q.substr(0, end);
  const std::size_t cut = q.rfind('\\');
  q = cut == std::string_view::npos ? q : q.substr(cut + 1);
  return is_name(q) ? q : std::string_view();
}

// ruby: the repository's classes and modules a constant names, by its
// whole path or a tail of it (`module Gem::Security` or `module Security`
// for `Gem::Security`).
std::vector<std::int64_t> ruby_constant_types(const ProjectionContext& context, std::string_view q) {
  std::vector<std::int64_t> out;
  if (q.starts_with("::")) q.remove_prefix(2);
  for (std::string_view tail = q; out.empty();) {
    if (const auto* types = find_in(context.type_nodes_by_exact_name, tail)) {
      for (std::int64_t id : *types) {
        const SymbolScope* scope = scope_of(context, id);
        if (scope && scope->language_family == language_family("ruby")) out.push_back(id);
      }
    }
    const std::size_t cut = tail.find("::");
    if (cut == std::string_view::npos) break;
    tail = tail.substr(cut + 2);
  }
  return out;
}

// A receiver no earlier step placed: a method of that name within reach,
// unless the name is a builtin's or std's.
std::optional<ResolvedCall> call_on_any_receiver(const ProjectionContext& context, const Reach& reach,
                                                 std::string_view language, std::int64_t source_node_id,
                                                 const CallFacts& facts, const CalleeParts& parts, bool script) {
  const std::string_view q = parts.qualifier;
  if (parts.separator == "::") return std::nullopt;
  // ruby: a constant that names no class or module of the repository is a
  // library's (`Time.rfc2822(s)`, `Regexp.escape(s)`) or holds a value
  // (`DEFAULTS.merge(..)`). On one that does, a core method's name is the
  // class's own member or else the core's (`Gem::Specification.map` of
  // Enumerable).
  bool ruby_repository_receiver = false;
  if (language == "ruby" && ruby_constant_receiver(q)) {
    // The class the constant names where it is written, and what it inherits.
    const std::vector<std::int64_t> at = ruby_constant_at(context, enclosing_type_of(context, source_node_id), q);
    if (!at.empty()) {
      if (const auto inherited = ruby_inherited_member(context, at.front(), parts.name)) {
        return found(*inherited, kNameConfidence, kNameSource);
      }
    }
    const std::vector<std::int64_t> types = ruby_constant_types(context, q);
    if (types.empty()) return std::nullopt;
    if (builtin_method_name(language, parts.name)) {
      Matches matches;
      members_of_named_types(context, types, parts.name, /*all_named_like_first=*/true, matches);
      return found(matches.unique(), kNameConfidence, kNameSource);
    }
    ruby_repository_receiver = true;
  }
  // php: an object of a class the repository does not define.
  if (language == "php") {
    const std::string_view made = php_made_receiver_class(q);
    if (!made.empty() && !repository_type(context, language_family(language), made)) return std::nullopt;
  }
  if (builtin_method_name(language, parts.name) && !ruby_repository_receiver) return std::nullopt;
  if (language == "rust") {
    if (const std::string_view held = rust_literal_receiver(q); !held.empty() &&
                                                                 !rust_self_indexed(context, source_node_id, q)) {
      return rust_literal_receiver_call(context, held, parts.name);
    }
    // What a repository function written to return a string returns
    // (`self.slice(i..).to_owned()` after `fn slice(..) -> &str`) is std's.
    if (const std::string_view inner = java_inner_call(q); !inner.empty()) {
      const auto made = resolve_call(context, reach.path, language, source_node_id, inner, reach.imports);
      const std::string* type = made ? find_id(context.rust_return_type_by_node_id, made->node_id) : nullptr;
      if (type && (*type == "str" || *type == "String")) return std::nullopt;
    }
  }
  // `v.iter().all(..)`, `(0..n).rev()`: std's, not a repository trait's namesake.
  if (language == "rust" && rust_iterator_method(parts.name) && rust_std_iterator(q)) return std::nullopt;
  // What a function of the repository passes to a callback is no likelier
  // one of the caller's imports than anything else.
  std::optional<ResolvedCall> reached = facts.passed_by_callee ? std::nullopt : any_method(context, reach, parts.name);
  // python: with no method of the name in reach, `from m import A` brings
  // in objects of m's other classes too (`soup.a.has_attr(k)` after `from
  // bs4.element import Comment`): the repository's one method of the name,
  // when it is one of theirs (a subclass elsewhere may override any other).
  // The methods of `re`'s patterns and matches (`looks_like_html.search(s)`
  // on a class's compiled pattern) are left to them.
  static constexpr std::string_view kPatternMethods[] = {"search", "match", "fullmatch", "sub", "subn", "findall",
                                                         "finditer", "group", "groups", "groupdict", "span"};
  const bool pattern_method = std::find(std::begin(kPatternMethods), std::end(kPatternMethods), parts.name) !=
                              std::end(kPatternMethods);
  if (!reached && language == "python" && !facts.passed_by_callee && !pattern_method &&
      !method_in_reach(context, reach, parts.name)) {
    Reach wider = reach;
    wider.named_modules = true;
    reached = any_method(context, wider, parts.name);
    const auto only = reached ? any_method(context, reach, parts.name, true) : std::nullopt;
    if (!only || only->node_id != reached->node_id) reached = std::nullopt;
  }
  // python: `self.x` set only from untyped parameters holds what any
  // caller passes, whatever the file imports: the repository's one method
  // of the name.
  if (!reached && language == "python" && facts.receiver_origin == graph::ReceiverOrigin::parameter_field &&
      !facts.passed_by_callee && !pattern_method) {
    reached = any_method(context, reach, parts.name, true);
  }
  if (auto hit = reached) {
    // rust: a trait method named like one of std's (`ch.to_uppercase()` on
    // a loop's `char` beside a repository trait's `to_uppercase`): on a
    // local of unknown type the call is std's, as in one_trait_method.
    if (language == "rust" && is_name(q) && q != "self" && rust_std_method(parts.name) &&
        rust_trait_method(context, hit->node_id)) {
      return std::nullopt;
    }
    if (language == "rust" && rust_inherent_of_another_type(context, reach, facts, parts.name, hit->node_id)) {
      return std::nullopt;
    }
    if (language == "rust" && rust_std_name_out_of_sight(context, reach, facts, parts, hit->node_id)) {
      return std::nullopt;
    }
    // rust: a repository trait's method for a primitive (`impl BoolAsSIMD
    // for bool`) named like std's (`any`): on a receiver nothing types
    // (`diffs.any(..)` on an iterator) the call is std's.
    if (language == "rust" && q != "self" && rust_primitive_impl(context, hit->node_id) &&
        (rust_std_method(parts.name) || rust_iterator_method(parts.name))) {
      return std::nullopt;
    }
    // ... nor where the file has no such trait in scope (`f.to_bits()` on
    // a matched f64 beside `impl Float for f64`).
    if (language == "rust" && q != "self" && rust_primitive_impl(context, hit->node_id)) {
      const std::string* trait = find_id(context.trait_by_node_id, hit->node_id);
      if (trait && rust_trait_out_of_scope(*trait, hit->node_id)) return std::nullopt;
    }
    if (script && !script_method_in_reach_holds(context, reach, parts.name, *hit)) return std::nullopt;
    if (script && script_test_file_namesake(context, reach, hit->node_id)) return std::nullopt;
    // java, kotlin: production code holds no value of a test's classes (a
    // test's drawable stub's `draw`, a shadow's `createMap`).
    if ((language == "java" || language == "kotlin") && !test_role_path(reach.path) &&
        test_role_path(path_of(context, hit->node_id))) {
      return std::nullopt;
    }
    // ruby: a reader or writer an `attr_*` line defines is one object's
    // field; a receiver of unknown type (a Struct's member, a hash) is no
    // likelier that object.
    if (language == "ruby") {
      const SymbolScope* scope = scope_of(context, hit->node_id);
      if (scope && scope->ruby_accessor) return std::nullopt;
    }
    if (language == "cpp" && cpp_other_class_declares(context, reach, parts.name, hit->node_id)) return std::nullopt;
    if ((language == "c" || language == "cpp") && c_receiver_from_own_member(context, q, hit->node_id)) {
      return std::nullopt;
    }
    // python: a receiver of unknown type may hold an object of any module;
    // a method of another class of the caller's own file is no likelier
    // than one of the name in a file the caller does not import
    // (`lookup.get_template(uri)` beside a Namespace's own).
    // python: `self.x` its class sets only from parameters written without
    // a type holds what any caller passes: the repository's one method of
    // the name, never one the file's imports pick among several.
    if (language == "python" && facts.receiver_origin == graph::ReceiverOrigin::parameter_field &&
        !any_method(context, reach, parts.name, true)) {
      return std::nullopt;
    }
    if (language == "python" && path_of(context, hit->node_id) == reach.path) {
      const SymbolScope* scope = scope_of(context, hit->node_id);
      if (scope && !within(context, source_node_id, scope->member_of) &&
          !any_method(context, reach, parts.name, true)) {
        return std::nullopt;
      }
    }
    return hit;
  }
  // A Rust receiver of unknown type, or of a repository type whose impls
  // hold no such method (a trait's default method).
  if (language == "rust") {
    if (auto hit = one_trait_method(context, parts.name)) return hit;
  }
  // A script parameter or local holds an object passed from anywhere (`req`,
  // `layer`): else the one method of that name, wherever it is. A method of
  // an object literal in a file the caller does not import belongs to that
  // one object (`const stub = { fatal() {} }` in another test file).
  if (script && (untyped_local_receiver(facts) || script_untyped_field_chain(context, source_node_id, facts, q))) {
    auto hit = any_method(context, reach, parts.name, true);
    if (hit && !script_unknown_receiver_target(context, hit->node_id, reach.path)) return std::nullopt;
    if (hit && script_test_file_namesake(context, reach, hit->node_id)) return std::nullopt;
    if (hit) {
      const SymbolScope* scope = scope_of(context, hit->node_id);
      const std::string_view where = path_of(context, hit->node_id);
      const bool imported = where == reach.path || find_in(reach.imports.imported_paths, where);
      if (scope && scope->script_literal_method && !imported) return std::nullopt;
      // A file that imports or requires anything says where its objects
      // come from: a method outside its folder in a file it never loads,
      // nor any file it loads, is a namesake (`ref.deref()` on a WeakRef
      // beside a repository class's `deref`). Modules of one folder pass
      // their objects to each other (`res.send()` in a router beside
      // response.js).
      if (reach.imports.any_import && !imported && support::path_folder(where) != support::path_folder(reach.path) &&
          !script_loaded_file(context, reach, where)) {
        return std::nullopt;
      }
    }
    return hit;
  }
  return std::nullopt;
}

// script: a call on a function's local bound to an object literal
// (`state.update(x)` beside `var state = { update: function (x) {..} }`):
// that literal's own function of the name; without one, a call on an
// untyped local.
std::optional<ResolvedCall> literal_local_call(const ProjectionContext& context, std::string_view path,
                                               std::string_view language, std::int64_t source_node_id,
                                               std::string_view target_ref, const ImportScope& imports,
                                               const CallFacts& facts, const CalleeParts& parts) {
  Matches own;
  collect(names_in_path(context, path, parts.name), own,
          [&](const Candidate& c) { return c.receiver == facts.receiver_type; });
  if (auto hit = found(own.unique(), kIntraFileConfidence, kIntraFileSource)) return hit;
  CallFacts untyped = facts;
  untyped.receiver_type = {};
  untyped.receiver_type_declared = false;
  return resolve_call(context, path, language, source_node_id, target_ref, imports, untyped);
}

}  // namespace

// c and c++: a bare call of a name the file declares as a type alias, at
// any scope (`handle_type(n)` beside `typedef .. handle_type;`, `cmp =
// value_compare()`): a value of the aliased type made, no function's
// call and no namesake class's.
bool cpp_alias_made(const ProjectionContext& context, std::string_view path, std::string_view language,
                    std::string_view name) {
  if (language != "c" && language != "cpp") return false;
  const auto* own = find_in(context.cpp_alias_names_by_path, path);
  return own && std::binary_search(own->begin(), own->end(), name, std::less<>());
}

namespace {

// A bare name's call: none where a local holds the callee, the file
// aliases the name as a type or a script package bears it; else the
// innermost definition in reach, then a c++ friend's.
std::optional<ResolvedCall> bare_name_call(const ProjectionContext& context, std::string_view path,
                                           std::string_view language, std::int64_t source_node_id,
                                           const ImportScope& imports, const CallFacts& facts,
                                           const CalleeParts& parts, bool script) {
  if (facts.callee_is_local) return std::nullopt;  // a parameter or local holds the callee
  if (cpp_alias_made(context, path, language, parts.name)) return std::nullopt;
  if (script && imports.package_names.count(parts.name)) return std::nullopt;
  // java: `new MarkerManager(map)` after `import com.lib.MarkerManager;`,
  // an import the repository does not answer: that class's constructor.
  if (language == "java" && imports.package_names.count(parts.name) && !find_in(imports.by_name, parts.name)) {
    return std::nullopt;
  }
  auto hit = bare_call(context, path, language, source_node_id, parts.name, imports, false);
  if (!hit && cpp_friend_named(context, language, parts.name)) {
    hit = bare_call(context, path, language, source_node_id, parts.name, imports, true);
  }
  return hit;
}

// script: whether the written type names a type of the repository: not
// one a package's import binds, and declared by some file here.
bool script_repository_type(const ProjectionContext& context, std::string_view language,
                            const ImportScope& imports, std::string_view written) {
  const CalleeParts type = split_callee(written);
  if (type.name.empty()) return false;
  const std::string_view head = type.qualifier.empty() ? type.name : type.qualifier.substr(0, type.qualifier.find('.'));
  if (find_in(imports.package_names, head) && !find_in(imports.by_name, head)) return false;
  const ImportScope::Bound* bound = type.qualifier.empty() ? nullptr : find_in(imports.by_name, type.qualifier);
  if (written_type_outside(language, imports, type, bound)) return false;
  return !types_named(context, type.name, language_family(language), bound).empty();
}

// The call's facts with nothing known of its receiver's type.
CallFacts without_receiver_type(const CallFacts& facts) {
  CallFacts untyped = facts;
  untyped.receiver_type = {};
  untyped.receiver_type_declared = false;
  untyped.receiver_origin = graph::ReceiverOrigin::unknown;
  return untyped;
}

// A script call on an object literal's local, a package or its exports,
// or the runtime's own objects.
CallDecision script_object_call(const ProjectionContext& context, std::string_view path, std::string_view language,
                                std::int64_t source_node_id, std::string_view target_ref,
                                const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts) {
  if (graph::is_script_literal_owner(facts.receiver_type)) {
    return decided(literal_local_call(context, path, language, source_node_id, target_ref, imports, facts, parts));
  }
  // A chain on a parameter or local of written type T (`sel.$anchor.start()`
  // on `sel: Selection`): what T's fields hold is unknown when T is no type
  // of the repository (a package's, the runtime's, a type parameter), so
  // nothing; else the chain binds like one on an untyped value.
  if (facts.receiver_origin == graph::ReceiverOrigin::package && !facts.receiver_type.empty()) {
    if (!script_repository_type(context, language, imports, facts.receiver_type)) return decided(std::nullopt);
    const CallFacts untyped = without_receiver_type(facts);
    return decided(resolve_call(context, path, language, source_node_id, target_ref, imports, untyped));
  }
  if (CallDecision call = script_package_or_exports_call(context, path, imports, facts, parts)) return call;
  // `Object.create(null)`, `JSON.parse(s)`: the runtime's, unless the
  // repository or an import gives the name a type of its own.
  const std::string_view q = parts.qualifier;
  if (!facts.callee_is_local && script_runtime_object(q) && !find_in(imports.by_name, q) &&
      !find_in(context.type_nodes_by_exact_name, q)) {
    return decided(std::nullopt);
  }
  return std::nullopt;
}

// java: a class of java.lang that code calls static methods of, or
// names in a chain (`String.format(..).trim()`).
bool java_lang_class(std::string_view name) {
  static constexpr std::array<std::string_view, 30> kClasses = {
      "Boolean", "Byte",          "Character",    "Class",  "ClassLoader", "Double",       "Enum",
      "Float",   "Integer",       "Long",         "Math",   "Module",      "Number",       "Object",
      "Package", "Process",       "ProcessHandle", "Runtime", "Short",     "StackWalker",  "StrictMath",
      "String",  "StringBuffer",  "StringBuilder", "System", "Thread",     "ThreadLocal",  "Throwable",
      "Void",    "CharSequence"};
  return std::find(kClasses.begin(), kClasses.end(), name) != kClasses.end();
}

// Whether `head` is a library package the file imports and neither binds
// by name nor defines again.
bool library_package_only(const ProjectionContext& context, std::string_view path, const ImportScope& imports,
                          std::string_view head) {
  return find_in(imports.package_names, head) && !find_in(imports.by_name, head) &&
         names_in_path(context, path, head).empty();
}

// python: `Future`, `threading.Thread`: a class-like name (capitalised)
// that a library the file imports gives, by its own name or through its
// module.
bool python_library_class(const ProjectionContext& context, std::string_view path, const ImportScope& imports,
                          std::string_view written) {
  const std::size_t dot = written.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? written : written.substr(dot + 1);
  if (last.empty() || !(last[0] >= 'A' && last[0] <= 'Z')) return false;
  return library_package_only(context, path, imports, written.substr(0, written.find('.')));
}

// python and go: a call through a library package, or on what one returned.
CallDecision library_package_call(const ProjectionContext& context, std::string_view path, std::string_view language,
                                  std::int64_t source_node_id, std::string_view target_ref,
                                  const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts) {
  // `click.echo()`, `os.path.join()`: through a library module Python
  // imported, never to a namesake here; unless the file defines that name
  // again (`class SemLock` after `from _multiprocessing import SemLock`).
  if ((language == "python" || language == "go") && !facts.callee_is_local) {
    const std::string_view q = parts.qualifier;
    if (library_package_only(context, path, imports, q.substr(0, q.find('.')))) return decided(std::nullopt);
  }
  // java, kotlin: `Uri.parse(s)`, `Uri.parse(s).buildUpon().build()`,
  // `Arguments.createMap()`: a static call on a class imported from
  // outside the repository, or on what it returned, is that library's.
  if ((language == "java" || language == "kotlin") && !facts.callee_is_local) {
    const std::string_view q = parts.qualifier;
    const std::string_view head = q.substr(0, q.find_first_of(".("));
    if (library_package_only(context, path, imports, head)) return decided(std::nullopt);
  }
  if (language == "java" && !facts.callee_is_local) {
    const std::string_view q = parts.qualifier;
    const std::string_view head = q.substr(0, q.find_first_of(".("));
    // `Double.compare(a, b)`, `System.getProperty(k)`: java.lang's classes
    // need no import; the repository's own class of that name comes first.
    if (java_lang_class(head) && !find_in(imports.by_name, head) &&
        types_named(context, head, language_family(language), nullptr).empty() &&
        names_in_path(context, path, head).empty()) {
      return decided(std::nullopt);
    }
  }

  // go: `t := time.Now(); t.Add(d)`: a value a standard library package's
  // call returned binds no namesake here; one a package of the repository
  // returned is a receiver like any other.
  if (language == "go" && facts.receiver_origin == graph::ReceiverOrigin::package) {
    if (library_package_only(context, path, imports, facts.receiver_type)) return decided(std::nullopt);
    CallFacts untyped = facts;
    untyped.receiver_type = {};
    untyped.receiver_origin = graph::ReceiverOrigin::unknown;
    return decided(resolve_call(context, path, language, source_node_id, target_ref, imports, untyped));
  }

  // go: `err.Error()` on a local without a written type: the builtin
  // interface's method (the collector marks it), no namesake.
  if (language == "go" && untyped_local_receiver(facts) && parts.separator == ".") return decided(std::nullopt);
  return std::nullopt;
}

// go: whether `written` has no package and no file in `path`'s folder
// declares a type of that name.
bool go_type_of_another_package(const ProjectionContext& context, std::string_view path, std::string_view written) {
  const CalleeParts type = split_callee(written);
  if (type.name.empty() || !type.qualifier.empty()) return false;
  const std::string_view folder = support::path_folder(path);
  for (std::int64_t id : types_named(context, type.name, language_family("go"), nullptr)) {
    if (support::path_folder(path_of(context, id)) == folder) return false;
  }
  return true;
}

// `super.m()` (java), `super().m()` (python): the member of a base the
// enclosing class names; a class whose bases are all outside the
// repository calls theirs.
std::optional<ResolvedCall> base_class_call(const ProjectionContext& context, std::string_view language,
                                            const ImportScope& imports, std::int64_t source_node_id,
                                            std::string_view name) {
  const std::int64_t type = enclosing_type_of(context, source_node_id);
  const auto* bases = type ? find_id(context.bases_by_type_node, type) : nullptr;
  if (!bases) return std::nullopt;
  Matches matches;
  for (const std::string& base : *bases) {
    const WrittenTypeCall typed = on_written_type(context, language, imports, base, name);
    if (typed.hit) matches.add(context, typed.hit->node_id);
  }
  return found(matches.unique(), kNameConfidence, kNameSource);
}

// python: whether the module file at `path` is the one an import line of
// `importer` names (`..validator`, `pkg.validator`, its package's
// __init__.py too), read off the paths alone.
bool python_spec_names_file(std::string_view importer, std::string_view spec, std::string_view path) {
  std::string base;
  if (spec.starts_with(".")) {
    std::optional<std::string> relative = python_relative_base(importer, spec);
    if (!relative) return false;
    base = std::move(*relative);
    return path == base + ".py" || path == join_path(base, "__init__.py");
  }
  const std::vector<std::string_view> segments = split_segments(spec, ".");
  if (segments.empty() || !all_names(segments)) return false;
  // The repository may be the package's own folder: its first segments
  // are then no folder of it.
  for (std::size_t skip = 0; skip < segments.size(); ++skip) {
    base = join_segments(std::span<const std::string_view>(segments).subspan(skip), "/");
    for (const std::string& tail : {base + ".py", base + "/__init__.py"}) {
      if (path == tail || (path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/')) return true;
    }
  }
  return false;
}

// python: `self.x.m()` in a class that never assigns x, where a base it
// names (by its import, else by name) sets x in its own file to a written
// type (`self.x: T`, `self.x = T(..)`, `self.x = x or T(..)`): a call on
// that class T, taken from the file the base's file defines or imports it
// from. The bases must agree; a type of no class of the repository
// decides nothing. `parameter_field`: the bases set x only from parameters
// written without a type.
CallDecision python_inherited_attribute_call(const ProjectionContext& context, const ImportScope& imports,
                                             std::int64_t source_node_id, const CalleeParts& parts,
                                             bool& parameter_field) {
  const std::string_view attribute = parts.qualifier.substr(5);
  const std::int64_t own = enclosing_type_of(context, source_node_id);
  const auto* bases = own ? find_id(context.bases_by_type_node, own) : nullptr;
  if (!bases || attribute.empty()) return std::nullopt;
  const std::uint8_t family = language_family("python");
  std::optional<std::string> written;
  std::string_view base_path;
  for (const std::string& base : *bases) {
    const ImportScope::Bound* bound = find_in(imports.by_name, base);
    std::vector<std::int64_t> ids;
    if (bound && bound->type_node) {
      ids.push_back(bound->type_node);
    } else {
      ids = types_named(context, std::string_view(base).substr(base.rfind('.') + 1), family, nullptr);
    }
    for (std::int64_t id : ids) {
      if (id == own) continue;
      const std::string_view file = path_of(context, id);
      const auto* types = find_in(context.python_attribute_types_by_path, file);
      const std::string* type =
          types ? find_in(*types, std::string(name_of(context, id)) + "." + std::string(attribute)) : nullptr;
      if (!type) continue;
      if (written && (*written != *type || base_path != file)) return decided(std::nullopt);
      written = *type;
      base_path = file;
    }
  }
  if (!written) return std::nullopt;
  if (*written == "?") {
    parameter_field = true;
    return std::nullopt;
  }
  std::string_view type = *written;
  std::string_view spec;
  if (const std::size_t cut = type.find(" from "); cut != std::string_view::npos) {
    spec = type.substr(cut + 6);
    type = type.substr(0, cut);
  }
  if (type.ends_with("()")) type.remove_suffix(2);
  ImportScope::Bound where;
  for (std::int64_t id : types_named(context, type, family, nullptr)) {
    const std::string_view file = path_of(context, id);
    if (spec.empty() ? file == base_path : python_spec_names_file(base_path, spec, file)) {
      where.paths.emplace_back(file);
    }
  }
  if (where.paths.empty()) return std::nullopt;
  WrittenTypeCall out;
  out.repository_type = true;
  member_through_bases(context, "python", family, std::string(type), parts.name, out, &where);
  return decided(out.hit);
}

// python: a builtin class as the qualifier (`object.__new__(cls)`,
// `dict.fromkeys(keys)`) calls that builtin's own method, unless the file
// defines or imports a name of that spelling.
bool python_builtin_class_qualifier(const ProjectionContext& context, std::string_view path,
                                    const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts) {
  static constexpr std::string_view kBuiltins[] = {"object", "str",  "bytes", "bytearray", "int",   "float",    "complex",
                                                   "bool",   "dict", "list",  "set",       "tuple", "frozenset", "type"};
  if (facts.callee_is_local || parts.separator != ".") return false;
  if (std::find(std::begin(kBuiltins), std::end(kBuiltins), parts.qualifier) == std::end(kBuiltins)) return false;
  return !find_in(imports.by_name, parts.qualifier) && names_in_path(context, path, parts.qualifier).empty();
}

// python: `super().m()`, or `super(C, self).m()` in C's own methods.
bool python_super_of_own_class(const ProjectionContext& context, std::int64_t source_node_id,
                               std::string_view qualifier) {
  if (!qualifier.starts_with("super(") || !qualifier.ends_with(")")) return false;
  std::string_view inside = support::trim_unicode(qualifier.substr(6, qualifier.size() - 7));
  if (inside.empty()) return true;
  const std::size_t comma = inside.find(',');
  if (comma == std::string_view::npos) return false;
  const std::int64_t type = enclosing_type_of(context, source_node_id);
  return type && support::trim_unicode(inside.substr(0, comma)) == name_of(context, type);
}

// java: the type of what the call ending `qualifier` returns, as its
// callee's head writes it: the method the call resolves to, else every Java
// method of that name when all of them write one type. Nothing when the
// repository does not say (no method of the name, heads that differ).
std::optional<std::string> java_call_result_type(const ProjectionContext& context, std::string_view path,
                                                 std::int64_t source_node_id, const ImportScope& imports,
                                                 const CallFacts& facts, std::string_view qualifier) {
  const std::string_view inner = java_inner_call(qualifier);
  if (inner.empty()) return std::nullopt;
  const CalleeParts inner_parts = split_callee(inner);
  if (inner_parts.name.empty()) return std::nullopt;
  CallFacts inner_facts;
  inner_facts.callee_is_local = facts.callee_is_local;
  if (auto hit = resolve_call(context, path, "java", source_node_id, inner, imports, inner_facts)) {
    const std::string* type = find_id(context.java_return_type_by_node_id, hit->node_id);
    return type ? std::optional<std::string>(*type) : std::nullopt;
  }
  const NameCandidates* candidates = named(context, inner_parts.name);
  if (!candidates) return std::nullopt;
  const std::string* agreed = nullptr;
  for (const Candidate& c : candidates->of_family(language_family("java"))) {
    if (c.scope.is_type) continue;
    const std::string* type = find_id(context.java_return_type_by_node_id, c.node_id);
    if (!type || (agreed && *agreed != *type)) return std::nullopt;
    agreed = type;
  }
  return agreed ? std::optional<std::string>(*agreed) : std::nullopt;
}

// java: a call whose receiver's type is written where the call cannot see
// it locally: a cast's type, the return type of the method a call in the
// receiver resolves to, or (`super.m()`) the bases its class names. A type
// outside the repository leaves the call unresolved.
CallDecision java_written_receiver_call(const ProjectionContext& context, std::string_view path,
                                        std::string_view language, std::int64_t source_node_id,
                                        const ImportScope& imports, const CallFacts& facts,
                                        const CalleeParts& parts) {
  if (language != "java" || parts.separator != "." || !facts.receiver_type.empty()) return std::nullopt;
  const std::string_view q = parts.qualifier;
  if (q == "super") return decided(base_class_call(context, language, imports, source_node_id, parts.name));
  std::optional<std::string> written;
  if (const std::string_view cast = java_cast_type(q); !cast.empty()) {
    written = std::string(cast);
  } else {
    written = java_call_result_type(context, path, source_node_id, imports, facts, q);
  }
  if (!written) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = *written;
  typed.receiver_type_declared = true;
  return written_receiver_type_call(context, language, imports, typed, parts);
}

// java: a call in an anonymous class's body, bare or on `this` or
// `super`, whose receiver type is the class the body extends: that
// class's member or its bases'. With none there (a library's class, or
// a member the body itself defines), a bare or `this` call goes on to
// the classes around the body, and `super` reaches nothing.
CallDecision java_anonymous_class_call(const ProjectionContext& context, std::string_view path,
                                       const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts) {
  const WrittenTypeCall typed = on_written_type(context, "java", imports, facts.receiver_type, parts.name);
  const SymbolScope* scope = typed.hit ? scope_of(context, typed.hit->node_id) : nullptr;
  const bool hidden = scope && scope->java_private;  // the base's own, or the class around's
  if (typed.hit && !hidden) return decided(java_member_found(context, path, typed.hit->node_id));
  if (parts.qualifier == "super") return decided(std::nullopt);
  if (!hidden && typed.repository_type && !typed.no_member) return decided(std::nullopt);  // overloads
  return std::nullopt;
}

// python: a call on what a call returns (`f(s).m()`, or `r.m()` after
// `r = f(s)`) where the head of the function that call resolves to
// annotates its return type: a call on that type, and a library's binds
// nothing. A function annotated with nothing leaves the receiver untyped.
CallDecision python_returned_receiver_call(const ProjectionContext& context, std::string_view path,
                                          std::string_view language, std::int64_t source_node_id,
                                          const ImportScope& imports, const CallFacts& facts,
                                          const CalleeParts& parts) {
  if (language != "python" || parts.separator != "." || facts.receiver_type_declared) return std::nullopt;
  CallFacts inner_facts;
  std::string_view inner = facts.receiver_type;
  if (inner.empty()) {
    inner = java_inner_call(parts.qualifier);
    inner_facts.callee_is_local = facts.callee_is_local;
  }
  if (inner.empty()) return std::nullopt;
  const auto hit = resolve_call(context, path, language, source_node_id, inner, imports, inner_facts);
  const std::string* type = hit ? find_id(context.python_return_type_by_node_id, hit->node_id) : nullptr;
  if (!type) return std::nullopt;
  CallFacts typed = facts;
  typed.receiver_type = *type;
  typed.receiver_type_declared = true;
  return written_receiver_type_call(context, language, imports, typed, parts);
}

// c++: a receiver written with a name the file aliases itself (`using
// value_type = ..;` in a class) that the parser left as written: the
// alias names something it could not type, never a namesake class of the
// repository that neither the file nor what it includes declares.
bool cpp_own_alias_elsewhere(const ProjectionContext& context, std::string_view path, std::string_view language,
                             const ImportScope& imports, const CallFacts& facts) {
  if ((language != "c" && language != "cpp") || !facts.receiver_type_declared || !is_name(facts.receiver_type)) {
    return false;
  }
  const auto* own = find_in(context.cpp_alias_names_by_path, path);
  if (!own || !std::binary_search(own->begin(), own->end(), std::string(facts.receiver_type))) return false;
  const auto* ids = find_in(context.type_nodes_by_exact_name, facts.receiver_type);
  if (!ids) return false;
  const std::vector<std::string_view>& closure = cpp_include_closure(context, path, imports);
  return std::none_of(ids->begin(), ids->end(), [&](std::int64_t id) {
    const std::string_view where = path_of(context, id);
    return where == path || std::find(closure.begin(), closure.end(), where) != closure.end();
  });
}

// A call on a receiver whose type is written (or aliased), or on a
// constant a script imported.
CallDecision typed_receiver_call(const ProjectionContext& context, std::string_view path, std::string_view language,
                                 const ImportScope& imports, const CallFacts& facts, const CalleeParts& parts,
                                 bool script) {
  // go: a type written without a package is the caller's package's or a
  // builtin's (`err error`): one no file beside the caller declares is no
  // type of the repository.
  if (language == "go" && facts.receiver_type_declared && !facts.receiver_type.empty() &&
      go_type_of_another_package(context, path, facts.receiver_type)) {
    return decided(std::nullopt);
  }
  // c++ `Traits::length(s)`: the parser writes a qualifier that is a
  // template parameter as its own type; whatever a namesake alias or class
  // elsewhere names, the call is on a type the code does not write.
  if ((language == "c" || language == "cpp") && facts.receiver_type_declared && parts.separator == "::" &&
      facts.receiver_type == parts.qualifier) {
    return decided(std::nullopt);
  }
  // c++ `Alias::f()`: the parser typed the qualifier through the alias
  // the file declares for it.
  if ((language == "c" || language == "cpp") && facts.receiver_type_declared && !facts.receiver_type.empty() &&
      parts.separator == "::") {
    if (CallDecision call = written_receiver_type_call(context, language, imports, facts, parts)) return call;
  }
  if (CallDecision call = cpp_getter_receiver_call(context, language, imports, facts, parts)) return call;
  // python: a local a library's class made (`fut = Future()` after `from
  // concurrent.futures import Future`, `t = threading.Thread(..)`) holds
  // that library's object: none of its methods is here.
  if (language == "python" && !facts.receiver_type_declared && parts.separator == "." &&
      python_library_class(context, path, imports, facts.receiver_type)) {
    return decided(std::nullopt);
  }
  if (!facts.receiver_type.empty() && parts.separator != "::") {
    if (cpp_own_alias_elsewhere(context, path, language, imports, facts)) return decided(std::nullopt);
    if (CallDecision call = cpp_included_alias_call(context, path, language, imports, facts, parts)) return call;
    if (CallDecision call = written_receiver_type_call(context, language, imports, facts, parts)) return call;
  }
  if (script && facts.receiver_type.empty() && !facts.callee_is_local && parts.separator == ".") {
    if (CallDecision call = imported_constant_call(context, path, language, imports, parts)) return call;
  }
  if (CallDecision call = cpp_file_variable_call(context, path, language, imports, facts, parts)) return call;
  if (CallDecision call = rust_constructed_receiver_call(context, language, imports, facts, parts)) return call;
  if (CallDecision call = python_made_receiver_call(context, language, imports, facts, parts)) return call;
  if (CallDecision call = cpp_made_receiver_call(context, path, language, imports, facts, parts)) return call;
  return std::nullopt;
}

// python: the module file a dotted qualifier names through the modules
// its packages pass on (`pkg.tools` where `import pkg` binds pkg/__init__.py
// and that file passes a module on as tools); a few steps at most.
std::optional<std::string> python_dotted_module(const ProjectionContext& context, const ImportScope& imports,
                                                std::string_view qualifier) {
  const std::size_t dot = qualifier.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const ImportScope::Bound* head = find_in(imports.by_name, qualifier.substr(0, dot));
  if (!head || head->type_node || head->symbol_node || head->paths.size() != 1) return std::nullopt;
  std::optional<std::string> module = head->paths.front();
  const std::vector<std::string_view> segments = split_segments(qualifier.substr(dot + 1), ".");
  if (segments.size() > 4 || !all_names(segments)) return std::nullopt;
  for (std::string_view segment : segments) {
    module = python_reexported_module(context, *module, segment);
    if (!module) return std::nullopt;
  }
  return module;
}

// A qualifier an import binds, or naming a class, type or module of the
// repository; one without such a member is a receiver like any other.
// A parameter or local named like a class or module is neither (in a
// script a local may hold the module a require returned).
CallDecision named_qualifier_call(const ProjectionContext& context, std::string_view path, std::string_view language,
                                  std::int64_t source_node_id, const ImportScope& imports, const CallFacts& facts,
                                  const CalleeParts& parts, bool script) {
  const bool local_receiver = facts.callee_is_local && parts.separator != "::";
  const ImportScope::Bound* bound = local_receiver && !script ? nullptr : find_in(imports.by_name, parts.qualifier);
  // rust: `sys::Poller::new()` after `mod epoll; use epoll as sys;`: the
  // members of the type of that name in the file the module name leads to.
  if (!bound && language == "rust" && parts.separator == "::") {
    const CalleeParts written = split_callee(parts.qualifier);
    const ImportScope::Bound* module =
        written.separator == "::" && is_name(written.qualifier) && is_name(written.name)
            ? find_in(imports.by_name, written.qualifier)
            : nullptr;
    if (module && !module->type_node && !module->symbol_node) {
      CalleeParts typed = parts;
      typed.qualifier = written.name;
      if (CallDecision call = rust_bound_type_call(context, *module, typed)) return call;
    }
  }
  // rust: `T::new()` for a type T of the repository goes by T's members,
  // wherever a `use` (through a `pub use`) made T's path lead.
  if (bound && language == "rust" && rust_qualifier_is_type(context, parts)) {
    if (CallDecision call = rust_bound_type_call(context, *bound, parts)) return call;
    bound = nullptr;
  }
  // python: `pkg.a()` where pkg's __init__.py imports a from a submodule.
  if (bound && language == "python" && !bound->type_node && bound->paths.size() == 1 && parts.separator == ".") {
    if (std::optional<std::int64_t> node = python_reexported(context, bound->paths.front(), parts.name)) {
      return decided(ResolvedCall{*node, kNameConfidence, kNameSource});
    }
  }
  // python: `pkg.tools.work()` where pkg's __init__.py passes a module on
  // as tools (`from . import tools`, `import pkg.impl as tools`).
  if (!bound && !local_receiver && language == "python" && parts.separator == ".") {
    if (std::optional<std::string> module = python_dotted_module(context, imports, parts.qualifier)) {
      const ImportScope::Bound passed{{std::move(*module)}, 0, 0};
      if (CallDecision call = bound_qualifier_call(context, passed, parts, script)) return call;
    }
  }
  if (bound) {
    CallDecision call = bound_qualifier_call(context, *bound, parts, script);
    // rust: a module that only re-exports the name says nothing of it.
    if (call && !(language == "rust" && !*call && rust_bound_lacks_name(context, *bound, parts.name))) return call;
  }
  // java, kotlin: `Fmt.name()` after `import a.util.Fmt;`: a member of the
  // class Fmt of the file the import reached, not of a namesake class in
  // another source set.
  if (bound && !bound->type_node && (language == "java" || language == "kotlin") && parts.separator == "." &&
      is_name(parts.qualifier)) {
    const std::uint8_t family = language_family(language);
    const std::string type(parts.qualifier);
    if (!types_named(context, type, family, bound).empty()) {
      WrittenTypeCall typed;
      member_through_bases(context, language, family, type, parts.name, typed, bound);
      if (typed.hit) return decided(typed.hit);
    }
  }
  if (CallDecision call = cpp_macro_namespace_call(context, path, language, parts)) return call;
  if (CallDecision call = named_type_call(context, language, parts, local_receiver)) return call;
  if (language == "rust" && parts.separator != "::") {
    if (auto hit = rust_nested_trait_method(context, source_node_id, parts.name)) return decided(hit);
  }
  return std::nullopt;
}

// rust: a method called on a trait object (`(s as &dyn Subscriber).m()`):
// the one the trait's body of the repository declares or provides; none
// for a trait of another crate, whatever the repository's types named
// like it hold.
std::optional<ResolvedCall> rust_trait_object_call(const ProjectionContext& context, std::string_view trait,
                                                   std::string_view name) {
  Matches matches;
  if (const NameCandidates* candidates = named(context, name)) {
    collect(candidates->of(language_family("rust"), Reachable::method), matches, [&](const Candidate& c) {
      if (c.member_of_name != trait || c.scope.member_of == 0) return false;
      const SymbolScope* owner = scope_of(context, c.scope.member_of);
      return owner && owner->is_type && !owner->is_module;
    });
  }
  return found(matches.unique(), kNameConfidence, kNameSource);
}

// rust: the one method named `name` that the repository's traits among
// `bounds` (names joined by `+`) declare or provide.
std::optional<ResolvedCall> rust_bounded_self_call(const ProjectionContext& context, std::string_view bounds,
                                                   std::string_view name) {
  Matches matches;
  for (std::string_view bound : split_segments(bounds, "+")) {
    if (!is_name(bound)) continue;
    if (auto hit = rust_trait_object_call(context, bound, name)) matches.add(context, hit->node_id);
  }
  return found(matches.unique(), kNameConfidence, kNameSource);
}

// rust: a call written with type arguments (`cap.parse::<u32>()`,
// `iter.collect::<Vec<_>>()`).
bool rust_turbofish_call(std::string_view target_ref) {
  target_ref = support::trim_unicode(target_ref);
  const std::string_view callee = strip_generic_suffix(target_ref);
  return callee.size() < target_ref.size() && target_ref.substr(callee.size()).starts_with("::<");
}

// rust: a function that declares no type parameters cannot be called with
// type arguments: the call is another's (std's `str::parse`), unresolved.
std::optional<ResolvedCall> rust_takes_type_arguments(const ProjectionContext& context,
                                                      std::optional<ResolvedCall> hit) {
  if (!hit) return hit;
  const SymbolScope* scope = scope_of(context, hit->node_id);
  if (!scope || scope->is_type || scope->rust_type_parameters) return hit;
  return std::nullopt;
}

std::optional<ResolvedCall> resolve_call_by_rules(const ProjectionContext& context, std::string_view path,
                                                  std::string_view language, std::int64_t source_node_id,
                                                  std::string_view target_ref, const ImportScope& imports,
                                                  const CallFacts& facts);

}  // namespace

std::optional<ResolvedCall> resolve_call(const ProjectionContext& context, std::string_view path,
                                         std::string_view language, std::int64_t source_node_id,
                                         std::string_view target_ref, const ImportScope& imports,
                                         const CallFacts& facts) {
  // Restored when the call is resolved: the calls a receiver's chain holds
  // are resolved on the way, each with its own count.
  struct JavaArguments {
    int saved = java_call_arguments;
    explicit JavaArguments(int count) { java_call_arguments = count; }
    ~JavaArguments() { java_call_arguments = saved; }
    JavaArguments(const JavaArguments&) = delete;
    JavaArguments& operator=(const JavaArguments&) = delete;
  } const arguments(language == "java" ? facts.argument_count : -1);
  struct GoFolder {
    std::string_view saved = go_caller_folder;
    explicit GoFolder(std::string_view folder) { go_caller_folder = folder; }
    ~GoFolder() { go_caller_folder = saved; }
    GoFolder(const GoFolder&) = delete;
    GoFolder& operator=(const GoFolder&) = delete;
  } const folder(language == "go" ? support::path_folder(path) : std::string_view());
  std::optional<ResolvedCall> hit =
      resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, facts);
  if (language == "rust" && rust_turbofish_call(target_ref)) return rust_takes_type_arguments(context, hit);
  return hit;
}

namespace {

// java: whether every class a written type names is a library's: one a
// single-type import from outside the repository binds, or java.lang's
// (`Map.Entry<String, Marker>` after `import java.util.Map;` and `import
// com.google.maps.Marker;`). A class the file does not import (its own
// package's, a type parameter) may be the repository's.
bool java_library_type(const ImportScope& imports, std::string_view written) {
  bool any = false;
  for (std::string_view name : names_in_written_type(written)) {
    const std::size_t at = static_cast<std::size_t>(name.data() - written.data());
    if (at > 0 && written[at - 1] == '.') continue;  // a nested class of the name before
    if (name == "extends" || name == "super") continue;
    const bool imported = find_in(imports.package_names, name) && !find_in(imports.by_name, name);
    if (!imported && !java_lang_class(name)) return false;
    any = true;
  }
  return any;
}

std::optional<ResolvedCall> resolve_call_by_rules(const ProjectionContext& context, std::string_view path,
                                                  std::string_view language, std::int64_t source_node_id,
                                                  std::string_view target_ref, const ImportScope& imports,
                                                  const CallFacts& facts) {
  const CalleeParts parts = split_callee(target_ref);
  if (parts.name.empty()) return std::nullopt;
  if (parts.name.ends_with('=') && language != "ruby") return std::nullopt;
  const std::string_view q = parts.qualifier;
  const Reach reach{context, path, language, imports};
  const std::string_view caller_crate = language == "rust" ? rust_aux_crate_key(path) : std::string_view();
  const RustAuxGuard rust_aux(
      RustCrateReach{language == "rust" && caller_crate.empty(), &context, &imports, caller_crate,
                     language == "rust" ? source_node_id : 0, language == "rust" ? path : std::string_view()});
  if (language == "rust" && rust_library_call(context, path, imports, parts)) return std::nullopt;
  if (language == "rust" && facts.receiver_type.starts_with("dyn ") && parts.separator == ".") {
    return rust_trait_object_call(context, facts.receiver_type.substr(4), parts.name);
  }
  // rust: a chain on a parameter or local whose written type names no type
  // of the repository (`metadata.fields().field(..)` on `metadata:
  // &Metadata`) holds a library's values: a trait's method at most, never
  // a repository type's own.
  if (language == "rust" && facts.receiver_origin == graph::ReceiverOrigin::package) {
    const CallFacts untyped = without_receiver_type(facts);
    std::optional<ResolvedCall> hit =
        resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, untyped);
    if (hit && !rust_trait_method(context, hit->node_id) && !rust_names_repository_type(context, facts.receiver_type)) {
      return std::nullopt;
    }
    return hit;
  }
  // java: a chain on a parameter or local whose written type names library
  // classes alone (`entry.getKey().getPosition()` on a `Map.Entry<String,
  // Marker>` of java.util and a maps package) holds their values: nothing.
  // Any other goes on as a chain of unknown type.
  if (language == "java" && facts.receiver_origin == graph::ReceiverOrigin::package) {
    if (java_library_type(imports, facts.receiver_type)) return std::nullopt;
    return resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports,
                                 without_receiver_type(facts));
  }
  const bool script = is_script(language);
  if (language == "java" && !facts.receiver_type.empty() && (parts.separator.empty() || q == "this" || q == "super")) {
    if (CallDecision call = java_anonymous_class_call(context, path, imports, facts, parts)) return *call;
    CallFacts around = facts;
    around.receiver_type = {};
    around.receiver_type_declared = false;
    return resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, around);
  }
  if (parts.separator.empty()) {
    return bare_name_call(context, path, language, source_node_id, imports, facts, parts, script);
  }

  if (language == "rust" && parts.separator == "::") {
    if (CallDecision call = rust_module_path_call(context, path, source_node_id, parts)) return *call;
  }
  // c++: `typeid(x).name()` calls the library's std::type_info.
  if ((language == "cpp" || language == "c") && (q.starts_with("typeid(") || q.starts_with("typeid ("))) {
    return std::nullopt;
  }
  // rust: `self.m()` in an impl for a type parameter: the method one of
  // its bounds' traits declares or provides.
  if (language == "rust" && q == "self" && facts.receiver_type_declared && !facts.receiver_type.empty()) {
    if (auto hit = rust_bounded_self_call(context, facts.receiver_type, parts.name)) return hit;
  }
  // script: a parameter or local named `self` holds what it is given, not `this`.
  const bool script_self_local = script && q == "self" && facts.callee_is_local;
  const bool this_alias = script && facts.receiver_origin == graph::ReceiverOrigin::this_alias;
  if (this_alias ||
      (!script_self_local && (q == "self" || q == "this" || q == "Self" || q == "@" || q == "$this" || q == "cls"))) {
    // python: the `self` of a function outside a class body, or an
    // attribute holding a value; one holding a method of the same name
    // read off another attribute names that attribute's class.
    if (language == "python" && facts.receiver_origin == graph::ReceiverOrigin::local) {
      if (facts.receiver_type.empty()) return std::nullopt;
      CallDecision call = written_receiver_type_call(context, language, imports, facts, parts);
      return call ? *call : std::nullopt;
    }
    return call_on_self(context, reach, path, language, source_node_id, imports, parts, script);
  }
  if (language == "python" && facts.receiver_origin == graph::ReceiverOrigin::inherited) {
    bool parameter_field = false;
    if (parts.separator == "." && parts.qualifier.starts_with("self.")) {
      if (CallDecision call = python_inherited_attribute_call(context, imports, source_node_id, parts, parameter_field)) {
        return *call;
      }
    }
    CallFacts untyped = facts;
    untyped.receiver_origin = parameter_field ? graph::ReceiverOrigin::parameter_field : graph::ReceiverOrigin::unknown;
    return resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, untyped);
  }
  // typescript: a field of `this` a base class of another file declares,
  // with the type written there and not read here: as an untyped field,
  // but never a method of the caller's class or its bases, in reach only
  // because the base's file is (`this.emitter.listenerCount()` on a
  // package's emitter beside the base's own `listenerCount`).
  if (facts.receiver_origin == graph::ReceiverOrigin::inherited) {
    CallFacts untyped = facts;
    untyped.receiver_origin = graph::ReceiverOrigin::unknown;
    std::optional<ResolvedCall> hit =
        resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, untyped);
    if (hit && member_of_own_lineage(context, language, source_node_id, hit->node_id)) return std::nullopt;
    return hit;
  }
  // typescript: an untyped parameter of a callback passed to a function of
  // the repository holds what that function passes, of the type its
  // signature writes (not read here): the caller's imports say nothing of
  // it, so only the one method of that name wherever it is. Passed to any
  // other function (a package's, the runtime's), it is an untyped local
  // like the rest.
  if (facts.receiver_origin == graph::ReceiverOrigin::callback) {
    CallFacts untyped = facts;
    untyped.receiver_type = {};
    untyped.receiver_origin = graph::ReceiverOrigin::local;
    untyped.passed_by_callee =
        resolve_call(context, path, language, source_node_id, facts.receiver_type, imports).has_value();
    return resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, untyped);
  }
  if (script) {
    if (CallDecision call = script_object_call(context, path, language, source_node_id, target_ref, imports, facts,
                                               parts)) {
      return *call;
    }
  }
  // c++: a call on a field of a parameter or local whose class, as this
  // file shows it, writes no type for that field (`r->status.ok()` on `Rep*
  // r`, Rep declared elsewhere): what the field holds is not in sight, so
  // only the repository's one method of that name, never a namesake the
  // caller's own class or includes make likelier.
  if (language == "cpp" && facts.receiver_origin == graph::ReceiverOrigin::package) {
    const CallFacts untyped = without_receiver_type(facts);
    std::optional<ResolvedCall> hit =
        resolve_call_by_rules(context, path, language, source_node_id, target_ref, imports, untyped);
    const std::optional<ResolvedCall> only = hit ? any_method(context, reach, parts.name, true) : std::nullopt;
    return only && only->node_id == hit->node_id ? hit : std::nullopt;
  }
  if (CallDecision call =
          library_package_call(context, path, language, source_node_id, target_ref, imports, facts, parts)) {
    return *call;
  }
  if (CallDecision call =
          java_written_receiver_call(context, path, language, source_node_id, imports, facts, parts)) {
    return *call;
  }
  if (CallDecision call =
          python_returned_receiver_call(context, path, language, source_node_id, imports, facts, parts)) {
    return *call;
  }
  if (language == "python" && python_builtin_class_qualifier(context, path, imports, facts, parts)) return std::nullopt;
  if (language == "python" && parts.separator == "." && python_super_of_own_class(context, source_node_id, q)) {
    return base_class_call(context, language, imports, source_node_id, parts.name);
  }
  if (CallDecision call = typed_receiver_call(context, path, language, imports, facts, parts, script)) return *call;
  if (CallDecision call = named_qualifier_call(context, path, language, source_node_id, imports, facts, parts,
                                               script)) {
    return *call;
  }
  return call_on_any_receiver(context, reach, language, source_node_id, facts, parts, script);
}

}  // namespace

std::string_view import_local_name(std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'' || spec.front() == '<')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '\'' || spec.back() == '>')) spec.remove_suffix(1);
  std::size_t cut = 0;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const char c = spec[i];
    if (c == '/' || c == '.' || c == '\\' || c == ':') cut = i + 1;
  }
  return spec.substr(cut);
}

std::optional<std::int64_t> resolve_python_submodule(const ProjectionContext& context, std::string_view importer,
                                                     std::string_view target_ref, std::string_view name) {
  if (!context.module_index || !is_name(name)) return std::nullopt;
  const std::string_view spec = support::trim_unicode(target_ref);
  const std::array<std::string, 2> files = {std::string(name) + ".py", std::string(name) + "/__init__.py"};
  if (spec.starts_with(".")) {
    std::optional<std::string> base = python_relative_base(importer, spec);
    if (!base) return std::nullopt;
    for (const std::string& file : files) {
      if (auto node = file_node(context, join_path(*base, file))) return node;
    }
    return std::nullopt;
  }
  std::vector<std::string_view> segments = split_segments(spec, ".");
  if (!all_names(segments)) return std::nullopt;
  segments.push_back(name);
  if (const std::string* path = python_absolute_file(context, *context.module_index, segments)) {
    return file_node(context, *path);
  }
  return std::nullopt;
}

bool go_standard_library_import(const ProjectionContext& context, std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '`')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '`')) spec.remove_suffix(1);
  // Module paths start with a domain ("github.com/..."); the standard
  // library's never hold a dot in their first segment.
  const std::string_view first = spec.substr(0, spec.find('/'));
  if (first.empty() || first.find('.') != std::string_view::npos || !is_name(first)) return false;
  // A package directory of the repository named like it (a tree holding
  // part of the standard library itself) may be what it names.
  const std::string_view last = spec.substr(spec.rfind('/') + 1);
  return !context.module_index || !context.module_index->go_dir_by_suffix.count(last);
}

std::optional<std::string> go_versioned_package_name(std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '`')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '`')) spec.remove_suffix(1);
  auto major_version = [](std::string_view s) {
    return s.size() >= 2 && s[0] == 'v' &&
           std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  const std::size_t slash = spec.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view last = spec.substr(slash + 1);
  if (major_version(last)) {
    const std::string_view rest = spec.substr(0, slash);
    last = rest.substr(rest.rfind('/') + 1);
  } else if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && major_version(last.substr(dot + 1))) {
    last = last.substr(0, dot);
  } else {
    return std::nullopt;
  }
  if (!is_name(last)) return std::nullopt;
  return std::string(last);
}

std::optional<std::string> go_library_package_name(const ProjectionContext& context, std::string_view target_ref) {
  if (go_standard_library_import(context, target_ref)) return std::string(import_local_name(target_ref));
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '`')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '`')) spec.remove_suffix(1);
  const std::string_view first = spec.substr(0, spec.find('/'));
  if (first.find('.') == std::string_view::npos) return std::nullopt;
  auto major_version = [](std::string_view s) {
    return s.size() >= 2 && s[0] == 'v' &&
           std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  std::string_view rest = spec;
  std::string_view last = rest.substr(rest.rfind('/') + 1);
  if (major_version(last) && rest.rfind('/') != std::string_view::npos) {
    rest = rest.substr(0, rest.rfind('/'));
    last = rest.substr(rest.rfind('/') + 1);
  }
  const std::string_view whole = last;
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && major_version(last.substr(dot + 1))) {
    last = last.substr(0, dot);
  }
  if (last.starts_with("go-")) last.remove_prefix(3);
  if (!is_name(last) || rest == spec.substr(0, spec.find('/'))) return std::nullopt;
  if (context.module_index && (context.module_index->go_dir_by_suffix.count(whole) ||
                               context.module_index->go_dir_by_suffix.count(last))) {
    return std::nullopt;
  }
  return std::string(last);
}

bool python_external_import(const ProjectionContext& context, std::string_view target_ref) {
  const std::string_view spec = support::trim_unicode(target_ref);
  if (!context.module_index || spec.empty() || spec.starts_with(".")) return false;
  const std::string_view top = spec.substr(0, spec.find('.'));
  if (!is_name(top)) return false;
  return !context.module_index->python_packages.count(std::string(top));
}

void note_cpp_includes(ProjectionContext& context, sql_index::Connection* connection,
                       const std::vector<PackedEdgeInput>& inputs) {
  context.cpp_included_paths_by_path.clear();
  if (context.cpp_aliased_name_files.empty()) return;
  for (const PackedEdgeInput& input : inputs) {
    if (!input.parsed || !input.has_language) continue;
    const std::string_view language = packed_text(input, input.language);
    if (language != "c" && language != "cpp") continue;
    const std::string_view path = packed_text(input, input.path);
    std::vector<std::string> included;
    for (const PackedEdgeInput::Edge& edge : input.edges) {
      if (edge.is_call) continue;
      ImportTarget target = resolve_import_target(context, connection, path, language, packed_text(input, edge.target_ref));
      for (std::string& file : target.paths) {
        if (file != path) included.push_back(std::move(file));
      }
    }
    if (included.empty()) continue;
    std::sort(included.begin(), included.end());
    included.erase(std::unique(included.begin(), included.end()), included.end());
    context.cpp_included_paths_by_path[std::string(path)] = std::move(included);
  }
}

void prepare_module_paths(const ProjectionContext& context, sql_index::Connection* connection) {
  (void)module_index(context, connection);
}

void prepare_module_index(const ProjectionContext& context, sql_index::Connection* connection) {
  const ModuleIndex& index = module_index(context, connection);
  // The go.mod lookups of every directory holding Go files (and of their
  // parents), done now so that resolving only reads the cache.
  if (!index.repo_root.empty()) {
    for (const auto& [path, node] : context.file_node_by_path) {
      (void)node;
      if (path.ends_with(".go")) (void)nearest_go_module(index, support::path_folder(path));
    }
  }
  index.go_modules_complete = true;
  (void)resolution_index(context);
}

std::optional<std::string> c_include_beside(std::string_view path, std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  if (spec.starts_with('<')) return std::nullopt;
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '\'')) spec.remove_suffix(1);
  spec = support::trim_unicode(spec);
  if (spec.empty() || spec.front() == '/' || spec.size() > 4096 || spec.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Each ".." must leave a directory that the path holds.
  const std::string_view dir = support::path_folder(path);
  int depth = dir.empty() ? 0 : 1 + static_cast<int>(std::count(dir.begin(), dir.end(), '/'));
  for (std::string_view segment : split_segments(spec, "/")) {
    if (segment == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
  }
  return join_path(dir, spec);
}

namespace {

constexpr std::array<std::string_view, 6> kScriptExtensions = {"ts", "tsx", "js", "jsx", "mjs", "cjs"};

// `dir` joined with the relative path `rest`; nothing when a ".." climbs
// out of the repository.
std::optional<std::string> join_inside(std::string_view dir, std::string_view rest) {
  std::vector<std::string_view> parts = split_segments(dir, "/");
  std::erase_if(parts, [](std::string_view p) { return p.empty() || p == "."; });
  for (std::string_view segment : split_segments(rest, "/")) {
    if (segment == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!segment.empty() && segment != ".") {
      parts.push_back(segment);
    }
  }
  return join_segments(parts, "/");
}

// Whether a file answers the import before its directory does: the path
// itself or the path with a script extension.
bool script_file_at(const ProjectionContext& context, std::string_view base) {
  if (base.empty()) return false;
  if (context.file_node_by_path.count(base)) return true;
  return std::any_of(kScriptExtensions.begin(), kScriptExtensions.end(), [&](std::string_view ext) {
    return context.file_node_by_path.count(std::string(base) + "." + std::string(ext)) > 0;
  });
}

// A relative script import of a directory with a package `main`, or of the
// repository root, as Node loads it.
ImportTarget script_directory_target(const ProjectionContext& context, std::string_view path,
                                     std::string_view target_ref) {
  const std::optional<std::string> dir = script_import_directory(path, target_ref);
  if (!dir) return {};
  const std::string* main = find_in(context.script_main_by_dir, *dir);
  if ((!main && !dir->empty()) || script_file_at(context, *dir)) return {};
  for (const std::string& candidate : script_directory_files(*dir, main)) {
    if (auto it = context.file_node_by_path.find(candidate); it != context.file_node_by_path.end()) {
      return file_target(context, &it->first);
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> package_manifest_dir(std::string_view path) {
  if (path == "package.json") return std::string();
  if (!path.ends_with("/package.json")) return std::nullopt;
  return std::string(support::path_folder(path));
}

std::optional<std::string> script_main_path(std::string_view manifest_dir, std::string_view main_specifier) {
  std::string_view spec = support::trim_unicode(main_specifier);
  if (spec.empty() || spec.size() > 4096 || spec.starts_with("/") || spec.find(':') != std::string_view::npos ||
      spec.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> joined = join_inside(manifest_dir, spec);
  if (!joined || joined->size() <= manifest_dir.size()) return std::nullopt;  // the directory itself
  return joined;
}

std::optional<ScriptPackageEntry> script_package_entry(std::string_view kind, std::optional<std::string_view> subpath,
                                                       std::string_view specifier) {
  static constexpr std::string_view kKinds[] = {"exports", "types", "typings", "module", "main"};
  const auto* at = std::find(std::begin(kKinds), std::end(kKinds), kind);
  if (at == std::end(kKinds) || specifier.empty() || specifier.size() > 4096) return std::nullopt;
  ScriptPackageEntry entry;
  entry.rank = static_cast<int>(at - std::begin(kKinds));
  entry.subpath = entry.rank == 0 && subpath ? std::string(*subpath) : std::string(".");
  entry.specifier = std::string(specifier);
  return entry;
}

void note_script_package(TextMap<ScriptPackage>& packages, std::string_view manifest_dir, std::string_view name,
                         std::vector<ScriptPackageEntry> entries) {
  if (name.empty() || entries.empty()) return;
  auto [it, added] = packages.try_emplace(std::string(name));
  ScriptPackage& package = it->second;
  if (!added && (package.ambiguous || package.dir != manifest_dir)) {
    package.ambiguous = true;
    package.entries.clear();
    return;
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  package.dir = std::string(manifest_dir);
  package.entries = std::move(entries);
}

namespace {

// A bare path as a script import takes it: itself, with each script
// extension, then as a folder with an index.
void add_script_path_files(const std::string& base, std::vector<std::string>& out) {
  out.push_back(base);
  for (std::string_view ext : kScriptExtensions) out.push_back(base + "." + std::string(ext));
  for (std::string_view ext : kScriptExtensions) out.push_back(base + "/index." + std::string(ext));
}

// The files a package entry's target stands for: the target, then the
// source under src/ a build emits it from into dist/.
void add_package_entry_files(std::string_view dir, std::string_view specifier, std::vector<std::string>& out) {
  std::string_view spec = specifier.substr(0, specifier.find_first_of("?#"));
  if (spec.starts_with("/") || spec.find(':') != std::string_view::npos || spec.find('*') != std::string_view::npos) {
    return;
  }
  const std::optional<std::string> joined = join_inside(dir, spec);
  if (!joined || joined->size() <= dir.size()) return;
  add_script_path_files(*joined, out);
  // Only a target inside the package's own directory has its source there.
  if (!dir.empty() && !(joined->starts_with(dir) && (*joined)[dir.size()] == '/')) return;
  std::string_view built = std::string_view(*joined).substr(dir.empty() ? 0 : dir.size() + 1);
  if (!built.starts_with("dist/")) return;
  built.remove_prefix(5);
  // A format folder of the build (dist/cjs/x.js) is not in src/.
  for (std::string_view format : {"cjs/", "esm/", "esm5/", "es2015/", "mjs/", "types/", "umd/", "commonjs/",
                                  "module/", "lib/"}) {
    if (built.starts_with(format)) {
      built.remove_prefix(format.size());
      break;
    }
  }
  for (std::string_view emitted : {".d.ts", ".d.mts", ".d.cts", ".js", ".mjs", ".cjs"}) {
    if (built.ends_with(emitted)) {
      built.remove_suffix(emitted.size());
      break;
    }
  }
  if (built.empty()) return;
  add_script_path_files((dir.empty() ? std::string() : std::string(dir) + "/") + "src/" + std::string(built), out);
}

}  // namespace

std::vector<std::string> script_package_files(const TextMap<ScriptPackage>& packages, std::string_view specifier) {
  std::string_view spec = support::trim_unicode(specifier);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'' || spec.front() == '`')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '\'' || spec.back() == '`')) spec.remove_suffix(1);
  if (packages.empty() || spec.empty() || spec.size() > 4096 || spec.front() == '.' || spec.front() == '/' ||
      spec.find(':') != std::string_view::npos || spec.find('\0') != std::string_view::npos) {
    return {};
  }
  // The package name: the first segment, the first two when scoped.
  std::size_t cut = spec.find('/');
  if (spec.front() == '@') {
    if (cut == std::string_view::npos) return {};
    cut = spec.find('/', cut + 1);
  }
  const std::string_view name = spec.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : spec.substr(cut + 1);
  const ScriptPackage* package = find_in(packages, name);
  if (!package || package->ambiguous) return {};
  const std::string subpath = rest.empty() ? std::string(".") : "./" + std::string(rest);
  std::vector<std::string> out;
  bool exports = false;
  for (const ScriptPackageEntry& entry : package->entries) {
    exports = exports || entry.rank == 0;
    if (entry.subpath == subpath) add_package_entry_files(package->dir, entry.specifier, out);
  }
  // Without exports, Node takes a subpath inside the package's directory.
  if (!exports && !rest.empty()) {
    if (std::optional<std::string> inside = join_inside(package->dir, rest); inside && inside->size() > package->dir.size()) {
      add_script_path_files(*inside, out);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> rooted_template_tails(std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'' || spec.front() == '`')) spec.remove_prefix(1);
  if (!spec.starts_with("${")) return std::nullopt;
  std::vector<std::string> tails;
  const std::size_t close = spec.find('}');
  if (close == std::string_view::npos || spec.substr(close + 1).size() < 2 || spec[close + 1] != '/') return tails;
  const std::string_view tail = spec.substr(close + 2);
  for (std::string_view segment : split_segments(tail, "/")) {
    if (segment.empty() || segment == "." || segment == "..") return tails;
  }
  tails.emplace_back(tail);
  import_candidate_expansions(tail, tails);
  return tails;
}

std::optional<std::string> script_import_directory(std::string_view importer, std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'' || spec.front() == '`')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '\'' || spec.back() == '`')) spec.remove_suffix(1);
  if (!(spec == "." || spec == ".." || spec.starts_with("./") || spec.starts_with("../")) || spec.size() > 4096) {
    return std::nullopt;
  }
  return join_inside(support::path_folder(importer), spec);
}

std::vector<std::string> script_directory_files(std::string_view dir, const std::string* main) {
  std::vector<std::string> out;
  auto add_index = [&](std::string_view base) {
    for (std::string_view ext : kScriptExtensions) {
      out.push_back(base.empty() ? "index." + std::string(ext) : std::string(base) + "/index." + std::string(ext));
    }
  };
  if (main) {
    out.push_back(*main);
    for (std::string_view ext : kScriptExtensions) out.push_back(*main + "." + std::string(ext));
    add_index(*main);
  }
  add_index(dir);
  return out;
}

bool assigns_module_exports(std::string_view signature) {
  std::string_view s = support::trim_unicode(signature);
  if (s.starts_with("exports = ")) s.remove_prefix(10);  // `exports = module.exports = function`
  if (!s.starts_with("module.exports")) return false;
  s = support::trim_unicode(s.substr(14));
  return s.starts_with("=") && !s.starts_with("==");
}

bool better_module_value(const ModuleValueCandidate& a, const ModuleValueCandidate& b) {
  if (a.assigned != b.assigned) return a.assigned;
  if (a.own_name != b.own_name) return a.own_name;
  if (a.start_line != b.start_line) return a.start_line < b.start_line;
  return a.node_id < b.node_id;
}

bool better_module_alias(std::int64_t line_a, std::string_view name_a, std::int64_t line_b, std::string_view name_b) {
  return line_a != line_b ? line_a < line_b : name_a < name_b;
}

std::optional<std::int64_t> script_module_value(const ProjectionContext& context, std::string_view path) {
  std::string at(path);
  for (int step = 0; step < 4; ++step) {
    if (const std::int64_t* value = find_in(context.script_module_value_by_path, at)) return *value;
    const std::string* alias = find_in(context.script_module_alias_by_path, at);
    const TextMap<std::string>* modules = alias ? find_in(context.script_modules_by_path, at) : nullptr;
    const std::string* spec = modules ? find_in(*modules, *alias) : nullptr;
    if (!spec || spec->empty()) return std::nullopt;
    std::optional<std::string> next = script_relative_file(context, at, *spec);
    if (!next) return std::nullopt;
    at = std::move(*next);
  }
  return std::nullopt;
}

namespace {

// The local name of `export * as name from './m'`: this prefix, then name.
constexpr std::string_view kNamedReexportPrefix = "*re_export*:";

}  // namespace

std::string_view script_constructed_type(std::string_view declaration, std::string_view name) {
  std::string_view s = support::trim_unicode(declaration);
  auto skip_space = [&s] {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  };
  auto take_word = [&s](std::string_view word) {
    if (!s.starts_with(word) || s.size() == word.size() || (s[word.size()] != ' ' && s[word.size()] != '\t')) {
      return false;
    }
    s.remove_prefix(word.size());
    return true;
  };
  if (take_word("export")) skip_space();
  if (!take_word("const")) return {};
  skip_space();
  if (name.empty() || !s.starts_with(name)) return {};
  s.remove_prefix(name.size());
  if (!s.empty() && is_name_byte(static_cast<unsigned char>(s.front()))) return {};
  skip_space();
  // A written type annotation: its brackets balanced, up to the `=`.
  if (!s.empty() && s.front() == ':') {
    int depth = 0;
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
      else if ((c == '>' && s[i - 1] != '=') || c == ')' || c == ']' || c == '}') --depth;
      else if (c == '=' && depth == 0 && (i + 1 >= s.size() || s[i + 1] != '>')) break;
      if (depth < 0) return {};
    }
    s.remove_prefix(i);
  }
  if (s.empty() || s.front() != '=' || s.starts_with("==")) return {};
  s.remove_prefix(1);
  skip_space();
  if (!take_word("new")) return {};
  skip_space();
  std::size_t end = 0;
  while (end < s.size() && is_name_byte(static_cast<unsigned char>(s[end]))) ++end;
  if (end == 0 || std::isdigit(static_cast<unsigned char>(s.front()))) return {};
  const std::string_view type = s.substr(0, end);
  s.remove_prefix(end);
  // `new T(..)` or `new T<A>(..)`; `new T.U()` or `new T` alone is no such line.
  if (s.empty() || (s.front() != '(' && s.front() != '<')) return {};
  return type;
}

bool rust_use_through_path(std::string_view target_ref) {
  return target_ref.find("::") != std::string_view::npos && target_ref.find_first_of("{}*") == std::string_view::npos;
}

bool script_reexport_binding(std::string_view imported_name, std::string_view local_name) {
  if (imported_name == "*" && local_name.starts_with('*')) {
    return local_name == "*re_export*" || local_name.starts_with(kNamedReexportPrefix);
  }
  return !imported_name.empty() && !local_name.empty();
}

bool script_whole_reexport(const ScriptReexport& r) {
  return r.imported == "*" && (r.local == "*re_export*" || r.local == "module.exports");
}

namespace {

// One step of script_reexported_symbol: `name` as `path` exports it.
struct ReexportWalk {
  const ProjectionContext& context;
  std::set<std::pair<std::string, std::string>> seen;
  std::optional<std::int64_t> hit;
  std::optional<std::string> module;  // `export * as name from './m'`: m's file
  bool ambiguous = false;

  void take(std::int64_t node) {
    if ((hit && *hit != node) || module) ambiguous = true;
    hit = node;
  }
  void take_module(std::string path) {
    if ((module && *module != path) || hit) ambiguous = true;
    module = std::move(path);
  }

  void follow(const std::string& path, const std::string& name, int depth) {
    if (ambiguous || depth > 8 || seen.size() > 64 || !seen.emplace(path, name).second) return;
    if (take_own_definition(path, name, depth)) return;
    const std::vector<ScriptReexport>* list = find_in(context.script_reexports_by_path, path);
    if (!list) return;
    // A name bound by name hides what `export *` brings in.
    if (follow_named_reexports(*list, path, name, depth)) return;
    for (const ScriptReexport& r : *list) {
      if (!script_whole_reexport(r)) continue;
      if (const std::optional<std::string> file = script_relative_file(context, path, r.spec)) {
        follow(*file, name, depth + 1);
      }
    }
  }

  // The file's own definitions of the name decide (at the start, where the
  // caller found none or several, nothing is taken): a top-level function
  // or class is taken; a method, a nested definition or an exported value
  // without a definition of its own (`export const f = Object.f`, no call
  // target) ends the way with nothing. False when the file defines no
  // such name.
  bool take_own_definition(const std::string& path, const std::string& name, int depth) {
    const auto* by_name = find_in(context.symbol_nodes_by_path_and_name, path);
    const std::vector<std::int64_t>* nodes = by_name ? find_in(*by_name, normalize_term(name)) : nullptr;
    if (!nodes || nodes->empty()) {
      // `export { impl as name }`: the definition under another name.
      const auto* aliases = find_in(context.script_export_aliases_by_path, path);
      const std::int64_t* alias = aliases ? find_in(*aliases, name) : nullptr;
      if (!alias) return false;
      if (depth > 0 && *alias != 0) take(*alias);
      else if (depth > 0) ambiguous = true;
      return true;
    }
    std::vector<std::int64_t> defined;
    for (std::int64_t node : *nodes) {
      // Names that only normalize alike (`$Validate` for `validate`) are
      // others'.
      if (name_of(context, node) != name) continue;
      const SymbolScope* scope = scope_of(context, node);
      if (scope && !scope->is_method && scope->parent == 0) defined.push_back(node);
    }
    if (depth > 0 && defined.size() == 1) take(defined.front());
    else if (depth > 0 && defined.size() > 1) ambiguous = true;
    return true;
  }

  // Follows the re-exports that bind the name itself; whether any did.
  bool follow_named_reexports(const std::vector<ScriptReexport>& list, const std::string& path,
                              const std::string& name, int depth) {
    bool named = false;
    for (const ScriptReexport& r : list) {
      const std::string_view local = r.local;
      // `export * as name from './m'`, or `import * as name from './m'`
      // exported again.
      if (r.imported == "*" && (local == name || (local.starts_with(kNamedReexportPrefix) &&
                                                  local.substr(kNamedReexportPrefix.size()) == name))) {
        named = true;
        if (std::optional<std::string> file = script_relative_file(context, path, r.spec)) take_module(*file);
        continue;
      }
      if (r.imported == "*" || r.local != name) continue;
      named = true;
      const std::optional<std::string> file = script_relative_file(context, path, r.spec);
      if (!file) continue;
      if (r.imported == "default") {
        if (const std::optional<std::int64_t> value = script_module_value(context, *file)) take(*value);
        continue;
      }
      follow(*file, r.imported, depth + 1);
    }
    return named;
  }
};

}  // namespace

ScriptReexported script_reexported(const ProjectionContext& context, std::string_view path, std::string_view name) {
  ReexportWalk walk{context, {}, std::nullopt, std::nullopt, false};
  walk.follow(std::string(path), std::string(name), 0);
  if (walk.ambiguous) return {};
  return {walk.hit, std::move(walk.module)};
}

bool python_reexport_binding(std::string_view imported_name, std::string_view local_name) {
  return !imported_name.empty() && !local_name.empty();
}

namespace {

// The module file a Python import line of `path` names, when the
// repository holds exactly one.
std::optional<std::string> python_reexport_file(const ProjectionContext& context, std::string_view path,
                                                std::string_view spec) {
  ImportTarget target = resolve_import_target(context, nullptr, path, "python", spec);
  if (!target.node_id || target.paths.size() != 1) return std::nullopt;
  return std::move(target.paths.front());
}

// One step of python_reexported: `name` as the module at `path` binds it.
struct PythonReexportWalk {
  const ProjectionContext& context;
  std::set<std::pair<std::string, std::string>> seen;
  std::optional<std::int64_t> hit;
  bool ambiguous = false;

  void follow(const std::string& path, const std::string& name, int depth) {
    if (ambiguous || depth > 8 || seen.size() > 64 || !seen.emplace(path, name).second) return;
    if (own_definition(path, name, depth)) return;
    const std::vector<ScriptReexport>* list = find_in(context.python_reexports_by_path, path);
    if (!list) return;
    // A name imported by name hides what `import *` brings in; an import
    // of a module outside the repository binds it to nothing here.
    bool named = false;
    for (const ScriptReexport& r : *list) {
      if (r.local != name) continue;
      named = true;
      if (r.imported == "*") continue;  // a module imported under the name
      if (std::optional<std::string> file = python_reexport_file(context, path, r.spec)) {
        follow(*file, r.imported, depth + 1);
      }
    }
    // `import *` passes no name starting with an underscore.
    if (named || name.starts_with('_')) return;
    for (const ScriptReexport& r : *list) {
      if (r.imported != "*" || r.local != "*") continue;
      if (std::optional<std::string> file = python_reexport_file(context, path, r.spec)) {
        follow(*file, name, depth + 1);
      }
    }
  }

  // The module's own definitions of the name decide: one top-level
  // function or class is taken (past the first module, whose own names
  // the caller already read), anything else ends the way. False when the
  // module defines no such name.
  bool own_definition(const std::string& path, const std::string& name, int depth) {
    const auto* by_name = find_in(context.symbol_nodes_by_path_and_name, path);
    const std::vector<std::int64_t>* nodes = by_name ? find_in(*by_name, normalize_term(name)) : nullptr;
    if (!nodes) return false;
    std::vector<std::int64_t> defined;
    bool any = false;
    for (std::int64_t node : *nodes) {
      if (name_of(context, node) != name) continue;
      any = true;
      const SymbolScope* scope = scope_of(context, node);
      if (scope && !scope->is_method && scope->parent == 0) defined.push_back(node);
    }
    if (!any) return false;
    if (depth == 0) return true;
    if (defined.size() != 1) {
      ambiguous = true;
      return true;
    }
    if (hit && *hit != defined.front()) ambiguous = true;
    hit = defined.front();
    return true;
  }
};

}  // namespace

std::optional<std::int64_t> python_reexported(const ProjectionContext& context, std::string_view path,
                                              std::string_view name) {
  if (!find_in(context.python_reexports_by_path, path)) return std::nullopt;
  PythonReexportWalk walk{context, {}, std::nullopt, false};
  walk.follow(std::string(path), std::string(name), 0);
  if (walk.ambiguous) return std::nullopt;
  return walk.hit;
}

std::optional<std::string> python_reexported_module(const ProjectionContext& context, std::string_view path,
                                                    std::string_view name) {
  const std::vector<ScriptReexport>* list = find_in(context.python_reexports_by_path, path);
  if (!list) return std::nullopt;
  std::optional<std::string> out;
  for (const ScriptReexport& r : *list) {
    if (r.local == "*" || r.local != name) continue;
    // `import pkg.impl as tools` binds the module the line names.
    if (r.imported == "*") {
      const std::optional<std::string> file = python_reexport_file(context, path, r.spec);
      if (!file || (out && *out != *file)) return std::nullopt;
      out = *file;
      continue;
    }
    const std::optional<std::int64_t> module = resolve_python_submodule(context, path, r.spec, r.imported);
    const std::string* file = module ? node_path(context, *module) : nullptr;
    if (!file || (out && *out != *file)) return std::nullopt;
    out = *file;
  }
  return out;
}

std::optional<std::int64_t> script_export_alias(const ProjectionContext& context, std::string_view path,
                                                std::string_view name) {
  const auto* aliases = find_in(context.script_export_aliases_by_path, path);
  const std::int64_t* alias = aliases ? find_in(*aliases, name) : nullptr;
  if (!alias || *alias == 0) return std::nullopt;
  return *alias;
}

void note_script_module(TextMap<std::string>& modules, std::string_view local_name, std::string_view target_ref) {
  if (local_name.empty() || local_name.starts_with('*')) return;
  auto [it, added] = modules.try_emplace(std::string(local_name), std::string(target_ref));
  if (!added && it->second != target_ref) it->second.clear();
}

std::optional<std::string> script_relative_file(const ProjectionContext& context, std::string_view importer,
                                                std::string_view target_ref) {
  const std::string_view spec = support::trim_unicode(target_ref);
  if (!spec.starts_with(".") && !spec.starts_with("'.") && !spec.starts_with("\".")) {
    for (const std::string& file : script_package_files(context.script_packages, spec)) {
      if (context.file_node_by_path.count(file)) return file;
    }
    return script_alias_file(context, importer, target_ref);
  }
  if (ImportTarget directory = script_directory_target(context, importer, target_ref); directory.node_id) {
    return directory.paths.front();
  }
  for (const std::string& path : typescript_import_paths(importer, target_ref)) {
    if (context.file_node_by_path.count(path)) return path;
  }
  std::vector<std::string> expansions;
  for (const std::string& base : import_candidate_bases(importer, target_ref)) {
    expansions.clear();
    import_candidate_expansions(base, expansions);
    for (const std::string& candidate : expansions) {
      if (context.file_node_by_path.count(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

namespace {

// A relative script specifier whose `..` steps climb above the repository
// root from the importing file (`../../index.js` in tests/): no file here.
bool script_relative_above_root(std::string_view path, std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'' || spec.front() == '`')) spec.remove_prefix(1);
  if (!spec.starts_with("./") && !spec.starts_with("../")) return false;
  std::int64_t depth = static_cast<std::int64_t>(std::count(path.begin(), path.end(), '/'));
  for (std::string_view segment : split_segments(spec, "/")) {
    if (segment == "..") {
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
  }
  return false;
}

// The file a bare script specifier names through the path aliases of the
// config nearest the importer (`@/utils/x` with `"@/*": ["src/*"]`), or,
// with a written baseUrl, below that folder; the first existing wins.
std::optional<std::string> script_alias_file(const ProjectionContext& context, std::string_view importer,
                                             std::string_view target_ref) {
  if (!context.module_index || context.module_index->script_aliases.empty()) return std::nullopt;
  std::string_view spec = support::trim_unicode(target_ref);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '\'' || spec.front() == '`')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '\'' || spec.back() == '`')) spec.remove_suffix(1);
  if (spec.empty() || spec.starts_with(".") || spec.starts_with("/")) return std::nullopt;
  const ModuleIndex::ScriptAliases* config = nullptr;
  for (const ModuleIndex::ScriptAliases& aliases : context.module_index->script_aliases) {
    if (aliases.dir.empty() || (importer.size() > aliases.dir.size() && importer.starts_with(aliases.dir) &&
                                importer[aliases.dir.size()] == '/')) {
      config = &aliases;
      break;
    }
  }
  if (!config) return std::nullopt;
  // The pattern with the longest text before its "*" (an exact one first).
  const std::vector<std::string>* targets = nullptr;
  std::string matched;
  std::size_t best = 0;
  for (const auto& [pattern, list] : config->paths) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (pattern == spec) {
        targets = &list;
        matched.clear();
        break;
      }
      continue;
    }
    const std::string_view prefix = std::string_view(pattern).substr(0, star);
    const std::string_view suffix = std::string_view(pattern).substr(star + 1);
    if (spec.size() < prefix.size() + suffix.size() || !spec.starts_with(prefix) || !spec.ends_with(suffix)) continue;
    if (targets && prefix.size() + 1 <= best) continue;
    targets = &list;
    best = prefix.size() + 1;
    matched = std::string(spec.substr(prefix.size(), spec.size() - prefix.size() - suffix.size()));
  }
  std::vector<std::string> bases;
  if (targets) {
    for (std::string target : *targets) {
      if (const std::size_t star = target.find('*'); star != std::string::npos) target.replace(star, 1, matched);
      if (auto base = join_inside(config->base, target)) bases.push_back(std::move(*base));
    }
  }
  if (config->base_url) {
    if (auto base = join_inside(config->base, spec)) bases.push_back(std::move(*base));
  }
  std::vector<std::string> expansions;
  for (const std::string& base : bases) {
    if (context.file_node_by_path.count(base)) return base;
    expansions.clear();
    import_candidate_expansions(base, expansions);
    for (const std::string& candidate : expansions) {
      if (context.file_node_by_path.count(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// script: nothing above the root; else a directory's index file, or a
// package the repository holds, named by what its manifest writes, or a
// file a path alias names.
std::optional<ImportTarget> script_import_target(const ProjectionContext& context, std::string_view path,
                                                 std::string_view target_ref) {
  if (script_relative_above_root(path, target_ref)) return ImportTarget{};
  ImportTarget directory = script_directory_target(context, path, target_ref);
  if (directory.node_id) return directory;
  for (const std::string& typescript : typescript_import_paths(path, target_ref)) {
    if (auto it = context.file_node_by_path.find(typescript); it != context.file_node_by_path.end()) {
      return file_target(context, &it->first);
    }
  }
  for (const std::string& file : script_package_files(context.script_packages, target_ref)) {
    if (auto it = context.file_node_by_path.find(file); it != context.file_node_by_path.end()) {
      return file_target(context, &it->first);
    }
  }
  if (const std::optional<std::string> aliased = script_alias_file(context, path, target_ref)) {
    if (auto it = context.file_node_by_path.find(*aliased); it != context.file_node_by_path.end()) {
      return file_target(context, &it->first);
    }
  }
  return std::nullopt;
}

// c and c++: the file beside the includer; a path with ".." names that
// file or nothing (the module rule refuses it as well).
std::optional<ImportTarget> c_include_target(const ProjectionContext& context, std::string_view path,
                                             std::string_view target_ref) {
  if (auto beside = c_include_beside(path, target_ref)) {
    if (auto it = context.file_node_by_path.find(*beside); it != context.file_node_by_path.end()) {
      return file_target(context, &it->first);
    }
  }
  const auto segments = split_segments(support::trim_unicode(target_ref), "/");
  if (std::find(segments.begin(), segments.end(), "..") != segments.end()) return ImportTarget{};
  return std::nullopt;
}

// script: a path under a root the code names at run time
// (`${PROJECT_DIR}/lib/jake`): the one file of the repository whose path
// ends in one of its tails, the first that any file's does; nothing where
// several do or the path climbs. Under `${__dirname}`, the file at that
// path in the importer's folder.
std::optional<ImportTarget> rooted_template_target(const ProjectionContext& context, const ModuleIndex& index,
                                                   std::string_view path, std::string_view target_ref) {
  const std::optional<std::vector<std::string>> tails = rooted_template_tails(target_ref);
  if (!tails) return std::nullopt;
  // `${__dirname}/x` is the importer's own folder.
  if (support::trim_unicode(target_ref).find("${__dirname}/") != std::string_view::npos) {
    for (const std::string& tail : *tails) {
      if (auto it = context.file_node_by_path.find(join_path(support::path_folder(path), tail));
          it != context.file_node_by_path.end()) {
        return file_target(context, &it->first);
      }
    }
    return ImportTarget{};
  }
  for (const std::string& tail : *tails) {
    const auto it = index.file_by_suffix.find(tail);
    if (it == index.file_by_suffix.end()) continue;
    if (it->second.count != 1) return ImportTarget{};
    return file_target(context, it->second.path);
  }
  return ImportTarget{};
}

// The first file or module path the import's candidates expand to.
// A folder's `index.*` and `mod.*` stand for the folder in scripts and
// Rust; a Python package is its __init__.py (the language rule's).
bool folder_stand_in(std::string_view base, std::string_view candidate) {
  return candidate.size() > base.size() && candidate.starts_with(base) && candidate[base.size()] == '/';
}

std::optional<ImportTarget> candidate_path_target(const ProjectionContext& context, const ModuleIndex& index,
                                                  std::string_view path, std::string_view target_ref, bool python) {
  std::vector<std::string> expansions;
  for (const std::string& base : import_candidate_bases(path, target_ref)) {
    // Every path of this candidate begins with its stem: without a file
    // or module path that does, none of them can be found.
    const std::string_view stem = import_candidate_stem(base);
    auto first = std::lower_bound(index.sorted_paths.begin(), index.sorted_paths.end(), stem);
    if (first == index.sorted_paths.end() || !first->starts_with(stem)) continue;
    expansions.clear();
    import_candidate_expansions(base, expansions);
    for (const std::string& candidate : expansions) {
      if (python && folder_stand_in(base, candidate)) continue;
      std::optional<std::int64_t> hit = file_node(context, candidate);
      if (!hit) {
        if (const std::int64_t* id = find_in(context.module_node_by_path, candidate)) hit = *id;
      }
      if (hit) {
        ImportTarget target;
        target.node_id = hit;
        if (const std::string* p = node_path(context, *hit)) target.paths.push_back(*p);
        return target;
      }
    }
  }
  return std::nullopt;
}

// The language's own module rule for the import's text.
ImportTarget language_rule_target(const ProjectionContext& context, const ModuleIndex& index, std::string_view path,
                                  std::string_view language, std::string_view target_ref) {
  std::string_view spec = support::trim_unicode(target_ref);
  if (spec.empty() || spec.size() > 4096 || spec.find('\0') != std::string_view::npos) return {};
  if (language == "java" || language == "kotlin") return java_rule(context, index, path, spec, language);
  if (language == "python") {
    if (spec.starts_with(".")) return python_relative_rule(context, path, spec);
    return python_rule(context, index, spec);
  }
  if (language == "go") {
    while (!spec.empty() && (spec.front() == '"' || spec.front() == '`')) spec.remove_prefix(1);
    while (!spec.empty() && (spec.back() == '"' || spec.back() == '`')) spec.remove_suffix(1);
    return go_rule(context, index, path, spec);
  }
  if (language == "c" || language == "cpp") return c_rule(context, index, path, spec);
  if (language == "ruby") return ruby_rule(context, index, path, spec);
  if (language == "rust") return rust_rule(context, path, spec);
  if (language == "php") return php_rule(context, index, spec);
  return {};
}

}  // namespace

ImportTarget resolve_import_target(const ProjectionContext& context, sql_index::Connection* connection,
                                   std::string_view path, std::string_view language, std::string_view target_ref) {
  const ModuleIndex& index = module_index(context, connection);
  if (is_script(language)) {
    if (auto target = rooted_template_target(context, index, path, target_ref)) return *std::move(target);
    if (auto target = script_import_target(context, path, target_ref)) return *std::move(target);
  }
  if (language == "c" || language == "cpp") {
    if (auto target = c_include_target(context, path, target_ref)) return *std::move(target);
  }
  if (language != "go") {
    if (auto target = candidate_path_target(context, index, path, target_ref, language == "python")) {
      return *std::move(target);
    }
  }
  return language_rule_target(context, index, path, language, target_ref);
}

std::optional<std::string> type_aliases_text(const std::vector<graph::TypeAlias>& aliases) {
  support::json::Value list = support::json::Value::array();
  for (const graph::TypeAlias& alias : aliases) {
    // A Rust macro (`m!`) that forwards nothing is kept, empty.
    if ((!alias.file_scope && alias.name.find("::") == std::string::npos) ||
        (alias.aliased.empty() && !alias.name.ends_with('!')))
      continue;
    support::json::Value pair = support::json::Value::array();
    pair.push(support::json::Value(alias.name));
    pair.push(support::json::Value(alias.aliased));
    list.push(std::move(pair));
  }
  if (list.items().empty()) return std::nullopt;
  return support::json::to_compact(list);
}

std::vector<std::string> cpp_class_files(const ProjectionContext& context, std::string_view name) {
  std::vector<std::string> files;
  const auto* ids = find_in(context.type_nodes_by_exact_name, name);
  if (!ids) return files;
  const std::uint8_t family = language_family("cpp");
  for (std::int64_t id : *ids) {
    const SymbolScope* scope = scope_of(context, id);
    if (scope && !scope->is_module && scope->language_family == family) files.emplace_back(path_of(context, id));
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::optional<std::string> cpp_followed_member_type(
    const ProjectionContext& context, std::string_view written,
    const std::function<std::vector<std::string>(std::string_view)>& files_of_class, bool every_class) {
  std::string type = cpp_class_path(written);
  std::set<std::string> passed;
  for (int step = 0; step < 8; ++step) {
    const std::size_t last = type.rfind("::");
    if (last == std::string::npos) break;
    const std::string_view prefix = std::string_view(type).substr(0, last);
    const std::size_t before = prefix.rfind("::");
    const std::string key =
        std::string(before == std::string_view::npos ? prefix : prefix.substr(before + 2)) + type.substr(last);
    if (!every_class && !find_in(context.cpp_aliased_name_files, key)) break;
    std::set<std::string> stands_for;
    for (const std::string& file : files_of_class(key.substr(0, key.size() - (type.size() - last)))) {
      const auto* aliases = find_in(context.cpp_type_aliases_by_path, file);
      if (!aliases) continue;
      for (const auto& [alias, aliased] : *aliases) {
        if (alias == key) stands_for.insert(aliased);
      }
    }
    if (stands_for.empty()) break;
    if (stands_for.size() > 1 || !passed.insert(type).second) return std::nullopt;
    type = *stands_for.begin();
  }
  if (passed.empty()) return std::string(written);
  return passed.size() < 8 ? std::optional<std::string>(type) : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> read_type_aliases_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parsed = support::json::parse(text);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const support::json::Value& pair : parsed->items()) {
    if (!pair.is_array() || pair.items().size() != 2 || !pair.items()[0].is_string() || !pair.items()[1].is_string()) {
      return {};
    }
    out.emplace_back(pair.items()[0].as_string(), pair.items()[1].as_string());
  }
  return out;
}

namespace {

// What one file's definitions of a macro (`m!`) make of the calls handed to
// it: the one path they all forward to, or nothing. False when the file
// defines no such macro.
bool rust_macro_in_file(const ProjectionContext& context, const std::string& file, const std::string& key,
                        std::optional<std::string>& forwarded) {
  const auto* macros = find_in(context.rust_macros_by_path, file);
  if (!macros) return false;
  auto [first, last] = std::equal_range(macros->begin(), macros->end(), std::pair<std::string, std::string>(key, ""),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
  if (first == last) return false;
  forwarded.reset();
  if (!first->second.empty() && std::all_of(first, last, [&](const auto& m) { return m.second == first->second; })) {
    forwarded = first->second;
  }
  return true;
}

}  // namespace

std::optional<std::string> rust_macro_forward_path(const ProjectionContext& context, std::string_view path,
                                                   std::string_view macro) {
  const std::string key = std::string(macro) + "!";
  const auto* defining = find_in(context.rust_macro_files_by_name, key);
  if (!defining) return std::nullopt;
  const std::optional<std::string> crate = rust_crate_src(context, path);
  if (!crate) return std::nullopt;
  std::optional<std::string> forwarded;
  // The modules around the caller, nearest first: the first that defines
  // the macro decides, as its definition is the one in scope.
  for (std::string_view dir = support::path_folder(path);;) {
    std::vector<std::string> files;
    for (const char* name : {"mod.rs", "lib.rs", "main.rs"}) files.push_back(join_path(dir, name));
    if (dir != *crate && !dir.empty()) files.push_back(std::string(dir) + ".rs");
    for (const std::string& file : files) {
      if (file != path && rust_macro_in_file(context, file, key, forwarded)) return forwarded;
    }
    if (dir == *crate || dir.empty()) break;
    dir = support::path_folder(dir);
  }
  // Else a module beside them (`#[macro_use] mod macros;`): every other
  // definition in the crate must agree.
  std::optional<std::string> agreed;
  for (const std::string& file : *defining) {
    if (file == path || rust_crate_src(context, file) != crate) continue;
    rust_macro_in_file(context, file, key, forwarded);
    if (!forwarded || (agreed && *agreed != *forwarded)) return std::nullopt;
    agreed = std::move(forwarded);
  }
  return agreed;
}

}  // namespace index_build
