// Definition fidelity on real code: the parser's definitions beside
// universal-ctags on the same files, one corpus per language.
//
// Usage: bench_fidelity [--samples N] LABEL=DIR ...  (the lines that
// scripts/fidelity-corpora prints, tab or "=" between label and directory).
// Directories of one label form one corpus. Per corpus it prints the files
// and bytes that went to the regular-expression fallback, the definitions of
// both sides, recall and precision against ctags, and a sample of misses and
// false definitions.
//
// Comparison: a definition is its name and start line; two match when their
// names agree (the last component after "::" or ".", without template
// arguments or blanks; a script's private `#name` as ctags writes it,
// without the `#`) and their lines differ
// by at most one, or ctags' line is the line where our definition's name
// stands (a definition that starts with annotations, attributes or a
// template head), or, for a function that a macro call defines or a class
// whose name a macro follows, when ctags names it by the macro and both
// start on one line (or ctags' line is the one where our name stands:
// `RANGES_FUNC(copy)(..)` below its return type). Only the kinds
// both sides mean by a definition count:
// functions and methods, classes, structs, unions and enums with a body,
// interfaces and traits, modules and namespaces (the parser's "function",
// "class", "interface" and "module" records). A function or module whose
// ";" comes before its "{" is a declaration without a body and is left out
// on both sides. An anonymous ctags struct (`__anon...`) takes the name of the
// typedef that names it; ctags' anonymous functions (Kotlin's lambdas and
// the lambda parameters it tags as methods too) and repeated tags are
// left out. Files that the parser skips as generated or
// minified are left out on both sides. Go types declared inside a function
// body (test tables in `func TestX`) and the methods of Java classes
// written inside one (`new Runnable() { public void run() {..} }`), or in
// an anonymous class or a record anywhere, which ctags never tags, are
// real definitions: the raw precision counts them against us, and a second
// figure sets them apart.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <tuple>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/language.h"
#include "graph/parse_driver.h"
#include "graph/parser_tree_sitter.h"

namespace {

struct Profile {
  std::string_view label;
  std::vector<std::string_view> languages;  // the parser's language names taken
  std::vector<std::string> ctags_options;
  std::set<std::string, std::less<>> ctags_kinds;
};

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> all = {
      {"c", {"c"}, {"--languages=C", "--map-C=+.h", "--map-C++=-.h"}, {"function", "struct", "union", "enum"}},
      {"cpp",
       {"c", "cpp"},
       {"--languages=C++"},
       {"function", "class", "struct", "union", "enum", "namespace"}},
      {"java", {"java"}, {"--languages=Java"}, {"class", "interface", "enum", "method"}},
      {"python", {"python"}, {"--languages=Python"}, {"class", "function", "member"}},
      {"go", {"go"}, {"--languages=Go"}, {"func", "struct", "interface", "type", "talias"}},
      {"typescript",
       {"typescript"},
       {"--languages=TypeScript"},
       {"function", "class", "interface", "enum", "method", "namespace", "generator"}},
      {"javascript",
       {"javascript"},
       {"--languages=JavaScript"},
       {"function", "class", "method", "generator", "getter", "setter"}},
      {"ruby", {"ruby"}, {"--languages=Ruby"}, {"class", "method", "module", "singletonMethod", "accessor"}},
      {"rust", {"rust"}, {"--languages=Rust"}, {"module", "struct", "interface", "function", "enum", "method"}},
      {"php", {"php"}, {"--languages=PHP"}, {"class", "interface", "trait", "function"}},
      {"kotlin", {"kotlin"}, {"--languages=Kotlin"}, {"class", "interface", "object", "method", "typealias"}},
  };
  return all;
}

struct Definition {
  std::string name;
  std::uint64_t line = 0;
  std::string kind;
  bool matched = false;
  std::uint64_t name_line = 0;  // ours: the line where the name stands
  std::uint64_t end_line = 0;   // ours
  const char* blind = nullptr;  // script corpora: why ctags cannot show it (see `script_blind_spots`)
};

struct SourceFile {
  graph::FileCandidate candidate;
  std::string content;
  std::vector<std::size_t> line_starts;
  bool skipped = false;
  bool fallback = false;
  std::vector<Definition> ours;
  std::vector<Definition> theirs;
  std::vector<Definition> other_tags;  // script corpora: ctags' tags that are not compared
};

// The name compared: without blanks, template arguments and qualifiers
// (`A::run`, `pick<1>`, `A<T>::run` and `operator <=` read as `run`, `pick`,
// `run`, `operator<=`).
std::string last_component(std::string_view raw) {
  std::string compact;
  for (char c : raw) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
  }
  // Template arguments go wherever they stand (`btree<P>::split` reads as
  // `btree::split`).
  if (compact.find('<') != std::string::npos && compact.find("operator") == std::string::npos) {
    std::string plain;
    int depth = 0;
    for (char c : compact) {
      if (c == '<') ++depth;
      if (depth == 0) plain += c;
      if (c == '>' && depth > 0) --depth;
    }
    compact = plain;
  }
  std::string_view name = compact;
  std::size_t cut = std::string_view::npos;
  for (std::string_view sep : {"::", "."}) {
    std::size_t at = name.rfind(sep);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at + sep.size() > cut)) {
      cut = at + sep.size();
    }
  }
  return std::string(cut == std::string_view::npos ? name : name.substr(cut));
}

// kotlin: whether `name` is a parameter of a lambda on that line (`{ _,
// hasFocus ->`, `{ (key, value) ->`), which ctags tags as a method.
bool kotlin_lambda_parameter(const SourceFile& f, std::uint64_t line, std::string_view name) {
  if (line == 0 || line > f.line_starts.size() || name.empty()) return false;
  std::string_view text = std::string_view(f.content).substr(f.line_starts[line - 1]);
  text = text.substr(0, text.find('\n'));
  for (std::size_t arrow = text.find("->"); arrow != std::string_view::npos; arrow = text.find("->", arrow + 2)) {
    const std::size_t open = text.rfind('{', arrow);
    if (open == std::string_view::npos) continue;
    std::string_view params = text.substr(open + 1, arrow - open - 1);
    for (std::size_t start = 0; start <= params.size();) {
      std::size_t end = params.find_first_of(",()", start);
      if (end == std::string_view::npos) end = params.size();
      std::string_view item = params.substr(start, end - start);
      item = item.substr(0, item.find(':'));
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
      if (item == name) return true;
      start = end + 1;
    }
  }
  return false;
}

