#!/bin/sh
# make-msi.sh WXS FOLDER ICON MSI: the Windows installer, from the installer's source (the Linux
# build's packaging/windows/kestrune-mcp.wxs), a folder laid out as the Windows zip is, and the
# programs' icon (the Windows build's generated/kestrune.ico) for Apps & features.
# wixl (msitools) has no Environment element, so the system PATH entry is added to the finished
# database as Windows Installer's own Environment table, with the two actions that apply it:
#   =-*PATH  [INSTALLDIR];[~]   set on install, removed on uninstall, system-wide, put first
# First rather than last: wine's msiexec takes an entry at the end away without the ';' before it,
# which leaves an empty entry (where wine's search of the PATH stops) after every uninstall and
# upgrade; the entry at the front goes with its own ';' on Windows and wine alike. The folder holds
# only these programs and only administrators can change it, so coming first hides nothing.
# Nor does wixl write a shortcut's ShowCmd (it drops Show="..." with a warning): the approver's two
# shortcuts get SW_SHOWNORMAL (1), so that its dialogs open as they are, never minimized.
set -eu
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/${1##*/}"); }
wxs=$(absolute "$1")
icon=$(absolute "$3")
msi=$(absolute "$4")
# wixl finds a file only by a path relative to the current folder.
cd "$2"
wixl --arch x64 --define SourceDir=. --define IconFile="$(realpath --relative-to=. "$icon")" --output "$msi" "$wxs"
msibuild "$msi" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*PATH', '[INSTALLDIR];[~]', 'ServerProgram')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)" \
  -q "UPDATE \`Shortcut\` SET \`ShowCmd\` = 1 WHERE \`Target\` = '[INSTALLDIR]kestrune-approver.exe'"
