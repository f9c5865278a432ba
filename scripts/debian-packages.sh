# shellcheck shell=bash disable=SC2034 # sourced: the lists are used by the scripts
# The Debian 12 packages the scripts install, by what needs them; sourced
# by each script, which passes install-deps.sh the lists it needs and no
# more. The README's set-up table lists them too.

# The library, its tools and the demo: a compiler, CMake and OpenCV, and
# TBB for the library's parallel loops (libopencv-dev brings it too).
build_packages=(g++ cmake make libopencv-dev libtbb-dev)

# The Python module's build, against Debian's own interpreter.
python_packages=(pybind11-dev python3-dev python3-numpy)

# What the test command builds and runs besides: GoogleTest, Google
# Benchmark (the benchmarks build with the tests), pkg-config (the package
# tests' host), groff (the manual pages' check), pytest, mypy, and pip,
# venv, setuptools, wheel and build (the Python package's tests).
test_packages=(libgtest-dev libbenchmark-dev pkg-config groff-base python3-pytest mypy
               python3-venv python3-pip python3-setuptools python3-wheel python3-build)

# The Dask example's test: dask.distributed and OpenCV's Python module.
dask_packages=(python3-distributed python3-opencv)

# The Debian packages' build and checks: lintian, dpkg's tools, gzip for
# the manual pages and changelogs, git for the default maintainer.
packaging_packages=(lintian dpkg-dev gzip git)

# The evaluations (scripts/evaluate.sh): Debian's test images, natural
# photographs and the dot-grid photographs they are judged on; Google
# Benchmark, as the evaluations build with the benchmarks.
evaluation_packages=(visp-images-data libbenchmark-dev)

# The benchmark's peers (bench/peer_fftw.cpp, bench/peer_scipy.py): FFTW in
# single precision with its threads, and scipy.
peer_packages=(libfftw3-dev python3-scipy)
