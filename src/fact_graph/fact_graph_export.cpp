// The fact-graph export.
//
// Reads the stored rows on its own read-only connection and re-shapes them:
// stored texts that do not parse fall back to defaults, unrecognised engines
// and statuses are normalised, and every irregularity becomes a warning in
// the caller's list, in the order met. Only SQLite failures end the call;
// nothing partial is returned then. A graph of n files costs the row query
// plus two statements per file.
#include "fact_graph/fact_graph_export.h"

#include <algorithm>
#include <set>

#include "fact_graph/fact_graph.h"
#include "query/neighbor_queries.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"

namespace fact_graph {

namespace json = support::json;
namespace columns = query::columns;
using sql_index::Connection;
using sql_index::Statement;

namespace {

// Stamped as the provenance "source" of each file object and of the graph as a whole. The stored
// facts and relationships keep their own provenance, read from their rows.
constexpr std::string_view kExportSource = "CodeSemanticStructuralSummaryV1";
constexpr std::string_view kGraphKind = "quor_code_structure_fact_graph";
// Takes the place of a single file's ref in "refs" whenever the graph does not hold exactly one
// row, which includes a graph of no rows.
constexpr std::string_view kMultiFileRef = "file:multi";
// These names seed the "facts" object of each file, and a stored fact of another kind is left out
// of the export. "callSites" and "imports" must stay in the list, because file_relations looks
// both up without testing for absence.
constexpr std::array<std::string_view, 9> kFileFactKinds = {
    "symbols",         "typeFields", "typeFieldDetails", "functionSignatures", "assignments",
    "stringFragments", "imports",    "callSites",        "objectConstructions"};
// A relationship row is exported when its kind matches one of these exactly; relationship_facts
// turns the others into warnings.
constexpr std::array<std::string_view, 11> kKeptRelationshipKinds = {
    "calls",     "imports",    "exports",    "extends",      "type_of", "returns",
    "contains",  "decorates",  "references", "implements",   "instantiates"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

// Both the normalizing helper and the warning pass in export_files ask this predicate, so a value
// is replaced in the output exactly when a warning names it. The match is exact and
// case-sensitive.
bool recognised_engine(std::string_view e) {
  return e == "none" || e == "regex" || e == "tree_sitter" || e == "typescript_ast";
}
// Coverage has no normalizing helper of its own: a value outside these three matches neither
// "file_only" nor "full" in common_coverage, so the graph's coverage comes out as "partial".
bool recognised_coverage(std::string_view c) { return c == "file_only" || c == "partial" || c == "full"; }
bool recognised_freshness(std::string_view f) { return f == "fresh" || f == "stale" || f == "unknown"; }
std::string normalized_engine(std::string_view e) { return std::string(recognised_engine(e) ? e : "none"); }
std::string normalized_freshness(std::string_view f) { return std::string(recognised_freshness(f) ? f : "unknown"); }

// Used when a stored provenance text does not parse. Text that parses to something other than an
// object is exported as it stands.
json::Value default_provenance() {
  json::Value v = json::Value::object();
  v.set("parser", "none");
  v.set("source", "unknown");
  v.set("sourceVersion", kSourceVersion);
  return v;
}

// An absent text becomes a JSON null, which the callers then strip with without_nulls, so the key
// disappears from the output. A present but empty text is kept as "".
json::Value optional_text(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

// Members of `from` named by `keys`, a missing one as null, nulls dropped.
json::Value picked(const json::Value& from, std::initializer_list<std::string_view> keys) {
  json::Value out = json::Value::object();
  for (std::string_view key : keys) {
    const json::Value* member = from.find(key);
    out.set(std::string(key), member ? *member : json::Value());
  }
  // The same pass removes members the fact itself stores as null, so a stored null and a missing
  // member look alike in the result.
  return without_nulls(out);
}

// All or nothing: ["a","b"] gives both texts, while ["a",1] gives an empty list rather than just
// "a". Text that does not parse, or is no array, also gives an empty list, without a warning.
std::vector<std::string> text_list_or_empty(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const json::Value& item : parsed->items()) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string());
  }
  return out;
}

// The status is present in each result, while the hash and the epoch appear only when known. The
// caller normalizes the status beforehand; nothing here checks it.
json::Value freshness_object(const std::optional<std::string>& content_hash, const std::optional<std::string>& epoch,
                             std::string_view status) {
  json::Value v = json::Value::object();
  v.set("fileContentHash", optional_text(content_hash));
  v.set("fileEpoch", optional_text(epoch));
  v.set("status", status);
  return without_nulls(v);
}

// The column numbers follow the order of the select list in kRowColumns, so the two must change
// together. The first column that cannot be read ends the row with its error, and read_file_rows
// passes that on.
support::Result<FactGraphFileRow> read_file_row(const Statement& s) {
  FactGraphFileRow row;
  QUOR_TRY(row.file_id, columns::required_integer(s, 0));
  QUOR_TRY(row.path, columns::required_text(s, 1));
  QUOR_TRY(row.file_ref, columns::required_text(s, 2));
  QUOR_TRY(row.graph_ref, columns::required_text(s, 3));
  QUOR_TRY(row.source_version, columns::required_text(s, 4));
  QUOR_TRY(row.language, columns::optional_text(s, 5));
  QUOR_TRY(row.parser_engine, columns::required_text(s, 6));
  QUOR_TRY(row.parser_coverage, columns::required_text(s, 7));
  QUOR_TRY(row.freshness_status, columns::required_text(s, 8));
  QUOR_TRY(row.file_content_hash, columns::optional_text(s, 9));
  QUOR_TRY(row.source_epoch_hash, columns::optional_text(s, 10));
  QUOR_TRY(std::string counts, columns::required_text(s, 11));
  QUOR_TRY(std::string emitted, columns::required_text(s, 12));
  QUOR_TRY(std::string missing, columns::required_text(s, 13));
  QUOR_TRY(row.created_at_ms, columns::required_integer(s, 14));
  // Only text that fails to parse is replaced by an empty object here. Counts that parse as
  // another JSON type go into the export unchanged.
  row.fact_counts = parse_json_or(counts, json::Value::object());
  row.emitted_fact_counts = parse_json_or(emitted, json::Value::object());
  row.missing_capabilities = text_list_or_empty(missing);
  return row;
}

// The text ends in a newline, which separates the last column name from the FROM clause that
// read_file_rows appends.
constexpr const char* kRowColumns = R"sql(SELECT file_id, path, file_ref, graph_ref, source_version, language, parser_engine, parser_coverage, freshness_status, file_content_hash, source_epoch_hash, fact_counts_json, emitted_fact_counts_json, missing_capabilities_json, created_at_ms
)sql";

