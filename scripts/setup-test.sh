#!/usr/bin/env bash
# The README's two set-up commands as on a new machine: in a throwaway copy
# of a fresh Debian 12 root (see scripts/debian-root.sh) that has only g++,
# cmake, make and git, a clone of this repository's last commit runs
# ./scripts/demo.sh, then ./scripts/test.sh, each installing what it needs
# with apt-get. Prints, for each, how long it took, how long its install
# took, and how many packages it installed, downloading every one (apt's
# cache of earlier runs is left out, as a new machine has none). As root.
#
#   scripts/setup-test.sh
#
# SORVEL_SETUP_BUILD_DIR picks the folder of the root and the logs (default
# build-setup/); the logs stay in its logs/ folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_SETUP_BUILD_DIR:-$root/build-setup}
logs=$build/logs

started=$SECONDS
step() { echo; echo "== $* ($((SECONDS - started)) s since the start)"; }
fail() { echo "setup-test.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap, chroot and mount)"

"$root/scripts/install-deps.sh" debootstrap git

# shellcheck source=scripts/debian-root.sh
source "$root/scripts/debian-root.sh"
debian_root_paths "$build/chroot"
trap debian_root_cleanup EXIT
trap 'exit 130' INT TERM HUP
rm -rf "$logs"
mkdir -p "$logs"
debian_root_copy

step "the new machine's g++, cmake, make and git"
in_root apt-get update -q >"$logs/apt-update.log" 2>&1 || { cat "$logs/apt-update.log" >&2; fail "apt-get update failed"; }
in_root apt-get install -y -q --no-install-recommends g++ cmake make git ca-certificates \
  >"$logs/apt-start.log" 2>&1 || { tail -30 "$logs/apt-start.log" >&2; fail "installing them failed"; }
rm -rf "$rootfs/var/cache/apt/archives/"*.deb
git clone -q "$root" "$rootfs/root/sorvel"
echo "cloned $(git -C "$root" log -1 --format='%h %s' | cut -c1-70)"

# Runs one set-up command in the clone; prints its times and what its
# apt-get installed (from the log: the install-deps.sh call and apt's
# summary).
timed() {
  local name=$1 command=$2 begin
  step "$command"
  begin=$SECONDS
  if ! in_root sh -c "cd /root/sorvel && $command" >"$logs/$name.log" 2>&1; then
    tail -40 "$logs/$name.log" >&2
    fail "$command failed in the new machine (log: $logs/$name.log)"
  fi
  local total=$((SECONDS - begin))
  local installed downloaded
  installed=$(sed -n 's/.* \([0-9]*\) newly installed.*/\1/p' "$logs/$name.log" | head -1)
  downloaded=$(sed -n 's/^Need to get \([^/]*\) of archives\./\1/p; s/^Need to get \([0-9.,]* [kMG]B\)\/.*/\1/p' \
                 "$logs/$name.log" | head -1)
  echo "$command: ${total} s in all; it installed ${installed:-0} packages (${downloaded:-nothing}"\
       "downloaded): $(sed -n 's/^installing: //p' "$logs/$name.log" | head -1)"
  tail -5 "$logs/$name.log"
}

timed demo ./scripts/demo.sh
[[ -s $rootfs/root/sorvel/build/demo/sharp.png ]] || fail "the demo wrote no sharp.png"
timed test ./scripts/test.sh
grep -E '^[0-9]+% tests passed' "$logs/test.log"

step "done"
