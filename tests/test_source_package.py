"""What the source distribution carries: the sources and the tests, not the fuzzing corpus
(thousands of inputs that only CI and developers replay). And what the README's set-up
installs to build it."""

import re
import tarfile
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


def test_source_package_leaves_the_fuzz_corpus_out(tmp_path, monkeypatch):
    build = pytest.importorskip("scikit_build_core.build")
    if not (ROOT / "pyproject.toml").exists():
        pytest.skip("no source tree beside the tests")
    monkeypatch.chdir(ROOT)
    name = build.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as sdist:
        members = [m.split("/", 1)[1] for m in sdist.getnames() if "/" in m]
    assert "pemrix/matrix_lowering/generator.cpp" in members
    assert "fuzz/ci.sh" in members
    # The scripts' runtime is built from its Python source: both travel in the sdist.
    assert {"tools/embed_runtime.py", "pemrix/_proof/highs.py"} <= set(members)
    assert not [m for m in members if m.startswith("fuzz/corpus")]


def test_readme_setup_installs_the_build_tools_that_pyproject_pins():
    # Built without isolation, pip never reads build-system.requires: the tools that the
    # README's commands install are what the build gets, and a version bumped in one place
    # only would build the package against another.
    if not (ROOT / "pyproject.toml").exists() or not (ROOT / "README.md").exists():
        pytest.skip("no source tree beside the tests")
    with open(ROOT / "pyproject.toml", "rb") as f:
        pinned = tomllib.load(f)["build-system"]["requires"]
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    commands = [block for block in re.findall(r"```sh\n(.*?)```", readme, re.S)
                if "--no-build-isolation" in block]
    assert len(commands) == 2  # install and solve; install with the test extra and test
    for command in commands:
        steps = [step.strip() for step in command.split("&&")]
        assert steps[:2] == ["python3 -m venv venv", ". venv/bin/activate"]
        assert steps[2].split()[:2] == ["pip", "install"]
        assert sorted(steps[2].split()[2:]) == sorted(pinned)
        assert steps[3].startswith("pip install --no-build-isolation ")
