#!/usr/bin/env bash
# Installs the Debian packages the build needs, when missing.
#   install-deps.sh          packages to build and run the tool and its tests
#   install-deps.sh --shots  also those for the screenshot script (a virtual X server and
#                            a window manager, so that windows are maximised and framed
#                            as on a desktop)
#   install-deps.sh --package  also those to build and check the Debian packages
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
    fonts-dejavu-core fonts-noto-core
    clang libclang-rt-14-dev
    libmodbus-dev
    libsqlite3-dev
    postgresql libpq-dev
)
case "${1:-}" in
--shots) packages+=(xvfb x11-utils imagemagick openbox xdotool) ;;
--package) packages+=(dpkg-dev fakeroot file lintian appstream mmdebstrap) ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
