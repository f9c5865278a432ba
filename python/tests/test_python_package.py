"""The Python package built the way pyproject.toml says, from a copy of the
source tree, offline, with Debian's own setuptools, pip and build:
`pip install --no-build-isolation .` in a virtual environment that sees the
system's packages, and `python3 -m build --no-isolation`."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from documented_examples import write_examples

SOURCE = pathlib.Path(os.environ["SORVEL_SOURCE_DIR"])
VERSION = os.environ["SORVEL_VERSION"]


def source_copy(folder):
    """The source tree as a clone has it: without build folders and the
    package metadata a build leaves."""
    def ignored(directory, names):
        top = pathlib.Path(directory) == SOURCE
        return [n for n in names if n in (".git", "__pycache__") or n.endswith(".egg-info")
                or (top and (n == "build" or n.startswith("build-")))]
    shutil.copytree(SOURCE, folder, ignore=ignored)
    return folder


def run(*command, cwd, timeout=900):
    # Nothing of the build tree: the package under test is the one installed.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    done = subprocess.run(list(map(str, command)), cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=timeout)
    assert done.returncode == 0, f"{command}:\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """A virtual environment with the package pip built from the source."""
    root = tmp_path_factory.mktemp("pip")
    source = source_copy(root / "sorvel")
    run(sys.executable, "-m", "venv", "--system-site-packages", root / "venv", cwd=root)
    python = root / "venv" / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", ".", cwd=source)
    return python, root


def test_pip_installs_the_package_with_its_version_and_metadata(installed):
    python, root = installed
    out = run(python, "-c", "import importlib.metadata as m, sorvel; "
              "print(sorvel.__version__, m.version('sorvel'), sorvel.__file__)", cwd=root)
    version, metadata, where = out.split()
    assert version == metadata == VERSION
    assert str(root / "venv") in where
    package = pathlib.Path(where).parent
    assert {"py.typed", "_sorvel.pyi", "__init__.py"} <= {p.name for p in package.iterdir()}


def test_the_installed_package_types_the_documented_examples(installed):
    python, root = installed
    files = write_examples(SOURCE, root)
    # No MYPYPATH: mypy finds the installed package by its py.typed.
    run(python, "-m", "mypy", "--strict", "--cache-dir", root / ".mypy_cache", *files, cwd=root)


def test_build_makes_an_sdist_and_a_wheel_of_the_package(tmp_path):
    source = source_copy(tmp_path / "sorvel")
    run(sys.executable, "-m", "build", "--no-isolation", "--outdir", tmp_path / "dist", ".",
        cwd=source)
    sdist = tmp_path / "dist" / f"sorvel-{VERSION}.tar.gz"
    wheels = list((tmp_path / "dist").glob(f"sorvel-{VERSION}-*.whl"))
    assert sdist.is_file() and len(wheels) == 1, list((tmp_path / "dist").iterdir())
    names = zipfile.ZipFile(wheels[0]).namelist()
    for name in ("sorvel/__init__.py", "sorvel/_sorvel.pyi", "sorvel/py.typed",
                 f"sorvel-{VERSION}.dist-info/METADATA"):
        assert name in names, names
    assert any(re.fullmatch(r"sorvel/_sorvel\.cpython-.*\.so", n) for n in names), names
