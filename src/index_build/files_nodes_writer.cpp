// Files, nodes and symbols writer. One call stores one file projection
// through statements prepared once per run, and records every node in the
// in-memory ProjectionContext so that the edge writer resolves references
// without querying the database back. Node ids pass the collision check;
// the other ids are plain stable ids of their keys.
//
// Two definitions with the same node key in one file (overloads, getter and
// setter pairs) are two nodes: the repeat gets the fallback key (with its
// lines), its symbol id comes from that key, and the per-path list of node
// ids in parse order keeps both for their contains and defines edges.
//
// Where nothing reads them back during the pass, the nodes, symbols and
// export_symbols rows are held (their texts in one block) and written every
// kNodeRowsPerFlush nodes, sorted by id, 50 rows per INSERT: the tables' b-trees then
// fill in key order. A batch whose ids repeat keeps arrival order, so each
// replacing row lands as it would one by one.
#include "index_build/files_nodes_writer.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "index_build/reference_resolution.h"
#include "index_build/stable_ids.h"
#include "index_build/symbol_terms.h"
#include "support/json.h"
#include "support/text.h"

namespace index_build {

namespace {

// Turns one projection into rows and lookup entries in two stages that share a plan of keys and
// ids. The first stage writes the files row, the file's own node, the parsed and exported-value
// nodes and the package rows, and collects the ids the nodes got. The second records those ids in
// the context, either at once or later from the input handed back to the caller. The plan's row
// order ties the stages together, so both must walk parsed nodes first and value nodes after them.
// Held rows reach the database when a flush is called.
constexpr const char* kInsertFiles = R"sql(INSERT OR REPLACE INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, source_epoch_id, file_role, member_role, review_family, surface_bucket, service_surface_hints_json, classification_policy_version, classification_reason_codes_json, type_aliases)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17))sql";
// Both columns are parameters here, and insert_node_row binds 1 to them. The batch form of this
// insert has the 1 in its text instead, so a change to the columns has to be made in both places.
constexpr const char* kInsertNodes = R"sql(INSERT OR REPLACE INTO nodes(node_id, stable_key, kind, file_id, display_name, language, symbol_kind, signature, start_line, start_column, end_line, end_column, content_hash)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13))sql";
// Thirteen parameters fill fifteen columns, since both column positions are the literal 1. From
// ?11 on, the parameter number therefore no longer equals the column's place: ?11 is end_line, the
// twelfth of the listed columns after start_column, and ?12 is impl_type.
constexpr const char* kInsertSymbols = R"sql(INSERT OR REPLACE INTO symbols(symbol_id, node_id, file_id, name, name_norm, qualified_name, signature, kind, language, start_line, start_column, end_line, end_column, impl_type, head)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, 1, ?12, ?13))sql";
constexpr const char* kInsertSymbolTerms =
    R"sql(INSERT OR IGNORE INTO symbol_terms(term, node_id, file_id, term_kind, weight) VALUES (?1, ?2, ?3, ?4, ?5))sql";
// IGNORE keeps the row already stored when a constraint clashes, where the REPLACE used for nodes
// and symbols lets the newest row win.
constexpr const char* kInsertEdges = R"sql(INSERT OR IGNORE INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id, created_at_ms)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))sql";
// The property key is fixed in the text, so this statement takes two parameters, the edge id and
// the line.
constexpr const char* kInsertEdgeProperties =
    R"sql(INSERT OR REPLACE INTO edge_properties(edge_id, key, value) VALUES (?1, 'sourceLine', ?2))sql";
constexpr const char* kInsertExportSymbols = R"sql(INSERT OR REPLACE INTO export_symbols(export_id, file_id, node_id, export_name, export_kind, is_default, is_public, source_line)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8))sql";
constexpr const char* kInsertImportRefs = R"sql(INSERT OR REPLACE INTO import_refs(import_id, file_id, source_node_id, module_specifier, imported_name, local_name, is_type_only, resolved_file_id, resolved_node_id, source_line)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))sql";
constexpr const char* kInsertPackageDependencies = R"sql(INSERT OR REPLACE INTO package_dependencies(dependency_id, manifest_file_id, manifest_path, package_name, dependency_kind, version_spec)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql";
constexpr const char* kInsertPackageManifestEntrypoints = R"sql(INSERT OR REPLACE INTO package_manifest_entrypoints(entrypoint_id, manifest_file_id, manifest_path, package_name, entrypoint_kind, export_subpath, target_specifier, target_path)
                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8))sql";
constexpr const char* kInsertPackageImportRefs = R"sql(INSERT OR REPLACE INTO package_import_refs(package_import_ref_id, import_id, package_name)
                 VALUES (?1, ?2, ?3))sql";

// SQLite integers are signed 64-bit. A larger line number is held at INT64_MAX, because a plain
// cast would turn it negative and break comparisons of line ranges.
std::int64_t line_value(std::uint64_t line) {
  return line > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(line);
}

std::string json_text_array(const std::vector<std::string_view>& items) {
  support::json::Value array = support::json::Value::array();
  for (std::string_view item : items) array.push(support::json::Value(item));
  return support::json::to_compact(array);
}

// Each export draft goes to one node of its name: the node starting on the
// draft's line, else the first node of that name that holds the line, else
// the first of that name. A draft no parsed node takes stays unassigned.
struct DraftAssignment {
  // Indexed by the place of the parsed node, the value being an index into projection.exports. A
  // node holds at most one draft.
  std::vector<std::optional<std::size_t>> draft_of_node;
  // Indexes of drafts whose name no non-module node bears. A draft whose name does exist, but
  // whose nodes have all been taken by other drafts, is in neither list and so gets no value node.
  std::vector<std::size_t> unassigned;
};

DraftAssignment assign_export_drafts(const FileProjection& projection, const std::vector<graph::CodeNode>& nodes) {
  DraftAssignment out;
  out.draft_of_node.resize(nodes.size());
  // The list has been sized to the nodes before this return, so plan_node_rows can index it even
  // when the file exports nothing.
  if (projection.exports.empty()) return out;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The keys are views of the node names, so the nodes must stay unchanged while the map lives.
    // Indexes are added in parse order, which is what makes a "first" node below the earliest one.
    // Modules are left out because the plan gives them no export.
    if (nodes[i].node_type != "module") by_name[nodes[i].name].push_back(i);
  }
  const auto& drafts = projection.exports;
  std::vector<bool> placed(drafts.size(), false);
  for (std::size_t d = 0; d < drafts.size(); ++d) {
    auto it = by_name.find(drafts[d].name);
    if (it == by_name.end()) continue;
    for (std::size_t i : it->second) {
      // The test for a free node lets two drafts with the same name and line go to two different
      // nodes. If there is just one such node, the later draft moves on to the second pass.
      if (!out.draft_of_node[i] && nodes[i].start_line == drafts[d].source_line) {
        out.draft_of_node[i] = d;
        placed[d] = true;
        break;
      }
    }
  }
  for (std::size_t d = 0; d < drafts.size(); ++d) {
    if (placed[d]) continue;
    auto it = by_name.find(drafts[d].name);
    std::optional<std::size_t> pick;
    if (it != by_name.end()) {
      for (std::size_t i : it->second) {
        if (out.draft_of_node[i]) continue;
        if (nodes[i].start_line <= drafts[d].source_line && drafts[d].source_line <= nodes[i].end_line) {
          pick = i;
          break;
        }
        // Keeps the first free node as the fallback while the scan goes on, since a later node may
        // still hold the draft's line and would then replace it.
        if (!pick) pick = i;
      }
    }
    if (pick) {
      out.draft_of_node[*pick] = d;
    } else if (it == by_name.end()) {
      // Reached when the name is unknown among the nodes. A known name without a free node is not
      // added, as a value node for it would duplicate a definition that already has a node.
      out.unassigned.push_back(d);
    }
  }
  return out;
}

std::optional<ExportRow> export_for_node(const FileProjection& projection, const graph::CodeNode& node,
                                         std::optional<std::size_t> draft_index) {
  // An export draft takes precedence over the signature, because it carries the exported name and
  // line, which may differ from the node's own. The signature is consulted just for nodes without
  // a draft.
  if (draft_index) {
    const ExportSymbolDraft& draft = projection.exports[*draft_index];
    return ExportRow{draft.export_name, line_value(draft.source_line), draft.is_default};
  }
  if (!node.signature) return std::nullopt;
  if (!signature_exports_symbol(node.language, *node.signature)) return std::nullopt;
  const bool is_default = node.signature->find("export default") != std::string::npos;
  return ExportRow{is_default ? std::string("default") : node.name, line_value(node.start_line), is_default};
}

