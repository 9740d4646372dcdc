"""The command line's genai commands: listing, generate, ask and insight.

In-process tests replace the outside functions to pin what crosses the call sites; the
program tests run `python -m pemrix.console_entry` against a scripted endpoint on 127.0.0.1.
"""

import datetime
import html
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import pemrix
import pemrix.console_entry as cli
from pemrix._back_ends import GUROBI, SCIPY
from tests.call_recorder import Recorder
from tests.fake_llm import DOTNET_JSON, GO_JSON, SECRET_KEY, FakeLLM, Reply, fenced

GEN = ["genai", "generate", "p", "--model-file", "m.mod", "--data-file", "d.dat"]
ASK = ["genai", "ask", "p", "--model-file", "m.mod", "--data-file", "d.dat"]
INSTRUCTION = ("Translate the following optimization solution into clear, non-technical "
               "language targeting a lay user. Include key findings and suggested next "
               "steps.\n\nSolution:\n")


def patch(monkeypatch, name, result=None, error=None):
    rec = Recorder(result, error)
    monkeypatch.setattr(cli, name, rec)
    return rec


# ---------------------------------------------------------------- list-models


@pytest.mark.parametrize("argv, lister, kwargs", [
    ([], "list_openai_models", {}),
    (["--prefix", ""], "list_openai_models", {}),
    (["google"], "list_gemini_models", {}),
    (["ollama", "--prefix", " Llama"], "list_ollama_models", {"prefix": " Llama"}),
])
def test_list_models_picks_the_provider_lister(argv, lister, kwargs, monkeypatch, capsys):
    recs = {name: patch(monkeypatch, name, result=["b", "a", "c"])
            for name in ("list_openai_models", "list_gemini_models", "list_ollama_models")}
    assert cli.main(["genai", "list-models"] + argv) == 0
    assert capsys.readouterr() == ("b\na\nc\n", "")
    assert {name: rec.calls for name, rec in recs.items() if rec.calls} == {lister: [((), kwargs)]}


@pytest.mark.parametrize("result, error, out, err", [
    ([], None, "\n", ""),
    (["gpt\x1b[2J", "o3\r"], None, "gpt\\x1b[2J\no3\\r\n", ""),
    (None, RuntimeError(), "", "Error listing models for openai: \n"),
    (None, RuntimeError("quota"), "", "Error listing models for openai: quota\n"),
    (["a", 3], None, "", "Error listing models for openai: sequence item 1: expected str "
                         "instance, int found\n"),
])
def test_list_models_output_and_errors(result, error, out, err, monkeypatch, capsys):
    patch(monkeypatch, "list_openai_models", result, error)
    status = cli.main(["genai", "list-models"])
    assert (status, *capsys.readouterr()) == (0 if not err else 3, out, err)


# ---------------------------------------------------------------- generate and ask


@pytest.mark.parametrize("extra, kwargs", [
    ([], {"iterations": 5, "return_statistics": True}),
    (["--llm-model", "gpt-5", "--provider", "google", "--iterations", "3"],
     {"iterations": 3, "return_statistics": True, "model_name": "gpt-5",
      "llm_provider": "google"}),
    (["--llm-model", "", "--iterations", "-2"], {"iterations": -2, "return_statistics": True}),
])
def test_generate_forwards_only_given_choices(extra, kwargs, monkeypatch, capsys):
    rec = patch(monkeypatch, "generative_solve", result={"ok": True})
    assert cli.main(GEN + extra) == 0
    assert rec.calls == [(("p", "m.mod", "d.dat"), kwargs)]
    assert list(rec.calls[0][1]) == list(kwargs)


@pytest.mark.parametrize("extra, kwargs", [
    ([], {}),
    (["--provider", "ollama", "--llm-model", "llama3"],
     {"model_name": "llama3", "llm_provider": "ollama"}),
])
def test_ask_forwards_only_given_choices(extra, kwargs, monkeypatch, capsys):
    rec = patch(monkeypatch, "generative_feedback", result="fine")
    assert cli.main(ASK + extra) == 0
    assert rec.calls == [(("p", "m.mod", "d.dat"), kwargs)]
    assert capsys.readouterr() == ('"fine"\n', "")


