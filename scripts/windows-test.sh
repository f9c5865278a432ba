#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with Debian's MinGW-w64 and runs the result
# under Wine, headless.
#
# 1. OpenCV for Windows is built from Debian's own opencv source package (the
#    version the host's libopencv-dev comes from) with only core, imgproc and
#    imgcodecs, and kept in a cache outside the tree, keyed by the OpenCV
#    version and the cross compiler, so later runs skip the fetch and the
#    build. A small program linked against it runs under wine64 first.
# 2. The project is cross-built with its test suites (GoogleTest from
#    Debian's sources), which ctest runs under wine64.
# 3. Parity: the Windows build and a Linux build of the same tree deblur a
#    table of scenes with sorvel-deblur and with both library interfaces
#    (tests/windows/parity), and two more with the measured PSF and tapered
#    edges through the tool, and every file they write must be the same
#    bytes. The Windows tool writes over an existing output each time.
# 4. The zip: cpack -G ZIP packs the Windows build; unpacked in a folder of
#    its own, its tools run with nothing but what it holds, and hosts built
#    against it alone, with its CMake package and with its sorvel.pc, run
#    on its DLLs, giving the Linux build's bytes.
#
# SORVEL_WINDOWS_CACHE picks the cache folder
# (default: ${XDG_CACHE_HOME:-$HOME/.cache}/sorvel/windows);
# SORVEL_WINDOWS_BUILD_DIR the build folder (default: build-windows/ in the
# source tree); SORVEL_WERROR=ON turns warnings into errors.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
cache=${SORVEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvel/windows}
build=${SORVEL_WINDOWS_BUILD_DIR:-$root/build-windows}
werror=${SORVEL_WERROR:-OFF}
jobs=$(nproc 2>/dev/null || echo 2)
((jobs > 15)) && jobs=15
triplet=x86_64-w64-mingw32

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
# The Linux build of the parity check needs the demo's packages; the rest
# is for Windows.
"$root/scripts/install-deps.sh" "${build_packages[@]}" g++-mingw-w64-x86-64-posix \
  libz-mingw-w64-dev wine64 wine dpkg-dev ninja-build googletest pkg-config

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvel-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT

step_started=$SECONDS
step() {
  echo "== $* (after $((SECONDS - step_started)) s)"
}

first_program() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null; then
      command -v "$name"
      return
    fi
  done
  echo "none of these found: $*" >&2
  return 1
}

# The same compiler the toolchain file picks.
cxx=$(first_program "$triplet-g++-posix" "$triplet-g++")
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# --- What the cache entry is keyed by ------------------------------------

opencv_version=$(dpkg-query -W -f='${source:Version}' libopencv-dev)

# What OpenCV is built with; all of it goes into the cache key. Debian's
# source has no 3rdparty/ folder, and Debian builds none of the image
# libraries for MinGW: zlib is the one outside library (libz-mingw-w64-dev,
# linked statically so no zlib1.dll has to travel along); PNG, TIFF, JPEG,
# WebP, JPEG 2000 and OpenEXR are off. The built-in codecs (PGM/PPM/PAM,
# PFM, HDR, Sun raster) stay as on Linux.
# shellcheck disable=SC2054  # BUILD_LIST is comma-separated
opencv_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DBUILD_LIST=core,imgproc,imgcodecs
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF
  -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF
  -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF
  -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF
  -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF
  "-DZLIB_LIBRARY=/usr/$triplet/lib/libz.a" "-DZLIB_INCLUDE_DIR=/usr/$triplet/include"
  -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_JPEG=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF
  -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF
  -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_OPENCLAMDFFT=OFF
  -DWITH_OPENCLAMDBLAS=OFF -DWITH_DIRECTX=OFF -DWITH_OPENCL_D3D11_NV=OFF -DWITH_VA=OFF
  -DWITH_VA_INTEL=OFF -DWITH_WIN32UI=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_FFMPEG=OFF
  -DWITH_GSTREAMER=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF
  -DWITH_ADE=OFF -DWITH_VTK=OFF -DWITH_OPENGL=OFF -DWITH_QT=OFF -DWITH_GTK=OFF
  -DWITH_CAROTENE=OFF -DWITH_1394=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF
  # OpenCV checks for pthread.h only on Unix; MinGW's winpthreads has it, and
  # with it parallel_for_ runs on OpenCV's own thread pool.
  -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=ON
  # Debian's baseline for amd64; wider code is still dispatched at run time.
  -DCPU_BASELINE=SSE2 -DCPU_BASELINE_DISABLE=SSE3
  -DENABLE_PRECOMPILED_HEADERS=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF
  -DBUILD_INFO_SKIP_TIMESTAMP=ON
  # Nothing is downloaded at build time.
  -DOPENCV_DOWNLOAD_TRIES_LIST=
)

