#!/usr/bin/env bash
# Builds the Debian packages with CPack:
#   tavrenix_<version>_<arch>.deb    the program, tavrenix-cli, tavrenix-sim, desktop entry,
#                                    icon, metainfo, manual pages
#   tavrenix-udev_<version>_all.deb  the adapter rules
# in build-package/packages (TAVRENIX_PACKAGE_BUILD_DIR picks another build folder), and
# prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
scripts/install-deps.sh --package >&2

# Debian's hardening flags, as its own packages are built with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

build=${TAVRENIX_PACKAGE_BUILD_DIR:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRENIX_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrenix_package_files >&2

out="$build/packages"
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >&2)
rm -rf "$out/_CPack_Packages"
ls "$PWD/$out"/*.deb
