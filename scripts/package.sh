#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB from a Release build in a folder
# of its own) and checks them:
#   - lintian reports no error and no warning;
#   - each package holds exactly its share of the files, with the expected
#     Depends, and no binary carries a search path (dpkg-deb --contents);
#   - as root, in a throwaway copy of a fresh Debian 12 root: apt-get
#     installs them and pulls in OpenCV; a host builds against them with
#     find_package and with pkg-config; sorvel-deblur deblurs a scene from
#     sorvel-scene; man shows its manual page; the Python package imports,
#     knows its version and deblurs; a purge of the four packages leaves
#     none of their files behind.
#
#   scripts/package.sh [--quick]
#
# --quick stops after lintian and the contents check (no chroot).
# SORVEL_PACKAGE_BUILD_DIR picks the build folder (default build-packages/);
# the packages are left in its debs/ folder. SORVEL_WERROR=ON turns
# warnings into errors, as for the test command. The Debian root made by
# debootstrap is cached in ${XDG_CACHE_HOME:-~/.cache}/sorvel, with the
# packages apt downloaded into it, so that a second run needs neither.
#
# lintian: every package overrides one tag, initial-upload-closes-no-bugs
# (usr/share/lintian/overrides/PACKAGE says why; lintian --show-overrides
# lists it): the changelog's first
# entry would close the Debian bug of a new package's announcement, and
# these packages are not uploaded to Debian. Any other warning fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_PACKAGE_BUILD_DIR:-$root/build-packages}
jobs=$(nproc 2>/dev/null || echo 2)
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
is_root=0
[[ $(id -u) -eq 0 ]] && is_root=1

started=$SECONDS
elapsed() { echo "$((SECONDS - started)) s since the start"; }
step() { echo; echo "== $* ($(elapsed))"; }
fail() { echo "package.sh: $*" >&2; exit 1; }

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
tools=("${build_packages[@]}" "${python_packages[@]}" "${packaging_packages[@]}")
if [[ $quick -eq 0 && $is_root -eq 1 ]]; then
  tools+=(debootstrap)
fi
"$root/scripts/install-deps.sh" "${tools[@]}"

packages=(libsorvel1 libsorvel-dev sorvel-tools python3-sorvel)
debs=$build/debs

build_packages() {
  step "building the packages in $build"
  # Debian's hardening and optimisation flags, as a package build uses
  # them; run from the source tree, whose path they map to ".".
  local cppflags cxxflags ldflags
  cppflags=$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
  cxxflags=$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
  ldflags=$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  # The changelog's date is the commit's, so a rebuild gives the same files.
  if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
  fi
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEL_PACKAGING=ON \
    -DSORVEL_BUILD_TESTS=OFF -DSORVEL_BUILD_BENCHMARKS=OFF -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}" \
    -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; fail "configure failed"; }
  mv "$build.configure.log" "$build/configure.log"
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 \
    || { tail -50 "$build/build.log" >&2; fail "build failed"; }
  rm -rf "$debs"
  (cd "$build" && cpack -G DEB -B "$debs" >"$build/cpack.log" 2>&1) \
    || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
  rm -rf "$debs/_CPack_Packages"
  local p
  for p in "${packages[@]}"; do
    deb_of "$p" >/dev/null
  done
  ls -l "$debs"
}

deb_of() {
  local matches=("$debs/$1"_*.deb)
  [[ -f ${matches[0]} ]] || fail "no package $1 in $debs"
  echo "${matches[0]}"
}

