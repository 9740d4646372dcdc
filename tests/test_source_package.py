"""What the source distribution carries: the sources and the tests, not the fuzzing corpus
(thousands of inputs that only CI and developers replay)."""

import tarfile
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
    assert not [m for m in members if m.startswith("fuzz/corpus")]
