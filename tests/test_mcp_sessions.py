"""Real MCP client sessions with both tool servers, started through their launchers on stdio."""

import contextlib
import html
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import anyio
import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import pemrix
import pemrix.console_entry as cli
from tests.end_to_end_support import SLOW_COMPILE, hard_mip
from tests.fake_llm import DOTNET_JSON, SECRET_KEY, FakeLLM, Reply, fenced

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
PACKAGE_HOME = str(Path(pemrix.__file__).resolve().parents[1])
CASES = [("transport.mod", "transport.dat"), ("diet.mod", "diet.dat"),
         ("knapsack.mod", "knapsack.dat"), ("facility.mod", "facility.dat"),
         ("production.mod", None)]
CORRECT = "dvar float+ x;\nminimize x;\nsubject to { x >= 2; }"
UNDECLARED = "dvar float+ x;\nminimize x + y;\nsubject to { x >= 2; }"
# Past the size-limited licence of gurobipy.
TOO_BIG = "dvar float+ x[1..3000];\nminimize sum(i in 1..3000) x[i];\nsubject to { x[1] >= 1; }"


def run_session(launcher, cwd, env, body, errlog):
    """Start `python -m launcher`, open a session and run `body(session)` in it; the
    server's answer to the handshake is `session.started`."""
    params = StdioServerParameters(
        command=sys.executable, args=["-m", launcher], cwd=str(cwd),
        env={"PYTHONPATH": PACKAGE_HOME + os.pathsep + os.environ.get("PYTHONPATH", ""), **env})
    results = {}

    async def main():
        with open(errlog, "w", encoding="utf-8") as err:
            async with stdio_client(params, errlog=err) as (read, write):
                async with ClientSession(read, write) as session:
                    session.started = await session.initialize()
                    results["value"] = await body(session)

    anyio.run(main)
    return results["value"]


def text_of(result):
    assert len(result.content) == 1 and result.content[0].type == "text"
    return result.content[0].text


def items_of(result):
    # The framework sends a returned list as one text item per element.
    assert not result.is_error
    return [item.text for item in result.content]


def ok(result):
    assert not result.is_error, text_of(result)
    return text_of(result)


def error(result, *pieces):
    assert result.is_error
    text = text_of(result)
    for piece in pieces:
        assert piece in text, text
    return text


def without_time(result):
    result = json.loads(json.dumps(result, default=str))
    result["stats"].pop("time", None)
    return result


def command_line(model, data, out):
    argv = ["solve", str(EXAMPLES / model)] + ([str(EXAMPLES / data)] if data else [])
    return argv + ["--out", out]


@pytest.fixture
def cli_outputs(capsys):
    """What `pemrix solve` prints for each example, as JSON and as script text."""
    outputs = {}
    for model, data in CASES:
        assert cli.main(command_line(model, data, "json")) == 0
        json_out = json.loads(capsys.readouterr().out)
        assert cli.main(command_line(model, data, "py")) == 0
        outputs[model] = (json_out, capsys.readouterr().out[:-1])
    return outputs


