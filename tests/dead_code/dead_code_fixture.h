// A code index built by SQL for the dead-code tests: files, nodes, edges,
// exports, import refs, manifest entry points and facts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "epoch_db.h"
#include "test_support.h"

namespace dead_code_test {

// Fills the code index with hand-made rows, so a test can lay out files, edges, exports and
// candidates without parsing any source. Calls start with file(), whose returned id the other
// writers take; edge() turns two such ids into node ids through file_node(). The writers add only
// the rows they name, so a test that needs both an import ref and an edge makes both calls. rows()
// and count() read back over the same connection and report SQL errors as test failures.
struct Db : test_support::EpochDb {
  Db() : EpochDb("epoch-a") {}
  // A parsed file with its file node (node id = file id + 1000000).
  std::int64_t file(const std::string& path, std::optional<std::string> language = std::string("typescript"),
                    const char* hints = nullptr) {
    run("INSERT INTO files(path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, "
        "source_epoch_id, service_surface_hints_json) VALUES (?1, 'h', 0, '0', ?2, 'parsed', 0, 1, ?3)",
        path, language, hints ? std::optional<std::string>(hints) : std::nullopt);
    // Read before the node insert below, because last_insert_rowid() follows the latest insert on
    // the connection.
    const std::int64_t id = conn.last_insert_rowid();
    run("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (?1, ?2, 'file', ?3, ?4)",
        file_node(id), "file:" + path, id, path);
    return id;
  }
  // The offset keeps file nodes below the ids of export_symbol(), which start at 2000001: file 1
  // becomes node 1000001, and file ids up to 1000000 cannot collide.
  static std::int64_t file_node(std::int64_t file_id) { return file_id + 1000000; }
  // A path-role row; the flags in the stored column order.
  void role(std::int64_t file_id, bool impl, bool test = false, bool docs = false, bool config = false,
            bool generated = false, bool entry = false, bool planning = false) {
    // The path comes from the SELECT on files, so an unknown file_id adds no row and raises no
    // error. `planning` is bound before `entry`, the reverse of the parameter order, because ?7
    // feeds is_planning_or_report and ?8 the entrypoint flag. is_readme_or_index is always 0.
    run("INSERT OR REPLACE INTO cleanup_path_roles(file_id, path, is_implementation_like, is_test, is_docs, "
        "is_config, is_generated_or_vendor, is_readme_or_index, is_planning_or_report, "
        "is_entrypoint_or_framework_convention, role_score, reason_json, policy_version, policy_source) "
        "SELECT file_id, path, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, 1.0, '[]', 'v', 's' FROM files WHERE file_id = ?1",
        file_id, impl ? 1 : 0, test ? 1 : 0, docs ? 1 : 0, config ? 1 : 0, generated ? 1 : 0, planning ? 1 : 0,
        entry ? 1 : 0);
  }
  // An edge from the file node of `from` to the file node of `to`.
  void edge(std::int64_t from, std::int64_t to, const std::string& kind = "imports") {
    // The key joins both file ids and the kind, so edge(1, 2) is stored as "e:1>2:imports" between
    // nodes 1000001 and 1000002, and a second kind between the same files gets its own key.
    run("INSERT INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id, "
        "created_at_ms) VALUES (?1, ?2, ?3, ?4, 1.0, 's', ?5, 0)",
        "e:" + std::to_string(from) + ">" + std::to_string(to) + ":" + kind, file_node(from), file_node(to), kind,
        from);
  }
  // Both arguments are file ids, not node ids, and the specifier is './x' whatever the target is.
  void import_ref(std::int64_t from, std::int64_t resolved_to) {
    run("INSERT INTO import_refs(file_id, module_specifier, is_type_only, resolved_file_id, source_line) "
        "VALUES (?1, './x', 0, ?2, 1)",
        from, resolved_to);
  }
  void manifest_entry(std::int64_t manifest_file, const std::string& target_path) {
    // ?2 is used twice, so the specifier and the resolved path are the same text; manifest_path
    // stays 'package.json' even if the manifest file has another path.
    run("INSERT INTO package_manifest_entrypoints(manifest_file_id, manifest_path, entrypoint_kind, "
        "target_specifier, target_path) VALUES (?1, 'package.json', 'main', ?2, ?2)",
        manifest_file, target_path);
  }
  std::int64_t export_symbol(std::int64_t file_id, const std::string& name, const std::string& kind = "enum",
                             bool is_public = true) {
    // One counter serves every Db in the process, so ids depend on which tests ran before; use the
    // returned node id instead of a literal.
    static std::int64_t next = 2000000;
    const std::int64_t node = ++next;
    run("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (?1, ?2, 'symbol', ?3, ?4)",
        node, "symbol:" + std::to_string(node) + ":" + name, file_id, name);
    run("INSERT INTO export_symbols(file_id, node_id, export_name, export_kind, is_default, is_public, source_line) "
        "VALUES (?1, ?2, ?3, ?4, 0, ?5, 1)",
        file_id, node, name, kind, is_public ? 1 : 0);
    return node;
  }
  void fact(std::int64_t file_id, const std::string& ref, const std::string& kind, std::optional<std::string> name,
            std::optional<std::int64_t> line, const std::string& payload) {
    run("INSERT INTO code_structure_facts(fact_ref, file_id, fact_kind, name, line, payload_json, provenance_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, '{}')",
        ref, file_id, kind, name, line, payload);
  }
  // Passing an epoch other than "epoch-a", the one given to the base class, makes a row that
  // belongs to a different epoch.
  void candidate(const std::string& id, const std::string& kind, std::optional<std::int64_t> file_id,
                 std::optional<std::int64_t> node_id, const std::string& evidence = "{\"candidateOnly\":true}",
                 const std::string& status = "verification_required", const std::string& epoch = "epoch-a") {
    run("INSERT OR REPLACE INTO dead_code_candidates(candidate_id, candidate_kind, file_id, node_id, confidence, "
        "severity, reason_json, evidence_json, verification_status, source_epoch_hash, scope_policy_hash, "
        "created_at_ms) VALUES (?1, ?2, ?3, ?4, 0.5, 'low', '[]', ?5, ?6, ?7, 'p', 0)",
        id, kind, file_id, node_id, evidence, status, epoch);
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << (stmt.ok() ? "" : stmt.error().message);
    // Failures here are non-fatal because ASSERT macros need a void function; the caller gets the
    // rows read so far, or none if the SQL did not prepare.
    if (!stmt.ok()) return out;
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok()) << sql;
      // A failed step and the end of the rows both leave the loop; only the first has recorded a
      // failure.
      if (!row.ok() || !*row) break;
      std::vector<std::string> r;
      for (int c = 0; c < stmt->column_count(); ++c) r.push_back(stmt->column_text(c));
      out.push_back(std::move(r));
    }
    return out;
  }
  std::int64_t count(const std::string& sql) {
    auto n = conn.query_int64(sql);
    EXPECT_TRUE(n.ok()) << sql;
    // -1 cannot be a COUNT result, so a failed query also fails the caller's comparison.
    return n.ok() ? *n : -1;
  }
};

}  // namespace dead_code_test
