# Shared by the package tests: checks that report each failure and let the script go on, and one
# summary at the end. Sourced by sh and bash scripts alike.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check_eq WHAT EXPECTED ACTUAL
check_eq() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    fail "$1"
    printf '  expected: %s\n  actual:   %s\n' "$2" "$3" >&2
  fi
}

# check_contains WHAT NEEDLE HAYSTACK
check_contains() {
  case $3 in
    *"$2"*) echo "ok: $1" ;;
    *) fail "$1: \"$2\" not found in:"; printf '%s\n' "$3" | sed 's/^/    /' >&2 ;;
  esac
}

# check_lacks WHAT NEEDLE HAYSTACK
check_lacks() {
  case $3 in
    *"$2"*) fail "$1: \"$2\" found in:"; printf '%s\n' "$3" | sed 's/^/    /' >&2 ;;
    *) echo "ok: $1" ;;
  esac
}

# A fresh temporary folder in $work, removed when the script ends.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The requests a host sends first, and what the server must answer to list_secrets for a vault
# made by make_vault.
requests='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_secrets","arguments":{}}}'
listed_answer='{"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"secrets\":[\"DEPLOY_KEY\"]}","type":"text"}]}}'

# make_vault KESTRUNE_VAULT VAULT_FILE: a vault (password "package-pass") with one shared API key.
make_vault() {
  KESTRUNE_PASSWORD=package-pass "$1" create --vault "$2" >/dev/null &&
    printf 'deploy-value' | KESTRUNE_PASSWORD=package-pass "$1" add DEPLOY_KEY --share --vault "$2" >/dev/null
}
