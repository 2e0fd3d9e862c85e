// `mcp-http`: the MCP tools over streamable HTTP behind a bearer token; the
// loopback check of the bind address has already run. Prints nothing on
// success.
#include "cli/env_overrides.h"
#include "cli/handlers.h"
#include "service/mcp_transport.h"

namespace cli {

namespace {

// The address text without brackets, and the port.
service::BindAddress bind_address(const SocketAddress& addr) {
  std::string text = to_string(addr);
  std::size_t colon = text.rfind(':');
  std::string ip = text.substr(0, colon);
  if (ip.starts_with('[')) ip = ip.substr(1, ip.size() - 2);
  return {ip, addr.port};
}

}  // namespace

support::Result<support::json::Value> handle_mcp_http(const Invocation& inv) {
  const auto& a = args<McpHttp>(inv);
  QUOR_TRY_STATUS(service::run_mcp_http(a.repo, *inv.artifact_root, a.read_only, bind_address(a.bind),
                                         mcp_http_token(a), a.path));
  return support::json::Value();
}

}  // namespace cli
