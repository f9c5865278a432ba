"""The Python examples of the README and docs/python.md, and the package
itself, type-check with mypy --strict against the package's annotations
and stubs."""
import os
import pathlib
import subprocess
import sys

from documented_examples import write_examples

SOURCE = pathlib.Path(os.environ["SORVEL_SOURCE_DIR"])
PACKAGE = pathlib.Path(os.environ["SORVEL_PYTHON_PACKAGE"])  # the built sorvel/


def mypy(*paths, cwd, search_path=None):
    env = dict(os.environ, MYPYPATH=str(search_path or ""))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                           "--cache-dir", str(cwd / ".mypy_cache"), *map(str, paths)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


def test_the_documented_examples_pass_mypy_strict(tmp_path):
    run = mypy(*write_examples(SOURCE, tmp_path), cwd=tmp_path, search_path=PACKAGE.parent)
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_package_passes_mypy_strict(tmp_path):
    run = mypy(PACKAGE, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
