// A session bus and Secret Service of the test's own, so that storing an agent key touches nothing
// of the person running the tests: dbus-run-session with gnome-keyring-daemon (Debian's dbus and
// gnome-keyring), its keyrings in a new folder `home`, unlocked with a password on its input. They
// end when that input does (`stop`).
//
//   const store = await startSecretService(join(dir, "home"));   // null where either is missing
//   env.DBUS_SESSION_BUS_ADDRESS = store.bus;
//   ...
//   store.stop();
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createInterface } from "node:readline";

const sessionProgram = "/usr/bin/dbus-run-session";
const keyringProgram = "/usr/bin/gnome-keyring-daemon";

export async function startSecretService(home) {
  if (!existsSync(sessionProgram) || !existsSync(keyringProgram)) return null;
  mkdirSync(home, { mode: 0o700 });
  const session = spawn(
    sessionProgram,
    ["--", "sh", "-c", 'read -r pw; printf %s "$pw" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && echo "$DBUS_SESSION_BUS_ADDRESS" && exec cat >/dev/null'],
    { env: { PATH: process.env.PATH, HOME: home }, stdio: ["pipe", "pipe", "pipe"] },
  );
  let errors = "";
  session.stderr.on("data", (chunk) => (errors += chunk));
  session.stdin.write("keyring-password\n");
  // The bus's address, or nothing when the session ends first.
  const bus = await new Promise((resolve) => {
    createInterface({ input: session.stdout }).once("line", resolve);
    session.once("close", () => resolve(""));
  });
  if (!bus) throw new Error(`the private Secret Service did not start: ${errors}`);
  return { bus, stop: () => session.stdin.end() };
}
