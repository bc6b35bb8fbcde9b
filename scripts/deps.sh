#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not there yet.
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev qt6-svg-dev libgl-dev libcurl4-openssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev p7zip-full python3 clang-format
          qt6-translations-l10n desktop-file-utils appstream dpkg-dev fakeroot groff-base)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
