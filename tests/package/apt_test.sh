#!/bin/sh
# Building and packaging leave /etc/apt as they found it. scripts/test.sh records what /etc/apt
# holds once the packages the build needs are installed and before the Windows build, which fetches
# libsodium's Debian source (through a deb-src entry that earlier versions left in
# /etc/apt/sources.list.d); after package.sh has made the packages, this compares /etc/apt with
# that record. No file or link may be added or changed; the only one that may be gone is the entry
# earlier versions left, which the Windows build removes.
#   apt_test.sh record LISTING     what /etc/apt holds, written to LISTING
#   apt_test.sh compare LISTING    status 77 (skipped) when no LISTING was recorded
set -u
mode=$1
listing=$2
apt=/etc/apt

# One line per file or link, sorted: its path, a tab, then size, mode and SHA-256 (or the link's
# target). An unreadable file is listed by size and mode alone.
list_apt() {
  find "$apt" \( -type f -o -type l \) | LC_ALL=C sort | while IFS= read -r path; do
    if [ -L "$path" ]; then
      printf '%s\tlink %s\n' "$path" "$(readlink "$path")"
    else
      printf '%s\t%s %s\n' "$path" "$(stat -c '%s %a' "$path")" "$(sha256sum <"$path" 2>/dev/null | cut -d' ' -f1)"
    fi
  done
}

case $mode in
  record)
    list_apt >"$listing.new" && mv "$listing.new" "$listing"
    exit
    ;;
  compare) ;;
  *)
    echo "usage: apt_test.sh record|compare LISTING" >&2
    exit 2
    ;;
esac

if [ ! -f "$listing" ]; then
  echo "no listing of $apt was recorded before the builds ($listing; scripts/test.sh records it)"
  exit 77
fi
. "$(dirname "$0")/lib.sh"
list_apt >"$work/now"
# Each path that differs, with what it was and what it is.
differences=$(awk -F '\t' '
  NR == FNR { before[$1] = $2; next }
  { after[$1] = $2 }
  END {
    for (p in after) {
      if (!(p in before)) print "added: " p " (" after[p] ")"
      else if (before[p] != after[p]) print "changed: " p " (" before[p] " -> " after[p] ")"
    }
    for (p in before) if (!(p in after)) print "removed: " p
  }' "$listing" "$work/now" | LC_ALL=C sort |
  grep -v -x -e "removed: $apt/sources.list.d/kestrune-deb-src.sources" -e "removed: $apt/sources.list.d/kestrune-deb-src.list")
check_eq "nothing under $apt was added, changed or removed since the record ($(wc -l <"$listing") entries)" "" "$differences"
finish