std::string decimal(std::int64_t n) { return std::to_string(n); }

std::int64_t export_symbol_id(std::int64_t file_id, std::int64_t node_id, const ExportRow& exported) {
  const std::string export_key = decimal(file_id) + ":" + decimal(node_id) + ":" + exported.export_name + ":" +
                                 decimal(exported.source_line);
  return stable_id("export_symbol", export_key);
}

// The parts back to back, in one allocation.
std::string joined_key(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string key;
  key.reserve(size);
  for (std::string_view part : parts) key.append(part);
  return key;
}

}  // namespace

support::Result<ProjectionStatements> ProjectionStatements::prepare(sql_index::Connection& connection) {
  ProjectionStatements s;
  // Kept as a plain pointer for the collision check, the residency write and the later preparing
  // of batch statements, so the connection must outlive the statements.
  s.connection = &connection;
  struct Entry {
    sql_index::Statement ProjectionStatements::*member;
    const char* sql;
  };
  // Pairs each member with its SQL so that one loop prepares them all. A new statement member
  // needs an entry here, or it is still unprepared when it is first bound.
  static const Entry entries[] = {
      {&ProjectionStatements::files, kInsertFiles},
      {&ProjectionStatements::nodes, kInsertNodes},
      {&ProjectionStatements::symbols, kInsertSymbols},
      {&ProjectionStatements::symbol_terms, kInsertSymbolTerms},
      {&ProjectionStatements::edges, kInsertEdges},
      {&ProjectionStatements::edge_properties, kInsertEdgeProperties},
      {&ProjectionStatements::export_symbols, kInsertExportSymbols},
      {&ProjectionStatements::import_refs, kInsertImportRefs},
      {&ProjectionStatements::package_dependencies, kInsertPackageDependencies},
      {&ProjectionStatements::package_manifest_entrypoints, kInsertPackageManifestEntrypoints},
      {&ProjectionStatements::package_import_refs, kInsertPackageImportRefs},
  };
  for (const Entry& entry : entries) {
    QUOR_TRY(s.*entry.member, connection.prepare(entry.sql));
  }
  // Read once here, so that the rows written through these statements are under one setting for
  // their whole lifetime.
  s.check_collisions = collision_checks_enabled();
  return s;
}

void note_script_export_alias(TextMap<std::int64_t>& aliases, std::string_view export_name, std::int64_t node_id) {
  // An alias that leads to two different nodes is marked with 0, meaning ambiguous, and later
  // calls cannot undo that. For one name, the ids 5, 5, 9, 5 leave 5, 5, 0, 0 in turn; repeating
  // the same id is harmless.
  auto [at, added] = aliases.try_emplace(std::string(export_name), node_id);
  if (!added && at->second != node_id) at->second = 0;
}

bool signature_exports_symbol(std::string_view language, std::string_view signature) {
  // The prefixes below end in a space, so a restricted form does not count: `pub fn a()` is
  // exported in Rust, `pub(crate) fn a()` is not. A language without a rule here gives false, and
  // its nodes then get exports from drafts alone.
  const std::string_view s = support::trim_unicode(signature);
  if (language == "rust") return s.starts_with("pub ");
  if (language == "java" || language == "csharp" || language == "php") return s.starts_with("public ");
  if (language == "swift") return s.starts_with("public ") || s.starts_with("open ");
  if (language == "typescript" || language == "javascript" || language == "tsx") return s.starts_with("export ");
  if (language == "go") {
    // The declared name begins with an ASCII capital: after the keyword of
    // a top-level declaration, else the first token. A method (`func (r T)
    // Name`) is reached through its type and exports nothing itself.
    std::string_view name = s;
    // Removes at most one keyword. `func Run()` becomes `Run()` and is exported, `func run()` is
    // not, and `func (r T) Run()` leaves a parenthesis in front and fails the capital test below.
    for (std::string_view keyword : {"func ", "type ", "var ", "const "}) {
      if (name.starts_with(keyword)) {
        name = support::trim_unicode(name.substr(keyword.size()));
        break;
      }
    }
    return !name.empty() && name.front() >= 'A' && name.front() <= 'Z';
  }
  return false;
}

namespace {

// One nodes row under `stable_id`, the stable id of `stable_key`, or the
// collision check's id when the statements check collisions.
support::Result<std::int64_t> insert_node_row(ProjectionStatements& statements, std::int64_t stable_id,
                                              std::string_view stable_key, std::string_view kind,
                                              std::int64_t file_id, std::string_view display_name,
                                              std::optional<std::string_view> language,
                                              std::optional<std::string_view> symbol_kind,
                                              std::optional<std::string_view> signature, std::int64_t start_line,
                                              std::int64_t end_line, std::optional<std::string_view> content_hash,
                                              std::vector<std::string>& warnings) {
  std::int64_t node_id = stable_id;
  if (statements.check_collisions) {
    // The id passed in is ignored when checks are on: the check works from the key, the table and
    // the id column, and may add to the warnings. Callers must therefore go on with the returned
    // id and not with the planned one.
    QUOR_TRY(node_id, collision_safe_id(*statements.connection, "nodes", "node_id", stable_key, "node", warnings));
  }
  if (statements.hold_node_rows) {
    NodeRowBuffer& held = statements.node_rows;
    TextBlock& t = held.texts;
    // The integers come first and the texts after them, in the field order of the held row. Texts
    // go into the shared block, so views of short-lived strings, such as the file key built by
    // insert_file_node_row, need not outlive this call.
    held.nodes.push_back({node_id, file_id, start_line, end_line, t.add(stable_key), t.add(kind), t.add(display_name),
                          t.add_optional(language), t.add_optional(symbol_kind), t.add_optional(signature),
                          t.add_optional(content_hash)});
    return node_id;
  }
  // The two literal ones are the start and end columns; this code stores lines without a real
  // column.
  QUOR_TRY_STATUS(run_bound(statements.nodes, node_id, stable_key, kind, file_id, display_name, language,
                             symbol_kind, signature, start_line, 1, end_line, 1, content_hash));
  return node_id;
}

}  // namespace

support::Result<std::int64_t> insert_node(ProjectionStatements& statements, std::string_view stable_key,
                                          std::string_view kind, std::int64_t file_id, std::string_view display_name,
                                          std::optional<std::string_view> language,
                                          std::optional<std::string_view> symbol_kind,
                                          std::optional<std::string_view> signature, std::int64_t start_line,
                                          std::int64_t end_line, std::optional<std::string_view> content_hash,
                                          std::vector<std::string>& warnings) {
  // With checks on, the id would be replaced by the one from the collision check, so hashing the
  // key here is skipped and 0 merely fills the argument.
  const std::int64_t id = statements.check_collisions ? 0 : stable_id("node", stable_key);
  return insert_node_row(statements, id, stable_key, kind, file_id, display_name, language, symbol_kind, signature,
                         start_line, end_line, content_hash, warnings);
}

support::Status insert_package_dependencies(ProjectionStatements& statements, const FileProjection& projection) {
  for (const PackageDependencyDraft& dep : projection.package_dependencies) {
    // The version is not part of the key. If a manifest lists the same package twice under one
    // kind, both get the same id and the later row replaces the earlier one; under two kinds they
    // are two rows.
    const std::string key = projection.path + ":" + dep.dependency_kind + ":" + dep.package_name;
    QUOR_TRY_STATUS(run_bound(statements.package_dependencies, stable_id("package_dependency", key),
                               projection.file_id, projection.path, dep.package_name, dep.dependency_kind,
                               dep.version_spec));
  }
  return {};
}

support::Status insert_package_manifest_entrypoints(ProjectionStatements& statements,
                                                    const FileProjection& projection) {
  for (const PackageManifestEntrypointDraft& entry : projection.manifest_entrypoints) {
    // The target path is in the key, so one subpath with several targets gets a row for each. A
    // missing subpath adds an empty part and so shares its id with an empty one, although the
    // stored column keeps the difference.
    const std::string key = projection.path + ":" + entry.entrypoint_kind + ":" +
                            entry.export_subpath.value_or(std::string()) + ":" + entry.target_path;
    QUOR_TRY_STATUS(run_bound(statements.package_manifest_entrypoints,
                               stable_id("package_manifest_entrypoint", key), projection.file_id, projection.path,
                               entry.package_name, entry.entrypoint_kind, entry.export_subpath,
                               entry.target_specifier, entry.target_path));
  }
  return {};
}

