// The fact-graph builder.
//
// A file build deletes the file's three kinds of rows, reads its `files`
// row, and derives, in a fixed order, the symbol and signature facts, the
// export relationships, the import facts with their imports and references
// relationships, the call sites with their calls relationships, and copies
// of the file's other edges. Every list order comes from an ORDER BY, so two
// builds of unchanged rows write the same rows. JSON texts are compact with
// sorted keys.
//
// Refs are 32-bit hashes over the whole table, so two files can derive the
// same ref. The row then belongs to the byte-smaller path whatever order the
// files are written in (a build in path order and a later patch agree), and
// each such collision is counted. Equal refs inside one file merge, the later
// row replacing the earlier as a plain INSERT OR REPLACE would.
//
// Shaped for the epoch run over every file: one node-ref map for the run,
// statements cached on the connection, and the collision checks only run
// when an insert meets an existing ref.
#include "fact_graph/fact_graph.h"

#include <cassert>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "fact_graph/enum_source.h"
#include "graph/utilities.h"
#include "query/neighbor_queries.h"
#include "sql_index/artifacts.h"
#include "support/text.h"

namespace fact_graph {

namespace json = support::json;
namespace columns = query::columns;
using sql_index::Connection;
using sql_index::Statement;

// A 32-bit FNV-1a hash over the parts joined by NUL bytes, written as eight hex digits. The
// separator keeps {"ab", "c"} and {"a", "bc"} apart. Stored refs depend on this exact byte
// sequence, so a change here changes the refs built from it.
std::string ref_hash(std::span<const std::string_view> parts) {
  std::uint32_t h = 0x811c9dc5u;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) h *= 0x01000193u;  // the NUL separator: XOR with 0 leaves h
    first = false;
    // Read as unsigned so that bytes from 0x80 up are not sign-extended before the XOR.
    for (unsigned char c : part) {
      h ^= c;
      h *= 0x01000193u;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  // Fills from the right, lowest four bits first, so leading zeros stay: 0x1a gives "0000001a".
  for (int i = 7; i >= 0; --i) {
    out[i] = kHex[h & 0xf];
    h >>= 4;
  }
  return out;
}

// The span points into the initializer list, which lives until the call has returned.
std::string ref_hash(std::initializer_list<std::string_view> parts) {
  return ref_hash(std::span<const std::string_view>(parts.begin(), parts.size()));
}

// The ref follows the content, so an edited file gets a new one. With no content hash the epoch
// hash takes its place, and the ref then changes with the epoch.
std::string file_ref(std::string_view path, std::string_view content_hash, std::string_view source_epoch_hash) {
  return "file:" + ref_hash({path, content_hash.empty() ? source_epoch_hash : content_hash});
}

// kSourceVersion is part of the hash, so a new builder version yields new graph refs for unchanged
// files.
std::string graph_ref(std::string_view file_ref) { return "graph:" + ref_hash({kSourceVersion, file_ref}); }

std::string node_ref(std::string_view stable_key) { return "node:" + ref_hash({stable_key}); }

// Two facts of one file with the same kind and key text get the same ref, and write_row() then
// merges them. The key text chosen by each caller therefore decides what counts as the same fact.
std::string build_fact_ref(std::string_view file_ref, std::string_view fact_kind, std::string_view key_text) {
  return "fact:" + ref_hash({file_ref, fact_kind, key_text});
}

std::string build_relationship_ref(std::string_view file_ref, std::string_view kind, std::string_view source_ref,
                                   const std::optional<std::string>& target_ref,
                                   const std::optional<std::string>& fallback, std::optional<std::int64_t> line,
                                   std::string_view discriminator) {
  std::string_view target = target_ref ? std::string_view(*target_ref)
                            : fallback ? std::string_view(*fallback)
                                       : std::string_view();
  const std::string line_text = line ? std::to_string(*line) : std::string();
  return "rel:" + ref_hash({file_ref, kind, source_ref, target, line_text, discriminator});
}

// A node that is a symbol of the file being built is named by its symbol fact; another loaded node
// gets its node ref, and an unknown one gets nothing. The symbol map has to be filled before
// relationships are drafted, or local symbols would come out as node refs.
std::optional<std::string> ref_for_node(std::int64_t node_id, const NodeRefMap& nodes, const SymbolFactMap& symbols) {
  if (auto s = symbols.find(node_id); s != symbols.end()) return s->second;
  if (auto n = nodes.find(node_id); n != nodes.end()) return node_ref(n->second.stable_key);
  return std::nullopt;
}

std::string relationship_provenance_with_subtype(std::string_view base_provenance, std::string_view freshness,
                                                 std::string_view source_table, std::string_view subtype) {
  auto parsed = json::parse(base_provenance);
  // A base that does not parse is replaced by an empty object; one that parses to something other
  // than an object is returned in compact form without the three keys.
  json::Value v = parsed.ok() ? std::move(parsed).value() : json::Value::object();
  if (v.is_object()) {
    v.set("freshness", freshness);
    v.set("sourceTable", source_table);
    v.set("relationshipSubtype", subtype);
  }
  return json::compact_json(v);
}

// Accepts one optional sign followed by digits and nothing else: "12" and "+7" read, while "",
// "-", " 12" and "12a" give nothing.
std::optional<std::int64_t> parse_source_line(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number so that INT64_MIN reads.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before the multiplication so that it cannot overflow. With value at
    // -922337203685477580, a further digit 8 still fits and gives INT64_MIN, while a 9 would go
    // below it and gives nothing.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is refused
  // instead of being negated.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

// Counts the drafts, before write_row() merges equal refs or gives one up to another file, so the
// numbers can be higher than the rows stored. Two symbols and one call relationship give symbols
// 2, factsTotal 2, relationships.calls 1 and relationshipsTotal 1.
json::Value count_facts_and_relationships(std::span<const FactDraft> facts,
                                          std::span<const RelationshipDraft> relationships) {
  std::map<std::string, std::int64_t> counts;
  for (const FactDraft& f : facts) ++counts[f.fact_kind];
  // emplace leaves a count that already exists alone and adds a zero for the kinds that had no
  // fact.
  for (std::string_view kind : kCountedOnlyKinds) counts.emplace(std::string(kind), 0);
  counts["factsTotal"] = static_cast<std::int64_t>(facts.size());
  counts["relationshipsTotal"] = static_cast<std::int64_t>(relationships.size());
  for (const RelationshipDraft& r : relationships) ++counts["relationships." + r.kind];
  json::Value v = json::Value::object();
  for (auto& [key, n] : counts) v.set(key, n);
  return v;
}

// Unlike count_facts_and_relationships(), this has no zero entries and no totals: a kind without
// facts is simply absent.
json::Value count_emitted_facts(std::span<const FactDraft> facts) {
  std::map<std::string, std::int64_t> counts;
  for (const FactDraft& f : facts) ++counts[f.fact_kind];
  json::Value v = json::Value::object();
  for (auto& [key, n] : counts) v.set(key, n);
  return v;
}

namespace {

// The stored text of a payload. Payloads are assembled with their keys in
// ascending order and no repeats, so their compact text is already the
// compact_json form; this skips the sorting copy on the build's hot path.
std::string stored_json(const json::Value& payload) {
  // Checked only in builds with assertions on. Elsewhere a payload whose keys were set out of
  // order would be stored that way, so new payload keys must go in at their sorted place.
  assert(json::to_compact(payload) == json::compact_json(payload));
  return json::to_compact(payload);
}

// Absent text becomes a default-made value, so the key is still set in the payload.
json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}
json::Value optional_int_value(std::optional<std::int64_t> n) { return n ? json::Value(*n) : json::Value(); }

// ---- node refs -------------------------------------------------------------

support::Status read_node_refs(Statement& stmt, NodeRefMap& nodes) {
  // Expects the columns node id, stable key and display name in this order; both loaders below
  // select them so.
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    QUOR_TRY(std::int64_t id, columns::required_integer(stmt, 0));
    QUOR_TRY(std::string key, columns::required_text(stmt, 1));
    QUOR_TRY(std::string name, columns::required_text(stmt, 2));
    nodes.insert_or_assign(id, NodeRef{std::move(key), std::move(name)});
  }
  return {};
}

// ---- one file's working state ----------------------------------------------

struct FileRow {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<std::string> language;
  std::string parse_status;
  std::string content_hash;
};

// Filled in a fixed order: build_file() sets the refs, freshness and base provenance, then the
// collect functions append drafts that write_drafts() stores. `epoch` is a view and `nodes` a
// reference, so the caller's objects must outlive the build.
struct FileBuild {
  Connection& connection;
  std::int64_t file_id;
  std::string_view epoch;
  const NodeRefMap& nodes;
  FileRow file;
  std::string file_ref;
  std::string freshness;
  std::string base_provenance;
  SymbolFactMap symbol_facts;
  std::vector<FactDraft> facts;
  std::vector<RelationshipDraft> relationships;
  // For the enum pass: the file's enum symbols and its import `as` names.
  struct EnumSymbol {
    std::int64_t start_line;
    std::int64_t end_line;
  };
  std::vector<EnumSymbol> enums;
  std::vector<std::pair<std::string, std::string>> import_aliases;  // local, imported

