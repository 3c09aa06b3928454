#!/usr/bin/env bash
# What a Debian 12 user gets from facefit's packages on a machine that holds nothing else: a clean
# root made by mmdebstrap from Debian's mirror, the packages installed there with
# `apt-get install ./*.deb`, then `facefit photo PICTURE` run with no other step. Prints what the
# user sees and copies the overlay out; exits non-zero when any step fails.
#
#   tests/install/clean_root.sh [DEB_DIR [PICTURE]]
#
# DEB_DIR holds the packages of ./dev.sh deb (default build/deb), PICTURE is a photo of a face
# (default the astronaut of python3-skimage). Needs root (mmdebstrap's root mode, for chroot and
# the mounts) and the network. The root is made under build/clean-root/ and discarded; the
# photo's output and overlay are left in build/clean-root/out/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

deb_dir=$(realpath "${1:-build/deb}")
picture=$(realpath "${2:-/usr/lib/python3/dist-packages/skimage/data/astronaut.png}")
mirror=${FACEFIT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
work=$PWD/build/clean-root
out=$work/out

source scripts/debian_packages.sh
install_missing mmdebstrap

debs=("$deb_dir"/*.deb)
[ -e "${debs[0]}" ] || { echo "no packages in $deb_dir: run ./dev.sh deb first" >&2; exit 1; }
[ -f "$picture" ] || { echo "no picture at $picture" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/tmp" "$out"
name=$(basename "$picture")

# Each hook runs on this machine with the root's directory as $1; the chroot has /proc, /sys and
# /dev mounted by mmdebstrap, as an installed system has. The root itself is not kept (/dev/null).
hook_install="chroot \"\$1\" sh -c 'cd /root/debs && apt-get install -y ./*.deb' \
  > '$out/apt.txt' 2>&1"
# The command exactly as a user first types it, then once more for the overlay to look at, and
# the Python package's default model.
hook_photo="chroot \"\$1\" sh -c 'cd /root && facefit photo $name' > '$out/photo.txt' 2>&1 &&
  chroot \"\$1\" sh -c 'cd /root && facefit photo --overlay overlay.png $name' > /dev/null 2>&1 &&
  chroot \"\$1\" python3 -c 'import facefit; f = facefit.Fitter(); print(\"python3:\", \"facefit\",
    facefit.__version__, f.model_path)' > '$out/python.txt' 2>&1"
start=$SECONDS
if ! TMPDIR=$work/tmp mmdebstrap --mode=root --variant=apt \
  --customize-hook='mkdir -p "$1/root/debs"' \
  --customize-hook="copy-in ${debs[*]} /root/debs" \
  --customize-hook="copy-in $picture /root" \
  --customize-hook="$hook_install" \
  --customize-hook="$hook_photo" \
  --customize-hook="copy-out /root/overlay.png $out" \
  bookworm /dev/null "$mirror" >"$out/mmdebstrap.txt" 2>&1; then
  echo "FAIL: the clean root did not fit the picture; the last lines of each step:" >&2
  for log in mmdebstrap apt photo python; do
    [ -f "$out/$log.txt" ] && { echo "--- $log" >&2; tail -n 20 "$out/$log.txt" >&2; }
  done
  exit 1
fi

echo "== apt-get install ./*.deb on a clean Debian 12 root: $(grep -c '^Setting up ' "$out/apt.txt") packages set up"
grep -E '^(Setting up (facefit|libfacefit|python3-facefit)|Processing triggers for libc-bin)' \
  "$out/apt.txt"
echo "== facefit photo $name"
cat "$out/photo.txt"
cat "$out/python.txt"
echo "== overlay: $out/overlay.png; $((SECONDS - start)) s in all"
rm -rf "$work/tmp"
