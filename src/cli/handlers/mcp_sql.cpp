// `mcp-sql`: the MCP tools over standard input and standard output; prints
// nothing on success.
#include "cli/handlers.h"
#include "service/mcp_transport.h"

namespace cli {

support::Result<support::json::Value> handle_mcp_sql(const Invocation& inv) {
  const auto& a = args<McpSql>(inv);
  QUOR_TRY_STATUS(service::run_mcp_sql(a.repo, *inv.artifact_root, a.read_only));
  return support::json::Value();
}

}  // namespace cli
