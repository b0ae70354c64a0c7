#!/bin/sh
# The Windows installer as msiinfo and a Windows user (under wine) see it: its tables (version,
# upgrade code, per-machine, the PATH entry, the Start-menu shortcuts with their ShowCmd, the icon
# and links of Apps & features, exactly the zip's files) and its signature; msiexec installs it
# silently into C:\Program Files\kestrune-mcp with the same bytes as the zip; in a new Command
# Prompt both console programs answer by name from the PATH and serve a vault made there; a newer
# version (an installer made here) replaces it (one product left); msiexec /x takes away the
# programs, the PATH entry and the shortcuts, and leaves that vault and the files beside it as they
# were. The system PATH is read after each step: the folder once, first, and never an empty entry.
#   msi_test.sh DIST VERSION SOURCE_DIR LINUX_BUILD WINDOWS_BUILD CERTIFICATE
#   (the wine server of WINDOWS_BUILD running; its wine prefix is where the installer installs;
#   CERTIFICATE: what the installer was signed with)
set -u
dist=$1
version=$2
source=$3
linux=$4
windows=$5
certificate=$6
. "$(dirname "$0")/lib.sh"
msi=$dist/kestrune-mcp-$version-windows-x64.msi
zip=$dist/kestrune-mcp-$version-windows-x64.zip
[ -f "$msi" ] || { echo "FAIL: no $msi" >&2; exit 1; }
wine_run() { sh "$source/scripts/wine-server.sh" run "$windows" "$@"; }
# A command line in a new Command Prompt, as a user types it: the PATH is the one the registry holds.
in_cmd() { wine_run cmd /c "$@" | tr -d '\r'; }
drive_c=$windows/wine/drive_c
installed=$drive_c/Program\ Files/kestrune-mcp
upgrade_code={35C4A992-D205-4B2C-98FD-D627502A1570}
# In the work folder: a table of streams (Icon) is exported as files beside where it runs.
table() { (cd "$work" && msiinfo export "$1" "$2") | tr -d '\r' | tail -n +4; }
property() { table "$msi" Property | sed -n "s/^$1\t//p"; }
since() { echo $(($(date +%s) - $1)); }
# msiexec, tried once more if it fails (a process start wine refuses now and then); installing or
# removing twice changes nothing.
msiexec() { wine_run msiexec "$@" || wine_run msiexec "$@"; }

# The database.
tables=$(msiinfo tables "$msi")
for name in Property File Component Directory Feature Environment Shortcut Registry Upgrade Icon \
  InstallExecuteSequence; do
  check_contains "the installer has the $name table" "$name" "$tables"
done
check_eq "product version" "$version" "$(property ProductVersion)"
check_eq "upgrade code (never changes)" "$upgrade_code" "$(property UpgradeCode)"
check_eq "installs for every user" 1 "$(property ALLUSERS)"
check_contains "the upgrade table finds older versions by the upgrade code" "$upgrade_code" "$(table "$msi" Upgrade)"
check_eq "the PATH entry: system-wide, first, removed on uninstall" \
  "$(printf 'SystemPath\t=-*PATH\t[INSTALLDIR];[~]\tServerProgram')" "$(table "$msi" Environment)"
check_eq "Apps & features shows the programs' icon" kestrune.ico "$(property ARPPRODUCTICON)"
check_eq "the icon is in the Icon table" kestrune.ico "$(table "$msi" Icon | cut -f 1)"
homepage=$(sed -n 's/^homepage="\(.*\)"$/\1/p' "$linux/packaging/package.env")
check_eq "the help link is the project's page" "$homepage" "$(property ARPHELPLINK)"
check_eq "the about link is the project's page" "$homepage" "$(property ARPURLINFOABOUT)"
check_contains "the installer's signature verifies with the test certificate" "Signature verification: ok" \
  "$(osslsigncode verify -CAfile "$certificate" -in "$msi" 2>&1)"
sequence=$(table "$msi" InstallExecuteSequence)
for action in WriteEnvironmentStrings RemoveEnvironmentStrings RemoveExistingProducts; do
  check_contains "the install runs $action" "$action" "$sequence"
done
shortcuts=$(table "$msi" Shortcut)
# Shortcut, its folder and name, component, target, arguments and ShowCmd (SW_SHOWNORMAL: 1).
shortcut() { printf '%s\n' "$shortcuts" | awk -F '\t' -v id="$1" '$1 == id { print $3 "|" $5 "|" $6 "|" $11 }'; }
check_eq "Start menu: the approver, the program itself, shown normally" \
  "kestrune-mcp approver|[INSTALLDIR]kestrune-approver.exe||1" "$(shortcut ApproverShortcut)"
check_eq "Start menu: the approver at login, one click, shown normally" \
  "kestrune-mcp approver at login|[INSTALLDIR]kestrune-approver.exe|--at-login on|1" "$(shortcut AtLoginShortcut)"
check_eq "Start menu: the README" "kestrune-mcp README|[INSTALLDIR]README.txt||" "$(shortcut ReadmeShortcut)"
# File names are "SHORT|long name" where the long one differs.
check_eq "the installer holds exactly the zip's files" \
  "$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|.*/||' | sort)" \
  "$(table "$msi" File | cut -f 3 | sed 's/.*|//' | sort)"