def test_compiler_server_session(cli_outputs, tmp_path):
    (tmp_path / "folder.mod").mkdir()
    (tmp_path / "bad.mod").write_text("dvar float+ x\nminimize x;", encoding="utf-8")
    outside = tmp_path.parent / (tmp_path.name + "-outside.mod")
    outside.write_text(CORRECT, encoding="utf-8")
    gone = tmp_path / "gone"
    roots = os.pathsep.join([str(EXAMPLES), str(tmp_path), str(gone)])

    async def body(session):
        assert session.started.server_info.version == pemrix.__version__
        listed = (await session.list_tools()).tools
        assert [tool.name for tool in listed] == [
            "read_pemrix_grammar_tool", "solve_files_tool", "export_py_files_tool",
            "solve_strings_tool", "export_py_strings_tool"]
        import pemrix._compiler_server as srv

        for tool in listed:
            assert tool.description == getattr(srv, tool.name).__doc__
            # Every argument described; all five tools only read.
            assert all(prop["description"] for prop in tool.input_schema["properties"].values())
            assert tool.annotations.read_only_hint is True
            # Typed results: every tool says what it returns, and no argument it lacks.
            assert tool.output_schema["type"] == "object", tool.name
            assert tool.input_schema["additionalProperties"] is False, tool.name
        assert set(listed[1].output_schema["required"]) == {"status"}
        assert list(listed[1].input_schema["properties"]) == ["model_path", "data_path", "solver"]
        assert listed[1].input_schema["properties"]["solver"]["default"] == "highs"
        model_help = listed[1].input_schema["properties"]["model_path"]["description"]
        assert "working directory" in model_help and "16 MiB" in model_help
        assert "'gurobi'" in listed[3].input_schema["properties"]["solver"]["description"]

        grammar = ok(await session.call_tool("read_pemrix_grammar_tool", {}))
        assert grammar == srv.read_pemrix_grammar()

        for model, data in CASES:
            want_json, want_py = cli_outputs[model]
            files = {"model_path": str(EXAMPLES / model)}
            texts = {"model_text": (EXAMPLES / model).read_text(encoding="utf-8")}
            if data:
                files["data_path"] = str(EXAMPLES / data)
                texts["data_text"] = (EXAMPLES / data).read_text(encoding="utf-8")
            for tool, arguments in (("solve_files_tool", files), ("solve_strings_tool", texts)):
                # The client checks the structured content against the output schema.
                result = await session.call_tool(tool, arguments)
                got = json.loads(ok(result))
                assert without_time(got) == without_time(want_json), (tool, model)
                assert result.structured_content == got, (tool, model)
            for tool, arguments in (("export_py_files_tool", files),
                                    ("export_py_strings_tool", texts)):
                result = await session.call_tool(tool, arguments)
                assert ok(result) == want_py, (tool, model)
                assert result.structured_content == {"result": want_py}

        # Either spelling of HiGHS; an unknown solver is solved with HiGHS, and says so.
        knapsack_files = {"model_path": str(EXAMPLES / "knapsack.mod"),
                          "data_path": str(EXAMPLES / "knapsack.dat")}
        for solver, shown in (("highs", None), (" SciPy", None), ("cplex", "cplex"),
                              ("foo\x1b", "foo\\x1b")):
            got = json.loads(ok(await session.call_tool("solve_files_tool",
                                                        {**knapsack_files, "solver": solver})))
            warned = {"warnings": [f"Unknown solver '{shown}': the model was solved with "
                                   "'highs' (SciPy with HiGHS) instead; the solvers are 'highs' "
                                   "(also 'scipy') and 'gurobi'."]} if shown else {}
            assert without_time(got) == without_time(cli_outputs["knapsack.mod"][0]) | warned

        # Bad requests: each is an error result with a useful text, and the session goes on.
        # Arguments that do not fit the schema: one line naming each, no validation dump.
        for tool, arguments, says in [
            ("solve_files_tool", {"model_path": 5}, "The argument 'model_path' must be a "
             "string; the call gave a number."),
            ("export_py_strings_tool", {"model_text": "x", "solver": None},
             "The argument 'solver' must be a string; the call gave null."),
            ("solve_strings_tool", {"data_text": ["a"]}, "The argument 'model_text' is "
             "missing; the tool needs it. The argument 'data_text' must be a string; the "
             "call gave an array."),
            # An argument the tool does not take is refused, not ignored.
            ("solve_strings_tool", {"model_text": CORRECT, "extra": 1, "Solver": "gurobi"},
             "The argument 'extra' is not one that this tool takes (it takes model_text, "
             "data_text, solver). The argument 'Solver' is not one that this tool takes (it "
             "takes model_text, data_text, solver)."),
            ("read_pemrix_grammar_tool", {"extra": 1}, "The argument 'extra' is not one that "
             "this tool takes (it takes none)."),
            # An empty data path is no data file; an empty model path names no file at all.
            ("solve_files_tool", {"model_path": ""}, "ValueError: The argument 'model_path' "
             "must not be empty: it names the file to read."),
        ]:
            assert error(await session.call_tool(tool, arguments)) == \
                f"Error executing tool {tool}: {says}"
        error(await session.call_tool("no_such_tool", {}), "Unknown tool: no_such_tool")
        error(await session.call_tool("solve_files_tool", {"model_path": "absent.mod"}),
              "FileNotFoundError: No such file: 'absent.mod'")
        for path in (str(outside), "/etc/passwd", "../" + outside.name):
            error(await session.call_tool("export_py_files_tool", {"model_path": path}),
                  "PermissionError:", "outside the folders this server may use: "
                  f"'{EXAMPLES}', '{tmp_path}', '{gone}' (set PEMRIX_MCP_ROOTS")
        # The solver library's own words and code, though its text is per thread.
        error(await session.call_tool("solve_strings_tool", {"model_text": TOO_BIG,
                                                              "solver": "gurobi"}),
              "GurobiError: Model too large for size-limited license", "(Gurobi error 10010)")
        error(await session.call_tool("solve_files_tool", {"model_path": "folder.mod"}),
              "not a regular file")
        error(await session.call_tool("solve_files_tool", {"model_path": "bad.mod"}),
              "solve_files_tool: Semantic Error (Line 2 of bad.mod): Syntax error", "Hint:")
        # A text given as a string has no file name.
        error(await session.call_tool("solve_strings_tool", {"model_text": UNDECLARED}),
              "solve_strings_tool: Semantic Error (Line 2): Undeclared symbol 'y'", "Hint:")

        # Two compiles at once give what they give one after the other.
        knapsack = {"model_text": (EXAMPLES / "knapsack.mod").read_text(encoding="utf-8"),
                    "data_text": (EXAMPLES / "knapsack.dat").read_text(encoding="utf-8")}
        diet = {"model_text": (EXAMPLES / "diet.mod").read_text(encoding="utf-8"),
                "data_text": (EXAMPLES / "diet.dat").read_text(encoding="utf-8")}
        both = {}

        async def call(name, tool, arguments):
            both[name] = ok(await session.call_tool(tool, arguments))

        for _ in range(3):
            async with anyio.create_task_group() as group:
                group.start_soon(call, "knapsack", "export_py_strings_tool", knapsack)
                group.start_soon(call, "diet", "export_py_strings_tool", diet)
                group.start_soon(call, "knapsack_solve", "solve_strings_tool", knapsack)
                group.start_soon(call, "diet_solve", "solve_strings_tool", diet)
            assert both["knapsack"] == cli_outputs["knapsack.mod"][1]
            assert both["diet"] == cli_outputs["diet.mod"][1]
            assert json.loads(both["knapsack_solve"])["objective_value"] == 43.0
            assert json.loads(both["diet_solve"])["objective_value"] == pytest.approx(6.1)

    run_session("pemrix.pemrix_mcp", tmp_path, {"PEMRIX_MCP_ROOTS": roots}, body,
                tmp_path / "server.log")
    assert ("PEMRIX_MCP_ROOTS names a folder that does not exist: " f"'{gone}'") in \
        (tmp_path / "server.log").read_text(encoding="utf-8")


