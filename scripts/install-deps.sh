#!/usr/bin/env bash
# Installs the Debian packages that building and running orvanta-trigger
# need, and with --tests what testing it needs too.
# Idempotent: installs only what is missing. Works as root or through sudo.
# Usage: scripts/install-deps.sh [--tests] [--packaging] [--windows] [--bench] [--platforms] [--release]
#   --tests      also GoogleTest, the test servers, the fuzzing compiler, the
#                static checkers and the tools the end-to-end tests call
#                (scripts/test.sh, .ci/run).
#   --packaging  also what building and checking the Debian package needs
#                (scripts/package.sh): lintian and its many Perl modules stay
#                off machines that only build and test.
#   --windows    also the mingw-w64 cross compiler (posix thread model), zlib
#                for mingw, GoogleTest's sources and wine, which build and test
#                orvanta-trigger.exe (scripts/build-windows.sh,
#                scripts/test-windows.sh).
#   --bench      also hyperfine, which bench/trust_store.sh times with.
#   --platforms  also what the static programs for x86_64 and arm64, the
#                clean roots and the image need (scripts/build-static.sh,
#                scripts/test-static.sh, scripts/test-roots.sh,
#                scripts/build-image.sh): the static libraries, the arm64
#                cross compiler with Debian's arm64 -dev packages (arm64 is
#                added to dpkg's architectures; each -dev:arm64 package must
#                have the very version of its amd64 twin, so installing one
#                may upgrade the host's), qemu-user-static, debootstrap,
#                busybox-static, skopeo and umoci.
#   --release    also what scripts/release.sh needs and nothing it does not:
#                the static libraries and the arm64 cross compiler (as for
#                --platforms, without qemu, the roots and the image checkers),
#                the mingw-w64 cross compiler and zip for the Windows zip,
#                binutils and dpkg-dev, minisign for the signatures; neither
#                wine nor GoogleTest nor lintian, which only test.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config        # toolchain
  libssl-dev libidn2-dev                  # headers of the libraries the tool loads at run time
  libssl3 libidn2-0                       # the libraries themselves, loaded when a request needs them
  zlib1g-dev zlib1g                       # zlib: headers, and the library loaded for a gzip answer
  python3                                 # the stand-in Trigger API of scripts/demo.sh
)
test_packages=(
  libgtest-dev                            # unit tests
  openssl ca-certificates curl            # end-to-end tests and benchmarks
  nghttp2-server tinyproxy                # real HTTP/2 server and forward proxy for tests
  clang-16 libclang-rt-16-dev             # libFuzzer targets (fuzz/run.sh)
  clang-tidy-16 clang-format              # static checks (scripts/tidy.sh, scripts/format-check.sh)
  groff-base mandoc                       # manual page checks (tests/e2e/test_install.py)
  python3-jsonschema python3-yaml zsh     # manifest schema, CI recipe and shell completion tests
  python3-cryptography                    # TLS records written by the tests' own server (tests/e2e/servers/tls_records.py)
  minisign                                # release signatures (tests/e2e/test_release.py)
)
# What builds orvanta-trigger.exe; testing it needs windows_test_packages too.
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev  # cross toolchain, zlib
                  binutils-mingw-w64-x86-64 zip)                                  # objdump, the zip
windows_test_packages=(googletest wine64)                                         # GoogleTest sources, wine
# What builds the static programs of both architectures.
static_packages=(libunistring-dev                        # libidn2.a needs libunistring.a
                 g++-aarch64-linux-gnu                   # arm64 cross compiler
                 libssl-dev:arm64 zlib1g-dev:arm64 libidn2-dev:arm64 libunistring-dev:arm64)
for arg in "$@"; do
  case "$arg" in
    --tests)
      packages+=("${test_packages[@]}") ;;
    --packaging)
      packages+=(lintian binutils dpkg-dev) ;;  # scripts/package.sh: lintian, objdump, strings, dpkg-shlibdeps
    --windows)
      packages+=("${windows_packages[@]}" "${windows_test_packages[@]}") ;;
    --release)
      platforms=1
      packages+=("${static_packages[@]}" "${windows_packages[@]}" binutils dpkg-dev minisign) ;;
    --bench)
      packages+=(hyperfine) ;;
    --platforms)
      platforms=1
      packages+=("${static_packages[@]}" qemu-user-static libgtest-dev:arm64  # qemu runs the arm64 programs
                 debootstrap busybox-static               # the clean roots (scripts/test-roots.sh)
                 skopeo umoci) ;;                         # the image's checks (scripts/build-image.sh)
    *)
      echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

if [ -n "${platforms:-}" ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  add_arch=1
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ] && [ -z "${add_arch:-}" ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

if [ -n "${add_arch:-}" ]; then
  echo "install-deps: adding the arm64 architecture to dpkg" >&2
  "${as_root[@]}" dpkg --add-architecture arm64
fi
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
