#!/bin/sh
# manifests.sh DIST VERSION: the package managers' manifests for the Windows artifacts in DIST,
# which are to be downloaded from $KESTRUNE_RELEASE_URL/<file name>:
#   DIST/winget/   winget's multi-file manifest for the installer (.msi): version, installer and
#                  default-locale files, manifest version 1.6.0
#   DIST/scoop/kestrune-mcp.json   scoop's manifest for the zip: the console programs on the PATH,
#                  the approver in the Start menu
# Without KESTRUNE_RELEASE_URL there is no address to name: it says so on standard error and writes
# none (a manifest pointing at a made-up address would install nothing). The publisher and the
# project's page come from the Linux build's packaging/package.env, in LINUX_BUILD (the third
# argument, by default build/).
set -eu
dist=$1
version=$2
. "${3:-$(dirname "$0")/../build}/packaging/package.env"
release=${KESTRUNE_RELEASE_URL:-}
if [ -z "$release" ]; then
  echo "manifests.sh: KESTRUNE_RELEASE_URL is not set: no winget or scoop manifest is written (set it to the address the installer and the zip are published at)" >&2
  exit 0
fi
release=${release%/}
msi=kestrune-mcp-$version-windows-x64.msi
zip=kestrune-mcp-$version-windows-x64.zip
id=Kestrune.KestruneMcp
summary="Lets AI agents use your secrets while you approve every hand-out"
license=$(sed -n '1s/ License$//p' "$(dirname "$0")/../LICENSE")
sha256() { sha256sum "$dist/$1" | cut -d ' ' -f 1; }
# The codes winget matches an installed product by, as the installer's Property table holds them.
property() { msiinfo export "$dist/$msi" Property | tr -d '\r' | sed -n "s/^$1\t//p"; }
product_code=$(property ProductCode)
upgrade_code=$(property UpgradeCode)

mkdir -p "$dist/winget" "$dist/scoop"
cat >"$dist/winget/$id.yaml" <<END
PackageIdentifier: $id
PackageVersion: $version
DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.6.0
END

cat >"$dist/winget/$id.installer.yaml" <<END
PackageIdentifier: $id
PackageVersion: $version
InstallerType: msi
Scope: machine
InstallModes:
  - silent
  - silentWithProgress
UpgradeBehavior: install
Commands:
  - kestrune-mcp
  - kestrune-vault
  - kestrune-approver
ProductCode: '$product_code'
AppsAndFeaturesEntries:
  - DisplayName: kestrune-mcp
    Publisher: $publisher
    ProductCode: '$product_code'
    UpgradeCode: '$upgrade_code'
Installers:
  - Architecture: x64
    InstallerUrl: $release/$msi
    InstallerSha256: $(sha256 "$msi" | tr a-f A-F)
ManifestType: installer
ManifestVersion: 1.6.0
END

cat >"$dist/winget/$id.locale.en-US.yaml" <<END
PackageIdentifier: $id
PackageVersion: $version
PackageLocale: en-US
Publisher: $publisher
PublisherUrl: $homepage
PackageName: kestrune-mcp
PackageUrl: $homepage
License: $license
ShortDescription: $summary
Description: >-
  kestrune-mcp is an MCP server for agent hosts (editors, chat clients, command-line agents) that
  hands out secrets from your encrypted vault only with your approval, and writes every answer to
  an encrypted audit log. kestrune-vault makes the vault and the agent key.
Moniker: kestrune-mcp
Tags:
  - mcp
  - secrets
  - vault
ManifestType: defaultLocale
ManifestVersion: 1.6.0
END

cat >"$dist/scoop/kestrune-mcp.json" <<END
{
    "version": "$version",
    "description": "$summary",
    "homepage": "$homepage",
    "license": "$license",
    "url": "$release/$zip",
    "hash": "$(sha256 "$zip")",
    "bin": [
        "kestrune-mcp.exe",
        "kestrune-vault.exe"
    ],
    "shortcuts": [
        [
            "kestrune-approver.exe",
            "kestrune-mcp approver"
        ]
    ]
}
END
