import difflib

import pytest


def pytest_addoption(parser):
    parser.addoption("--update-golden", action="store_true", default=False,
                     help="rewrite the expected scripts under tests/golden* from the compiler")


@pytest.fixture
def matches_reference(request):
    """Compare a whole script with its reference file, line by line; with --update-golden,
    write the script as the new reference first."""

    def check(script, ref):
        if request.config.getoption("--update-golden"):
            ref.write_text(script + "\n", encoding="utf-8")
        want = ref.read_text(encoding="utf-8")
        if want.endswith("\n"):
            want = want[:-1]
        diff = "\n".join(difflib.unified_diff(want.splitlines(), script.splitlines(),
                                              "expected", "compiled", lineterm=""))
        assert script == want, diff

    return check
