// An MCP bundle as a host installs it: the official bundle tool unpacks it and validates its
// manifest, the manifest says what it must (a binary server, its entry point, the platform, the
// three settings with the agent key marked sensitive), and the command, args and env that a host
// fills in from the settings (with the bundle library's own function) start the server, which
// answers initialize, list_secrets and get_secret through the official MCP client. The request
// that get_secret queues carries the agent name given in the settings. With the agent key setting
// left empty or left out, the server finds the key in the credential store (a Secret Service of
// the test's own on Linux, Credential Manager under wine).
//
// Usage: node bundle_test.mjs DIST VERSION linux LINUX_BUILD
//        node bundle_test.mjs DIST VERSION windows LINUX_BUILD WINDOWS_BUILD   (its wine server running)
// The bundle tool and the MCP client come from tests/interop (npm ci there).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [dist, version, platform, linuxBuild, windowsBuild] = process.argv.slice(2);
const source = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const interop = join(source, "tests/interop");
const fromInterop = createRequire(join(interop, "package.json"));
const load = (specifier) => import(pathToFileURL(fromInterop.resolve(specifier)).href);
const mcpb = await load("@anthropic-ai/mcpb");
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport, getDefaultEnvironment } = await load("@modelcontextprotocol/sdk/client/stdio.js");
const { startSecretService } = await import(pathToFileURL(join(interop, "secret_service.mjs")).href);

const windows = platform === "windows";
const server = windows ? "server/kestrune-mcp.exe" : "server/kestrune-mcp";
const bundle = join(dist, `kestrune-mcp-${version}-${platform}-x64.mcpb`);
const work = mkdtempSync(join(tmpdir(), "kestrune-bundle-"));
const agentName = "bundle-test-agent";

