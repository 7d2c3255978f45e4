#!/usr/bin/env bash
# Checks the Debian package that `make deb` built: its dependencies resolve
# with apt-get, and the program it holds runs (its version, and a headless
# run of a short script). With --install (CI, on a fresh Debian 12) the
# package is installed with apt-get, run from the PATH, and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls -t build/velmora_*.deb | head -n 1)
echo "check-deb: $deb"
apt-get install --simulate "./$deb" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{"t":0,"paint":true}' > "$work/run.events"
echo "{\"t\":10,\"state\":\"$work/state.json\"}" >> "$work/run.events"
run() {
  "$1" --version
  XDG_CONFIG_HOME="$work/config" "$1" --headless --events "$work/run.events"
  grep -q '"bank":0' "$work/state.json"
  rm -f "$work/state.json"
}
if [ "${1:-}" = "--install" ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y "./$deb"
  run velmora
  man -w velmora >/dev/null
  "${sudo[@]}" apt-get remove -y velmora
else
  dpkg-deb -x "$deb" "$work/root"
  run "$work/root/usr/bin/velmora"
fi
echo "check-deb: the package installs and its program runs"
