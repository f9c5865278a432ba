"""The ```python examples of the README and docs/python.md, for the tests
that type-check them."""
import pathlib
import re

PAGES = ("README.md", "docs/python.md")


def write_examples(source, folder):
    """Writes each example of the pages under `source` as a file in
    `folder`; returns the files."""
    files = []
    for page in PAGES:
        text = (pathlib.Path(source) / page).read_text(encoding="utf-8")
        for code in re.findall(r"```python\n(.*?)```", text, re.S):
            files.append(pathlib.Path(folder) / f"example_{len(files)}.py")
            files[-1].write_text(code, encoding="utf-8")
    assert files, f"no ```python examples in {PAGES}"
    return files