// A function or module that declares without a body: from its line on, a
// ";" comes before any "{" or "=>" outside parentheses (`int f(int);`, an
// overload signature over several lines, `mod m;`). Languages without
// braces (python, ruby) have no such declarations.
bool declaration_only(const SourceFile& f, std::string_view label, std::uint64_t line) {
  if (label == "python" || label == "ruby" || line == 0 || line > f.line_starts.size()) return false;
  std::string_view text = std::string_view(f.content).substr(f.line_starts[line - 1]);
  int depth = 0;
  char last = 0;  // the last character outside blanks
  for (std::size_t i = 0; i < text.size() && i < 8192; ++i) {
    char c = text[i];
    // A TypeScript object type in a signature (`): Observable<{ [K in
    // keyof T]: V }>;`, `): void | {};`) follows a type operator, not a
    // parameter list: it is read like a parenthesis, not as a body.
    const bool type_brace = label == "typescript" && c == '{' &&
                            (depth > 0 || std::string_view("<|&:,(").find(last) != std::string_view::npos);
    if (c == '(' || type_brace) ++depth;
    if ((c == ')' || (label == "typescript" && c == '}')) && depth > 0) --depth;
    if (!std::isspace(static_cast<unsigned char>(c))) last = c;
    if (depth > 0) continue;
    if (c == '{' || (c == '=' && i + 1 < text.size() && text[i + 1] == '>')) return false;
    if (c == ';') return true;
  }
  return false;
}

bool is_script(std::string_view label) { return label == "javascript" || label == "typescript"; }

bool is_function_kind(std::string_view kind) {
  return kind == "function" || kind == "method" || kind == "func" || kind == "member" || kind == "singletonMethod" ||
         kind == "generator" || kind == "getter" || kind == "setter";
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs ctags over the corpus' files and fills each file's `theirs`.
double run_ctags(const Profile& profile, std::vector<SourceFile>& files, const std::filesystem::path& scratch) {
  std::unordered_map<std::string, SourceFile*> by_path;
  {
    std::ofstream list(scratch / "files.txt");
    for (auto& f : files) {
      if (f.skipped) continue;
      list << f.candidate.path.string() << '\n';
      by_path[f.candidate.path.string()] = &f;
    }
  }
  std::string command = "ctags --output-format=json --fields=+neKt --sort=no";
  for (const auto& option : profile.ctags_options) command += " " + shell_quote(option);
  command += " -o " + shell_quote((scratch / "tags.json").string()) + " -L " +
             shell_quote((scratch / "files.txt").string()) + " 2>/dev/null";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ctags failed for %s\n", std::string(profile.label).c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  struct Raw {
    SourceFile* file;
    std::string name, kind;
    std::uint64_t line;
  };
  std::vector<Raw> raws;
  std::map<std::pair<SourceFile*, std::string>, std::string> typedef_names;  // anonymous tag -> typedef
  std::ifstream in(scratch / "tags.json");
  std::string text;
  while (std::getline(in, text)) {
    auto tag = nlohmann::json::parse(text, nullptr, false);
    if (tag.is_discarded() || tag.value("_type", "") != "tag") continue;
    auto it = by_path.find(tag.value("path", ""));
    if (it == by_path.end()) continue;
    std::string kind = tag.value("kind", "");
    std::string name = tag.value("name", "");
    if (kind == "typedef") {
      std::string ref = tag.value("typeref", "");
      std::size_t colon = ref.find(':');
      if (colon != std::string::npos && ref.compare(colon + 1, 6, "__anon") == 0) {
        typedef_names.emplace(std::make_pair(it->second, ref.substr(colon + 1)), name);
      }
      continue;
    }
    // A TypeScript interface's methods are signatures without a body
    // (written without `;` in some code bases, so `declaration_only`
    // cannot tell).
    const bool interface_member = profile.label == "typescript" && tag.value("scopeKind", "") == "interface";
    if (!profile.ctags_kinds.contains(kind) || (interface_member && is_function_kind(kind))) {
      if (is_script(profile.label)) it->second->other_tags.push_back(Definition{last_component(name), tag.value("line", 0ULL), kind});
      continue;
    }
    raws.push_back(Raw{it->second, name, kind, tag.value("line", 0ULL)});
  }
  for (auto& r : raws) {
    if (r.name.starts_with("AnonymousFunction") || ((is_function_kind(r.kind) || r.kind == "module") &&
                                                     declaration_only(*r.file, profile.label, r.line))) {
      if (is_script(profile.label)) r.file->other_tags.push_back(Definition{last_component(r.name), r.line, r.kind});
    }
    // Kotlin's lambdas, and their parameters ctags tags as methods.
    if (r.name.starts_with("AnonymousFunction") || r.name == "<lambda>") continue;
    if (profile.label == "kotlin" && kotlin_lambda_parameter(*r.file, r.line, r.name)) continue;
    if (r.name.starts_with("__anon")) {
      auto named = typedef_names.find({r.file, r.name});
      if (named == typedef_names.end()) continue;
      r.name = named->second;
    }
    if ((is_function_kind(r.kind) || r.kind == "module") && declaration_only(*r.file, profile.label, r.line)) continue;
    r.file->theirs.push_back(Definition{last_component(r.name), r.line, r.kind});
    // ctags names a TypeScript private member with its `#` (`#checkError`);
    // both sides are compared without it.
    std::string& tagged = r.file->theirs.back().name;
    if (is_script(profile.label) && tagged.size() > 1 && tagged[0] == '#') tagged.erase(0, 1);
  }
  // ctags may tag one definition twice (`res.json = function json() {}`).
  for (auto& f : files) {
    std::sort(f.theirs.begin(), f.theirs.end(),
              [](const Definition& a, const Definition& b) { return std::tie(a.name, a.line) < std::tie(b.name, b.line); });
    f.theirs.erase(std::unique(f.theirs.begin(), f.theirs.end(),
                               [](const Definition& a, const Definition& b) {
                                 return a.name == b.name && a.line == b.line;
                               }),
                   f.theirs.end());
  }
  return seconds;
}