namespace {

// The files row and the file's residency.
support::Status insert_file_row(ProjectionStatements& statements, std::int64_t source_epoch_id,
                                const FileProjection& projection, std::int64_t updated_at_ms,
                                const residency::SqlResidencyOptions& residency) {
  namespace pc = path_classification;
  const auto& cls = projection.classification;
  std::vector<std::string_view> hints;
  hints.reserve(cls.service_surface_hints.size());
  for (pc::ServiceSurface hint : cls.service_surface_hints) hints.push_back(pc::name(hint));
  const std::string hints_json = json_text_array(hints);
  const std::string reasons_json =
      json_text_array(std::vector<std::string_view>(cls.reason_codes.begin(), cls.reason_codes.end()));
  // Held at INT64_MAX for the same reason as in line_value: the column is signed, and a cast could
  // store a negative size.
  const std::int64_t size_bytes = projection.size_bytes > static_cast<std::uint64_t>(INT64_MAX)
                                      ? INT64_MAX
                                      : static_cast<std::int64_t>(projection.size_bytes);
  const std::string& path = projection.path;
  const std::int64_t file_id = projection.file_id;

  // A file without a parse result stores NULL here, as does a parsed one for which
  // type_aliases_text yields nothing.
  const std::optional<std::string> aliases =
      projection.parsed ? type_aliases_text(projection.parsed->type_aliases) : std::nullopt;
  // The order of the arguments is the order of the parameters ?1 to ?17, so a new column has to be
  // added at the same place in both. The files row is written directly even when node rows are
  // held.
  QUOR_TRY_STATUS(run_bound(statements.files, file_id, path, projection.content_hash, size_bytes,
                             projection.modified_nanos, projection.language, projection.parse_status, updated_at_ms,
                             source_epoch_id, pc::name(cls.file_role), pc::name(cls.member_role),
                             pc::name(cls.review_family), pc::name(cls.surface_bucket), hints_json,
                             cls.policy_version, reasons_json, aliases));
  // Comes after the files row with the same id and path. An error here fails the whole insert,
  // although the files row has already been run.
  return residency::record_file_residency_for_projection(*statements.connection, file_id, path, residency);
}

// The file's own nodes row; the id it got.
support::Result<std::int64_t> insert_file_node_row(ProjectionStatements& statements, const FileProjection& projection,
                                                   std::vector<std::string>& warnings, const NodeRowsPlan& plan) {
  const std::string& path = projection.path;
  std::optional<std::string_view> language;
  if (projection.language) language = *projection.language;
  // The key must be spelled as in plan_node_rows and note_file_node. The planned id is the stable
  // id of this very text, so a change in one place would part the row from its id.
  const std::string file_key = joined_key({"file:", path});
  return insert_node_row(statements, plan.file_node_id, file_key, "file", projection.file_id, path, language,
                         std::nullopt, std::nullopt, 1, 1, std::string_view(projection.content_hash), warnings);
}

// The file's own node in the context; the file's ordinal there.
std::uint32_t note_file_node(ProjectionContext& context, const FileProjection& projection, std::int64_t file_node) {
  const std::string& path = projection.path;
  // These entries are assigned and not merely added, so recording the same path again replaces the
  // ids found earlier.
  context.file_node_by_path[path] = file_node;
  context.file_id_by_path[path] = projection.file_id;
  const std::uint32_t file_ordinal = context_file(context, path, projection.file_id);
  set_node_file(context, file_node, file_ordinal, true);
  context.stable_key_by_node_id[file_node] = joined_key({"file:", path});
  return file_ordinal;
}

// A package manifest's directory takes the script its `main` entry names.
void note_script_main(ProjectionContext& context, const FileProjection& projection) {
  if (std::optional<std::string> dir = package_manifest_dir(projection.path)) {
    // Erased before the search, so a manifest that has lost its `main`, or whose `main` gives no
    // usable path, does not leave the old script behind.
    context.script_main_by_dir.erase(*dir);
    for (const PackageManifestEntrypointDraft& entry : projection.manifest_entrypoints) {
      if (entry.entrypoint_kind != "main") continue;
      // An entry that script_main_path turns down does not end the search; the first `main` that
      // yields a path wins.
      if (std::optional<std::string> main = script_main_path(*dir, entry.target_specifier)) {
        context.script_main_by_dir[*dir] = std::move(*main);
        break;
      }
    }
  }
}

// A package manifest's name leads to the files its entry fields name.
void note_script_package_manifest(ProjectionContext& context, const FileProjection& projection) {
  const std::optional<std::string> dir = package_manifest_dir(projection.path);
  if (!dir) return;
  std::vector<ScriptPackageEntry> entries;
  std::string name;
  for (const PackageManifestEntrypointDraft& draft : projection.manifest_entrypoints) {
    // A draft without a package name cannot be reached by name, so it adds neither a name nor an
    // entry. Of the drafts that have one, the last sets the name passed on below.
    if (!draft.package_name || draft.package_name->empty()) continue;
    name = *draft.package_name;
    const std::optional<std::string_view> subpath =
        draft.export_subpath ? std::optional<std::string_view>(*draft.export_subpath) : std::nullopt;
    if (auto entry = script_package_entry(draft.entrypoint_kind, subpath, draft.target_specifier)) {
      entries.push_back(std::move(*entry));
    }
  }
  // Called even when no draft had a name, then with an empty name and no entries, so the directory
  // is reported for each manifest and not just for named ones.
  note_script_package(context.script_packages, *dir, name, std::move(entries));
}

// A value exported without a node of its own (`export const X = 1`,
// `exports.x = 1`) gets a variable node on its line.
struct ValueNodes {
  // Runs in step with the drafts below: place i of one belongs to place i of the other.
  std::vector<graph::CodeNode> nodes;
  std::vector<std::size_t> drafts;  // the export draft of each
};

ValueNodes exported_value_nodes(const FileProjection& projection, const DraftAssignment& drafts) {
  const std::string& path = projection.path;
  ValueNodes out;
  std::unordered_set<std::string_view> value_names;
  // Limits each name to one value node per file, the first draft winning. A second node would get
  // the same node key, since the key holds just the path and the name.
  for (std::size_t d : drafts.unassigned) {
    const ExportSymbolDraft& draft = projection.exports[d];
    // The order of the tests matters: a name is entered in the set after the draft has passed the
    // others, so a draft that is no value binding does not block a later one of the same name.
    if (!draft.value_binding || draft.name.empty() || !value_names.insert(draft.name).second) continue;
    graph::CodeNode node;
    node.node_key = "export_value:" + path + ":" + draft.name;
    // The value has no parsed text of its own to hash, so it takes the hash of the whole file and
    // changes whenever the file does.
    node.node_hash = projection.content_hash;
    node.file_path = path;
    node.node_type = "variable";
    node.name = draft.name;
    node.start_line = node.end_line = draft.source_line;
    node.language = projection.language.value_or(std::string());
    // The declaration serves as the signature, from which note_script_constants later reads the
    // constructed type. Without a declaration the node has no signature and is passed over there.
    if (!draft.declaration.empty()) node.signature = draft.declaration;
    out.nodes.push_back(std::move(node));
    out.drafts.push_back(d);
  }
  return out;
}

// A c or c++ file's aliases: those at file or namespace scope and the
// member types of its classes ("{class}::{alias}"), and the names of all.
void note_cpp_type_aliases(ProjectionContext& context, const std::string& path,
                           const std::vector<graph::TypeAlias>& aliases) {
  // Cleared up front because the function returns early when there are no names, and the names of
  // an earlier recording would otherwise remain.
  context.cpp_alias_names_by_path.erase(path);
  std::vector<std::pair<std::string, std::string>> file_scope;
  std::vector<std::string> names;
  for (const graph::TypeAlias& alias : aliases) {
    const bool class_member = alias.name.find("::") != std::string::npos;
    if (!class_member) names.push_back(alias.name);
    // The two lists take different aliases. `Outer::Id` goes into the pairs but not the names, an
    // alias local to a function goes into the names but not the pairs, and one at file scope goes
    // into both if its target is known.
    if ((alias.file_scope || class_member) && !alias.aliased.empty()) file_scope.emplace_back(alias.name, alias.aliased);
  }
  // Called with an empty list too, since that call is what removes the file's old aliases and
  // lowers their counts.
  record_cpp_type_aliases(context, path, std::move(file_scope));
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  context.cpp_alias_names_by_path[path] = std::move(names);
}

// A script file's exported constants made by `new T(..)`, with T.
void note_script_constants(ProjectionContext& context, const std::string& path,
                           const std::vector<graph::CodeNode>& values) {
  TextMap<std::string> types;
  for (const graph::CodeNode& node : values) {
    if (!node.signature) continue;
    const std::string_view type = script_constructed_type(*node.signature, node.name);
    // Copied into a string, because the type is a view and the stored map has to outlive the
    // nodes. If a name came up twice, the last would stay.
    if (!type.empty()) types[node.name] = std::string(type);
  }
  if (types.empty()) {
    context.script_constant_types_by_path.erase(path);
  } else {
    context.script_constant_types_by_path[path] = std::move(types);
  }
}

// The file's import bindings that `passes_on` says pass a name on, sorted,
// into `by_path` (no entry when there are none).
void note_reexports(TextMap<std::vector<ScriptReexport>>& by_path, const FileProjection& projection,
                    bool (*passes_on)(std::string_view imported_name, std::string_view local_name)) {
  std::vector<ScriptReexport> reexports;
  // The parse result is used without a test, so callers must have checked that the file was
  // parsed; note_parsed_nodes runs under that condition.
  for (const graph::CodeEdge& edge : projection.parsed->edges) {
    if (edge.edge_type != "imports") continue;
    for (const graph::ImportBinding& binding : edge.import_bindings) {
      if (passes_on(binding.imported_name, binding.local_name)) {
        reexports.push_back({binding.imported_name, binding.local_name, edge.target_ref});
      }
    }
  }
  // Sorting makes the stored list independent of the order in which the parser gave the edges.
  std::sort(reexports.begin(), reexports.end());
  if (reexports.empty()) {
    by_path.erase(projection.path);
  } else {
    by_path[projection.path] = std::move(reexports);
  }
}

// A script file's namespace imports and re-exports.
void note_script_imports(ProjectionContext& context, const FileProjection& projection) {
  const std::string& path = projection.path;
  TextMap<std::string>& modules = context.script_modules_by_path[path];
  // The entry for the path is reused and emptied first, so imports removed from the file
  // disappear. Unlike the re-exports, an empty entry stays in the map.
  modules.clear();
  for (const graph::CodeEdge& edge : projection.parsed->edges) {
    if (edge.edge_type != "imports") continue;
    for (const graph::ImportBinding& binding : edge.import_bindings) {
      // `import * as ns from "./m"` binds `*` to the local name `ns`, which lets a later `ns.f` be
      // traced to the module.
      if (binding.imported_name == "*") note_script_module(modules, binding.local_name, edge.target_ref);
    }
  }
  note_reexports(context.script_reexports_by_path, projection, script_reexport_binding);
}

// A Rust file's `use` paths (ProjectionContext::rust_uses_by_path).
void note_rust_uses(ProjectionContext& context, const FileProjection& projection) {
  std::vector<std::string> uses;
  for (const graph::CodeEdge& edge : projection.parsed->edges) {
    if (edge.edge_type == "imports" && rust_use_through_path(edge.target_ref)) uses.push_back(edge.target_ref);
  }
  // Sorted but not made unique, so a path used twice in the file is listed twice.
  std::sort(uses.begin(), uses.end());
  if (uses.empty()) {
    context.rust_uses_by_path.erase(projection.path);
  } else {
    context.rust_uses_by_path[projection.path] = std::move(uses);
  }
}

void note_rust_macros(ProjectionContext& context, const std::string& path, const std::vector<graph::TypeAlias>& aliases) {
  std::vector<std::pair<std::string, std::string>> macros;
  for (const graph::TypeAlias& alias : aliases) {
    // The alias list of a Rust file also carries its macros, told apart by the `!` at the end of
    // the name. Macros not at file scope are left out.
    if (alias.file_scope && alias.name.ends_with('!')) macros.emplace_back(alias.name, alias.aliased);
  }
  record_rust_macros(context, path, std::move(macros));
}

// What the rows of one parsed file's nodes share.
struct ParsedRowsWrite {
  ProjectionStatements& statements;
  const FileProjection& projection;
  std::vector<std::string>& warnings;
  bool eager_symbol_terms = false;
  // Computed once for the file and added to each symbol's own terms. It stays empty when terms are
  // not written in this pass.
  std::vector<std::string> path_terms;
};

// A parsed node's key and ids (planned) and the columns its rows share.
struct ParsedNodeRow {
  // A reference, and the texts below are views, so a row must not outlive the plan and the node it
  // was made from.
  const PlannedNodeRow& planned;
  std::optional<std::string_view> signature;
  std::optional<std::string_view> impl_type;
  std::optional<std::string_view> head;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
};

// The node's planned key and ids with the columns its rows share.
ParsedNodeRow parsed_node_row(const graph::CodeNode& node, const PlannedNodeRow& planned) {
  // The parser gives an empty string for an absent impl type or head, which becomes NULL in the
  // table. The signature is optional already, so an empty one stays an empty text.
  auto text_of = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
  };
  return ParsedNodeRow{.planned = planned,
                       .signature = node.signature ? std::optional<std::string_view>(*node.signature) : std::nullopt,
                       .impl_type = text_of(node.impl_type),
                       .head = text_of(node.head),
                       .start_line = line_value(node.start_line),
                       .end_line = line_value(node.end_line)};
}

