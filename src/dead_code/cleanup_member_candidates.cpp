/*
 * Finds members of exported enums that no stored fact mentions as Enum.Member and records each as
 * a low-severity unused_export candidate. It works from the indexed facts, not from the source
 * files: enum blocks come from import facts, and uses come from dotted names in facts and
 * relationships. The insert function loads the public exports, the blocks and the set of uses,
 * then parses each block and keeps members whose enum is exported from the same file and whose
 * dotted name is not in the set. It only adds or replaces rows, so stale candidates must be
 * deleted by the caller beforehand.
 */
#include "dead_code/cleanup_member_candidates.h"

#include <map>
#include <utility>

#include "dead_code/cleanup.h"
#include "graph/utilities.h"
#include "query/neighbor_queries.h"
#include "support/json.h"
#include "support/text.h"

namespace dead_code::cleanup_member_candidates {

namespace {

namespace columns = query::columns;
using support::json::Value;

// What a candidate needs from the enum's export row. The node id is the enum's, and a member
// candidate borrows it as its own node.
struct ExportedParent {
  std::string export_kind;
  std::int64_t node_id = 0;
};

// One stored enum block with its file. The line is that of the fact and counts as the header line,
// from which member lines are derived; the block text may be cut short.
struct EnumFactRow {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<std::string> language;
  std::int64_t line = 1;
  std::string block_text;
};

constexpr std::string_view kReasons[] = {
    "exported_parent_symbol_indexed",       "member_level_cleanup_candidate",
    "member_path_role_type_surface",        "enum_block_fact_observed",
    "no_static_member_reference_in_facts",  "candidate_only_negative_evidence",
    "verification_required_before_removal", "member_usage_resolution_not_authoritative",
};

constexpr std::string_view kVerification[] = {
    "search for parent.member references",
    "run typecheck",
    "run relevant tests before any enum member removal",
};

// Plain range checks keep the result independent of the locale and of negative char values. Only
// ASCII letters, the dollar sign and the underscore count.
bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Returns the position after the run of identifier characters, the text size when the run reaches
// the end, or i itself when there is no run. It does not check the first character, so callers
// test ident_start beforehand.
std::size_t ident_end(std::string_view text, std::size_t i) {
  while (i < text.size() && ident_char(text[i])) ++i;
  return i;
}

std::string_view trim(std::string_view s) { return support::trim_unicode(s); }

// Removes every repetition of the character at both ends, whether or not the two ends match.
std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The lines of a text: split at "\n", a trailing "\r" removed, no empty last
// line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the given text, which must outlive them. Blank lines are kept, because
  // parse_enum_members uses the index as a line offset: "a\n\nb\n" gives a, an empty line and b.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The enum's name from the header line, or nothing.
std::optional<std::string> enum_name(std::string_view block_text) {
  std::string_view header = block_text.substr(0, block_text.find('\n'));
  if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  header = trim(header);
  // Only these two forms are accepted, the same two that the query in read_enum_facts selects. For
  // "export enum Color {" the steps leave "enum Color {", then "Color {", and the word Color.
  if (header.starts_with("export ")) header = trim(header.substr(7));
  if (!header.starts_with("enum ")) return std::nullopt;
  std::string_view rest = header.substr(5);
  std::size_t i = 0;
  while (i < rest.size()) {
    // The result is the width in bytes of the white space at this position and zero when there is
    // none, so a wide space is skipped as a whole.
    const std::size_t w = support::white_space_at(rest, i);
    if (w == 0) break;
    i += w;
  }
  std::size_t j = i;
  while (j < rest.size() && support::white_space_at(rest, j) == 0) ++j;
  std::string_view word = rest.substr(i, j - i);
  while (!word.empty() && word.back() == '{') word.remove_suffix(1);
  // A brace written against the name has been stripped by now, so "Color{" gives Color, while
  // "enum {" leaves nothing and has no name.
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

// Whether the name on the cut last line of a block is followed by anything
// that shows it is whole.
bool name_is_whole(std::string_view raw_line) {
  // This needs the raw line, before comments and commas are removed, since those are what show
  // that the name ended. "Red = 1" and "Red," are whole, while a bare "Re" may be the start of a
  // longer name.
  if (raw_line.find("//") != std::string_view::npos) return true;
  const std::string_view s = trim(raw_line);
  if (s.find_first_of(" \t:=,") != std::string_view::npos) return true;
  // Trimming hides a trailing space, yet it shows that the name was finished before the cut, so
  // the raw line is checked as well.
  if (raw_line.size() > 0 && support::white_space_at(raw_line, raw_line.size() - 1) != 0) return true;
  // Without a separator, a quoted name is whole only if its closing quote is present. The length
  // check stops a lone quote from serving as both ends.
  return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

// The comparisons are case-sensitive, so the path must already be in lower case. The answer
// changes the confidence and the calibration reason, not whether a candidate is written.
bool type_surface(std::string_view lower_path) {
  return lower_path.find("/src/types/") != std::string_view::npos ||
         lower_path.find("/types/") != std::string_view::npos || lower_path.ends_with(".types.ts") ||
         lower_path.ends_with("/types.ts") || lower_path.ends_with(".types.tsx") || lower_path.ends_with("/types.tsx");
}

Value text_array(const std::string_view* begin, const std::string_view* end) {
  Value out = Value::array();
  for (auto it = begin; it != end; ++it) out.push(Value(*it));
  return out;
}

// Builds the JSON stored with one candidate. The candidate kind remains unused_export, and
// exportKind with the value enum_member is what tells these rows from whole exports. The
// confidence is the same number as in the row's own column, so both must come from one value.
Value candidate_evidence(const EnumFactRow& fact, const EnumMember& member, const ExportedParent& parent,
                         double confidence, std::string_view surface_reason) {
  Value calibration = Value::object();
  calibration.set("candidateKind", "unused_export");
  calibration.set("effectiveLanguage", "typescript");
  calibration.set("languageFamily", "ts_js");
  calibration.set("policyVersion", "deterministic_cleanup_member_level_calibration_v1");
  calibration.set("reasonCode", surface_reason);
  calibration.set("sourceConfidence", confidence);
  const Value steps = text_array(std::begin(kVerification), std::end(kVerification));
  Value evidence = Value::object();
  evidence.set("candidateOnly", true);
  evidence.set("confidenceCalibration", std::move(calibration));
  evidence.set("destructiveActionAllowed", false);
  evidence.set("exportKind", "enum_member");
  evidence.set("exportName", member.member_name);
  evidence.set("language", Value(fact.language));
  evidence.set("memberKind", "enum_member");
  evidence.set("memberName", member.member_name);
  evidence.set("parentExportKind", parent.export_kind);
  evidence.set("parentExportName", member.parent_name);
  evidence.set("path", fact.path);
  evidence.set("sourceLine", member.line);
  evidence.set("suggestedVerification", steps);
  evidence.set("verificationRequired", true);
  evidence.set("verificationSteps", steps);
  return evidence;
}

}  // namespace

// Prefers the moduleSpecifier string of the payload as block text and falls back to the fact's
// name when the payload does not parse or the key is missing or not a string.
std::string enum_block_text(std::string_view name, std::string_view payload_json) {
  auto parsed = support::json::parse(payload_json);
  if (parsed.ok()) {
    // The last of a repeated key, as every reader of stored JSON sees it.
    const Value* specifier = nullptr;
    for (const auto& m : parsed->members()) {
      if (m.first == "moduleSpecifier") specifier = &m.second;
    }
    if (specifier != nullptr && specifier->is_string()) return specifier->as_string();
  }
  return std::string(name);
}

// Adds each pair of identifiers joined by a dot and continues after the pair. In
// "Color.Red.toString()" it takes Color.Red; the scan then resumes at the second dot, and toString
// is followed by a parenthesis, so it adds nothing.
void collect_dot_tokens(std::string_view text, std::set<std::string>& tokens) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!ident_start(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const std::size_t first_end = ident_end(text, i);
    // An identifier that reaches the end of the text has no dot after it, so no further pair is
    // possible.
    if (first_end >= text.size()) return;
    if (text[first_end] == '.' && first_end + 1 < text.size() && ident_start(text[first_end + 1])) {
      const std::size_t second_end = ident_end(text, first_end + 1);
      tokens.emplace(text.substr(start, second_end - start));
      i = second_end;
    } else {
      // The scan moves past the identifier, and past a dot that starts no second name, so each
      // turn makes progress.
      i = first_end + (text[first_end] == '.' ? 1 : 0);
    }
  }
}

// The stored language decides first, and the file extension is consulted only when that language
// is not one of the four. A file without a language at src/a.mjs therefore qualifies. The excluded
// endings apply in both cases, so src/a.test.ts is refused even when its language is typescript.
bool enum_fact_qualifies(std::string_view path, const std::optional<std::string>& language) {
  const std::string lower_path = support::ascii_lower(path);
  const std::string lower_language = support::ascii_lower(language.value_or(""));
  bool source = lower_language == "typescript" || lower_language == "javascript" || lower_language == "tsx" ||
                lower_language == "jsx";
  if (!source) {
    const std::size_t dot = lower_path.rfind('.');
    const std::string_view ext =
        dot == std::string::npos ? std::string_view(lower_path) : std::string_view(lower_path).substr(dot + 1);
    source = ext == "ts" || ext == "js" || ext == "tsx" || ext == "jsx" || ext == "mjs" || ext == "cjs";
  }
  if (!source) return false;
  constexpr std::string_view kExcludedEndings[] = {".d.ts",      ".test.ts",   ".spec.ts",    ".test.tsx",
                                                   ".spec.tsx",  ".story.ts",  ".story.tsx",  ".stories.ts",
                                                   ".stories.tsx"};
  for (std::string_view ending : kExcludedEndings) {
    if (std::string_view(lower_path).ends_with(ending)) return false;
  }
  return lower_path.find("/__tests__/") == std::string::npos;
}

// Reads at most one member from each line below the header. The line "Red = 1, // warm" loses its
// comment, then its comma, and is cut at the first space, which leaves Red. A block whose header
// gives no enum name yields an empty list.
std::vector<EnumMember> parse_enum_members(std::string_view block_text, std::int64_t fact_line) {
  std::vector<EnumMember> members;
  const std::optional<std::string> parent = enum_name(block_text);
  if (!parent) return members;
  const std::vector<std::string_view> lines = split_lines(block_text);
  // A block cut short (the stored text has a length limit) has no closing
  // brace; its last line may hold a truncated name.
  const std::string_view whole = trim(block_text);
  const bool cut = whole.empty() || whole.back() != '}';
  // If the cut fell right after a line break, the last line is complete and its name can be
  // trusted to be whole.
  const bool ends_mid_line = !block_text.empty() && block_text.back() != '\n';
  for (std::size_t n = 1; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // A double slash inside a string value also cuts the line here, but only the value is lost,
    // because the name stands before it.
    const std::size_t comment = line.find("//");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = trim(line);
    while (!line.empty() && line.back() == ',') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line == "}") continue;
    // With no separator the position is npos, and substr then returns the whole line as the name.
    const std::size_t stop = line.find_first_of(" :=");
    std::string_view name = trim(line.substr(0, stop));
    // Quotes are removed because uses are compared in the bare form Enum.Member.
    name = strip_char(strip_char(name, '"'), '\'');
    if (name.empty()) continue;
    const char c = name.front();
    // Drops lines that do not begin like a name, such as the markers and starred lines of a block
    // comment.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) continue;
    // A name cut from Red to Re would never be found among the uses and would be reported as
    // unused, so a doubtful last name is left out.
    if (cut && ends_mid_line && n + 1 == lines.size() && !name_is_whole(lines[n])) continue;
    members.push_back({*parent, std::string(name), fact_line + static_cast<std::int64_t>(n)});
  }
  return members;
}

namespace {

// The public exports by (file, name).
support::Result<std::map<std::pair<std::int64_t, std::string>, ExportedParent>> read_exported_parents(
    sql_index::Connection& connection) {
  std::map<std::pair<std::int64_t, std::string>, ExportedParent> parents;
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT file_id, node_id, export_name, export_kind FROM export_symbols WHERE is_public = 1 ORDER BY export_id)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    QUOR_TRY(std::int64_t file_id, columns::required_integer(stmt, 0));
    QUOR_TRY(std::int64_t node_id, columns::required_integer(stmt, 1));
    QUOR_TRY(std::string name, columns::required_text(stmt, 2));
    QUOR_TRY(std::string kind, columns::required_text(stmt, 3));
    // Rows arrive in export_id order and assignment overwrites, so for a name exported twice from
    // one file the highest id wins.
    parents[{file_id, std::move(name)}] = ExportedParent{std::move(kind), node_id};
  }
  return parents;
}

