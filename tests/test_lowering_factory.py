"""The factory SciPyCodeGenerator: mode check, forwarding, exports, import failures."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import pemrix

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(pemrix.__file__)))


def run_with_stand_in(body, define_class=True):
    """Runs `body` in a fresh interpreter where pemrix.matrix_lowering is a stand-in module
    whose generator records its arguments; returns what `body` prints as JSON."""
    prelude = f"""
        import json, sys, types
        import pemrix.lowering_base as lb
        fake = types.ModuleType("pemrix.matrix_lowering")
        class SciPyCSCCodeGenerator(lb.SciPyCodeGeneratorBase):
            def __init__(self, *args, **kwargs):
                self.call = [repr(a) for a in args], sorted(kwargs)
        if {define_class!r}:
            fake.SciPyCSCCodeGenerator = SciPyCSCCodeGenerator
        sys.modules["pemrix.matrix_lowering"] = fake
    """
    code = textwrap.dedent(prelude) + textwrap.dedent(body)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([PACKAGE_ROOT, os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         cwd=os.path.dirname(PACKAGE_ROOT))
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def test_factory_forwards_ast_and_data_by_position():
    got = run_with_stand_in("""
        from pemrix.lowering_factory import SciPyCodeGenerator
        calls = []
        for args, kwargs in [(({"a": 1}, {"d": 2}), {}), (({"a": 1},), {}),
                             (({"a": 1}, None, "csc"), {}), ((), {"ast": {"a": 1}, "mode": "csc"})]:
            g = SciPyCodeGenerator(*args, **kwargs)
            calls.append([type(g).__name__, isinstance(g, SciPyCodeGenerator)] + list(g.call))
        print(json.dumps(calls))
    """)
    assert got == [
        ["SciPyCSCCodeGenerator", False, ["{'a': 1}", "{'d': 2}"], []],
        ["SciPyCSCCodeGenerator", False, ["{'a': 1}", "None"], []],
        ["SciPyCSCCodeGenerator", False, ["{'a': 1}", "None"], []],
        ["SciPyCSCCodeGenerator", False, ["{'a': 1}", "None"], []],
    ]


def test_unknown_modes_are_refused_before_any_generator_is_built():
    got = run_with_stand_in("""
        from pemrix.lowering_factory import SciPyCodeGenerator
        built = []
        SciPyCSCCodeGenerator.__init__ = lambda self, *a: built.append(a)
        out = []
        for mode in ["csr", "CSC", " csc", None, 3, ("csc",), b"csc"]:
            try:
                SciPyCodeGenerator({}, {}, mode)
                out.append("accepted")
            except ValueError as e:
                out.append(str(e))
        print(json.dumps([out, len(built)]))
    """)
    assert got == [["Unknown mode: csr", "Unknown mode: CSC", "Unknown mode:  csc",
                    "Unknown mode: None", "Unknown mode: 3", "Unknown mode: ('csc',)",
                    "Unknown mode: b'csc'"], 0]


def test_module_exports_logger_and_wrong_calls():
    got = run_with_stand_in("""
        import logging
        import pemrix.lowering_factory as f
        import pemrix.fault_notes, pemrix.lowering_base
        ns = {}
        exec("from pemrix.lowering_factory import *", ns)
        errors = []
        for args, kwargs in [((), {}), (({}, {}, "csc", 4), {}), (({},), {"bogus": 1})]:
            try:
                f.SciPyCodeGenerator(*args, **kwargs)
            except TypeError:
                errors.append("TypeError")
        print(json.dumps({
            "all": f.__all__,
            "star": sorted(k for k in ns if k != "__builtins__"),
            "logger": f.logger is logging.getLogger("pemrix.lowering_factory"),
            "same": [f.SemanticError is pemrix.fault_notes.SemanticError,
                     f.SciPyCodeGeneratorBase is pemrix.lowering_base.SciPyCodeGeneratorBase,
                     f.SciPyCSCCodeGenerator is SciPyCSCCodeGenerator],
            "doc": f.SciPyCodeGenerator.__doc__,
            "module": f.SciPyCodeGenerator.__module__,
            "errors": errors,
        }))
    """)
    assert got == {
        "all": ["SciPyCodeGenerator", "SciPyCSCCodeGenerator", "SciPyCodeGeneratorBase", "SemanticError"],
        "star": ["SciPyCSCCodeGenerator", "SciPyCodeGenerator", "SciPyCodeGeneratorBase", "SemanticError"],
        "logger": True,
        "same": [True, True, True],
        "doc": None,
        "module": "pemrix.lowering_factory",
        "errors": ["TypeError", "TypeError", "TypeError"],
    }


def test_generator_errors_reach_the_caller_unchanged():
    got = run_with_stand_in("""
        from pemrix.lowering_factory import SciPyCodeGenerator
        def refuse(self, ast, data_dict=None, logger=None):
            raise TypeError("ast must be dict")
        SciPyCSCCodeGenerator.__init__ = refuse
        try:
            SciPyCodeGenerator([], None)
        except TypeError as e:
            print(json.dumps(str(e)))
    """)
    assert got == "ast must be dict"


def test_missing_back_end_class_fails_the_import():
    got = run_with_stand_in("""
        try:
            import pemrix.lowering_factory
            print(json.dumps("imported"))
        except ImportError as e:
            print(json.dumps(repr(e.__cause__ or e)))
    """, define_class=False)
    assert "cannot import name 'SciPyCSCCodeGenerator'" in got


# ---------------------------------------------------------------- with the real back end

AST = {"declarations": [{"type": "parameter_inline", "name": "k", "value": 2}],
       "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
       "constraints": []}


@pytest.fixture(scope="module")
def real():
    import pemrix.lowering_factory as f
    import pemrix.matrix_lowering as ml

    return f, ml


def test_returns_the_sparse_back_end(real):
    f, ml = real
    data = {"cap": [1, 2]}
    for g in (f.SciPyCodeGenerator(AST, data), f.SciPyCodeGenerator(AST, data, mode="csc")):
        assert type(g) is ml.SciPyCSCCodeGenerator
        assert isinstance(g, f.SciPyCodeGeneratorBase)
        assert g.data_dict == {"cap": [1, 2], "k": 2}
    assert data == {"cap": [1, 2]}  # the caller's mapping gains no keys
    assert f.SciPyCodeGenerator(AST).data_dict == {"k": 2}


def test_real_modes_and_argument_checks(real):
    f, _ = real
    with pytest.raises(ValueError, match="^Unknown mode: csr$"):
        f.SciPyCodeGenerator(AST, {}, mode="csr")
    with pytest.raises(TypeError):
        f.SciPyCodeGenerator([], {})  # the generator's own type check
