// The official MCP client as an agent host inside kestrune-mcp confine: it starts kestrune-mcp as
// its server (with KESTRUNE_BROKER in the server's environment, as a host's MCP entry gives it),
// which relays to the broker outside. It reports on standard output and waits on standard input
// for the person's answer given outside (confine_test.mjs drives both).
//
// Usage (inside the room): node confine_inside.mjs <path to kestrune-mcp>
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema, McpError } from "@modelcontextprotocol/sdk/types.js";

const binary = process.argv[2];
const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const say = (line) => process.stdout.write(`${line}\n`);

// The entry's own env: the SDK passes only a few variables of its own (HOME, PATH, ...).
const client = new Client({ name: "kestrune-confined-host", version: "1.0.0" });
await client.connect(
  new StdioClientTransport({
    command: binary,
    env: { PATH: process.env.PATH, KESTRUNE_BROKER: process.env.KESTRUNE_BROKER, KESTRUNE_AGENT_NAME: "claimed-inside" },
  }),
);
assert.deepEqual(client.getServerVersion(), { name: "kestrune-agent", version: "0.2.0" });
const listed = await client.callTool({ name: "list_secrets", arguments: {} });
say(`listed ${JSON.parse(listed.content[0].text).secrets.join(",")}`);

await assert.rejects(client.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } }), (error) => {
  assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
  assert.equal(error.code, -32003);
  say(`pending ${/request (req-\d+-\d+)/.exec(error.message)[1]}`);
  return true;
});
assert.equal((await lines.next()).value, "approved");
const granted = await client.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } });
say(`value ${granted.content[0].text}`);

// A call that waits for the person, told of its request through progress notifications.
const waited = await client.callTool({ name: "get_secret", arguments: { name: "STRIPE_SECRET", wait_seconds: 60 } }, CallToolResultSchema, {
  timeout: 90000,
  resetTimeoutOnProgress: true,
  onprogress: (notification) => say(`waiting ${/approval of (req-\d+-\d+)/.exec(notification.message)?.[1]}`),
});
say(`value ${waited.content[0].text}`);
await client.close();