// The import facts that hold an enum block, in file and line order.
support::Result<std::vector<EnumFactRow>> read_enum_facts(sql_index::Connection& connection) {
  std::vector<EnumFactRow> facts;
  // The payload patterns expect JSON without a space after the colon. They only preselect rows,
  // since enum_name checks the header again. A missing line counts as 1, in the result and in the
  // order.
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(
               R"sql(SELECT cf.file_id, f.path, f.language, COALESCE(cf.line, 1), cf.name, cf.payload_json FROM code_structure_facts cf JOIN files f ON f.file_id = cf.file_id WHERE cf.fact_kind = 'imports' AND ( cf.name LIKE 'enum %' OR cf.name LIKE 'export enum %' OR cf.payload_json LIKE '%"moduleSpecifier":"enum %' OR cf.payload_json LIKE '%"moduleSpecifier":"export enum %' ) ORDER BY cf.file_id, COALESCE(cf.line, 1), cf.fact_ref)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    EnumFactRow fact;
    QUOR_TRY(fact.file_id, columns::required_integer(stmt, 0));
    QUOR_TRY(fact.path, columns::required_text(stmt, 1));
    QUOR_TRY(fact.language, columns::optional_text(stmt, 2));
    QUOR_TRY(fact.line, columns::required_integer(stmt, 3));
    QUOR_TRY(std::optional<std::string> name, columns::optional_text(stmt, 4));
    QUOR_TRY(std::string payload, columns::required_text(stmt, 5));
    fact.block_text = enum_block_text(name.value_or(""), payload);
    facts.push_back(std::move(fact));
  }
  return facts;
}

