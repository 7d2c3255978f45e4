#!/usr/bin/env bash
# Installs what Velmora needs to build, test and run on Debian 12, with apt-get,
# through sudo when not root, and only the packages that are missing.
# With --fuzz, also what the fuzz build needs (clang and its sanitizer and
# libFuzzer runtimes), which the normal build and tests do without.
set -euo pipefail

packages=(
  # build and tests
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # window, panel drawing, dialogs, sound
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-multimedia-dev libqt6multimedia6
  # the keyboard's state from the X server
  libxcb1-dev
  # the output window through OpenGL (Mesa's software rasteriser where there is no GPU)
  libqt6opengl6-dev libgl-dev libgl1-mesa-dri
  # the offscreen platform's screens, changed by the output window's tests
  qt6-base-private-dev
  # clip decoding
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  # the ffmpeg and ffprobe commands, which the render and recording tests
  # decode and listen with; util-linux's script gives the progress test a terminal
  ffmpeg util-linux
  # label font
  fonts-ipafont-gothic
  # MIDI and OSC controllers; JACK's dummy back end gives the MIDI tests a
  # MIDI system without hardware
  librtmidi-dev liblo-dev libjack-jackd2-dev jackd2
  # a shared tempo with other programs (Link, header-only, on asio); iproute2
  # brings up loopback in the network namespace the Link tests run in
  ableton-link-dev libasio-dev iproute2
  # a real X server and real key presses for the end-to-end window test
  xvfb xdotool x11-utils
  # the locale sources, for the tests that run under a Turkish locale
  locales
  # installing and packaging: the desktop entry's and the metainfo's checks,
  # the manual page's, and the Debian package's library dependencies
  desktop-file-utils appstream man-db dpkg-dev
  # the picture for other programs: the PipeWire video source, and a daemon
  # with its session manager and bus for the tests that consume it
  libpipewire-0.3-dev libspa-0.2-dev pipewire pipewire-bin wireplumber dbus
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is in place"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
