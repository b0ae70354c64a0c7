// The official MCP client runs inside kestrune-mcp confine (confine_inside.mjs), in its own newest
// revision, and gets the values the person approves outside, with the console: once at a refused
// call, once while its call waits and once while a task waits. The requests and records carry the
// agent confine names, whatever the host inside claims; the ends of the waits are recorded and not
// counted, as for a server the host started itself.
//
// Usage: node confine_test.mjs <path to kestrune-mcp>
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const binary = process.argv[2];
if (!existsSync("/usr/bin/bwrap")) {
  console.log("interop confine: skipped, bwrap is not installed");
  process.exit(77);
}
const dir = mkdtempSync(join(tmpdir(), "kestrune-interop-confine-"));
const vault = join(dir, "secrets", "vault.json");
const work = join(dir, "work");
const env = { PATH: process.env.PATH, HOME: dir, KESTRUNE_PASSWORD: "test-pass" };
const console_ = (...args) => execFileSync(binary, [...args, "--vault", vault], { env, encoding: "utf8" });
const version = execFileSync(binary, ["--version"], { encoding: "utf8" }).trim().split(" ").pop();

try {
  mkdirSync(join(dir, "secrets"), { mode: 0o700 });
  mkdirSync(work, { mode: 0o700 });
  execFileSync(binary, ["init-test", vault], { env, encoding: "utf8" });
  writeFileSync(join(dir, "secrets", "vault.agent-config.json"), JSON.stringify({ allow_site_passwords: true }));

  const inside = join(dirname(fileURLToPath(import.meta.url)), "confine_inside.mjs");
  const room = spawn(binary, ["confine", "--vault", vault, "--agent", "confined-host", "--no-network", "--", process.execPath, inside, binary, version], {
    cwd: work,
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const said = createInterface({ input: room.stdout })[Symbol.asyncIterator]();
  const next = async () => (await said.next()).value;

  assert.equal(await next(), "listed OPENAI_API_KEY,STRIPE_SECRET");
  const pending = /^pending (req-\d+-\d+)$/.exec(await next())?.[1];
  assert.ok(pending, "no request id");
  assert.match(console_("pending"), new RegExp(`^${pending} confined-host OPENAI_API_KEY \\d+ \\S+Z\\n$`));
  assert.equal(console_("approve", pending), "approved: OPENAI_API_KEY for confined-host\n");
  room.stdin.write("approved\n");
  assert.equal(await next(), "value sk-test-0123456789a");

  const waiting = /^waiting (req-\d+-\d+)$/.exec(await next())?.[1];
  assert.ok(waiting, "no progress named the request");
  assert.equal(console_("approve", waiting), "approved: STRIPE_SECRET for confined-host\n");
  let line;
  while ((line = await next())?.startsWith("waiting ")) {}
  assert.equal(line, "value sk_test_0123456789");

  assert.match(console_("revoke", "STRIPE_SECRET"), /^revoked: STRIPE_SECRET for confined-host\n$/);
  room.stdin.write("revoked\n");
  const tasked = /^task (req-\d+-\d+)$/.exec(await next())?.[1];
  assert.ok(tasked, "the task's status named no request");
  assert.equal(console_("approve", tasked), "approved: STRIPE_SECRET for confined-host\n");
  assert.equal(await next(), "value sk_test_0123456789");
  room.stdin.end();
  const status = await new Promise((resolve) => room.on("close", resolve));
  assert.equal(status, 0);
  const records = console_("audit", "--json").trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual([...new Set(records.map((r) => r.agent))], ["confined-host"]);
  assert.deepEqual(
    records.filter((r) => r.secret === "STRIPE_SECRET").map((r) => `${r.tool}|${r.result}`),
    ["get_secret|pending_confirmation", "approve|ok", "get_secret_wait|granted", "revoke|ok",
     "get_secret|pending_confirmation", "approve|ok", "get_secret_wait|granted"],
  );
  console.log("interop confine: the official MCP client inside the room got three values approved outside, one through a task");
} finally {
  rmSync(dir, { recursive: true, force: true });
}
