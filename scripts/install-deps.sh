#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the test suites need; skips what is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  # Keeps compiled objects between builds and checkouts (scripts/setup.sh uses it when present).
  ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libx11-dev
  libsqlite3-dev nlohmann-json3-dev libasio-dev libmariadb-dev libarchive-dev
  uuid-dev libbrotli-dev libicu-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl1-mesa-dri
  # The tray menu is served over D-Bus by libdbusmenu-glib.
  libdbusmenu-glib-dev
  webkit2gtk-driver xvfb xauth xdotool dbus
  imagemagick
  # The update tests make their test CA and server certificates with the openssl program.
  openssl
  xclip
  # Voice: recordings are converted with ffmpeg; the voice tests speak their fixture with espeak-ng.
  ffmpeg espeak-ng
  # The web view's MediaRecorder: Debian's GStreamer 1.22 cannot record WebM, so WebKit records MP4
  # with AAC, which needs the "bad" plugins and the libav encoders (without them it refuses to record).
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  mariadb-server-core mariadb-client-core
  clang-14 libclang-rt-14-dev
  # The style tests: the C++ layout (.clang-format) and the lint (.clang-tidy).
  clang-format clang-tidy
  iproute2 util-linux locales
  # Emoji in colour, and the symbols of the UI's controls (⧉ ⧇, the text form of ⏹) in Symbola:
  # a fresh machine has only DejaVu, which shows them as empty boxes.
  fonts-noto-color-emoji fonts-symbola
  # The UI's text and code fonts (Inter, JetBrains Mono).
  fonts-inter fonts-jetbrains-mono
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "📦 Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
