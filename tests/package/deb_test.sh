#!/bin/sh
# The Debian package as dpkg, lintian and a user see it: its fields and dependencies, exactly the
# expected files with root's ownership, no lintian error, man pages that render without a warning
# and name every command word and variable of --help, and programs that, unpacked, answer --version
# and serve a vault.
#   deb_test.sh DIST VERSION SOURCE_DIR
set -u
dist=$1
version=$2
source=$3
. "$(dirname "$0")/lib.sh"
deb=$dist/kestrune-mcp_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
check_eq "package name" kestrune-mcp "$(field Package)"
check_eq "package version" "$version" "$(field Version)"
check_eq "architecture" amd64 "$(field Architecture)"
depends=$(field Depends)
# From the shared libraries the programs link (dpkg-shlibdeps), with their versions.
for library in libc6 libsodium23 libstdc++6; do
  check_contains "depends on $library" "$library (>=" "$depends"
done
# What is loaded only when there: the completion script needs bash-completion, the agent key's
# store libsecret-1-0, the dialogs libassuan0 and a pinentry (the libraries are opened at run
# time, so no Depends from dpkg-shlibdeps), confine bubblewrap and passt.
check_eq "recommends bash-completion, libsecret-1-0, libassuan0, a pinentry, bubblewrap and passt" \
  "bash-completion, libsecret-1-0, libassuan0, pinentry-gtk2 | pinentry-qt | pinentry-curses, bubblewrap, passt" "$(field Recommends)"
check_lacks "does not depend on libsecret (the programs run without it)" libsecret "$depends"
check_lacks "does not depend on libassuan (the programs run without it)" libassuan "$depends"

# Every entry is root's; every file is exactly one of these, with these modes.
contents=$(dpkg-deb --contents "$deb")
check_eq "every entry owned by root" "" "$(printf '%s\n' "$contents" | awk '$2 != "root/root"')"
expected=$(
  {
    echo "-rwxr-xr-x ./usr/bin/kestrune-mcp"
    echo "-rwxr-xr-x ./usr/bin/kestrune-vault"
    echo "-rw-r--r-- ./usr/lib/systemd/user/kestrune-approver.service"
    echo "-rw-r--r-- ./usr/share/bash-completion/completions/kestrune-mcp"
    echo "lrwxrwxrwx ./usr/share/bash-completion/completions/kestrune-vault -> kestrune-mcp"
    echo "-rw-r--r-- ./usr/share/doc/kestrune-mcp/README.md"
    echo "-rw-r--r-- ./usr/share/doc/kestrune-mcp/changelog.gz"
    echo "-rw-r--r-- ./usr/share/doc/kestrune-mcp/copyright"
    for doc in "$source"/docs/*.md; do echo "-rw-r--r-- ./usr/share/doc/kestrune-mcp/docs/${doc##*/}"; done
    echo "-rw-r--r-- ./usr/share/man/man1/kestrune-mcp.1.gz"
    echo "-rw-r--r-- ./usr/share/man/man1/kestrune-vault.1.gz"
  } | sort
)
actual=$(printf '%s\n' "$contents" | awk '$1 !~ /^d/ { $2 = $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort)
check_eq "the files and their modes" "$expected" "$actual"
check_eq "folders only under /usr" "" "$(printf '%s\n' "$contents" | awk '$1 ~ /^d/ && $6 !~ /^\.\/(usr\/)?$/ && $6 !~ /^\.\/usr\//')"

# lintian: no error (warnings and notes are shown, not failed on).
if lint=$(lintian --fail-on error --display-level '>=warning' "$deb" 2>&1); then
  echo "ok: lintian reports no error"
else
  fail "lintian reports errors"
fi
[ -z "$lint" ] || printf 'lintian says:\n%s\n' "$lint"

# Unpacked, as dpkg would install it.
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
check_eq "kestrune-mcp --version" "kestrune-mcp $version" "$("$bin/kestrune-mcp" --version)"
check_eq "kestrune-vault --version" "kestrune-vault $version" "$("$bin/kestrune-vault" --version)"
for program in kestrune-mcp kestrune-vault; do
  check_eq "$program is stripped" "" "$(readelf --section-headers "$bin/$program" | grep -e '\.symtab' -e '\.debug')"
done
make_vault "$bin/kestrune-vault" "$work/vault.json" || fail "the unpacked kestrune-vault made no vault"
served=$(printf '%s\n' "$requests" | KESTRUNE_PASSWORD=package-pass "$bin/kestrune-mcp" --vault "$work/vault.json")
check_eq "the unpacked server lists the shared secret" "$listed_answer" "$(printf '%s\n' "$served" | sed -n 2p)"

unit=$root/usr/lib/systemd/user/kestrune-approver.service
check_contains "the approver's unit runs watch --dialog" "ExecStart=/usr/bin/kestrune-mcp watch --dialog" "$(cat "$unit")"
check_contains "the approver's unit reads the vault's name from the user's own file" \
  "EnvironmentFile=-%h/.config/kestrune/approver.env" "$(cat "$unit")"
check_eq "the approver's unit is not enabled by the package" "" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -e postinst -e prerm)"

check_contains "changelog's newest entry is this version" "kestrune-mcp ($version)" \
  "$(gzip -dc "$root/usr/share/doc/kestrune-mcp/changelog.gz" | head -n 1)"

# The man pages: no warning from man at 80 columns, this version, and every command word and
# variable that --help names (a word added to a program but not to its page fails here).
for program in kestrune-mcp kestrune-vault; do
  page=$root/usr/share/man/man1/$program.1.gz
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  check_eq "man renders $program.1 without warnings" "" "$warnings"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  check_contains "$program.1 shows the version" "kestrune-mcp $version" "$text"
  words=$("$bin/$program" --help | sed -n 's/^  \([-a-zA-Z_][-a-zA-Z_]*\).*/\1/p')
  for word in $words $("$bin/$program" --help | grep -o 'KESTRUNE_[A-Z_]*\|vault\.agents\?-[a-z.-]*[a-z]' | sort -u); do
    check_contains "$program.1 describes $word" "$word" "$text"
  done
done

finish
