#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those missing.
# Works as root or through sudo, and without a terminal.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg-dev tzdata locales
  clang libclang-rt-14-dev
  libsqlite3-dev liblmdb-dev
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk xvfb xauth
  libxlsxwriter-dev libfreexl-dev poppler-utils python3-openpyxl python3-xlwt
  libblkid-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    run_as_root=(sudo -n)
  else
    echo "Need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update -q
"${run_as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
