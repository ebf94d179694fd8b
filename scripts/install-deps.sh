#!/usr/bin/env bash
# Installs every Debian 12 package Velum needs to build, run, test, fuzz and
# benchmark. Idempotent: running it again only confirms what is there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang-14 libclang-rt-14-dev
  # run loop, D-Bus, files, network monitor
  libglib2.0-dev
  # web view, windows, dialogs
  libwebkitgtk-6.0-dev libgtk-4-dev
  # values, XML, patterns
  nlohmann-json3-dev libexpat1-dev libre2-dev
  # HTTP and TLS
  libcurl4-openssl-dev libssl-dev openssl
  # the public suffix list libcurl's cookie engine checks Domain attributes against (libpsl reads it)
  publicsuffix
  # keychain
  libsecret-1-dev gnome-keyring libsecret-tools
  # locale, speech, location, notifications
  libicu-dev libespeak-ng-dev espeak-ng libgeoclue-2-dev libnotify-dev
  # camera and sound, images
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good libgdk-pixbuf-2.0-dev libcairo2-dev libexiv2-dev
  # MIME types, user folders
  media-types xdg-user-dirs shared-mime-info
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3 python3-dbusmock nodejs
  dbus dbus-x11 xvfb xauth xfonts-base fonts-dejavu-core bubblewrap imagemagick
  # gst-discoverer-1.0 reads back the movies the e2e tests record
  gstreamer1.0-plugins-base-apps
  # packages: the app's .deb and the shell's, checked
  dpkg-dev lintian desktop-file-utils
  # WebDriver automation: the driver, the endpoint velum webdriver puts before it (libsoup),
  # and the Selenium client its test drives it with
  webkit2gtk-driver python3-selenium libsoup-3.0-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