@pytest.mark.parametrize("result, text", [
    ({"beta": 1, "alpha": {"gamma": [1, 2], "delta": None}},
     '{\n  "alpha": {\n    "delta": null,\n    "gamma": [\n      1,\n      2\n    ]\n  },\n'
     '  "beta": 1\n}'),
    ({"where": Path("a"), "é": float("inf")}, '{\n  "where": "a",\n  "\\u00e9": Infinity\n}'),
    (None, "null"),
])
def test_result_json(result, text, monkeypatch, capsys, tmp_path):
    patch(monkeypatch, "generative_solve", result=result)
    assert cli.main(GEN) == 0
    assert capsys.readouterr() == (text + "\n", "")
    target = tmp_path / "s.json"
    assert cli.main(GEN + ["--out-file", str(target)]) == 0
    assert capsys.readouterr() == ("", "")
    assert target.read_text(encoding="utf-8") == text


@pytest.mark.parametrize("argv, name, prefix", [
    (GEN, "generative_solve", "Error during generative_solve: "),
    (ASK, "generative_feedback", "Error during generative_feedback: "),
])
@pytest.mark.parametrize("result, error, extra, detail", [
    (None, RuntimeError(), [], ""),
    (None, RuntimeError("quota exceeded"), [], "quota exceeded"),
    ({1: "a", "alpha": 2}, None, [], "'<' not supported"),
    ({"a": 1}, None, ["--out-file", "/dev/full"], "No space left on device"),
])
def test_generate_and_ask_failures_are_status_4(argv, name, prefix, result, error, extra,
                                               detail, monkeypatch, capsys, tmp_path):
    patch(monkeypatch, name, result, error)
    extra = [arg.replace("{tmp}", str(tmp_path)) for arg in extra]
    assert cli.main(argv + extra) == 4
    out, err = capsys.readouterr()
    assert out == "" and err.startswith(prefix) and detail in err and err.count("\n") == 1
    assert not (tmp_path / "missing").exists()


# ---------------------------------------------------------------- insight


class FixedClock:
    moment = datetime.datetime(2025, 3, 7, 9, 5, 2)

    @classmethod
    def now(cls):
        return cls.moment


