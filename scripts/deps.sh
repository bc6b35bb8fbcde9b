#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not there yet.
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev qt6-svg-dev libgl-dev libcurl4-openssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev p7zip-full python3 clang-format
          qt6-translations-l10n libexpat1-dev libzip-dev nlohmann-json3-dev desktop-file-utils
          appstream dpkg-dev fakeroot groff-base clang libclang-rt-dev
          epubcheck default-jre-headless libmicrohttpd-dev zlib1g-dev jing python3-feedparser)
# Only for the tests that copy to an exFAT stick (made on a loop device, mounted through
# FUSE), and for the number-format test that compiles a locale of its own (the charmaps of
# locales); they skip without them, so a machine that cannot get them still builds and tests.
optional=(fuse3 exfat-fuse locales)

missing_of() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}
# The window tests that look at a real screen (the splash's fade): an X server, a window
# manager, and the tools that find windows, read their properties and take screenshots; and
# lintian for the Debian package.
packages+=(xvfb openbox xdotool x11-utils imagemagick lintian)
# The phone page's test in a real browser.
packages+=(chromium)

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_optional < <(missing_of "${optional[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_optional[@]} -gt 0 ]; then
    echo "Installing for optional tests: ${missing_optional[*]}"
    { $sudo apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
          "${missing_optional[@]}"; } ||
        echo "Not installed (the tests that need them will say they skip): ${missing_optional[*]}"
fi