// The symbols row, held or written at once.
support::Status insert_parsed_symbol(ParsedRowsWrite& file, const graph::CodeNode& node, const ParsedNodeRow& row,
                                     std::int64_t node_id, const std::string& name_norm) {
  ProjectionStatements& statements = file.statements;
  const std::int64_t file_id = file.projection.file_id;
  const std::int64_t symbol_id = row.planned.symbol_id;
  if (statements.hold_node_rows) {
    TextBlock& t = statements.node_rows.texts;
    // The name is put in the block once, and the flush binds it for both the name and the
    // qualified name. The direct write below passes it twice instead.
    statements.node_rows.symbols.push_back({symbol_id, node_id, file_id, row.start_line, row.end_line,
                                            t.add(node.name), t.add(name_norm), t.add_optional(row.signature),
                                            t.add(node.node_type), t.add(node.language),
                                            t.add_optional(row.impl_type), t.add_optional(row.head)});
    return {};
  }
  return run_bound(statements.symbols, symbol_id, node_id, file_id, node.name, name_norm, node.name, row.signature,
                   node.node_type, node.language, row.start_line, row.end_line, row.impl_type, row.head);
}

// The export_symbols row, held or written at once.
support::Status insert_parsed_export(ParsedRowsWrite& file, const graph::CodeNode& node, std::int64_t node_id,
                                     const ExportRow& exported, const PlannedNodeRow& planned) {
  ProjectionStatements& statements = file.statements;
  const std::int64_t file_id = file.projection.file_id;
  // The planned export id was hashed from the planned node id. If the collision check gave the
  // node another id, or if no export id was planned (0), it is computed anew from the id the row
  // really got.
  const std::int64_t export_id = planned.export_id != 0 && node_id == planned.node_id
                                     ? planned.export_id
                                     : export_symbol_id(file_id, node_id, exported);
  if (statements.hold_node_rows) {
    TextBlock& t = statements.node_rows.texts;
    statements.node_rows.exports.push_back({export_id, file_id, node_id, exported.source_line,
                                            t.add(exported.export_name), t.add(node.node_type),
                                            exported.is_default});
    return {};
  }
  // The literal 1 is is_public, the same value that the batch form has in its text.
  return run_bound(statements.export_symbols, export_id, file_id, node_id, exported.export_name, node.node_type,
                   exported.is_default ? 1 : 0, 1, exported.source_line);
}

