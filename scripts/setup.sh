#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the fuzz targets need; quiet when
# all are there.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libmbedtls-dev zlib1g-dev libzstd-dev libexpat1-dev libstb-dev unicode-data
          clang libclang-rt-14-dev clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