// The first line from `start` on (at most 30 lines, not past `end`) where
// `name` stands as a word: where a definition that starts with annotations,
// attributes or a template head is named; 0 when none.
std::uint64_t name_line(std::string_view content, std::string_view name, std::uint64_t start, std::uint64_t end) {
  if (name.empty()) return 0;
  std::size_t pos = 0;
  for (std::uint64_t line = 1; line < start && pos != std::string_view::npos; ++line) {
    pos = content.find('\n', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  for (std::uint64_t line = start; line <= end && line < start + 30 && pos != std::string_view::npos; ++line) {
    std::size_t next = content.find('\n', pos);
    std::string_view text = content.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    // An annotation may name it too (`@MirrorEvent(className = "a.X")`).
    const std::size_t first = text.find_first_not_of(" \t");
    if (first != std::string_view::npos && text[first] == '@' && text.substr(first, 10) != "@interface") text = {};
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      bool left = at == 0 || !word(text[at - 1]);
      bool right = at + name.size() >= text.size() || !word(text[at + name.size()]);
      if (left && right) return line;
    }
    pos = next == std::string_view::npos ? next : next + 1;
  }
  return 0;
}

void parse_all(std::vector<SourceFile>& files, std::string_view label) {
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    SourceFile& f = files[i];
    f.line_starts.push_back(0);
    for (std::size_t at = f.content.find('\n'); at != std::string::npos; at = f.content.find('\n', at + 1)) {
      f.line_starts.push_back(at + 1);
    }
    auto parsed = graph::parse_file_from_content("/", f.candidate, f.content, false);
    if (!parsed) {
      f.skipped = true;
      return;
    }
    f.fallback = parsed->parser_engine == "regex";
    // nodes[0] is the file's own module node.
    for (std::size_t k = 1; k < parsed->nodes.size(); ++k) {
      const graph::CodeNode& node = parsed->nodes[k];
      if (node.node_type == "type") continue;
      if ((node.node_type == "function" || node.node_type == "module") &&
          declaration_only(f, label, node.start_line)) {
        continue;
      }
      Definition d{last_component(node.name), node.start_line, node.node_type};
      d.name_line = name_line(f.content, d.name, node.start_line, node.end_line);
      d.end_line = node.end_line;
      // A private member (`#flush() {}`) is named by ctags without its `#`.
      if (is_script(label) && d.name.size() > 1 && d.name[0] == '#') d.name.erase(0, 1);
      f.ours.push_back(std::move(d));
    }
  });
}

void match(SourceFile& f) {
  std::unordered_map<std::string, std::vector<Definition*>> theirs;
  for (auto& d : f.theirs) theirs[d.name].push_back(&d);
  for (auto& d : f.ours) {
    auto it = theirs.find(d.name);
    if (it == theirs.end()) continue;
    Definition* best = nullptr;
    for (Definition* t : it->second) {
      if (t->matched) continue;
      std::uint64_t diff = t->line > d.line ? t->line - d.line : d.line - t->line;
      if (diff > 1 && t->line != d.name_line) continue;
      if (!best || (best->line != d.line && t->line == d.line)) best = t;
    }
    if (best) {
      best->matched = true;
      d.matched = true;
    }
  }
  // A function that a macro call with a body defines (`TEST(Suite, Name) {`,
  // `SYSCALL_DEFINE1(close, ...)`): ctags names it by the macro, the parser
  // by the macro's arguments; the two match by their line.
  auto macro_name = [](std::string_view name) {
    return name.size() > 1 && std::all_of(name.begin(), name.end(), [](char c) {
             return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                    c == '_';
           });
  };
  // Likewise a class or enum whose name a macro follows (`struct Field
  // FLATBUFFERS_FINAL_CLASS : private Table {`): ctags names it by the macro.
  auto class_kind = [](std::string_view kind) {
    return kind == "class" || kind == "struct" || kind == "union" || kind == "enum";
  };
  std::map<std::pair<std::uint64_t, std::string>, Definition*> macro_functions;
  for (auto& t : f.theirs) {
    if (!t.matched && (t.kind == "function" || class_kind(t.kind)) && macro_name(t.name)) {
      macro_functions.emplace(std::pair{t.line, class_kind(t.kind) ? "class" : t.kind}, &t);
    }
  }
  if (macro_functions.empty()) return;
  for (auto& d : f.ours) {
    if (d.matched || (d.kind != "function" && d.kind != "class")) continue;
    auto it = macro_functions.find(std::pair{d.line, d.kind});
    // `constexpr RANGES_FUNC(copy)(Rng && rng)` below its return type: ctags
    // takes the line where our name stands.
    if ((it == macro_functions.end() || it->second->matched) && d.name_line != 0) {
      it = macro_functions.find(std::pair{d.name_line, d.kind});
    }
    if (it == macro_functions.end() || it->second->matched) continue;
    it->second->matched = true;
    d.matched = true;
  }
}

// java: whether the definition starting at byte `at` sits in the body of
// an anonymous class (`new Runnable() {`) or of a record (`record R(int x)
// {`), which ctags 5.9 does not read: the brace that opens the body around
// it, found by counting braces back (comments and strings not told apart),
// follows such a head.
bool java_body_ctags_skips(std::string_view content, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i > 0 && at - i < 200000; --i) {
    const char c = content[i - 1];
    if (c == '}') ++depth;
    if (c != '{') continue;
    if (depth > 0) {
      --depth;
      continue;
    }
    const std::size_t line = content.rfind('\n', i - 1);
    std::string_view head = content.substr(line == std::string_view::npos ? 0 : line + 1, i - 1 - (line == std::string_view::npos ? 0 : line + 1));
    // The head may run over a few lines (`new Comparator<T>(\n..) {`).
    std::size_t from = line == std::string_view::npos ? 0 : line + 1;
    for (int more = 0; more < 3 && from > 1 && head.find("new ") == std::string_view::npos &&
                       head.find("record ") == std::string_view::npos;
         ++more) {
      const std::size_t before = content.rfind('\n', from - 2);
      const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
      const std::string_view previous = content.substr(start, from - 1 - start);
      const std::size_t last = previous.find_last_not_of(" \t\r");
      // A line ending a statement or a block is no part of the head.
      if (last == std::string_view::npos || std::string_view(";{}").find(previous[last]) != std::string_view::npos) break;
      from = start;
      head = content.substr(from, i - 1 - from);
    }
    const std::size_t made = head.rfind("new ");
    if (made != std::string_view::npos && head.find(')', made) != std::string_view::npos) return true;
    const std::size_t record = head.find("record ");
    return record != std::string_view::npos && (record == 0 || !std::isalnum(static_cast<unsigned char>(head[record - 1])));
  }
  return false;
}

