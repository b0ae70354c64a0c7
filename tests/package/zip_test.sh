#!/bin/sh
# The Windows zip as a Windows user gets it: exactly the expected files, README.txt and LICENSE.txt
# with CRLF line ends and the host snippet, programs that need no DLL of the compiler or of
# libsodium, and, unpacked into a folder whose path has a space and non-ASCII letters, both programs
# answer --version under wine and serve a vault made in that folder.
#   zip_test.sh DIST VERSION SOURCE_DIR WINDOWS_BUILD   (the wine server of WINDOWS_BUILD running)
set -u
dist=$1
version=$2
source=$3
windows=$4
. "$(dirname "$0")/lib.sh"
zip=$dist/kestrune-mcp-$version-windows-x64.zip
[ -f "$zip" ] || { echo "FAIL: no $zip" >&2; exit 1; }
wine_run() { sh "$source/scripts/wine-server.sh" run "$windows" "$@"; }

expected=$(
  {
    printf '%s\n' kestrune-mcp.exe kestrune-vault.exe README.txt LICENSE.txt docs/README.md \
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

for exe in kestrune-mcp kestrune-vault; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$exe.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
  check_contains "$exe.exe imports from kernel32" "kernel32.dll" "$dlls"
  check_eq "$exe.exe needs no compiler or libsodium DLL" "" "$(printf '%s\n' "$dlls" | grep -e libstdc -e libgcc -e winpthread -e sodium)"
done

# From the folder itself, as a user who opened a prompt there; the vault is vault.json in it.
cd "$folder"
check_eq "kestrune-mcp.exe --version" "kestrune-mcp $version" "$(wine_run ./kestrune-mcp.exe --version)"
check_eq "kestrune-vault.exe --version" "kestrune-vault $version" "$(wine_run ./kestrune-vault.exe --version)"
KESTRUNE_PASSWORD=package-pass wine_run ./kestrune-vault.exe create >/dev/null &&
  printf 'deploy-value' | KESTRUNE_PASSWORD=package-pass wine_run ./kestrune-vault.exe add DEPLOY_KEY --share >/dev/null ||
  fail "kestrune-vault.exe made no vault in $folder"
served=$(printf '%s\n' "$requests" | KESTRUNE_PASSWORD=package-pass wine_run ./kestrune-mcp.exe)
check_eq "kestrune-mcp.exe serves the vault in that folder" "$listed_answer" "$(printf '%s\n' "$served" | sed -n 2p)"
cd /

finish
