#!/bin/sh
# The Windows dialogs under wine on a virtual X display, answered as a person answers them: each
# dialog of kestrune-dialog-probe.exe is found by its title (xdotool), clicked or typed at (or left
# to time out, or withdrawn by the probe itself), and the probe's answer checked; the notification
# icon is seen in wine's tray while the notifier lives; and kestrune-mcp.exe watch --dialog
# approves a request an agent queued when Approve is clicked.
# Screenshots are kept in OUTPUT_DIR (windows-dialog.png: the probe's task dialog before the click).
#   windows_dialogs_test.sh WINDOWS_BUILD OUTPUT_DIR
# Clicks land where wine draws the buttons of these dialogs: the task dialog's Approve, Deny and
# Later at the bottom right, a message box's Yes, No and Cancel along its bottom. Enter and Escape
# are pressed as by habit: neither approves. The password is typed: its field has the keyboard
# when the dialog opens.
set -u
build=$1
out=$2
. "$(dirname "$0")/../package/lib.sh"
for tool in Xvfb xdotool import wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
probe=$build/tests/kestrune-dialog-probe.exe
[ -f "$probe" ] || { echo "skipped: no $probe (a Windows build without KESTRUNE_WINDOWS_TESTS=ON)"; exit 77; }
mkdir -p "$out"

# A display of its own: Xvfb picks a free number itself and writes it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
# A wine prefix of its own, made on first use and kept in the build: the shared prefix's server runs
# the other Windows tests at the same time without a display, and a prefix's desktop process draws
# on the display it started with.
export WINEPREFIX="$build/wine-desktop" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
watch=
trap 'kill $watch 2>/dev/null; wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { fail "Xvfb did not start: $(cat "$work/xvfb.log")"; finish; }
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$WINEPREFIX"
wine wineboot -i </dev/null >/dev/null 2>&1

# wait_window TITLE: waits for the window titled TITLE (60 s at most) and puts the pointer on its
# corner, since with no window manager the keyboard goes to the window under the pointer; sets
# window, X, Y, WIDTH and HEIGHT.
wait_window() {
  window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] || return 1
  sleep 0.5  # drawn, not just mapped
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --sync $((X + 10)) $((Y + 10))
}

# open_dialog NAME TITLE PROBE_ARGUMENTS...: starts the probe (output in $work/NAME.out) and waits
# for its window titled TITLE. A start that wine refuses now and then (the probe ends at once, no
# window) is tried once more.
open_dialog() {
  name=$1 title=$2
  shift 2
  for attempt in 1 2; do
    run_probe "$name" "$@"
    wait_window "$title" && return 0
    kill $pid 2>/dev/null
    wait $pid
  done
  fail "$name: no window titled \"$title\" appeared"
  cat "$work/$name.err" >&2
  return 1
}

# run_probe NAME PROBE_ARGUMENTS...: starts the probe in the background, output in $work/NAME.out.
run_probe() {
  name=$1
  shift
  timeout 120 wine "$probe" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
}

# unanswered NAME PROBE_ARGUMENTS...: runs the probe to its end with nobody answering; a start that
# wine refuses (the probe ends with an error and no answer) is tried once more.
unanswered() {
  name=$1
  shift
  for attempt in 1 2; do
    run_probe "$name" "$@"
    wait $pid && return
    [ -s "$work/$name.out" ] && return
  done
}

# click DX DY: a click at that place of the window.
click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }

# answered NAME EXPECTED: the probe's answer once it has ended.
answered() {
  wait $pid
  check_eq "$1" "$2" "$(tr -d '\r' <"$work/$1.out")"
  check_eq "$1: nothing on standard error" "" "$(cat "$work/$1.err")"
}

# Wine draws a task dialog's own buttons 73 pixels wide at the bottom right, 8 apart: Approve, Deny,
# then Later last.
approve_x() { echo $((WIDTH - 204)); }
deny_x() { echo $((WIDTH - 122)); }
button_y() { echo $((HEIGHT - 16)); }

if open_dialog approve "Probe approve" confirm "Probe approve" 120; then
  import -window root "$out/windows-dialog.png" && echo "screenshot: $out/windows-dialog.png"
  click "$(approve_x)" "$(button_y)"
  answered approve approve
fi
if open_dialog deny "Probe deny" confirm "Probe deny" 120; then
  click "$(deny_x)" "$(button_y)"
  answered deny deny
fi
# Closed without a button, or with Escape: left waiting. Enter: the default button, Deny.
if open_dialog close "Probe close" confirm "Probe close" 120; then
  xdotool key alt+F4
  answered close left
fi
if open_dialog escape "Probe escape" confirm "Probe escape" 120; then
  xdotool key Escape
  answered escape left
fi
if open_dialog enter "Probe enter" confirm "Probe enter" 120; then
  xdotool key Return
  answered enter deny
