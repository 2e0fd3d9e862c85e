// Symbol extraction through tree-sitter: the grammar table, the collector
// that walks a syntax tree (recovered from errors or not), and
// `parse_symbols_and_edges`, which falls back to the regular-expression
// parser for every file tree-sitter gives no tree for.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include "graph/extraction_helpers.h"
#include "tree_sitter/api.h"

namespace graph {

// The grammar of a language name, or null for a name without one. The
// handles are static, read-only and shared by every thread.
const TSLanguage* tree_sitter_grammar(std::string_view language);

// The 15 language names of the grammar table, in table order.
std::span<const std::string_view> tree_sitter_languages();

// The node's byte range of `source`; empty when out of range or not valid
// UTF-8.
std::string_view node_text(TSNode node, std::string_view source);

// Collects the definitions, imports and calls of one tree. Borrows the
// path, source, language and module key from its caller for one walk.
struct TreeSitterCollector {
  std::string_view path;
  std::string_view source;
  std::string_view language;
  std::string_view module_key;

  std::vector<SymbolDraft> symbols;
  std::vector<CodeEdge> edges;
  // The repeat keys of the definitions, imports and calls kept so far.
  KeySet seen_definitions;
  KeySet seen_imports;
  KeySet seen_calls;

  // Rust macro invocations in item position met by the walk: the ranges of
  // the source that may hold items (the inside of the token tree; of each
  // braced branch for `cfg_if!`) and the key the items there inherit. The
  // parse reads them again as items and clears the list.
  struct ItemMacro {
    std::vector<TSRange> ranges;
    std::string key;
  };
  std::vector<ItemMacro> item_macros;

  // Rust: what the file may still spend on parsing the arguments of
  // expression macros again (`assert!(x.is_ok())`): parses, and parser
  // work in progress checks, shared by every walk of the file. Zero: none.
  std::size_t macro_parses_left = 0;
  std::uint64_t macro_checks = 0;
  std::uint64_t macro_check_limit = 0;

  // Rust: the type written for each struct field ("{struct}\0{field}"; empty
  // when one file declares it twice with different types), and the calls on
  // `self.field` (edge index, "{impl type}\0{field}"), typed once the whole
  // file is walked.
  // c and c++: the variables that macro calls declare in their first
  // argument (`QUOR_TRY(Type name, f(x));`), blanked before the parse: the
  // offset of the call's "(", the type written (empty for none) and the
  // name, in the order of the offsets.
  struct MacroLocal {
    uint32_t open = 0;
    std::string type;
    std::string name;
  };
  std::vector<MacroLocal> macro_locals;

  // c and c++: the type aliases that the file declares ("{scope}\0{alias}",
  // the scope a class's name, "\x01" and a function's key index, or empty
  // for the file's namespaces; the aliased type, empty when it is no plain
  // name, a template parameter, or declared twice differently), each
  // class's bases by name, and the calls whose receiver is written with a
  // bare name (edge index, the functions then the classes around the call,
  // innermost first), typed through the aliases once the whole file is
  // walked.
  std::unordered_map<std::string, std::string> type_aliases;
  // The aliases, in the order written, repeats left in (those at file or
  // namespace scope are what the files including this one may use).
  std::vector<TypeAlias> scope_type_aliases;
  std::unordered_map<std::string, std::vector<std::string>> class_bases;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> alias_receivers;
  void type_alias_receivers();
  // c++: the calls whose qualifier may be an alias (`Environment::Instance()`):
  // edge index, the alias's name, the scopes to look it up in.
  struct AliasQualifier {
    std::size_t edge = 0;
    std::string alias;
    std::vector<std::string> scopes;
  };
  std::vector<AliasQualifier> alias_qualifiers;
  std::unordered_set<std::string> dependent_aliases;  // aliases of a type a template parameter decides
  // c++: the aliases written `typename X::m` (keyed as type_aliases), that
  // text without `typename`; empty where X is a template parameter or two
  // declarations differ. And each alias declared in a class: the class,
  // the alias, the scopes it is seen from.
  std::unordered_map<std::string, std::string> member_type_aliases;
  struct ClassScopeAlias {
    std::string owner;
    std::string name;
    std::vector<std::string> scopes;
  };
  std::vector<ClassScopeAlias> class_scope_aliases;
  // The class path a name stands for through the file's aliases, where it
  // is a class or a member type of one (`index_node::impl_type`), without
  // template arguments; empty where the file cannot tell.
  std::string member_type_path(const std::vector<std::string>& scopes, std::string_view written,
                               const std::unordered_set<std::string_view>& file_classes, int depth = 0) const;
  // Each class-scope alias the file can follow to a class path, as a
  // TypeAlias named "{class}::{alias}".
  void note_class_member_types();
  // c++: the file's namespace aliases (`namespace fs = mylib::fs;`, the
  // target as written; empty when one name aliases two), applied to the
  // calls and receiver types written through them once the whole file is
  // walked.
  std::unordered_map<std::string, std::string> namespace_aliases;
  void namespace_alias_calls();
  void type_alias_qualifiers();
  const std::string* alias_in_scopes(const std::vector<std::string>& scopes, const std::string& name,
                                     const std::unordered_set<std::string_view>& file_classes,
                                     const std::unordered_map<std::string, std::string>* table = nullptr) const;
  std::string through_aliases(const std::vector<std::string>& scopes, const std::string& written,
                              const std::unordered_set<std::string_view>& file_classes) const;
  std::unordered_set<std::string_view> file_class_names() const;
  bool names_a_written_base(const std::vector<std::string>& scopes, std::string_view type) const;