// Mirrors the shape build_graph gives, but without reading a row: the epoch and repository path
// come from the summary, and the graph ref is a fixed text instead of a hash. No "builtAt" is set,
// as there is no build time to report.
json::Value missing_tables_graph(const sql_index::SqlSummary& summary, const std::optional<std::string>& path,
                                 const std::vector<std::string>& warnings) {
  json::Value g = json::Value::object();
  g.set("files", json::Value::array());
  json::Value freshness = json::Value::object();
  freshness.set("fileEpoch", summary.source_epoch_hash);
  freshness.set("status", "unknown");
  g.set("freshness", std::move(freshness));
  g.set("kind", kGraphKind);
  json::Value parser = json::Value::object();
  parser.set("coverage", "file_only");
  parser.set("engine", "none");
  parser.set("language", "unknown");
  parser.set("warnings", json::array_of(warnings));
  g.set("parser", std::move(parser));
  json::Value provenance = json::Value::object();
  provenance.set("source", kExportSource);
  provenance.set("sourceVersion", kSourceVersion);
  g.set("provenance", std::move(provenance));
  json::Value refs = json::Value::object();
  refs.set("fileRef", path ? "file:missing" : kMultiFileRef);
  refs.set("graphRef", "graph:empty");
  g.set("refs", std::move(refs));
  g.set("schemaVersion", 1);
  json::Value scope = json::Value::object();
  scope.set("fileEpoch", summary.source_epoch_hash);
  // Set only when a path was asked for, because this object does not go through without_nulls.
  if (path) scope.set("filePath", *path);
  scope.set("repoPath", summary.repo_root_real_path);
  g.set("scope", std::move(scope));
  g.set("sourceVersion", kSourceVersion);
  return g;
}

}  // namespace