fi
# Left alone, each closes by itself: not looked for, as it may be gone before it is found.
unanswered timeout confirm "Probe timeout" 1
answered timeout timed-out
# Withdrawn by the program (its request was answered elsewhere): closed, from another thread.
unanswered withdrawn withdrawn "Probe withdrawn" 2
answered withdrawn withdrawn

# The message box that systems without the task dialog get: Yes approves, No (the default)
# denies, Cancel and Escape leave the request waiting.
if open_dialog box-approve "Box approve" --fallback confirm "Box approve" 120; then
  import -window root "$out/windows-message-box.png"
  click $((WIDTH / 2 - 65)) $((HEIGHT - 22))
  answered box-approve approve
fi
if open_dialog box-deny "Box deny" --fallback confirm "Box deny" 120; then
  click $((WIDTH / 2)) $((HEIGHT - 22))
  answered box-deny deny
fi
if open_dialog box-escape "Box escape" --fallback confirm "Box escape" 120; then
  xdotool key Escape
  answered box-escape left
fi
if open_dialog box-enter "Box enter" --fallback confirm "Box enter" 120; then
  xdotool key Return
  answered box-enter deny
fi
unanswered box-timeout --fallback confirm "Box timeout" 1
answered box-timeout timed-out
unanswered box-withdrawn --fallback withdrawn "Box withdrawn" 2
answered box-withdrawn withdrawn

# The password, typed with letters beyond ASCII and ones that take Shift, comes back whole.
typed='pässwörd 1&"'
if open_dialog password "Probe password" password "Probe password" "That password was wrong"; then
  import -window root "$out/windows-password.png"
  xdotool type --delay 30 "$typed"
  xdotool key Return
  answered password "password:$typed"
fi
if open_dialog cancel "Probe cancel" password "Probe cancel" ""; then
  xdotool key Escape
  answered cancel cancelled
fi

# The notifier's icon is in wine's tray while the notifier lives, and gone once it is removed. The
# balloon's text, cut to its field with a pair of surrogates at the cut, is not drawn by wine.
long=$(printf 'x%.0s' $(seq 250))$(printf '\360\237\224\221%.0s' $(seq 10))
run_probe notify notify "Probe notification" "$long"
tray() { xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -n 1; }
for _ in $(seq 300); do grep -q shown "$work/notify.out" && break; sleep 0.1; done
sleep 0.5
check_eq "the notifier's icon is in the tray" yes "$([ -n "$(tray)" ] && echo yes || echo no)"
for _ in $(seq 100); do grep -q removed "$work/notify.out" && break; sleep 0.1; done
sleep 1
check_eq "a removed notifier leaves no icon" no "$([ -n "$(tray)" ] && echo yes || echo no)"
wait $pid
check_eq "the notification was shown" "shown
removed" "$(tr -d '\r' <"$work/notify.out")"

# The approver: a request the agent's first call queued, approved with a click in watch --dialog.
mkdir -p "$work/box" && cd "$work/box"
mcp() { wine "$build/kestrune-mcp.exe" "$@"; }
keeper() { wine "$build/kestrune-vault.exe" "$@"; }
make_vault keeper vault.json || { fail "kestrune-vault.exe made no vault"; finish; }
get='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":"DEPLOY_KEY"}}}'
ask() { printf '%s\n' "$get" | KESTRUNE_PASSWORD=package-pass KESTRUNE_AGENT_NAME=my-editor mcp --vault vault.json | sed -n 2p; }
check_contains "the agent's first call waits for the person" "confirmation required: request req-" "$(ask)"
KESTRUNE_PASSWORD=package-pass mcp watch --dialog --vault vault.json >"$work/watch.out" 2>"$work/watch.err" </dev/null &
watch=$!
if ! wait_window 'kestrune-mcp: a request waits'; then
  fail "watch --dialog showed no dialog"
  cat "$work/watch.err" >&2
  finish
fi
import -window root "$out/windows-watch-dialog.png"
check_eq "the approver without --notify puts no icon in the tray" no "$([ -n "$(tray)" ] && echo yes || echo no)"
click "$(approve_x)" "$(button_y)"
for _ in $(seq 100); do grep -q '^approved:' "$work/watch.out" && break; sleep 0.1; done
check_eq "a click on Approve approves the request" "approved: DEPLOY_KEY for my-editor" "$(tr -d '\r' <"$work/watch.out")"
check_eq "the approver said nothing else" "" "$(cat "$work/watch.err")"
check_contains "the grant is listed" "DEPLOY_KEY" "$(KESTRUNE_PASSWORD=package-pass mcp grants --vault vault.json)"
check_contains "the agent's next call gets the value" '"text":"deploy-value"' "$(ask)"
cd /
finish
