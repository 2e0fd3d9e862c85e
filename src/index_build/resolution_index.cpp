// Builds the per-name and per-file candidate lists of call resolution from
// the context's maps.
#include "index_build/resolution_index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>

#include "index_build/reference_resolution.h"

namespace index_build {

namespace {

// Below this many definitions with a scope the lists are filled serially.
constexpr std::size_t kSerialScopes = 16384;

std::uint32_t group_key(std::uint8_t family, Reachable kind) {
  return static_cast<std::uint32_t>(family) * 3 + static_cast<std::uint32_t>(kind);
}
std::uint32_t group_key(const Candidate& c) { return group_key(c.scope.language_family, reachable_kind(c.scope)); }

// The candidate for `id`; false when the id has no recorded scope (such an
// id never matches a rule).
bool make_candidate(const ProjectionContext& context, std::int64_t id, Candidate& out) {
  auto scope = context.scope_by_node_id.find(id);
  if (scope == context.scope_by_node_id.end()) return false;
  out.node_id = id;
  out.scope = scope->second;
  out.member_of_name = {};
  if (out.scope.member_of != 0) {
    if (const std::string* name = find_id(context.name_by_node_id, out.scope.member_of)) out.member_of_name = *name;
  }
  out.receiver = {};
  if (const std::string* receiver = find_id(context.receiver_by_node_id, id)) out.receiver = *receiver;
  out.trait = {};
  if (const std::string* trait = find_id(context.trait_by_node_id, id)) out.trait = *trait;
  auto file = context.file_of_node.find(id);
  out.has_file = file != context.file_of_node.end();
  out.file = out.has_file ? file->second.ordinal : 0;
  return true;
}

void fill(const ProjectionContext& context, const std::vector<std::int64_t>& ids, std::vector<Candidate>& list) {
  list.reserve(ids.size());
  Candidate candidate;
  for (std::int64_t id : ids) {
    if (make_candidate(context, id, candidate)) list.push_back(candidate);
  }
}

// c and c++ functions defined out of line, under their own name: the class
// path their qualified name writes. A qualifier naming no class (a
// namespace) is kept too; the caller checks what the path names.
void note_out_of_line_classes(const ProjectionContext& context, ResolutionIndex& index) {
  const std::uint8_t c_family = language_family("c");
  for (const auto& [name, ids] : context.symbol_nodes_by_exact_name) {
    // One class qualifier, as written (`Box<T>::get` and `ns::Box::get` are
    // not read).
    const std::size_t cut = name.find("::");
    if (cut == std::string::npos || cut == 0 || name.find("::", cut + 2) != std::string::npos ||
        name.find('<') != std::string::npos) {
      continue;
    }
    const bool function = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
      const auto scope = context.scope_by_node_id.find(id);
      const std::string* own = find_id(context.name_by_node_id, id);
      return scope != context.scope_by_node_id.end() && !scope->second.is_type &&
             scope->second.language_family == c_family && own && *own == name;
    });
    if (!function) continue;
    index.out_of_line_classes_by_member[name.substr(cut + 2)].push_back(name.substr(0, cut));
  }
  for (auto& [member, classes] : index.out_of_line_classes_by_member) {
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  }
}

// The maps' entries are made here; their lists are filled on the pool, one
// name (or one path) per task, as they only read the context.
std::shared_ptr<const ResolutionIndex> build(const ProjectionContext& context) {
  auto index = std::make_shared<ResolutionIndex>();
  std::vector<std::pair<const std::vector<std::int64_t>*, NameCandidates*>> names;
  names.reserve(context.symbol_nodes_by_exact_name.size());
  index->by_name.reserve(context.symbol_nodes_by_exact_name.size());
  for (const auto& [name, ids] : context.symbol_nodes_by_exact_name) names.emplace_back(&ids, &index->by_name[name]);
  using PathNames = TextMap<std::vector<std::int64_t>>;
  std::vector<std::pair<const PathNames*, TextMap<std::vector<Candidate>>*>> paths;
  paths.reserve(context.symbol_nodes_by_path_and_exact_name.size());
  index->by_path_and_name.reserve(context.symbol_nodes_by_path_and_exact_name.size());
  for (const auto& [path, by_name] : context.symbol_nodes_by_path_and_exact_name) {
    paths.emplace_back(&by_name, &index->by_path_and_name[path]);
  }
  auto fill_names = [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      auto& items = names[i].second->items;
      fill(context, *names[i].first, items);
      std::stable_sort(items.begin(), items.end(),
                       [](const Candidate& a, const Candidate& b) { return group_key(a) < group_key(b); });
    }
  };
  auto fill_paths = [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      auto& out = *paths[i].second;
      out.reserve(paths[i].first->size());
      for (const auto& [name, ids] : *paths[i].first) fill(context, ids, out[name]);
    }
  };
  // A context of one file's reach (a patch's) is filled on this thread:
  // starting the pool would cost more than the lists.
  if (context.scope_by_node_id.size() < kSerialScopes) {
    fill_names(tbb::blocked_range<std::size_t>(0, names.size()));
    fill_paths(tbb::blocked_range<std::size_t>(0, paths.size()));
    note_out_of_line_classes(context, *index);
    return index;
  }
  tbb::parallel_invoke(
      [&] { tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), 512), fill_names); },
      [&] { tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size(), 16), fill_paths); },
      [&] { note_out_of_line_classes(context, *index); });
  return index;
}

}  // namespace

Reachable reachable_kind(const SymbolScope& scope) {
  if (scope.is_method) return Reachable::method;
  return scope.is_type ? Reachable::type : Reachable::function;
}

std::span<const Candidate> NameCandidates::of(std::uint8_t family, Reachable kind) const {
  const std::uint32_t key = group_key(family, kind);
  auto range = std::equal_range(items.begin(), items.end(), key, [](const auto& a, const auto& b) {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Candidate>) {
      return group_key(a) < b;
    } else {
      return a < group_key(b);
    }
  });
  return {range.first, range.second};
}

std::span<const Candidate> NameCandidates::of_family(std::uint8_t family) const {
  const std::uint32_t first = group_key(family, Reachable::method);
  const std::uint32_t last = group_key(family, Reachable::type);
  auto begin = std::partition_point(items.begin(), items.end(), [&](const Candidate& c) { return group_key(c) < first; });
  auto end = std::partition_point(begin, items.end(), [&](const Candidate& c) { return group_key(c) <= last; });
  return {begin, end};
}

const ResolutionIndex& resolution_index(const ProjectionContext& context) {
  if (!context.resolution_index || context.resolution_index_generation != context.scope_generation) {
    context.resolution_index = build(context);
    context.resolution_index_generation = context.scope_generation;
  }
  return *context.resolution_index;
}

}  // namespace index_build