# The system PATH, read after each step. The prefix is kept between runs: an installer of an earlier
# version of this project (which appended its entry, and wine's msiexec took it away without its
# ';') may have left empty entries there, so the run starts with the PATH without them.
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() { wine_run reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
set_system_path() { wine_run reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null; }
# check_path WHEN EXPECTED: the PATH as expected, and no empty entry in it (one ends wine's search).
check_path() {
  now=$(system_path)
  check_eq "the system PATH $1" "$2" "$now"
  case ";$now;" in
    *";;"*) fail "the system PATH $1 has an empty entry: $now" ;;
    *) echo "ok: the system PATH $1 has no empty entry" ;;
  esac
}
path_before=$(system_path | sed 's/;;*/;/g; s/^;//; s/;$//')
set_system_path "$path_before"

# Installed, silently, as an administrator does.
started=$(date +%s)
if msiexec /i "$msi" /qn; then
  echo "ok: msiexec /i installs (in $(since "$started") s)"
else
  fail "msiexec /i failed"
fi
unpacked=$work/zip
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$zip")
check_eq "C:\\Program Files\\kestrune-mcp holds the zip's files, byte for byte" "" \
  "$(diff -r "$unpacked" "$installed" 2>&1)"
installed_path='C:\Program Files\kestrune-mcp\;'"$path_before"
check_path "after the install begins with the folder" "$installed_path"
menu=$(find "$drive_c" -path '*/Start Menu/Programs/kestrune-mcp/*' -name '*.lnk' | sed 's|.*/||' | sort)
check_eq "the Start-menu folder" \
  "$(printf 'kestrune-mcp README.lnk\nkestrune-mcp approver at login.lnk\nkestrune-mcp approver.lnk')" "$menu"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entry=$(wine_run reg query "$uninstall_key" /s | tr -d '\r')
check_contains "Apps & features: the help link" "HelpLink    REG_SZ    $homepage" "$entry"
check_contains "Apps & features: the about link" "URLInfoAbout    REG_SZ    $homepage" "$entry"

# By name, from a folder of the user's, in a new Command Prompt.
folder=$work/vault-folder
mkdir -p "$folder"
cd "$folder"
check_eq "kestrune-mcp by name from the PATH" "kestrune-mcp $version" "$(in_cmd 'kestrune-mcp --version')"
check_eq "kestrune-vault by name from the PATH" "kestrune-vault $version" "$(in_cmd 'kestrune-vault --version')"
KESTRUNE_PASSWORD=package-pass in_cmd 'kestrune-vault create' >/dev/null &&
  printf 'deploy-value' | KESTRUNE_PASSWORD=package-pass in_cmd 'kestrune-vault add DEPLOY_KEY --share' >/dev/null ||
  fail "kestrune-vault made no vault in $folder"
served=$(printf '%s\n' "$requests" | KESTRUNE_PASSWORD=package-pass in_cmd kestrune-mcp)
check_eq "kestrune-mcp serves the vault made there" "$listed_answer" "$(printf '%s\n' "$served" | sed -n 2p)"
vault_files=$(cd "$folder" && sha256sum * | sort)
check_contains "the vault is there" vault.json "$vault_files"
cd /

# A newer version (the same files) replaces this one: one product is left, the newer one.
products() {
  wine_run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | tr -d '\r' |
    awk '/^HKEY_/ { if (name == "kestrune-mcp") print version; name = version = "" }
         $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
         END { if (name == "kestrune-mcp") print version }'
}
check_eq "one product registered (Apps & features)" "$version" "$(products)"
newer_version=$(echo "$version" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')
newer=$work/kestrune-mcp-$newer_version-windows-x64.msi
sed "s/ Version=\"$version\"/ Version=\"$newer_version\"/" "$linux/packaging/windows/kestrune-mcp.wxs" >"$work/newer.wxs"
sh "$source/scripts/make-msi.sh" "$work/newer.wxs" "$unpacked" "$windows/generated/kestrune.ico" "$newer" \
  >/dev/null 2>&1 || fail "no newer installer made"
msiexec /i "$newer" /qn || fail "msiexec /i of version $newer_version failed"
check_eq "the newer version replaced the older one" "$newer_version" "$(products)"
check_path "after the upgrade holds the folder once, first" "$installed_path"

# Removed, as Apps & features does it.
started=$(date +%s)
if msiexec /x "$newer" /qn; then
  echo "ok: msiexec /x uninstalls (in $(since "$started") s)"
else
  fail "msiexec /x failed"
fi
check_eq "no product registered" "" "$(products)"
check_eq "C:\\Program Files\\kestrune-mcp is gone" "" "$(ls -d "$installed" 2>/dev/null)"
check_path "after the uninstall is as it was" "$path_before"
check_eq "the Start-menu folder is gone" "" "$(find "$drive_c" -path '*/Start Menu/Programs/kestrune-mcp*')"
check_eq "the vault and the files beside it are left as they were" "$vault_files" "$(cd "$folder" && sha256sum * | sort)"

finish