// Every "{Enum}.{Member}" token the facts and, where stored, the
// relationship facts name.
support::Result<std::set<std::string>> read_member_uses(sql_index::Connection& connection) {
  // The set holds no file ids, so a use of Color.Red clears that member in each file that exports
  // a Color. Payloads are scanned as raw text, so a mention inside a string counts as a use too,
  // which errs towards reporting less.
  std::set<std::string> dot_tokens;
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT name, payload_json FROM code_structure_facts WHERE name LIKE '%.%' OR payload_json LIKE '%.%')sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    QUOR_TRY(std::optional<std::string> name, columns::optional_text(stmt, 0));
    QUOR_TRY(std::string payload, columns::required_text(stmt, 1));
    collect_dot_tokens(name.value_or(""), dot_tokens);
    collect_dot_tokens(payload, dot_tokens);
  }
  // The member uses the fact-graph builder reads from the source: each is a
  // references relationship named "{Enum}.{Member}", taken as it stands.
  QUOR_TRY(std::int64_t relationship_tables,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'code_structure_relationship_facts')sql"));
  // Preparing a query on a missing table fails in SQLite, so the table is looked up first and its
  // absence only means fewer known uses.
  if (relationship_tables > 0) {
    QUOR_TRY(sql_index::Statement references,
             connection.prepare(R"sql(SELECT DISTINCT target_name FROM code_structure_relationship_facts
WHERE kind = 'references' AND target_name LIKE '%.%')sql"));
    while (true) {
      QUOR_TRY(bool row, references.step());
      if (!row) break;
      dot_tokens.insert(references.column_text(0));
    }
  }
  return dot_tokens;
}

}  // namespace

