// The official MCP TypeScript client starts kestrune-mcp over stdio, made to ask for 2024-11-05 (the
// revision every earlier host spoke, whose refusals are JSON-RPC errors; sdk1_test.mjs covers the
// later ones), and walks the approval cycle:
// initialize, ping, list tools, list secrets, a pending request surfacing as error -32003, a human's
// approval through the console, and the granted value. Then calls that wait for the human
// (wait_seconds, with progress notifications the client's timeout is reset on): answered by an
// approval, by a denial, and by the time running out. Then, where a private Secret Service can be
// started (dbus-run-session and gnome-keyring-daemon), the same client starts the server with a
// configuration that holds no key (kestrune-vault agent-key kept it in the credential store) and
// gets the list and, once the human approves in the console, the value.
//
// Usage: node client_test.mjs <path to kestrune-mcp>
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema, McpError } from "@modelcontextprotocol/sdk/types.js";
import { watchWire } from "./harness.mjs";
import { startSecretService } from "./secret_service.mjs";

// A transport whose client's initialize asks for 2024-11-05.
const firstRevision = (parameters) => {
  const transport = new StdioClientTransport(parameters);
  watchWire(transport, () => {}, { askVersion: "2024-11-05" });
  return transport;
};

const binary = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "kestrune-interop-"));
const vault = join(dir, "vault.json");
const env = { PATH: process.env.PATH, KESTRUNE_PASSWORD: "test-pass", KESTRUNE_AGENT_NAME: "interop-agent" };
const console_ = (...args) => execFileSync(binary, [...args, "--vault", vault], { env, encoding: "utf8" });
// "pending"'s one line for the agent's request: id, agent, secret, the time in Unix seconds and in UTC.
const pendingLine = (id) =>
  new RegExp(`^${id} interop-agent OPENAI_API_KEY \\d+ \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\n$`);

