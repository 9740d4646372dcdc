"""The C++ sources follow the checked-in .clang-format."""

import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def cpp_sources():
    return sorted(p for base in ("pemrix", "tests/native") for ext in ("*.cpp", "*.hpp")
                  for p in (ROOT / base).rglob(ext))


def test_cpp_sources_are_clang_formatted():
    exe = shutil.which("clang-format")
    if exe is None:
        pytest.skip("clang-format is not installed")
    files = cpp_sources()
    if not files:
        pytest.skip("no C++ sources beside the tests (installed package only)")
    proc = subprocess.run([exe, "--dry-run", "--Werror", *map(str, files)],
                          capture_output=True, text=True, cwd=ROOT)
    assert proc.returncode == 0, proc.stderr[-4000:]
