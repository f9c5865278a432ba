# shellcheck shell=bash
# A throwaway copy of a fresh Debian 12 root (debootstrap --variant=minbase,
# cached as a tarball in ${XDG_CACHE_HOME:-~/.cache}/sorvel) to run
# commands in as on a new machine; sourced by scripts/package.sh and
# scripts/setup-test.sh, which must define step and fail and run as root.
#
#   debian_root_paths WORK   the copy goes to WORK/root
#   trap debian_root_cleanup EXIT
#   debian_root_copy         makes the cached root if there is none, copies it
#   in_root COMMAND...       runs a command inside, with a clean environment

# Sets cache, tarball, archives (apt's downloads, kept between runs), work
# and rootfs.
debian_root_paths() {
  cache=${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/sorvel
  tarball=$cache/bookworm-root.tar
  archives=$cache/bookworm-apt-archives
  work=$1
  rootfs=$work/root
  mounted=()
}

# The machine's Debian mirror: the first URI of a bookworm entry in its
# apt sources (deb822 or one-line format).
debian_mirror() {
  local uri=""
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    uri=$(awk 'BEGIN{RS=""} /Suites:[^\n]*bookworm([ \n]|$)/ && /Types:[^\n]*deb([ \n]|$)/ {
                 if (match($0, /URIs:[ \t]*[^ \t\n]+/)) {
                   split(substr($0, RSTART, RLENGTH), f, /[ \t]+/); print f[2]; exit } }' \
            /etc/apt/sources.list.d/debian.sources)
  fi
  if [[ -z $uri && -f /etc/apt/sources.list ]]; then
    uri=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

make_cached_root() {
  local mirror fresh
  mirror=$(debian_mirror)
  step "debootstrap --variant=minbase bookworm from $mirror (cached in $tarball)"
  mkdir -p "$cache"
  fresh=$(mktemp -d "$cache/debootstrap.XXXXXX")
  debootstrap --variant=minbase bookworm "$fresh/root" "$mirror" >"$fresh/debootstrap.log" 2>&1 \
    || { tail -30 "$fresh/debootstrap.log" >&2; rm -rf --one-file-system "$fresh"; fail "debootstrap failed"; }
  # The root's apt uses the machine's sources, updates and security too.
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    rm -f "$fresh/root/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$fresh/root/etc/apt/sources.list.d/"
  fi
  rm -rf "$fresh/root/var/cache/apt/archives/"*.deb "$fresh/root/var/lib/apt/lists/"*_*
  tar --numeric-owner -C "$fresh/root" -cf "$fresh/root.tar" .
  mv "$fresh/root.tar" "$tarball"
  rm -rf --one-file-system "$fresh"
}

debian_root_cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  # Never remove the copy while anything is still mounted inside it.
  if [[ -d $rootfs ]] && findmnt -rn -o TARGET | grep -q "^$rootfs"; then
    echo "$rootfs still has mounts; not removing it" >&2
    return
  fi
  rm -rf --one-file-system "$work"
}

mount_in_root() {
  mount "$@"
  mounted+=("${@: -1}")
}

# A copy of the cached root in $rootfs, with the machine's resolver, /proc
# and /dev.
debian_root_copy() {
  [[ -f $tarball ]] || make_cached_root
  step "a throwaway copy of the cached root in $rootfs"
  rm -rf --one-file-system "$work"
  mkdir -p "$rootfs" "$archives"
  tar --numeric-owner -C "$rootfs" -xf "$tarball"
  cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
  mount_in_root -t proc proc "$rootfs/proc"
  mount_in_root --bind /dev "$rootfs/dev"
}

# Runs a command inside the root with a clean environment.
in_root() {
  chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
