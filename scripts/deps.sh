#!/usr/bin/env bash
# Installs the Debian packages the build and the suite need, only when some are missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libasio-dev libtelnet-dev libsodium-dev lrzsz libzip-dev libncurses-dev zip unzip tmux
  clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins qtkeychain-qt6-dev fonts-liberation fonts-dejavu-core
  poppler-utils
  libcpp-httplib-dev chromium python3-feedparser
  libsystemd-dev systemd dpkg-dev
  libssh-dev openssh-client sshpass python3-paramiko
  libpq-dev postgresql
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
