"""Runs the commands the README and docs/ show, so that each does what it says.

    python3 scripts/doc_commands.py BUILD_DIR

Each page's code blocks (lines indented by four spaces) are read in order.
A block of `$ COMMAND` lines is a session: each command's output must be the
lines shown under it (a run's time, `0.03 s`, may differ). In any other
block every line is a command. ulvtool and ulvbatch commands run, with the
build's tools first on PATH, in a made-up game folder of the page's own:
`game/HOUSE.MOD` and the sample's textures in `game/textures`, and under
`game/models` a few more models, one of them broken where the page shows it. Commands of the
project's scripts must be run by the test command, which CI runs; anything
else a page shows must be listed below with the script that runs it.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = ["README.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(ROOT, "docs"))
    if name.endswith(".md"))

# Lines shown that are not commands to run here, and what runs them instead.
SHOWN = {
    "ulvtool filename [output filename]": "the usage line, which cli_test checks",
    "cmake -S . -B build/rel && cmake --build build/rel -j2": "scripts/package.sh",
    "cmake --install build/rel --prefix /opt/ulvtool": "scripts/package.sh",
    "find_package(ulvtool REQUIRED)": "tests/consumer, built by scripts/package.sh",
    "target_link_libraries(mytool PRIVATE ulvtool::ulvtool)":
        "tests/consumer, built by scripts/package.sh",
    "cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "
    "-DULVTOOL_TESTS=ON": "scripts/windows.sh",
    "cmake --build build/win -j2 && ctest --test-dir build/win": "scripts/windows.sh",
}


def blocks(text):
    """The code blocks of a page, each a list of lines without the indent."""
    found, current, previous = [], None, ""
    for line in text.split("\n"):
        if line.startswith("    ") and (current is not None or previous.strip() == ""):
            if current is None:
                current = []
                found.append(current)
            current.append(line[4:])
        else:
            current = None
        previous = line
    return found


def run_by_ci(script):
    """Whether the test command runs `script`, itself or through a script it runs."""
    seen, todo = set(), ["scripts/test.sh"]
    while todo:
        path = todo.pop()
        if path in seen or not os.path.exists(os.path.join(ROOT, path)):
            continue
        seen.add(path)
        with open(os.path.join(ROOT, path)) as file:
            text = file.read()
        todo += re.findall(r"\b((?:scripts|bench|blender)/[\w./-]+\.(?:sh|py))", text)
    return script in seen


def game(folder, broken):
    """The made-up game folder: models in it, textures beside, and a broken
    model where the page shows one."""
    sample = os.path.join(ROOT, "examples", "sample.mod")
    textures = [name for name in os.listdir(os.path.join(ROOT, "examples"))
                if name.lower().endswith(".bmp")]
    os.makedirs(os.path.join(folder, "game", "textures"))
    shutil.copy(sample, os.path.join(folder, "game", "HOUSE.MOD"))
    for name in textures:
        shutil.copy(os.path.join(ROOT, "examples", name),
                    os.path.join(folder, "game", "textures", name))
    models = os.path.join(folder, "game", "models")
    for name in ["TOWER.MOD", "Characters/KNIGHT.MOD", "props/CHAIR.MOD", "props/table.mod"]:
        os.makedirs(os.path.dirname(os.path.join(models, name)), exist_ok=True)
        shutil.copy(sample, os.path.join(models, name))
    if broken:
        with open(sample, "rb") as file:
            head = file.read(100)
        with open(os.path.join(models, "Characters", "broken.mod"), "wb") as file:
            file.write(head)


def same_output(shown, got):
    def plain(lines):
        return [re.sub(r"\b\d+(\.\d+)? s$", "T s", line.rstrip()) for line in lines]
    return plain(shown) == plain(got.rstrip("\n").split("\n") if got.strip() else [])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    environment = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""))
    failures = []
    for page in PAGES:
        with open(os.path.join(ROOT, page)) as file:
            text = file.read()
        work = tempfile.mkdtemp(prefix="ulvtool-docs.")
        env = dict(environment)  # a page's `export` lines hold for its later commands
        try:
            game(work, "broken.mod" in text)
            status = 0
            for block in blocks(text):
                session = any(line.startswith("$ ") for line in block)
                steps = []  # (command, output shown or None)
                for line in block:
                    if session and line.startswith("$ "):
                        steps.append((line[2:], []))
                    elif session and steps:
                        steps[-1][1].append(line)
                    elif not session and line.strip():
                        steps.append((line, None))
                for command, shown in steps:
                    command = re.sub(r"\s+#.*$", "", command).strip()
                    words = shlex.split(command) if command else []
                    while words and re.match(r"^\w+=", words[0]):
                        words = words[1:]
                    where = "%s: %s" % (page, command)
                    if command in SHOWN:
                        continue
                    if command == "echo $?":
                        got = "%d\n" % status
                    elif words[:1] == ["export"]:
                        for word in words[1:]:
                            name, _, value = word.partition("=")
                            env[name] = value
                        got = ""
                    elif words and (words[0] in ("ulvtool", "ulvbatch", "find")):
                        done = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                              text=True)
                        status, got = done.returncode, done.stdout
                        if shown is None and status != 0:
                            failures.append("%s: status %d\n%s" % (where, status, got))
                    elif words[:1] == ["bash"] and len(words) > 1:
                        if not run_by_ci(words[1]):
                            failures.append(where + ": not run by scripts/test.sh")
                        continue
                    else:
                        failures.append(where + ": neither run here nor listed as shown")
                        continue
                    if shown is not None and not same_output(shown, got):
                        failures.append("%s: printed\n%s\nnot\n%s"
                                        % (where, got.rstrip(), "\n".join(shown)))
        finally:
            shutil.rmtree(work)
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("The commands of %d pages run as they say" % len(PAGES))


if __name__ == "__main__":
    main()
