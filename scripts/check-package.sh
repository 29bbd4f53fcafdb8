#!/usr/bin/env bash
# Checks the Debian packages as an engineer gets them: builds them (scripts/package.sh),
# checks the dependencies no library names (the platform plugins, Qt's translations),
# runs lintian (no errors allowed) and validates the AppStream metainfo; then makes a
# clean root of this machine's Debian release (Debian 12 here) with mmdebstrap, from the
# package registry this machine's apt sources name, installs the packages there with
# `apt-get install ./tavrenix_*.deb ./tavrenix-udev_*.deb`, and inside it probes
# tavrenix-sim with tavrenix-cli and starts tavrenix on the offscreen platform.
# Needs root (mmdebstrap, chroot, mounts) and the package registry; run by hand or in CI
# where both are at hand. KEEP_ROOT=1 leaves the root in place for a look.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
    echo "check-package: needs root for mmdebstrap, chroot and mounts: sudo $0" >&2
    exit 2
fi
step() { echo "== $*" >&2; }

mapfile -t debs < <(scripts/package.sh)
[[ ${#debs[@]} -eq 2 ]] || { echo "check-package: expected two packages, got: ${debs[*]}" >&2; exit 1; }

step "lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"

step "run-time dependencies no library names"
program_deb=$(printf '%s\n' "${debs[@]}" | grep '/tavrenix_')
depends=$(dpkg-deb -f "$program_deb" Depends)
for needed in qt6-qpa-plugins qt6-translations-l10n; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" ||
        { echo "check-package: tavrenix does not depend on $needed: $depends" >&2; exit 1; }
done

step "AppStream metainfo"
metainfo=$(mktemp --suffix=.metainfo.xml)
dpkg-deb --fsys-tarfile "$(printf '%s\n' "${debs[@]}" | grep '/tavrenix_')" |
    tar -xO ./usr/share/metainfo/tavrenix.metainfo.xml >"$metainfo"
appstreamcli validate --no-net "$metainfo"
rm -f "$metainfo"

root=$(mktemp -d /var/tmp/tavrenix-check-XXXXXX)
chmod 0755 "$root" # apt downloads as its own user
mounts=()
sim=""
cleanup() {
    local status=$?
    if [[ -n "$sim" ]]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    if [[ "${KEEP_ROOT:-}" == 1 ]]; then
        echo "check-package: root left in $root" >&2
    else
        rm -rf --one-file-system "$root"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# This machine's apt sources, so that the root comes from the same registry as the build.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s "$file" ]] && sources+=("$file")
done
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
step "clean $suite root in $root (mmdebstrap, from ${sources[*]})"
mmdebstrap --mode=root --variant=apt --skip=cleanup/apt/lists "$suite" "$root" "${sources[@]}"

mount -t proc proc "$root/proc" && mounts+=("$root/proc")
mkdir -p "$root/dev/pts"
# A devpts of its own: the simulator's pseudo-terminals appear inside the root.
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" && mounts+=("$root/dev/pts")
rm -f "$root/dev/ptmx" && ln -s pts/ptmx "$root/dev/ptmx"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

step "apt-get install ./tavrenix_*.deb ./tavrenix-udev_*.deb"
mkdir -p "$root/tmp/packages"
cp "${debs[@]}" "$root/tmp/packages/"
in_root sh -c 'cd /tmp/packages && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    ./tavrenix_*.deb ./tavrenix-udev_*.deb'

step "Qt's Russian translations"
in_root test -s /usr/share/qt6/translations/qtbase_ru.qm

step "tavrenix-cli --version"
in_root tavrenix-cli --version

step "tavrenix-cli probe against tavrenix-sim"
in_root tavrenix-sim --image /usr/share/tavrenix/sample.img >"$root/tmp/sim.out" 2>"$root/tmp/sim.err" &
sim=$!
for _ in $(seq 100); do
    [[ -s "$root/tmp/sim.out" ]] && break
    sleep 0.1
done
port=$(head -n 1 "$root/tmp/sim.out")
[[ -n "$port" ]] || { echo "check-package: the simulator reported no port:" >&2; cat "$root/tmp/sim.err" >&2; exit 1; }
in_root tavrenix-cli probe --port "$port"
in_root tavrenix-cli doctor --port "$port"

step "tavrenix on the offscreen platform"
# Still running after the time-out (status 124) is a clean start; ending before it,
# whatever the status, is not.
set +e
in_root sh -c 'mkdir -p -m 0700 /tmp/runtime && XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen \
    timeout 10 tavrenix' >"$root/tmp/tavrenix.log" 2>&1
status=$?
set -e
cat "$root/tmp/tavrenix.log" >&2
if [[ $status -ne 124 ]]; then
    echo "check-package: tavrenix ended with status $status before the time-out" >&2
    exit 1
fi
echo "check-package: packages install and run on a clean $suite root" >&2
