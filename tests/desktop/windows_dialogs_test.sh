#!/bin/sh
# The Windows dialogs under wine on a virtual X display, answered as a person answers them: each
# dialog of kestrune-dialog-probe.exe is found by its title (xdotool), clicked or typed at (or left
# to time out, or withdrawn by the probe itself), and the probe's answer checked; the notification
# icon is seen in wine's tray while the notifier lives; kestrune-mcp.exe watch --dialog approves a
# request an agent queued when Approve is clicked; and kestrune-approver.exe, the approver without
# a console: its icon in the tray from its start, the master password of a sealed agent key typed
# into its prompt (a wrong one first), its menu pausing the asking, listing the request an agent's
# waiting get_secret queued and opening its dialog, whose Approve answers that call; the audit
# trail opened from the menu in a console window; a second
# start asking nothing and opening the first one's menu; Quit ending it; and, started without a
# vault, its refusing box, the file dialog, and the vault chosen there remembered for the account.
# Screenshots are kept in OUTPUT_DIR (windows-dialog.png: the probe's task dialog before the click;
# approver-*.png: the approver's prompt, menu, dialog and boxes).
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
approver=
agent=
trap 'kill $watch $approver $agent 2>/dev/null; wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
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
kill $watch 2>/dev/null
wait $watch 2>/dev/null
watch=

# The approver, kestrune-approver.exe: for a vault whose agent key is sealed, so that it asks for
# the master password at its start.
echo "note: wine's CredUIPromptForWindowsCredentialsW is a stub (ERROR_CALL_NOT_IMPLEMENTED): the approver's master password is typed into the older credential prompt, its fallback"
echo "note: wine shows no toast, only the balloon, and tells no program of a click on its balloon (no NIN_BALLOONUSERCLICK): the balloon is looked for here, the request opened from the menu, and the balloon's click is tested against a stand-in icon (tests/approver/)"
mkdir -p "$work/approver" && cd "$work/approver"
make_vault keeper vault.json || { fail "kestrune-vault.exe made no vault for the approver"; finish; }
agent_key=$(KESTRUNE_PASSWORD=package-pass keeper agent-key --print --vault vault.json | tr -d '\r' |
  sed -n 's/^KESTRUNE_AGENT_KEY=//p')