// The node's search terms: name terms first, then the path's; a shared
// term is kept once.
support::Status insert_eager_symbol_terms(ParsedRowsWrite& file, const graph::CodeNode& node, std::int64_t node_id) {
  ProjectionStatements& statements = file.statements;
  const std::int64_t file_id = file.projection.file_id;
  for (const std::string& term : terms_for(node.name)) {
    // Terms from the name and from the path are stored with the same kind and weight, so a search
    // on these columns cannot tell them apart. They refer to the node by id and are written at
    // once, which is why node rows are not held in this mode.
    QUOR_TRY_STATUS(run_bound(statements.symbol_terms, term, node_id, file_id, "name", 1.0));
  }
  for (const std::string& term : file.path_terms) {
    QUOR_TRY_STATUS(run_bound(statements.symbol_terms, term, node_id, file_id, "name", 1.0));
  }
  return {};
}

// One parsed or exported-value node's rows: nodes (under a fallback key
// when its key repeats), then symbols, export_symbols and terms unless it
// is the file's own module. The id its nodes row got.
support::Result<std::int64_t> insert_parsed_node_rows(ParsedRowsWrite& file, const graph::CodeNode& node,
                                                      bool is_file_module, const PlannedNodeRow& planned) {
  const bool is_module = node.node_type == "module";
  const ParsedNodeRow row = parsed_node_row(node, planned);
  // A module's row has the kind `module` and no symbol kind. Other nodes have the kind `symbol`
  // and keep their node type as the symbol kind.
  QUOR_TRY(std::int64_t node_id,
           insert_node_row(file.statements, planned.node_id, planned.key, is_module ? "module" : "symbol",
                           file.projection.file_id, node.name, std::string_view(node.language),
                           is_module ? std::nullopt : std::optional<std::string_view>(node.node_type), row.signature,
                           row.start_line, row.end_line, std::string_view(node.node_hash), file.warnings));
  // The file's own module stands for the file and is not a symbol. A module written inside the
  // file goes on and gets a symbols row, but no export, since the plan sets none for modules.
  if (is_file_module) return node_id;
  QUOR_TRY_STATUS(insert_parsed_symbol(file, node, row, node_id, planned.name_norm));
  if (planned.exported) QUOR_TRY_STATUS(insert_parsed_export(file, node, node_id, *planned.exported, planned));
  if (file.eager_symbol_terms) QUOR_TRY_STATUS(insert_eager_symbol_terms(file, node, node_id));
  return node_id;
}

// The nodes of a parsed file, then the exported values without a node of
// their own, in that order; their rows only. The ids go to `ids`, in the
// plan's order.
support::Status insert_parsed_nodes(ProjectionStatements& statements, const FileProjection& projection,
                                    std::vector<std::string>& warnings, bool eager_symbol_terms,
                                    const NodeRowsPlan& plan, std::vector<std::int64_t>& ids) {
  ParsedRowsWrite file{.statements = statements,
                       .projection = projection,
                       .warnings = warnings,
                       .eager_symbol_terms = eager_symbol_terms,
                       .path_terms = eager_symbol_terms ? terms_for(projection.path) : std::vector<std::string>()};
  const std::vector<graph::CodeNode>& parsed_nodes = projection.parsed->nodes;
  const std::vector<graph::CodeNode>& values = plan.value_nodes;
  const std::size_t node_count = parsed_nodes.size() + values.size();
  ids.reserve(node_count);
  for (std::size_t n = 0; n < node_count; ++n) {
    // One index runs over both lists, as in plan_node_rows. With 5 parsed nodes and 2 values, n =
    // 5 is the first value and takes plan.rows[5]; another order here would put keys and ids on
    // the wrong nodes.
    const bool is_value_node = n >= parsed_nodes.size();
    const graph::CodeNode& node = is_value_node ? values[n - parsed_nodes.size()] : parsed_nodes[n];
    // The file's own module node comes first; a later one is a module or
    // namespace written in the file, which is also a symbol.
    const bool is_file_module = n == 0 && !is_value_node && node.node_type == "module";
    QUOR_TRY(std::int64_t id, insert_parsed_node_rows(file, node, is_file_module, plan.rows[n]));
    // One id is added for each node, including the file's module, so that note_parsed_nodes can
    // pair ids with plan rows by place.
    ids.push_back(id);
  }
  return {};
}

// What the context entries of one parsed file's nodes share while they are
// recorded.
struct ParsedFileContext {
  const FileProjection& projection;
  ProjectionContext& context;
  std::uint32_t file_ordinal = 0;
  std::vector<std::int64_t>& parsed_ids;
  // Refers to the file's entry in the context, so a name pushed here can be found by path and name
  // without another lookup of the path.
  TextMap<std::vector<std::int64_t>>& by_path_and_name;
  // Holds parsed nodes but not exported values, as a one-line value is not a definition that
  // others lie in.
  std::vector<ScopeInput> scopes = {};
  bool script = false;
  std::optional<ModuleValueCandidate> module_value = {};
  std::optional<std::pair<std::int64_t, std::string_view>> module_alias = {};  // line, name
};

// In a script file: whether the node is the best candidate yet for the
// module's value, or for the name the module aliases.
void note_module_value_candidate(ParsedFileContext& file, const graph::CodeNode& node, const ParsedNodeRow& row,
                                 std::int64_t node_id, bool is_value_node, const std::optional<ExportRow>& exported) {
  if (!file.script) return;
  std::optional<ModuleValueCandidate>& module_value = file.module_value;
  std::optional<std::pair<std::int64_t, std::string_view>>& module_alias = file.module_alias;
  if (node.node_type == "function" || node.node_type == "class") {
    const bool assigned = row.signature && assigns_module_exports(*row.signature);
    // A function or class stands for the module if it is assigned to the module's exports or is
    // the default export. The first form is noted in the candidate, so that better_module_value
    // can weigh the two against each other.
    if (assigned || (exported && exported->is_default)) {
      const ModuleValueCandidate candidate{node_id, assigned, node.name != "exports", row.start_line};
      if (!module_value || better_module_value(candidate, *module_value)) module_value = candidate;
    }
  }
  // A default export without a parsed node of its own gives just a name, which the module then
  // aliases. It is kept apart from the value, because note_module_value uses it when no function
  // or class qualified.
  if (is_value_node && exported && exported->is_default &&
      (!module_alias || better_module_alias(row.start_line, node.name, module_alias->first, module_alias->second))) {
    module_alias = {row.start_line, node.name};
  }
}

// One parsed or exported-value node's entries in the file's scopes and the
// context. The context takes the planned key.
void note_parsed_node(ParsedFileContext& file, const graph::CodeNode& node, bool is_value_node, bool is_file_module,
                      PlannedNodeRow& planned, std::int64_t node_id) {
  ProjectionContext& context = file.context;
  const ParsedNodeRow row = parsed_node_row(node, planned);
  // Exported values are kept out of the parse-order list and the scopes, but still get the file,
  // key and name entries below.
  if (!is_value_node) {
    file.parsed_ids.push_back(node_id);
    file.scopes.push_back({node_id, node.name, node.node_type, row.start_line, row.end_line, node.language,
                           row.signature, row.impl_type, row.head});
  }
  set_node_file(context, node_id, file.file_ordinal, true);
  // If nodes share a node key, the last recorded wins in this map. The earlier ones can still be
  // reached through the list of parsed ids, which keeps each of them.
  context.node_id_by_node_key.insert_or_assign(node.node_key, node_id);
  // try_emplace leaves its argument unmoved when the entry exists, so the key is still whole for
  // the assignment that follows. Either way the plan's key is spent afterwards and must not be
  // read again.
  if (auto [it, added] = context.stable_key_by_node_id.try_emplace(node_id, std::move(planned.key)); !added) {
    it->second = std::move(planned.key);
  }
  if (is_file_module) {
    context.module_node_by_path[file.projection.path] = node_id;
    return;
  }
  const std::optional<ExportRow>& exported = planned.exported;
  note_module_value_candidate(file, node, row, node_id, is_value_node, exported);
  // Notes a definition exported under another name, as in `export { run as start }`, so that
  // `start` leads to the node of `run`. Default exports are left out, since they are covered by
  // the module's value.
  if (file.script && exported && !exported->is_default && exported->export_name != node.name &&
      (node.node_type == "function" || node.node_type == "class")) {
    note_script_export_alias(context.script_export_aliases_by_path[file.projection.path], exported->export_name,
                             node_id);
  }
  // A named module is no call target.
  if (node.node_type == "module") return;
  // Both lists are appended to in plan order, so within one file earlier definitions come first
  // and repeats of a name all stay as candidates.
  context.symbol_nodes_by_name[planned.name_norm].push_back(node_id);
  file.by_path_and_name[planned.name_norm].push_back(node_id);
}

