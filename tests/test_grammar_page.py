"""The grammar page that people and language models write models from tells the truth:
every model on it compiles and solves, its data blocks fit their models, and the words and
limits it states are the compiler's own."""

import re
from importlib.resources import files

import pytest

from tests.end_to_end_support import compile_script, run_script

opl = pytest.importorskip("pemrix.opl_parser")

PAGE = (files("pemrix") / "grammars" / "Pemrix grammar.md").read_text(encoding="utf-8")
BLOCKS = re.findall(r"^```(\w*)\n(.*?)^```$", PAGE, flags=re.M | re.S)


def models_with_data():
    """Each opl block with the dat block that follows it (or None)."""
    out = []
    for k, (lang, text) in enumerate(BLOCKS):
        if lang == "opl":
            data = BLOCKS[k + 1][1] if k + 1 < len(BLOCKS) and BLOCKS[k + 1][0] == "dat" else None
            out.append((text, data))
    return out


def test_every_code_block_is_a_model_or_the_data_of_the_model_before_it():
    assert len(BLOCKS) >= 10
    for k, (lang, _text) in enumerate(BLOCKS):
        assert lang in ("opl", "dat"), f"block {k} has no opl/dat tag"
        if lang == "dat":
            assert k > 0 and BLOCKS[k - 1][0] == "opl", f"data block {k} follows no model"


@pytest.mark.parametrize("model, data", models_with_data(),
                         ids=[f"block-{k}" for k in range(len(models_with_data()))])
def test_every_model_on_the_page_compiles_and_solves(model, data):
    result = run_script(compile_script(model, data))
    assert result["status"] == "OPTIMAL", (model, result)


def test_the_reserved_words_on_the_page_are_the_parsers():
    listed = PAGE.split("Reserved words cannot be declared as names", 1)[1]
    words = re.search(r"`([^`]+)`", listed.replace("\n  ", " ")).group(1).split()
    assert words == list(opl.RESERVED_WORDS)


@pytest.mark.parametrize("stated", [
    "nest at most\n  500 levels deep", "at most 1000 operators deep",
    "`/` is always real division", "Strict comparisons `<` and `>` need integer sides",
    "Positional data follows the order of the index set", "A key left out is an error",
    '`x_1` beside `x[1]`', "`flow[('a', 'b', 10)]`", "`Flow_k1_('A', 'C', 4, 20)`",
    "This list is a selection",
])
def test_the_page_states_what_holds(stated):
    assert stated in PAGE
