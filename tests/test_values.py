"""The native value layer against CPython: text, round trips, key semantics, ordering, limits."""

import keyword
import math
import random
import struct
import sys

import pytest

from pemrix.fault_notes import (
    _is_identifier,
    _is_python_keyword,
    _value_dict_from_pairs,
    _value_float,
    _value_int,
    _value_repr,
    _value_roundtrip,
    _value_sorted,
    _value_source,
)
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from pemrix.record_sets import TupleSetHelper

# ---------------------------------------------------------------- hard cases

HARD_FLOATS = [
    0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.30000000000000004, 1 / 3, 2 / 3, 100.0, 1.5,
    1e15, 1e16, 1e17, 9999999999999998.0, 1234567890123456.7, 12345678901234567.0,
    1e-4, 1e-5, 0.0001234, 0.00001234, 1e22, 1e23, 1e100, 1e300, 1e-300,
    5e-324, -5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 4.35, 0.5, 123.456, 9007199254740993.0,
    2.0 ** 53, 2.0 ** 63, -(2.0 ** 63), 2.0 ** -1074, 1 / 7 * 1e-10,
    2.0 ** 53 + 2, -9999999999999998.0, 4503599627370497.0, -1e15, 1e16 - 2, -7.0, 42.0,
    math.inf, -math.inf, math.nan, math.pi, math.e,
]
HARD_STRINGS = [
    "", "a", "'", '"', "'\"", "it's", 'say "hi"', "both ' and \"", "\\", "\\'", "a\\nb",
    "\n", "\t", "\r", "\r\n", "\x00", "\x01", "\x1f", "\x7f", "\x80", "\x9f", "\xa0", "\xad",
    "\xff", "é", "naïve", "€", "日本語", "\u2028", "\u2029", "\u200b", "\u3000", "\ufeff",
    "\ue000", "\ufffd", "\ufffe", "\uffff", "\u0378", "\U0001F600", "\U000E0001",
    "\U000F0000", "\U0010FFFF", "e\u0301", "\u061c", "a\x00b'c\"d\\e\nf",
]
HARD_OTHERS = [
    None, True, False, 0, 1, -1, 2 ** 63 - 1, -(2 ** 63), 10 ** 18,
    (), (1,), (1, 2), [], [1], [[]], {}, {1: 2}, {"a": [1, (2.5, None)], (1, "x"): {}},
    [True, 1, 1.0, "1"], ((), [()]), {True: 1, 2: False}, {-0.0: "z"},
    [math.nan, math.inf], {"k": -0.0},
]