  // Null when the node was not loaded, which callers turn into an absent name or a fallback.
  const NodeRef* node(std::int64_t id) const {
    auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : &found->second;
  }
  std::optional<std::string> ref_of(std::int64_t id) const { return ref_for_node(id, nodes, symbol_facts); }
  std::optional<std::string> display_name(std::int64_t id) const {
    const NodeRef* n = node(id);
    return n ? std::optional<std::string>(n->display_name) : std::nullopt;
  }
  // A file has a handful of distinct provenance texts: each is made once.
  std::map<std::string, std::string, std::less<>> provenances;
  // Builds a text on first use and returns the stored one afterwards. The reference stays valid as
  // entries are added because std::map does not move its nodes. base_provenance must be set before
  // the first call, since texts already made are not rebuilt.
  const std::string& provenance(std::string_view freshness_value, std::string_view table, std::string_view subtype) {
    std::string key;
    key.reserve(freshness_value.size() + table.size() + subtype.size() + 2);
    // The NUL bytes between the parts keep two triples with the same joined letters from sharing
    // an entry.
    key.append(freshness_value).append(1, '\0').append(table).append(1, '\0').append(subtype);
    auto found = provenances.find(key);
    if (found == provenances.end()) {
      found = provenances
                  .emplace(std::move(key),
                           relationship_provenance_with_subtype(base_provenance, freshness_value, table, subtype))
                  .first;
    }
    return found->second;
  }
};

// Gets the connection's cached statement for the text and binds the file id as ?1, so the SQL
// passed in must take that single parameter.
support::Result<Statement*> cached(Connection& connection, const char* sql, std::int64_t file_id) {
  QUOR_TRY(Statement * stmt, connection.prepare_cached(sql));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  return stmt;
}

// Decides which symbols get a second, "functionSignatures" fact.
bool is_signature_kind(std::string_view kind) {
  return kind == "function" || kind == "method" || kind == "constructor";
}

// One row of the file's symbols query.
struct SymbolRow {
  std::int64_t node_id = 0;
  std::string stable_key;
  std::string name;
  std::optional<std::string> qualified;
  std::optional<std::string> signature;
  std::string kind;
  std::optional<std::string> language;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
};

// Reads by position, so the column numbers must follow the SELECT in collect_symbol_facts().
support::Result<SymbolRow> read_symbol_row(Statement& stmt) {
  SymbolRow row;
  QUOR_TRY(row.node_id, columns::required_integer(stmt, 0));
  QUOR_TRY(row.stable_key, columns::required_text(stmt, 1));
  QUOR_TRY(row.name, columns::required_text(stmt, 2));
  QUOR_TRY(row.qualified, columns::optional_text(stmt, 3));
  QUOR_TRY(row.signature, columns::optional_text(stmt, 4));
  QUOR_TRY(row.kind, columns::required_text(stmt, 5));
  QUOR_TRY(row.language, columns::optional_text(stmt, 6));
  QUOR_TRY(row.start_line, columns::required_integer(stmt, 7));
  QUOR_TRY(row.end_line, columns::required_integer(stmt, 8));
  return row;
}

// The symbol's fact, remembered by node; a class whose signature reads as
// an enum also records its line span.
void add_symbol_fact(FileBuild& b, const SymbolRow& r) {
  // Keys are set in ascending order, as stored_json() requires.
  json::Value payload = json::Value::object();
  payload.set("endLine", r.end_line);
  payload.set("kind", r.kind);
  payload.set("language", optional_text_value(r.language));
  payload.set("line", r.start_line);
  payload.set("name", r.name);
  // This is the node's stable key itself, not the hashed "node:" ref.
  payload.set("nodeRef", r.stable_key);
  payload.set("qualifiedName", optional_text_value(r.qualified));
  payload.set("signature", optional_text_value(r.signature));
  payload.set("sourceEpochHash", b.epoch);
  // The key is kind, name and start line, for instance "function:run:12". Two symbols that agree
  // in all three share a ref, and the later one in query order replaces the earlier.
  FactDraft fact{build_fact_ref(b.file_ref, "symbols", r.kind + ":" + r.name + ":" + std::to_string(r.start_line)),
                 "symbols",
                 r.name,
                 r.kind,
                 r.start_line,
                 stored_json(payload),
                 b.base_provenance};
  // Lets ref_of() answer with this fact for the node from here on. It must precede the push below,
  // which moves the ref away.
  b.symbol_facts.insert_or_assign(r.node_id, fact.fact_ref);
  b.facts.push_back(std::move(fact));
  // Enums are stored with the kind "class", so the signature text is what tells them apart. The
  // span is used later by collect_enum_facts().
  if (r.kind == "class" && r.signature && is_enum_signature(*r.signature)) {
    b.enums.push_back({r.start_line, r.end_line});
  }
}

// A function, method or constructor with a non-blank signature also gets
// a signature fact.
void add_signature_fact(FileBuild& b, const SymbolRow& r) {
  // A signature made of white space alone is treated like none.
  if (!is_signature_kind(r.kind) || !r.signature || support::trim_unicode(*r.signature).empty()) return;
  json::Value sig = json::Value::object();
  sig.set("functionName", r.name);
  sig.set("language", optional_text_value(r.language));
  sig.set("line", r.start_line);
  sig.set("signature", *r.signature);
  sig.set("sourceEpochHash", b.epoch);
  // The key has no line in it, so two functions of the file with the same name and signature share
  // one ref and end up as one row.
  b.facts.push_back(FactDraft{build_fact_ref(b.file_ref, "functionSignatures", r.name + ":" + *r.signature),
                              "functionSignatures", r.name, r.kind, r.start_line, stored_json(sig),
                              b.base_provenance});
}

support::Status collect_symbol_facts(FileBuild& b) {
  // node_id settles ties of line and name, which makes the order total; when two drafts share a
  // ref, the order decides which one remains.
  QUOR_TRY(Statement * stmt,
           cached(b.connection,
                  R"sql(SELECT s.node_id, n.stable_key, s.name, s.qualified_name, s.signature, s.kind, s.language, s.start_line, s.end_line
         FROM symbols s JOIN nodes n ON n.node_id = s.node_id
         WHERE s.file_id = ?1
         ORDER BY s.start_line ASC, s.name ASC, s.node_id ASC)sql",
                  b.file_id));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    QUOR_TRY(const SymbolRow symbol, read_symbol_row(*stmt));
    add_symbol_fact(b, symbol);
    add_signature_fact(b, symbol);
  }
  return {};
}