// The fallback covers only text that does not parse. The type of a parsed value is not checked, so
// a caller that needs an object has to test for it, as file_facts does.
json::Value parse_json_or(std::string_view text, json::Value fallback) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return fallback;
  return std::move(parsed).value();
}

// Drops null members at every depth of objects but keeps null items of arrays, so array positions
// and lengths hold. For example {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}: an
// object emptied this way stays as {}.
json::Value without_nulls(const json::Value& v) {
  if (v.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, member] : v.members()) {
      if (member.is_null()) continue;
      out.set(key, without_nulls(member));
    }
    return out;
  }
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : v.items()) out.push(without_nulls(item));
    return out;
  }
  return v;
}

namespace {

// The file's facts by kind, every kind present; a payload that is no object
// reads as an empty one, with a warning.
support::Result<json::Value> file_facts(Connection& connection, const FactGraphFileRow& row,
                                        std::vector<std::string>& warnings) {
  json::Value facts = json::Value::object();
  // Seeding each kind with an empty array does two jobs: consumers find every key even in a file
  // without facts, and file_relations may dereference its lookups.
  for (std::string_view kind : kFileFactKinds) facts.set(std::string(kind), json::Value::array());
  // This order is the order of the exported arrays. The ref comes last to settle ties between
  // facts with the same kind, line and name, and SQLite sorts rows with a null line before the
  // others.
  QUOR_TRY(Statement stmt, connection.prepare(R"sql(SELECT fact_ref, fact_kind, payload_json, provenance_json
         FROM code_structure_facts WHERE file_id = ?1
         ORDER BY fact_kind ASC, line ASC, name ASC, fact_ref ASC)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(row.file_id));
  while (true) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    QUOR_TRY(std::string fact_ref, columns::required_text(stmt, 0));
    QUOR_TRY(std::string kind, columns::required_text(stmt, 1));
    QUOR_TRY(std::string payload_text, columns::required_text(stmt, 2));
    QUOR_TRY(std::string provenance_text, columns::required_text(stmt, 3));
    // Two different fallbacks meet here: text that does not parse becomes an empty object
    // silently, while text that parses to, say, [1] is caught by the next test and replaced with a
    // warning.
    json::Value fact = parse_json_or(payload_text, json::Value::object());
    if (!fact.is_object()) {
      warnings.push_back("normalized_non_object_fact_payload:" + fact_ref);
      fact = json::Value::object();
    }
    // The ref and the provenance are added to the payload object itself, side by side with its
    // members, which is why the value must have been made an object before this point.
    fact.set("factRef", fact_ref);
    fact.set("provenance", parse_json_or(provenance_text, default_provenance()));
    // The lookup yields null for a kind outside kFileFactKinds, and the fact is then skipped
    // without a warning. A warning about its payload may already have been added.
    if (json::Value* list = facts.find(kind)) list->push(std::move(fact));
  }
  return facts;
}

// The file's relationship facts of the kinds kept; others are dropped with a
// warning.
support::Result<json::Value> relationship_facts(Connection& connection, const FactGraphFileRow& row,
                                                std::vector<std::string>& warnings) {
  json::Value relationships = json::Value::array();
  QUOR_TRY(Statement stmt,
           connection.prepare(R"sql(SELECT relationship_ref, kind, source_ref, target_ref, source_name, target_name, line, freshness_status, provenance_json
         FROM code_structure_relationship_facts WHERE file_id = ?1
         ORDER BY kind ASC, line ASC, relationship_ref ASC)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(row.file_id));
  while (true) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    QUOR_TRY(std::string ref, columns::required_text(stmt, 0));
    QUOR_TRY(std::string kind, columns::required_text(stmt, 1));
    QUOR_TRY(std::string source_ref, columns::required_text(stmt, 2));
    QUOR_TRY(std::optional<std::string> target_ref, columns::optional_text(stmt, 3));
    QUOR_TRY(std::optional<std::string> source_name, columns::optional_text(stmt, 4));
    QUOR_TRY(std::optional<std::string> target_name, columns::optional_text(stmt, 5));
    std::optional<std::int64_t> line;
    // The line may be null in the table, so it is tested before the read; an absent one later
    // drops out of the exported object.
    if (!stmt.column_is_null(6)) {
      QUOR_TRY(line, columns::required_integer(stmt, 6));
    }
    QUOR_TRY(std::string freshness, columns::required_text(stmt, 7));
    QUOR_TRY(std::string provenance_text, columns::required_text(stmt, 8));
    // The test comes after all the column reads, so a row of an unknown kind can still fail the
    // export if one of its columns cannot be read. The warning is added once per row, so a kind
    // met three times is listed three times.
    if (!one_of(kKeptRelationshipKinds, kind)) {
      warnings.push_back("dropped_unknown_relationship_kind:" + kind);
      continue;
    }
    json::Value r = json::Value::object();
    r.set("freshness", normalized_freshness(freshness));
    r.set("kind", kind);
    r.set("line", line ? json::Value(*line) : json::Value());
    r.set("provenance", parse_json_or(provenance_text, default_provenance()));
    r.set("relationshipRef", ref);
    r.set("sourceName", optional_text(source_name));
    r.set("sourceRef", source_ref);
    r.set("targetName", optional_text(target_name));
    r.set("targetRef", optional_text(target_ref));
    // Stripping reaches into the provenance as well, so nulls inside it go too. The facts in
    // file_facts are pushed without this step and keep theirs.
    relationships.push(without_nulls(r));
  }
  return relationships;
}

