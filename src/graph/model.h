// The per-file code graph records and their JSON forms.
//
// Records are plain values. `to_json` gives each record's JSON form with
// keys in declared order; `read_*` builds a record from a parsed JSON value
// under the shared strict reading rules (they throw support::json::ReadError
// and are meant to run inside support::json::read_json / read_value).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace graph {

using support::json::CountMap;
using support::json::u128;
using support::json::Value;

struct ImportBinding {
  std::string imported_name;
  std::string local_name;
  bool operator==(const ImportBinding&) const = default;
};

struct CodeNode {
  std::string node_key;
  std::string node_hash;
  std::string file_path;
  std::string node_type;
  std::string name;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::string language;
  std::optional<std::string> signature;
  // A Rust function directly in `impl T` or `impl Trait for T`: T's name.
  std::string impl_type = {};
  // A class, interface or type (or a Rust function of an impl) whose head,
  // up to its body, runs over several lines: the head on one line, so its
  // base list (or its self parameter) is read whole.
  std::string head = {};
  bool operator==(const CodeNode&) const = default;
};

// What holds a member call's receiver, as far as the parser can tell.
enum class ReceiverOrigin : std::uint8_t {
  unknown = 0,
  local = 1,    // a parameter or local of the enclosing function
  package = 2,  // a name bound to a package, or a value read off one
  callback = 3,  // typescript: an untyped parameter of a function literal passed to the call `receiver_type` names
  inherited = 4,  // typescript: a field of `this` that a base class of another file declares
  this_alias = 5,  // script: a local set from `this` (`var that = this; that.f()`)
  parameter_field = 6,  // python: `self.x` its class sets only from parameters written without a type
};

struct CodeEdge {
  std::string source_node_key;
  std::string target_ref;
  std::string edge_type;
  std::string edge_source = "unknown";
  std::string resolution_status = "unresolved_text_ref";
  std::string precision_class = "unknown";
  std::string source_node_type;
  std::vector<ImportBinding> import_bindings;
  bool is_type_only = false;
  std::string file_path;
  std::uint64_t line = 0;
  // Calls only. `receiver_type`: the type written for a member call's
  // receiver where the receiver is a parameter or local of the enclosing
  // function (empty when none); `receiver_type_declared` is false when the
  // type was read off an initializer call that may name a function rather
  // than a constructor. `callee_is_local`: the callee of a bare call, or the
  // receiver of a member call (`x.f`, `x->f`), is a parameter or local of the
  // enclosing function, or (scripts) a bare call of a name bound to a package.
  // `receiver_origin`: see ReceiverOrigin. A Go local set from a package's
  // call (`t := time.Now()`) has origin `package` and that package's name
  // as `receiver_type`; a script chain on a parameter or local with a
  // written type (`sel.$anchor.start()`) has origin `package` and that
  // type as `receiver_type`.
  std::string receiver_type;
  bool receiver_type_declared = false;
  bool callee_is_local = false;
  ReceiverOrigin receiver_origin = ReceiverOrigin::unknown;
  // Java method calls: the number of arguments written; -1 elsewhere. Read
  // while the call is resolved, never stored.
  int argument_count = -1;
  // Rust: a `use` in a function body binds its names there alone (and in
  // the functions nested in it): such an import, and a call in a nested
  // function that sees it, name that function's node key here.
  std::string import_scope;
  // Rust: the macro a call is handed to as its leading name
  // (`syscall!(close(fd))`) when the file does not define that macro; the
  // crate's definition of it may send the call to a path.
  std::string rust_macro;
  bool operator==(const CodeEdge&) const = default;
};

// How much is known about a file, lowest first.
enum class CacheFactsLevel : std::uint8_t { path_only = 0, summary = 1, full = 2 };
std::string_view facts_level_name(CacheFactsLevel level);
std::optional<CacheFactsLevel> facts_level_from_name(std::string_view name);