support::Status collect_exports(FileBuild& b) {
  // Drafts one "exports" relationship per row, from the file to the exported node.
  QUOR_TRY(Statement * stmt, cached(b.connection,
                                    R"sql(SELECT export_id, node_id, export_name, export_kind, source_line
         FROM export_symbols WHERE file_id = ?1
         ORDER BY source_line ASC, export_name ASC)sql",
                                    b.file_id));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    QUOR_TRY(std::int64_t export_id, columns::required_integer(*stmt, 0));
    QUOR_TRY(std::int64_t node_id, columns::required_integer(*stmt, 1));
    QUOR_TRY(std::string export_name, columns::required_text(*stmt, 2));
    QUOR_TRY(std::string export_kind, columns::required_text(*stmt, 3));
    QUOR_TRY(std::int64_t line, columns::required_integer(*stmt, 4));
    // A symbol of this file resolves to its fact, a loaded node from elsewhere to its node ref. If
    // neither is known the target stays empty and the export name stands in for it in the hash.
    std::optional<std::string> target = b.ref_of(node_id);
    RelationshipDraft r;
    // The export id keeps two exports apart that share name, target and line.
    r.relationship_ref = build_relationship_ref(b.file_ref, "exports", b.file_ref, target, export_name, line,
                                                std::to_string(export_id));
    r.kind = "exports";
    r.source_ref = b.file_ref;
    r.target_ref = std::move(target);
    r.source_name = b.file.path;
    r.target_name = export_name;
    r.line = line;
    r.provenance_json = b.provenance(b.freshness, export_kind, export_kind);
    b.relationships.push_back(std::move(r));
  }
  return {};
}

// One row of the file's import refs.
struct ImportRow {
  std::int64_t import_id = 0;
  std::optional<std::int64_t> source_node;
  std::string module;
  std::optional<std::string> imported;
  std::optional<std::string> local;
  std::int64_t type_only = 0;
  std::optional<std::int64_t> resolved_node;
  std::int64_t line = 0;
};

// Reads by position, matching the SELECT in collect_imports(). The two node ids may be NULL, so
// they are read as optionals; the other integers are required.
support::Result<ImportRow> read_import_row(Statement& stmt) {
  ImportRow r;
  QUOR_TRY(r.import_id, columns::required_integer(stmt, 0));
  r.source_node = stmt.column_optional_int64(1);
  QUOR_TRY(r.module, columns::required_text(stmt, 2));
  QUOR_TRY(r.imported, columns::optional_text(stmt, 3));
  QUOR_TRY(r.local, columns::optional_text(stmt, 4));
  QUOR_TRY(r.type_only, columns::required_integer(stmt, 5));
  r.resolved_node = stmt.column_optional_int64(6);
  QUOR_TRY(r.line, columns::required_integer(stmt, 7));
  return r;
}

// The import's fact; returns its ref.
std::string add_import_fact(FileBuild& b, const ImportRow& r) {
  json::Value payload = json::Value::object();
  json::Value names = json::Value::array();
  // One row carries at most one imported name, so the array has one element or none.
  if (r.imported) names.push(*r.imported);
  payload.set("importedNames", std::move(names));
  payload.set("isTypeOnly", r.type_only != 0);
  payload.set("line", r.line);
  payload.set("localName", optional_text_value(r.local));
  payload.set("moduleSpecifier", r.module);
  payload.set("sourceEpochHash", b.epoch);
  // Remembered for collect_enum_facts(): an import of Color as C stores ("C", "Color"), so that
  // uses of C.Red can be recorded under Color. Equal names need no mapping.
  if (r.imported && r.local && *r.imported != *r.local) b.import_aliases.emplace_back(*r.local, *r.imported);
  // Absent names become empty text and the colons stay, as in "./a:Color:C:3" or "./a:::3". Enum
  // declarations build their key in this same shape.
  const std::string key =
      r.module + ":" + r.imported.value_or("") + ":" + r.local.value_or("") + ":" + std::to_string(r.line);
  std::string fact_ref = build_fact_ref(b.file_ref, "imports", key);
  b.facts.push_back(
      FactDraft{fact_ref, "imports", r.module, std::nullopt, r.line, stored_json(payload), b.base_provenance});
  return fact_ref;
}