[ -n "$agent_key" ] || { fail "no sealed agent key was made"; finish; }
start_approver() { wine "$build/kestrune-approver.exe" "$@" </dev/null & approver=$!; }
# balloon_window: the balloon wine's tray shows (a visible window of its explorer without a name).
balloon_window() {
  for w in $(xdotool search --onlyvisible --classname '^explorer.exe$' 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && echo "$w" && return
  done
}
# menu_window: the approver's open menu (its only visible window without a name), if any.
menu_window() {
  for w in $(xdotool search --onlyvisible --classname '^kestrune-approver.exe$' 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && echo "$w" && return
  done
}
# wait_menu: waits for the approver's menu (10 s at most); sets X, Y, WIDTH and HEIGHT.
wait_menu() {
  for _ in $(seq 100); do
    menu=$(menu_window)
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] || return 1
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$menu")"
}
# open_menu: a right click on the approver's icon in wine's tray, which opens its menu.
open_menu() {
  icon=$(tray)
  [ -n "$icon" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove --sync $((X + 10)) $((Y + 10)) click 3
  wait_menu
}
# Wine draws a menu's items 16 pixels high and its separators 9: from its bottom up, Quit (under a
# separator), Open the audit trail, then Pause or Resume; the requests from its top down.
menu_click() { xdotool mousemove --sync $((X + 30)) $((Y + $1)) click 1; }
quit_y() { echo $((HEIGHT - 11)); }
pause_y() { echo $((HEIGHT - 52)); }
# ended_within PID SECONDS: true when PID ends in time, its status then in $ended_status; else every
# program of the prefix is ended (a window left open would hold the test) and false.
ended_within() {
  for _ in $(seq $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      ended_status=$?
      return 0
    fi
    sleep 0.1
  done
  wineserver -k
  wait "$1"
  return 1
}

start_approver --vault vault.json >"$work/approver.out" 2>"$work/approver.err"
password_title="kestrune-mcp: the vault's master password"
if wait_window "$password_title"; then
  check_eq "the approver's icon is in the tray from its start, before the password" yes \
    "$([ -n "$(tray)" ] && echo yes || echo no)"
  import -window root "$out/approver-password.png"
  xdotool type --delay 30 "not the password"
  xdotool key Return
  sleep 1
  if wait_window "$password_title"; then
    import -window root "$out/approver-password-wrong.png"
    xdotool type --delay 30 package-pass
    xdotool key Return
  else
    fail "the approver did not ask again after a wrong password"
  fi
else
  fail "the approver asked for no master password"
  cat "$work/approver.err" >&2
fi
for _ in $(seq 100); do [ -z "$(xdotool search --onlyvisible --name "^$password_title\$" 2>/dev/null)" ] && break; sleep 0.1; done

# Asking paused from the menu: the request the agent's call queues opens no dialog by itself.
if open_menu; then
  menu_click "$(pause_y)"
else
  fail "a click on the approver's icon opened no menu"
fi
# Away from the icon, whose tip is a window like the balloon.
xdotool mousemove --sync 640 700
sleep 1
check_eq "no balloon before a request" "" "$(balloon_window)"
mkfifo "$work/agent.in"
KESTRUNE_AGENT_KEY=$agent_key KESTRUNE_AGENT_NAME=my-editor mcp --vault vault.json <"$work/agent.in" \
  >"$work/agent.out" 2>"$work/agent.err" &
agent=$!
exec 7>"$work/agent.in"
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":"DEPLOY_KEY","wait_seconds":180}}}' >&7
for _ in $(seq 300); do grep -q my-editor vault.agent-pending.json 2>/dev/null && break; sleep 0.1; done
check_contains "the agent's call queued its request" my-editor "$(cat vault.agent-pending.json 2>/dev/null)"
# Wine's tray shows a balloon 2 s after it is asked for.
for _ in $(seq 100); do [ -n "$(balloon_window)" ] && break; sleep 0.1; done
check_eq "a balloon tells of the new request" yes "$([ -n "$(balloon_window)" ] && echo yes || echo no)"
import -window root "$out/approver-balloon.png"
check_eq "paused, the approver opened no dialog by itself" "" \
  "$(xdotool search --onlyvisible --name '^kestrune-mcp: a request waits$' 2>/dev/null)"
check_eq "the agent's call waits" 1 "$(grep -c . "$work/agent.out")"

# The menu lists the request: its item, the first, opens its dialog, whose Approve answers the call.
if open_menu; then
  import -window root "$out/approver-menu.png"
  menu_click 11
  if wait_window 'kestrune-mcp: a request waits'; then
    import -window root "$out/approver-dialog.png"
    click "$(approve_x)" "$(button_y)"
  else
    fail "the menu's request opened no dialog"
  fi
else
  fail "the approver's menu did not open again"
fi
for _ in $(seq 300); do [ "$(grep -c . "$work/agent.out")" -ge 2 ] && break; sleep 0.1; done
check_contains "a click on Approve answers the waiting get_secret with the value" '"text":"deploy-value"' \
  "$(sed -n 2p "$work/agent.out")"
exec 7>&-
wait $agent
agent=

# The menu opens the audit trail in a console window of its own (cmd.exe /k), which stays open.
if open_menu; then
  menu_click $((HEIGHT - 36))
  console=""
  for _ in $(seq 150); do
    console=$(xdotool search --onlyvisible --name 'cmd\.exe' 2>/dev/null | head -n 1)
    [ -n "$console" ] && break
    sleep 0.1
  done
  if [ -n "$console" ]; then
    sleep 3  # the audit printed
    import -window root "$out/approver-audit-trail.png"
    echo "ok: the menu opened the audit trail in a console window"
    eval "$(xdotool getwindowgeometry --shell "$console")"
    xdotool mousemove --sync $((X + 40)) $((Y + 100))
    xdotool type exit
    xdotool key Return
  else
    fail "the menu opened no console window for the audit trail"
  fi
else
  fail "the approver's menu did not open for the audit trail"
fi

# A second start asks nothing (no password, no dialog): it opens the first one's menu and ends.
second=$(wine "$build/kestrune-approver.exe" --vault vault.json </dev/null 2>"$work/second.err" | tr -d '\r')
check_eq "a second start says the first one runs" "The approver of this vault runs already: its menu is open." "$second"
check_eq "a second start says nothing else" "" "$(cat "$work/second.err")"
check_eq "a second start asks no password" "" "$(xdotool search --onlyvisible --name "^$password_title\$" 2>/dev/null)"
if wait_menu; then
  import -window root "$out/approver-second-start.png"
  xdotool key Escape
else
  fail "the second start did not open the first one's menu"
fi

# Quit ends it.
sleep 1
if open_menu; then
  menu_click "$(quit_y)"
  if ended_within $approver 15; then
    check_eq "Quit ends the approver, with status 0" 0 "$ended_status"
  else
    fail "Quit did not end the approver"
  fi
else
  fail "the approver's menu did not open for Quit"
  ended_within $approver 0
fi
approver=
check_eq "the approver printed the approval" "approved: DEPLOY_KEY for my-editor" "$(tr -d '\r' <"$work/approver.out")"
check_eq "the approver printed nothing on standard error" "" "$(cat "$work/approver.err")"
check_eq "gone, it leaves no icon" no "$([ -n "$(tray)" ] && echo yes || echo no)"

# Started as the Start menu starts it (no standard streams, here by wine's start), with
# KESTRUNE_VAULT naming nothing: a box refuses and offers the file dialog; the file chosen there
# is answered for and remembered for the account, so that the next start needs no KESTRUNE_VAULT.
mkdir -p "$work/chooser" && cd "$work/chooser"
make_vault keeper chosen.json || fail "kestrune-vault.exe made no vault to choose"
settings='HKCU\Software\kestrune-mcp\kestrune-approver'
wine reg delete "$settings" /f >/dev/null 2>&1
KESTRUNE_VAULT="$work/chooser/none.json" wine start /wait /unix "$build/kestrune-approver.exe" &
approver=$!
if wait_window "kestrune-mcp approver"; then
  import -window root "$out/approver-no-vault.png"
  click $((WIDTH / 2 - 30)) $((HEIGHT - 22))
  if wait_window "Choose your vault file"; then
    import -window root "$out/approver-choose-vault.png"
    xdotool type --delay 20 "Z:$(echo "$work/chooser/chosen.json" | tr / '\\')"
    xdotool key Return
  else
    fail "Yes opened no file dialog"
  fi
else
  fail "without a vault the approver showed no box"
fi
for _ in $(seq 100); do [ -n "$(tray)" ] && break; sleep 0.1; done
check_eq "the approver runs for the vault chosen" yes "$([ -n "$(tray)" ] && echo yes || echo no)"
check_contains "the vault chosen is remembered for the account" 'chosen.json' \
  "$(wine reg query "$settings" /v Vault 2>/dev/null | tr -d '\r')"
open_menu && menu_click "$(quit_y)"
ended_within $approver 15 || fail "the approver of the chosen vault did not end on Quit"
approver=
wine start /wait /unix "$build/kestrune-approver.exe" &
approver=$!
for _ in $(seq 100); do [ -n "$(tray)" ] && break; sleep 0.1; done
check_eq "the next start, without KESTRUNE_VAULT, answers for the vault remembered" yes \
  "$([ -n "$(tray)" ] && echo yes || echo no)"
check_eq "and shows no box" "" "$(xdotool search --onlyvisible --name '^kestrune-mcp approver$' 2>/dev/null)"
open_menu && menu_click "$(quit_y)"
ended_within $approver 15 || fail "the approver of the remembered vault did not end on Quit"
approver=
wine reg delete "$settings" /f >/dev/null 2>&1
cd /
finish