support::Status insert_member_level_unused_export_candidates(sql_index::Connection& connection,
                                                             std::string_view source_epoch_hash,
                                                             std::string_view scope_policy_hash,
                                                             std::int64_t created_at_ms) {
  QUOR_TRY(std::int64_t tables,
           connection.query_int64(
               R"sql(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'code_structure_facts')sql"));
  // An index without the facts table has no enum blocks to judge, which counts as success with no
  // candidates.
  if (tables < 1) return {};
  QUOR_TRY(auto parents, read_exported_parents(connection));
  QUOR_TRY(std::vector<EnumFactRow> facts, read_enum_facts(connection));
  QUOR_TRY(std::set<std::string> dot_tokens, read_member_uses(connection));

  QUOR_TRY(sql_index::Statement insert, connection.prepare(cleanup::kInsertCandidateSql));
  const std::string reasons = cleanup::json_string(text_array(std::begin(kReasons), std::end(kReasons)));
  for (const EnumFactRow& fact : facts) {
    if (!enum_fact_qualifies(fact.path, fact.language)) continue;
    const bool types = type_surface(support::ascii_lower(fact.path));
    // A path such as src/types/color.ts gets 0.74, and src/color.ts gets 0.62.
    const double confidence = types ? 0.74 : 0.62;
    const std::string_view surface_reason = types ? "member_level_static_reference_absent_type_surface"
                                                  : "member_level_static_reference_absent_source_surface";
    for (const EnumMember& member : parse_enum_members(fact.block_text, fact.line)) {
      // The lookup includes the file id, so an enum that is not publicly exported is skipped even
      // if another file exports one of the same name.
      const auto parent = parents.find({fact.file_id, member.parent_name});
      if (parent == parents.end()) continue;
      if (dot_tokens.contains(member.parent_name + "." + member.member_name)) continue;
      // The hash covers a text such as 7:Color:Red and leaves out the line, so moving a member
      // within its file keeps the id. The same member met in two facts also gets one id, and the
      // second insert replaces the first.
      const std::string id = "dead_code_candidate:unused_export_member:" +
                             graph::sha256_hex(std::to_string(fact.file_id) + ":" + member.parent_name + ":" +
                                               member.member_name);
      const std::string evidence =
          cleanup::json_string(candidate_evidence(fact, member, parent->second, confidence, surface_reason));
      // Resetting before the bind clears the previous run, which SQLite requires before new values
      // can be bound.
      QUOR_TRY_STATUS(insert.reset());
      QUOR_TRY_STATUS(insert.bind_all(id, std::string_view("unused_export"), fact.file_id, parent->second.node_id,
                                      confidence, std::string_view("low"), reasons, evidence,
                                      std::string_view("verification_required"), source_epoch_hash,
                                      scope_policy_hash, created_at_ms));
      QUOR_TRY_STATUS(insert.run());
    }
  }
  return {};
}

}  // namespace dead_code::cleanup_member_candidates