run_lintian() {
  step "lintian"
  # Errors and warnings fail the run.
  local output rc=0
  output=$(lintian --fail-on error,warning --tag-display-limit 0 "$debs"/*.deb 2>&1) || rc=$?
  grep -v '^running with root privileges' <<<"$output" || true
  [[ $rc -eq 0 ]] || fail "lintian reports errors or warnings (exit $rc)"
  echo "lintian: no error and no warning (each package overrides initial-upload-closes-no-bugs, as the header says)"
}

# The files (not folders) of a package, without the leading "./".
files_of() {
  dpkg-deb --contents "$(deb_of "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||'
}

# Fails unless every file of PACKAGE matches one of the patterns (extended
# regular expressions of whole paths) and every pattern matches a file.
expect_files() {
  local package=$1; shift
  local files pattern
  files=$(files_of "$package")
  for pattern in "$@"; do
    grep -Eqx "$pattern" <<<"$files" || fail "$package lacks $pattern"
  done
  local strays
  strays=$(grep -Evx "$(IFS='|'; echo "$*")" <<<"$files" || true)
  [[ -z $strays ]] || fail "$package holds files that belong elsewhere:"$'\n'"$strays"
}

expect_depends() {
  local package=$1; shift
  local depends want
  depends=$(dpkg-deb --field "$(deb_of "$package")" Depends)
  for want in "$@"; do
    [[ ", $depends," == *", $want,"* ]] || fail "$package does not depend on '$want': $depends"
  done
  echo "$package: Depends: $depends"
}

# doc prints patterns without blanks, which word splitting keeps whole.
# shellcheck disable=SC2046
check_contents() {
  step "the split between the packages (dpkg-deb --contents)"
  local multiarch version lib
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  version=$(dpkg-deb --field "$(deb_of libsorvel1)" Version)
  lib="usr/lib/$multiarch"
  # Each package's copyright, changelog and lintian override.
  doc() {
    echo "usr/share/doc/$1/(copyright|changelog\.Debian\.gz)"
    echo "usr/share/lintian/overrides/$1"
  }
  local python=usr/lib/python3/dist-packages
  expect_files libsorvel1 "$lib/libsorvel\.so\.1" "$lib/libsorvel\.so\.1\.[0-9]+\.[0-9]+" \
    $(doc libsorvel1)
  expect_files libsorvel-dev "$lib/libsorvel\.so" "usr/include/sorvel/(sorveldll\.h|deblur\.hpp|export\.h)" \
    "usr/include/ostrel/ostreldata\.h" "$lib/cmake/sorvel/sorvel[A-Za-z-]*\.cmake" \
    "$lib/pkgconfig/sorvel\.pc" $(doc libsorvel-dev)
  expect_files sorvel-tools "usr/bin/sorvel-deblur" "usr/bin/sorvel-scene" \
    "usr/share/man/man1/sorvel-(deblur|scene)\.1\.gz" $(doc sorvel-tools)
  expect_files python3-sorvel "$python/sorvel/_sorvel\.cpython-[0-9]+-$multiarch\.so" \
    "$python/sorvel/(__init__\.py|_sorvel\.pyi|py\.typed)" \
    "$python/sorvel-${version%-*}\.dist-info/(METADATA|top_level\.txt)" $(doc python3-sorvel)

  expect_depends libsorvel-dev "libsorvel1 (= $version)" "libopencv-dev"
  expect_depends libsorvel1 "libopencv-core406 (>= 4.6.0+dfsg)"
  expect_depends sorvel-tools "libsorvel1 (= $version)"
  expect_depends python3-sorvel "libsorvel1 (= $version)" "python3-numpy"
  dpkg-deb --info "$(deb_of libsorvel1)" shlibs
  dpkg-deb --info "$(deb_of libsorvel1)" triggers
  # The trigger runs ldconfig; no maintainer script does. The only scripts
  # are python3-sorvel's, which byte-compile and clean its Python files.
  local p scripts
  for p in "${packages[@]}"; do
    scripts=$(dpkg-deb --info "$(deb_of "$p")" |
                sed -En 's/^ +[0-9]+ bytes, +[0-9]+ lines +\*? *((pre|post)(inst|rm)) .*/\1/p' | sort | paste -sd ' ')
    if [[ $p == python3-sorvel ]]; then
      [[ $scripts == "postinst prerm" ]] || fail "$p has the maintainer scripts '$scripts', not postinst and prerm"
      dpkg-deb --ctrl-tarfile "$(deb_of "$p")" | tar -xOf - ./postinst | grep -q 'py3compile -p python3-sorvel' \
        || fail "$p's postinst does not byte-compile the package"
    elif [[ -n $scripts ]]; then
      fail "$p has maintainer scripts: $scripts"
    fi
  done

  # No binary carries a search path: each finds libsorvel in /usr/lib.
  local unpacked=$build/unpacked f
  rm -rf "$unpacked"
  for p in "${packages[@]}"; do
    dpkg-deb -x "$(deb_of "$p")" "$unpacked"
  done
  while IFS= read -r f; do
    if readelf -d "$f" | grep -Eq 'RPATH|RUNPATH'; then
      fail "${f#"$unpacked"/} has a search path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
    fi
  done < <(find "$unpacked" -type f \( -name '*.so*' -o -path '*/bin/*' \))
  rm -rf "$unpacked"
  echo "every file is in its package; no RPATH or RUNPATH"
}

build_packages
run_lintian
check_contents
echo
echo "packages built and checked ($(elapsed)): $debs"

if [[ $quick -eq 1 ]]; then
  exit 0
fi
if [[ $is_root -eq 0 ]]; then
  echo
  echo "not root: skipping the install test in a Debian 12 chroot (debootstrap and"
  echo "chroot need root; run scripts/package.sh as root for it)"
  exit 0
fi

# --- the install test, in a throwaway copy of a cached Debian 12 root ---

# shellcheck source=scripts/debian-root.sh
source "$root/scripts/debian-root.sh"
debian_root_paths "$build/chroot"
# What apt and the builds in the root printed, kept after the run.
logs=$build/install-test
trap debian_root_cleanup EXIT
# A signal ends the script through exit, so that the cleanup runs.
trap 'exit 130' INT TERM HUP

# Every path of the root, minus the mounted, temporary and apt/dpkg state
# and cache folders that installing and removing packages rewrites, and
# the backups of the user and group files that adding a system group
# leaves (libibverbs1, one of OpenCV's dependencies, adds "rdma").
list_root() {
  (cd "$rootfs" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run \
      -o -path ./tmp -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
      -o -path ./var/log \) -prune -o -print) \
    | grep -Evx '\./etc/(passwd|group|shadow|gshadow)-' | LC_ALL=C sort
}