// The import's two relationships: the importing node imports the module,
// and the import fact references the name it brings in.
void add_import_relationships(FileBuild& b, const ImportRow& r, const std::string& fact_ref) {
  // Either node may be absent from the row or not loaded; both cases end in an empty ref. The file
  // then stands in as the source.
  std::optional<std::string> source_ref = r.source_node ? b.ref_of(*r.source_node) : std::nullopt;
  std::optional<std::string> target_ref = r.resolved_node ? b.ref_of(*r.resolved_node) : std::nullopt;
  const std::string& provenance = b.provenance(b.freshness, "import_refs", "import_refs");

  RelationshipDraft imports;
  // The hash and the stored target differ for an unresolved import: the hash takes the bare module
  // name as its fallback, while the column below stores it with a "module:" prefix.
  imports.relationship_ref = build_relationship_ref(b.file_ref, "imports", source_ref.value_or(b.file_ref),
                                                    target_ref, r.module, r.line, std::to_string(r.import_id));
  imports.kind = "imports";
  imports.source_ref = source_ref.value_or(b.file_ref);
  imports.target_ref = target_ref ? *target_ref : "module:" + r.module;
  imports.source_name = r.source_node ? b.display_name(*r.source_node) : std::nullopt;
  imports.target_name = r.module;
  imports.line = r.line;
  imports.provenance_json = provenance;
  b.relationships.push_back(std::move(imports));

  // Takes the most specific name the row has: the imported name, else the local one, else the
  // module itself for an import that binds no name.
  const std::string referenced = r.imported ? *r.imported : r.local ? *r.local : r.module;
  RelationshipDraft references;
  // The source is the import fact, not the importing node. The "import:" prefix keeps this
  // discriminator from matching the bare import id used above.
  references.relationship_ref = build_relationship_ref(b.file_ref, "references", fact_ref, target_ref, referenced,
                                                       r.line, "import:" + std::to_string(r.import_id));
  references.kind = "references";
  references.source_ref = fact_ref;
  references.target_ref = std::move(target_ref);
  references.source_name = r.local;
  references.target_name = referenced;
  references.line = r.line;
  references.provenance_json = provenance;
  b.relationships.push_back(std::move(references));
}

support::Status collect_imports(FileBuild& b) {
  // import_id ends the ordering, so rows of the same line and module come in a fixed order.
  QUOR_TRY(Statement * stmt,
           cached(b.connection,
                  R"sql(SELECT import_id, source_node_id, module_specifier, imported_name, local_name, is_type_only, resolved_node_id, source_line
         FROM import_refs WHERE file_id = ?1
         ORDER BY source_line ASC, module_specifier ASC, import_id ASC)sql",
                  b.file_id));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    QUOR_TRY(const ImportRow r, read_import_row(*stmt));
    // The fact comes first because its ref is the source of the "references" relationship.
    const std::string fact_ref = add_import_fact(b, r);
    add_import_relationships(b, r, fact_ref);
  }
  return {};
}

support::Status collect_call_site_facts(FileBuild& b) {
  // The LEFT JOIN keeps calls that have no sourceLine property. They arrive with empty text, which
  // parse_source_line() turns into an absent line.
  QUOR_TRY(Statement * stmt,
           cached(b.connection,
                  R"sql(SELECT e.edge_id, e.from_node_id, e.to_node_id, COALESCE(ep.value, '')
         FROM edges e LEFT JOIN edge_properties ep ON ep.edge_id = e.edge_id AND ep.key = 'sourceLine'
         WHERE e.source_file_id = ?1 AND e.kind = 'calls'
         ORDER BY e.edge_id ASC)sql",
                  b.file_id));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    QUOR_TRY(std::int64_t edge_id, columns::required_integer(*stmt, 0));
    QUOR_TRY(std::int64_t from, columns::required_integer(*stmt, 1));
    QUOR_TRY(std::int64_t to, columns::required_integer(*stmt, 2));
    const std::optional<std::int64_t> line = parse_source_line(stmt->column_text(3));
    const std::optional<std::string> enclosing = b.display_name(from);
    // A callee whose node was not loaded still gets a fact and a relationship, under the name
    // "unknown".
    const std::string callee = b.display_name(to).value_or("unknown");

    json::Value payload = json::Value::object();
    payload.set("argumentsPreview", json::Value::array());
    payload.set("callee", callee);
    payload.set("enclosingFunction", optional_text_value(enclosing));
    payload.set("line", optional_int_value(line));
    payload.set("sourceEpochHash", b.epoch);
    // Two calls of the same function on one line from the same caller have the same key and share
    // a fact. Their relationships stay separate, because the edge id is part of that hash. An
    // absent line is keyed as 0.
    const std::string key = enclosing.value_or("") + ":" + callee + ":" + std::to_string(line.value_or(0));
    b.facts.push_back(FactDraft{build_fact_ref(b.file_ref, "callSites", key), "callSites", callee, std::nullopt,
                                line, stored_json(payload), b.base_provenance});

    std::optional<std::string> source_ref = b.ref_of(from);
    std::optional<std::string> target_ref = b.ref_of(to);
    RelationshipDraft r;
    r.source_ref = source_ref.value_or(b.file_ref);
    // Uses the source_ref assigned just above, so the two statements cannot be swapped.
    r.relationship_ref = build_relationship_ref(b.file_ref, "calls", r.source_ref, target_ref, callee, line,
                                                std::to_string(edge_id));
    r.kind = "calls";
    r.target_ref = std::move(target_ref);
    r.source_name = enclosing;
    r.target_name = callee;
    r.line = line;
    r.provenance_json = b.provenance("fresh", "edges.calls", "edges.calls");
    b.relationships.push_back(std::move(r));
  }
  return {};
}

bool is_ts_js_language(const std::optional<std::string>& language) {
  return language && (*language == "typescript" || *language == "tsx" || *language == "javascript" ||
                      *language == "jsx");
}

