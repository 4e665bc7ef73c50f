# The Debian packages the project's scripts need, and one way to install
# those missing. Sourced by scripts/install-deps, scripts/build-windows and
# scripts/package-test.

# Building, testing, the demo and the benchmarks on Linux.
linux_packages=(
  ca-certificates ccache clang clang-format libclang-rt-14-dev cmake curl dpkg-dev g++ gnupg googletest
  libboost-dev libbrotli-dev libcli11-dev libcpp-httplib-dev libcurl4-openssl-dev
  libgmock-dev libgtest-dev libminizip-dev libpcsclite-dev libssl-dev libthrift-dev make
  nginx ninja-build nlohmann-json3-dev opensc openssl pcscd pigz pkg-config prometheus
  prometheus-node-exporter python3 scdaemon strace
  thrift-compiler unzip util-linux vsmartcard-vpcd zip zlib1g-dev
)
# The Windows build with MinGW-w64 and its tests under wine (wine32 needs i386).
windows_packages=(g++-mingw-w64-i686-posix libboost-dev libz-mingw-w64-dev dpkg-dev thrift-compiler wine wine32)
# The Windows installer (wixl, msitools; osslsigncode signs it) and its test
# (pefile reads version resources).
windows_package_packages=(msitools osslsigncode python3-pefile wixl zip)
# The booted deployment test.
package_test_packages=(systemd-container debootstrap lintian)

# Installs those of the named packages that are missing; adds the i386
# architecture first when one of them needs it.
install_packages() {
  local missing=() package sudo=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  if printf '%s\n' "${missing[@]}" | grep -qx wine32; then
    dpkg --print-foreign-architectures | grep -q i386 || $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
