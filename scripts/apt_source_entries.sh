#!/usr/bin/env bash
# Adds a deb-src entry for every deb entry of the machine's own apt sources, so that
# `apt-get source` reaches the same repositories (whatever mirror the machine uses)
# without this project naming any. Reads the deb822 files in sources.list.d and the
# one-line entries of sources.list and sources.list.d/*.list; writes two files of its
# own, replaced on every call. As root; the caller refreshes the package lists.
set -euo pipefail
apt_dir=/etc/apt
out822=$apt_dir/sources.list.d/vantrel-deb-src.sources
outlist=$apt_dir/sources.list.d/vantrel-deb-src.list
rm -f "$out822" "$outlist" "$apt_dir/sources.list.d/vantrel-debian-src.sources"  # the last: an older name

# Only the distribution's own suites (the release's codename, -updates, -security):
# other repositories often publish no sources, and a missing one fails the refresh.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

# deb822: each stanza whose Types name deb and whose Suites name the release is copied
# with Types: deb-src. Comment lines are dropped; blank lines separate stanzas.
shopt -s nullglob
stanzas=$(for file in "$apt_dir"/sources.list.d/*.sources; do
  awk -v release="$codename" '
    function flush() { if (stanza != "" && deb && ours) printf "%s\n", stanza; stanza = ""; deb = 0; ours = 0 }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { if ($0 ~ /[ \t]deb([ \t]|$)/) deb = 1; stanza = stanza "Types: deb-src\n"; next }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i ~ "^" release "(-|$)") ours = 1 }
    { stanza = stanza $0 "\n" }
    END { flush() }
  ' "$file"
done)
[ -z "$stanzas" ] || printf '%s\n' "$stanzas" >"$out822"

# One-line entries: "deb [options] URI suite components" becomes "deb-src ...".
lines=$(cat "$apt_dir"/sources.list "$apt_dir"/sources.list.d/*.list 2>/dev/null | sed -n 's/^[ \t]*deb[ \t]/deb-src /p' |
  awk -v release="$codename" '{ suite = ($2 ~ /^\[/) ? $4 : $3; if (suite ~ "^" release "(-|$)") print }')
[ -z "$lines" ] || printf '%s\n' "$lines" >"$outlist"
if [ ! -s "$out822" ] && [ ! -s "$outlist" ]; then
  echo "apt_source_entries: the machine's apt sources list no deb entry for $codename" >&2
  exit 1
fi
