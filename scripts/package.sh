#!/bin/sh
# Makes the release artifacts, named with the version set in CMakeLists.txt:
#   kestrune-mcp_{version}_amd64.deb           the Debian package (CPack), files under /usr
#   kestrune-mcp-{version}-windows-x64.zip     the three .exe, README.txt (CRLF), the licenses and docs
#   kestrune-mcp-{version}-linux-x64.mcpb      MCP bundles: manifest.json and the server
#   kestrune-mcp-{version}-windows-x64.mcpb
#   kestrune-mcp-{version}-windows-x64.msi     the Windows installer (wixl, scripts/make-msi.sh)
#   SHA256SUMS
#   winget/   a winget manifest for the installer (version, installer and default-locale files)
#   scoop/    a scoop manifest for the zip
# The manifests name the downloads under $KESTRUNE_RELEASE_URL, the address the files are to be
# published at; without it no manifest is written, and the script says so (nothing is published
# from here). With KESTRUNE_SIGN_CERT and KESTRUNE_SIGN_KEY (a code-signing certificate and its
# unencrypted private key, PEM files) the three Windows programs and the installer are signed with
# Authenticode (osslsigncode, SHA-256; KESTRUNE_SIGN_TIMESTAMP names an RFC 3161 time-stamp
# server to ask); without them they are not, and the script says so. Each step and its time, and
# what the build prints, go to standard error; the last line of standard output is the folder the
# artifacts are in.
#   sh scripts/package.sh
#       builds what is missing in build/ (Release) and build-windows/, then writes dist/
#   sh scripts/package.sh --from-builds LINUX_BUILD WINDOWS_BUILD DIST
#       compiles nothing: packages what the two builds hold (the test command's); with an empty
#       WINDOWS_BUILD the Windows artifacts are left out
set -eu
umask 022
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" = --from-builds ]; then
  [ "$#" -eq 4 ] || { echo "usage: package.sh [--from-builds LINUX_BUILD WINDOWS_BUILD DIST]" >&2; exit 2; }
  linux=$2
  windows=$3
  dist=$4
else
  linux=$root/build
  windows=$root/build-windows
  dist=$root/dist
fi
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
steps_name=package
. scripts/steps.sh
stage=$(mktemp -d)
trap 'status=$?; rm -rf "$stage"; step_failed $status' EXIT
trap 'exit 130' INT TERM

if [ "${1:-}" != --from-builds ]; then
  step "packages this build needs"
  sh scripts/install-deps.sh >&2
  # Only the targets the packages hold; the tests stay for scripts/test.sh.
  step "Linux configure ($linux)"
  cmake -S . -B "$linux" >&2
  step "Linux build"
  cmake --build "$linux" -j "$(nproc)" --target kestrune-mcp kestrune-vault kestrune-mcp-portable >&2
  if [ -f "$windows/CMakeCache.txt" ]; then
    step "Windows build ($windows)"
    cmake --build "$windows" -j "$(nproc)" --target kestrune-mcp kestrune-vault kestrune-approver >&2
  else
    # Its own steps (libsodium for Windows, configure, build) are shown as it goes.
    step "Windows build (scripts/build-windows.sh)"
    sh scripts/build-windows.sh >/dev/null
  fi
fi

linux=$(cd "$linux" && pwd)
. "$linux/packaging/package.env"
name=kestrune-mcp-$version
# Earlier artifacts (of any version) would otherwise land in SHA256SUMS.
rm -f "$dist"/kestrune-mcp_*.deb "$dist"/kestrune-mcp-*.zip "$dist"/kestrune-mcp-*.mcpb "$dist"/kestrune-mcp-*.msi \
  "$dist/SHA256SUMS"
rm -rf "$dist/winget" "$dist/scoop"

# The licenses of what is linked into the programs, as Debian ships them: libsodium (built from
# Debian's source for Windows), the JSON headers, and for Windows the mingw-w64 runtime.
licenses() {
  mkdir -p "$1/licenses"
  cp /usr/share/doc/libsodium23/copyright "$1/licenses/libsodium.txt"
  cp /usr/share/doc/nlohmann-json3-dev/copyright "$1/licenses/nlohmann-json.txt"
  if [ "$2" = windows ]; then
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$1/licenses/mingw-w64.txt"
  fi
}

