"""The package managers' manifests that scripts/package.sh writes, as winget and scoop read them:
every file parses, has the fields its format requires and no field the format does not know, the
same package and version throughout, and every hash and product code matches the artifact it names
(and SHA256SUMS matches every artifact); every download address is under the release address the
packages were made with (KESTRUNE_RELEASE_URL), and without one manifests.sh says so and writes
none. The published schemas cannot be fetched here, so the fields of winget's manifest version
1.6.0 and scoop's are listed below.
    manifests_test.py DIST VERSION RELEASE_URL HOMEPAGE SOURCE_DIR LINUX_BUILD
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import yaml

dist, version, release, homepage, source, linux_build = sys.argv[1:7]
msi_name = f"kestrune-mcp-{version}-windows-x64.msi"
zip_name = f"kestrune-mcp-{version}-windows-x64.zip"
failures = 0


def check(what, ok, detail=""):
    global failures
    if ok:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAIL: {what}" + (f"\n  {detail}" if detail else ""), file=sys.stderr)


def sha256(name):
    with open(f"{dist}/{name}", "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_property(name):
    table = subprocess.run(["msiinfo", "export", f"{dist}/{msi_name}", "Property"],
                           check=True, capture_output=True, text=True).stdout
    for line in table.splitlines():
        key, _, value = line.rstrip("\r").partition("\t")
        if key == name:
            return value
    return None


# winget 1.6.0: the fields each manifest type must have, and the fields it may have (the ones this
# project could use; a misspelt field is an error for winget's validator).
common = {"PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"}
winget = {
    "version": ("Kestrune.KestruneMcp.yaml", common | {"DefaultLocale"}, set()),
    "installer": ("Kestrune.KestruneMcp.installer.yaml", common | {"Installers"},
                  {"InstallerType", "Scope", "InstallModes", "UpgradeBehavior", "Commands", "ProductCode",
                   "AppsAndFeaturesEntries", "InstallerSwitches", "ElevationRequirement", "Platform",
                   "MinimumOSVersion", "InstallerLocale", "ReleaseDate", "FileExtensions", "Protocols"}),
    "defaultLocale": ("Kestrune.KestruneMcp.locale.en-US.yaml",
                      common | {"PackageLocale", "Publisher", "PackageName", "License", "ShortDescription"},
                      {"Description", "Moniker", "Tags", "Author", "PublisherUrl", "PackageUrl", "LicenseUrl",
                       "Copyright", "ReleaseNotes", "ReleaseNotesUrl"}),
}
installer_fields = {"Architecture", "InstallerUrl", "InstallerSha256"}
installer_optional = {"InstallerType", "Scope", "ProductCode", "InstallerSwitches", "UpgradeBehavior"}
manifests = {}
for kind, (name, required, optional) in winget.items():
    with open(f"{dist}/winget/{name}", encoding="utf-8") as f:
        manifest = yaml.safe_load(f)
    manifests[kind] = manifest
    check(f"winget {name}: every required field", required <= manifest.keys(),
          f"missing {sorted(required - manifest.keys())}")
    check(f"winget {name}: no field winget does not know", manifest.keys() <= required | optional,
          f"unknown {sorted(manifest.keys() - required - optional)}")
    check(f"winget {name}: type {kind}, manifest version 1.6.0",
          (manifest.get("ManifestType"), manifest.get("ManifestVersion")) == (kind, "1.6.0"))
    check(f"winget {name}: this package and version",
          (manifest.get("PackageIdentifier"), manifest.get("PackageVersion")) == ("Kestrune.KestruneMcp", version),
          f"{manifest.get('PackageIdentifier')} {manifest.get('PackageVersion')}")
    check(f"winget {name}: the identifier is Publisher.Package",
          re.fullmatch(r"[^.\s\\/:*?\"<>|]{1,32}(\.[^.\s\\/:*?\"<>|]{1,32}){1,7}", manifest["PackageIdentifier"]))

locale = manifests["defaultLocale"]
check("winget: the default locale is the locale file's", manifests["version"]["DefaultLocale"] == locale["PackageLocale"])
check("winget: the short description fits (3 to 256 characters)", 3 <= len(locale["ShortDescription"]) <= 256)
check("winget: the license is the project's", locale["License"] == "MIT")

installer = manifests["installer"]
check("winget: one installer", len(installer["Installers"]) == 1)
entry = installer["Installers"][0]
check("winget: the installer's required fields", installer_fields <= entry.keys(), f"{sorted(entry)}")
check("winget: the installer's fields are known", entry.keys() <= installer_fields | installer_optional)
check("winget: x64", entry.get("Architecture") == "x64")
check("winget: the installer is the MSI at the release address",
      entry["InstallerUrl"] == f"{release}/{msi_name}", entry["InstallerUrl"])
check("winget: an MSI installed for the machine", (installer.get("InstallerType"), installer.get("Scope")) == ("msi", "machine"))
check("winget: InstallerSha256 is the MSI's SHA-256",
      re.fullmatch(r"[0-9A-Fa-f]{64}", entry["InstallerSha256"]) and entry["InstallerSha256"].lower() == sha256(msi_name),
      f"{entry['InstallerSha256']} for {sha256(msi_name)}")
check("winget: the three commands",
      installer.get("Commands") == ["kestrune-mcp", "kestrune-vault", "kestrune-approver"], f"{installer.get('Commands')}")
check("winget: the publisher's and the package's page are the project's",
      (locale.get("PublisherUrl"), locale.get("PackageUrl")) == (homepage, homepage),
      f"{locale.get('PublisherUrl')} {locale.get('PackageUrl')}")
product_code = msi_property("ProductCode")
apps = installer["AppsAndFeaturesEntries"][0]
check("winget: ProductCode is the MSI's", installer.get("ProductCode") == product_code == apps.get("ProductCode"),
      f"{installer.get('ProductCode')} {apps.get('ProductCode')} for {product_code}")
check("winget: UpgradeCode is the MSI's", apps.get("UpgradeCode") == msi_property("UpgradeCode"))

# scoop: version, url, hash and bin are what it installs from; the rest is shown to the user.
with open(f"{dist}/scoop/kestrune-mcp.json", encoding="utf-8") as f:
    scoop = json.load(f)
scoop_known = {"version", "description", "homepage", "license", "url", "hash", "bin", "shortcuts"}
check("scoop: version, url, hash, bin, shortcuts, description, homepage, license", scoop.keys() == scoop_known,
      f"{sorted(scoop)}")
check("scoop: this version", scoop["version"] == version)
check("scoop: the url is the zip at the release address", scoop["url"] == f"{release}/{zip_name}", scoop["url"])
check("scoop: the homepage is the project's", scoop["homepage"] == homepage, scoop["homepage"])
check("scoop: the hash is the zip's SHA-256", scoop["hash"] == sha256(zip_name), f"{scoop['hash']} for {sha256(zip_name)}")
with zipfile.ZipFile(f"{dist}/{zip_name}") as z:
    top = set(z.namelist())
check("scoop: bin names the two console programs, each at the top of the zip",
      scoop["bin"] == ["kestrune-mcp.exe", "kestrune-vault.exe"] and all(b in top for b in scoop["bin"]), f"{scoop['bin']}")
check("scoop: the approver is a Start-menu shortcut to the program at the top of the zip",
      scoop["shortcuts"] == [["kestrune-approver.exe", "kestrune-mcp approver"]] and "kestrune-approver.exe" in top,
      f"{scoop['shortcuts']}")

# Without a release address there is nothing to point a manifest at: none is written, and it is said.
with tempfile.TemporaryDirectory() as bare:
    for name in (msi_name, zip_name):
        shutil.copy(f"{dist}/{name}", bare)
    environment = {k: v for k, v in os.environ.items() if k != "KESTRUNE_RELEASE_URL"}
    run = subprocess.run(["sh", f"{source}/scripts/manifests.sh", bare, version, linux_build], env=environment,
                         capture_output=True, text=True)
    check("manifests.sh without KESTRUNE_RELEASE_URL succeeds", run.returncode == 0, run.stderr)
    check("manifests.sh without KESTRUNE_RELEASE_URL says so", "KESTRUNE_RELEASE_URL is not set" in run.stderr,
          run.stderr)
    check("manifests.sh without KESTRUNE_RELEASE_URL writes no manifest",
          not os.path.exists(f"{bare}/winget") and not os.path.exists(f"{bare}/scoop"), f"{sorted(os.listdir(bare))}")

# SHA256SUMS: every artifact, the MSI among them, with its own hash.
with open(f"{dist}/SHA256SUMS", encoding="utf-8") as f:
    sums = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
check("SHA256SUMS lists the MSI", msi_name in sums, f"{sorted(sums)}")
for name, digest in sorted(sums.items()):
    check(f"SHA256SUMS: {name}", digest == sha256(name))

if failures:
    print(f"{failures} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("all checks passed")