// Enum declarations and member uses, read from the file's text when it
// still has the indexed content. A declaration is an `imports` fact whose
// module specifier is the declaration's block text (the form the dead-code
// analysis reads); each distinct `Enum.Member` use is a `references`
// relationship named by that text. A file that cannot be read, or that
// changed since it was indexed, gets neither.
support::Status collect_enum_facts(FileBuild& b, const EnumContext& context) {
  // Does nothing for other languages, for an index without enums, or when no repository root is
  // known to find the file under.
  if (!is_ts_js_language(b.file.language) || context.enum_names.empty() || !context.repo_root) return {};
  auto read = graph::read_file_bytes(*context.repo_root / b.file.path);
  // The stored line spans fit only the text that was indexed. With a changed file they could cut
  // out the wrong lines, so a different hash ends the pass without an error.
  if (!read.ok() || graph::content_hash(*read) != b.file.content_hash) return {};
  const std::string& source = *read;

  for (const FileBuild::EnumSymbol& e : b.enums) {
    std::optional<enum_source::EnumBlock> block = enum_source::enum_block(source, e.start_line, e.end_line);
    if (!block) continue;
    // The fact's name is the header without its brace: "export enum Color {" becomes "export enum
    // Color".
    std::string name = block->header;
    if (name.ends_with('{')) name.pop_back();
    name = std::string(support::trim_unicode(name));
    json::Value payload = json::Value::object();
    payload.set("importedNames", json::Value::array());
    payload.set("isTypeOnly", false);
    payload.set("line", e.start_line);
    payload.set("localName", json::Value());
    payload.set("moduleSpecifier", block->text);
    payload.set("sourceEpochHash", b.epoch);
    // The three colons are what add_import_fact() would produce for a row with neither an imported
    // nor a local name.
    const std::string key = block->text + ":::" + std::to_string(e.start_line);
    b.facts.push_back(FactDraft{build_fact_ref(b.file_ref, "imports", key), "imports", std::move(name),
                                std::nullopt, e.start_line, stored_json(payload), b.base_provenance});
  }

  std::map<std::string, std::string, std::less<>> aliases;
  for (const auto& [local, imported] : b.import_aliases) {
    // Keeps only renames of names known as enums, so other imports do not enter the scan. If a
    // local name occurs twice, the first entry stays.
    if (context.enum_names.contains(imported)) aliases.emplace(local, imported);
  }
  for (const auto& [use, line] : enum_source::member_uses(source, context.enum_names, aliases)) {
    RelationshipDraft r;
    r.kind = "references";
    r.source_ref = b.file_ref;
    r.source_name = b.file.path;
    r.target_name = use;
    r.line = line;
    // There is no target ref; the use itself, such as "Color.Red", is the fallback in the hash.
    // The "enum_member:" prefix separates these rows from the references drafted for imports and
    // edges.
    r.relationship_ref =
        build_relationship_ref(b.file_ref, "references", b.file_ref, std::nullopt, use, line, "enum_member:" + use);
    r.provenance_json = b.provenance(b.freshness, "source_text", "enum_member");
    b.relationships.push_back(std::move(r));
  }
  return {};
}

// Folds six edge kinds into three relationship kinds. The original kind is not lost:
// collect_edge_relationships() puts it in the discriminator and in the provenance subtype, so
// "defines" is stored as "contains" with the subtype "defines".
std::string_view mapped_edge_kind(std::string_view kind) {
  if (kind == "contains" || kind == "defines") return "contains";
  if (kind == "imports") return "imports";
  return "references";  // references, tests, documents
}

support::Status collect_edge_relationships(FileBuild& b) {
  // "calls" is left out of the list because collect_call_site_facts() has already drafted those
  // edges. A new edge kind has to be named here to be copied at all.
  QUOR_TRY(Statement * stmt,
           cached(b.connection,
                  R"sql(SELECT e.edge_id, e.stable_key, e.from_node_id, e.to_node_id, e.kind, COALESCE(ep.value, '')
         FROM edges e LEFT JOIN edge_properties ep ON ep.edge_id = e.edge_id AND ep.key = 'sourceLine'
         WHERE e.source_file_id = ?1 AND e.kind IN ('contains', 'defines', 'imports', 'references', 'tests', 'documents')
         ORDER BY e.kind ASC, e.edge_id ASC)sql",
                  b.file_id));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    QUOR_TRY(std::int64_t edge_id, columns::required_integer(*stmt, 0));
    QUOR_TRY(std::string stable_key, columns::required_text(*stmt, 1));
    QUOR_TRY(std::int64_t from, columns::required_integer(*stmt, 2));
    QUOR_TRY(std::int64_t to, columns::required_integer(*stmt, 3));
    QUOR_TRY(std::string kind, columns::required_text(*stmt, 4));
    const std::optional<std::int64_t> line = parse_source_line(stmt->column_text(5));
    RelationshipDraft r;
    r.kind = std::string(mapped_edge_kind(kind));
    // An unknown source falls back to the file, while an unknown target stays empty.
    r.source_ref = b.ref_of(from).value_or(b.file_ref);
    r.target_ref = b.ref_of(to);
    r.source_name = b.display_name(from);
    r.target_name = b.display_name(to);
    r.line = line;
    // Built after the other fields because it hashes the mapped kind, both refs, the target name
    // and the line.
    r.relationship_ref =
        build_relationship_ref(b.file_ref, r.kind, r.source_ref, r.target_ref, r.target_name.value_or(""), line,
                               std::to_string(edge_id) + ":" + stable_key + ":" + kind);
    r.provenance_json = b.provenance(b.freshness, "edges", kind);
    b.relationships.push_back(std::move(r));
  }
  return {};
}

// ---- writing, with refs kept by the byte-smaller path ------------------------

// Whether the row now holding `ref` stays with its owner: true when that
// owner's path is byte-smaller than `path`. A row whose file is gone yields.
support::Result<bool> holder_keeps(Connection& connection, const char* holder_sql, const std::string& ref,
                                   const std::string& path) {
  // Looks up the path of the file that owns the row. If "a/x.ts" holds the ref, it keeps it
  // against "b/y.ts"; the other way round it gives it up. A NULL path, from a file that no longer
  // exists, gives it up too.
  QUOR_TRY(Statement * stmt, connection.prepare_cached(holder_sql));
  QUOR_TRY_STATUS(stmt->bind_all(ref));
  QUOR_TRY(bool row, stmt->step());
  bool keeps = false;
  // The comparison is done before the reset, while the column's text is still readable.
  if (row && !stmt->column_is_null(0)) keeps = stmt->column_text(0) < path;
  QUOR_TRY_STATUS(stmt->reset());
  return keeps;
}

