#!/bin/sh
# The packages as a release makes them, from the test command's builds (scripts/package.sh
# --from-builds): signed with a throw-away code-signing certificate made here for this run, and
# with the manifests naming a test address, so that the package tests verify the signatures and
# the addresses.
#   make_packages.sh LINUX_BUILD WINDOWS_BUILD DIST SIGNING_DIR
#   (SIGNING_DIR/certificate.pem is what the signatures verify with; the key is removed at the end)
set -eu
linux=$1
windows=$2
dist=$3
signing=$4
source=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$signing"
mkdir -p "$signing"
(
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kestrune-mcp test signing" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$signing/key.pem" -out "$signing/certificate.pem" 2>/dev/null
)
export KESTRUNE_SIGN_CERT="$signing/certificate.pem" KESTRUNE_SIGN_KEY="$signing/key.pem"
version=$(sed -n 's/^version="\(.*\)"$/\1/p' "$linux/packaging/package.env")
export KESTRUNE_RELEASE_URL="https://releases.kestrune-mcp.test/$version/"
status=0
sh "$source/scripts/package.sh" --from-builds "$linux" "$windows" "$dist" || status=$?
rm -f "$signing/key.pem"
exit "$status"
