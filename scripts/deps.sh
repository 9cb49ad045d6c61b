#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, skipping
# those already installed. Needs root (or sudo) only when something is missing.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libboost-dev unixodbc-dev unixodbc odbcinst libsqlite3-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang tzdata locales-all
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