// Script corpora: definitions one side shows and the other cannot, judged
// by reading them in express, koa, qs, lodash, rxjs and effect, and counted
// apart from the raw figures (which stay as they are). Ours that ctags
// cannot show:
constexpr const char* kOverload = "overloaded function, ctags tags its first signature only";
constexpr const char* kOtherKind = "ctags tags it as a constant, variable or property";
constexpr const char* kAnonymous = "ctags tags an anonymous function there";
constexpr const char* kSecondName = "second name of one function (its own and its variable's or property's)";
constexpr const char* kObjectProperty = "function-valued property of an object literal";
constexpr const char* kClassTail = "method of a class whose later methods ctags does not tag";
constexpr const char* kLocal = "function declared inside another function";
constexpr const char* kObjectMethod = "method of an object literal (`const Proto = { toString() {} }`)";
constexpr const char* kConst = "function held by a const or let that ctags does not tag";
constexpr const char* kComputedName = "method with a computed name (`[Symbol.iterator]() {}`)";
// Pairs, counted as matches without these: ctags names `res.get =
// function () {}` after the object, res; ctags tags an overloaded function
// at its first signature where that has no `;` to tell it from a body.
constexpr const char* kObjectName = "ctags names it after the object it is assigned to";
constexpr const char* kOverloadPair = "ctags tags it at its first overload signature, ours at its body";
// ctags' that are no definition of a name:
constexpr const char* kObjectLiteral = "object literal that ctags calls a class";
constexpr const char* kComputed = "function assigned to a computed property (`app[method] = ...`)";
constexpr const char* kOverloadAgain = "overload signature of a function ctags tags at an earlier one too";
constexpr const char* kOverloadAbove = "overload signature above a body both tag (`function f(a: A): X` lines)";
constexpr const char* kCalledName =
    "a name ctags tags on a line that only calls or reads it (`util.inherits(A, B)`, `X.prototype.end.call(this)`)";
constexpr const char* kPrototypeOwner =
    "a class ctags tags again at a line of its prototype (`X.prototype.m = ..`, `X.prototype = p`)";

std::string_view line_text(const SourceFile& f, std::uint64_t line) {
  if (line == 0 || line > f.line_starts.size()) return {};
  std::string_view text = std::string_view(f.content).substr(f.line_starts[line - 1]);
  return text.substr(0, text.find('\n'));
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

// A script constant or property whose value, written below its name after
// a type annotation (`export const int: {..} =` then `<A>(..) => ..` on a
// later line), is our function `d`: ctags tags the name's line, ours the
// function's. Nothing of ours of that name starts in between.
bool const_holds_function_below(const SourceFile& f, const Definition& t, const Definition& d) {
  if (d.kind != "function" || t.name != d.name || is_function_kind(t.kind) || t.line >= d.line ||
      d.line - t.line > 30) {
    return false;
  }
  std::string_view head = trimmed(line_text(f, t.line));
  if (head.starts_with("export ")) head = trimmed(head.substr(7));
  bool named = false;
  for (std::string_view word : {"const ", "let ", "var "}) {
    if (head.starts_with(word) && trimmed(head.substr(word.size())).starts_with(d.name)) named = true;
  }
  if (!named && !(head.starts_with(d.name) && trimmed(head.substr(d.name.size())).starts_with(":"))) return false;
  return std::none_of(f.ours.begin(), f.ours.end(), [&](const Definition& o) {
    return &o != &d && o.name == d.name && o.line >= t.line && o.line < d.line;
  });
}

// Ours that ctags's JavaScript and TypeScript parsers do not tag, each proved by the
// row's own line declaring that very name there. ctags skips declarations
// after constructs it does not parse (whole runs of classes, interfaces and
// functions in a file), and it tags no class expression, no method with
// type parameters (`toString<A>(this: T) {`), no quoted or inline
// object-literal property and no property assignment.
constexpr const char* kDeclaredUntagged =
    "declared with its keyword (`class C`, `interface I`, `function f`, `namespace N`), untagged by ctags";
constexpr const char* kClassExpression = "class expression (`=> (class X extends ..`, `const k = class {}`)";
constexpr const char* kClassMethod = "method of a class body (`add<A>(x) {`, `constructor(`), untagged by ctags";
constexpr const char* kInlineProperty =
    "function-valued property or method of an object literal written inline (`f({ onDone: () => .. })`, "
    "`[{tag: \"ol\", getAttrs(dom) {`)";
constexpr const char* kPropertyAssignment = "function assigned to an object's property (`op.value = () => ..`)";
constexpr const char* kArgumentFunction =
    "named function expression passed as an argument (`app.get('/', function handler (req) {`)";
constexpr const char* kPropertyOwnName =
    "own name of a function expression assigned to a property (`H.prototype._init = function init(`), which ctags "
    "tags by the property";
constexpr const char* kDescriptorAccessor = "accessor of a property descriptor (`{ get () {..} }`)";

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// A named function expression written as a call's argument on its line:
// `function name (` after `(` or `,` (`async` allowed between).
bool argument_function(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find("function"); at != std::string_view::npos; at = text.find("function", at + 1)) {
    std::string_view rest = text.substr(at + 8);
    if (rest.empty() || rest.front() != ' ') continue;
    rest = rest.substr(rest.find_first_not_of(' ') == std::string_view::npos ? rest.size() : rest.find_first_not_of(' '));
    if (!rest.starts_with(name) || (rest.size() > name.size() && word_char(rest[name.size()]))) continue;
    std::string_view before = text.substr(0, at);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    if (before.ends_with("async")) before.remove_suffix(5);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    if (!before.empty() && (before.back() == '(' || before.back() == ',')) return true;
  }
  return false;
}

// `text` starts with `name` (or "name" / 'name') as a whole word: the rest.
std::optional<std::string_view> after_name(std::string_view text, std::string_view name) {
  for (std::string_view quote : {"", "\"", "'"}) {
    if (!text.starts_with(quote)) continue;
    std::string_view rest = text.substr(quote.size());
    if (!rest.starts_with(name)) continue;
    rest = rest.substr(name.size());
    if (!quote.empty() && rest.starts_with(quote)) return trimmed(rest.substr(quote.size()));
    if (quote.empty() && (rest.empty() || !word_char(rest.front()))) return trimmed(rest);
  }
  return std::nullopt;
}

// Type parameters written before a parameter list (`<A, B extends X>(`).
std::string_view skip_type_parameters(std::string_view rest) {
  if (!rest.starts_with("<")) return rest;
  int depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '<') ++depth;
    if (rest[i] == '>' && --depth == 0) return trimmed(rest.substr(i + 1));
  }
  return rest;
}

bool starts_function_value(std::string_view rest) {
  if (rest.starts_with("(") || rest.starts_with("<") || rest.starts_with("function") || rest.starts_with("async")) {
    return true;
  }
  // An arrow of one bare parameter: `flag => ..`.
  std::size_t n = 0;
  while (n < rest.size() && word_char(rest[n])) ++n;
  return n > 0 && trimmed(rest.substr(n)).starts_with("=>");
}