compiler_id=$("$cxx" -dumpmachine)-gcc$("$cxx" -dumpversion)
compiler_package=$(dpkg-query -S "$(readlink -f "$cxx")" 2>/dev/null | cut -d: -f1 || true)
fingerprint=$(
  {
    "$cxx" -v 2>&1
    [[ -n $compiler_package ]] && dpkg-query -W "$compiler_package"
    dpkg-query -W binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev 2>/dev/null
    printf '%s\n' "${opencv_options[@]}"
    cat "$toolchain"
  } | sha256sum | cut -c1-12
)
key="opencv-${opencv_version//:/_}_${compiler_id}_$fingerprint"
prefix=$cache/$key

# --- OpenCV from Debian's source package ---------------------------------

# Everything apt is configured by and keeps, to show the fetch changes none of it.
apt_state() {
  local etc lists
  eval "$(apt-config shell etc Dir::Etc/d lists Dir::State::Lists/d)"
  find "$etc" -printf '%p %s %m %T@\n' | sort
  find "$etc" -type f -readable -exec sha256sum {} + | sort -k2
  apt-config dump
  find "$lists" -maxdepth 1 -type f -printf '%f %s %T@\n' | sort
}

# Downloads and unpacks opencv=$opencv_version into $1 through a source list
# of our own: the deb-src twins of the machine's deb entries.
fetch_opencv_source() {
  local dest=$1 apt=$work/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
  # shellcheck disable=SC2016  # apt's own $(FIELD) placeholders
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u | sed 's/^/deb-src /' >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=-
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  # apt downloads as the _apt user when it runs as root.
  if [[ $(id -u) -eq 0 ]] && id -u _apt >/dev/null 2>&1; then
    chown _apt "$apt/download"
  fi

  apt_state >"$work/apt-before"
  apt-get -q "${options[@]}" update >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; return 1; }
  (cd "$apt/download" &&
     apt-get -q "${options[@]}" source --download-only "opencv=$opencv_version") \
    >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; return 1; }
  apt_state >"$work/apt-after"
  if ! diff -u "$work/apt-before" "$work/apt-after"; then
    echo "the machine's apt configuration changed while fetching the source" >&2
    return 1
  fi
  echo "the machine's apt configuration and lists are unchanged"

  # apt checked the files against the signed index; the .dsc signature itself
  # needs debian-keyring, which the build does not.
  dpkg-source -x "$apt/download"/opencv_*.dsc "$dest" >"$work/dpkg-source.log" 2>&1 ||
    { cat "$work/dpkg-source.log" >&2; return 1; }
  rm -rf "$apt/download"
}

# The DLLs every program from this compiler needs at run time.
copy_runtime_dlls() {
  local dll path
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    path=$("$cxx" -print-file-name=$dll)
    [[ -f $path ]] || { echo "$cxx does not know where $dll is" >&2; return 1; }
    cp "$path" "$1/"
  done
}

# Built beside the cache entry and moved into place only when complete.
opencv_tmp=
build_opencv() {
  opencv_tmp=$(mktemp -d "$cache/.build-$key.XXXXXX")
  local tmp=$opencv_tmp
  step "fetching opencv $opencv_version from Debian's sources"
  fetch_opencv_source "$tmp/src"
  step "configuring OpenCV for $compiler_id"
  if ! cmake -S "$tmp/src" -B "$tmp/build" "${generator[@]}" \
       -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$tmp/prefix" \
       "${opencv_options[@]}" >"$tmp/configure.log" 2>&1; then
    tail -n 60 "$tmp/configure.log" >&2
    return 1
  fi
  grep -E 'Parallel framework|Baseline|Dispatched|ZLib:|PXM|PFM|HDR|SUNRASTER' \
    "$tmp/configure.log" || true
  step "building OpenCV with $jobs jobs"
  if ! cmake --build "$tmp/build" -j "$jobs" --target install >"$tmp/build.log" 2>&1; then
    grep -E -m 20 -B2 -A8 'error' "$tmp/build.log" >&2 || tail -n 60 "$tmp/build.log" >&2
    return 1
  fi
  copy_runtime_dlls "$tmp/prefix/bin"
  cp "$tmp/configure.log" "$tmp/prefix/opencv-configure.log"
  mv "$tmp/prefix" "$prefix"
  rm -rf "$tmp"
  opencv_tmp=
}
trap 'rm -rf "$work" ${opencv_tmp:+"$opencv_tmp"}' EXIT

