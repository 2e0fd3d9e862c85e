// Small pure helpers shared by the parse driver, the tree-sitter collector,
// the import extraction and the regular-expression fallback.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model.h"
#include "support/text.h"

struct TSNode;  // tree_sitter/api.h

namespace graph {

// One definition as the symbol extraction returns it, before it becomes a
// node.
struct SymbolDraft {
  std::string name;
  std::optional<std::string> signature;
  std::string node_type;  // "function", "class", "interface", "type", "module"
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  // A Rust function directly in `impl T` or `impl Trait for T`: T's name.
  // A script function written onto an object of a written type (assigned
  // to a property of a parameter or local typed T, or held by an object
  // literal bound with type T): T's name; one held by a literal bound to a
  // function's untyped local: that literal's owner (script_literal_owner).
  std::string impl_type = {};
  // A class, interface or type (or a Rust function of an impl) whose head,
  // up to its body, runs over several lines: the head on one line, so its
  // base list (or its self parameter) is read whole.
  std::string head = {};
  bool operator==(const SymbolDraft&) const = default;
};

// What the symbol extraction gives for one file.
struct SymbolExtraction {
  std::vector<SymbolDraft> symbols;
  std::vector<CodeEdge> edges;
  std::string_view parser_engine;  // "tree_sitter" or "regex"
  std::vector<TypeAlias> type_aliases = {};  // c and c++, file and namespace scope
  // c++: the names the file's namespace and `using` lines write, sorted.
  std::vector<std::string> namespace_words = {};
};

// "{path}::{nodeType}::{name}".
std::string build_node_key(std::string_view path, std::string_view node_type, std::string_view name);
// The second "::" piece of a key when non-empty, else "unknown".
std::string infer_source_node_type(std::string_view node_key);
// The same as a view into the key (or the literal "unknown").
std::string_view source_node_type_of(std::string_view node_key);
// At most the first 240 characters (Unicode scalar values).
std::string truncate_for_report(std::string_view text);
// Cleaned target text, or nothing when empty or longer than 512 bytes.
std::optional<std::string> normalize_target_ref(std::string_view raw);
// The 35 call stop words, case-sensitive.
bool is_call_keyword(std::string_view text);

// script: the owner name of an object literal bound to a function's local
// without a written type (`var state = { update() {..} }` on line 12 gives
// "{state}:12"): the functions it holds are members of that one object, and
// member calls on the local reach them. No type name can take that form.
std::string script_literal_owner(std::string_view local, std::uint64_t line);
bool is_script_literal_owner(std::string_view owner);

// The constructors every script runtime defines: `new Error(..)` makes the
// runtime's own, never a namesake of the repository.
bool is_script_global_constructor(std::string_view name);

struct ImportBindings {
  std::vector<ImportBinding> bindings;
  bool is_type_only = false;
};
ImportBindings import_bindings_from_statement(std::string_view statement, std::string_view target,
                                              std::string_view language);
void parse_named_import_bindings(std::string_view text, std::vector<ImportBinding>& out);
void push_import_binding(std::vector<ImportBinding>& out, std::string_view imported, std::string_view local);

// A set of byte strings held in one buffer, for the per-file de-duplication
// keys: no allocation per key, no per-key node. `insert` is false for a key
// already held.
class KeySet {
 public:
  void reserve(std::size_t keys);
  bool insert(std::string_view key);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::size_t hash;
    std::size_t offset;
    std::size_t length;
  };
  std::string_view at(const Entry& e) const { return std::string_view(bytes_).substr(e.offset, e.length); }
  void grow();
  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
};

// The extraction's "trim": Unicode white space off both ends.
using support::trim_unicode;
// Removes `literal` from the start as often as it repeats there.
std::string_view strip_leading(std::string_view text, std::string_view literal);
// Removes every trailing `c`.
std::string_view strip_trailing(std::string_view text, char c);

// Child-text look-ups on tree-sitter nodes (parser_tree_sitter.cpp). Node
// text is the node's byte range of `source`; a range that is not valid UTF-8
// reads as empty. The text of the first named child whose kind is one of
// `kinds` (the children's order decides), or nothing.
std::optional<std::string> child_text_by_kinds(::TSNode node, std::string_view source,
                                               std::initializer_list<std::string_view> kinds);
// `ts_node_child_by_field_name` with the field's id looked up once per
// grammar and thread instead of on every call.
::TSNode child_by_field(::TSNode node, std::string_view field);
// The text of the child in field `path`, or nothing.
std::optional<std::string> child_text_by_field(::TSNode node, std::string_view source);

}  // namespace graph