// Runs the insert of one row. `owned` remembers, per ref of this file,
// whether the file holds it: a later row of the same ref replaces the held
// one and is dropped with a lost one.
template <class Bind>
support::Status write_row(Connection& connection, const char* insert_new, const char* insert_replace,
                          const char* holder_sql, const std::string& ref, const std::string& path,
                          std::unordered_map<std::string, bool>& owned, BuildStats& stats, Bind&& bind) {
  // Prepares, binds, runs and resets one statement, so that the same cached statement can be used
  // for the next row.
  auto run = [&](const char* sql) -> support::Status {
    QUOR_TRY(Statement * stmt, connection.prepare_cached(sql));
    QUOR_TRY_STATUS(bind(*stmt));
    QUOR_TRY_STATUS(stmt->run());
    return stmt->reset();
  };
  // A ref this file has met before is settled already. If the file holds it, the later row
  // replaces the earlier; if another file kept it, the row is dropped without a new count or
  // lookup.
  auto seen = owned.find(ref);
  if (seen != owned.end()) {
    if (seen->second) return run(insert_replace);
    return {};
  }
  // clear_file_facts() has removed this file's old rows, so a conflict on the first meeting can
  // only come from a row of another file.
  QUOR_TRY_STATUS(run(insert_new));
  // The insert does nothing on a conflict, and zero changes is how that shows. It must be read
  // before another write on the connection resets the number.
  if (connection.changes() > 0) {
    owned.emplace(ref, true);
    return {};
  }
  // Counted once per ref and file, because `owned` answers for the rows that follow. Say "b/y.ts"
  // meets a ref of "a/x.ts": one collision is counted, the holder keeps the row, and further rows
  // of "b/y.ts" with that ref are skipped.
  ++stats.collisions;
  QUOR_TRY(bool keeps, holder_keeps(connection, holder_sql, ref, path));
  owned.emplace(ref, !keeps);
  if (!keeps) return run(insert_replace);
  return {};
}

// Both insert statements share one column list, so their parameter numbers mean the same and one
// bind function serves the two.
#define QUOR_FACT_COLUMNS \
  R"sql(code_structure_facts(fact_ref, file_id, fact_kind, name, symbol_kind, line, payload_json, provenance_json))sql"
constexpr const char* kInsertFactNew = R"sql(INSERT INTO )sql" QUOR_FACT_COLUMNS
                                       R"sql(
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
ON CONFLICT(fact_ref) DO NOTHING)sql";
constexpr const char* kInsertFactReplace = R"sql(INSERT OR REPLACE INTO )sql" QUOR_FACT_COLUMNS
                                               R"sql(
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8))sql";
// The LEFT JOIN returns a row with a NULL path when the owning file is gone, which holder_keeps()
// reads as giving way.
constexpr const char* kFactHolder =
    R"sql(SELECT f.path FROM code_structure_facts c LEFT JOIN files f ON f.file_id = c.file_id WHERE c.fact_ref = ?1)sql";
#undef QUOR_FACT_COLUMNS

// Shared by the two relationship inserts for the same reason; the order must match the bind_all
// call in write_drafts().
#define QUOR_REL_COLUMNS                                                                                            \
  R"sql(code_structure_relationship_facts(relationship_ref, file_id, kind, source_ref, target_ref, source_name, )sql" \
  R"sql(target_name, line, freshness_status, provenance_json))sql"
constexpr const char* kInsertRelNew = R"sql(INSERT INTO )sql" QUOR_REL_COLUMNS
                                      R"sql(
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
ON CONFLICT(relationship_ref) DO NOTHING)sql";
constexpr const char* kInsertRelReplace = R"sql(INSERT OR REPLACE INTO )sql" QUOR_REL_COLUMNS
                                          R"sql(
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))sql";
constexpr const char* kRelHolder = R"sql(SELECT f.path FROM code_structure_relationship_facts c LEFT JOIN files f ON f.file_id = c.file_id
WHERE c.relationship_ref = ?1)sql";
#undef QUOR_REL_COLUMNS

// Fifteen parameters, bound by position in build_file(); a column added here needs its value at
// the same place there.
constexpr const char* kInsertFile = R"sql(INSERT OR REPLACE INTO code_structure_fact_graph_files(file_id, path, file_ref, graph_ref, source_version, language, parser_engine, parser_coverage, freshness_status, file_content_hash, source_epoch_hash, fact_counts_json, emitted_fact_counts_json, missing_capabilities_json, created_at_ms)
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15))sql";

// Lists as missing the very kinds that count_facts_and_relationships() reports with a zero when no
// fact was drafted.
std::string missing_capabilities_text() {
  json::Value list = json::Value::array();
  for (std::string_view kind : kCountedOnlyKinds) list.push(kind);
  return json::to_compact(list);
}

// KiB, as SQLite reads a negative cache size.
constexpr std::int64_t kEpochCacheSize = -262144;

}  // namespace

// Reads the whole nodes table into memory, which pays off when many files are built with the one
// map. For a single file load_node_refs_for_file() reads far fewer rows.
support::Result<NodeRefMap> load_node_refs(Connection& connection) {
  QUOR_TRY(Statement stmt, connection.prepare(R"sql(SELECT node_id, stable_key, display_name FROM nodes)sql"));
  NodeRefMap nodes;
  QUOR_TRY_STATUS(read_node_refs(stmt, nodes));
  return nodes;
}

support::Result<NodeRefMap> load_node_refs_for_file(Connection& connection, std::int64_t file_id) {
  // Each arm seeks the file's rows by an index, each node by its key.
  QUOR_TRY(Statement * stmt,
           cached(connection,
                  R"sql(SELECT node_id, stable_key, display_name FROM nodes WHERE node_id IN (
  SELECT node_id FROM export_symbols WHERE file_id = ?1
  UNION SELECT source_node_id FROM import_refs WHERE file_id = ?1
  UNION SELECT resolved_node_id FROM import_refs WHERE file_id = ?1
  UNION SELECT from_node_id FROM edges WHERE source_file_id = ?1
  UNION SELECT to_node_id FROM edges WHERE source_file_id = ?1))sql",
                  file_id));
  NodeRefMap nodes;
  // The status is held back until the cached statement has been reset, so a failed read does not
  // leave it open halfway through its rows.
  support::Status read = read_node_refs(*stmt, nodes);
  QUOR_TRY_STATUS(stmt->reset());
  QUOR_TRY_STATUS(read);
  return nodes;
}

bool is_enum_signature(std::string_view signature) {
  signature = support::trim_unicode(signature);
  // Each modifier is tried once in this order, which fits how the words are written: "export
  // declare const enum A" loses three prefixes and leaves "enum A".
  for (std::string_view modifier : {"export ", "declare ", "const "}) {
    if (signature.starts_with(modifier)) signature = support::trim_unicode(signature.substr(modifier.size()));
  }
  // The trailing blank keeps out names that merely begin with the word, such as "enumerate()".
  return signature.starts_with("enum ");
}