  // script: the owners of object literals bound to a function's local that
  // the function assigns again (`state = other`): calls on that local are
  // no calls on the literal. Cleared from the calls once the file is walked.
  std::unordered_set<std::string> reassigned_literal_owners;
  void untype_reassigned_literals();

  // c++: each class's fields ("{class}\0{field}" to the type written,
  // empty when unusable) and the calls whose receiver names a field of
  // the classes around them, typed once the whole file is walked.
  struct FieldCall {
    std::size_t edge = 0;
    std::string field;
    std::vector<std::string> scopes;  // as alias_receivers' scopes
    // A field of a parameter or local's struct (`r->status.ok()` on `Rep*
    // r`): that type as written, its class looked up instead of the
    // classes around the call. Without a readable field the call is on
    // a value read off that type (origin `package`).
    std::string owner;
  };
  std::unordered_map<std::string, std::string> cpp_field_types;
  // The fields written as a standard smart pointer, to its name
  // (`std::unique_ptr`): `f_.reset()` is the pointer's, `f_->g()` the
  // pointee's.
  std::unordered_map<std::string, std::string_view> cpp_smart_fields;
  std::vector<FieldCall> cpp_field_calls;
  void type_cpp_field_receivers();

  // script and java: each class's fields with a written type
  // ("{class}\0{field}" to it, empty when two declarations disagree) and
  // the calls on `this.field` (java: or on the bare field), typed once the
  // whole file is walked.
  std::unordered_map<std::string, std::string> script_field_types;
  std::vector<std::pair<std::size_t, std::string>> script_field_calls;
  // script: each class's base as its `extends` names it in this file
  // (empty when two classes of the name disagree); a field no class
  // declares is looked up in the bases.
  std::unordered_map<std::string, std::string> script_class_bases;
  // script: per "{owner}\0{field}", the class that every `this.field =
  // new T(..)` of the owner's methods constructs (`null` and `undefined`
  // aside); empty when another value is assigned. The owner is a class, a
  // constructor function or the constructor a prototype method is set on.
  // Read for a field no class body declares with a type.
  std::unordered_map<std::string, std::string> script_assigned_field_types;
  void type_script_field_receivers();

