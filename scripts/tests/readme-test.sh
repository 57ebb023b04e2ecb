#!/usr/bin/env bash
# The operator's pages: every link of the README and the settings page
# resolves inside the repository, and every VAVIVA.CFG keyword the host
# reads is described on the settings page.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for page in README.md platform/host/SETTINGS.md; do
  dir=$(dirname "$top/$page")
  while IFS= read -r target; do
    target=${target%%#*}
    case "$target" in http://*|https://*|'') continue ;; esac
    resolved=$(realpath -m "$dir/$target")
    case "$resolved" in "$top"/*) ;; *) fail "$page links outside the repository: $target"; continue ;; esac
    [ -e "$resolved" ] || fail "$page links to a missing file: $target"
  done < <(grep -o '](\([^)]*\))' "$top/$page" | sed 's/^](//; s/)$//' || true)
  while IFS= read -r outside; do
    fail "$page names $outside, outside the repository (a clone does not have it)"
  done < <(grep -o '`\.\./[^`]*`' "$top/$page" || true)
  # Paths named in backquotes that look like the repository's own files.
  while IFS= read -r named; do
    [ -e "$top/$named" ] || fail "$page names $named, which is not in the repository"
  done < <(grep -o '`\(platform\|module\|scripts\|install\|host\|bench\)/[^` ]*`' "$top/$page" | tr -d '`' | sed 's/[.,;:]$//' || true)
done

# Keywords the host compares a settings line against.
keywords=$(grep -rhoE '(key|lines\.key\(\)) == "[A-Z]+"' "$top/platform/host/src" "$top/platform/host/server" |
           sed -E 's/.*"([A-Z]+)"/\1/' | sort -u)
[ -n "$keywords" ] || fail "found no settings keywords in the host's sources"
for k in $keywords; do
  grep -qi "\`$k=" "$top/platform/host/SETTINGS.md" || fail "VAVIVA.CFG keyword $k= is not described in platform/host/SETTINGS.md"
done
for k in NLingo LNG LNGDSC LNGEXT LNGYES LNGNO; do
  grep -q "\`$k=" "$top/platform/host/SETTINGS.md" || fail "language line $k= is not described"
done
[ $status = 0 ] && echo "readme: ok"
exit $status