try {
  execFileSync(binary, ["init-test", vault], { env, encoding: "utf8" });
  // Every test item has a URL; let agents see site passwords.
  writeFileSync(join(dir, "vault.agent-config.json"), JSON.stringify({ allow_site_passwords: true }));

  const client = new Client({ name: "kestrune-interop", version: "1.0.0" });
  await client.connect(firstRevision({ command: binary, args: ["--vault", vault], env }));
  assert.deepEqual(client.getServerVersion(), { name: "kestrune-agent", version: "0.2.0" });
  // The client's liveness check: an empty result, not an error.
  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["list_secrets", "get_secret"]);

  const listed = await client.callTool({ name: "list_secrets", arguments: {} });
  assert.deepEqual(JSON.parse(listed.content[0].text), { secrets: ["OPENAI_API_KEY", "STRIPE_SECRET"] });

  // get_secret of OPENAI_API_KEY is answered with a request waiting for the human (error -32003
  // naming it; a request already queued for the pair is named again), the human approves it with
  // the console, another process, and the call made again returns the value.
  const approvalCycle = async (agent) => {
    let requestId;
    await assert.rejects(agent.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } }), (error) => {
      assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
      assert.equal(error.code, -32003);
      requestId = /confirmation required: request (req-\d+-\d+)/.exec(error.message)?.[1];
      assert.ok(requestId, `no request id in: ${error.message}`);
      return true;
    });

    assert.match(console_("pending"), pendingLine(requestId));
    assert.equal(console_("approve", requestId), "approved: OPENAI_API_KEY for interop-agent\n");

    const granted = await agent.callTool({ name: "get_secret", arguments: { name: "OPENAI_API_KEY" } });
    assert.deepEqual(granted.content, [{ type: "text", text: "sk-test-0123456789a" }]);
  };
  await approvalCycle(client);

  // A waiting call: the human answers (`answer` is "approve" or "deny", or null to let the time run
  // out) 3 s after the first progress notification names the request.
  const waitingCall = async (name, waitSeconds, answer) => {
    const progress = [];
    let answered;
    const call = client.callTool({ name: "get_secret", arguments: { name, wait_seconds: waitSeconds } }, CallToolResultSchema, {
      timeout: 20000,
      resetTimeoutOnProgress: true,
      onprogress: (notification) => {
        progress.push(notification);
        const id = /^waiting for approval of (req-\d+-\d+): run kestrune-mcp approve \1, or answer in kestrune-mcp watch$/.exec(
          notification.message ?? "",
        )?.[1];
        assert.ok(id, `not the waiting message: ${notification.message}`);
        if (answer && !answered) {
          answered = new Promise((resolve, reject) =>
            setTimeout(() => execFile(binary, [answer, id, "--vault", vault], { env }, (error) => (error ? reject(error) : resolve())), 3000),
          );
        }
      },
    });
    const outcome = await call.then((result) => ({ result }), (error) => ({ error }));
    if (answered) await answered;
    assert.ok(progress.length >= 1, "no progress notification came");
    progress.forEach((p, i) => {
      assert.equal(p.progress, i + 1);
      assert.equal(p.total, undefined);
    });
    return outcome;
  };
  // What the audit log holds about `name`, in order.
  const trail = (name) =>
    console_("audit", "--secret", name, "--json")
      .trim()
      .split("\n")
      .map((line) => JSON.parse(line))
      .map((r) => `${r.tool}|${r.result}`);

  const approved = await waitingCall("STRIPE_SECRET", 30, "approve");
  assert.deepEqual(approved.result?.content, [{ type: "text", text: "sk_test_0123456789" }], `${approved.error}`);
  // The approval writes its own record once the grant is on disk, so the call's may come first.
  const afterQuestion = (records, from) => [...records.slice(0, from), ...records.slice(from).sort()];
  assert.deepEqual(afterQuestion(trail("STRIPE_SECRET"), 1), ["get_secret|pending_confirmation", "approve|ok", "get_secret_wait|granted"]);

  console_("revoke", "STRIPE_SECRET");
  const denied = await waitingCall("STRIPE_SECRET", 30, "deny");
  assert.ok(denied.error instanceof McpError, `expected an McpError, got ${denied.error ?? JSON.stringify(denied.result)}`);
  assert.equal(denied.error.code, -32004);
  assert.match(denied.error.message, /denied by user, retry in (600|599)s/);
  assert.deepEqual(afterQuestion(trail("STRIPE_SECRET").slice(3), 2), [
    "revoke|ok",
    "get_secret|pending_confirmation",
    "deny|ok",
    "get_secret_wait|denied_by_user",
  ]);

  console_("revoke", "OPENAI_API_KEY");
  const started = Date.now();
  const unanswered = await waitingCall("OPENAI_API_KEY", 2, null);
  assert.ok(Date.now() - started >= 1900, "the call did not wait");
  assert.ok(unanswered.error instanceof McpError, `expected an McpError, got ${unanswered.error ?? JSON.stringify(unanswered.result)}`);
  assert.equal(unanswered.error.code, -32003);
  const queued = /confirmation required: request (req-\d+-\d+)/.exec(unanswered.error.message)?.[1];
  assert.match(console_("pending"), pendingLine(queued));
  // The wait's end is in the trail: its time ran out.
  assert.deepEqual(trail("OPENAI_API_KEY").slice(-3), ["revoke|ok", "get_secret|pending_confirmation", "get_secret_wait|timed_out"]);

  await client.close();
  console.log("interop: the official MCP client completed the approval cycle and three waiting calls");

  const store = await startSecretService(join(dir, "home"));
  if (store) {
    try {
      const keeper = join(dirname(binary), "kestrune-vault");
      const stored = execFileSync(keeper, ["agent-key", "--vault", vault], {
        env: { ...env, DBUS_SESSION_BUS_ADDRESS: store.bus },
        encoding: "utf8",
      });
      assert.match(stored, /^agent key stored in the Secret Service for /);
      const noKey = { PATH: process.env.PATH, KESTRUNE_AGENT_NAME: "interop-agent", DBUS_SESSION_BUS_ADDRESS: store.bus };
      const agent = new Client({ name: "kestrune-interop", version: "1.0.0" });
      await agent.connect(firstRevision({ command: binary, args: ["--vault", vault], env: noKey }));
      const again = await agent.callTool({ name: "list_secrets", arguments: {} });
      assert.deepEqual(JSON.parse(again.content[0].text), { secrets: ["OPENAI_API_KEY", "STRIPE_SECRET"] });
      await approvalCycle(agent);
      await agent.close();
      console.log("interop: the server found the agent key in the credential store and handed out an approved value");
    } finally {
      store.stop();
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