// The value a script file's module stands for, or the name it aliases.
void note_module_value(ProjectionContext& context, const std::string& path, const ParsedFileContext& file) {
  const std::optional<ModuleValueCandidate>& module_value = file.module_value;
  const std::optional<std::pair<std::int64_t, std::string_view>>& module_alias = file.module_alias;
  // Each of the two maps is either set or erased for the path, so a result from an earlier
  // recording cannot survive.
  if (module_value) {
    context.script_module_value_by_path[path] = module_value->node_id;
  } else {
    context.script_module_value_by_path.erase(path);
  }
  // The alias counts only if no function or class stands for the module; a path thus ends up in at
  // most one of the two maps.
  if (module_alias && !module_value) {
    context.script_module_alias_by_path[path] = std::string(module_alias->second);
  } else {
    context.script_module_alias_by_path.erase(path);
  }
}

// A parsed file's entries in the context, its nodes' under the ids their
// rows got (in the plan's order), its definitions' scopes last (or into
// `scopes`, when given, for the caller to record).
void note_parsed_nodes(const FileProjection& projection, ProjectionContext& context, std::uint32_t file_ordinal,
                       NodeRowsPlan& plan, const std::vector<std::int64_t>& ids, std::vector<ScopeInput>* scopes) {
  const std::string& path = projection.path;
  std::vector<std::int64_t>& parsed_ids = context.parsed_node_ids_by_path[path];
  // The list is reused from an earlier recording of the path, so it must be emptied before this
  // file's ids are added.
  parsed_ids.clear();
  parsed_ids.reserve(projection.parsed->nodes.size());
  ParsedFileContext file{.projection = projection,
                         .context = context,
                         .file_ordinal = file_ordinal,
                         .parsed_ids = parsed_ids,
                         .by_path_and_name = context.symbol_nodes_by_path_and_name[path]};
  file.scopes.reserve(projection.parsed->nodes.size());
  const std::vector<graph::CodeNode>& parsed_nodes = projection.parsed->nodes;
  const std::vector<graph::CodeNode>& values = plan.value_nodes;
  file.script = projection.language && (*projection.language == "javascript" ||
                                        *projection.language == "typescript" || *projection.language == "tsx");
  if (file.script) {
    // Must come before the loop that adds the aliases. An id left from an earlier recording would
    // look like a second node for the same name, and note_script_export_alias would mark the name
    // ambiguous with 0.
    context.script_export_aliases_by_path.erase(path);
    note_script_imports(context, projection);
    note_script_constants(context, path, values);
  }
  if (projection.language && *projection.language == "rust") note_rust_uses(context, projection);
  if (projection.language && *projection.language == "python") {
    note_reexports(context.python_reexports_by_path, projection, python_reexport_binding);
  }
  // Bounded by the ids and not the nodes, so `ids` must be what insert_parsed_nodes produced from
  // the same plan; plan.rows[n] and ids[n] describe the same node.
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const bool is_value_node = n >= parsed_nodes.size();
    const graph::CodeNode& node = is_value_node ? values[n - parsed_nodes.size()] : parsed_nodes[n];
    const bool is_file_module = n == 0 && !is_value_node && node.node_type == "module";
    note_parsed_node(file, node, is_value_node, is_file_module, plan.rows[n], ids[n]);
  }
  // Comes after the loop because a better candidate may appear at the last node.
  note_module_value(context, path, file);
  // The parser's alias list means something different by language: attribute types in Python,
  // macros in Rust and type aliases otherwise. The last branch also runs for languages without
  // such aliases, where it merely clears old entries.
  if (projection.language && *projection.language == "python") {
    std::vector<std::pair<std::string, std::string>> types;
    for (const graph::TypeAlias& alias : projection.parsed->type_aliases) types.emplace_back(alias.name, alias.aliased);
    record_python_attribute_types(context, path, types);
  } else if (projection.language && *projection.language == "rust") {
    note_rust_macros(context, path, projection.parsed->type_aliases);
  } else {
    note_cpp_type_aliases(context, path, projection.parsed->type_aliases);
  }
  if (projection.parsed->namespace_words.empty()) {
    context.cpp_namespace_words_by_path.erase(path);
  } else {
    context.cpp_namespace_words_by_path[path] = projection.parsed->namespace_words;
  }
  if (scopes) {
    *scopes = std::move(file.scopes);
  } else {
    record_file_scopes(path, file.scopes, context);
  }
}

}  // namespace

// Works from the projection alone, without statements or context, so it can run ahead of the
// writes and be passed to insert_file_and_nodes. The projection's file id must be set before,
// since the export ids are hashed from it.
NodeRowsPlan plan_node_rows(const FileProjection& projection) {
  NodeRowsPlan plan;
  plan.file_node_id = stable_id("node", joined_key({"file:", projection.path}));
  // A file that was not parsed still gets a row for its own node, so the id above is set before
  // this return.
  if (!projection.parsed) return plan;
  const std::vector<graph::CodeNode>& parsed_nodes = projection.parsed->nodes;
  DraftAssignment drafts = assign_export_drafts(projection, parsed_nodes);
  ValueNodes values = exported_value_nodes(projection, drafts);
  // Moves the nodes but leaves values.drafts in place, which the loop below still needs to find
  // the draft of each value node.
  plan.value_nodes = std::move(values.nodes);
  // A key already used in the file gives way to the fallback key, with the
  // node's lines.
  std::unordered_set<std::string> used_keys;
  used_keys.reserve(parsed_nodes.size() + plan.value_nodes.size());
  plan.rows.reserve(parsed_nodes.size() + plan.value_nodes.size());
  for (std::size_t n = 0; n < parsed_nodes.size() + plan.value_nodes.size(); ++n) {
    const graph::CodeNode& node =
        n < parsed_nodes.size() ? parsed_nodes[n] : plan.value_nodes[n - parsed_nodes.size()];
    PlannedNodeRow& row = plan.rows.emplace_back();
    const bool is_module = node.node_type == "module";
    row.key = is_module ? joined_key({"module:", node.language, ":", node.file_path, ":", node.name})
                        : joined_key({"symbol:", node.language, ":", node.file_path, ":", node.name, ":",
                                      node.node_type});
    if (!used_keys.insert(row.key).second) {
      row.repeat = true;
      row.key = joined_key({"symbol_fallback:", node.language, ":", node.file_path, ":", node.node_type, ":",
                            node.name, ":", std::to_string(node.start_line), ":", std::to_string(node.end_line)});
      used_keys.insert(row.key);
    }
    row.node_id = stable_id("node", row.key);
    // Repeats may share the parser's node key, and hashing it for both would give them one symbol
    // id, so that the second row replaced the first. The fallback key holds the lines and keeps
    // them apart.
    row.symbol_id = row.repeat ? stable_id("symbol", row.key) : stable_id("symbol", node.node_key);
    row.name_norm = normalize_term(node.name);
    if (!is_module) {
      // A parsed node may have no draft and is then judged by its signature. A value node exists
      // because of a draft and always has one.
      const std::optional<std::size_t> draft_index =
          n < parsed_nodes.size() ? drafts.draft_of_node[n] : std::optional<std::size_t>(values.drafts[n - parsed_nodes.size()]);
      row.exported = export_for_node(projection, node, draft_index);
      if (row.exported) row.export_id = export_symbol_id(projection.file_id, row.node_id, *row.exported);
    }
  }
  return plan;
}

void record_rust_macros(ProjectionContext& context, const std::string& path,
                        std::vector<std::pair<std::string, std::string>> macros) {
  auto& files_by_name = context.rust_macro_files_by_name;
  // Takes the file's old macros out of both maps before the new ones go in, which keeps the list
  // of files by name in step with the list by path.
  if (auto old = context.rust_macros_by_path.find(path); old != context.rust_macros_by_path.end()) {
    for (const auto& [name, forwarded] : old->second) {
      auto files = files_by_name.find(name);
      // A name that the file holds twice comes up twice here. The first round may already have
      // removed its entry, so a missing one is normal.
      if (files == files_by_name.end()) continue;
      std::erase(files->second, path);
      if (files->second.empty()) files_by_name.erase(files);
    }
    context.rust_macros_by_path.erase(old);
  }
  if (macros.empty()) return;
  std::sort(macros.begin(), macros.end());
  for (const auto& [name, forwarded] : macros) {
    std::vector<std::string>& files = files_by_name[name];
    // Keeps the files of a name sorted and without repeats, so a macro defined twice in one file
    // lists that file once and the order does not depend on which file was recorded first.
    auto at = std::lower_bound(files.begin(), files.end(), path);
    if (at == files.end() || *at != path) files.insert(at, path);
  }
  context.rust_macros_by_path[path] = std::move(macros);
}