support::Result<EnumContext> load_enum_context(Connection& connection) {
  // Gathers what the enum pass needs beyond the file itself: the repository root and the names of
  // the enums in the index. One context can serve many files.
  EnumContext context;
  {
    QUOR_TRY(std::optional<sql_index::artifacts::StoredSourceEpoch> newest,
             sql_index::artifacts::newest_source_epoch(connection));
    // Without a stored root repo_root stays unset, and collect_enum_facts() then skips its work.
    if (newest && newest->repo_root_real_path && !newest->repo_root_real_path->empty()) {
      context.repo_root = *newest->repo_root_real_path;
    }
  }
  // The LIKE is a coarse filter that also lets through a class with the word somewhere in its
  // signature; is_enum_signature() below makes the decision.
  QUOR_TRY(Statement stmt, connection.prepare(R"sql(SELECT DISTINCT name, signature, language FROM symbols
WHERE kind = 'class' AND signature LIKE '%enum %')sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    if (stmt.column_is_null(1) || !is_enum_signature(stmt.column_text(1))) continue;
    if (!is_ts_js_language(stmt.column_optional_text(2))) continue;
    context.enum_names.insert(stmt.column_text(0));
  }
  return context;
}

namespace {

// Declared ahead of its definition because the public function that follows calls it.
support::Status build_file(Connection& connection, std::int64_t file_id, std::string_view source_epoch_hash,
                           std::int64_t created_at_ms, const NodeRefMap& nodes, BuildStats& stats,
                           const EnumContext* enum_context);

}  // namespace

support::Status materialize_code_structure_fact_graph_for_file_with_node_refs(
    Connection& connection, std::int64_t file_id, std::string_view source_epoch_hash, std::int64_t created_at_ms,
    const NodeRefMap& nodes, BuildStats& stats) {
  // The null context makes build_file() load one for a TypeScript or JavaScript file. The epoch
  // run passes its own instead, to avoid that query per file.
  return build_file(connection, file_id, source_epoch_hash, created_at_ms, nodes, stats, nullptr);
}

namespace {

// Removes the file's rows from the three fact-graph tables.
support::Status clear_file_facts(Connection& connection, std::int64_t file_id) {
  // The three deletes together leave no row of the file, which write_row() relies on when it takes
  // a conflict for another file's row.
  static constexpr const char* kDeletes[] = {
      R"sql(DELETE FROM code_structure_relationship_facts WHERE file_id = ?1)sql",
      R"sql(DELETE FROM code_structure_facts WHERE file_id = ?1)sql",
      R"sql(DELETE FROM code_structure_fact_graph_files WHERE file_id = ?1)sql",
  };
  for (const char* sql : kDeletes) {
    QUOR_TRY(Statement * stmt, cached(connection, sql, file_id));
    QUOR_TRY_STATUS(stmt->run());
    QUOR_TRY_STATUS(stmt->reset());
  }
  return {};
}

// The file's row; false when the file is gone.
support::Result<bool> read_file_row(Connection& connection, std::int64_t file_id, FileRow& file) {
  QUOR_TRY(Statement * stmt, cached(connection,
                                    R"sql(SELECT file_id, path, language, parse_status, content_hash FROM files WHERE file_id = ?1)sql",
                                    file_id));
  QUOR_TRY(bool row, stmt->step());
  if (!row) {
    // A cached statement outlives this call, so it is reset on the way out here as well.
    QUOR_TRY_STATUS(stmt->reset());
    return false;
  }
  // Wrapped in a lambda so that a column error comes back as a status and the statement can be
  // reset before the error is returned.
  auto read = [&]() -> support::Status {
    QUOR_TRY(file.file_id, columns::required_integer(*stmt, 0));
    QUOR_TRY(file.path, columns::required_text(*stmt, 1));
    QUOR_TRY(file.language, columns::optional_text(*stmt, 2));
    QUOR_TRY(file.parse_status, columns::required_text(*stmt, 3));
    QUOR_TRY(file.content_hash, columns::required_text(*stmt, 4));
    return {};
  };
  support::Status status = read();
  QUOR_TRY_STATUS(stmt->reset());
  QUOR_TRY_STATUS(status);
  return true;
}

// Every fact and relationship of the file, drafted into `b`.
support::Status collect_file_facts(FileBuild& b, const EnumContext* enum_context) {
  // The order matters. Symbols come first because ref_of() uses their facts in the later passes,
  // and the enum pass needs both the spans noted with the symbols and the aliases noted with the
  // imports. When drafts share a ref, it also decides which comes later and wins.
  QUOR_TRY_STATUS(collect_symbol_facts(b));
  QUOR_TRY_STATUS(collect_exports(b));
  QUOR_TRY_STATUS(collect_imports(b));
  if (is_ts_js_language(b.file.language)) {
    if (enum_context) {
      QUOR_TRY_STATUS(collect_enum_facts(b, *enum_context));
    } else {
      // Loaded only for the languages the enum pass reads, which spares other files the query over
      // the symbols table.
      QUOR_TRY(EnumContext loaded, load_enum_context(b.connection));
      QUOR_TRY_STATUS(collect_enum_facts(b, loaded));
    }
  }
  QUOR_TRY_STATUS(collect_call_site_facts(b));
  return collect_edge_relationships(b);
}

// Writes the drafted facts and relationships, each under its ref.
support::Status write_drafts(Connection& connection, const FileBuild& b, BuildStats& stats) {
  // Maps each ref met so far to whether this file holds it; it lives for this one file.
  std::unordered_map<std::string, bool> owned;
  owned.reserve(b.facts.size());
  for (const FactDraft& f : b.facts) {
    QUOR_TRY_STATUS(write_row(connection, kInsertFactNew, kInsertFactReplace, kFactHolder, f.fact_ref, b.file.path,
                              owned, stats, [&](Statement& s) {
                                return s.bind_all(f.fact_ref, b.file.file_id, f.fact_kind, f.name, f.symbol_kind,
                                                  f.line, f.payload_json, f.provenance_json);
                              }));
  }
  // Facts and relationships are separate tables with refs of their own, so the second loop starts
  // with an empty map.
  owned.clear();
  owned.reserve(b.relationships.size());
  for (const RelationshipDraft& r : b.relationships) {
    QUOR_TRY_STATUS(write_row(connection, kInsertRelNew, kInsertRelReplace, kRelHolder, r.relationship_ref,
                              b.file.path, owned, stats, [&](Statement& s) {
                                return s.bind_all(r.relationship_ref, b.file.file_id, r.kind, r.source_ref,
                                                  r.target_ref, r.source_name, r.target_name, r.line, b.freshness,
                                                  r.provenance_json);
                              }));
  }
  return {};
}

// `enum_context` null: loaded here when the file is one the enum pass reads.
support::Status build_file(Connection& connection, std::int64_t file_id, std::string_view source_epoch_hash,
                           std::int64_t created_at_ms, const NodeRefMap& nodes, BuildStats& stats,
                           const EnumContext* enum_context) {
  // Done before the file is looked up, so building a file that has been deleted still removes the
  // rows it left behind.
  QUOR_TRY_STATUS(clear_file_facts(connection, file_id));
  // Initialised by position, so the members of FileBuild must keep their order; the rest of them
  // are filled in below.
  FileBuild b{connection, file_id, source_epoch_hash, nodes, {}, {}, {}, {}, {}, {}, {}, {}};
  QUOR_TRY(bool found, read_file_row(connection, file_id, b.file));
  // A file that is gone is not an error: its old rows are cleared and nothing new is written.
  if (!found) return {};
  // Any parse status other than "parsed" is recorded with engine "none" and coverage "file_only".
  // Facts are still collected from whatever rows the file has.
  const bool parsed = b.file.parse_status == "parsed";
  const std::string_view engine = parsed ? "regex" : "none";
  const std::string_view coverage = parsed ? "partial" : "file_only";
  // Both hashes must be present for "fresh"; with either one empty the state cannot be vouched for
  // and is "unknown".
  b.freshness = !source_epoch_hash.empty() && !b.file.content_hash.empty() ? "fresh" : "unknown";
  // This and base_provenance have to be set before collecting, since the drafts copy both into
  // their refs and columns.
  b.file_ref = file_ref(b.file.path, b.file.content_hash, source_epoch_hash);
  const std::string graph = graph_ref(b.file_ref);
  {
    json::Value base = json::Value::object();
    base.set("parser", engine);
    base.set("source", kProvenanceSource);
    base.set("sourceVersion", kSourceVersion);
    b.base_provenance = json::compact_json(base);
  }
  QUOR_TRY_STATUS(collect_file_facts(b, enum_context));

  // Taken from the drafts, before they are written, so rows lost to a collision are still counted.
  const std::string counts = json::compact_json(count_facts_and_relationships(b.facts, b.relationships));
  const std::string emitted = json::compact_json(count_emitted_facts(b.facts));
  // The list is fixed, so the text is made once per process.
  static const std::string missing = missing_capabilities_text();
  {
    QUOR_TRY(Statement * stmt, connection.prepare_cached(kInsertFile));
    QUOR_TRY_STATUS(stmt->bind_all(b.file.file_id, b.file.path, b.file_ref, graph, kSourceVersion, b.file.language,
                                   engine, coverage, b.freshness, b.file.content_hash, source_epoch_hash, counts,
                                   emitted, missing, created_at_ms));
    QUOR_TRY_STATUS(stmt->run());
    QUOR_TRY_STATUS(stmt->reset());
  }
  // Writes the drafts after the file's own row; an error here is returned with that row already
  // inserted, and undoing it is left to the caller.
  return write_drafts(connection, b, stats);
}

}  // namespace

