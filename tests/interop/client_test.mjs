// The official MCP TypeScript client starts kestrune-mcp over stdio and walks the approval cycle:
// initialize, ping, list tools, list secrets, a pending request surfacing as error -32003, a human's
// approval through the console, and the granted value.
//
// Usage: node client_test.mjs <path to kestrune-mcp>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const binary = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "kestrune-interop-"));
const vault = join(dir, "vault.json");
const env = { PATH: process.env.PATH, KESTRUNE_PASSWORD: "test-pass", KESTRUNE_AGENT_NAME: "interop-agent" };
const console_ = (...args) => execFileSync(binary, [...args, "--vault", vault], { env, encoding: "utf8" });

try {
  execFileSync(binary, ["init-test", vault], { env, encoding: "utf8" });
  // Every test item has a URL; let agents see site passwords.
  writeFileSync(join(dir, "vault.agent-config.json"), JSON.stringify({ allow_site_passwords: true }));

  const client = new Client({ name: "kestrune-interop", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: binary, args: ["--vault", vault], env }));
  assert.deepEqual(client.getServerVersion(), { name: "kestrune-agent", version: "0.2.0" });
  // The client's liveness check: an empty result, not an error.
  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["list_secrets", "get_secret"]);

  const listed = await client.callTool({ name: "list_secrets", arguments: {} });
  assert.deepEqual(JSON.parse(listed.content[0].text), { secrets: ["OPENAI_API_KEY", "STRIPE_SECRET"] });

  let requestId;
  await assert.rejects(client.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } }), (error) => {
    assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
    assert.equal(error.code, -32003);
    requestId = /confirmation required: request (req-\d+-\d+)/.exec(error.message)?.[1];
    assert.ok(requestId, `no request id in: ${error.message}`);
    return true;
  });

  assert.match(console_("pending"), new RegExp(`^${requestId} interop-agent OPENAI_API_KEY \\d+\\n$`));
  assert.equal(console_("approve", requestId), "approved: OPENAI_API_KEY for interop-agent\n");

  const granted = await client.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } });
  assert.deepEqual(granted.content, [{ type: "text", text: "sk-test-0123456789a" }]);

  await client.close();
  console.log("interop: the official MCP client completed the approval cycle");
} finally {
  rmSync(dir, { recursive: true, force: true });
}
