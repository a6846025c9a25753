#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. With the argument
# "wine" it installs instead those of the Windows build and its check under Wine, which only that
# stage (scripts/test-wine.sh) needs.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      libcli11-dev pkg-config util-linux libudev-dev
      libtomlplusplus-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev zlib1g-dev
      libbrotli-dev chromium chromium-driver python3-selenium python3-pytest mono-devel
      doxygen python3 libmosquitto-dev mosquitto mosquitto-clients openssl
      libmicrohttpd-dev)
if [ "${1:-}" = wine ]; then
    pkgs=(g++-mingw-w64-x86-64-posix wine wine64 googletest iproute2 clang lld llvm)
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