const char* declared_on_its_line(const SourceFile& f, const Definition& d) {
  std::string_view text = trimmed(line_text(f, d.line));
  std::string_view head = text;
  for (bool again = true; again;) {
    again = false;
    for (std::string_view word : {"export ", "default ", "declare ", "abstract ", "async ", "public ", "private ",
                                  "protected ", "static ", "readonly ", "override ", "get ", "set ", "*"}) {
      if (head.starts_with(word)) {
        head = trimmed(head.substr(word.size()));
        again = true;
      }
    }
  }
  const std::pair<std::string_view, std::string_view> keywords[] = {
      {"class ", "class"},       {"interface ", "interface"}, {"function* ", "function"},
      {"function ", "function"}, {"namespace ", "module"},    {"module ", "module"}};
  for (const auto& [keyword, kind] : keywords) {
    if (head.starts_with(keyword) && d.kind == kind && after_name(trimmed(head.substr(keyword.size())), d.name)) {
      return kDeclaredUntagged;
    }
  }
  if (d.kind == "class") {
    // `(class X extends`, `return class X`; `const k = class extends`.
    for (std::size_t at = text.find("class "); at != std::string_view::npos; at = text.find("class ", at + 1)) {
      if ((at == 0 || !word_char(text[at - 1])) && after_name(trimmed(text.substr(at + 6)), d.name)) {
        return kClassExpression;
      }
    }
    for (std::string_view word : {"const ", "let ", "var "}) {
      if (!head.starts_with(word)) continue;
      auto rest = after_name(trimmed(head.substr(word.size())), d.name);
      if (rest && rest->starts_with("=") && trimmed(rest->substr(1)).starts_with("class")) return kClassExpression;
    }
    return nullptr;
  }
  if (d.kind != "function") return nullptr;
  if (auto rest = after_name(head, d.name)) {
    // `name<A>(..) {`: a method, of a class body or an object literal.
    if (skip_type_parameters(*rest).starts_with("(")) {
      const bool in_class = std::any_of(f.ours.begin(), f.ours.end(), [&](const Definition& o) {
        return o.kind == "class" && o.line < d.line && o.end_line >= d.end_line;
      });
      return in_class ? kClassMethod : kObjectMethod;
    }
    // `name: (..) =>`, `"name": function`.
    if (rest->starts_with(":") && starts_function_value(trimmed(rest->substr(1)))) return kObjectProperty;
  }
  // `{ onDone: () => .. }` inside a call's arguments.
  for (std::size_t at = text.find(d.name); at != std::string_view::npos; at = text.find(d.name, at + 1)) {
    if (at == 0 || word_char(text[at - 1])) continue;
    std::string_view before = text.substr(0, at);
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
    if (before.empty() || (before.back() != '{' && before.back() != ',')) continue;
    auto rest = after_name(text.substr(at), d.name);
    if (rest && rest->starts_with(":") && starts_function_value(trimmed(rest->substr(1)))) return kInlineProperty;
    // `{tag: "ol", getAttrs(dom) {`: a method written inline.
    if (rest && skip_type_parameters(*rest).starts_with("(") && rest->find(") {") != std::string_view::npos) {
      return kInlineProperty;
    }
  }
  // `op.value = () => self`, `inst._zod.check = (payload) =>`.
  const std::size_t name_at = head.find("." + d.name);
  if (std::size_t dot = name_at; dot != std::string_view::npos && dot > 0 &&
                                 std::all_of(head.begin(), head.begin() + dot, [](char c) {
                                   return word_char(c) || c == '.';
                                 })) {
    auto rest = after_name(head.substr(dot + 1), d.name);
    if (rest && rest->starts_with("=") && !rest->starts_with("==") && starts_function_value(trimmed(rest->substr(1)))) {
      return kPropertyAssignment;
    }
  }
  // `H.prototype._init = function init(`: one function, two names.
  if (const std::size_t eq = head.find(" = function "); eq != std::string_view::npos && eq > 0 &&
                                                          std::all_of(head.begin(), head.begin() + eq, [](char c) {
                                                            return word_char(c) || c == '.';
                                                          })) {
    if (auto rest = after_name(trimmed(head.substr(eq + 12)), d.name); rest && rest->starts_with("(")) {
      return kPropertyOwnName;
    }
  }
  // `export const dual: { .. } = function(` with the type annotation over
  // lines above: the const named so starts above, and nothing of ours of
  // that name in between.
  if (text.starts_with("}") || text.starts_with(">") || text.starts_with("<") || text.starts_with("(")) {
    for (std::uint64_t line = d.line; line > 0 && line + 300 > d.line; --line) {
      std::string_view above = trimmed(line_text(f, line));
      if (above.starts_with("export ")) above = trimmed(above.substr(7));
      bool named = false;
      for (std::string_view word : {"const ", "let "}) {
        if (above.starts_with(word) && after_name(trimmed(above.substr(word.size())), d.name)) named = true;
      }
      if (!named) continue;
      const bool between = std::any_of(f.ours.begin(), f.ours.end(), [&](const Definition& o) {
        return &o != &d && o.name == d.name && o.line >= line && o.line < d.line;
      });
      return between ? nullptr : kConst;
    }
  }
  return nullptr;
}

// The line names `name` only as a member read or called (`a.name(`,
// `a.name.b`), or calls it as a statement of its own (`name(x)`), and
// assigns it nothing: no definition of it.
bool only_calls_or_reads(std::string_view text, const std::string& name) {
  const std::string_view line = trimmed(text);
  if (line.find("function") != std::string_view::npos || line.find("class ") != std::string_view::npos) return false;
  bool named = false;
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (end < line.size() && word_char(line[end])) continue;
    if (at > 0 && word_char(line[at - 1])) continue;
    const std::string_view after = end < line.size() ? line.substr(end) : std::string_view();
    const bool member = at > 0 && line[at - 1] == '.';
    // A signature (`constructor(x: T)`) writes types; a call does not.
    const bool bare_call = at == 0 && after.starts_with("(") && (line.ends_with(")") || line.ends_with(");")) &&
                           line.find(':') == std::string_view::npos && name != "constructor";
    if (!(member && (after.starts_with("(") || after.starts_with("."))) && !bare_call) return false;
    named = true;
  }
  return named;
}

