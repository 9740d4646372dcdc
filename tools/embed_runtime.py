"""Writes the C++ header that holds the text of the scripts' runtime, from its Python source.

    python tools/embed_runtime.py OUT.inc pemrix/_proof/MODULE.py ...

The runtime (pemrix/_proof) is Python that the generated scripts carry inline, since a
script must run where pemrix cannot be imported. The build runs this tool on every change
of those files, so the C++ generators embed the package's own text and no second copy is
kept by hand. A definition is a top-level `def`, `class` or assignment to one name, with the
comment lines directly above it (no blank line between); an import of one name directly above
a definition's comments is a definition of its own, which a script carries where a
definition it carries reads the name. Each becomes one row (module, name, text, reads) of the
table `kDefinitions`. Imports of the package itself, and the ones the scripts write
themselves, stand apart (a blank line below them).

`reads` lists the runtime's top-level names that a definition's code reads, each with the
facts under which it reads it: a read inside `if 'key' in facts:` (or `facts.get('key')`,
`p.facts` alike, in an `if`, a conditional expression or an `and`) happens only where the
script's facts hold that key, and is written `name:key` (`name:key1,key2` nested). A
generator carries the definitions its entry points reach through these reads, given the
facts it writes, so what a script calls is always defined. Scopes are read by symtable: a
name bound inside a function is not a read of the definition of that name.

A dictionary of texts named `*_NOTES` is also written out as rows (dictionary, key, text) of
the table `kTexts`, so the compiler words its refusals with the texts the scripts give.
"""

import ast
import symtable
import sys
from pathlib import Path

DELIMITER = ")py\""


def _bound_name(node):
    """The one name an import binds."""
    if len(node.names) != 1:
        raise SystemExit("embed_runtime: an import the scripts carry binds one name: "
                         + ast.unparse(node))
    alias = node.names[0]
    return alias.asname or alias.name.split(".")[0]


def _facts_test(test):
    """The fact keys whose presence `test` requires: 'key' in <..>facts, <..>facts.get('key'),
    either joined by `and`."""
    def is_facts(e):
        return ((isinstance(e, ast.Name) and e.id == "facts")
                or (isinstance(e, ast.Attribute) and e.attr == "facts"))

    if isinstance(test, ast.BoolOp) and isinstance(test.op, ast.And):
        return set().union(*(_facts_test(v) for v in test.values))
    if (isinstance(test, ast.Compare) and len(test.ops) == 1 and isinstance(test.ops[0], ast.In)
            and isinstance(test.left, ast.Constant) and isinstance(test.left.value, str)
            and is_facts(test.comparators[0])):
        return {test.left.value}
    if (isinstance(test, ast.Call) and isinstance(test.func, ast.Attribute)
            and test.func.attr == "get" and is_facts(test.func.value) and len(test.args) == 1
            and isinstance(test.args[0], ast.Constant) and isinstance(test.args[0].value, str)):
        return {test.args[0].value}
    return set()


def _guarded_loads(node, guard=frozenset()):
    """(name, guard) of every name that `node` loads, guard the fact keys it needs."""
    if isinstance(node, (ast.If, ast.IfExp)):
        inner = guard | _facts_test(node.test)
        yield from _guarded_loads(node.test, guard)
        for child in (node.body if isinstance(node.body, list) else [node.body]):
            yield from _guarded_loads(child, inner)
        for child in (node.orelse if isinstance(node.orelse, list) else [node.orelse]):
            yield from _guarded_loads(child, guard)
        return
    if isinstance(node, ast.BoolOp) and isinstance(node.op, ast.And):
        for value in node.values:
            yield from _guarded_loads(value, guard)
            guard = guard | _facts_test(value)
        return
    if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load):
        yield node.id, guard
    for child in ast.iter_child_nodes(node):
        yield from _guarded_loads(child, guard)


def _globals_read(table):
    """The global names that a scope and the scopes inside it read."""
    names = {s.get_name() for s in table.get_symbols() if s.is_referenced() and s.is_global()}
    for child in table.get_children():
        names |= _globals_read(child)
    return names


