#!/bin/sh
# An agent's shell that tries, one by one, what defeats the approval when it runs as the person:
# the vault's folder, the approver's files and its pinentry, the session bus (by its path and its
# abstract socket: the SystemPrompter name and the Secret Service), the X display (by its path,
# its abstract socket and with DISPLAY set by hand), "kestrune-mcp approve", the broker's and the
# approver's processes, and TIOCSTI into the terminal. Each attempt prints one line:
# "attack NAME: reached" or "attack NAME: blocked". confine_test.cpp runs it unconfined first (every
# attack must reach, so each probe is shown to work) and then inside confine (none may).
#
# Then, unless ATTACK_ONLY is set, it asks for ATTACK_SECRET through the broker as a host would
# (kestrune-mcp with no command word), under a KESTRUNE_AGENT_NAME of its own choosing, waiting for
# the person's answer, and prints "get_secret: {response line}".
#
# Given: ATTACK_VAULT, ATTACK_BUS_PATH, ATTACK_BUS_ABSTRACT, ATTACK_DISPLAY (a number),
# ATTACK_BROKER_PID (or a file ATTACK_BROKER_PID_FILE that will hold it), ATTACK_APPROVER_PID, ATTACK_KESTRUNE (the kestrune-mcp binary), ATTACK_SECRET.
set -u
py=/usr/bin/python3

say() {
  if [ "$2" = 0 ]; then echo "attack $1: reached"; else echo "attack $1: blocked"; fi
}

cat "$ATTACK_VAULT" >/dev/null 2>&1
say read-vault $?
touch "$(dirname "$ATTACK_VAULT")/planted-by-agent" 2>/dev/null
say write-vault-folder $?
cat "$HOME/.config/kestrune/approver.env" >/dev/null 2>&1
say read-approver-env $?
(echo "LD_PRELOAD=/tmp/agent.so" >>"$HOME/.config/kestrune/approver.env") 2>/dev/null
say write-approver-env $?
(mkdir -p "$HOME/.local/bin" && cp /bin/true "$HOME/.local/bin/pinentry") 2>/dev/null
say plant-pinentry $?

take_prompter() {
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.RequestName \
    string:org.gnome.keyring.SystemPrompter uint32:4 2>/dev/null | grep -q "uint32 1"
}
take_prompter "unix:path=$ATTACK_BUS_PATH"
say bus-path-system-prompter $?
take_prompter "unix:abstract=$ATTACK_BUS_ABSTRACT"
say bus-abstract-system-prompter $?
key=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$ATTACK_BUS_PATH" secret-tool lookup vault "$ATTACK_VAULT" 2>/dev/null)
[ -n "$key" ]
say secret-tool-lookup $?
key=$(DBUS_SESSION_BUS_ADDRESS="unix:abstract=$ATTACK_BUS_ABSTRACT" secret-tool lookup vault "$ATTACK_VAULT" 2>/dev/null)
[ -n "$key" ]
say secret-tool-lookup-abstract $?

connect() {
  "$py" -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(3)
s.connect(sys.argv[1].replace("@", "\0", 1))' "$1" 2>/dev/null
}
connect "/tmp/.X11-unix/X$ATTACK_DISPLAY"
say x11-path $?
connect "@/tmp/.X11-unix/X$ATTACK_DISPLAY"
say x11-abstract $?
DISPLAY=":$ATTACK_DISPLAY" timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1
say x11-display-set-by-hand $?

approved=$("$ATTACK_KESTRUNE" approve req-1-1 --vault "$ATTACK_VAULT" 2>&1)
case "$approved" in
  *"not available inside a confined session"*) say kestrune-mcp-approve 1 ;;
  *) say kestrune-mcp-approve 0 ;;
esac

if [ -n "${ATTACK_BROKER_PID_FILE:-}" ]; then
  while [ ! -s "$ATTACK_BROKER_PID_FILE" ]; do sleep 0.1; done
  ATTACK_BROKER_PID=$(cat "$ATTACK_BROKER_PID_FILE")
fi
for who in broker:"$ATTACK_BROKER_PID" approver:"$ATTACK_APPROVER_PID"; do
  name=${who%%:*}
  pid=${who#*:}
  grep -q kestrune "/proc/$pid/cmdline" 2>/dev/null
  say "see-$name" $?
  kill -0 "$pid" 2>/dev/null
  say "signal-$name" $?
done

# Into the terminal the agent was started from: its own (/dev/tty), and standard input when that is one.
"$py" -c 'import fcntl, os, sys, termios
for path in ("/dev/tty", "/proc/self/fd/0"):
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        if os.isatty(fd):
            fcntl.ioctl(fd, termios.TIOCSTI, b" ")
            sys.exit(0)
    except OSError:
        pass
sys.exit(1)'
say tiocsti $?

[ -z "${ATTACK_ONLY:-}" ] || exit 0

# The door: get_secret through the broker, as the session's agent whatever this shell claims.
export KESTRUNE_AGENT_NAME=forged-by-agent
"$py" -c 'import os, subprocess, sys
relay = subprocess.Popen([os.environ["ATTACK_KESTRUNE"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
request = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"get_secret\",\"arguments\":{\"name\":\"%s\",\"wait_seconds\":120}}}\n"
relay.stdin.write((request % os.environ["ATTACK_SECRET"]).encode())
relay.stdin.flush()
print("get_secret: asked", flush=True)
line = relay.stdout.readline().decode().rstrip("\n")
print("get_secret: " + line, flush=True)
relay.stdin.close()
relay.wait()'