support::Status materialize_code_structure_fact_graph_for_file(Connection& connection, std::int64_t file_id,
                                                               std::string_view source_epoch_hash,
                                                               std::int64_t created_at_ms, BuildStats& stats) {
  // Loads only the nodes this file's rows mention, which suits patching a few files; the epoch run
  // below uses one map for all of them.
  QUOR_TRY(NodeRefMap nodes, load_node_refs_for_file(connection, file_id));
  return materialize_code_structure_fact_graph_for_file_with_node_refs(connection, file_id, source_epoch_hash,
                                                                       created_at_ms, nodes, stats);
}

support::Status materialize_code_structure_fact_graph_for_epoch(Connection& connection,
                                                                std::string_view source_epoch_hash,
                                                                std::int64_t created_at_ms, BuildStats& stats) {
  // The ids are collected first, so the SELECT on files is finished before the builds begin to
  // write. Path order also means that the byte-smaller path usually writes a contested ref first,
  // so few rows need replacing.
  std::vector<std::int64_t> ids;
  {
    QUOR_TRY(Statement stmt, connection.prepare(R"sql(SELECT file_id FROM files ORDER BY path ASC)sql"));
    while (true) {
      QUOR_TRY(bool row, stmt.step());
      if (!row) break;
      QUOR_TRY(std::int64_t id, columns::required_integer(stmt, 0));
      ids.push_back(id);
    }
  }
  // Loaded once and shared by all the files in the loop, as is the enum context.
  QUOR_TRY(NodeRefMap nodes, load_node_refs(connection));
  QUOR_TRY(EnumContext enum_context, load_enum_context(connection));
  // The refs are random keys: on a large index, inserts into their b-trees
  // miss a small page cache on nearly every row. The run gets a larger one
  // (as the build's write tail does) and the connection's own comes back.
  QUOR_TRY(std::int64_t cache, connection.query_int64(R"sql(PRAGMA cache_size)sql"));
  QUOR_TRY(std::int64_t page_size, connection.query_int64(R"sql(PRAGMA page_size)sql"));
  // SQLite reports a negative cache size in KiB and a positive one in pages. Both -2000 and 500
  // pages of 4096 bytes come out as 2000 KiB.
  const std::int64_t cache_kib = cache < 0 ? -cache : cache * (page_size / 1024);
  // The constant is negative, so this compares with 262144 KiB. A connection that already has as
  // much is left alone and nothing is restored later.
  const bool raise = cache_kib < -kEpochCacheSize;
  if (raise) QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA cache_size = )sql" + std::to_string(kEpochCacheSize)));
  support::Status status;
  for (std::int64_t id : ids) {
    status = build_file(connection, id, source_epoch_hash, created_at_ms, nodes, stats, &enum_context);
    // Leaves the loop instead of returning, so that the cache size is put back after a failure
    // too.
    if (!status.ok()) break;
  }
  // Writes back the value as it was read, sign included, so a size given in pages stays in pages.
  // If this statement fails, its error is returned in place of the build's status.
  if (raise) QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA cache_size = )sql" + std::to_string(cache)));
  return status;
}

// Keeps one warning per list: with "fact_graph:ref_collisions:3" already there and 2 new
// collisions, the text becomes "fact_graph:ref_collisions:5". Without collisions the list is left
// as it is.
void append_collision_warning(const BuildStats& stats, std::vector<std::string>& warnings) {
  if (stats.collisions == 0) return;
  constexpr std::string_view kPrefix = "fact_graph:ref_collisions:";
  for (std::string& w : warnings) {
    // A second build of the same call (a patch's dependents) adds to the count.
    if (!std::string_view(w).starts_with(kPrefix)) continue;
    // Reads the number that follows the prefix; a suffix with no digits reads as 0.
    const std::uint64_t earlier = std::strtoull(w.c_str() + kPrefix.size(), nullptr, 10);
    w = std::string(kPrefix) + std::to_string(earlier + stats.collisions);
    return;
  }
  warnings.push_back(std::string(kPrefix) + std::to_string(stats.collisions));
}

}  // namespace fact_graph