// Calls and imports as relations, read off the facts.
json::Value file_relations(const json::Value& facts) {
  // Works purely on the object file_facts returned, without another query, so the relations keep
  // the order of the facts they come from.
  json::Value relations = json::Value::object();
  json::Value calls = json::Value::array();
  // The lookup result is dereferenced directly, which relies on file_facts having seeded
  // "callSites"; the same holds for "imports" below.
  for (const json::Value& site : facts.find("callSites")->items()) {
    json::Value call = json::Value::object();
    const json::Value* callee = site.find("callee");
    const json::Value* from = site.find("enclosingFunction");
    const json::Value* receiver = site.find("receiver");
    call.set("callee", callee ? *callee : json::Value());
    // The fact's "enclosingFunction" is exported under another name here, "fromSymbol".
    call.set("fromSymbol", from ? *from : json::Value());
    call.set("receiver", receiver ? *receiver : json::Value());
    // A call site with none of the three members still adds an empty object, so there is one entry
    // per call site.
    calls.push(without_nulls(call));
  }
  relations.set("calls", std::move(calls));
  relations.set("constructs", json::Value::array());
  json::Value imports = json::Value::array();
  for (const json::Value& fact : facts.find("imports")->items()) {
    imports.push(picked(fact, {"defaultName", "importedNames", "moduleSpecifier", "namespaceName"}));
  }
  relations.set("imports", std::move(imports));
  return relations;
}

}  // namespace

support::Result<json::Value> build_file(Connection& connection, const FactGraphFileRow& row,
                                        std::vector<std::string>& warnings) {
  // Facts are read before relationships, and that fixes the order of their warnings in the shared
  // list. An error in either ends the file, and no half-built object is returned.
  QUOR_TRY(json::Value facts, file_facts(connection, row, warnings));
  QUOR_TRY(json::Value relationships, relationship_facts(connection, row, warnings));
  // Has to run before the facts are moved into the file object below, since it reads them by
  // reference.
  json::Value relations = file_relations(facts);

  json::Value file = json::Value::object();
  file.set("facts", std::move(facts));
  file.set("fileRef", row.file_ref);
  file.set("freshness",
           freshness_object(row.file_content_hash, row.source_epoch_hash, normalized_freshness(row.freshness_status)));
  file.set("path", row.path);
  json::Value provenance = json::Value::object();
  // The build time is written as text, not as a number; latest_build_time does the same for the
  // whole graph.
  provenance.set("builtAt", std::to_string(row.created_at_ms));
  provenance.set("source", kExportSource);
  provenance.set("sourceVersion", row.source_version);
  file.set("provenance", std::move(provenance));
  json::Value quality = json::Value::object();
  quality.set("emittedFactCounts", row.emitted_fact_counts);
  quality.set("factCounts", row.fact_counts);
  quality.set("missingCapabilities", json::array_of(row.missing_capabilities));
  // The fact and relationship queries carry no LIMIT, so a file's rows are read in full. Only the
  // number of files is limited, and that is reported as a warning on the report.
  quality.set("truncated", false);
  file.set("quality", std::move(quality));
  file.set("relations", std::move(relations));
  file.set("relationshipFacts", std::move(relationships));
  // Sorting at the end makes the output independent of the order of the set calls above, so
  // members can be added anywhere.
  return json::sorted_keys(std::move(file));
}

