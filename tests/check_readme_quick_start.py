"""Runs the commands of the README's quick start, with the built tools on
PATH, in a folder of its own, and compares the lines they print with the
lines the README shows: the same words in the same order, the figures
within a tenth (a call's time is not compared). Then the README's first
command runs as typed there.

    check_readme_quick_start.py README.md TOOL_FOLDER...
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

NUMBER = re.compile(r"-?\d+(?:\.\d+)?")


def section(text, heading):
    start = text.index("\n" + heading + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def indented(text):
    return [line[4:] for line in text.splitlines() if line.startswith("    ")]


def shown_and_run(shown, printed):
    """The problems of the printed lines against the shown ones."""
    if len(shown) != len(printed):
        return [f"the README shows {len(shown)} lines, the commands printed {len(printed)}"]
    problems = []
    for want, got in zip(shown, printed):
        if NUMBER.sub("#", want) != NUMBER.sub("#", got):
            problems.append(f"the words differ:\n  README: {want}\n  run:    {got}")
            continue
        timed = re.search(r" in (\d+(?:\.\d+)?) s$", want)
        pairs = list(zip(NUMBER.findall(want), NUMBER.findall(got)))
        if timed:
            pairs = pairs[:-1]
        for a, b in pairs:
            if abs(float(a) - float(b)) > max(0.1 * abs(float(a)), 0.06):
                problems.append(f"{a} in the README is {b} in the run:\n  {got}")
    return problems


def main():
    readme_path, folders = sys.argv[1], [os.path.abspath(f) for f in sys.argv[2:]]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    quick = indented(section(readme, "## Quick start"))
    commands = [line for line in quick if line.startswith(("sorvel-scene ", "sorvel-deblur "))]
    shown = [line for line in quick if line.startswith("photo.png: ")]
    first = next(line for line in indented(readme) if line.startswith("sorvel-deblur "))
    if not commands or not shown:
        sys.exit("the README's quick start shows no sorvel- commands or no lines they print")
    env = dict(os.environ, PATH=os.pathsep.join(folders + [os.environ.get("PATH", "")]))
    printed = []
    with tempfile.TemporaryDirectory() as folder:
        for command in commands + [first]:
            run = subprocess.run(shlex.split(command), cwd=folder, env=env, capture_output=True,
                                 text=True, check=False)
            if run.returncode != 0:
                sys.exit(f"'{command}' failed ({run.returncode}): {run.stderr.strip()}")
            if command != first:
                printed += [line for line in run.stdout.splitlines() if line.startswith("photo.png: ")]
    problems = shown_and_run(shown, printed)
    if problems:
        sys.exit("README.md's quick start does not match a run:\n" + "\n".join(problems))
    print(f"{len(commands)} commands and the README's first, {len(shown)} lines as shown")


if __name__ == "__main__":
    main()
