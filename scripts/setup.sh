#!/usr/bin/env bash
# Installs every Debian package the builds, tests and demo need. Idempotent and
# quiet when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ make
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 libasound2 libasound2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sox libsox-fmt-base libmysofa-dev valgrind gnuplot-nox
  xvfb xauth imagemagick openssl python3
  g++-multilib qemu-user
  ffmpeg clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