# Authenticode signatures, when a certificate and key are given (both or neither).
signing=""
if [ -n "${KESTRUNE_SIGN_CERT:-}" ] || [ -n "${KESTRUNE_SIGN_KEY:-}" ]; then
  [ -n "${KESTRUNE_SIGN_CERT:-}" ] && [ -n "${KESTRUNE_SIGN_KEY:-}" ] || {
    echo "package.sh: KESTRUNE_SIGN_CERT and KESTRUNE_SIGN_KEY go together (the certificate and its key)" >&2
    exit 2
  }
  signing=yes
fi
# sign FILE DESCRIPTION: signs FILE in place (the description is what Windows shows as its name).
sign() {
  [ -n "$signing" ] || return 0
  osslsigncode sign -certs "$KESTRUNE_SIGN_CERT" -key "$KESTRUNE_SIGN_KEY" -h sha256 -n "$2" -i "$homepage" \
    ${KESTRUNE_SIGN_TIMESTAMP:+-ts "$KESTRUNE_SIGN_TIMESTAMP"} -in "$1" -out "$1.signed" >&2
  mv "$1.signed" "$1"
}

# A zip of a folder's contents, with the files' modes, no extra time fields and no entries for
# folders (the bundle tool's unpacking takes every entry for a file).
zip_folder() {
  (cd "$1" && zip -q -X -D -r "$2" .)
}

# The Debian package: CPack installs the build into its own folder, strips it and packs it.
step "Debian package"
cpack --config "$linux/CPackConfig.cmake" -B "$stage/deb" >&2
mv "$stage/deb/kestrune-mcp_${version}_amd64.deb" "$dist/"

# The Linux bundle: the server with libsodium and the C++ runtime linked in.
step "Linux bundle"
bundle=$stage/bundle-linux
mkdir -p "$bundle/server"
cp "$linux/packaging/bundle-linux/manifest.json" "$root/LICENSE" "$bundle/"
strip -o "$bundle/server/kestrune-mcp" "$linux/packaging/kestrune-mcp-portable"
chmod 755 "$bundle/server/kestrune-mcp"
licenses "$bundle" linux
zip_folder "$bundle" "$dist/$name-linux-x64.mcpb"

if [ -n "$windows" ]; then
  windows=$(cd "$windows" && pwd)
  step "Windows zip"
  zipped=$stage/windows
  mkdir -p "$zipped/docs"
  [ -n "$signing" ] || echo "package.sh: KESTRUNE_SIGN_CERT and KESTRUNE_SIGN_KEY are not set: the Windows programs and the installer are not signed" >&2
  for exe in kestrune-mcp kestrune-vault kestrune-approver; do
    x86_64-w64-mingw32-strip -o "$zipped/$exe.exe" "$windows/$exe.exe"
    sign "$zipped/$exe.exe" "$exe"
  done
  cp "$linux/packaging/windows/README.txt" "$linux/packaging/windows/LICENSE.txt" "$zipped/"
  cp "$root/README.md" "$root"/docs/*.md "$zipped/docs/"
  licenses "$zipped" windows
  zip_folder "$zipped" "$dist/$name-windows-x64.zip"

  step "Windows bundle"
  bundle=$stage/bundle-windows
  mkdir -p "$bundle/server"
  cp "$linux/packaging/bundle-windows/manifest.json" "$root/LICENSE" "$bundle/"
  cp "$zipped/kestrune-mcp.exe" "$bundle/server/"
  licenses "$bundle" windows
  zip_folder "$bundle" "$dist/$name-windows-x64.mcpb"

  # The installer holds the zip's files, laid out the same way.
  step "Windows installer"
  sh scripts/make-msi.sh "$linux/packaging/windows/kestrune-mcp.wxs" "$zipped" "$windows/generated/kestrune.ico" \
    "$dist/$name-windows-x64.msi" >&2
  sign "$dist/$name-windows-x64.msi" "kestrune-mcp $version"

  step "winget and scoop manifests"
  sh scripts/manifests.sh "$dist" "$version" "$linux"
fi

step "SHA256SUMS"
(cd "$dist" && sha256sum $(ls kestrune-mcp_*.deb kestrune-mcp-*.zip kestrune-mcp-*.mcpb kestrune-mcp-*.msi 2>/dev/null) >SHA256SUMS)
step_end
echo "$dist"