  // python: per "{class}\0{attribute}", the type a class annotation or a
  // `self.x: T` writes, and the class a constructor call assigned to it
  // (`self.x = T(..)`, `x = T(..)` in the class body); empty when two
  // disagree or another value is assigned. The calls on `self.x`, typed
  // once the whole file is walked.
  std::unordered_map<std::string, std::string> python_annotated_attributes;
  std::unordered_map<std::string, std::string> python_made_attributes;
  // python: per key as above, the written type of the parameter a method
  // assigns to the attribute (`self.x = x` with `x: T`), "?" for a
  // parameter written without one, empty when two disagree; settled into
  // the maps above once the file is walked. An attribute only untyped
  // parameters set holds whatever callers pass.
  std::unordered_map<std::string, std::string> python_parameter_attributes;
  std::unordered_set<std::string> python_untyped_parameter_attributes;
  void settle_python_parameter_attributes();
  std::vector<std::pair<std::size_t, std::string>> python_attribute_calls;
  void type_python_attribute_receivers();
  // python: the attributes a method assigns through `self`, keyed as
  // above, and the calls `self.x(..)` made in methods: such a call runs
  // the value the instance holds, no method of that name.
  std::unordered_set<std::string> python_instance_attributes;
  std::vector<std::pair<std::size_t, std::string>> python_self_calls;
  // python: the methods class bodies define (class, method: views of the
  // source); and the attributes, keyed as above, assigned a method of the
  // same name read off another attribute (`self.write =
  // self.framer.write`): that attribute's name.
  std::vector<std::pair<std::string_view, std::string_view>> python_own_methods;
  std::unordered_map<std::string, std::string> python_forwarded_methods;
  void untype_python_instance_value_calls();
  // python: the classes the file defines, each with whether its head names
  // a base; read with the attribute types into scope_type_aliases.
  std::unordered_map<std::string, bool> python_classes;
  void note_python_attribute_types();

  std::unordered_map<std::string, std::string> rust_field_types;
  std::unordered_set<std::string> rust_pinned_fields;  // `#[pin]` fields, keyed as rust_field_types
  // A call in a function declared in another function's body (by edge
  // index), with the keys of the functions around it, nearest first.
  std::vector<std::pair<std::size_t, std::vector<std::string>>> rust_nested_calls;
  void scope_rust_nested_calls();
  std::vector<std::pair<std::size_t, std::string>> rust_field_calls;
  // A call on an `if let Some(x) = self.field` binding (or a match arm's):
  // `Owner\0field`, whose written `Option<T>` gives x its type, then
  // `\0inner` for a call on x's field `inner`.
  std::vector<std::pair<std::size_t, std::string>> rust_unwrapped_calls;
  void type_rust_field_receivers();

  // Visits `root` and its named descendants in pre-order, the root with
  // `inherited_key` as its key. Iterative: deep trees use heap memory only.
  void walk(TSNode root, std::string_view inherited_key);
};

// Definitions and edges of one file: tree-sitter when the language has a
// grammar and the parse gives a tree within its time budget (syntax errors
// or not), otherwise the regular-expression fallback. Never fails. Safe to call from
// many threads at once (each thread keeps its own parsers).
SymbolExtraction parse_symbols_and_edges(std::string_view path, std::string_view content,
                                         std::string_view language, std::string_view module_key);

// The progress checks a tree-sitter parse of `size` bytes may take before it
// is cancelled (tree-sitter checks once every 100 parser operations):
// 20000 plus one per two bytes, about a hundred times what a clean parse
// needs.
std::uint64_t parse_progress_budget(std::size_t size);

// How many parses of the calling thread have run out of their budget so far.
std::uint64_t parse_budget_fallbacks_on_this_thread();

// Syntax trees of finished parses, freed with it (or when emptied).
struct KeptTrees {
  std::vector<TSTree*> trees;
  KeptTrees() = default;
  KeptTrees(KeptTrees&& other) noexcept;
  KeptTrees& operator=(KeptTrees&& other) noexcept;
  KeptTrees(const KeptTrees&) = delete;
  KeptTrees& operator=(const KeptTrees&) = delete;
  ~KeptTrees();
};

// While `into` is set, a parse on the calling thread hands its syntax tree
// to it instead of freeing it as it ends: for a caller whose parse others
// wait on, which frees the tree later beside other work. Null: each parse
// frees its own again.
void keep_trees_on_this_thread(KeptTrees* into);

// The tree-sitter half alone: nothing where `parse_symbols_and_edges` would
// fall back.
std::optional<SymbolExtraction> parse_symbols_and_edges_tree_sitter(std::string_view path,
                                                                    std::string_view content,
                                                                    std::string_view language,
                                                                    std::string_view module_key);

}  // namespace graph