struct CodeQueryHit {
  std::string file_path;
  std::string language;
  std::string node_type;
  std::string name;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::optional<std::string> signature;
  std::optional<CacheFactsLevel> facts_level;
  std::optional<std::string> coverage_kind;
  std::optional<std::string> score_source;
  bool operator==(const CodeQueryHit&) const = default;
};

struct EdgeQualityStats {
  CountMap edge_kind_counts;
  CountMap edge_source_counts;
  CountMap resolution_status_counts;
  CountMap precision_class_counts;
  CountMap source_node_type_counts;
  CountMap source_node_type_to_edge_kind_counts;
  std::uint64_t self_edge_count = 0;
  std::uint64_t duplicate_edge_count = 0;
  bool operator==(const EdgeQualityStats&) const = default;
};

struct ParserEngineCounts {
  std::uint64_t tree_sitter = 0;
  std::uint64_t regex = 0;
  bool operator==(const ParserEngineCounts&) const = default;
};

// A c or c++ type alias (`using A = T;`, `typedef T A;`), the type as
// written (empty when unusable: a template parameter, no plain type). One
// per declaration: preprocessor branches may give a name several.
// `file_scope` when declared at file or namespace scope, not in a class or
// function. A variable declared at file or namespace scope with a plain
// written type is kept here too, its name marked by a leading `*` and its
// type as written, for member calls on it.
struct TypeAlias {
  std::string name;
  std::string aliased;
  bool file_scope = true;
  bool operator==(const TypeAlias&) const = default;
};

struct ParsedFile {
  std::string language;
  std::string parser_engine;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t import_edge_count = 0;
  std::uint64_t call_edge_count = 0;
  EdgeQualityStats edge_quality;
  std::vector<CodeQueryHit> query_symbols;
  std::vector<CodeNode> nodes;
  std::vector<CodeEdge> edges;
  std::vector<TypeAlias> type_aliases = {};
  // c++: the names the file's namespace and `using` lines write, sorted
  // (read off the parse, never stored nor cached).
  std::vector<std::string> namespace_words = {};
  bool operator==(const ParsedFile&) const = default;
};

// A supported source file found by the repository scan. `language` is one
// of the static language names. No JSON form.
struct FileCandidate {
  std::filesystem::path path;
  std::string_view language;
  bool operator==(const FileCandidate&) const = default;
};

// The metadata pair by which a file's freshness is judged. No JSON form of
// its own: holders store `modifiedNanos` and `sizeBytes`.
struct FileFingerprint {
  u128 modified_nanos = 0;
  std::uint64_t size_bytes = 0;
  bool operator==(const FileFingerprint&) const = default;
};

// JSON forms, keys in declared order.
Value to_json(const ImportBinding& b);
Value to_json(const CodeNode& n);
Value to_json(const CodeEdge& e);
Value to_json(CacheFactsLevel level);
Value to_json(const CodeQueryHit& h);
Value to_json(const EdgeQualityStats& s);
Value to_json(const ParserEngineCounts& c);
Value to_json(const ParsedFile& f);

// Readers (throw support::json::ReadError).
ImportBinding read_import_binding(const Value& v);
CodeNode read_code_node(const Value& v);
CodeEdge read_code_edge(const Value& v);
CacheFactsLevel read_facts_level(const Value& v);
// A field table's reader for an optional level: missing or null give nothing.
std::optional<CacheFactsLevel> read_opt_facts_level(const support::json::Fields& f, std::string_view key);
CodeQueryHit read_code_query_hit(const Value& v);
EdgeQualityStats read_edge_quality_stats(const Value& v);
ParserEngineCounts read_parser_engine_counts(const Value& v);
ParsedFile read_parsed_file(const Value& v);

// Count maps.
void increment_count(CountMap& counts, std::string_view key);
void merge_counts(CountMap& into, const CountMap& from);

}  // namespace graph
