#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing Tovaro need,
# and only those that are missing. apt-get as root, through sudo otherwise.
#   deps.sh               everything
#   deps.sh --build       only what building needs (make test installs the rest
#                         while the first build compiles)
#   deps.sh --extra P...  everything, and the packages P too
set -euo pipefail

build_packages=(
    cmake g++ make pkg-config qt6-base-dev libgl-dev libmpv-dev libsndfile1-dev libpulse-dev
)
packages=(
    "${build_packages[@]}"
    # the code's format check (make format-check)
    clang-format
    # run: the X11 platform plugin, and fonts for the window's Chinese captions
    qt6-qpa-plugins fonts-noto-cjk fonts-dejavu-core
    # test: a private sound server with a null sink, PulseAudio for one build
    # and PipeWire (with WirePlumber and its PulseAudio server) for the other
    # (TOVARO_SOUND_SERVER); pactl and the recorder. Debian installs the two
    # side by side (neither conflicts with the other); the system's own is
    # whichever the desktop starts. setpriv (util-linux) ends a test server's
    # processes with it.
    pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber util-linux
    # fault, clock and soak tests: the program on its own X display, its clock
    # faked, in a real time zone; the settings writer killed at a chosen system
    # call (strace), a song's open held up (strace); the window manager asked
    # to close a window (wmctrl); fuzz targets: clang's libFuzzer
    xvfb openbox xdotool wmctrl libfaketime tzdata strace clang libclang-rt-14-dev
    # the screen-reader test: a private session bus, the accessibility bus
    # and pyatspi to read the window through it
    dbus at-spi2-core python3-pyatspi
    # the window's icon (Qt's SVG icon engine); install tests: the desktop
    # entry's and the metainfo's validators, X resources (xrdb) for the
    # screen density, the window's properties (xprop); screenshots
    libqt6svg6 desktop-file-utils appstream x11-xserver-utils x11-utils imagemagick
    # make install reads the ACLs of the install's folders and files
    # (getfacl); the install and settings tests set them (setfacl)
    acl
    # install tests: the user unit checked (systemd-analyze) and run by a
    # user manager of the test's own (systemd --user)
    systemd
)
case "${1:-}" in
--build)
    packages=("${build_packages[@]}")
    ;;
--extra)
    shift
    packages+=("$@")
    ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# The package lists once an hour at most: make test calls this twice.
if ! find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -60 2>/dev/null | grep -q .; then
    "${as_root[@]}" apt-get update -qq
fi
# Each sound server's package enables its user service for every login, and
# the two exclude each other: the one a desktop ran before keeps running it,
# the other is only for the tests.
desktop_pulse='' desktop_pipewire=''
installed pulseaudio && desktop_pulse=1
installed pipewire-pulse && desktop_pipewire=1
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
if ! command -v systemctl >/dev/null; then
    : # no systemd: no user services either
elif [ -n "$desktop_pulse" ] && [ -z "$desktop_pipewire" ]; then
    "${as_root[@]}" systemctl --global disable pipewire-pulse.socket pipewire-pulse.service
elif [ -n "$desktop_pipewire" ] && [ -z "$desktop_pulse" ]; then
    "${as_root[@]}" systemctl --global disable pulseaudio.socket pulseaudio.service
fi