void script_blind_spots(SourceFile& f) {
  for (auto& t : f.theirs) {
    if (t.matched) continue;
    std::string_view text = line_text(f, t.line);
    if (text.find(t.name + "[") != std::string_view::npos && text.find("] = ") != std::string_view::npos) {
      t.blind = kComputed;
    } else if (t.kind == "class" && text.find("class ") == std::string_view::npos &&
               (text.find("= {") != std::string_view::npos || text.find(": {") != std::string_view::npos)) {
      t.blind = kObjectLiteral;
    } else if (t.kind == "class" && trimmed(text).starts_with(t.name + ".prototype")) {
      t.blind = kPrototypeOwner;
    } else if ((t.kind == "class" || is_function_kind(t.kind)) && only_calls_or_reads(text, t.name)) {
      t.blind = kCalledName;
      if (std::getenv("QUOR_BENCH_VERBOSE")) std::printf("    called or read: %s:%llu %s\n", f.candidate.path.string().c_str(), static_cast<unsigned long long>(t.line), std::string(trimmed(text)).substr(0, 100).c_str());
    } else if (is_function_kind(t.kind) && text.find(t.name + ".") != std::string_view::npos) {
      for (auto& d : f.ours) {
        if (d.matched || d.blind || d.line != t.line || text.find(t.name + "." + d.name) == std::string_view::npos) {
          continue;
        }
        d.blind = t.blind = kObjectName;
        break;
      }
    }
    if (!t.blind && is_function_kind(t.kind)) {
      for (auto& d : f.ours) {
        if (d.matched || d.blind || d.name != t.name || d.line <= t.line || d.line > t.line + 200 ||
            line_text(f, d.line).find("function") == std::string_view::npos) {
          continue;
        }
        d.blind = t.blind = kOverloadPair;
        break;
      }
    }
  }
  // The later signatures of a function whose first one pairs with our body.
  for (auto& t : f.theirs) {
    if (t.matched || t.blind || !is_function_kind(t.kind)) continue;
    const bool earlier = std::any_of(f.theirs.begin(), f.theirs.end(), [&](const Definition& o) {
      return o.name == t.name && o.line < t.line && o.blind == kOverloadPair;
    });
    const bool body_below = std::any_of(f.ours.begin(), f.ours.end(), [&](const Definition& d) {
      return d.name == t.name && d.blind == kOverloadPair && d.line > t.line && d.line <= t.line + 400;
    });
    if (earlier && body_below) t.blind = kOverloadAgain;
  }
  // TypeScript overloads: signatures written `function f<..>(..): X` above
  // the body `function f(..) {` that both tag.
  for (auto& t : f.theirs) {
    if (t.matched || t.blind || !is_function_kind(t.kind)) continue;
    std::string_view text = trimmed(line_text(f, t.line));
    for (std::string_view word : {"export ", "declare ", "default "}) {
      if (text.starts_with(word)) text = trimmed(text.substr(word.size()));
    }
    if (!text.starts_with("function " + t.name)) continue;
    const bool body_below = std::any_of(f.ours.begin(), f.ours.end(), [&](const Definition& d) {
      return d.name == t.name && d.matched && d.line > t.line && d.line <= t.line + 400;
    });
    if (body_below) t.blind = kOverloadAbove;
  }
  for (std::size_t i = 0; i < f.ours.size(); ++i) {
    Definition& d = f.ours[i];
    if (d.matched || d.blind) continue;
    auto tagged = [&](auto&& test) {
      return std::any_of(f.other_tags.begin(), f.other_tags.end(), test);
    };
    std::string_view text = trimmed(line_text(f, d.line));
    if (d.kind == "function" && tagged([&](const Definition& t) {
          return t.name == d.name && t.line < d.line && is_function_kind(t.kind);
        })) {
      d.blind = kOverload;
    } else if (tagged([&](const Definition& t) {
                 return t.name == d.name && (t.line == d.line || t.line == d.name_line) && !is_function_kind(t.kind);
               }) ||
               tagged([&](const Definition& t) { return const_holds_function_below(f, t, d); })) {
      d.blind = kOtherKind;
    } else if (tagged([&](const Definition& t) { return t.line == d.line && t.name.starts_with("AnonymousFunction"); })) {
      d.blind = kAnonymous;
    } else if (std::any_of(f.ours.begin(), f.ours.begin() + i, [&](const Definition& o) {
                 return o.line == d.line && o.end_line == d.end_line && o.kind == d.kind;
               })) {
      d.blind = kSecondName;
    } else if (d.kind == "function" && [&] {
                 std::string_view rest = text.starts_with("export ") ? text.substr(7) : text;
                 for (std::string_view word : {"const ", "let "}) {
                   if (rest.starts_with(word) && trimmed(rest.substr(word.size())).starts_with(d.name)) return true;
                 }
                 return false;
               }()) {
      d.blind = kConst;
    } else if (d.kind == "function" && d.name.ends_with("]")) {
      d.blind = kComputedName;
    } else if (d.kind == "function" && text.starts_with(d.name) && trimmed(text.substr(d.name.size())).starts_with(":")) {
      d.blind = kObjectProperty;
    } else if (d.kind == "function") {
      // The innermost of ours that holds it.
      const Definition* holder = nullptr;
      for (const auto& o : f.ours) {
        if (&o == &d || o.line > d.line || o.end_line < d.end_line || (o.line == d.line && o.end_line == d.end_line)) {
          continue;
        }
        if (!holder || o.line >= holder->line) holder = &o;
      }
      std::string_view head = text;
      for (std::string_view word : {"async ", "get ", "set ", "*"}) {
        if (head.starts_with(word)) head = trimmed(head.substr(word.size()));
      }
      const bool method_shape = head.starts_with(d.name) && trimmed(head.substr(d.name.size())).starts_with("(");
      if (method_shape && (!holder || holder->kind != "class")) {
        d.blind = kObjectMethod;
      } else if (holder && holder->kind == "function") {
        d.blind = kLocal;
      } else if (holder && holder->kind == "class" &&
                 std::none_of(f.theirs.begin(), f.theirs.end(), [&](const Definition& t) {
                   return is_function_kind(t.kind) && t.line >= d.line && t.line <= holder->end_line;
                 })) {
        d.blind = kClassTail;
      }
    }
  }
  for (auto& d : f.ours) {
    if (!d.matched && !d.blind) d.blind = declared_on_its_line(f, d);
    if (d.matched || d.blind || d.kind != "function") continue;
    const std::string_view text = trimmed(line_text(f, d.line));
    if (argument_function(text, d.name)) {
      d.blind = kArgumentFunction;
    } else if ((d.name == "get" || d.name == "set") && text.starts_with(d.name) &&
               trimmed(text.substr(d.name.size())).starts_with("(")) {
      d.blind = kDescriptorAccessor;
    }
  }
}