wine=$(first_program /usr/lib/wine/wine64 wine64 wine)
wineserver=$(first_program "$(dirname "$wine")/wineserver" wineserver)
export WINEPREFIX=$cache/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts when the prefix is first made.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps the Unix root to drive Z:; the OpenCV and MinGW runtime DLLs
# are found through WINEPATH.
export WINEPATH="Z:${prefix//\//\\}\\bin"

# One run at a time uses a cache: it builds OpenCV and the Wine prefix
# there, and its wineserver is stopped at the end, with whatever runs in
# that prefix. The lock's descriptor is kept from the wineserver, which
# would hold it for as long as it lives.
mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  echo "waiting for another run that uses $cache"
  flock 9
fi
rm -rf "$cache"/.build-*
if [[ -f $prefix/lib/cmake/opencv4/OpenCVConfig.cmake ]]; then
  step "OpenCV for Windows from the cache: $prefix"
else
  build_opencv 9>&-
  step "OpenCV for Windows cached in $prefix"
fi
# Made once, so that no test pays for it or prints its messages.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  step "making the Wine prefix $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 9>&- || true
  "$wineserver" -w 9>&-
  [[ -f $WINEPREFIX/system.reg ]] || { echo "wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
fi
# One wineserver for the whole run, rather than one per burst of programs
# (it fails when one already runs in the prefix, which serves as well).
# Wine's own background processes (services.exe, winedevice.exe) live as
# long as the server; started here by a first program, they hold no pipe
# that ctest or a caller waits on to close.
"$wineserver" -p 9>&- 2>/dev/null || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
trap 'rm -rf "$work"; "$wineserver" -k 2>/dev/null || true' EXIT

# --- A program linked against it, run under Wine -------------------------

smoke=$work/smoke
mkdir -p "$smoke"
cat >"$smoke/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(windows_smoke LANGUAGES CXX)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs)
add_executable(smoke smoke.cpp)
target_link_libraries(smoke PRIVATE opencv_core opencv_imgproc opencv_imgcodecs)
target_compile_features(smoke PRIVATE cxx_std_17)
enable_testing()
add_test(NAME smoke COMMAND smoke round-trip.pgm)
EOF
cat >"$smoke/smoke.cpp" <<'EOF'
// Exercises what the library and its tool take from OpenCV: matrices, the
// DFT, a dispatched filter on the thread pool, and a 16-bit PGM round trip.
#include <atomic>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

static int failures = 0;

static void check(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string info = cv::getBuildInformation();
    const std::size_t at = info.find("Parallel framework:");
    const std::size_t name = info.find_first_not_of(' ', info.find(':', at) + 1);
    const std::string framework =
        at == std::string::npos ? "?" : info.substr(name, info.find('\n', name) - name);
    std::printf("OpenCV %s, parallel framework %s, %d threads, AVX2 %s, AVX-512 %s\n",
                CV_VERSION, framework.c_str(),
                cv::getNumThreads(), cv::checkHardwareSupport(CV_CPU_AVX2) ? "yes" : "no",
                cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? "yes" : "no");

    cv::Mat image(241, 317, CV_16UC1);
    for (int y = 0; y < image.rows; ++y) {
        auto* row = image.ptr<unsigned short>(y);
        for (int x = 0; x < image.cols; ++x)
            row[x] = static_cast<unsigned short>((x * 131 + y * 977) % 65536);
    }

    cv::Mat real, spectrum, back;
    image.convertTo(real, CV_32F);
    cv::dft(real, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::idft(spectrum, back, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    check(cv::norm(real, back, cv::NORM_INF) < 0.5, "dft and idft give the image back");

    cv::Mat flat(1024, 1024, CV_32F, cv::Scalar(7.0f)), blurred;
    cv::GaussianBlur(flat, blurred, cv::Size(0, 0), 3.0);
    check(cv::norm(blurred - 7.0f, cv::NORM_INF) < 1e-4, "a flat image stays flat under a blur");

    std::atomic<int> visited{0};
    cv::parallel_for_(cv::Range(0, 1000), [&](const cv::Range& r) { visited += r.size(); });
    check(visited == 1000, "parallel_for_ covers the whole range");

    check(cv::imwrite(argv[1], image), "imwrite writes a 16-bit PGM");
    const cv::Mat read = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    check(read.type() == CV_16UC1 && cv::norm(read, image, cv::NORM_INF) == 0,
          "imread gives the same 16-bit samples back");
    return failures == 0 ? 0 : 1;
}
EOF

step "cross-building a program against the cached OpenCV"
cmake -S "$smoke" -B "$smoke/build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >"$smoke/configure.log" 2>&1 ||
  { cat "$smoke/configure.log" >&2; exit 1; }
cmake --build "$smoke/build" >"$smoke/build.log" 2>&1 || { cat "$smoke/build.log" >&2; exit 1; }

step "running it under $(basename "$wine") ($("$wine" --version 2>/dev/null || echo wine))"
ctest --test-dir "$smoke/build" --output-on-failure -V | grep -E '^[0-9]+: |tests passed|tests failed'

# --- The project for Windows, its tests under Wine -----------------------

# Runs a command with its output in the file $1, which is shown only when
# the command fails.
quietly() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 80 "$log" >&2; return 1; }
}

# A folder of this machine as Wine's drive Z: names it.
windows_folder() {
  local unix
  unix=$(cd "$1" && pwd)
  echo "Z:${unix//\//\\}"
}

mkdir -p "$build"
win_build=$build/windows
win_install=$build/install-windows
step "cross-building sorvel for Windows in $win_build"
# The tests are discovered by running them, so Wine already runs here.
quietly "$build/windows-configure.log" \
  cmake -S "$root" -B "$win_build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" -DCMAKE_INSTALL_PREFIX="$win_install" \
    -DSORVEL_PACKAGING=ON -DSORVEL_WERROR="$werror"
quietly "$build/windows-build.log" cmake --build "$win_build" -j "$jobs"

step "running the test suites under $(basename "$wine")"
# Now and then a Wine process started among many at once stops at 0 % CPU
# with a single thread waiting on a pipe to the wineserver. A test that
# runs for 3 minutes (the slowest takes about 12 s) is stopped and run
# again, up to 3 times in all; a test that fails still fails.
ctest --test-dir "$win_build" -j "$jobs" --output-on-failure --timeout 180 \
  --repeat until-pass:3

# --- Parity with the Linux build -----------------------------------------

step "installing both builds for the parity host"
rm -rf "$win_install"
quietly "$build/windows-install.log" cmake --install "$win_build"
linux_build=$build/linux
linux_install=$build/install-linux
quietly "$build/linux-configure.log" \
  cmake -S "$root" -B "$linux_build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DSORVEL_BUILD_TESTS=OFF -DSORVEL_BUILD_BENCHMARKS=OFF -DSORVEL_BUILD_PYTHON=OFF \
    -DCMAKE_INSTALL_PREFIX="$linux_install" -DSORVEL_WERROR="$werror"
quietly "$build/linux-build.log" cmake --build "$linux_build" -j "$jobs"
rm -rf "$linux_install"
quietly "$build/linux-install.log" cmake --install "$linux_build"

parity_source=$root/tests/windows/parity
quietly "$build/parity-configure.log" \
  cmake -S "$parity_source" -B "$build/parity-linux" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$linux_install"
quietly "$build/parity-build.log" cmake --build "$build/parity-linux"
quietly "$build/parity-windows-configure.log" \
  cmake -S "$parity_source" -B "$build/parity-windows" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix;$win_install"
quietly "$build/parity-windows-build.log" cmake --build "$build/parity-windows"
# The installed libsorvel.dll, for the parity host.
WINEPATH="$WINEPATH;$(windows_folder "$win_install/bin")"

# name | sorvel-scene options | --grid | background frame | deconvolved:
# sides of small primes (mixed-radix passes), of large primes (a Rader and a
# Bluestein stage), a background to subtract, and a scene already sharp.
scenes=(
  "smooth|--width 960 --height 720 --pitch 24|40x30|no|1"
  "prime|--width 521 --height 383 --pitch 16|32x23|no|1"
  "background|--width 640 --height 480 --pitch 20|32x24|yes|1"
  "sharp|--width 320 --height 240 --pitch 16 --blur 0 --noise 0|20x15|no|0"
)

# Everything runs in one folder and names files relative to it, which reads
# the same to Linux and Windows programs.
parity=$work/parity
mkdir -p "$parity/in" "$parity/linux" "$parity/windows"
cd "$parity"
linux_scene=$linux_build/tools/scene/sorvel-scene
linux_deblur=$linux_install/bin/sorvel-deblur
linux_parity=$build/parity-linux/sorvel-parity
win_scene=$win_build/bin/sorvel-scene.exe
win_deblur=$win_install/bin/sorvel-deblur.exe
win_parity=$build/parity-windows/sorvel-parity.exe
# The tool with the exported class's options gives the class's bytes.
class_options=(--psf table --edges periodic --scale full --nsr 0.01)

step "deblurring ${#scenes[@]} scenes on both platforms"
"$linux_parity" background 640 480 in/bg.pgm
"$wine" "$win_parity" background 640 480 windows/bg.pgm
cp in/bg.pgm linux/bg.pgm
for row in "${scenes[@]}"; do
  IFS='|' read -r name options grid with_background deconvolved <<<"$row"
  read -ra options <<<"$options"
  tool_background=() parity_background=()
  if [[ $with_background == yes ]]; then
    tool_background=(--background in/bg.pgm) parity_background=(in/bg.pgm)
  fi
  "$linux_scene" "${options[@]}" "in/$name.pgm" >/dev/null
  cp "in/$name.pgm" "linux/$name-scene.pgm"
  "$wine" "$win_scene" "${options[@]}" "windows/$name-scene.pgm" >/dev/null

  "$linux_deblur" --grid "$grid" "${class_options[@]}" "${tool_background[@]}" "in/$name.pgm" \
    "linux/$name-tool.pgm"
  echo "an older result" >"windows/$name-tool.pgm"
  "$wine" "$win_deblur" --grid "$grid" "${class_options[@]}" "${tool_background[@]}" "in/$name.pgm" \
    "windows/$name-tool.pgm"

  "$linux_parity" deblur "$grid" "in/$name.pgm" "linux/$name" "${parity_background[@]}"
  "$wine" "$win_parity" deblur "$grid" "in/$name.pgm" "windows/$name" "${parity_background[@]}"
  grep -q "deconvolved $deconvolved" "linux/$name-report.txt" ||
    { echo "$name: expected 'deconvolved $deconvolved' in its report" >&2; exit 1; }
done

# Windows names pass through the ANSI code page (1252 for Wine's default
# English locale): a name it holds works, one it lacks is refused.
cp in/prime.pgm "in/é-prime.pgm"
# With the class's options, as linux/prime-tool.pgm was made.
LC_ALL=C.UTF-8 "$wine" "$win_deblur" --grid 32x23 "${class_options[@]}" "in/é-prime.pgm" \
  "windows/é-prime.pgm"
cp linux/prime-tool.pgm "linux/é-prime.pgm"
status=0
LC_ALL=C.UTF-8 "$wine" "$win_deblur" --grid 32x23 in/prime.pgm "windows/α-prime.pgm" \
  2>"$work/refusal.txt" || status=$?
if [[ $status -ne 2 ]] || ! grep -q 'ANSI code page' "$work/refusal.txt" ||
   [[ -n $(find windows -name '*-prime.pgm' ! -name 'é-prime.pgm') ]]; then
  echo "a name outside the ANSI code page was not refused (exit $status):" >&2
  cat "$work/refusal.txt" >&2
  exit 1
fi

# A batch names its outputs and makes its folder in the same code page
# (with the class's options: the scene's dots show too little of their blur
# to measure).
batch_names=("in/€-é-prime.pgm" in/prime.pgm)
cp in/prime.pgm "${batch_names[0]}"
# Older than anything written now: MinGW's std::filesystem reads file
# times to the second, and an output of the same second counts as stale.
touch -d '2000-01-01 00:00' "${batch_names[@]}"
"$linux_deblur" -q --grid 32x23 "${class_options[@]}" --output-dir "linux/batch-é€" "${batch_names[@]}"
LC_ALL=C.UTF-8 "$wine" "$win_deblur" -q --grid 32x23 "${class_options[@]}" --output-dir "windows/batch-é€" \
  "${batch_names[@]}"
# and finds them again by those names: both outputs are newer than their inputs.
LC_ALL=C.UTF-8 "$wine" "$win_deblur" --skip-existing --grid 32x23 "${class_options[@]}" \
  --output-dir "windows/batch-é€" "${batch_names[@]}" 2>"$work/skipped.txt"
grep -q '2 already up to date' "$work/skipped.txt" ||
  { echo "a batch did not find its outputs again:" >&2; cat "$work/skipped.txt" >&2; exit 1; }

# The measured PSF with tapered edges, through the tool: a chessboard of
# prime sides and a photo-like board, with the grid (and corners) that
# sorvel-scene prints for them.
measured_scenes=(
  "board|--pattern chessboard --width 521 --height 383 --pitch 24 --blur 2"
  "photo|--pattern photo --seed 3 --blur 2.5"
)
step "the measured PSF with tapered edges on ${#measured_scenes[@]} scenes"
for row in "${measured_scenes[@]}"; do
  IFS='|' read -r name options <<<"$row"
  read -ra options <<<"$options"
  read -ra placement <<<"$("$linux_scene" "${options[@]}" "in/$name.pgm")"
  cp "in/$name.pgm" "linux/$name-scene.pgm"
  "$wine" "$win_scene" "${options[@]}" "windows/$name-scene.pgm" >/dev/null
  "$linux_deblur" "${placement[@]}" --psf measured --edges tapered "in/$name.pgm" \
    "linux/$name-measured.pgm"
  "$wine" "$win_deblur" "${placement[@]}" --psf measured --edges tapered "in/$name.pgm" \
    "windows/$name-measured.pgm"
done

differ=0
# The same files on both sides, under the same names (a garbled name or a
# file left over would show here), then the same bytes in each.
if ! diff <(cd linux && find . -type f | sort) <(cd windows && find . -type f | sort); then
  echo "Linux and Windows wrote different files" >&2
  differ=1
fi
while IFS= read -r -d '' file; do
  name=${file#linux/}
  if ! cmp -s "$file" "windows/$name"; then
    echo "differs between Linux and Windows: $name" >&2
    differ=1
  fi
done < <(find linux -type f -print0)
# On each platform the tool and both interfaces agree too.
for row in "${scenes[@]}"; do
  name=${row%%|*}
  for platform in linux windows; do
    for file in "$platform/$name-deblur.pgm" "$platform/$name-class.pgm"; do
      cmp -s "$platform/$name-tool.pgm" "$file" ||
        { echo "differs from $platform/$name-tool.pgm: $file" >&2; differ=1; }
    done
  done
done
[[ $differ -eq 0 ]] || exit 1
echo "$(find linux -type f | wc -l) files, each the same bytes from Linux and from Windows:"
(cd linux && find . -type f | sed 's|^\./||' | sort | paste -sd ' ')

# --- The zip -------------------------------------------------------------

step "packing the Windows build with cpack -G ZIP"
zip_dir=$build/zip
rm -rf "$zip_dir"
quietly "$build/cpack.log" cpack -G ZIP -B "$zip_dir" --config "$win_build/CPackConfig.cmake"
zip_name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$win_build/CPackConfig.cmake")
zip=$zip_dir/$zip_name.zip
[[ -f $zip ]] || { echo "cpack made no $zip" >&2; exit 1; }
unpacked=$work/unpacked
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
zip_root=$unpacked/$zip_name
echo "$zip ($(du -k "$zip" | cut -f1) kB) holds:"
(cd "$zip_root" && find . -type f | sed 's|^\./||' | sort | paste -sd ' ')

# Exactly the library, its headers, CMake package, sorvel.pc and tools, the
# DLLs they load, the development files of the OpenCV it carries and the
# licences: no test, nothing for Linux.
expected=(LICENSE bin/libsorvel.dll lib/libsorvel.dll.a bin/sorvel-deblur.exe
          bin/sorvel-scene.exe bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll
          bin/libwinpthread-1.dll licenses/opencv/LICENSE lib/pkgconfig/sorvel.pc)
for module in core imgproc imgcodecs; do
  dll=("$prefix"/bin/libopencv_"$module"[0-9]*.dll)
  expected+=("bin/${dll[0]##*/}" "lib/${dll[0]##*/}.a")
done
while IFS= read -r file; do expected+=("$file"); done < <(
  cd "$prefix" && find include/opencv4 lib/cmake/opencv4 -type f)
for file in sorvelConfig sorvelConfigVersion sorvelTargets sorvelTargets-release; do
  expected+=("lib/cmake/sorvel/$file.cmake")
done
while IFS= read -r file; do expected+=("include/$file"); done < <(
  cd "$root/include" && find sorvel -type f
  cd "$root/platform/ostreldata/include" && find ostrel -type f)
if ! diff <(printf '%s\n' "${expected[@]}" | sort) \
          <(cd "$zip_root" && find . -type f ! -path './licenses/*' -o -path ./licenses/opencv/LICENSE |
            sed 's|^\./||' | sort); then
  echo "the zip does not hold what it should (< expected, > in the zip)" >&2
  exit 1
fi

# Its programs run on its own DLLs alone: no WINEPATH, and a folder of
# nothing else. (The build's programs, without WINEPATH, do not start.)
if env -u WINEPATH "$wine" "$win_build/bin/sorvel-deblur.exe" --help >/dev/null 2>&1; then
  echo "a program of the build ran without its DLLs on WINEPATH: the next check proves nothing" >&2
  exit 1
fi
step "deblurring with the unpacked zip's tool, and with the Linux tool"
mkdir -p "$work/zip-run/linux" "$work/zip-run/windows"
cd "$work/zip-run"
scene_options=(--width 521 --height 383 --pitch 16)
env -u WINEPATH "$wine" "$zip_root/bin/sorvel-scene.exe" "${scene_options[@]}" scene.pgm >/dev/null
"$linux_scene" "${scene_options[@]}" linux/scene.pgm >/dev/null
env -u WINEPATH "$wine" "$zip_root/bin/sorvel-deblur.exe" --grid 32x23 "${class_options[@]}" \
  scene.pgm windows/tool.pgm
"$linux_deblur" --grid 32x23 "${class_options[@]}" scene.pgm linux/tool.pgm
cp scene.pgm windows/scene.pgm

# A host built against the unpacked CMake package alone (it brings the
# OpenCV it was built with) runs on the zip's DLLs.
step "building a host against the unpacked zip"
zip_host=$work/zip-host
quietly "$build/zip-host-configure.log" \
  cmake -S "$parity_source" -B "$zip_host" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$zip_root"
for entry in "sorvel_DIR sorvel" "OpenCV_DIR opencv4"; do
  read -r variable package <<<"$entry"
  found=$(sed -n "s/^$variable:PATH=//p" "$zip_host/CMakeCache.txt")
  [[ $found == "$zip_root/lib/cmake/$package" ]] ||
    { echo "the host found $package in ${found:-no folder}, not in the zip" >&2; exit 1; }
done
quietly "$build/zip-host-build.log" cmake --build "$zip_host"
WINEPATH=$(windows_folder "$zip_root/bin") "$wine" "$zip_host/sorvel-parity.exe" \
  deblur 32x23 scene.pgm windows/host
"$linux_parity" deblur 32x23 scene.pgm linux/host

for file in linux/*; do
  cmp "$file" "windows/${file#linux/}" ||
    { echo "the zip's programs differ from Linux: ${file#linux/}" >&2; exit 1; }
done
cmp windows/tool.pgm windows/host-deblur.pgm
echo "the unpacked zip's tools and a host built against it give the Linux bytes:" \
  "$(cd linux && printf '%s ' *)"

# An MSYS2 user's host: compiled and linked with the flags of the zip's
# sorvel.pc, and no other .pc, then run on the zip's DLLs.
step "building a host with pkg-config and the zip's sorvel.pc"
read -ra pc_flags <<<"$(PKG_CONFIG_LIBDIR="$zip_root/lib/pkgconfig" pkg-config --cflags --libs sorvel)"
echo "pkg-config --cflags --libs sorvel: ${pc_flags[*]}"
quietly "$build/zip-pkg-config-host.log" \
  "$cxx" -std=c++17 -O2 "$root/tests/package/consumer/main.cpp" -o "$work/pkg-config-host.exe" \
    "${pc_flags[@]}"
WINEPATH=$(windows_folder "$zip_root/bin") "$wine" "$work/pkg-config-host.exe"
cd "$root"
step "done"
