// The official MCP client as an agent host inside kestrune-mcp confine: it starts kestrune-mcp as
// its server (with KESTRUNE_BROKER in the server's environment, as a host's MCP entry gives it),
// which relays to the broker outside. The session is the client's own newest revision, tasks
// declared, as with a server it started itself. It reports on standard output and waits on
// standard input for the person's answers given outside (confine_test.mjs drives both).
//
// Usage (inside the room): node confine_inside.mjs <path to kestrune-mcp> <its version>
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const [binary, version] = process.argv.slice(2);
const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const say = (line) => process.stdout.write(`${line}\n`);
const requestIn = (text) => /(?:confirmation required: request|approval of) (req-\d+-\d+)/.exec(text ?? "")?.[1];

// The entry's own env: the SDK passes only a few variables of its own (HOME, PATH, ...).
const client = new Client({ name: "kestrune-confined-host", version: "1.0.0" }, { capabilities: { tasks: {} } });
await client.connect(
  new StdioClientTransport({
    command: binary,
    env: { PATH: process.env.PATH, KESTRUNE_BROKER: process.env.KESTRUNE_BROKER, KESTRUNE_AGENT_NAME: "claimed-inside" },
  }),
);
// A later revision than 2024-11-05: the program names itself.
assert.deepEqual(client.getServerVersion(), { name: "kestrune-mcp", version });
const listed = await client.callTool({ name: "list_secrets", arguments: {} });
assert.deepEqual(listed.structuredContent, { run_only: [], secrets: ["OPENAI_API_KEY", "STRIPE_SECRET"] });
say(`listed ${listed.structuredContent.secrets.join(",")}`);

// A refusal is a result the model reads, its request named as data.
const refused = await client.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } });
assert.equal(refused.isError, true);
assert.equal(refused.structuredContent.outcome, "pending_confirmation");
assert.equal(refused.structuredContent.request_id, requestIn(refused.content[0].text));
say(`pending ${refused.structuredContent.request_id}`);
assert.equal((await lines.next()).value, "approved");
const granted = await client.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } });
say(`value ${granted.content[0].text}`);

// A call that waits for the person, told of its request through progress notifications.
const waited = await client.callTool({ name: "get_secret", arguments: { name: "STRIPE_SECRET", wait_seconds: 60 } }, CallToolResultSchema, {
  timeout: 90000,
  resetTimeoutOnProgress: true,
  onprogress: (notification) => say(`waiting ${requestIn(notification.message)}`),
});
say(`value ${waited.content[0].text}`);

// Once the person has revoked it outside: the same secret as a task, answered once approved.
assert.equal((await lines.next()).value, "revoked");
for await (const message of client.experimental.tasks.callToolStream(
  { name: "get_secret", arguments: { name: "STRIPE_SECRET" } },
  CallToolResultSchema,
  { task: { ttl: 30000 } },
)) {
  if (message.type === "taskCreated") say(`task ${requestIn(message.task.statusMessage)}`);
  if (message.type === "result") say(`value ${message.result.content[0].text}`);
  if (message.type === "error") say(`error ${message.error}`);
}
await client.close();