void print_sample(const char* title, const std::vector<std::pair<const SourceFile*, const Definition*>>& items,
                  std::size_t samples) {
  if (items.empty() || samples == 0) return;
  std::printf("  %s (%zu of %zu):\n", title, std::min(samples, items.size()), items.size());
  std::size_t step = std::max<std::size_t>(1, items.size() / samples);
  for (std::size_t i = 0, shown = 0; i < items.size() && shown < samples; i += step, ++shown) {
    const auto& [file, def] = items[i];
    std::printf("    %s:%llu %s %s\n", file->candidate.path.c_str(), static_cast<unsigned long long>(def->line),
                def->kind.c_str(), def->name.c_str());
  }
}

double percent(std::size_t part, std::size_t whole) { return whole == 0 ? 100.0 : 100.0 * part / whole; }

// Rust: the line ranges (first, last) of item macro bodies, a line that
// opens `name! {` or `path::name! {` up to its closing brace; ctags reads
// nothing inside them. Braces are counted outside strings, chars and
// comments, roughly (a lifetime is no char).
std::vector<std::pair<std::uint64_t, std::uint64_t>> item_macro_bodies(const std::string& text) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  std::uint64_t line = 1;
  std::size_t i = 0;
  auto at_item_macro = [&](std::size_t at) {
    std::size_t k = at;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    const std::size_t start = k;
    while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_' || text[k] == ':')) ++k;
    if (k == start || k >= text.size() || text[k] != '!') return false;
    ++k;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    return k < text.size() && text[k] == '{';
  };
  while (i < text.size()) {
    if ((i == 0 || text[i - 1] == '\n') && at_item_macro(i)) {
      std::size_t k = text.find('{', i);
      const std::uint64_t first = line;
      int depth = 0;
      for (; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\n') ++line;
        if (c == '/' && k + 1 < text.size() && text[k + 1] == '/') {
          while (k + 1 < text.size() && text[k + 1] != '\n') ++k;
        } else if (c == '"') {
          for (++k; k < text.size() && text[k] != '"'; ++k) {
            if (text[k] == '\\') ++k;
            else if (text[k] == '\n') ++line;
          }
        } else if (c == '{') {
          ++depth;
        } else if (c == '}' && --depth == 0) {
          break;
        }
      }
      out.emplace_back(first, line);
      i = k + 1;
      continue;
    }
    if (text[i] == '\n') ++line;
    ++i;
  }
  return out;
}

void run_corpus(const Profile& profile, const std::vector<std::filesystem::path>& dirs, std::size_t samples) {
  std::vector<SourceFile> files;
  for (const auto& dir : dirs) {
    std::vector<std::string> warnings;
    auto scan = graph::collect_file_candidates(dir, std::numeric_limits<std::uint64_t>::max(), warnings);
    for (auto& candidate : scan.candidates) {
      if (std::find(profile.languages.begin(), profile.languages.end(), candidate.language) ==
          profile.languages.end()) {
        continue;
      }
      std::ifstream in(candidate.path, std::ios::binary);
      if (!in) continue;
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      candidate.path = std::filesystem::absolute(candidate.path).lexically_normal();
      files.push_back(SourceFile{std::move(candidate), std::move(content), {}, false, false, {}, {}});
    }
  }
  auto start = std::chrono::steady_clock::now();
  parse_all(files, profile.label);
  double parse_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                  ("quor-fidelity-" + std::to_string(::getpid()) + "-" + std::string(profile.label));
  std::filesystem::create_directories(scratch);
  double ctags_seconds = run_ctags(profile, files, scratch);
  std::filesystem::remove_all(scratch);

  std::size_t n = 0, skipped = 0, fallback = 0, ours = 0, theirs = 0, found = 0, true_ours = 0;
  // Ours inside Rust item macro bodies, and how many of them ctags matched.
  std::size_t in_macros = 0, in_macros_matched = 0;
  // Go: types declared inside a function body; Java: the methods of a
  // class written inside one (anonymous or local); ctags tags neither.
  std::size_t local_types = 0, local_types_matched = 0;
  std::vector<std::pair<const SourceFile*, const Definition*>> unexplained_go_falses;
  std::vector<std::pair<const SourceFile*, const Definition*>> macro_falses;
  std::uint64_t bytes = 0, fallback_bytes = 0;
  std::vector<std::pair<const SourceFile*, const Definition*>> misses, falses;
  std::vector<const SourceFile*> fallback_files;
  for (auto& f : files) {
    if (f.skipped) {
      ++skipped;
      continue;
    }
    ++n;
    bytes += f.content.size();
    if (f.fallback) {
      ++fallback;
      fallback_bytes += f.content.size();
      fallback_files.push_back(&f);
    }
    match(f);
    if (is_script(profile.label)) script_blind_spots(f);
    ours += f.ours.size();
    theirs += f.theirs.size();
    for (const auto& d : f.theirs) {
      if (d.matched) ++found;
      else misses.emplace_back(&f, &d);
    }
    const auto bodies = profile.label == "rust" ? item_macro_bodies(f.content)
                                                : std::vector<std::pair<std::uint64_t, std::uint64_t>>{};
    for (const auto& d : f.ours) {
      if (d.matched) ++true_ours;
      else falses.emplace_back(&f, &d);
      if (profile.label == "go" || profile.label == "java") {
        const bool kind_apart = profile.label == "java" || d.kind != "function";
        const bool in_function =
            kind_apart && (std::any_of(f.ours.begin(), f.ours.end(),
                                       [&](const Definition& o) {
                                         return o.kind == "function" && o.line < d.line && d.line <= o.end_line;
                                       }) ||
                           (profile.label == "java" && d.line <= f.line_starts.size() &&
                            java_body_ctags_skips(f.content, f.line_starts[d.line - 1])));
        if (in_function) {
          ++local_types;
          if (d.matched) ++local_types_matched;
        } else if (!d.matched) {
          unexplained_go_falses.emplace_back(&f, &d);
        }
      }
      const bool inside = std::any_of(bodies.begin(), bodies.end(),
                                      [&](const auto& b) { return b.first < d.line && d.line <= b.second; });
      if (!inside) continue;
      ++in_macros;
      if (d.matched) ++in_macros_matched;
      else macro_falses.emplace_back(&f, &d);
    }
  }
  std::printf("== %s: %zu files, %.1f MB (%zu skipped as generated) ==\n", std::string(profile.label).c_str(), n,
              bytes / 1e6, skipped);
  std::printf("  fallback:   %zu files (%.2f%%), %.2f%% of bytes   [target < 2%% of files]\n", fallback,
              percent(fallback, n), percent(fallback_bytes, bytes));
  std::printf("  definitions: ours %zu, ctags %zu, matched %zu\n", ours, theirs, found);
  const double target = profile.label == "cpp" ? 95.0 : 97.0;
  std::printf("  recall:     %.2f%%   [target >= %.0f%%]\n", percent(found, theirs), target);
  std::printf("  precision:  %.2f%%   [target >= 95%%]\n", percent(true_ours, ours));
  if (in_macros > 0) {
    // ctags does not read item macro bodies: ours there are set apart.
    std::printf("  precision outside item macro bodies (`name! { .. }`, which ctags does not read): %.2f%% "
                "(%zu of ours inside them, %zu of those matched)\n",
                percent(true_ours - in_macros_matched, ours - in_macros), in_macros, in_macros_matched);
  }
  if (local_types > 0) {
    // ctags tags no type declared inside a function body: ours there are
    // set apart, as real definitions ctags cannot show.
    std::printf("  precision outside function bodies (Go types, Java classes' methods declared in a function, "
                "Java methods of anonymous classes and records, which ctags does not tag): "
                "%.2f%% (%zu of ours inside them, %zu of those matched)\n",
                percent(true_ours - local_types_matched, ours - local_types), local_types, local_types_matched);
    print_sample("false definitions (ours only) outside function bodies", unexplained_go_falses, samples);
  }
  std::printf("  time: parse %.2f s (all cores), ctags %.2f s (one process)\n", parse_seconds, ctags_seconds);
  if (!fallback_files.empty() && samples > 0) {
    std::printf("  fallback files (%zu of %zu):\n", std::min(samples, fallback_files.size()), fallback_files.size());
    for (std::size_t i = 0; i < fallback_files.size() && i < samples; ++i) {
      std::printf("    %s\n", fallback_files[i]->candidate.path.c_str());
    }
  }
  if (is_script(profile.label)) {
    // Raw figures above; here what each side cannot show, by reason, and
    // the figures without it (a pair named apart counts as a match).
    std::map<std::string_view, std::size_t> theirs_by, ours_by;
    std::vector<std::pair<const SourceFile*, const Definition*>> unexplained_misses, unexplained_falses;
    for (const auto& [file, d] : misses) {
      if (d->blind) ++theirs_by[d->blind];
      else unexplained_misses.emplace_back(file, d);
    }
    for (const auto& [file, d] : falses) {
      if (d->blind) ++ours_by[d->blind];
      else unexplained_falses.emplace_back(file, d);
    }
    auto pair = [](std::string_view why) { return why == kObjectName || why == kOverloadPair; };
    std::size_t pairs = 0, blind_theirs = 0, blind_ours = 0;
    for (const auto& [why, count] : theirs_by) {
      if (!pair(why)) blind_theirs += count;
      std::printf("  ctags only, %s: %zu\n", std::string(why).c_str(), count);
    }
    for (const auto& [why, count] : ours_by) {
      if (pair(why)) pairs += count;
      else blind_ours += count;
      std::printf("  ours only, %s: %zu\n", std::string(why).c_str(), count);
    }
    std::printf("  without these: recall %.2f%% (%zu of %zu), precision %.2f%% (%zu of %zu)\n",
                percent(found + pairs, theirs - blind_theirs), found + pairs, theirs - blind_theirs,
                percent(true_ours + pairs, ours - blind_ours), true_ours + pairs, ours - blind_ours);
    print_sample("misses (ctags only), unexplained", unexplained_misses, samples);
    print_sample("false definitions (ours only), unexplained", unexplained_falses, samples);
    return;
  }
  print_sample("misses (ctags only)", misses, samples);
  print_sample("false definitions (ours only)", falses, samples);
  print_sample("ours only, inside item macro bodies", macro_falses, samples);
}

}  // namespace