@pytest.fixture
def insight(monkeypatch, tmp_path):
    """The insight command in an empty working folder, its clock at 2025-03-07 09:05:02."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("datetime.datetime", FixedClock)
    gen = patch(monkeypatch, "generative_solve", result={"attempts": []})
    solve = patch(monkeypatch, "solve", result={"status": "OPTIMAL", "objective_value": 2.0})
    feedback = patch(monkeypatch, "generative_feedback", result={"feedback": "All good."})
    return gen, solve, feedback


STEM = "gen_pemrix_2025-03-07_09-05-02"


def files_line(folder, stem=STEM):
    """The line that tells where the generated pair stays."""
    pair = folder / "tmp" / stem
    return f"The generated model is in {pair}.mod and its data in {pair}.dat.\n"


@pytest.mark.parametrize("taken, chosen", [
    ([], STEM),
    ([STEM + ".dat"], STEM + "_1"),
    ([STEM + ".mod", STEM + "_1.dat"], STEM + "_2"),
    ([STEM + ".mod/"], STEM + "_1"),
])
def test_insight_chooses_the_first_free_pair(taken, chosen, insight, tmp_path, capsys):
    gen, solve, _ = insight
    (tmp_path / "tmp").mkdir()
    for name in taken:
        if name.endswith("/"):
            (tmp_path / "tmp" / name).mkdir()
        else:
            (tmp_path / "tmp" / name).write_text("")
    assert cli.main(["genai", "insight", "p"]) == 0
    model, data = str(tmp_path / "tmp" / (chosen + ".mod")), str(tmp_path / "tmp" / (chosen + ".dat"))
    assert gen.calls == [(("p", model, data), {"iterations": 5, "return_statistics": True})]
    assert solve.calls == [((model, data), {"solver": SCIPY})]


def test_insight_creates_tmp_and_passes_choices(insight, tmp_path, capsys):
    gen, solve, feedback = insight
    argv = ["genai", "insight", "p", "--llm-model", "gpt-5", "--provider", "google",
            "--iterations", "3", "--solver", "gurobi"]
    assert cli.main(argv) == 0
    assert (tmp_path / "tmp").is_dir()
    assert gen.calls[0][1] == {"iterations": 3, "return_statistics": True,
                               "model_name": "gpt-5", "llm_provider": "google"}
    assert solve.calls[0][1] == {"solver": GUROBI}
    (prompt, model, data), kwargs = feedback.calls[0]
    assert prompt == INSTRUCTION + '{\n  "objective_value": 2.0,\n  "status": "OPTIMAL"\n}'
    assert (model, data) == gen.calls[0][0][1:]
    assert kwargs == {"model_name": "gpt-5", "llm_provider": "google"}


def test_insight_with_a_file_named_tmp_fails_before_generating(insight, tmp_path):
    gen, _, _ = insight
    (tmp_path / "tmp").write_text("")
    with pytest.raises(FileExistsError):
        cli.main(["genai", "insight", "p"])
    assert gen.calls == []


@pytest.mark.parametrize("feedback, summary", [
    ({"feedback": "A", "summary": "B"}, "A"),
    ({"feedback": "", "summary": "B"}, "B"),
    ({"feedback": None, "summary": "B"}, "B"),
    ({"status": "x", "detail": ""}, '{\n  "status": "x",\n  "detail": ""\n}'),
    ({"feedback": ["a", "b"]}, '[\n  "a",\n  "b"\n]'),
    ("plain text", "plain text"),
    (42, "42"),
])
def test_insight_summary_and_report(feedback, summary, insight, monkeypatch, capsys, tmp_path):
    patch(monkeypatch, "generative_feedback", result=feedback)
    assert cli.main(["genai", "insight", "Line one\nline two"]) == 0
    report = ("# GenAI Insight\n\n## Problem Description\n\nLine one\nline two\n\n"
              "## Insight\n\n" + summary + "\n")
    assert capsys.readouterr() == (report + "\n", files_line(tmp_path))


def test_insight_report_to_file(insight, tmp_path, capsys):
    target = tmp_path / "report.md"
    assert cli.main(["genai", "insight", "P", "--out-file", str(target)]) == 0
    assert capsys.readouterr() == ("", files_line(tmp_path))
    assert target.read_text(encoding="utf-8") == (
        "# GenAI Insight\n\n## Problem Description\n\nP\n\n## Insight\n\nAll good.\n")
    assert cli.main(["genai", "insight", "P", "--out-file", ""]) == 0
    assert capsys.readouterr().out.endswith("All good.\n\n")


@pytest.mark.parametrize("step, error, status, line", [
    ("generative_solve", RuntimeError("quota exceeded"), 4,
     "Error during generation: quota exceeded\n"),
    ("solve", RuntimeError("no solver"), 1, "Error solving generated model: no solver\n"),
    ("generative_feedback", RuntimeError("quota exceeded"), 4,
     "Error during feedback/translation: quota exceeded\n"),
    ("generative_feedback", RuntimeError(), 4, "Error during feedback/translation: \n"),
])
def test_insight_failures(step, error, status, line, insight, monkeypatch, capsys, tmp_path):
    rec = patch(monkeypatch, step, error=error)
    later = {"generative_solve": ["solve", "generative_feedback"],
             "solve": ["generative_feedback"], "generative_feedback": []}[step]
    assert cli.main(["genai", "insight", "p"]) == status
    # Once generated, the pair stays, and the user is told where before any later failure.
    told = "" if step == "generative_solve" else files_line(tmp_path)
    assert capsys.readouterr() == ("", told + line)
    assert len(rec.calls) == 1
    assert all(getattr(cli, name).calls == [] for name in later)


def test_insight_report_write_failure_is_one_line_and_status_1(insight, tmp_path, capsys):
    gen, solve, feedback = insight
    # A full disk: the folder passes the check made before the paid work, the write fails.
    assert cli.main(["genai", "insight", "p", "--out-file", "/dev/full"]) == 1
    out, err = capsys.readouterr()
    told, err = err.split("\n", 1)
    assert told + "\n" == files_line(tmp_path)
    assert out == "" and err == "Error writing report: [Errno 28] No space left on device\n"
    assert len(feedback.calls) == 1


# ---------------------------------------------------------------- the program


PACKAGE_HOME = str(Path(pemrix.__file__).resolve().parents[1])


def run_program(args, cwd, env, code=None):
    """The command line as a program, or `code` run with `args` as its arguments."""
    full = {name: value for name, value in os.environ.items()
            if not name.startswith("PEMRIX_") and name not in ("OPENAI_API_KEY", "GEMINI_API_KEY")}
    full["PYTHONPATH"] = PACKAGE_HOME + os.pathsep + full.get("PYTHONPATH", "")
    full.update(env)
    start = ["-m", "pemrix.console_entry"] if code is None else ["-c", code]
    return subprocess.run([sys.executable] + start + args, cwd=cwd, env=full,
                          capture_output=True, text=True, timeout=120)


CORRECT = "dvar float+ x;\nminimize x;\nsubject to { x >= 2; }"
UNDECLARED = "dvar float+ x;\nminimize x + y;"
REPORT = "# GenAI Insight\n\n## Problem Description\n\nsmall LP\n\n## Insight\n\nx is 2.\n"

# (arguments, scripted replies, environment changes, status, stdout test, stderr prefix)
PROGRAM_CASES = [
    (["genai", "list-models"], [], {}, 0, "gpt-5\ngpt-4o\no3-mini\n", ""),
    (["genai", "list-models", "google", "--prefix", "gpt"], [], {}, 0, "gpt-5\ngpt-4o\n", ""),
    (["genai", "list-models"], [Reply(echo_key=True)], {}, 3, "",
     "Error listing models for openai: The openai provider at http://127.0.0.1:"),
    (["genai", "generate", "small LP", "--model-file", "g.mod", "--data-file", "g.dat"],
     [fenced(UNDECLARED), fenced(CORRECT)], {}, 0, '"attempts": [', ""),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat",
      "--iterations", "0"], [], {}, 4, "",
     "Error during generative_solve: iterations must be between 1 and 50, got 0"),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat",
      "--iterations", "1"], [Reply(echo_key=True)], {}, 4, "",
     "Error during generative_solve: The openai provider at http://127.0.0.1:"),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat"], [],
     {"PEMRIX_LLM_API_KEY": ""}, 4, "",
     "Error during generative_solve: No API key for the openai provider: set OPENAI_API_KEY"),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat"],
     [Reply(delay=2)], {"PEMRIX_LLM_TIMEOUT": "0.3"}, 4, "",
     "Error during generative_solve: No answer from the openai provider at"),
    (["genai", "generate", "small LP", "--model-file", "g.mod", "--data-file", "g.dat",
      "--out-file", "stats.json"], [fenced(UNDECLARED), fenced(CORRECT)], {}, 0, "", ""),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "./g.mod"],
     [fenced(CORRECT)], {}, 2, "",
     "Error: --model-file and --data-file name the same file g.mod; the data would replace "
     "the model, so choose two paths"),
    (["genai", "ask", "Why?", "--model-file", "m.mod", "--data-file", "m.dat"],
     ["Because."], {}, 0, '"feedback": "Because."', ""),
    (["genai", "ask", "Why?", "--model-file", "m.mod", "--data-file", "m.dat",
      "--out-file", "fb.json"], ["Because."], {}, 0, "", ""),
    (["genai", "ask", "Why?", "--model-file", "absent.mod", "--data-file", "m.dat"],
     ["Because."], {}, 4, "", "Error during generative_feedback: [Errno 2]"),
    (["genai", "insight", "small LP"], [fenced(CORRECT), "x is 2."], {}, 0, REPORT + "\n", ""),
    (["genai", "insight", "small LP", "--out-file", "r.md"], [fenced(CORRECT), "x is 2."], {},
     0, "", ""),
    # The report is ours: a key that the provider repeats is hidden in it.
    (["genai", "insight", "small LP"], [fenced(CORRECT), f"x is 2 ({SECRET_KEY})."], {}, 0,
     "## Insight\n\nx is 2 ([redacted]).\n", ""),
    # A placeholder key for a local server is no credential: the report and the statistics
    # keep the model's names.
    (["genai", "insight", "small LP"], [fenced(CORRECT), "x is 2."], {"PEMRIX_LLM_API_KEY": "x"},
     0, REPORT + "\n", ""),
    (["genai", "generate", "small LP", "--model-file", "g.mod", "--data-file", "g.dat"],
     [fenced("dvar float+ y;\nminimize x;"), fenced(CORRECT)], {"PEMRIX_LLM_API_KEY": "x"}, 0,
     "Undeclared symbol 'x'", ""),
    (["genai", "insight", "small LP", "--iterations", "1"], [fenced(UNDECLARED)], {}, 4, "",
     "Error during generation: No generated model compiled in 1 attempt; last error: "
     "Semantic Error (Line 2)"),
    ([], [], {}, 1, "", "The Pemrix IDE is not part of this system; see `pemrix --help`"),
    (["ide", "--debug"], [], {}, 1, "",
     "The Pemrix IDE is not part of this system; see `pemrix --help`"),
]


@pytest.mark.parametrize("args, replies, env, status, out, err", PROGRAM_CASES,
                         ids=[" ".join(case[0][:2]) + f"-{i}" for i, case in enumerate(PROGRAM_CASES)])
def test_program(args, replies, env, status, out, err, tmp_path):
    (tmp_path / "m.mod").write_text(CORRECT, encoding="utf-8")
    (tmp_path / "m.dat").write_text("", encoding="utf-8")
    with FakeLLM() as llm:
        llm.replies = list(replies)
        proc = run_program(args, tmp_path, {**llm.env(), **env})
    assert proc.returncode == status, proc.stderr
    assert (out in proc.stdout) if out else proc.stdout == ""
    command = args[1] if len(args) > 1 else None
    stderr = proc.stderr
    if command == "insight" and status != 4:
        told, stderr = stderr.split("\n", 1)
        model, data = re.fullmatch(r"The generated model is in (.*) and its data in (.*)\.",
                                   told).groups()
        assert Path(model).parent == tmp_path / "tmp" and Path(model).read_text() == CORRECT + "\n"
        assert Path(data).is_file()
    if err:
        assert stderr.startswith(err) and stderr.count("\n") == 1, proc.stderr
    else:
        assert stderr == ""
    assert "Traceback" not in proc.stderr
    assert SECRET_KEY not in proc.stdout + proc.stderr
    for path in tmp_path.rglob("*"):
        if path.is_file():
            assert SECRET_KEY not in path.read_text(encoding="utf-8", errors="replace")
    written = None
    if "--out-file" in args and status == 0:
        written = (tmp_path / args[args.index("--out-file") + 1]).read_text(encoding="utf-8")
    if command == "insight" and written is not None:
        assert written == REPORT
    if command == "ask" and status == 0:
        assert json.loads(written or proc.stdout)["feedback"] == "Because."
    if command == "generate" and status == 0:
        stats = json.loads(written or proc.stdout)
        assert len(stats["attempts"]) == 2
        assert (tmp_path / "g.mod").read_text(encoding="utf-8") == CORRECT + "\n"
    if command == "generate" and status != 0:
        assert not (tmp_path / "g.mod").exists()


# The command line, with the request's thread held up before it connects until well after
# the caller has given up on it; the thread says when it ends.
LATE_REQUEST = (
    "import sys, time\n"
    "from pemrix.genai import _client\n"
    "exchange = _client._exchange\n"
    "def late(*args):\n"
    "    time.sleep(1.5)\n"
    "    try:\n"
    "        return exchange(*args)\n"
    "    finally:\n"
    "        print('the request ended', file=sys.stderr)\n"
    "_client._exchange = late\n"
    "from pemrix.console_entry import main\n"
    "sys.exit(main())\n"
)


def test_a_command_past_its_timeout_ends_after_its_request(tmp_path):
    # A request's thread still running as the process ends may be inside OpenSSL (loading
    # the certificates, at the start of every request) just as the exit frees OpenSSL's
    # state: the process crashed after its error line, with SIGSEGV for status 4.
    with FakeLLM() as llm:
        llm.replies = [fenced(CORRECT)]
        proc = run_program(["genai", "generate", "p", "--model-file", "g.mod", "--data-file",
                            "g.dat"], tmp_path, llm.env(timeout="0.3"), code=LATE_REQUEST)
    assert proc.returncode == 4, proc.stderr
    assert proc.stderr.startswith("the request ended\nError during generative_solve: No answer "
                                  "from the openai provider at "), proc.stderr
    assert llm.requests == []


MODEL_LIST = '{"object": "list", "data": [{"id": "gpt-5", "object": "model"}]}'


@pytest.mark.parametrize("reply, says", [
    # Every byte comes within the timeout; the whole list would take 13 s.
    (Reply(raw=MODEL_LIST, drip=0.2), "/v1/models within 1 s (PEMRIX_LLM_TIMEOUT)."),
    (Reply(raw=MODEL_LIST[:-2] + ', {"id": "m"}' * 400_000 + "]}", sized=False),
     "sent a reply of more than 4 MiB"),
    (Reply(status=302, raw="", headers={"Location": "/v2/models?key=k-moved"}),
     "answered HTTP 302, a redirect to '/v2/models?key=[redacted]', which is not followed: "
     "set PEMRIX_LLM_BASE_URL to the address of the endpoint itself."),
])
def test_list_models_refuses_a_slow_huge_or_moved_reply(reply, says, tmp_path):
    with FakeLLM() as llm:
        llm.replies = [reply]
        proc = run_program(["genai", "list-models"], tmp_path, llm.env(timeout="1"))
    assert (proc.returncode, proc.stdout) == (3, ""), proc.stderr
    assert proc.stderr.startswith("Error listing models for openai: ") and says in proc.stderr
    assert proc.stderr.count("\n") == 1


@pytest.mark.parametrize("command", [
    ["generate", "p", "--model-file", "g.mod", "--data-file", "g.dat"],
    ["ask", "Why?", "--model-file", "m.mod", "--data-file", "m.dat"],
    ["insight", "small LP"],
])
@pytest.mark.parametrize("out_file, line", [
    ("none/r.json", "Error: --out-file none/r.json: the folder none does not exist\n"),
    ("m.mod/r.json", "Error: --out-file m.mod/r.json: m.mod is not a folder\n"),
    ("n\x1bo/r.json", "Error: --out-file n\\x1bo/r.json: the folder n\\x1bo does not exist\n"),
])
def test_out_file_folder_refused_before_the_provider_is_asked(command, out_file, line,
                                                              tmp_path):
    (tmp_path / "m.mod").write_text(CORRECT, encoding="utf-8")
    (tmp_path / "m.dat").write_text("", encoding="utf-8")
    with FakeLLM() as llm:
        llm.replies = [fenced(CORRECT), "x is 2."]
        proc = run_program(["genai"] + command + ["--out-file", out_file], tmp_path, llm.env())
    assert (proc.returncode, proc.stdout, proc.stderr) == (2, "", line)
    assert llm.requests == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.dat", "m.mod"]


def _b64(text):
    import base64

    return base64.b64encode(text.encode()).decode()


# (name, environment from the endpoint's URL, scripted reply, texts that must never show,
#  what the error line says). Each runs as `list-models` and as `ask`.
SECRET_CASES = [
    ("key-with-line-break", lambda url: {"PEMRIX_LLM_API_KEY": "sk-SECRET\nprobe-12345"}, None,
     ["sk-SECRET", "probe-12345"], "The API key in PEMRIX_LLM_API_KEY holds a blank"),
    ("provider-key-with-tab", lambda url: {"PEMRIX_LLM_API_KEY": "",
                                           "OPENAI_API_KEY": "sk-SECRET\tprobe-12345"}, None,
     ["sk-SECRET", "probe-12345"], "The API key in OPENAI_API_KEY holds a blank"),
    ("password-in-url",
     lambda url: {"PEMRIX_LLM_BASE_URL": url.replace("//", "//alice:hunter2pw@")},
     Reply(echo_request=True), ["hunter2pw", _b64("alice:hunter2pw")], "answered HTTP 404"),
    ("encoded-password",
     lambda url: {"PEMRIX_LLM_BASE_URL": url.replace("//", "//al:hu%2Fnter2@")},
     Reply(echo_request=True), ["hu/nter2", "hu%2Fnter2", _b64("al:hu/nter2")],
     "answered HTTP 404"),
    ("secret-in-query", lambda url: {"PEMRIX_LLM_BASE_URL": url + "?api_key=sk-QUERY-5150"},
     Reply(echo_request=True), ["sk-QUERY-5150"], "answered HTTP 404"),
    ("echoed-key", lambda url: {}, Reply(echo_request=True), [], "answered HTTP 404"),
    # The echo is JSON: it writes the key's quote and backslash as \" and \\.
    ("key-with-quote-and-backslash", lambda url: {"PEMRIX_LLM_API_KEY": 'sk-"q\\k-7781"'},
     Reply(echo_request=True), ['q\\k-7781', 'q\\\\k-7781', _b64('Bearer sk-"q\\k-7781"')],
     "answered HTTP 404"),
    # JSON writers that escape ASCII too: Go writes "<" and "&" as \u003c and \u0026, .NET
    # "+" and "'" as \u002B and \u0027.
    ("key-escaped-by-go", lambda url: {"PEMRIX_LLM_API_KEY": "sk-ab<cd&ef>gh12345678"},
     Reply(echo_request=GO_JSON), ["sk-ab\\u003ccd\\u0026ef\\u003egh12345678", "gh12345678"],
     "answered HTTP 404"),
    ("key-and-query-escaped-by-dotnet",
     lambda url: {"PEMRIX_LLM_API_KEY": "sk-ab+cd/ef=gh'12345678",
                  "PEMRIX_LLM_BASE_URL": url + "?sig=q5+sec%2Bret'77"},
     Reply(echo_request=DOTNET_JSON), ["gh\\u002712345678", "ret\\u002777", "sec%2Bret"],
     "answered HTTP 404"),
    # The HTTP library sends the query percent-encoded, and the echo repeats it so.
    ("query-the-library-encodes",
     lambda url: {"PEMRIX_LLM_BASE_URL": url + '?key=qsec ret0123&k2=a"<sec2>c'},
     Reply(echo_request=True), ["qsec%20ret0123", "qsec ret0123", "sec2"], "answered HTTP 404"),
    # The library keeps a valid escape ("%41") and a "%" that starts none ("%o", "%z") as
    # they are, and encodes the blank beside them.
    ("query-with-kept-escapes",
     lambda url: {"PEMRIX_LLM_BASE_URL": url + "?k=50%off q9secret&j=x%zz yy%41q8secret"},
     Reply(echo_request=True), ["q9secret", "q8secret"], "answered HTTP 404"),
    # A proxy's error page repeats the request HTML-escaped: by name, or every character
    # but letters and digits by number.
    ("key-in-an-html-page", lambda url: {"PEMRIX_LLM_API_KEY": 'sk-"q<k>&w-zq7781x'},
     Reply(echo_html=html.escape), ["zq7781x"], "answered HTTP 502"),
    ("key-and-query-by-number",
     lambda url: {"PEMRIX_LLM_API_KEY": 'sk-"q<k>&w-zq7781x',
                  "PEMRIX_LLM_BASE_URL": url + "?k=50%off q9secret"},
     Reply(echo_html=lambda text: "".join(c if c.isalnum() else f"&#{ord(c)};"
                                          for c in text)),
     ["zq7781x", "q9secret"], "answered HTTP 502"),
    ("control-bytes", lambda url: {}, Reply(raw="\u0000\u0001 not json \x1b[31m red\r"), [],
     "not JSON: \\x00\\x01 not json \\x1b[31m red\\r"),
]


@pytest.mark.parametrize("command", ["list-models", "ask"])
@pytest.mark.parametrize("name, env, reply, hidden, says", SECRET_CASES,
                         ids=[case[0] for case in SECRET_CASES])
def test_program_shows_no_secret_and_no_control_byte(name, env, reply, hidden, says, command,
                                                     tmp_path):
    (tmp_path / "m.mod").write_text(CORRECT, encoding="utf-8")
    (tmp_path / "m.dat").write_text("", encoding="utf-8")
    args = {"list-models": ["genai", "list-models"],
            "ask": ["genai", "ask", "Why?", "--model-file", "m.mod", "--data-file", "m.dat"]}
    with FakeLLM() as llm:
        llm.replies = [reply] if reply else []
        proc = run_program(args[command], tmp_path, {**llm.env(), **env(llm.base_url)})
    assert proc.returncode == {"list-models": 3, "ask": 4}[command]
    assert proc.stdout == "" and proc.stderr.count("\n") == 1 and says in proc.stderr, proc.stderr
    assert all(c.isprintable() for c in proc.stderr[:-1]), proc.stderr
    for secret in hidden + [SECRET_KEY, _b64(SECRET_KEY)]:
        assert secret not in proc.stderr
    if reply is None:
        assert llm.requests == []  # refused before any request
    elif name == "secret-in-query":
        # the query goes after the path, where the endpoint expects it
        assert llm.requests[0][1].endswith("/models?api_key=sk-QUERY-5150") or \
            llm.requests[0][1].endswith("/chat/completions?api_key=sk-QUERY-5150")
