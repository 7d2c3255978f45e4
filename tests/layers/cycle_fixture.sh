#!/usr/bin/env bash
# Makes a small tree whose folders include each other in a circle and checks
# that the include-graph command refuses it and accepts the tree without it.
set -euo pipefail
graph=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/pixels" "$tree/clips" "$tree/matrix"
echo '#include "pixels/surface.h"' > "$tree/clips/a.h"
echo '#include "clips/a.h"' > "$tree/matrix/b.h"
"$graph" "$tree" > /dev/null || { echo "a tree without a cycle was refused"; exit 1; }
echo '#include "matrix/b.h"' > "$tree/clips/c.cpp"
if "$graph" "$tree" > /dev/null 2>&1; then
  echo "a cycle clips -> matrix -> clips was not found"
  exit 1
fi
echo "cycle found"