// --dump FILE...: every record and call edge the parser gives for each file.
int dump(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    graph::FileCandidate candidate{argv[i], graph::detect_language(argv[i]).value_or("")};
    auto parsed = graph::parse_file_from_content("/", candidate, content, false);
    if (!parsed) {
      std::printf("%s: skipped\n", argv[i]);
      continue;
    }
    std::printf("%s: %s %s\n", argv[i], std::string(candidate.language).c_str(), parsed->parser_engine.c_str());
    for (const auto& node : parsed->nodes) {
      std::printf("  %s %s %llu-%llu\n", node.node_type.c_str(), node.name.c_str(),
                  static_cast<unsigned long long>(node.start_line), static_cast<unsigned long long>(node.end_line));
    }
    for (const auto& edge : parsed->edges) {
      std::printf("  %s %s -> %s @%llu\n", edge.edge_type.c_str(), edge.source_node_key.c_str(),
                  edge.target_ref.c_str(), static_cast<unsigned long long>(edge.line));
    }
  }
  return 0;
}

// --tree GRAMMAR FILE: the file's syntax tree under a language's grammar.
int print_tree(const char* language, const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, graph::tree_sitter_grammar(language));
  TSTree* tree = ts_parser_parse_string(parser, nullptr, content.data(), static_cast<uint32_t>(content.size()));
  // One named node (or brace) a line: depth, kind, field, rows.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  int depth = 0;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    std::string_view kind = ts_node_type(node);
    if (ts_node_is_named(node) || ts_node_is_missing(node) || kind == "{" || kind == "}") {
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      std::printf("%*s%s%s%s%s %u-%u\n", depth * 2, "", field ? field : "", field ? ": " : "", ts_node_type(node),
                  ts_node_is_missing(node) ? " MISSING" : "", ts_node_start_point(node).row + 1,
                  ts_node_end_point(node).row + 1);
    }
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        depth = -1;
        break;
      }
      --depth;
    }
    if (depth < 0) break;
  }
  ts_tree_cursor_delete(&cursor);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--dump") return dump(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "--tree") return print_tree(argv[2], argv[3]);
  std::size_t samples = 12;
  std::vector<std::string> labels;
  std::map<std::string, std::vector<std::filesystem::path>> corpora;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) {
      samples = std::stoul(argv[++i]);
      continue;
    }
    std::size_t cut = arg.find_first_of("=\t");
    if (cut == std::string::npos) {
      std::fprintf(stderr, "usage: bench_fidelity [--samples N] LABEL=DIR ...\n");
      return 2;
    }
    std::string label = arg.substr(0, cut);
    if (!corpora.contains(label)) labels.push_back(label);
    corpora[label].push_back(arg.substr(cut + 1));
  }
  for (const auto& label : labels) {
    auto profile = std::find_if(profiles().begin(), profiles().end(), [&](const Profile& p) { return p.label == label; });
    if (profile == profiles().end()) {
      std::fprintf(stderr, "unknown corpus label: %s\n", label.c_str());
      return 2;
    }
    run_corpus(*profile, corpora[label], samples);
    std::fflush(stdout);
  }
  return 0;
}