namespace {

// The rows' one source version, else the exporter's with a warning.
std::string common_source_version(const std::vector<FactGraphFileRow>& rows, std::vector<std::string>& warnings) {
  // With no rows the exporter's own version stands, and no warning is added because nothing is
  // mixed.
  std::string source_version(kSourceVersion);
  if (!rows.empty()) {
    const bool same = std::all_of(rows.begin(), rows.end(),
                                  [&](const FactGraphFileRow& r) { return r.source_version == rows[0].source_version; });
    if (same) {
      source_version = rows[0].source_version;
    } else {
      warnings.push_back("mixed_source_versions");
    }
  }
  return source_version;
}

// The rows' one source epoch; none when they name none or several (with a
// warning for several).
std::optional<std::string> common_epoch(const std::vector<FactGraphFileRow>& rows,
                                        std::vector<std::string>& warnings) {
  std::optional<std::string> epoch;
  bool any_epoch = false;
  bool epochs_differ = false;
  for (const FactGraphFileRow& r : rows) {
    // Rows without an epoch do not count as differing: epochs A, none, A give A, while A, none, B
    // give no epoch and a warning.
    if (!r.source_epoch_hash) continue;
    if (!any_epoch) {
      any_epoch = true;
      epoch = r.source_epoch_hash;
    } else if (*r.source_epoch_hash != *epoch) {
      epochs_differ = true;
    }
  }
  if (epochs_differ) epoch.reset();
  // The any_epoch test separates the two ways of having no common epoch: rows that disagree are
  // warned about, rows that name none at all are not.
  if (rows.size() >= 2 && !epoch && any_epoch) warnings.push_back("mixed_source_epoch_hashes");
  return epoch;
}

// Compares the normalized values, not the stored ones. A stored "expired" next to "unknown"
// therefore counts as the same status, while "fresh" next to "stale" gives "unknown" with a
// warning.
std::string common_freshness(const std::vector<FactGraphFileRow>& rows, std::vector<std::string>& warnings) {
  std::string freshness = "unknown";
  if (!rows.empty()) {
    const std::string first = normalized_freshness(rows[0].freshness_status);
    const bool same = std::all_of(rows.begin(), rows.end(), [&](const FactGraphFileRow& r) {
      return normalized_freshness(r.freshness_status) == first;
    });
    if (same) {
      freshness = first;
    } else {
      warnings.push_back("mixed_freshness_status");
    }
  }
  return freshness;
}

struct GraphRefs {
  std::string file_ref;
  std::string graph_ref;
};

// One file's own refs; for any other count the multi-file ref and a graph
// ref hashed from the version, the epoch and every path with its file ref.
GraphRefs graph_refs(const std::vector<FactGraphFileRow>& rows, std::string_view source_version,
                     const std::optional<std::string>& epoch) {
  // The number of rows decides, not whether a path was asked for: an export over all files that is
  // limited to one row also carries that row's own refs.
  if (rows.size() == 1) return {rows[0].file_ref, rows[0].graph_ref};
  std::vector<std::string> entries;
  entries.reserve(rows.size());
  // The joined texts are owned by this vector, and the parts below are only views into them. It
  // must be filled completely before the views are taken and must outlive the hash call.
  for (const FactGraphFileRow& r : rows) entries.push_back(r.path + "=" + r.file_ref);
  // For rows a.ts and b.ts the hashed parts are the version, "export", the epoch, "a.ts=" with its
  // ref and "b.ts=" with its ref. Their order affects the hash, so the ref is stable only because
  // read_file_rows returns the rows by path. A missing epoch is hashed as an empty part.
  std::vector<std::string_view> parts = {source_version, "export", epoch ? std::string_view(*epoch) : ""};
  if (entries.empty()) parts.emplace_back();  // nothing after the last NUL
  for (const std::string& e : entries) parts.emplace_back(e);
  return {std::string(kMultiFileRef), "graph:" + ref_hash(std::span<const std::string_view>(parts))};
}

// Rows without a language are ignored, so none and "typescript" give "typescript". When no row
// names a language, or there are no rows, the answer is "mixed", the same as for differing
// languages.
std::string common_language(const std::vector<FactGraphFileRow>& rows) {
  std::optional<std::string> seen;
  for (const FactGraphFileRow& r : rows) {
    if (!r.language) continue;
    if (!seen) {
      seen = r.language;
    } else if (*seen != *r.language) {
      return "mixed";
    }
  }
  return seen ? *seen : "mixed";
}

// "none" when no row names an engine, "regex" when they differ.
std::string common_engine(const std::vector<FactGraphFileRow>& rows) {
  if (rows.empty()) return "none";
  const bool all_none = std::all_of(rows.begin(), rows.end(), [](const FactGraphFileRow& r) {
    return normalized_engine(r.parser_engine) == "none";
  });
  if (all_none) return "none";
  // Engines are compared after normalizing, and "none" counts as a value like the others: rows
  // with "none" and "tree_sitter" differ and so give "regex", although neither of them is that.
  std::string engine = normalized_engine(rows[0].parser_engine);
  for (const FactGraphFileRow& r : rows) {
    if (normalized_engine(r.parser_engine) != engine) return "regex";
  }
  return engine;
}

// "file_only" is tested first, and a test over zero rows holds trivially, so an empty graph
// reports "file_only". Rows with "full" and "file_only" together give "partial".
std::string common_coverage(const std::vector<FactGraphFileRow>& rows) {
  auto all_coverage = [&](std::string_view c) {
    return std::all_of(rows.begin(), rows.end(), [&](const FactGraphFileRow& r) { return r.parser_coverage == c; });
  };
  return all_coverage("file_only") ? "file_only" : all_coverage("full") ? "full" : "partial";
}

// Each row's file object, after a warning for every engine, coverage and
// freshness value the export normalizes; the rows' missing capabilities
// gathered into `missing`.
support::Result<json::Value> export_files(Connection& connection, const std::vector<FactGraphFileRow>& rows,
                                          std::set<std::string>& missing, std::vector<std::string>& warnings) {
  json::Value files = json::Value::array();
  for (const FactGraphFileRow& row : rows) {
    // The three checks use the stored values, so the warnings show the original text that the
    // output no longer carries. They come before the warnings build_file adds for the same file.
    if (!recognised_engine(row.parser_engine)) {
      warnings.push_back("normalized_parser_engine:" + row.path + ":" + row.parser_engine);
    }
    if (!recognised_coverage(row.parser_coverage)) {
      warnings.push_back("normalized_parser_coverage:" + row.path + ":" + row.parser_coverage);
    }
    if (!recognised_freshness(row.freshness_status)) {
      warnings.push_back("normalized_freshness_status:" + row.path + ":" + row.freshness_status);
    }
    // The set keeps each capability once and in sorted order, however many files lack it, so the
    // warning built from it does not depend on the order of the files.
    missing.insert(row.missing_capabilities.begin(), row.missing_capabilities.end());
    QUOR_TRY(json::Value file, build_file(connection, row, warnings));
    files.push(std::move(file));
  }
  return files;
}

// "missing_capabilities:" and the capabilities joined by ","; nothing when
// none is missing.
std::optional<std::string> missing_capabilities_warning(const std::set<std::string>& missing) {
  if (missing.empty()) return std::nullopt;
  // The capabilities "imports" and "callSites" come out as
  // "missing_capabilities:callSites,imports", in the order of the set.
  std::string item = "missing_capabilities:";
  bool first = true;
  for (const std::string& m : missing) {
    if (!first) item += ',';
    first = false;
    item += m;
  }
  return item;
}

// The rows' common coverage, engine and language, with the parser warnings
// (a partial coverage named among them) sorted, each once.
json::Value parser_object(const std::vector<FactGraphFileRow>& rows, std::vector<std::string> parser_warnings) {
  const std::string coverage = common_coverage(rows);
  // Added whenever the common coverage falls short of "full", so a graph without rows carries
  // "parser_coverage:file_only".
  if (coverage != "full") parser_warnings.push_back("parser_coverage:" + coverage);
  // The sort has to come first, because std::unique removes only equal neighbours.
  std::sort(parser_warnings.begin(), parser_warnings.end());
  parser_warnings.erase(std::unique(parser_warnings.begin(), parser_warnings.end()), parser_warnings.end());
  json::Value parser = json::Value::object();
  parser.set("coverage", coverage);
  parser.set("engine", common_engine(rows));
  parser.set("language", common_language(rows));
  parser.set("warnings", json::array_of(parser_warnings));
  return parser;
}

// The latest build time of the rows, in milliseconds as text.
std::optional<std::string> latest_build_time(const std::vector<FactGraphFileRow>& rows) {
  if (rows.empty()) return std::nullopt;
  std::int64_t latest = rows[0].created_at_ms;
  for (const FactGraphFileRow& r : rows) latest = std::max(latest, r.created_at_ms);
  return std::to_string(latest);
}

}  // namespace

