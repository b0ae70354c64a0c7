#!/bin/sh
# The Debian package installed and removed for real, as a user does on a fresh machine: apt
# installs it, the programs are on the PATH and answer from any folder, man shows both pages,
# systemd accepts the approver's user unit, kestrune-vault creates a vault, and apt remove leaves
# nothing of the package behind but that vault. It changes the machine, so it runs only as root under CI (CI=true: a machine thrown away
# after the run) and only when kestrune-mcp is not installed already; otherwise it is skipped
# (status 77). The other tests run the build folder's programs and are not disturbed.
#   install_test.sh DIST VERSION
set -u
dist=$1
version=$2
if [ "$(id -u)" != 0 ] || [ "${CI:-}" != true ]; then
  echo "skipped: installs packages only as root under CI (CI=true)"
  exit 77
fi
status() { dpkg-query -W -f='${db:Status-Status}' kestrune-mcp 2>/dev/null || echo not-installed; }
if [ "$(status)" != not-installed ]; then
  echo "skipped: kestrune-mcp is installed on this machine already; it is left as it is"
  exit 77
fi
. "$(dirname "$0")/lib.sh"
deb=$dist/kestrune-mcp_${version}_amd64.deb
log=$work/apt.log
# Whatever happens below, the machine is left without the package.
trap 'apt-get remove -y -q kestrune-mcp >/dev/null 2>&1; rm -rf "$work"' EXIT

if DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$log" 2>&1; then
  echo "ok: apt installs $deb"
else
  cat "$log" >&2
  fail "apt could not install $deb"
  finish
fi
check_eq "installed" installed "$(status)"
owned=$(dpkg-query -L kestrune-mcp)

folder=$work/anywhere
mkdir -p "$folder"
cd "$folder"
check_eq "kestrune-mcp found on the PATH" /usr/bin/kestrune-mcp "$(command -v kestrune-mcp)"
check_eq "kestrune-mcp --version" "kestrune-mcp $version" "$(kestrune-mcp --version)"
check_eq "kestrune-vault --version" "kestrune-vault $version" "$(kestrune-vault --version)"
# man justifies lines with extra spaces; one is enough here.
page() { MANWIDTH=80 MANPAGER=cat man "$1" 2>&1 | tr -s ' '; }
check_contains "man kestrune-mcp" "kestrune-mcp - let AI agents use your secrets" "$(page kestrune-mcp)"
check_contains "man kestrune-vault" "kestrune-vault - make and keep your own vault" "$(page kestrune-vault)"
check_contains "the completion loads under kestrune-vault's name" "_kestrune_mcp kestrune-mcp" \
  "$(bash -c '. /usr/share/bash-completion/completions/kestrune-vault && complete -p kestrune-mcp' 2>&1)"
# The approver's user unit, as systemd reads it once the program and its man page are in place
# (verify needs both, so it runs here rather than on the unpacked package).
unit=/usr/lib/systemd/user/kestrune-approver.service
runtime=$work/runtime
mkdir -m 700 "$runtime"
if verified=$(XDG_RUNTIME_DIR=$runtime systemd-analyze verify --user "$unit" 2>&1); then
  check_eq "systemd-analyze verify accepts the approver's unit silently" "" "$verified"
else
  printf '%s\n' "$verified" >&2
  fail "systemd-analyze verify refuses $unit"
fi
created=$(KESTRUNE_PASSWORD=install-pass kestrune-vault create 2>&1)
check_contains "kestrune-vault create in the current folder" "created vault.json" "$created"

if apt-get remove -y -q kestrune-mcp >"$log" 2>&1; then echo "ok: apt removes kestrune-mcp"; else cat "$log" >&2; fail "apt remove"; fi
check_eq "nothing of the package is recorded" not-installed "$(status)"
left=$(printf '%s\n' "$owned" | while IFS= read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then echo "$path"; fi
  case $path in /usr/share/doc/kestrune-mcp*) [ -d "$path" ] && echo "$path" ;; esac
done)
check_eq "no file of the package is left" "" "$left"
# The lock file beside the vault is the user's too: made on first use, never removed.
check_eq "the user's vault is left" "vault.agent-files.lock
vault.json" "$(ls "$folder")"
cd /

finish
