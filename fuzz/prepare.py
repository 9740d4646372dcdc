"""Writes the fuzzers' dictionary and seed corpora.

    python fuzz/prepare.py dict    # fuzz/opl.dict from the grammar page's tokens
    python fuzz/prepare.py seeds   # fuzz/corpus/<target>/ from the examples, the grammar
                                   # page's models and the models written in the tests

The dictionary lists every token the grammar page shows: the reserved words, the operators
of its precedence table, the punctuation and the words of its model and data blocks, so that
mutations splice whole tokens instead of bytes the lexer refuses.
"""

import ast
import hashlib
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
GRAMMAR = ROOT / "pemrix" / "grammars" / "Pemrix grammar.md"
SEPARATOR = "\n%%\n"

# Multi-character operators and punctuation of the lexer, in the page's own spelling.
TOKEN_RE = re.compile(
    r"\.\.\.|\.\.|<=|>=|==|!=|=>|&&|\|\||#\[|\]#|#<|>#|[A-Za-z_][A-Za-z0-9_]*|"
    r"[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?|[-+*/<>=!?:;,.{}()\[\]#\"]")


def grammar_blocks():
    """(kind, text) of every fenced opl/dat block of the grammar page."""
    page = GRAMMAR.read_text(encoding="utf-8")
    return re.findall(r"```(opl|dat)\n(.*?)```", page, re.S), page


def dictionary_tokens():
    blocks, page = grammar_blocks()
    tokens = set()
    reserved = re.search(r"Reserved words cannot be declared.*?:(.*?)\.\n", page, re.S)
    tokens.update(re.findall(r"`([^`]+)`", reserved.group(1)))
    table = re.search(r"\| operators \| meaning \|(.*?)\n\n", page, re.S).group(1)
    for cell in re.findall(r"`([^`]+)`", table):
        tokens.update(cell.replace("\\|", "|").split())
    for _kind, text in blocks:
        tokens.update(TOKEN_RE.findall(text))
    # Forms the page names in its text rather than its blocks.
    tokens.update(["subject to", "-infinity", "1e-3", "4.2E+5", ".5", "\\\"", "\\n", "//",
                   "/*", "*/", "%%"])
    return sorted(t for t in tokens if t.strip())


def escape(token):
    out = []
    for ch in token.encode("utf-8"):
        if ch in (0x22, 0x5C) or ch < 0x20 or ch > 0x7E:
            out.append(f"\\x{ch:02x}")
        else:
            out.append(chr(ch))
    return "".join(out)


def write_dict():
    lines = ["# Tokens of the modelling language, from pemrix/grammars/Pemrix grammar.md",
             "# (written by fuzz/prepare.py dict)."]
    lines += [f'"{escape(t)}"' for t in dictionary_tokens()]
    (HERE / "opl.dict").write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"fuzz/opl.dict: {len(lines) - 2} tokens")


def test_model_texts():
    """String constants of the tests that read as models (they declare a variable)."""
    found = []
    for path in sorted((ROOT / "tests").glob("*.py")):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, str):
                text = node.value
                if "dvar " in text and ";" in text and len(text) <= 10240:
                    found.append(text)
    return found


def seed_pairs():
    """(model, data or None) pairs to seed the fuzzers with."""
    pairs = []
    for folder in ("examples", "tests/models", "tests/golden"):
        for mod in sorted((ROOT / folder).glob("*.mod")):
            dat = mod.with_suffix(".dat")
            pairs.append((mod.read_text(encoding="utf-8"),
                          dat.read_text(encoding="utf-8") if dat.exists() else None))
    blocks, _page = grammar_blocks()
    for i, (kind, text) in enumerate(blocks):
        if kind == "opl":
            nxt = blocks[i + 1] if i + 1 < len(blocks) else None
            pairs.append((text, nxt[1] if nxt and nxt[0] == "dat" else None))
    pairs.append(((HERE / "data_model.mod").read_text(encoding="utf-8"), None))
    pairs += [(text, None) for text in test_model_texts()]
    return pairs


def write_seeds():
    pairs = seed_pairs()
    joined = [m if d is None else m + SEPARATOR + d for m, d in pairs]
    per_target = {
        "model_parser": [m for m, _d in pairs],
        "data_parser": [d for _m, d in pairs if d is not None],
        "compile_scipy": joined,
        "compile_gurobi": joined,
        "script": joined,
    }
    for target, texts in per_target.items():
        folder = HERE / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for text in texts:
            raw = text.encode("utf-8")
            (folder / hashlib.sha1(raw).hexdigest()).write_bytes(raw)
        print(f"fuzz/corpus/{target}: {len(set(texts))} inputs")


if __name__ == "__main__":
    actions = {"dict": write_dict, "seeds": write_seeds}
    if len(sys.argv) != 2 or sys.argv[1] not in actions:
        sys.exit("usage: python fuzz/prepare.py {dict|seeds}")
    actions[sys.argv[1]]()