// Expects rows already filtered and limited; the path is used here only to fill the scope.
// Warnings are appended in a fixed order: those of each file, then the missing capabilities, then
// the mixed version, epoch and freshness ones.
support::Result<json::Value> build_graph(Connection& connection, const std::string& repo_root,
                                         const std::optional<std::string>& path,
                                         const std::vector<FactGraphFileRow>& rows,
                                         std::vector<std::string>& warnings) {
  std::set<std::string> missing;
  QUOR_TRY(json::Value files, export_files(connection, rows, missing, warnings));
  std::vector<std::string> parser_warnings;
  // The same text goes to both lists, since the report's warnings and the parser object's warnings
  // are separate. It is copied into the first and moved into the second, so the two pushes cannot
  // be swapped as they stand.
  if (std::optional<std::string> item = missing_capabilities_warning(missing)) {
    warnings.push_back(*item);
    parser_warnings.push_back(std::move(*item));
  }

  const std::string source_version = common_source_version(rows, warnings);
  const std::optional<std::string> epoch = common_epoch(rows, warnings);
  const std::string freshness = common_freshness(rows, warnings);
  // Needs the version and epoch settled above, as both are hashed into the graph ref when there is
  // more than one row or none.
  const GraphRefs refs_text = graph_refs(rows, source_version, epoch);

  std::optional<std::string> file_path = path;
  // A path the caller asked for wins, even when no row was found for it; otherwise a lone row
  // supplies its own.
  if (!file_path && rows.size() == 1) file_path = rows[0].path;
  // A content hash describes one file, so a graph of several files, or of none, carries no
  // "fileContentHash" in either its freshness or its scope.
  const std::optional<std::string> content_hash =
      rows.size() == 1 ? rows[0].file_content_hash : std::optional<std::string>();

  json::Value g = json::Value::object();
  g.set("files", std::move(files));
  g.set("freshness", freshness_object(content_hash, epoch, freshness));
  g.set("kind", kGraphKind);
  g.set("parser", parser_object(rows, std::move(parser_warnings)));
  json::Value provenance = json::Value::object();
  provenance.set("builtAt", optional_text(latest_build_time(rows)));
  provenance.set("source", kExportSource);
  provenance.set("sourceVersion", source_version);
  // Removes "builtAt" when there are no rows and thus no build time.
  g.set("provenance", without_nulls(provenance));
  json::Value refs = json::Value::object();
  refs.set("fileRef", refs_text.file_ref);
  refs.set("graphRef", refs_text.graph_ref);
  g.set("refs", std::move(refs));
  g.set("schemaVersion", 1);
  json::Value scope = json::Value::object();
  scope.set("fileContentHash", optional_text(content_hash));
  scope.set("fileEpoch", optional_text(epoch));
  scope.set("filePath", optional_text(file_path));
  scope.set("repoPath", repo_root);
  g.set("scope", without_nulls(scope));
  g.set("sourceVersion", source_version);
  return json::sorted_keys(std::move(g));
}