rm -rf "$logs"
mkdir -p "$logs"
debian_root_copy
# Packages downloaded by earlier runs, so that apt fetches only what is new.
cp -a "$archives/." "$rootfs/var/cache/apt/archives/"
echo "copied ($(elapsed))"

step "the consumer's build tools (g++, cmake, pkg-config) and man by apt"
in_root apt-get update -q >"$logs/apt-update.log" 2>&1 \
  || { cat "$logs/apt-update.log" >&2; fail "apt-get update failed in the root"; }
in_root apt-get install -y -q --no-install-recommends g++ cmake make pkg-config man-db \
  >"$logs/apt-tools.log" 2>&1 || { tail -30 "$logs/apt-tools.log" >&2; fail "installing the build tools failed"; }
in_root dpkg-query -W libopencv-core406 >/dev/null 2>&1 && fail "the root already has OpenCV"
list_root >"$logs/before.txt"
echo "installed ($(elapsed))"

step "apt-get install ./*.deb"
mkdir -p "$rootfs/tmp/debs"
cp "$debs"/*.deb "$rootfs/tmp/debs/"
in_root sh -c 'cd /tmp/debs && apt-get install -y -q --no-install-recommends ./*.deb' \
  >"$logs/apt-install.log" 2>&1 || { tail -30 "$logs/apt-install.log" >&2; fail "apt-get install failed"; }
grep -E '^(Setting up (libsorvel|sorvel|python3-sorvel|libopencv-(core|imgproc|imgcodecs)406))' \
  "$logs/apt-install.log" | sed 's/ \.\.\.$//'
in_root dpkg-query -W libopencv-core406 libopencv-imgproc406 libopencv-dev >/dev/null \
  || fail "apt did not install OpenCV with the packages"
# Keep what was downloaded for the next run.
cp -au "$rootfs/var/cache/apt/archives/"*.deb "$archives/" 2>/dev/null || true
echo "installed ($(elapsed))"

step "a host built with find_package(sorvel) and with pkg-config"
cp -r "$root/tests/package/consumer" "$rootfs/tmp/consumer"
if ! { in_root cmake -S /tmp/consumer -B /tmp/consumer/build -DCMAKE_BUILD_TYPE=Release &&
        in_root cmake --build /tmp/consumer/build -j "$jobs"; } >"$logs/consumer.log" 2>&1; then
  tail -30 "$logs/consumer.log" >&2
  fail "the find_package host does not build"
fi
in_root /tmp/consumer/build/host
# shellcheck disable=SC2016 # expanded by the root's shell
in_root sh -c 'c++ -std=c++17 /tmp/consumer/main.cpp -o /tmp/pkg_config_host \
                 $(pkg-config --cflags --libs sorvel) && /tmp/pkg_config_host'

step "sorvel-deblur on a scene from sorvel-scene"
grid=$(in_root sorvel-scene --width 480 --height 360 --pitch 24 /tmp/scene.png)
# The default scene's dots, 24 px apart under a blur of 4 px, show too little
# of their blur to measure (the measured PSF refuses them); the class's blur
# table deblurs them from the grid.
# shellcheck disable=SC2086 # $grid is "--grid COLSxROWS"
in_root sorvel-deblur -v --psf table $grid /tmp/scene.png /tmp/sharp.png
[[ -s $rootfs/tmp/sharp.png ]] || fail "sorvel-deblur wrote no image"

step "man sorvel-deblur"
in_root man -P cat sorvel-deblur >"$logs/man.txt" 2>&1 || { cat "$logs/man.txt" >&2; fail "man sorvel-deblur failed"; }
grep -q -- '--output-dir' "$logs/man.txt" || fail "man sorvel-deblur shows no options"
head -5 "$logs/man.txt"

step "the Python package"
in_root python3 -c '
import importlib.metadata, numpy as np, sorvel
assert sorvel.__version__ == importlib.metadata.version("sorvel"), sorvel.__version__
y, x = np.mgrid[0:64, 0:64]
dx, dy = x % 16 - 8, y % 16 - 8
frame = (1000 + 4000 // (1 + dx * dx + dy * dy)).astype(np.uint16)
sharp, report = sorvel.deblur(frame, grid=(4, 4), psf="table", edges="periodic", scale="full",
                              report=True)
assert sharp.dtype == np.uint16 and sharp.shape == frame.shape and sharp.max() >= 65534, sharp.max()
assert report["deconvolved"], report
print("import sorvel", sorvel.__version__ + ": deblurred a 64x64 frame, PSF", report["psf_size"], "px")
'

step "apt-get purge of the four packages"
owned=$(for p in "${packages[@]}"; do files_of "$p"; done)
in_root apt-get purge -y -q --autoremove "${packages[@]}" >"$logs/apt-purge.log" 2>&1 \
  || { tail -30 "$logs/apt-purge.log" >&2; fail "apt-get purge failed"; }
left=$(while IFS= read -r f; do
         if [[ -e $rootfs/$f || -L $rootfs/$f ]]; then echo "$f"; fi
       done <<<"$owned")
[[ -z $left ]] || fail "the purge left files of the packages behind:"$'\n'"$left"
list_root >"$logs/after.txt"
if ! diff -u "$logs/before.txt" "$logs/after.txt" >"$logs/root.diff"; then
  cat "$logs/root.diff" >&2
  fail "the root differs after install and purge (above)"
fi
echo "no file of the packages is left; the root's files are as before the install"

echo
echo "all package checks passed ($(elapsed))"