try {
  // Unpacked by the bundle library, as a host does, into a folder with a space in its path.
  const installed = join(work, "installed bundle");
  assert.equal(await mcpb.unpackExtension({ mcpbPath: bundle, outputDir: installed, silent: true }), true);
  const validated = spawnSync(join(interop, "node_modules/.bin/mcpb"), ["validate", join(installed, "manifest.json")], {
    encoding: "utf8",
  });
  assert.equal(validated.status, 0, `mcpb validate failed:\n${validated.stdout}${validated.stderr}`);
  assert.match(validated.stdout, /Manifest schema validation passes/);

  const manifest = JSON.parse(readFileSync(join(installed, "manifest.json"), "utf8"));
  assert.equal(manifest.name, "kestrune-mcp");
  assert.equal(manifest.version, version);
  assert.equal(manifest.server.type, "binary");
  assert.equal(manifest.server.entry_point, server);
  assert.equal(manifest.server.mcp_config.command, "${__dirname}/" + server);
  assert.deepEqual(manifest.compatibility.platforms, [windows ? "win32" : "linux"]);
  assert.deepEqual(
    Object.entries(manifest.user_config).map(([key, option]) => [key, option.type, option.required, option.sensitive ?? false]),
    [
      ["vault_path", "file", true, false],
      ["agent_key", "string", false, true],
      ["agent_name", "string", false, false],
    ],
  );
  assert.deepEqual(manifest.tools.map((tool) => tool.name), ["list_secrets", "get_secret"]);
  for (const file of [server, "LICENSE", "licenses/libsodium.txt", "licenses/nlohmann-json.txt"]) {
    assert.ok(existsSync(join(installed, file)), `the bundle holds no ${file}`);
  }
  if (!windows) {
    assert.ok(statSync(join(installed, server)).mode & 0o100, "the server is not executable once unpacked");
    // It runs where nothing was installed: only the C library is needed.
    const needed = execFileSync("readelf", ["--dynamic", join(installed, server)], { encoding: "utf8" })
      .split("\n")
      .flatMap((line) => /\(NEEDED\).*\[(.*)\]/.exec(line)?.[1] ?? []);
    assert.deepEqual(
      needed.filter((library) => !/^(libc|libm|ld-linux-x86-64)\.so/.test(library)),
      [],
      `needs ${needed.join(", ")}`,
    );
  }

  // A vault with one shared API key and an agent key, made by the Linux build's kestrune-vault
  // (under wine, the agent key that goes into Credential Manager by the Windows build's).
  const vault = join(work, "vault.json");
  const vaultSetting = windows ? "Z:" + vault.replaceAll("/", "\\") : vault;
  const keeper = (args, { input, env = {}, underWine = false } = {}) => {
    const command = underWine
      ? ["sh", [join(source, "scripts/wine-server.sh"), "run", windowsBuild, join(windowsBuild, "kestrune-vault.exe"), ...args, "--vault", vaultSetting]]
      : [join(linuxBuild, "kestrune-vault"), [...args, "--vault", vault]];
    return execFileSync(...command, {
      encoding: "utf8",
      input,
      stdio: ["pipe", "pipe", "pipe"],
      env: { PATH: process.env.PATH, KESTRUNE_PASSWORD: "bundle-pass", ...env },
    });
  };
  keeper(["create"]);
  keeper(["add", "DEPLOY_KEY", "--share"], { input: "deploy-value" });
  const agentKey = /^KESTRUNE_AGENT_KEY=(\S+)$/m.exec(keeper(["agent-key", "--print"]))?.[1];
  assert.ok(agentKey, "agent-key printed no key");

  // What a host makes of the manifest and the user's settings.
  const fill = (userConfig) =>
    mcpb.getMcpConfigForManifest({ manifest, extensionPath: installed, systemDirs: {}, userConfig, pathSeparator: sep });
  const filled = await fill({ vault_path: vaultSetting, agent_key: agentKey, agent_name: agentName });
  assert.deepEqual(filled.args, ["--vault", vaultSetting]);
  assert.deepEqual(filled.env, { KESTRUNE_AGENT_KEY: agentKey, KESTRUNE_AGENT_NAME: agentName });
  assert.equal(filled.command, `${installed}/${server}`);
  const withoutName = await fill({ vault_path: vaultSetting, agent_key: agentKey });
  assert.equal(withoutName.env.KESTRUNE_AGENT_NAME, "mcp-bundle", "the agent name's default is not filled in");

  // The server as the host starts it from `config`, with `extraEnv` beside the host's own
  // environment: it names itself and lists DEPLOY_KEY; then `more` asks what else it must.
  const serve = async (config, extraEnv, more = async () => {}) => {
    const start = windows
      ? { command: "sh", args: [join(source, "scripts/wine-server.sh"), "run", windowsBuild, config.command, ...config.args] }
      : { command: config.command, args: config.args };
    const client = new Client({ name: "kestrune-bundle-test", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ ...start, env: { ...getDefaultEnvironment(), ...config.env, ...extraEnv } }));
    try {
      // The client speaks a later revision than 2024-11-05: the server names the program.
      assert.equal(client.getServerVersion().name, "kestrune-mcp");
      const listed = await client.callTool({ name: "list_secrets", arguments: {} });
      assert.deepEqual(listed.structuredContent, { run_only: [], secrets: ["DEPLOY_KEY"] });
      await more(client);
    } finally {
      await client.close();
    }
  };
  await serve(filled, {}, (client) =>
    client.callTool({ name: "get_secret", arguments: { name: "DEPLOY_KEY" } }).then((refused) => {
      // A request for the person, told as a result the agent reads.
      assert.equal(refused.isError, true, JSON.stringify(refused));
      assert.equal(refused.structuredContent?.outcome, "pending_confirmation", JSON.stringify(refused));
    }),
  );
  const pending = execFileSync(join(linuxBuild, "kestrune-mcp"), ["pending", "--vault", vault], { encoding: "utf8" });
  assert.match(pending, new RegExp(`^req-\\d+-\\d+ ${agentName} DEPLOY_KEY \\d+ \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\n$`));

  // The agent key setting left empty, or left out: the host passes "" and the server finds the key
  // where kestrune-vault agent-key kept it, in a Secret Service of the test's own (the bundle's
  // server loads libsecret at run time) or, under wine, in Credential Manager.
  const store = windows ? { bus: undefined, stop: () => {} } : await startSecretService(join(work, "home"));
  if (store) {
    const storeEnv = windows ? {} : { DBUS_SESSION_BUS_ADDRESS: store.bus };
    try {
      const stored = keeper(["agent-key", "--replace"], { env: storeEnv, underWine: windows });
      assert.match(stored, /^agent key stored in (the Secret Service|Windows Credential Manager) for /);
      for (const userConfig of [{ vault_path: vaultSetting, agent_key: "", agent_name: agentName }, { vault_path: vaultSetting }]) {
        const keyless = await fill(userConfig);
        assert.equal(keyless.env.KESTRUNE_AGENT_KEY, "", `the agent key setting reaches the server as ${keyless.env.KESTRUNE_AGENT_KEY}`);
        await serve(keyless, storeEnv);
      }
    } finally {
      if (windows) keeper(["agent-key", "--forget"], { underWine: true });
      store.stop();
    }
    console.log("bundle: with no agent key in its settings the server finds the stored one");
  }
  console.log(`bundle: ${bundle} validates, installs and serves`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
