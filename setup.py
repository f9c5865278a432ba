"""The package sorvel's build (see pyproject.toml): its Python files as they
are, and its extension sorvel._sorvel built with CMake, the library linked
in statically, against the interpreter that runs the build."""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project():
    """The version and description of CMakeLists.txt's project() line, the
    ones the C++ library has."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r'project\(sorvel\s+VERSION\s+(\S+)\s+DESCRIPTION\s+"([^"]*)"', text)
    if not found:
        raise RuntimeError("CMakeLists.txt has no project(sorvel VERSION ... DESCRIPTION ...)")
    return found.group(1), found.group(2)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project with the module alone and builds it into the
    folder where setuptools expects the extension."""

    def build_extension(self, ext):
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DSORVEL_BUILD_TESTS=OFF", "-DSORVEL_BUILD_TOOLS=OFF",
                        "-DSORVEL_BUILD_BENCHMARKS=OFF", "-DSORVEL_INSTALL=OFF",
                        "-DSORVEL_BUILD_SHARED=OFF", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
                        "-DSORVEL_BUILD_PYTHON=ON", "-DSORVEL_PYTHON_REQUIRED=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}",
                        f"-DSORVEL_PYTHON_PACKAGE_DIR={package}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "sorvel_python",
                        "--parallel", str(os.cpu_count() or 2)], check=True)


version, description = project()
setup(
    version=version,
    description=description,
    ext_modules=[CMakeExtension("sorvel._sorvel")],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the project's CMake folders (build/, build-*/), not in them.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
