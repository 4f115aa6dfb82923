# Cross-building for Linux on arm64 with Debian's aarch64-linux-gnu
# compilers and the arm64 -dev packages of dpkg's multiarch
# (scripts/install-deps.sh --platforms). Programs built here (the unit
# tests, the end-to-end tests' program) run under qemu-user; there is no
# binfmt_misc registration to rely on, so the emulator is named.
# Used by scripts/build-static.sh arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# find_package and find_library look in /usr/lib/aarch64-linux-gnu, where
# multiarch puts the arm64 libraries; headers are shared with the host's
# except for the few under /usr/include/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

find_program(ORVANTA_QEMU_AARCH64 qemu-aarch64-static)
if(ORVANTA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANTA_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
