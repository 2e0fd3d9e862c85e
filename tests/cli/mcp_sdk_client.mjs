// Drives the MCP server with the official TypeScript SDK client.
//   node mcp_sdk_client.mjs SDK_DIR stdio BINARY REPO
//   node mcp_sdk_client.mjs SDK_DIR http URL TOKEN [ORIGIN]
// Connects, lists the tools, calls quor_sql_status and quor_sql_reindex and
// prints one JSON line with what it saw.
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [sdkDir, mode, a, b, origin] = process.argv.slice(2);
const load = (rel) => import(pathToFileURL(path.join(sdkDir, 'dist/esm', rel)).href);
const { Client } = await load('client/index.js');

let transport;
if (mode === 'stdio') {
  const { StdioClientTransport } = await load('client/stdio.js');
  transport = new StdioClientTransport({ command: a, args: ['mcp-sql', '--repo', b], stderr: 'inherit' });
} else {
  const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
  transport = new StreamableHTTPClientTransport(new URL(a), {
    requestInit: { headers: { Authorization: `Bearer ${b}`, ...(origin ? { Origin: origin } : {}) } },
  });
}
const client = new Client({ name: 'quor-test', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
const status = await client.callTool({ name: 'quor_sql_status', arguments: {} });
const reindex = await client.callTool({ name: 'quor_sql_reindex', arguments: { readOnly: false } });
const out = {
  protocolVersion: transport.protocolVersion ?? null,
  tools: tools.map((t) => t.name),
  statusOp: status.structuredContent?.op,
  reindexOk: reindex.structuredContent?.ok,
  reindexError: reindex.structuredContent?.error,
  reindexIsError: reindex.isError ?? false,
  statusIsError: status.isError ?? false,
  textMatches: JSON.stringify(JSON.parse(status.content[0].text)) === JSON.stringify(status.structuredContent),
};
if (mode === 'http') await transport.terminateSession();
await client.close();
console.log(JSON.stringify(out));
