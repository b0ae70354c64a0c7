#!/bin/sh
# Installs what building and testing kestrune-mcp needs on Debian 12, skipping what is present.
# python3 and unicode-data generate the lower-case tables; ICU is only the tests' oracle for them.
set -eu
packages="cmake g++ make pkg-config libsodium-dev nlohmann-json3-dev libicu-dev libgtest-dev argon2 python3 unicode-data"
# The Windows build (scripts/build-windows.sh): the cross compiler, the tools that build libsodium
# from Debian's source package, GoogleTest's sources, and wine to run the tests.
packages="$packages g++-mingw-w64-x86-64-posix autoconf automake libtool dpkg-dev googletest wine wine64"
# The packages (scripts/package.sh) and their tests: the Debian package is checked with lintian and
# man, the Windows zip and the MCP bundles are zip files.
packages="$packages lintian man-db zip unzip"
# The Windows installer: wixl builds it, msitools (msibuild, msiinfo) adds its PATH entry and the
# approver shortcuts' ShowCmd and shows its tables; the package managers' manifests are checked
# with Python's YAML reader. osslsigncode signs the programs and the installer (Authenticode) and
# verifies the signatures, which the tests make with a throw-away certificate from openssl;
# icoutils reads the programs' icon and version resources back.
packages="$packages wixl msitools python3-yaml osslsigncode openssl icoutils"
# The agent key in the Secret Service: libsecret's header (the library is loaded at run time), and
# for its tests a private session bus with gnome-keyring's Secret Service; bubblewrap gives the test
# of a host that passes no bus a /run/user of its own.
packages="$packages libsecret-1-dev dbus gnome-keyring bubblewrap"
# The pinentry dialogs: libassuan's header (the library is loaded at run time).
packages="$packages libassuan-dev"
# The approver's dialogs in the tests: the real pinentry-gtk2 in a virtual X display (Xvfb), clicked
# by xdotool and photographed by ImageMagick's import; systemd-analyze checks the approver's unit.
# ImageMagick also makes the Windows programs' icon from its source image.
packages="$packages pinentry-gtk2 xvfb xdotool imagemagick systemd"
# The agent's room (kestrune-mcp confine): bubblewrap makes it, pasta (passt) gives it its network;
# its tests play the attacker with secret-tool, dbus-send and xdotool on a private bus and display.
packages="$packages bubblewrap passt libsecret-tools"
# The test of what one request opens runs the server under strace.
packages="$packages strace"
# The fuzz targets (scripts/fuzz.sh): clang 14 cannot compile libstdc++ 12's std::expected.
packages="$packages clang-19 libclang-rt-19-dev"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
# Node.js runs the interoperability test with the official MCP client; any installed node will do.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi
