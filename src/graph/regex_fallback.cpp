// The regular-expression fallback parser.
//
// When tree-sitter gives no tree for a file it is read line by line: each
// trimmed line is matched against its language's class, function, import and
// call patterns. The result is coarse (every definition spans one line, a
// call starts at the last definition seen above it) but never fails. c and
// cpp are read as they are written: comments are blanked first, a signature
// whose "{" opens on the next non-blank line is a definition, a struct name
// counts only before "{" or a base list, and a "}" line at a definition's
// indentation ends it (later calls belong to the enclosing definition).
//
// Patterns are compiled once per process with PCRE2 (UTF + UCP, so `\w`,
// `\s` and `\b` are Unicode-aware; DOLLAR_ENDONLY, so `$` is the end of the
// line only) and JIT-compiled when the platform allows. The table is built by
// the first thread that needs it and shared read-only afterwards; each thread
// keeps its own match data, match contexts and JIT stack, so matching takes
// no lock.
//
// One pattern backtracks exponentially: the c/cpp function pattern, on a
// long line of words that does not match in the end. It is only tried when
// the line holds the characters it needs. Every pattern runs under a match
// limit (the call patterns are quadratic in a long line without a match when
// the JIT is not available); a line that reaches it counts as no match.
//
// Captured names and targets are capped as the tree-sitter path caps them:
// over 512 bytes dropped, else cut to 240 characters, so one long name is
// never copied into every later call key. Only control-flow keywords are
// never function names; keywords such as ruby's `end` are never calls.
#include "graph/regex_fallback.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <optional>
#include <unordered_set>

#include "support/text.h"

namespace graph {

struct FallbackPattern {
  pcre2_code* code = nullptr;
  // Bytes that must all occur in a line for the pattern to match at all.
  std::string_view required;
  // Matched under the backtracking limit.
  bool bounded = false;
};

namespace {

// Enough for every line that really is a c/cpp definition, small enough that
// a line of words that never matches stops within milliseconds.
constexpr std::uint32_t kBoundedMatchLimit = 200'000;
// Every other pattern: a match in a real line needs a few thousand steps at
// most; a long line that never matches stops within a few milliseconds
// without the JIT.
constexpr std::uint32_t kMatchLimit = 50'000;

std::atomic<bool> jit_enabled{true};

// Words that are never a function name in the fallback: control flow, and
// `function` itself (`function (a) {` is an anonymous function).
bool is_control_flow_keyword(std::string_view word) {
  static constexpr std::array<std::string_view, 21> words = {
      "if",    "else", "elif",    "elsif",  "for",    "foreach", "while", "do",    "switch", "case",    "catch",
      "try",   "finally", "return", "unless", "until", "when",   "throw", "guard", "defer",  "function"};
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that are never a call target in the fallback, besides the call stop
// words: control flow and the block and value keywords a line may end with.
bool is_keyword_call(std::string_view word) {
  static constexpr std::array<std::string_view, 10> words = {"end", "then", "nil",  "self", "true",
                                                             "false", "not", "and", "or",   "in"};
  return is_call_keyword(word) || is_control_flow_keyword(word) ||
         std::find(words.begin(), words.end(), word) != words.end();
}

struct PatternText {
  std::string_view text;
  std::string_view required = {};
  bool bounded = false;
};

struct PatternTexts {
  std::vector<PatternText> imports, functions, classes, calls;
};

// The compiled table; patterns are owned here and never freed.
struct Table {
  std::deque<FallbackPattern> patterns;
  std::map<std::string, LanguageSpec, std::less<>> languages;
};

[[noreturn]] void invalid_pattern(std::string_view text, int error_code) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(error_code, message, sizeof message);
  std::fprintf(stderr, "valid regex: %.*s: %s\n", static_cast<int>(text.size()), text.data(),
               reinterpret_cast<const char*>(message));
  std::abort();
}

const FallbackPattern* compile(Table& table, std::map<std::string, const FallbackPattern*, std::less<>>& by_text,
                               const PatternText& p) {
  std::string key = std::string(p.text) + (p.bounded ? "\x1f" "bounded" : "");
  if (auto it = by_text.find(key); it != by_text.end()) return it->second;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) throw std::bad_alloc();
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.text.data()), p.text.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) invalid_pattern(p.text, error_code);
  // Without JIT support the interpreter runs the same pattern.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  const FallbackPattern* compiled = &table.patterns.emplace_back(FallbackPattern{code, p.required, p.bounded});
  by_text.emplace(std::move(key), compiled);
  return compiled;
}

