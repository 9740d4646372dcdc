"""The access plans only make the sparse back end faster: with them switched off
(PEMRIX_ACCESS_PLANS=off) every indexed name takes the general path, and each model must
give the same script byte for byte, or be refused with the same text.

The models: the examples, the files under tests/, the end-to-end tables, random models of
the supported language and the benchmark instances at 1e4 nonzeros.
"""

import pytest

from tests import test_scripts_unchanged as recorded
from tests.end_to_end_support import compile_script
from tests.random_models import random_model

SWITCH = "PEMRIX_ACCESS_PLANS"


def _table_cases():
    import tests.test_end_to_end_logical as logical
    import tests.test_end_to_end_models as models

    for table in (models.BOUND_CASES, models.EXPRESSION_CASES, models.STRICT_CASES):
        for row in table:
            yield row[0], row[1], None
    for row in models.DATA_FORM_CASES:
        yield row[0], row[1], row[2]
    for row in logical.CASES:
        yield row[0], row[1], None


def _random_cases():
    from tests.test_end_to_end_random import random_case, random_integer_program, random_network

    for seed in range(60):
        model = random_model(seed)
        yield f"random-{seed}", model.text, model.dat
    for seed in range(20):
        yield (f"random-lp-{seed}", *random_case(seed)[:2])
        network = random_network(seed)
        if network is not None:
            yield (f"random-network-{seed}", *network[:2])
        yield f"random-ip-{seed}", random_integer_program(seed)[0], None


# The recorded scripts' models (files, end-to-end models, benchmark models at 1e4) and more.
CASES = [*recorded.CASES, *_table_cases(), *_random_cases()]


def _compile(model, data):
    """The script, or the refusal's type and text."""
    try:
        return compile_script(model, data)
    except Exception as exc:  # noqa: BLE001 - the refusal itself is compared
        return f"{type(exc).__name__}: {exc}"


def _both(monkeypatch, model, data):
    monkeypatch.delenv(SWITCH, raising=False)
    planned = _compile(model, data)
    monkeypatch.setenv(SWITCH, "off")
    general = _compile(model, data)
    return planned, general


@pytest.mark.parametrize("name, model, data", CASES, ids=[c[0] for c in CASES])
def test_plans_off_gives_the_same_script(monkeypatch, name, model, data):
    planned, general = _both(monkeypatch, model, data)
    assert planned == general
