// `index-set-add`: register or update one member of an index set. Paths
// become text with U+FFFD for each invalid UTF-8 sequence.
#include "cli/handlers.h"
#include "support/text.h"
#include "workspace/index_sets.h"

namespace cli {

namespace {

constexpr std::string_view kName = "index-set-add";

// Unwraps the result of a value-list conversion. The dereference relies on `internal_error` not
// returning: an empty optional must end there, with the option's name and the text that failed.
template <class T>
T converted(std::optional<T> value, std::string_view option, const std::string& text) {
  if (!value) internal_error(kName, std::string(option) + " value does not convert: " + text);
  return *value;
}

}  // namespace

support::Result<support::json::Value> handle_index_set_add(const Invocation& inv) {
  const auto& a = args<IndexSetAdd>(inv);
  workspace::SqlIndexSetMemberInput m;
  m.set_key = a.set;
  m.member_key = a.repo_id;
  m.root = support::utf8_lossy(a.root.native());
  // All five texts convert before `index_set_add_sql` runs, so a text that fails to convert stops
  // the command before the operation sees the member.
  m.role = converted(residency::repo_role_from_value(a.role), "--role", a.role);
  m.tier = converted(residency::residency_tier_from_value(a.tier), "--tier", a.tier);
  m.projection = converted(residency::member_projection_from_value(a.projection), "--projection", a.projection);
  m.source_policy = converted(residency::source_policy_from_value(a.source_policy), "--source-policy", a.source_policy);
  m.bfs_scope = converted(residency::bfs_scope_from_value(a.bfs_scope), "--bfs-scope", a.bfs_scope);
  // Without the option the field keeps the default of the member input, which is not the same as
  // passing an empty path.
  if (a.shard_root) m.shard_root = support::utf8_lossy(a.shard_root->native());
  QUOR_TRY(auto report, workspace::index_set_add_sql(a.artifact_root, m));
  return workspace::to_json(report);
}

}  // namespace cli
