#!/usr/bin/env bash
# Prints the include graph between the source folders, one "from -> to" edge a
# line with how many includes make it, and fails when the graph has a cycle.
# Run from anywhere: tools/include-graph.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
folders=(pixels compositor output clips audio matrix display demo app window headless program)
edges=$(
  for from in "${folders[@]}"; do
    [ -d "$from" ] || continue
    grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$from" --include='*.h' --include='*.cpp' |
      sed -E 's/.*"([a-z_]+)\/$/\1/' |
      while read -r to; do
        [ "$to" != "$from" ] && printf '%s %s\n' "$from" "$to"
      done
  done | sort | uniq -c | awk '{print $2, $3, $1}'
)
printf '%s\n' "$edges" | awk 'NF {printf "%s -> %s (%s)\n", $1, $2, $3}'
# tsort wants "before after" pairs: a folder comes after what it includes.
if ! printf '%s\n' "$edges" | awk 'NF {print $2, $1}' | tsort >/dev/null 2>/tmp/include-graph.$$; then
  cat /tmp/include-graph.$$ >&2
  rm -f /tmp/include-graph.$$
  echo "include-graph: the folders include each other in a cycle" >&2
  exit 1
fi
rm -f /tmp/include-graph.$$
echo "include-graph: no cycle"
