#!/bin/sh
# The Windows zip as a Windows user gets it: exactly the expected files, README.txt and LICENSE.txt
# with CRLF line ends and the host snippet, programs that need no DLL of the compiler or of
# libsodium, each with the icon and a version resource of this version (read back with icoutils'
# resource reader and windres), the approver a program without a console, each signed with the
# test certificate (a changed byte breaks the signature), and, unpacked into a folder whose path
# has a space and non-ASCII letters, the programs answer --version under wine and serve a vault
# made in that folder.
#   zip_test.sh DIST VERSION SOURCE_DIR WINDOWS_BUILD CERTIFICATE
#   (the wine server of WINDOWS_BUILD running; CERTIFICATE: what the programs were signed with)
set -u
dist=$1
version=$2
source=$3
windows=$4
certificate=$5
. "$(dirname "$0")/lib.sh"
zip=$dist/kestrune-mcp-$version-windows-x64.zip
[ -f "$zip" ] || { echo "FAIL: no $zip" >&2; exit 1; }
wine_run() { sh "$source/scripts/wine-server.sh" run "$windows" "$@"; }

expected=$(
  {
    printf '%s\n' kestrune-mcp.exe kestrune-vault.exe kestrune-approver.exe README.txt LICENSE.txt docs/README.md \
      licenses/libsodium.txt licenses/nlohmann-json.txt licenses/mingw-w64.txt
    for doc in "$source"/docs/*.md; do echo "docs/${doc##*/}"; done
  } | sort
)
check_eq "the files in the zip" "$expected" "$(unzip -Z1 "$zip" | grep -v '/$' | sort)"

folder="$work/Program Files – Ünïcødé ключ/kestrune-mcp"
mkdir -p "$folder"
(cd "$folder" && unzip -q "$zip")

for text in README.txt LICENSE.txt; do
  check_eq "$text: every line ends in CR LF" "" "$(awk '!/\r$/ { print FILENAME ":" NR; exit }' "$folder/$text")"
done
readme=$(tr -d '\r' <"$folder/README.txt")
check_contains "README.txt names this version" "kestrune-mcp $version for Windows" "$readme"
check_contains "README.txt has the host snippet" \
  '"command": "C:\\Program Files\\kestrune-mcp\\kestrune-mcp.exe",' "$readme"
check_contains "README.txt has the vault in the snippet" '"args": ["--vault", "C:\\Users\\me\\Documents\\vault.json"],' "$readme"

# The sizes of the icon made at build time, as icoutils lists an .ico.
icon_sizes() { icotool -l "$1" | sed 's/.*--width=\([0-9]*\).*/\1/' | sort -n | tr '\n' ' '; }
built_icon=$windows/generated/kestrune.ico
for exe in kestrune-mcp kestrune-vault kestrune-approver; do
  file=$folder/$exe.exe
  headers=$(x86_64-w64-mingw32-objdump -p "$file")
  dlls=$(printf '%s\n' "$headers" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
  check_contains "$exe.exe imports from kernel32" "kernel32.dll" "$dlls"
  check_eq "$exe.exe needs no compiler or libsodium DLL" "" "$(printf '%s\n' "$dlls" | grep -e libstdc -e libgcc -e winpthread -e sodium)"
  subsystem=$(printf '%s\n' "$headers" | sed -n 's/^Subsystem.*(\(.*\))/\1/p')
  if [ "$exe" = kestrune-approver ]; then
    check_eq "$exe.exe is a program without a console" "Windows GUI" "$subsystem"
  else
    check_eq "$exe.exe is a console program" "Windows CUI" "$subsystem"
  fi
  # The resources as a resource reader finds them: the icon group and the version.
  resources=$(wrestool -l "$file")
  check_contains "$exe.exe has an icon" "--type=14 --name=1 " "$resources"
  check_contains "$exe.exe has a version resource" "--type=16 --name=1 " "$resources"
  wrestool -x --type=14 --name=1 -o "$work/$exe.ico" "$file" 2>/dev/null
  check_eq "$exe.exe's icon is the one made at build time, every size" "$(icon_sizes "$built_icon")" \
    "$(icon_sizes "$work/$exe.ico")"
  check_eq "$exe.exe's 32-pixel icon has the same pixels" 0 \
    "$(compare -metric AE "$built_icon[3]" "$work/$exe.ico[3]" null: 2>&1)"
  info=$(x86_64-w64-mingw32-windres -i "$file" -O rc 2>/dev/null | tr -d '\r')
  numbers=$(echo "$version" | sed 's/\./, /g')
  for value in "FILEVERSION $numbers, 0" "PRODUCTVERSION $numbers, 0" "VALUE \"FileVersion\", \"$version\"" \
    "VALUE \"ProductVersion\", \"$version\"" 'VALUE "ProductName", "kestrune-mcp"' \
    'VALUE "CompanyName", "kestrune-mcp maintainers"' "VALUE \"FileDescription\", \"$exe: " \
    "VALUE \"OriginalFilename\", \"$exe.exe\""; do
    check_contains "$exe.exe's version resource: $value" "$value" "$info"
  done
  # Authenticode: the signature verifies with the certificate it was made with, and not once a
  # byte of the program has changed.
  check_contains "$exe.exe's signature verifies with the test certificate" "Signature verification: ok" \
    "$(osslsigncode verify -CAfile "$certificate" -in "$file" 2>&1)"
  cp "$file" "$work/changed.exe"
  printf 'X' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
  check_lacks "$exe.exe changed by a byte does not verify" "Signature verification: ok" \
    "$(osslsigncode verify -CAfile "$certificate" -in "$work/changed.exe" 2>&1)"
done

# From the folder itself, as a user who opened a prompt there; the vault is vault.json in it.
cd "$folder"
check_eq "kestrune-mcp.exe --version" "kestrune-mcp $version" "$(wine_run ./kestrune-mcp.exe --version)"
check_eq "kestrune-vault.exe --version" "kestrune-vault $version" "$(wine_run ./kestrune-vault.exe --version)"
# Without a console, it prints what it has to say where it has a standard output.
check_eq "kestrune-approver.exe --version" "kestrune-approver $version" "$(wine_run ./kestrune-approver.exe --version)"
KESTRUNE_PASSWORD=package-pass wine_run ./kestrune-vault.exe create >/dev/null &&
  printf 'deploy-value' | KESTRUNE_PASSWORD=package-pass wine_run ./kestrune-vault.exe add DEPLOY_KEY --share >/dev/null ||
  fail "kestrune-vault.exe made no vault in $folder"
served=$(printf '%s\n' "$requests" | KESTRUNE_PASSWORD=package-pass wine_run ./kestrune-mcp.exe)
check_eq "kestrune-mcp.exe serves the vault in that folder" "$listed_answer" "$(printf '%s\n' "$served" | sed -n 2p)"
cd /

finish