def test_advisor_server_session(tmp_path):
    outside = tmp_path.parent / (tmp_path.name + "-secret.mod")
    outside.write_text("private model", encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    log = tmp_path / "server.log"
    seen = []
    # The server's own temporary folder: nothing may stay there.
    server_temp = tmp_path / "server-temp"
    server_temp.mkdir()

    with FakeLLM() as llm:
        async def body(session):
            assert session.started.server_info.version == pemrix.__version__
            listed = (await session.list_tools()).tools
            assert [tool.name for tool in listed] == [
                "list_providers_tool", "list_models_tool", "list_methods_tool",
                "generate_tool", "ask_tool", "insight_tool"]
            assert list(listed[5].input_schema["properties"]) == [
                "prompt", "provider", "llm_model", "iterations", "solver"]
            for tool in listed:
                assert all(prop["description"] for prop in
                           tool.input_schema["properties"].values()), tool.name
                assert tool.output_schema["type"] == "object", tool.name
                assert tool.input_schema["additionalProperties"] is False, tool.name
            assert set(listed[5].output_schema["required"]) == {
                "model_path", "data_path", "stats", "results", "feedback", "markdown"}
            hints = [(t.annotations.read_only_hint, t.annotations.destructive_hint)
                     for t in listed]
            assert hints == [(True, None), (True, None), (True, None), (False, True),
                             (True, None), (False, False)]
            assert "'gemini'" in listed[1].input_schema["properties"]["provider"]["description"]

            async def call(tool, arguments=None):
                result = await session.call_tool(tool, arguments or {})
                seen.extend(item.text for item in result.content)
                return result

            # The client checks each structured content against the tool's output schema.
            providers = await call("list_providers_tool")
            assert items_of(providers) == ["openai", "google", "ollama"]
            assert providers.structured_content == {"result": ["openai", "google", "ollama"]}
            models = await call("list_models_tool")
            assert items_of(models) == ["gpt-5", "gpt-4o", "o3-mini"]
            assert models.structured_content == {"result": ["gpt-5", "gpt-4o", "o3-mini"]}
            assert items_of(await call("list_models_tool",
                                       {"provider": "Gemini", "prefix": "o3"})) == ["o3-mini"]
            methods = (await call("list_methods_tool")).structured_content["result"]
            assert methods[0] == ["meshlar", "pemrix_generative"] and len(methods) == 7

            llm.replies = [fenced(UNDECLARED), fenced(CORRECT)]
            generated = await call("generate_tool", {
                "prompt": "x at least 2", "model_file": "g.mod", "data_file": "g.dat"})
            stats = json.loads(ok(generated))
            assert generated.structured_content == {"result": stats}
            assert [a["attempt"] for a in stats["attempts"]] == [1, 2]
            assert "Undeclared symbol 'y'" in stats["attempts"][0]["error"]
            assert (work / "g.mod").read_text(encoding="utf-8") == CORRECT + "\n"

            llm.replies = ["The model is fine."]
            result = await call("ask_tool", {
                "prompt": "Is it right?", "model_file": "g.mod", "data_file": "g.dat"})
            assert json.loads(ok(result))["feedback"] == "The model is fine."
            assert result.structured_content["result"]["feedback"] == "The model is fine."

            llm.replies = [fenced(CORRECT), "x ends at 2."]
            answer = json.loads(ok(await call("insight_tool", {"prompt": "x at least 2",
                                                               "solver": "CPLEX"})))
            assert answer["results"]["warnings"] == [
                "Unknown solver 'CPLEX': the model was solved with 'highs' (SciPy with HiGHS) "
                "instead; the solvers are 'highs' (also 'scipy') and 'gurobi'."]
            llm.replies = [fenced(CORRECT), "x ends at 2."]
            insight = await call("insight_tool", {"prompt": "x at least 2"})
            answer = json.loads(ok(insight))
            assert insight.structured_content == answer
            assert "warnings" not in answer["results"]
            assert list(answer) == ["model_path", "data_path", "stats", "results", "feedback",
                                    "markdown"]
            assert answer["results"]["objective_value"] == 2.0
            assert answer["markdown"].endswith("## Insight\n\nx ends at 2.\n")
            assert Path(answer["model_path"]).read_text(encoding="utf-8") == CORRECT + "\n"
            # The pair lies in the root, where the other tools may read it.
            assert Path(answer["data_path"]).parent == work / "pemrix_insight"
            llm.replies = ["Read it."]
            again = json.loads(ok(await call("ask_tool", {
                "prompt": "?", "model_file": answer["model_path"],
                "data_file": answer["data_path"]})))
            assert again["feedback"] == "Read it."

            # Bad requests.
            count = len(llm.requests)
            error(await call("generate_tool", {"prompt": "p", "model_file": "a.mod",
                                               "data_file": "a.dat", "provider": "azure"}),
                  "ValueError: Unsupported provider 'azure'")
            error(await call("generate_tool", {"prompt": "p", "model_file": "a.mod",
                                               "data_file": "a.dat", "iterations": 0}),
                  "ValueError: iterations must be between 1 and 50, got 0")
            error(await call("generate_tool", {"prompt": "p", "model_file": "../a.mod",
                                               "data_file": "a.dat"}),
                  "PermissionError:", "outside the folders")
            error(await call("generate_tool", {"prompt": "p", "model_file": "none/a.mod",
                                               "data_file": "a.dat"}),
                  "FileNotFoundError: The folder of 'none/a.mod' does not exist.")
            error(await call("generate_tool", {"prompt": "p", "model_file": "a.mod",
                                               "data_file": ""}),
                  "ValueError: An output path must not be empty.")
            for data_file in ("g.mod", "./g.mod", str(work / "g.mod")):
                error(await call("generate_tool", {"prompt": "p", "model_file": "g.mod",
                                                   "data_file": data_file}),
                      "ValueError: The model file and the data file are the same file",
                      "the data would replace the model")
            error(await call("ask_tool", {"prompt": "p", "model_file": str(outside),
                                          "data_file": "g.dat"}), "PermissionError:")
            assert error(await call("generate_tool", {"prompt": 7, "model_file": "a.mod",
                                                      "iterations": 2.5})) == (
                "Error executing tool generate_tool: The argument 'prompt' must be a string; "
                "the call gave a number. The argument 'data_file' is missing; the tool needs "
                "it. The argument 'iterations' must be a whole number; the call gave a number "
                "with a fractional part.")
            # A whole number is one in JSON too: true is no count of replies, nor is "3".
            for given, shown in ((True, "true or false"), ("3", "a string")):
                assert error(await call("generate_tool", {
                    "prompt": "p", "model_file": "a.mod", "data_file": "a.dat",
                    "iterations": given})) == (
                    "Error executing tool generate_tool: The argument 'iterations' must be a "
                    f"whole number; the call gave {shown}.")
            error(await call("list_models_tool", {"provider": "azure"}),
                  "ValueError: Unsupported provider 'azure'")
            assert len(llm.requests) == count

            for reply, pieces in (
                (Reply(echo_key=True), ["LLMError:", "answered HTTP 401", "[redacted]"]),
                (Reply(raw="{{{ garbage"), ["LLMError:", "not JSON: {{{ garbage"]),
                (Reply(delay=4.5), ["LLMError: No answer from the openai provider",
                                    "within 3 s"]),
            ):
                llm.replies = [reply]
                error(await call("ask_tool", {"prompt": "p", "model_file": "g.mod",
                                              "data_file": "g.dat"}), *pieces)
            llm.replies = [Reply(echo_key=True)]
            error(await call("list_models_tool"), "LLMError:", "answered HTTP 401")
            assert not (work / "a.mod").exists()
            # A generation that fails in its worker leaves no pair behind.
            pairs = sorted((work / "pemrix_insight").iterdir())
            llm.replies = [Reply(raw="{{{ garbage")]
            error(await call("insight_tool", {"prompt": "p"}), "LLMError:", "not JSON")
            assert sorted((work / "pemrix_insight").iterdir()) == pairs

            # A slow generation holds up nothing else.
            llm.replies = [Reply(content=fenced(CORRECT), delay=0.7)]
            finished = {}

            async def timed(name, tool, arguments):
                result = await call(tool, arguments)
                finished[name] = time.monotonic()
                return result

            async with anyio.create_task_group() as group:
                group.start_soon(timed, "generate", "generate_tool",
                                 {"prompt": "p", "model_file": "s.mod", "data_file": "s.dat"})
                await anyio.sleep(0.2)
                for i in range(3):
                    group.start_soon(timed, f"methods{i}", "list_methods_tool", {})
                    group.start_soon(timed, f"providers{i}", "list_providers_tool", {})
            assert max(t for name, t in finished.items() if name != "generate") < \
                finished["generate"]
            assert (work / "s.mod").exists()

        # The deadline holds for a whole request, so it leaves the slow generation's 0.7 s
        # room on a loaded machine.
        env = {**llm.env(timeout="3"), "PEMRIX_MCP_ROOTS": str(work), "TMPDIR": str(server_temp)}
        run_session("pemrix.orsolo_mcp", work, env, body, log)

    assert list(server_temp.iterdir()) == []
    everything = "\n".join(seen) + log.read_text(encoding="utf-8")
    assert "Tool 'ask_tool' failed" in everything  # the server log was captured
    assert SECRET_KEY not in everything
    for path in work.rglob("*"):
        if path.is_file():
            assert SECRET_KEY not in path.read_text(encoding="utf-8", errors="replace")


# ---------------------------------------------------------------- calls that can be stopped


def processes():
    """{pid: (parent pid, command line)} of every process that can be read."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode()
        except OSError:
            continue
        found[int(entry.name)] = (int(stat.rsplit(")", 1)[1].split()[1]), cmdline)
    return found


def descendants(pid):
    table = processes()
    out, todo = set(), [pid]
    while todo:
        parent = todo.pop()
        for child, (ppid, _cmd) in table.items():
            if ppid == parent and child not in out:
                out.add(child)
                todo.append(child)
    return out


def server_pid(launcher):
    mine = [pid for pid, (ppid, cmd) in processes().items()
            if ppid == os.getpid() and f"-m {launcher}" in cmd]
    assert len(mine) == 1, mine
    return mine[0]


async def answered_within(session, seconds, tool, arguments):
    start = time.monotonic()
    result = await session.call_tool(tool, arguments)
    took = time.monotonic() - start
    assert took < seconds, (tool, took)
    return result


@pytest.mark.skipif(not Path("/proc").is_dir(), reason="reads the process table in /proc")
def test_calls_run_apart_and_are_stopped(tmp_path):
    async def body(session):
        server = server_pid("pemrix.pemrix_mcp")
        quick = {"model_text": CORRECT}
        # The first call waits until the process that forks the workers has its imports.
        ok(await session.call_tool("solve_strings_tool", quick))

        # Timed out: an error result, the worker gone; a compile meanwhile is answered at once.
        async with anyio.create_task_group() as group:
            outcome = {}

            async def hard():
                outcome["hard"] = await session.call_tool("solve_strings_tool",
                                                          {"model_text": hard_mip()})

            group.start_soon(hard)
            await anyio.sleep(0.5)
            got = ok(await answered_within(session, 1, "solve_strings_tool", quick))
            assert json.loads(got)["objective_value"] == 2.0
            assert ok(await answered_within(session, 1, "read_pemrix_grammar_tool", {}))
        error(outcome["hard"], "TimeoutError: The call ran past the time limit of 2 s",
              "PEMRIX_MCP_TIME_LIMIT")
        assert workers(server) == set()

        # Cancelled by the client: its worker is killed; the session goes on. A long
        # compile (which holds the interpreter of the process that runs it) blocks nothing.
        for tool, model in (("solve_strings_tool", hard_mip()),
                            ("export_py_strings_tool", SLOW_COMPILE)):
            with anyio.move_on_after(0.7):
                await session.call_tool(tool, {"model_text": model})
            await anyio.sleep(0.3)
            assert workers(server) == set(), tool
            ok(await answered_within(session, 1, "export_py_strings_tool", quick))

        # An empty model is an error here as on the command line.
        for model in ("", "  \n\t"):
            error(await session.call_tool("solve_strings_tool", {"model_text": model}),
                  "solve_strings_tool: Semantic Error (Line 1): The model text is empty.")

    # The server's temporary folder: a killed worker's files must not stay there.
    server_temp = tmp_path / "server-temp"
    server_temp.mkdir()
    env = {"PEMRIX_MCP_TIME_LIMIT": "2", "PEMRIX_MAX_STEPS": "100000000",
           "TMPDIR": str(server_temp)}
    run_session("pemrix.pemrix_mcp", tmp_path, env, body, tmp_path / "server.log")
    assert list(server_temp.iterdir()) == []


def workers(server):
    """The worker processes of a server: the children of its forkserver."""
    table = processes()
    forkservers = {pid for pid, (ppid, cmd) in table.items()
                   if ppid == server and "forkserver" in cmd}
    return {pid for pid, (ppid, _cmd) in table.items() if ppid in forkservers}


CLIENT = """
import json, subprocess, sys, time
server = subprocess.Popen([sys.executable, "-m", LAUNCHER], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=open("server.log", "w"))
def send(message):
    server.stdin.write((json.dumps({"jsonrpc": "2.0", **message}) + "\\n").encode())
    server.stdin.flush()
send({"id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18",
      "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
server.stdout.readline()
send({"method": "notifications/initialized"})
send({"id": 2, "method": "tools/call", "params": {"name": TOOL, "arguments": ARGUMENTS}})
print(server.pid, flush=True)
time.sleep(600)
"""


def wait_for(condition, seconds=60):
    """Whether `condition()` came true within `seconds`: a loaded machine may take a while."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


async def until(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "the condition did not come within the wait"
        await anyio.sleep(0.05)


# (server, its tool, the call's arguments): a long solve, and a generation whose reply takes
# seconds to compile.
KILLED_CLIENT_CASES = [
    ("pemrix.pemrix_mcp", "solve_strings_tool", {"model_text": hard_mip()}),
    ("pemrix.orsolo_mcp", "generate_tool",
     {"prompt": "p", "model_file": "g.mod", "data_file": "g.dat"}),
]


@pytest.mark.skipif(not Path("/proc").is_dir(), reason="reads the process table in /proc")
@pytest.mark.parametrize("launcher, tool, arguments", KILLED_CLIENT_CASES,
                         ids=[case[0] for case in KILLED_CLIENT_CASES])
def test_a_killed_client_leaves_no_server_process(launcher, tool, arguments, children,
                                                  tmp_path):
    import signal

    code = (CLIENT.replace("LAUNCHER", repr(launcher)).replace("TOOL", repr(tool))
            .replace("ARGUMENTS", repr(arguments)))
    server_temp = tmp_path / "server-temp"
    server_temp.mkdir()
    with FakeLLM() as llm:
        llm.replies = [fenced(SLOW_COMPILE)]
        env = {**os.environ, **llm.env(), "PEMRIX_MAX_STEPS": "100000000",
               "TMPDIR": str(server_temp),
               "PYTHONPATH": PACKAGE_HOME + os.pathsep + os.environ.get("PYTHONPATH", "")}
        client = children([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          stdout=subprocess.PIPE, text=True)
        server = int(client.stdout.readline())
        # The work is under way in its worker: the solve, or the compile of the reply.
        assert wait_for(lambda: workers(server))
        if tool == "generate_tool":
            assert wait_for(lambda: not llm.replies)
        time.sleep(0.5)
        family = {server} | descendants(server)
        client.send_signal(signal.SIGKILL)
        client.wait(5)
        # The end of input and the parent's death take a while to arrive on a loaded
        # machine; the wait ends as soon as the processes are gone.
        assert wait_for(lambda: not set(processes()) & family), \
            (tmp_path / "server.log").read_text()
    assert not (tmp_path / "g.mod").exists() and list(server_temp.iterdir()) == []
    # The answer that met the broken pipe leaves no traceback in the server's log.
    assert "Traceback" not in (tmp_path / "server.log").read_text()


def listening_sockets(pid):
    """The paths of the Unix sockets that process `pid` holds open."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        with contextlib.suppress(OSError):
            target = os.readlink(fd)
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
    paths = []
    for line in Path("/proc/net/unix").read_text().splitlines()[1:]:
        fields = line.split()
        if len(fields) == 8 and fields[6] in inodes:
            paths.append(fields[7])
    return paths


@pytest.mark.skipif(not Path("/proc/net/unix").is_file(), reason="reads the sockets in /proc")
@pytest.mark.parametrize("launcher", ["pemrix.pemrix_mcp", "pemrix.orsolo_mcp"])
def test_a_long_temporary_folder_puts_the_socket_where_it_fits(launcher, tmp_path):
    # A socket's path holds at most 107 bytes; under this folder the forkserver's would not.
    long_temp = tmp_path / ("t" * max(1, 100 - len(str(tmp_path)) - 1))
    long_temp.mkdir()
    found = []

    async def body(session):
        server = server_pid(launcher)
        if launcher == "pemrix.pemrix_mcp":
            # A worker's call, after the forkserver's start.
            got = ok(await session.call_tool("solve_strings_tool", {"model_text": CORRECT}))
            assert json.loads(got)["objective_value"] == 2.0
        assert wait_for(lambda: any("forkserver" in cmd for pid, (ppid, cmd)
                                    in processes().items() if ppid == server))
        forkserver = next(pid for pid, (ppid, cmd) in processes().items()
                          if ppid == server and "forkserver" in cmd)
        found.extend((path, Path(path).parent.stat().st_mode & 0o777)
                     for path in listening_sockets(forkserver))

    run_session(launcher, tmp_path, {"TMPDIR": str(long_temp)}, body, tmp_path / "server.log")
    assert len(str(long_temp)) >= 100 and len(found) == 1, found
    (path, mode), = found
    folder = Path(path).parent
    assert len(path) <= 107 and folder.name.startswith("pymp-") and mode == 0o700
    # The private folder went with the server; the call's files were under TMPDIR.
    assert not folder.exists() and list(long_temp.iterdir()) == []


@pytest.mark.skipif(not Path("/proc").is_dir(), reason="reads the process table in /proc")
def test_advisor_calls_run_apart_and_are_stopped(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    (work / "m.mod").write_text(CORRECT, encoding="utf-8")
    (work / "m.dat").write_text("", encoding="utf-8")
    insight_folder = work / "pemrix_insight"
    ask = {"prompt": "?", "model_file": "m.mod", "data_file": "m.dat"}
    generate = {"prompt": "p", "model_file": "g.mod", "data_file": "g.dat"}

    with FakeLLM() as llm:
        async def answered_meanwhile(session):
            # The call under way has taken its reply; the next one is this ask's.
            await until(lambda: not llm.replies)
            llm.replies = ["Answered."]
            result = await answered_within(session, 1, "ask_tool", ask)
            assert json.loads(ok(result))["feedback"] == "Answered."

        async def stopped(session, server, tool, arguments, reply, cancel):
            """`tool` called with `reply` scripted; cancelled once it has taken the reply, or
            left to the time limit. Its result (None when cancelled) once no worker is left."""
            llm.replies = [reply]
            outcome = {}
            async with anyio.create_task_group() as group:
                scope = anyio.CancelScope()

                async def call():
                    with scope:
                        outcome["result"] = await session.call_tool(tool, arguments)

                group.start_soon(call)
                await answered_meanwhile(session)
                if cancel:
                    await anyio.sleep(0.5)
                    scope.cancel()
            await until(lambda: workers(server) == set())
            llm.replies = ["After."]
            ok(await answered_within(session, 1, "ask_tool", ask))
            return outcome.get("result")

        async def body(session):
            server = server_pid("pemrix.orsolo_mcp")
            # The first call waits until the process that forks the workers has its imports.
            llm.replies = ["Ready."]
            ok(await session.call_tool("ask_tool", ask))

            # Past the time limit in the solve of the generated model: an error result; the
            # generated pair stays.
            result = await stopped(session, server, "insight_tool", {"prompt": "split"},
                                   fenced(hard_mip()), cancel=False)
            error(result, "TimeoutError: The call ran past the time limit of 8 s",
                  "PEMRIX_MCP_TIME_LIMIT")
            kept = sorted(insight_folder.iterdir())
            assert [p.suffix for p in kept] == [".dat", ".mod"]
            assert kept[1].read_text(encoding="utf-8") == hard_mip() + "\n"

            # Cancelled while it compiles the reply (which holds the interpreter of its
            # process) and while it waits for the provider: nothing written, no new pair.
            assert await stopped(session, server, "generate_tool", generate,
                                 fenced(SLOW_COMPILE), cancel=True) is None
            assert not (work / "g.mod").exists()
            assert await stopped(session, server, "insight_tool", {"prompt": "p"},
                                 Reply(content=fenced(CORRECT), delay=20), cancel=True) is None
            assert sorted(insight_folder.iterdir()) == kept

        env = {**llm.env(timeout="30"), "PEMRIX_MCP_ROOTS": str(work),
               "PEMRIX_MCP_TIME_LIMIT": "8", "PEMRIX_MAX_STEPS": "100000000"}
        run_session("pemrix.orsolo_mcp", work, env, body, tmp_path / "server.log")


@pytest.mark.parametrize("swapped", ["sub", "sub/deeper", "sub/deeper/g.mod"])
def test_a_path_swapped_for_a_link_during_a_generation_leads_nowhere_outside(swapped,
                                                                             tmp_path):
    work, outside = tmp_path / "work", tmp_path / "outside"
    (work / "sub" / "deeper").mkdir(parents=True)
    (work / "sub" / "deeper" / "g.mod").write_text("old model", encoding="utf-8")
    (outside / "deeper").mkdir(parents=True)  # where a link would lead the files
    (outside / "g.mod").write_text("not ours", encoding="utf-8")
    entry = work / swapped

    with FakeLLM() as llm:
        async def body(session):
            llm.replies = [Reply(content=fenced(CORRECT), delay=2)]
            results = []

            async def generate():
                results.append(await session.call_tool("generate_tool", {
                    "prompt": "p", "model_file": "sub/deeper/g.mod",
                    "data_file": "sub/deeper/g.dat"}))

            async with anyio.create_task_group() as group:
                group.start_soon(generate)
                # The paths were checked when the call started; the provider is thinking.
                await until(llm.chat_requests)
                entry.rename(entry.with_name("kept"))
                entry.symlink_to(outside / entry.name if entry.name == "g.mod" else outside)
            return results[0]

        env = {**llm.env(timeout="30"), "PEMRIX_MCP_ROOTS": str(work)}
        result = run_session("pemrix.orsolo_mcp", work, env, body, tmp_path / "server.log")

    outside_files = {str(p.relative_to(outside)): p.read_text() for p in outside.rglob("*.*")}
    assert outside_files == {"g.mod": "not ours"}
    if entry.name == "g.mod":
        # The link itself is replaced, not written through.
        ok(result)
        assert not entry.is_symlink() and entry.read_text(encoding="utf-8") == CORRECT + "\n"
        return
    error(result, "PermissionError: The folder of '" + str(work / "sub" / "deeper" / "g.mod"),
          "was removed or replaced by a link while the call ran; nothing was written.")
    kept = entry.with_name("kept")
    assert (kept / "deeper" if swapped == "sub" else kept).joinpath("g.mod").read_text() == \
        "old model"


@pytest.mark.parametrize("swapped", ["model file", "folder"])
def test_an_insight_pair_swapped_for_a_link_during_its_generation_leads_nowhere_outside(
        swapped, tmp_path):
    work, outside = tmp_path / "work", tmp_path / "outside"
    work.mkdir()
    outside.mkdir()
    secret = outside / "secret.mod"
    secret.write_text("dvar float+ y;\nminimize y;\nsubject to { y >= 99; }\n",
                      encoding="utf-8")
    folder = work / "pemrix_insight"

    with FakeLLM() as llm:
        async def body(session):
            llm.replies = [Reply(content=fenced(CORRECT), delay=2), "x ends at 2."]
            results = []

            async def insight():
                results.append(await session.call_tool("insight_tool", {"prompt": "p"}))

            async with anyio.create_task_group() as group:
                group.start_soon(insight)
                # The pair is reserved; the provider is thinking.
                await until(llm.chat_requests)
                if swapped == "folder":
                    folder.rename(work / "kept")
                    folder.symlink_to(outside)
                else:
                    [model] = folder.glob("*.mod")
                    model.unlink()
                    model.symlink_to(secret)
            # A folder that is a link when a call starts is refused before any request.
            again = await session.call_tool("insight_tool", {"prompt": "p"})
            return results[0], again

        env = {**llm.env(timeout="30"), "PEMRIX_MCP_ROOTS": str(work)}
        result, again = run_session("pemrix.orsolo_mcp", work, env, body,
                                    tmp_path / "server.log")
        asked = [json.dumps(body) for body in llm.chat_requests()]

    # Nothing outside was written, solved or sent to the provider.
    assert sorted(p.name for p in outside.iterdir()) == ["secret.mod"]
    assert "y >= 99" in secret.read_text(encoding="utf-8")
    assert not [text for text in asked if "y >= 99" in text]
    if swapped == "folder":
        error(result, "PermissionError: The folder of '" + str(folder),
              "was removed or replaced by a link while the call ran; nothing was written.")
        error(again, "PermissionError: The insight tool writes its files in '" + str(folder)
              + "', which is a link or no folder")
        assert len(asked) == 1
        return
    # The link itself is replaced by the generated model, which is what was solved.
    answer = json.loads(ok(result))
    model = Path(answer["model_path"])
    assert model.parent == folder and not model.is_symlink()
    assert model.read_text(encoding="utf-8") == CORRECT + "\n"
    assert answer["results"]["objective_value"] == 2.0
    assert CORRECT in json.loads(asked[1])["messages"][1]["content"]
    error(again, "LLMError:")  # the script has no reply left: the call went ahead


def test_advisor_tool_results_show_no_secret_and_no_control_byte(tmp_path):
    import base64

    secrets = ["sk-SECRET", "probe-12345", "hunter2pw",
               base64.b64encode(b"alice:hunter2pw").decode(), SECRET_KEY]
    seen = []

    with FakeLLM() as llm:
        async def body(session):
            async def failed(tool, arguments, *pieces):
                seen.append(error(await session.call_tool(tool, arguments), *pieces))

            generate = {"prompt": "p", "model_file": "g.mod", "data_file": "g.dat"}
            await failed("list_models_tool", {}, "The API key in PEMRIX_LLM_API_KEY holds")
            await failed("generate_tool", generate, "The API key in PEMRIX_LLM_API_KEY holds")
            assert llm.requests == []

        env = {**llm.env(key="sk-SECRET\nprobe-12345"), "PEMRIX_MCP_ROOTS": str(tmp_path)}
        run_session("pemrix.orsolo_mcp", tmp_path, env, body, tmp_path / "a.log")

        async def echoed(session):
            llm.replies = [Reply(echo_request=True), Reply(raw="\x00\x01 not json \x1b[2J")]
            seen.append(error(await session.call_tool("list_models_tool", {}), "HTTP 404"))
            seen.append(error(await session.call_tool("ask_tool", {
                "prompt": "p", "model_file": "m.mod", "data_file": "m.mod"}),
                "not JSON: \\x00\\x01 not json \\x1b[2J"))

        (tmp_path / "m.mod").write_text(CORRECT, encoding="utf-8")
        url = llm.base_url.replace("//", "//alice:hunter2pw@") + "?key=" + SECRET_KEY
        env = {**llm.env(), "PEMRIX_LLM_BASE_URL": url, "PEMRIX_MCP_ROOTS": str(tmp_path)}
        run_session("pemrix.orsolo_mcp", tmp_path, env, echoed, tmp_path / "b.log")

        # A JSON echo writes a key's quote and backslash escaped; the HTTP library sends a
        # query's blank as %20.
        async def escaped(session):
            llm.replies = [Reply(echo_request=True), Reply(echo_key=True)]
            seen.append(error(await session.call_tool("list_models_tool", {}), "HTTP 404"))
            seen.append(error(await session.call_tool("ask_tool", {
                "prompt": "p", "model_file": "m.mod", "data_file": "m.mod"}), "HTTP 401"))

        env = {**llm.env(key='sk-"q\\k-7781"'), "PEMRIX_LLM_BASE_URL":
               llm.base_url + "?key=qsec ret0123", "PEMRIX_MCP_ROOTS": str(tmp_path)}
        run_session("pemrix.orsolo_mcp", tmp_path, env, escaped, tmp_path / "c.log")
        secrets += ["q\\k-7781", "q\\\\k-7781", "qsec ret0123", "qsec%20ret0123"]

        # A query value with an escape the library keeps beside a blank it encodes, and a
        # proxy's error page that repeats the request HTML-escaped.
        async def html_page(session):
            by_number = lambda text: "".join(  # noqa: E731
                c if c.isalnum() else f"&#x{ord(c):x};" for c in text)
            llm.replies = [Reply(echo_request=True), Reply(echo_html=html.escape),
                           Reply(echo_html=by_number)]
            seen.append(error(await session.call_tool("list_models_tool", {}), "HTTP 404"))
            for _ in range(2):
                seen.append(error(await session.call_tool("ask_tool", {
                    "prompt": "p", "model_file": "m.mod", "data_file": "m.mod"}), "HTTP 502"))

        env = {**llm.env(key='sk-"q<k>&w-zq7781x'), "PEMRIX_LLM_BASE_URL":
               llm.base_url + "?k=50%off q9secret&j=x%zz yy%41q8secret",
               "PEMRIX_MCP_ROOTS": str(tmp_path)}
        run_session("pemrix.orsolo_mcp", tmp_path, env, html_page, tmp_path / "d.log")
        secrets += ["zq7781x", "q9secret", "q8secret"]

        # JSON writers that escape ASCII too: .NET writes "+" as \u002B and "'" as \u0027.
        async def escaped_ascii(session):
            llm.replies = [Reply(echo_request=DOTNET_JSON), Reply(echo_request=DOTNET_JSON)]
            seen.append(error(await session.call_tool("list_models_tool", {}), "HTTP 404"))
            seen.append(error(await session.call_tool("ask_tool", {
                "prompt": "p", "model_file": "m.mod", "data_file": "m.mod"}), "HTTP 404"))

        env = {**llm.env(key="sk-ab+cd'ef=gh12345678"), "PEMRIX_LLM_BASE_URL":
               llm.base_url + "?sig=q5+sec%2Bret'77", "PEMRIX_MCP_ROOTS": str(tmp_path)}
        run_session("pemrix.orsolo_mcp", tmp_path, env, escaped_ascii, tmp_path / "e.log")
        secrets += ["gh12345678", "ret\\u002777", "sec%2Bret"]

    assert "Authorization: Basic [redacted]" in seen[2] and "?key=[redacted]" in seen[2]
    assert "Authorization: Bearer [redacted]" in seen[4] and "?key=[redacted]" in seen[4]
    assert "Bearer [redacted]" in seen[6] and "Bearer [redacted]" in seen[7]
    assert "k&#x3d;[redacted]&#x26;j&#x3d;[redacted]" in seen[8]
    logs = "".join((tmp_path / f"{name}.log").read_text() for name in "abcde")
    # The server logs each failed call with its text.
    assert "Tool 'ask_tool' failed" in logs
    shown = "\n".join(seen) + logs
    assert not [secret for secret in secrets if secret in shown]
    assert "\x00" not in shown and "\x1b" not in shown