void record_cpp_type_aliases(ProjectionContext& context, const std::string& path,
                             std::vector<std::pair<std::string, std::string>> aliases) {
  // Each name once per file, in the counts.
  auto distinct_names = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The counts say how many files have a name, not how many aliases, so a name declared twice in
    // a file must count once both when it is added and when it is taken away.
    std::vector<std::string_view> names;
    for (const auto& pair : pairs) names.push_back(pair.first);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  };
  if (auto old = context.cpp_type_aliases_by_path.find(path); old != context.cpp_type_aliases_by_path.end()) {
    for (std::string_view name : distinct_names(old->second)) {
      // If `Id` is aliased in two files its count is 2. Recording one of them again lowers it to 1
      // and then raises it to 2. At 0 the entry goes, so a name found in the map is in use in some
      // file.
      auto count = context.cpp_aliased_name_files.find(name);
      if (count != context.cpp_aliased_name_files.end() && --count->second == 0) {
        context.cpp_aliased_name_files.erase(count);
      }
    }
    // Erased after the loop, because the names in the loop are views of the strings held in this
    // entry.
    context.cpp_type_aliases_by_path.erase(old);
  }
  if (aliases.empty()) return;
  // Has to run before the move below, since the distinct names are views of the strings in
  // `aliases`.
  for (std::string_view name : distinct_names(aliases)) ++context.cpp_aliased_name_files[std::string(name)];
  context.cpp_type_aliases_by_path[path] = std::move(aliases);
}

void record_python_attribute_types(ProjectionContext& context, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& types) {
  if (types.empty()) {
    context.python_attribute_types_by_path.erase(path);
    return;
  }
  TextMap<std::string>& into = context.python_attribute_types_by_path[path];
  into.clear();
  // A name given twice keeps its last type.
  for (const auto& [name, type] : types) into.insert_or_assign(name, type);
}

void record_file_context(const FileProjection& projection, FileContextInput& input, ProjectionContext& context,
                         std::vector<ScopeInput>* scopes) {
  const std::uint32_t file_ordinal = note_file_node(context, projection, input.file_node_id);
  note_script_main(context, projection);
  note_script_package_manifest(context, projection);
  // Uses up the input: the keys in the plan are moved into the context, so the same input must not
  // be recorded twice. With `scopes` given, the caller has to record the scopes itself.
  if (projection.parsed) note_parsed_nodes(projection, context, file_ordinal, input.plan, input.node_ids, scopes);
}

support::Status insert_file_and_nodes(ProjectionStatements& statements, std::int64_t source_epoch_id,
                                      const FileProjection& projection, ProjectionContext& context,
                                      std::vector<std::string>& warnings, bool eager_symbol_terms,
                                      std::int64_t updated_at_ms, const residency::SqlResidencyOptions& residency,
                                      NodeRowsPlan* plan, FileContextInput* deferred) {
  // An error at any step returns at once, leaving the statements already run in place and the
  // context untouched. Undoing them is up to the caller's transaction.
  QUOR_TRY_STATUS(insert_file_row(statements, source_epoch_id, projection, updated_at_ms, residency));
  std::optional<NodeRowsPlan> own_plan;
  // Without a plan from the caller one is made here and kept in own_plan, so that the pointer
  // stays valid to the end of the function.
  if (!plan) plan = &own_plan.emplace(plan_node_rows(projection));
  FileContextInput input;
  QUOR_TRY(input.file_node_id, insert_file_node_row(statements, projection, warnings, *plan));
  if (projection.parsed) {
    QUOR_TRY_STATUS(insert_parsed_nodes(statements, projection, warnings, eager_symbol_terms, *plan, input.node_ids));
  }
  QUOR_TRY_STATUS(insert_package_dependencies(statements, projection));
  QUOR_TRY_STATUS(insert_package_manifest_entrypoints(statements, projection));
  // Moves the plan even if it belongs to the caller, whose object is not to be used again after a
  // successful call.
  input.plan = std::move(*plan);
  // With `deferred` the context is not changed at all here. References to this file's nodes cannot
  // be resolved until the caller has passed the input to record_file_context.
  if (deferred) {
    *deferred = std::move(input);
  } else {
    record_file_context(projection, input, context);
  }
  // Tested once per file, so the buffer can run past the limit by the nodes of one file. Rows
  // below the limit stay held, and the caller must call flush_node_rows after the last file.
  // Without holding, the list is empty.
  if (statements.node_rows.nodes.size() >= kNodeRowsPerFlush) return flush_node_rows(statements);
  return {};
}

void reserve_context(ProjectionContext& context, std::size_t files) {
  // An estimate that saves the maps from rehashing while they grow; a build with more nodes than
  // this still works.
  const std::size_t nodes = files * kReservedNodesPerFile;
  context.node_id_by_node_key.reserve(nodes);
  context.stable_key_by_node_id.reserve(nodes);
  context.file_of_node.reserve(nodes);
  context.scope_by_node_id.reserve(nodes);
  context.name_by_node_id.reserve(nodes);
}

std::uint32_t context_file(ProjectionContext& context, std::string_view path, std::optional<std::int64_t> file_id) {
  // The ordinal is the place the file will take in context.files, so the entry must be pushed
  // right after a new path is added. A path that is already known keeps its ordinal.
  auto [it, added] = context.file_ordinal_by_path.try_emplace(std::string(path),
                                                              static_cast<std::uint32_t>(context.files.size()));
  if (added) context.files.push_back({std::string(path), 0});
  // A file may be met before its id is known and then has the id 0; a later call with an id fills
  // it in, and a call without one leaves it as it is.
  if (file_id) context.files[it->second].file_id = *file_id;
  return it->second;
}

std::string multi_row_insert_sql(std::string_view head, std::string_view row, std::size_t rows) {
  std::string sql(head);
  // The 2 is for the comma and space between rows. With the row "(?, 1)" and rows = 2 the result
  // is the head followed by "(?, 1), (?, 1)". With 0 rows it would be the head alone, which is not
  // valid SQL.
  sql.reserve(head.size() + rows * (row.size() + 2));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) sql += ", ";
    sql += row;
  }
  return sql;
}

namespace {

constexpr std::string_view kNodesHead =
    R"sql(INSERT OR REPLACE INTO nodes(node_id, stable_key, kind, file_id, display_name, language, symbol_kind, signature, start_line, start_column, end_line, end_column, content_hash) VALUES )sql";
constexpr std::string_view kNodesRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 1, ?)";
// Must equal the number of question marks in the row text, not the number of columns: 13 columns
// less the two literal ones. A wrong count would shift the parameters of each row after the first.
constexpr int kNodesColumns = 11;
constexpr std::string_view kSymbolsHead =
    R"sql(INSERT OR REPLACE INTO symbols(symbol_id, node_id, file_id, name, name_norm, qualified_name, signature, kind, language, start_line, start_column, end_line, end_column, impl_type, head) VALUES )sql";
constexpr std::string_view kSymbolsRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 1, ?, ?)";
// Fifteen columns less the two literal ones for the column positions.
constexpr int kSymbolsColumns = 13;
constexpr std::string_view kExportsHead =
    R"sql(INSERT OR REPLACE INTO export_symbols(export_id, file_id, node_id, export_name, export_kind, is_default, is_public, source_line) VALUES )sql";
constexpr std::string_view kExportsRow = "(?, ?, ?, ?, ?, ?, 1, ?)";
// Eight columns less is_public, which is the literal 1.
constexpr int kExportsColumns = 7;

// The held texts stay in place until the flush is over: bound uncopied.
support::Status bind_ref(sql_index::Statement& statement, int index, const TextBlock& texts, TextBlock::Ref ref) {
  // An absent text becomes NULL, while a present but empty one is bound as empty text, as in a
  // direct write.
  if (!ref.present) return statement.bind_null(index);
  return statement.bind_text_static(index, texts.view(ref));
}