PatternTexts script_patterns() {
  return {
      .imports = {{R"(^import\b.*?\bfrom\s+["']([^"']+)["'])"},
                  {R"(^import\s+["']([^"']+)["'])"},
                  {R"(^export\b.*?\bfrom\s+["']([^"']+)["'])"},
                  {R"(import\(\s*["']([^"']+)["']\s*\))"},
                  {R"(require\(\s*["']([^"']+)["']\s*\))"}},
      .functions = {{R"(^(?:export\s+)?(?:async\s+)?function\s+([A-Za-z_$][\w$]*))"},
                    {R"(^(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:async\s*)?\()"},
                    {R"(^([A-Za-z_$][\w$]*)\s*\([^)]*\)\s*\{)"}},
      .classes = {{R"(^(?:export\s+)?class\s+([A-Za-z_$][\w$]*))"}},
      .calls = {{R"(\b([A-Za-z_$][\w$]*)\s*\()"}},
  };
}

constexpr std::string_view kWordCall = R"(\b([A-Za-z_][\w]*)\s*\()";

PatternTexts c_family_patterns() {
  return {
      .imports = {{R"(^#include\s+[<"]([^>"]+)[>"])"}},
      // The second function pattern is a signature that ends its line, a
      // definition when the next non-blank line opens with "{".
      .functions = {{R"(^(?:[A-Za-z_][\w:*&<>\s]+\s+)+([A-Za-z_][\w]*)\s*\([^;]*\)\s*\{)", "(){", true},
                    {R"(^(?:[A-Za-z_][\w:*&<>\s]+\s+)+([A-Za-z_][\w]*)\s*\([^;{}]*\)\s*$)", "()", true}},
      // A struct, class, union or enum name followed by "{" or a base list,
      // or ending the line (then a definition only before a "{" line).
      .classes = {{R"(^(?:typedef\s+)?(?:class|struct|union|enum)(?:\s+class)?\s+([A-Za-z_][\w]*)\s*(?:final\s*)?(?:[:{]|$))"}},
      .calls = {{kWordCall}},
  };
}

std::map<std::string, PatternTexts> pattern_texts() {
  std::map<std::string, PatternTexts> texts;
  texts["typescript"] = script_patterns();
  texts["tsx"] = script_patterns();
  texts["javascript"] = script_patterns();
  texts["python"] = {
      .imports = {{R"(^import\s+([A-Za-z_][\w.]*))"}, {R"(^from\s+([A-Za-z_][\w.]*)\s+import\b)"}},
      .functions = {{R"(^(?:async\s+)?def\s+([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^class\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["rust"] = {
      .imports = {{R"(^use\s+([^;]+))"}, {R"(^mod\s+([A-Za-z_][\w]*))"}},
      .functions = {{R"(^(?:pub\s+)?(?:async\s+)?fn\s+([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^(?:pub\s+)?(?:struct|enum|trait)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["go"] = {
      .imports = {{R"(^import\s+(?:\(\s*)?["']([^"']+)["'])"}},
      .functions = {{R"(^func\s+(?:\([^)]+\)\s*)?([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^type\s+([A-Za-z_][\w]*)\s+struct\b)"}},
      .calls = {{kWordCall}},
  };
  texts["java"] = {
      .imports = {{R"(^import\s+([^;]+))"}},
      .functions = {{R"(^(?:public|private|protected|static|final|synchronized|\s)+[<>\w\[\]]+\s+([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^(?:public\s+)?(?:class|interface|enum)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["kotlin"] = {
      .imports = {{R"(^import\s+([A-Za-z_][\w.*]*))"}},
      .functions = {{R"(^(?:public\s+|private\s+|internal\s+|protected\s+|suspend\s+|inline\s+|operator\s+|override\s+)?fun\s+(?:[A-Za-z_][\w.<>]*\.)?([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^(?:data\s+|sealed\s+|open\s+|abstract\s+|value\s+|enum\s+)?(?:class|interface|object)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["dart"] = {
      .imports = {{R"(^(?:import|export)\s+["']([^"']+)["'])"}},
      .functions = {{R"(^(?:[A-Za-z_<>\[\]?]+\s+)?([A-Za-z_][\w]*)\s*\([^;]*\)\s*(?:async\s*)?\{)"}},
      .classes = {{R"(^(?:abstract\s+|base\s+|final\s+|interface\s+|sealed\s+)?(?:class|enum|extension|mixin)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["swift"] = {
      .imports = {{R"(^import\s+([A-Za-z_][\w.]*))"}},
      .functions = {{R"(^(?:public\s+|private\s+|internal\s+|fileprivate\s+|open\s+)?func\s+([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^(?:public\s+|private\s+|internal\s+|fileprivate\s+|open\s+)?(?:class|struct|enum|protocol|extension)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["c"] = c_family_patterns();
  texts["cpp"] = c_family_patterns();
  texts["csharp"] = {
      .imports = {{R"(^using\s+([^;]+))"}},
      .functions = {{R"(^(?:public|private|protected|internal|static|async|virtual|override|sealed|\s)+[<>\w\[\]?]+\s+([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^(?:public\s+|private\s+|internal\s+)?(?:class|interface|struct|record|enum)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  texts["ruby"] = {
      .imports = {{R"(^(?:require|require_relative|load)\s+["']([^"']+)["'])"}},
      .functions = {{R"(^def\s+(?:self\.)?([A-Za-z_][\w!?=]*))"}},
      .classes = {{R"(^(?:class|module)\s+([A-Za-z_][\w:]*))"}},
      .calls = {{R"(\b([A-Za-z_][\w!?=]*)\s*(?:\(|$))"}},
  };
  texts["php"] = {
      .imports = {{R"(^use\s+([^;]+))"}},
      .functions = {{R"(^(?:public\s+|private\s+|protected\s+|static\s+)?function\s+([A-Za-z_][\w]*)\s*\()"}},
      .classes = {{R"(^(?:abstract\s+|final\s+)?(?:class|interface|trait|enum)\s+([A-Za-z_][\w]*))"}},
      .calls = {{kWordCall}},
  };
  return texts;
}

Table* build_table() {
  auto* table = new Table();
  std::map<std::string, const FallbackPattern*, std::less<>> by_text;
  auto compile_all = [&](const std::vector<PatternText>& texts) {
    std::vector<const FallbackPattern*> out;
    for (const PatternText& t : texts) out.push_back(compile(*table, by_text, t));
    return out;
  };
  for (const auto& [language, text] : pattern_texts()) {
    table->languages.emplace(language, LanguageSpec{compile_all(text.imports), compile_all(text.functions),
                                                compile_all(text.classes), compile_all(text.calls)});
  }
  return table;
}

// Per-thread scratch space for matching.
struct Scratch {
  pcre2_match_data* data = nullptr;
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* plain = nullptr;
  pcre2_match_context* bounded = nullptr;

  Scratch() {
    data = pcre2_match_data_create(2, nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    plain = pcre2_match_context_create(nullptr);
    bounded = pcre2_match_context_create(nullptr);
    if (data == nullptr || stack == nullptr || plain == nullptr || bounded == nullptr) throw std::bad_alloc();
    pcre2_jit_stack_assign(plain, nullptr, stack);
    pcre2_jit_stack_assign(bounded, nullptr, stack);
    pcre2_set_match_limit(plain, kMatchLimit);
    pcre2_set_match_limit(bounded, kBoundedMatchLimit);
  }
  ~Scratch() {
    pcre2_match_context_free(bounded);
    pcre2_match_context_free(plain);
    pcre2_jit_stack_free(stack);
    pcre2_match_data_free(data);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::string_view> group;
};

// The leftmost match in `line` at or after `offset`. Errors (the match
// limit included) count as no match. `line` must be valid UTF-8.
std::optional<Match> find(const FallbackPattern& p, std::string_view line, std::size_t offset,
                          std::size_t end = std::string_view::npos) {
  for (char c : p.required) {
    if (line.find(c) == std::string_view::npos) return std::nullopt;
  }
  if (end < line.size()) line = line.substr(0, end);
  Scratch& s = scratch();
  uint32_t options = PCRE2_NO_UTF_CHECK;
  if (!jit_enabled.load(std::memory_order_relaxed)) options |= PCRE2_NO_JIT;
  int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), offset, options, s.data,
                       p.bounded ? s.bounded : s.plain);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  Match m{ov[0], ov[1], std::nullopt};
  if (rc >= 2 && ov[2] != PCRE2_UNSET) m.group = line.substr(ov[2], ov[3] - ov[2]);
  return m;
}

// Call patterns end in an opening parenthesis (ruby's also at the end of the
// line) right after a name and optional white space. Matched over the whole
// line, every start inside a long run of name characters scans that run to
// its end: quadratic in the line without the JIT. So each "(" (and, for
// ruby, the line's end) is tried in turn with only the name and white space
// just before it as the window: a match can start nowhere else, and each
// byte is scanned a bounded number of times. A name run longer than
// `kNameWindow` bytes would be dropped as a name anyway; a gap of more than
// `kSpaceWindow` bytes of white space before the parenthesis counts as no
// call.
constexpr std::size_t kNameWindow = 520;
constexpr std::size_t kSpaceWindow = 4096;

bool is_name_byte(char c, std::string_view extra) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_' || extra.find(c) != std::string_view::npos;
}

bool is_space_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<Match> find_call(const FallbackPattern& p, std::string_view line, std::size_t offset,
                               std::string_view name_extra, bool at_line_end) {
  while (offset <= line.size()) {
    std::size_t paren = line.find('(', offset);
    if (paren == std::string_view::npos && !at_line_end) return std::nullopt;
    std::size_t stop = paren == std::string_view::npos ? line.size() : paren;
    std::size_t start = stop, steps = 0;
    while (start > offset && steps < kSpaceWindow && is_space_byte(line[start - 1])) --start, ++steps;
    bool too_long = steps == kSpaceWindow;
    steps = 0;
    while (!too_long && start > offset && steps < kNameWindow && is_name_byte(line[start - 1], name_extra)) {
      --start, ++steps;
    }
    too_long = too_long || steps == kNameWindow;
    if (!too_long) {
      if (auto m = find(p, line, start, paren == std::string_view::npos ? line.size() : paren + 1)) return m;
    }
    if (paren == std::string_view::npos) return std::nullopt;
    offset = paren + 1;
  }
  return std::nullopt;
}

// Group 1 of the first pattern whose leftmost match has one; the later
// patterns are not tried.
std::optional<std::string_view> first_capture(const std::vector<const FallbackPattern*>& patterns,
                                              std::string_view line) {
  for (const FallbackPattern* p : patterns) {
    std::optional<Match> m = find(*p, line, 0);
    if (m && m->group) return m->group;
  }
  return std::nullopt;
}

// A captured name or target as the tree-sitter path would keep it: nothing
// over 512 bytes, else at most 240 characters.
std::optional<std::string> capped(std::string_view s) {
  if (s.empty() || s.size() > 512) return std::nullopt;
  return truncate_for_report(s);
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// c and cpp lines with their comments blanked: a "/* ... */" (across lines
// too) and everything after "//"; quoted text is kept as it is.
std::vector<std::string> c_code_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::string> code;
  code.reserve(lines.size());
  bool in_comment = false;
  for (std::string_view line : lines) {
    std::string out(line);
    char quote = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (in_comment) {
        if (out.compare(i, 2, "*/") == 0) {
          out[i] = out[i + 1] = ' ';
          ++i;
          in_comment = false;
        } else {
          out[i] = ' ';
        }
      } else if (quote) {
        if (out[i] == '\\') ++i;
        else if (out[i] == quote) quote = 0;
      } else if (out[i] == '"' || out[i] == '\'') {
        quote = out[i];
      } else if (out.compare(i, 2, "//") == 0) {
        out.resize(i);
      } else if (out.compare(i, 2, "/*") == 0) {
        out[i] = out[i + 1] = ' ';
        ++i;
        in_comment = true;
      }
    }
    code.push_back(std::move(out));
  }
  return code;
}

CodeEdge regex_edge(std::string source_key, std::string_view target, std::string_view edge_type,
                    std::string_view path, std::uint64_t line) {
  CodeEdge e;
  e.source_node_type = infer_source_node_type(source_key);
  e.source_node_key = std::move(source_key);
  e.target_ref = std::string(target);
  e.edge_type = std::string(edge_type);
  e.edge_source = "regex";
  e.resolution_status = "unresolved_text_ref";
  e.precision_class = "heuristic_regex";
  e.file_path = std::string(path);
  e.line = line;
  return e;
}

// One file's scan: what the patterns found so far, and the key its calls
// are made from.
struct RegexScan {
  std::string_view path;
  std::string_view language;
  std::string_view module_key;
  const LanguageSpec& patterns;
  SymbolExtraction& out;
  bool ruby;
  // Bytes the call pattern's names hold besides \w.
  std::string_view name_extra;
  std::string current_key;
  std::unordered_set<std::string> import_keys = {};
  std::unordered_set<std::string> call_keys = {};
  // c and cpp: the open definitions, innermost last, with the indentation
  // of their first line; a "}" line at that indentation closes one.
  struct Open {
    std::string key;
    std::size_t indent;
  };
  std::vector<Open> open = {};
};

// Lines, "\r" removed.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < content.size();) {
    std::size_t nl = content.find('\n', pos);
    std::string_view raw = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    lines.push_back(raw);
  }
  return lines;
}

std::string_view first_code_line_after(const std::vector<std::string>& code, std::size_t index) {
  for (std::size_t k = index + 1; k < code.size(); ++k) {
    std::string_view next = trim_unicode(code[k]);
    if (!next.empty()) return next;
  }
  return {};
}

// Calls after a definition closes are made from the one around it.
void key_of_enclosing(RegexScan& scan) {
  scan.current_key = scan.open.empty() ? std::string(scan.module_key) : scan.open.back().key;
}

// A "}" line closes the innermost open definition at its indentation.
void close_at_brace(RegexScan& scan, std::size_t indent) {
  for (std::size_t k = scan.open.size(); k > 0; --k) {
    if (scan.open[k - 1].indent == indent) {
      scan.open.resize(k - 1);
      key_of_enclosing(scan);
      break;
    }
  }
}

// c and cpp: a class whose head is not cut off before its body, and a
// function (one whose name ends the line only when the next code line
// opens a body); each opens a definition.
void add_c_definitions(RegexScan& scan, std::string_view line, std::size_t indent, bool next_opens,
                       std::uint64_t n) {
  std::optional<std::string_view> class_name;
  if (std::optional<Match> m = find(*scan.patterns.classes[0], line, 0); m && m->group) {
    const bool at_end = m->end == line.size() && line.back() != '{' && line.back() != ':';
    if (!at_end || next_opens) class_name = m->group;
  }
  std::optional<std::string_view> function_name = first_capture({scan.patterns.functions[0]}, line);
  if (!function_name && next_opens) function_name = first_capture({scan.patterns.functions[1]}, line);
  if (function_name && is_control_flow_keyword(*function_name)) function_name.reset();
  for (auto [name, node_type] : {std::pair{class_name, "class"}, std::pair{function_name, "function"}}) {
    if (!name) continue;
    if (auto capped_name = capped(*name)) {
      scan.current_key = build_node_key(scan.path, node_type, *capped_name);
      scan.open.push_back(RegexScan::Open{scan.current_key, indent});
      scan.out.symbols.push_back(SymbolDraft{std::move(*capped_name), std::string(line), node_type, n, n});
    }
  }
}

// Other languages: a class and a function named on the line; calls after
// them are made from the last.
void add_definitions(RegexScan& scan, std::string_view line, std::uint64_t n) {
  if (auto raw = first_capture(scan.patterns.classes, line)) {
    if (auto name = capped(*raw)) {
      scan.current_key = build_node_key(scan.path, "class", *name);
      scan.out.symbols.push_back(SymbolDraft{std::move(*name), std::string(line), "class", n, n});
    }
  }
  // A control-flow line such as `if (ready) {` is no definition; any other
  // name is (`def load(`, `pub fn new()`).
  if (auto raw = first_capture(scan.patterns.functions, line); raw && !is_control_flow_keyword(*raw)) {
    if (auto name = capped(*raw)) {
      scan.current_key = build_node_key(scan.path, "function", *name);
      scan.out.symbols.push_back(SymbolDraft{std::move(*name), std::string(line), "function", n, n});
    }
  }
}

// One imports edge from the module per target, line and statement.
void add_imports(RegexScan& scan, std::string_view line, std::uint64_t n) {
  for (const FallbackPattern* p : scan.patterns.imports) {
    std::optional<Match> m = find(*p, line, 0);
    if (!m || !m->group) continue;
    std::optional<std::string> target = capped(strip_quotes(*m->group));
    if (!target) continue;
    std::string key = *target + ":" + std::to_string(n) + ":" + std::string(line);
    if (!scan.import_keys.insert(std::move(key)).second) continue;
    ImportBindings bindings = import_bindings_from_statement(line, *target, scan.language);
    CodeEdge e = regex_edge(std::string(scan.module_key), *target, "imports", scan.path, n);
    e.import_bindings = std::move(bindings.bindings);
    e.is_type_only = bindings.is_type_only;
    scan.out.edges.push_back(std::move(e));
  }
}

// One calls edge from the current key per name and line.
void add_calls(RegexScan& scan, std::string_view line, std::uint64_t n) {
  for (const FallbackPattern* p : scan.patterns.calls) {
    std::size_t offset = 0;
    while (offset <= line.size()) {
      std::optional<Match> m = find_call(*p, line, offset, scan.name_extra, scan.ruby);
      if (!m) break;
      if (m->end > m->start) {
        offset = m->end;
      } else if (m->end < line.size()) {
        std::size_t step = support::utf8_sequence_length(line, m->end);
        offset = m->end + (step == 0 ? 1 : step);
      } else {
        offset = line.size() + 1;
      }
      if (!m->group || is_keyword_call(*m->group)) continue;
      std::optional<std::string> name = capped(*m->group);
      if (!name) continue;
      std::string key = scan.current_key + ":" + *name + ":" + std::to_string(n);
      if (!scan.call_keys.insert(std::move(key)).second) continue;
      scan.out.edges.push_back(regex_edge(scan.current_key, *name, "calls", scan.path, n));
    }
  }
}

// A definition whose braces open and close on its own line ends there.
void close_one_line_definition(RegexScan& scan, std::string_view line, std::uint64_t n) {
  if (scan.open.empty() || scan.out.symbols.empty() || scan.out.symbols.back().start_line != n) return;
  std::size_t opens = std::count(line.begin(), line.end(), '{');
  if (opens > 0 && opens == static_cast<std::size_t>(std::count(line.begin(), line.end(), '}'))) {
    scan.open.pop_back();
    key_of_enclosing(scan);
  }
}

}  // namespace

void set_regex_jit_enabled(bool enabled) { jit_enabled.store(enabled, std::memory_order_relaxed); }

const std::map<std::string, LanguageSpec, std::less<>>& language_specs() {
  static const Table* table = build_table();
  return table->languages;
}

SymbolExtraction parse_symbols_and_edges_regex(std::string_view path, std::string_view content,
                                               std::string_view language, std::string_view module_key) {
  SymbolExtraction out;
  out.parser_engine = "regex";
  const auto& table = language_specs();
  auto it = table.find(language);
  if (it == table.end()) return out;

  // The patterns run in UTF mode and need valid UTF-8.
  std::string repaired;
  if (!support::is_valid_utf8(content)) {
    repaired = support::utf8_lossy(content);
    content = repaired;
  }

  const bool ruby = language == "ruby";
  const std::string_view name_extra = ruby ? "!?=" : (language == "typescript" || language == "tsx" ||
                                                      language == "javascript")
                                                         ? "$"
                                                         : "";
  RegexScan scan{path, language, module_key, it->second, out, ruby, name_extra, std::string(module_key)};

  // c and cpp read code only: comments are blanked.
  const std::vector<std::string_view> lines = split_lines(content);
  const bool c_family = language == "c" || language == "cpp";
  std::vector<std::string> code;
  if (c_family) code = c_code_lines(lines);

  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::uint64_t n = index + 1;
    std::string_view raw = c_family ? std::string_view(code[index]) : lines[index];
    std::string_view line = trim_unicode(raw);
    if (line.empty()) continue;
    const std::size_t indent = static_cast<std::size_t>(line.data() - raw.data());
    if (c_family) {
      if (line.starts_with('}')) close_at_brace(scan, indent);
      add_c_definitions(scan, line, indent, first_code_line_after(code, index).starts_with('{'), n);
    } else {
      add_definitions(scan, line, n);
    }
    add_imports(scan, line, n);
    add_calls(scan, line, n);
    if (c_family) close_one_line_definition(scan, line, n);
  }
  return out;
}

}  // namespace graph
