#!/bin/sh
# make-msi.sh WXS FOLDER MSI: the Windows installer, from the installer's source (the Linux build's
# packaging/windows/kestrune-mcp.wxs) and a folder laid out as the Windows zip is.
# wixl (msitools) has no Environment element, so the system PATH entry is added to the finished
# database as Windows Installer's own Environment table, with the two actions that apply it:
#   =-*PATH  [~];[INSTALLDIR]   set on install, removed on uninstall, system-wide, appended
set -eu
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/${1##*/}"); }
wxs=$(absolute "$1")
msi=$(absolute "$3")
# wixl finds a file only by a path relative to the current folder.
cd "$2"
wixl --arch x64 --define SourceDir=. --output "$msi" "$wxs"
msibuild "$msi" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'ServerProgram')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