// Whether two of the values repeat (sorts them).
bool has_repeats(std::vector<std::int64_t>& values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

// Sorts the rows by id unless a unique column repeats among them: then
// they stay in arrival order, so that each replacing row lands as it did
// one by one.
template <class Row, class... Columns>
void sort_unless_repeated(std::vector<Row>& rows, std::int64_t Row::*id, Columns... unique) {
  std::vector<std::int64_t> values(rows.size());
  // The id and the other unique columns go through the same test. The braced list needs them to be
  // members of one type, here 64-bit integers.
  for (auto column : {id, unique...}) {
    // Filled anew for each column, since has_repeats leaves the values sorted and no longer in
    // step with the rows.
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = rows[i].*column;
    // Ids 9, 3, 5 are sorted to 3, 5, 9, but 5, 3, 5 stays as it is. The second 5 then replaces
    // the first; std::sort does not keep equal ids in order and could let the older row win.
    if (has_repeats(values)) return;
  }
  std::sort(rows.begin(), rows.end(), [id](const Row& a, const Row& b) { return a.*id < b.*id; });
}

}  // namespace

support::Result<bool> node_rows_may_be_held(sql_index::Connection& connection, bool eager_symbol_terms) {
  // Terms written at once would point to nodes not yet in the table, and the collision check is
  // made against the nodes table, where held rows would be missing.
  if (eager_symbol_terms || collision_checks_enabled()) return false;
  QUOR_TRY(std::int64_t foreign_keys, connection.query_int64(R"sql(PRAGMA foreign_keys)sql"));
  // With foreign keys enforced, a row written at once could refer to a node that is still held and
  // be refused.
  return foreign_keys == 0;
}

namespace {

// The one-row and many-row statements of the held rows, prepared on the
// first flush.
support::Status prepare_held_row_statements(ProjectionStatements& statements) {
  if (statements.nodes_batch.raw()) return {};
  sql_index::Connection& connection = *statements.connection;
  struct Entry {
    sql_index::Statement ProjectionStatements::*one;
    sql_index::Statement ProjectionStatements::*many;
    std::string_view head;
    std::string_view row;
  };
  // Each table needs both forms, one for a full batch and one for rows that do not fill a batch.
  // Both are built from the same head and row text, so their parameters have the same order.
  static const Entry entries[] = {
      {&ProjectionStatements::nodes_one, &ProjectionStatements::nodes_batch, kNodesHead, kNodesRow},
      {&ProjectionStatements::symbols_one, &ProjectionStatements::symbols_batch, kSymbolsHead, kSymbolsRow},
      {&ProjectionStatements::exports_one, &ProjectionStatements::exports_batch, kExportsHead, kExportsRow},
  };
  for (const Entry& e : entries) {
    QUOR_TRY(statements.*e.one, connection.prepare(multi_row_insert_sql(e.head, e.row, 1)));
    QUOR_TRY(statements.*e.many, connection.prepare(multi_row_insert_sql(e.head, e.row, kRowsPerInsert)));
  }
  return {};
}

support::Status flush_held_nodes(ProjectionStatements& statements) {
  NodeRowBuffer& held = statements.node_rows;
  const TextBlock& t = held.texts;
  sort_unless_repeated(held.nodes, &HeldNode::node_id);
  return write_row_batches(
      statements.nodes_one, statements.nodes_batch, kNodesColumns, held.nodes,
      [&](sql_index::Statement& s, int base, const HeldNode& r) -> support::Status {
        // `base` is the number of parameters taken by the rows before this one: for the third row
        // it is 22, and its node id is parameter 23. The offsets 1 to 11 follow the question marks
        // in kNodesRow.
        QUOR_TRY_STATUS(s.bind_int64(base + 1, r.node_id));
        QUOR_TRY_STATUS(bind_ref(s, base + 2, t, r.stable_key));
        QUOR_TRY_STATUS(bind_ref(s, base + 3, t, r.kind));
        QUOR_TRY_STATUS(s.bind_int64(base + 4, r.file_id));
        QUOR_TRY_STATUS(bind_ref(s, base + 5, t, r.display_name));
        QUOR_TRY_STATUS(bind_ref(s, base + 6, t, r.language));
        QUOR_TRY_STATUS(bind_ref(s, base + 7, t, r.symbol_kind));
        QUOR_TRY_STATUS(bind_ref(s, base + 8, t, r.signature));
        QUOR_TRY_STATUS(s.bind_int64(base + 9, r.start_line));
        QUOR_TRY_STATUS(s.bind_int64(base + 10, r.end_line));
        return bind_ref(s, base + 11, t, r.content_hash);
      });
}

support::Status flush_held_symbols(ProjectionStatements& statements) {
  NodeRowBuffer& held = statements.node_rows;
  const TextBlock& t = held.texts;
  // The node id is tested along with the symbol id. If two symbols shared a node, sorting by
  // symbol id could change which of them is written last and so remains.
  sort_unless_repeated(held.symbols, &HeldSymbol::symbol_id, &HeldSymbol::node_id);
  return write_row_batches(
      statements.symbols_one, statements.symbols_batch, kSymbolsColumns, held.symbols,
      [&](sql_index::Statement& s, int base, const HeldSymbol& r) -> support::Status {
        QUOR_TRY_STATUS(s.bind_int64(base + 1, r.symbol_id));
        QUOR_TRY_STATUS(s.bind_int64(base + 2, r.node_id));
        QUOR_TRY_STATUS(s.bind_int64(base + 3, r.file_id));
        QUOR_TRY_STATUS(bind_ref(s, base + 4, t, r.name));
        QUOR_TRY_STATUS(bind_ref(s, base + 5, t, r.name_norm));
        // Bound a second time on purpose: this is the qualified name, which equals the name here.
        QUOR_TRY_STATUS(bind_ref(s, base + 6, t, r.name));
        QUOR_TRY_STATUS(bind_ref(s, base + 7, t, r.signature));
        QUOR_TRY_STATUS(bind_ref(s, base + 8, t, r.kind));
        QUOR_TRY_STATUS(bind_ref(s, base + 9, t, r.language));
        QUOR_TRY_STATUS(s.bind_int64(base + 10, r.start_line));
        QUOR_TRY_STATUS(s.bind_int64(base + 11, r.end_line));
        QUOR_TRY_STATUS(bind_ref(s, base + 12, t, r.impl_type));
        return bind_ref(s, base + 13, t, r.head);
      });
}

support::Status flush_held_exports(ProjectionStatements& statements) {
  NodeRowBuffer& held = statements.node_rows;
  const TextBlock& t = held.texts;
  sort_unless_repeated(held.exports, &HeldExport::export_id);
  return write_row_batches(
      statements.exports_one, statements.exports_batch, kExportsColumns, held.exports,
      [&](sql_index::Statement& s, int base, const HeldExport& r) -> support::Status {
        QUOR_TRY_STATUS(s.bind_int64(base + 1, r.export_id));
        QUOR_TRY_STATUS(s.bind_int64(base + 2, r.file_id));
        QUOR_TRY_STATUS(s.bind_int64(base + 3, r.node_id));
        QUOR_TRY_STATUS(bind_ref(s, base + 4, t, r.export_name));
        QUOR_TRY_STATUS(bind_ref(s, base + 5, t, r.export_kind));
        QUOR_TRY_STATUS(s.bind_int64(base + 6, r.is_default ? 1 : 0));
        return s.bind_int64(base + 7, r.source_line);
      });
}

}  // namespace

support::Status flush_node_rows(ProjectionStatements& statements) {
  NodeRowBuffer& held = statements.node_rows;
  // Makes a call without held rows cheap and harmless, also when holding is off, and keeps the
  // batch statements from being prepared for nothing.
  if (held.nodes.empty() && held.symbols.empty() && held.exports.empty()) return {};
  QUOR_TRY_STATUS(prepare_held_row_statements(statements));
  // Nodes go first, then the symbols and exports that refer to them by id.
  QUOR_TRY_STATUS(flush_held_nodes(statements));
  QUOR_TRY_STATUS(flush_held_symbols(statements));
  QUOR_TRY_STATUS(flush_held_exports(statements));
  // Emptied after all three writes have succeeded; on an error the rows stay held. The lists and
  // the text block must be cleared together, because the rows refer to places in the block.
  held.nodes.clear();
  held.symbols.clear();
  held.exports.clear();
  held.texts.bytes.clear();
  return {};
}

}  // namespace index_build
