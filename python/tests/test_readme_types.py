"""The README's Python examples and the package itself type-check with
mypy --strict against the package's annotations and stubs."""
import os
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(os.environ["SORVEL_README"])
PACKAGE = pathlib.Path(os.environ["SORVEL_PYTHON_PACKAGE"])  # the built sorvel/


def readme_examples():
    return re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


def mypy(*paths, cwd, search_path=None):
    env = dict(os.environ, MYPYPATH=str(search_path or ""))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                           "--cache-dir", str(cwd / ".mypy_cache"), *map(str, paths)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


def write_examples(folder):
    examples = readme_examples()
    assert examples, f"no ```python examples in {README}"
    files = []
    for i, code in enumerate(examples):
        files.append(folder / f"readme_example_{i}.py")
        files[-1].write_text(code, encoding="utf-8")
    return files


def test_the_readme_examples_pass_mypy_strict(tmp_path):
    run = mypy(*write_examples(tmp_path), cwd=tmp_path, search_path=PACKAGE.parent)
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_package_passes_mypy_strict(tmp_path):
    run = mypy(PACKAGE, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
