#!/bin/bash
# The bash completion of both programs, as bash runs it at a Tab: command words (all those of
# --help), each word's options, the values of --result, request ids from "pending", and secret
# titles from "kestrune-vault list" only when KESTRUNE_PASSWORD opens the vault without asking.
#   completion_test.sh COMPLETION_FILE BUILD_DIR
set -u
completion=$1
build=$(cd "$2" && pwd)
. "$(dirname "$0")/lib.sh"
export PATH="$build:$PATH"
unset KESTRUNE_PASSWORD KESTRUNE_AGENT_KEY
. "$completion"

# complete_at INDEX WORD...: what a Tab gives with the cursor at the end of word INDEX, one line.
complete_at() {
  local index=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$index
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local registered function
  registered=$(complete -p "$(basename "$1")")
  function=$(printf '%s\n' "$registered" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  "$function" "$1" "${COMP_WORDS[index]}" "${COMP_WORDS[index - 1]}"
  printf '%s\n' "${COMPREPLY[*]}"
}

# The command words a program's --help names: the first word of each line indented by two spaces.
help_words() {
  "$1" --help | sed -n 's/^  \([-a-z][-a-z]*\)\(,\? \(-h\)\)\?.*/\1 \3/p' | tr ' ' '\n' | sed '/^$/d'
}

# Plain words: a table of what is typed and what a Tab offers.
while IFS='|' read -r expected index words; do
  read -r -a line <<<"$words"
  [ "${line[index]+set}" ] || line[index]=""
  check_eq "complete [$words] at word $index" "$expected" "$(complete_at "$index" "${line[@]}")"
done <<'TABLE'
approve|1|kestrune-mcp ap
deny|1|kestrune-mcp de
explain|1|kestrune-mcp ex
--agent --vault|2|kestrune-mcp explain --
set-limit set-wait|1|kestrune-mcp set
--help --version --vault|1|kestrune-mcp --
--ask --dialog --notify --vault|2|kestrune-mcp watch --
--json --vault|2|kestrune-mcp config --
--once --for --vault|3|kestrune-mcp approve req-1-1 --
10m 1h|4|kestrune-mcp approve req-1-1 --for 1
--env --env-file --wait --no-masking --vault|2|kestrune-mcp run --
--agent --share --no-network --vault|2|kestrune-mcp confine --
--vault|2|kestrune-mcp doctor --
--wait --vault|3|kestrune-mcp get db --
--agent --secret --result --since --until --last --json --vault|4|kestrune-mcp audit --last 5 --
denied_by_user denied_record_not_shared|3|kestrune-mcp audit --result den
|3|kestrune-mcp audit --agent
share show|1|kestrune-vault sh
add agent-key|1|kestrune-vault a
--username --url --notes --share --replace --allow-empty --vault|3|kestrune-vault add TITLE --
--share --replace --vault|3|kestrune-vault import .env --
--replace --full-access --print --forget --store --no-rekey --vault|2|kestrune-vault agent-key --
--no-rekey --keep-full-access --vault|2|kestrune-vault passwd --
--keep-full-access --vault|2|kestrune-vault rekey --
remove rekey|1|kestrune-vault re
--auto-allow --run-only --agent --any-agent --vault|3|kestrune-vault share TITLE --
|4|kestrune-vault share TITLE --agent
--format --yes --vault|2|kestrune-vault export --
json dotenv|3|kestrune-vault export --format
dotenv|3|kestrune-vault export --format d
--vault|2|kestrune-vault show --
|4|kestrune-vault add TITLE --url
TABLE

# Every command word of --help is offered on an empty line, so a new word cannot be forgotten here.
for program in kestrune-mcp kestrune-vault; do
  offered=" $(complete_at 1 "$program" "") "
  for word in $(help_words "$program"); do
    check_contains "$program offers its --help word $word" " $word " "$offered"
  done
done

# A vault with an item whose title has a space, in a folder whose name has one too.
vault="$work/my vault/v.json"
mkdir -p "$work/my vault"
export KESTRUNE_PASSWORD=completion-pass
kestrune-vault create --vault "$vault" >/dev/null
printf 'sk-1' | kestrune-vault add OPENAI_API_KEY --share --vault "$vault" >/dev/null
printf 'pw' | kestrune-vault add 'My bank' --vault "$vault" >/dev/null
# One waiting request, for the ids.
kestrune-mcp get OPENAI_API_KEY --vault "$vault" >/dev/null 2>&1
id=$(kestrune-mcp pending --vault "$vault" | cut -d' ' -f1)
typed_vault="$work/my\\ vault/v.json"   # as typed at the prompt, the space escaped

check_eq "titles for show, quoted" "OPENAI_API_KEY My\\ bank" \
  "$(complete_at 2 kestrune-vault show "" --vault "$typed_vault")"
check_eq "titles that begin with the word" "My\\ bank" "$(complete_at 2 kestrune-vault share "My\\ " --vault "$typed_vault")"
check_eq "no second operand" "" "$(complete_at 5 kestrune-vault show OPENAI_API_KEY --vault "$typed_vault" "")"
check_eq "export takes titles after titles" "OPENAI_API_KEY My\\ bank" \
  "$(complete_at 5 kestrune-vault export OPENAI_API_KEY --vault "$typed_vault" "")"
check_eq "titles for get, through kestrune-vault beside it" "OPENAI_API_KEY" \
  "$(complete_at 2 "$build/kestrune-mcp" get O --vault "$typed_vault")"
check_contains "a request id for approve" "req-" "$id"
check_eq "request ids for approve, with no password" "$id" \
  "$(unset KESTRUNE_PASSWORD; complete_at 2 kestrune-mcp approve "" --vault "$typed_vault")"

export KESTRUNE_PASSWORD=wrong
check_eq "a wrong password gives no titles" "" "$(complete_at 2 kestrune-vault show "" --vault "$typed_vault")"
unset KESTRUNE_PASSWORD
check_eq "no password, no titles" "" "$(complete_at 2 kestrune-vault show "" --vault "$typed_vault")"

# Nothing may ever be asked during a Tab, even by a program that asks at the terminal itself: a
# stand-in kestrune-vault that opens /dev/tty and prompts is started on a terminal (script makes
# one); it must find no terminal to open.
mkdir "$work/asks"
cat >"$work/asks/kestrune-vault" <<'STUB'
#!/bin/sh
echo ran >"$(dirname "$0")/ran"
if exec 3<>/dev/tty; then
  echo opened >"$(dirname "$0")/tty-opened"
  printf 'master password: ' >&3
  read -r answer <&3
fi
exit 1
STUB
chmod +x "$work/asks/kestrune-vault"
cat >"$work/tab.sh" <<TAB
. "$completion"
COMP_WORDS=("$work/asks/kestrune-vault" show "")
COMP_CWORD=2
KESTRUNE_PASSWORD=x _kestrune_vault
echo "offered: [\${COMPREPLY[*]}]"
TAB
screen=$(script -qec "timeout 20 bash $work/tab.sh" /dev/null </dev/null 2>&1)
check_contains "the Tab ends and offers nothing" "offered: []" "$screen"
check_lacks "no prompt on the terminal" "master password" "$screen"
check_eq "the stand-in was asked for titles" "ran" "$(cat "$work/asks/ran" 2>/dev/null)"
if [ -e "$work/asks/tty-opened" ]; then fail "the program run for titles could open the terminal"; else echo "ok: no terminal to open"; fi

finish
