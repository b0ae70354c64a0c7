#!/bin/sh
# A pinentry for tests: speaks pinentry's side of the Assuan protocol and answers CONFIRM and GETPIN
# from a plan instead of a person, as the pinentry of a flavour would.
#
# KESTRUNE_STANDIN_PLAN     a file of answers, one a line, taken in order across every start of this
#                           program (one at a time); "$KESTRUNE_STANDIN_PLAN.pos" keeps how many were
#                           used. Unset or used up, every answer is "timeout".
# KESTRUNE_STANDIN_LOG      a file to which each line received is appended as it came, after a line
#                           "--- start" at each start; the stand-in's own notes begin with "--- " too.
# KESTRUNE_STANDIN_FLAVOUR  the flavour it plays and says it is (GETINFO flavor), gtk2 when unset:
#                           gtk2      three buttons, Cancel first and focused: Enter, Escape and
#                                     closing the window give Cancel;
#                           curses    three buttons, OK focused: Enter gives OK, Escape nothing;
#                           qt        three buttons, OK the default: Enter gives OK, Escape and
#                                     closing give Cancel;
#                           gnome3    two buttons (the not-OK one is never shown): Enter gives OK,
#                                     Escape and closing give Cancel.
#
# MESSAGE (a message with one button) is read at once: "OK", with no plan line used.
#
# Plan lines: "click LABEL" (CONFIRM: the button of that label, as SETOK, SETCANCEL or SETNOTOK set
# it), "enter", "escape", "close" (CONFIRM: what the key or closing the window gives; one that gives
# nothing moves on to the next plan line, as the person would try something else), "pin TEXT"
# (GETPIN: TEXT), "cancel" (GETPIN: cancelled), "timeout" (either: timed out), "wait PATH" (waits
# until PATH exists, then answers the same command with the next line). A line that does not fit the
# command is answered with an error and noted in the log.
set -u
plan=${KESTRUNE_STANDIN_PLAN:-}
log_file=${KESTRUNE_STANDIN_LOG:-}
flavour=${KESTRUNE_STANDIN_FLAVOUR:-gtk2}
ok_label=OK
cancel_label=Cancel
notok_label=

log() {
  if [ -n "$log_file" ]; then printf '%s\n' "$1" >>"$log_file"; fi
}

# The next plan line into $planned.
next_planned() {
  planned=timeout
  [ -n "$plan" ] || return 0
  used=0
  if [ -f "$plan.pos" ]; then used=$(cat "$plan.pos"); fi
  used=$((used + 1))
  printf '%s\n' "$used" >"$plan.pos"
  planned=$(awk -v n="$used" 'NR == n { print; found = 1 } END { exit !found }' "$plan" 2>/dev/null) || planned=timeout
}

# The button ($button: ok, cancel, notok or none) that the key or action $1 reaches in $flavour.
key_button() {
  case "$flavour:$1" in
    gtk2:*) button=cancel ;;
    curses:enter | qt:enter | gnome3:enter) button=ok ;;
    curses:*) button=none ;;
    *) button=cancel ;;
  esac
}

# The button ($button) labelled $1, or none: gnome3 never shows the not-OK one.
labelled_button() {
  button=none
  if [ "$1" = "$ok_label" ]; then
    button=ok
  elif [ "$1" = "$cancel_label" ]; then
    button=cancel
  elif [ -n "$notok_label" ] && [ "$1" = "$notok_label" ] && [ "$flavour" != gnome3 ]; then
    button=notok
  fi
}

confirmed() {
  case "$button" in
    ok) echo "OK" ;;
    cancel) echo "ERR 83886179 Operation cancelled <Pinentry>" ;;
    notok) echo "ERR 83886194 Not confirmed <Pinentry>" ;;
  esac
}

# Answers $1, CONFIRM or GETPIN.
answer() {
  next_planned
  for _ in $(seq 100); do
    case "$1:$planned" in
      "CONFIRM:enter" | "CONFIRM:escape" | "CONFIRM:close")
        key_button "${planned}"
        if [ "$button" = none ]; then
          log "--- $planned does nothing in $flavour"
          next_planned
          continue
        fi
        confirmed
        return
        ;;
      "CONFIRM:click "*)
        labelled_button "${planned#click }"
        if [ "$button" = none ]; then
          log "--- no button \"${planned#click }\" is shown in $flavour"
          echo "ERR 83886081 No such button <Pinentry>"
          return
        fi
        confirmed
        return
        ;;
      *:"wait "*)
        while [ ! -e "${planned#wait }" ]; do sleep 0.1; done
        next_planned
        continue
        ;;
      *:timeout)
        echo "ERR 83886142 Timeout <Pinentry>"
        return
        ;;
      GETPIN:cancel)
        echo "ERR 83886179 Operation cancelled <Pinentry>"
        return
        ;;
      "GETPIN:pin "*)
        printf 'D %s\n' "$(printf '%s' "${planned#pin }" | sed 's/%/%25/g')"
        echo "OK"
        return
        ;;
      *)
        log "--- the plan line \"$planned\" does not fit $1"
        echo "ERR 83886081 The plan line does not fit <Pinentry>"
        return
        ;;
    esac
  done
}

# An Assuan argument as it was sent: %XX back to its byte (the labels the tests use need no more).
unescaped() { printf '%s' "$1" | sed 's/%25/%/g'; }

log "--- start"
echo "OK Pleased to meet you"
while IFS= read -r line || [ -n "$line" ]; do
  log "$line"
  case "$line" in
    BYE)
      echo "OK closing connection"
      exit 0
      ;;
    CONFIRM | "CONFIRM "*) answer CONFIRM ;;
    MESSAGE) echo "OK" ;;
    GETPIN) answer GETPIN ;;
    "GETINFO flavor")
      echo "D $flavour"
      echo "OK"
      ;;
    "SETOK "*)
      ok_label=$(unescaped "${line#SETOK }")
      echo "OK"
      ;;
    "SETCANCEL "*)
      cancel_label=$(unescaped "${line#SETCANCEL }")
      echo "OK"
      ;;
    "SETNOTOK "*)
      notok_label=$(unescaped "${line#SETNOTOK }")
      echo "OK"
      ;;
    "OPTION "* | SET* | RESET) echo "OK" ;;
    *) echo "ERR 83886355 Unknown IPC command <Pinentry>" ;;
  esac
done