def definitions(path):
    """(name, lines, node) of each top-level definition of the module at `path`, in order;
    node None for an import."""
    text = path.read_text(encoding="utf-8")
    lines = text.split("\n")
    body = ast.parse(text, filename=str(path)).body
    found = []
    for k, node in enumerate(body):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            name = node.name
        elif (isinstance(node, ast.Assign) and len(node.targets) == 1
              and isinstance(node.targets[0], ast.Name)):
            name = node.targets[0].id
        else:
            continue
        decorators = getattr(node, "decorator_list", None)
        first = (decorators[0].lineno if decorators else node.lineno) - 1
        while first > 0 and lines[first - 1].startswith("#"):
            first -= 1
        # the imports directly above, each a definition of its own
        imports = []
        j = k
        while (j > 0 and isinstance(body[j - 1], (ast.Import, ast.ImportFrom))
               and body[j - 1].end_lineno == first):
            j -= 1
            first = body[j].lineno - 1
            imports.insert(0, body[j])
        for imp in imports:
            module = imp.module if isinstance(imp, ast.ImportFrom) else imp.names[0].name
            if (module or "").split(".")[0] == "pemrix":
                raise SystemExit(f"embed_runtime: {name!r} would import pemrix in a script")
            found.append((_bound_name(imp), lines[imp.lineno - 1:imp.end_lineno], None))
        start = first + sum(imp.end_lineno - imp.lineno + 1 for imp in imports)
        found.append((name, lines[start:node.end_lineno], node))
    return found


def reads(path, node, names):
    """The entries `name` or `name:key,...` of the runtime's names `names` that the
    definition `node` of the module at `path` reads, in order of first read."""
    if node is None:
        return []
    scope = None
    if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
        top = symtable.symtable(path.read_text(encoding="utf-8"), str(path), "exec")
        scope = next(t for t in top.get_children()
                     if t.get_name() == node.name and t.get_lineno() == node.lineno)
    read = _globals_read(scope) if scope is not None else None
    targets = node.decorator_list if isinstance(node, (ast.FunctionDef, ast.ClassDef)) else []
    found = {}
    for part in [node] + targets:
        for name, guard in _guarded_loads(node.value if isinstance(node, ast.Assign) else part):
            if name not in names or (read is not None and part is node and name not in read):
                continue
            # a read under fewer facts needs fewer of them
            known = found.get(name)
            if known is None or guard < known:
                found[name] = guard
            elif not (known <= guard):
                found[name] = known & guard
    return [name + (":" + ",".join(sorted(g)) if g else "") for name, g in found.items()]


def notes(path):
    """(dictionary, key, text) of each dictionary of texts named *_NOTES in the module."""
    rows = []
    for node in ast.parse(path.read_text(encoding="utf-8")).body:
        if (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name)
                and node.targets[0].id.endswith("_NOTES")):
            for key, value in ast.literal_eval(node.value).items():
                rows.append((node.targets[0].id, key, value))
    return rows


def _literal(text, what):
    if DELIMITER in text:
        raise SystemExit(f"embed_runtime: {what!r} holds {DELIMITER!r}")
    return f'R"py({text}{DELIMITER}'


def main(target, *sources):
    rows, table = [], {}
    found = [(Path(source), definitions(Path(source))) for source in sources]
    names = {name for _, defs in found for name, _, _ in defs}
    for path, defs in found:
        for name, lines, node in defs:
            if name in table:
                if node is None and table[name] == lines:
                    continue  # the same import in two modules: one row
                raise SystemExit(f"embed_runtime: {name!r} is defined twice")
            table[name] = lines
            rows.append((path.stem, name, "\n".join(lines), " ".join(reads(path, node, names))))
    body = [f'    {{"{module}", "{name}", {_literal(text, name)}, "{read}"}},'
            for module, name, text, read in rows]
    texts = [f'    {{"{d}", "{k}", {_literal(v, k)}}},'
             for path, _ in found for d, k, v in notes(path)]
    header = ["// Generated by tools/embed_runtime.py from pemrix/_proof: edit those files instead.",
              "inline constexpr Definition kDefinitions[] = {", *body, "};",
              "inline constexpr Text kTexts[] = {", *texts, "};", ""]
    out = Path(target)
    out.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(header)
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