def same(a, b):
    """Equal values with equal types all the way down (repr tells -0.0 and nan apart)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return len(a) == len(b) and all(
            same(k1, k2) and same(a[k1], b[k2]) for k1, k2 in zip(a, b)
        )
    return repr(a) == repr(b)


@pytest.mark.parametrize("value", HARD_FLOATS + HARD_STRINGS + HARD_OTHERS, ids=repr)
def test_repr_and_roundtrip_hard_cases(value):
    assert _value_repr(value) == repr(value)
    assert same(_value_roundtrip(value), value)


# ---------------------------------------------------------------- generated values


def random_float(rng):
    pick = rng.random()
    if pick < 0.3:  # any bit pattern: subnormals, huge, tiny, nan payloads, infinities
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if pick < 0.45:  # exact powers of ten and neighbours, across the whole range
        x = 10.0 ** rng.randint(-323, 308)
        return rng.choice([x, math.nextafter(x, 0.0), math.nextafter(x, math.inf), -x])
    if pick < 0.6:  # short decimal literals, as model data holds
        return round(rng.uniform(-1e6, 1e6), rng.randint(0, 6))
    if pick < 0.7:
        return float(rng.randint(-(2 ** 60), 2 ** 60))
    if pick < 0.8:
        return rng.choice([0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324])
    return rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30)


CHAR_POOLS = [
    "abcXYZ019 _-.,;:",
    "'\"\\",
    "\n\t\r\x00\x07\x1b\x7f",
    "".join(chr(c) for c in range(0x80, 0x100)),
    "éüßøåλπЖ日本語€✓\u2028\u200b\u00ad\ufeff\ue000\ufffe\u0378",
]


def random_char(rng):
    pick = rng.random()
    if pick < 0.8:
        return rng.choice(rng.choice(CHAR_POOLS))
    # any code point except lone surrogates, which no UTF-8 text holds
    while True:
        c = rng.randint(0x80, 0x10FFFF)
        if not 0xD800 <= c <= 0xDFFF:
            return chr(c)


def random_str(rng):
    return "".join(random_char(rng) for _ in range(rng.randint(0, 12)))


def random_key(rng):
    pick = rng.random()
    if pick < 0.4:
        return random_str(rng)
    if pick < 0.7:
        return rng.randint(-5, 5)
    if pick < 0.8:
        return rng.choice([True, False, None])
    if pick < 0.9:
        return rng.choice([0.5, -0.0, 2.0, 1e300, random_float(rng)])
    return tuple(random_key(rng) for _ in range(rng.randint(0, 3)))


def random_value(rng, depth=0):
    pick = rng.random()
    if depth < 4 and pick < 0.25:
        kind = rng.choice([list, tuple, dict])
        n = rng.randint(0, 5)
        if kind is dict:
            return {random_key(rng): random_value(rng, depth + 1) for _ in range(n)}
        return kind(random_value(rng, depth + 1) for _ in range(n))
    if pick < 0.5:
        return random_float(rng)
    if pick < 0.75:
        return random_str(rng)
    if pick < 0.9:
        return rng.choice([rng.randint(-(2 ** 63), 2 ** 63 - 1), rng.randint(-1000, 1000)])
    return rng.choice([None, True, False])


GENERATED = [random_value(random.Random(seed)) for seed in range(3000)]


def test_generated_values_repr_roundtrip_and_source():
    bad = []
    for value in GENERATED:
        if _value_repr(value) != repr(value) or not same(_value_roundtrip(value), value):
            bad.append(value)
            continue
        # Script source: evaluating it gives the value back, non-finite floats included.
        back = eval(_value_source(value), {"__builtins__": {"float": float}})
        if not same(back, value):
            bad.append(value)
    assert bad == [], f"{len(bad)} values differ, first: {bad[0]!r}"


def test_generated_floats_repr():
    rng = random.Random(20261216)
    floats = [random_float(rng) for _ in range(20000)]
    bad = [x for x in floats if _value_repr(x) != repr(x)]
    assert bad == [], [(x, _value_repr(x)) for x in bad[:5]]


def test_every_bmp_character_repr():
    # The printability test decides escapes code point by code point; try them all.
    chars = [chr(c) for c in range(0x10000) if not 0xD800 <= c <= 0xDFFF]
    text = "".join(chars)
    assert _value_repr(text) == repr(text)


# Ints at every digit count and its edges, as model data and index lists hold them.
DIGIT_EDGE_INTS = sorted({s * (10 ** k + d) for k in range(19) for d in (-1, 0, 1) for s in (1, -1)
                          if -(2 ** 63) <= s * (10 ** k + d) < 2 ** 63} | {2 ** 63 - 1, -(2 ** 63)})


def test_long_containers_repr_and_source():
    # Long containers are written through a small buffer in pieces: items that straddle its
    # end, texts longer than it and every kind of item must come out whole and in order.
    rng = random.Random(5)
    long_text = "x" * 5000
    # texts about the length up to which a text is copied while it is tested, an escape at
    # either end of them
    edge_texts = [c * n + e for n in (62, 63, 64, 65) for c, e in (("q", ""), ("q", "'"))]
    edge_texts += ["\n" + "q" * 63, "é" * 32, "'" * 64]
    pool = (DIGIT_EDGE_INTS + HARD_FLOATS + HARD_STRINGS + edge_texts
            + [long_text, "y" * 600, None, True])
    rows = [[rng.choice(pool) for _ in range(rng.randint(0, 400))] for _ in range(40)]
    values = [DIGIT_EDGE_INTS, rows, tuple(rows[0]), {i: row for i, row in enumerate(rows)},
              [float(i) for i in DIGIT_EDGE_INTS], [long_text] * 3]
    for value in values:
        assert _value_repr(value) == repr(value)
        back = eval(_value_source(value), {"__builtins__": {"float": float}})
        assert same(back, value)


def test_non_finite_floats_as_script_source():
    assert _value_source([math.inf, -math.inf, math.nan, 1.5]) == (
        "[float('inf'), float('-inf'), float('nan'), 1.5]"
    )
    assert _value_repr([math.inf, math.nan]) == "[inf, nan]"


# ---------------------------------------------------------------- key semantics


def test_numeric_keys_of_equal_value_share_one_entry():
    d = _value_dict_from_pairs([(1, "a"), (1.0, "b"), (True, "c")])
    assert len(d) == 1
    (key,) = d
    assert type(key) is int and key == 1  # first key kept
    assert d[1] == "c"  # last value kept


@pytest.mark.parametrize(
    "pairs",
    [
        [(0, "a"), (-0.0, "b"), (False, "c"), (0.0, "d")],
        [((1, 2.0), "a"), ((1.0, 2), "b"), ((True, 2), "c")],
        [(2 ** 53, "a"), (float(2 ** 53), "b"), (2 ** 53 + 1, "c")],
        [(0.5, "a"), ("0.5", "b"), (None, "c"), (None, "d")],
        [(1e300, "a"), (float("inf"), "b"), (-(2 ** 63), "c"), (-(2.0 ** 63), "d")],
        [(2 ** 63 - 1, "a"), (2.0 ** 63, "b"), ((), "c"), ((), "d")],
    ],
    ids=repr,
)
def test_dict_key_semantics_match_python(pairs):
    assert same(_value_dict_from_pairs(pairs), dict(pairs))


def test_dict_keys_with_equal_hashes_stay_apart():
    # Python gives -1 and -2 one hash, and 0, 2**61 - 1 and 2**62 + ... share theirs (the
    # modulus 2**61 - 1): a dict large enough to be indexed must still tell them apart.
    shared = [-1, -2, 0, 2 ** 61 - 1, 2 * (2 ** 61 - 1), 1, 2 ** 61, 2 ** 62, -(2 ** 61 - 1),
              0.0, -0.0, 1.0, True, 2.0 ** 61]
    filler = [f"k{i}" for i in range(40)] + list(range(100, 140))
    for keys in (shared + filler, filler + shared, shared[::-1] + filler[::2]):
        pairs = [(k, i) for i, k in enumerate(keys)] + [(k, -i) for i, k in enumerate(keys[::3])]
        expected = {}
        for k, v in pairs:
            expected[k] = v
        got = _value_dict_from_pairs(pairs)
        assert same(got, expected)


def test_generated_dict_keys_match_python():
    rng = random.Random(7)
    for _ in range(2000):
        pairs = [(random_key(rng), i) for i in range(rng.randint(1, 6))]
        # duplicate numeric keys across kinds on purpose
        pairs += [(float(k), "f") for k, _ in pairs if type(k) is int and abs(k) < 2 ** 53]
        pairs += [(bool(k), "b") for k, _ in pairs if type(k) is int and k in (0, 1)]
        rng.shuffle(pairs)
        assert same(_value_dict_from_pairs(pairs), dict(pairs)), pairs


# ---------------------------------------------------------------- ordering


@pytest.mark.parametrize(
    "items",
    [
        [3, 1.5, True, -2, 0.0, False, 2 ** 62, -0.0],
        ["b", "a", "B", "é", "", "ab"],
        [(1, "b"), (1, "a"), (0, "z"), (1,), ()],
        [[2], [1, 5], [1], []],
        [2 ** 63 - 1, 2.0 ** 63, 9007199254740993, 9007199254740992.0],
    ],
    ids=repr,
)
def test_sorting_matches_python(items):
    assert same(_value_sorted(items), sorted(items))


@pytest.mark.parametrize("items", [[1, "a"], [None, 1], [(1,), [1]], [{}, {}]], ids=repr)
def test_sorting_unorderable_kinds_raises_type_error(items):
    with pytest.raises(TypeError, match="'<' not supported"):
        _value_sorted(items)


# ---------------------------------------------------------------- limits and refusals


@pytest.mark.parametrize("value", [2 ** 63, -(2 ** 63) - 1, 10 ** 30, [1, {"k": 2 ** 64}]])
def test_ints_beyond_64_bits_raise_overflow_error(value):
    with pytest.raises(OverflowError):
        _value_repr(value)


def deep(kind, depth):
    v = []
    for _ in range(depth):
        v = kind([v]) if kind is not dict else {"k": v}
    return v


@pytest.mark.parametrize("kind", [list, tuple, dict])
def test_deep_nesting_raises_recursion_error(kind):
    with pytest.raises(RecursionError):
        _value_repr(deep(kind, 100_000))
    shallow = deep(kind, 200)
    assert _value_repr(shallow) == repr(shallow)


def test_self_referencing_list_raises_recursion_error():
    a = []
    a.append(a)
    with pytest.raises(RecursionError):
        _value_roundtrip(a)


@pytest.mark.parametrize(
    "value",
    [{1, 2}, b"x", object(), [1, 2j], {frozenset(): 1}],
    ids=lambda v: "object()" if type(v) is object else repr(v),
)
def test_unsupported_types_raise_type_error(value):
    with pytest.raises(TypeError, match="unsupported value of type"):
        _value_repr(value)


def test_lone_surrogates_survive():
    s = "a\ud800b\udfff"
    assert _value_repr(s) == repr(s)
    assert _value_roundtrip(s) == s


# ---------------------------------------------------------------- names in scripts


@pytest.mark.parametrize(
    "text",
    ["x", "_x1", "X_Y", "1x", "", "a-b", "a b", "é", "ünits", "x\n", "class", "None", "match",
     "_", "a.b", "日本"] + keyword.kwlist + keyword.softkwlist,
)
def test_identifier_and_keyword_tests(text):
    assert _is_identifier(text) == (text.isascii() and text.isidentifier())
    assert _is_python_keyword(text) == keyword.iskeyword(text)


# --- int() and float() of texts and numbers ---------------------------------------------------

NUMBER_TEXTS = [
    "1", " 1 ", "+1", "-0", "007", "1_000", "_1", "1_", "1__0", "1_.5", "1._5", "1.5", "-1.5e3",
    "1e3", "1_0e1_0", "1e_3", ".5", "5.", ".", "e5", "1e", "1e+", "inf", "-Infinity", "iNF",
    "nan", "+nan", "in_f", "nan(1)", "0x10", "0b1", "1 2", "", " ", "\t-7\n", "\x1c3\x1f",
    "\u00a07\u2003", "\u30003\u3000", "1\x00", "9" * 25, "-" + "9" * 19, "9223372036854775807",
    "-9223372036854775808", "9223372036854775808", "1e400", "-1e-400", "++1", "1-", "\u00b2",
]


def _cpython(fn, value):
    try:
        return fn(value), None
    except (ValueError, OverflowError, TypeError) as exc:
        return None, exc


@pytest.mark.parametrize("convert, native", [(int, _value_int), (float, _value_float)],
                         ids=["int", "float"])
@pytest.mark.parametrize("value", NUMBER_TEXTS + [True, False, 7, -2.7, 2.7, 1e300, -0.0,
                                                  float("inf"), float("nan"), None, [1], (1,)])
def test_int_and_float_match_cpython(convert, native, value):
    want, error = _cpython(convert, value)
    if error is None and convert is int and not -2**63 <= want < 2**63:
        # Integers are 64-bit here: a larger one is refused, never wrapped.
        with pytest.raises(OverflowError):
            native(value)
        return
    if error is not None:
        with pytest.raises(type(error)) as exc:
            native(value)
        assert str(exc.value) == str(error)
        return
    got = native(value)
    assert type(got) is type(want)
    assert repr(got) == repr(want)


# ---------------------------------------------------------------- the interpreter's error texts

def _raised(call):
    try:
        call()
    except Exception as e:  # the type and text are what the cases compare
        return type(e).__name__, str(e)
    raise AssertionError("no error raised")


def _gen(data):
    return SciPyCSCCodeGenerator({"declarations": []}, data)


def _named_set(name):
    return [{"iterator": "i", "range": {"type": "named_set", "name": name}}]


# Texts the core writes in the interpreter's words, each next to the Python operation whose
# error it stands for, for values of several types.
@pytest.mark.parametrize("value", [3, 2.5, None, True], ids=repr)
@pytest.mark.parametrize(
    "ours, cpython",
    [
        (lambda v: TupleSetHelper.get_tuple_set("S", v, {}), lambda v: v.get),
        (lambda v: TupleSetHelper.get_tuple_set("S", {}, v), lambda v: "S" in v),
        (lambda v: _gen({})._handle_indexed_variable_declaration(
            {"name": "x", "dimensions": v, "var_type": "float"}, [], [], []), iter),
        (lambda v: _gen({"T": {"elements": v}})._iterate_iterators_dynamic(_named_set("T"), {}),
         iter),
    ],
    ids=["no attribute", "not a container", "not iterable", "set data not iterable"],
)
def test_type_errors_read_as_cpython_writes_them(ours, cpython, value):
    assert _raised(lambda: ours(value)) == _raised(lambda: cpython(value))