namespace {

// The stored file rows, by path, at most `limit` (only `path`'s when given).
support::Result<std::vector<FactGraphFileRow>> read_file_rows(Connection& connection,
                                                              const std::optional<std::string>& path,
                                                              std::int64_t limit) {
  std::vector<FactGraphFileRow> rows;
  // The limit is parameter 2 when a path is bound and parameter 1 otherwise, so each query text
  // must stay matched with its bind_all call below. Ordering by path before the limit means a
  // cut-off export holds the first paths in order, not an arbitrary choice.
  const std::string sql =
      std::string(kRowColumns) +
      (path ? R"sql(         FROM code_structure_fact_graph_files WHERE path = ?1 ORDER BY path ASC LIMIT ?2)sql"
            : R"sql(         FROM code_structure_fact_graph_files ORDER BY path ASC LIMIT ?1)sql");
  QUOR_TRY(Statement stmt, connection.prepare(sql));
  if (path) {
    QUOR_TRY_STATUS(stmt.bind_all(*path, limit));
  } else {
    QUOR_TRY_STATUS(stmt.bind_all(limit));
  }
  while (true) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    QUOR_TRY(FactGraphFileRow row, read_file_row(stmt));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Reads the summary, opens the index, checks that the tables exist, then counts, reads and
// assembles. A failure in any step wrapped in QUOR_TRY returns its error in place of a report,
// while absent tables or an unknown path still yield a report with a warning.
support::Result<json::Value> code_structure_fact_graph_sql(const std::filesystem::path& artifact_root,
                                                           const std::optional<std::string>& path,
                                                           std::uint64_t limit) {
  namespace artifacts = sql_index::artifacts;
  QUOR_TRY(sql_index::SqlSummary summary, artifacts::read_summary(artifact_root));
  QUOR_TRY(Connection connection, query::open_read_only_index(artifact_root));
  const sql_index::ReportBasis basis{artifacts::freshness_of_rows(connection, summary),
                                     artifacts::artifact_hashes_from_summary(artifact_root, summary), false};
  // Zero means the default of 500, and larger requests are cut to 1000. The cut is made on the
  // unsigned value before the cast, so a huge limit cannot turn negative.
  const std::int64_t effective = limit == 0 ? 500 : static_cast<std::int64_t>(std::min<std::uint64_t>(limit, 1000));

  std::vector<std::string> warnings = {"fact_graph_export:read_only_no_authority"};
  json::Value graph;
  QUOR_TRY(std::int64_t tables,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('code_structure_fact_graph_files', 'code_structure_facts', 'code_structure_relationship_facts'))sql"));
  // All three tables are required. The check comes before the queries below because preparing a
  // statement on an absent table is an error in SQLite, which would end the call instead of giving
  // an empty graph.
  if (tables != 3) {
    // Must be pushed before the graph is built, because missing_tables_graph copies the list as it
    // stands into its parser warnings.
    warnings.push_back("missing_capability:code_structure_fact_graph_tables");
    graph = json::sorted_keys(missing_tables_graph(summary, path, warnings));
  } else {
    std::int64_t total = 0;
    if (path) {
      QUOR_TRY(total, connection.query_int64(R"sql(SELECT COUNT(*) FROM code_structure_fact_graph_files WHERE path = ?1)sql",
                                             *path));
    } else {
      QUOR_TRY(total, connection.query_int64(R"sql(SELECT COUNT(*) FROM code_structure_fact_graph_files)sql"));
    }
    QUOR_TRY(std::vector<FactGraphFileRow> rows, read_file_rows(connection, path, effective));
    // The limit is at least 1 by now, so an empty result means that no row has this path. The
    // graph is still built, with an empty file list.
    if (path && rows.empty()) warnings.push_back("fact_graph_file_not_found:" + *path);
    // With 1200 stored files and a limit of 0, 500 rows are read and the warning is
    // "truncated:files:1200->500".
    if (total > static_cast<std::int64_t>(rows.size())) {
      warnings.push_back("truncated:files:" + std::to_string(total) + "->" + std::to_string(rows.size()));
    }
    QUOR_TRY(graph, build_graph(connection, summary.repo_root_real_path, path, rows, warnings));
  }

  // Keys sorted below, so the basis run may stand anywhere.
  json::Value report = json::Value::object();
  json::append_record(report, basis, sql_index::report_basis_fields());
  // This is the exporter's own version, whatever the rows say; the version found in the rows
  // stands inside the graph as "sourceVersion".
  report.set("contractVersion", kSourceVersion);
  report.set("graph", std::move(graph));
  report.set("localArtifactWrites", false);
  report.set("noAuthority", true);
  report.set("op", "code_structure_fact_graph");
  report.set("partial", true);
  report.set("sourceProjection", "persisted_sql_fact_graph_tables");
  // The list is complete only after build_graph has run, since it appends to the same vector, so
  // it is copied into the report here and not earlier.
  report.set("warnings", json::array_of(warnings));
  return json::sorted_keys(std::move(report));
}

}  // namespace fact_graph
