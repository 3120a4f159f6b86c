#!/usr/bin/env bash
# Installs the Debian packages that the build needs and, with --dev, those that the tests, the
# format check and the fuzz targets need as well; quiet when all are there. The converter's first
# build on a fresh machine waits only for the first set.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libmbedtls-dev zlib1g-dev libzstd-dev libexpat1-dev libstb-dev)
if [ "${1:-}" = "--dev" ]; then
  packages+=(unicode-data clang libclang-rt-14-dev clang-format bindfs)
fi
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
