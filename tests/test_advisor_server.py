"""The assistant tool server's module functions, called directly with the outside
generative functions replaced."""

import asyncio
import enum
import json
import os
import logging
import sys
import threading
from pathlib import Path

import pytest

import pemrix
import pemrix._advisor_server as srv
from tests.call_recorder import Recorder

TOOLS = ["list_providers_tool", "list_models_tool", "list_methods_tool", "generate_tool",
         "ask_tool", "insight_tool"]
QUORVEL = "pemrix.genai.pemrix_generative_quorvel"
CORRECT = "dvar float+ x;\nminimize x;\nsubject to { x >= 2; }"


class StrChild(str):
    pass


class DictChild(dict):
    pass


@pytest.fixture
def no_quorvel(monkeypatch):
    # A None entry makes the import fail as a missing module would.
    monkeypatch.setitem(sys.modules, QUORVEL, None)


@pytest.fixture
def quorvel(monkeypatch):
    """An optional asynchronous generator that records its calls."""
    calls = []
    result = {"stats": "async"}

    async def generative_solve_async(*args, **kwargs):
        calls.append((args, list(kwargs.items())))
        return result

    module = type(sys)("fake_quorvel")
    module.generative_solve_async = generative_solve_async
    monkeypatch.setitem(sys.modules, QUORVEL, module)
    return calls


# ---------------------------------------------------------------- module


def test_module_frame(monkeypatch):
    listed = asyncio.run(srv.mcp.list_tools())
    assert [tool.name for tool in listed] == TOOLS
    assert [tool.description for tool in listed] == [getattr(srv, n).__doc__ for n in TOOLS]
    assert srv.mcp.name == "Orsolo MCP"
    assert len(srv.__doc__.splitlines()) == 22
    assert '            "args": ["-m", "pemrix.orsolo_mcp"]' in srv.__doc__.splitlines()
    assert srv.METHODS[4] == ("vintra", "pemrix_vintra") and len(srv.METHODS) == 7
    assert srv.list_methods_tool() is srv.METHODS
    assert srv.ask_tool.__doc__.splitlines()[0] == \
        "Ask an LLM for feedback on an existing OPL model and data file."
    assert srv.ask_tool.__doc__.endswith("are propagated.\n    ")
    assert srv.generate_tool.__doc__.splitlines()[9] == \
        "    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set."
    monkeypatch.setattr(srv, "DEFAULT_PROVIDER", "ollama")
    monkeypatch.setattr(srv, "DEFAULT_SOLVER", "gurobi")
    assert srv.list_models_tool.__defaults__ == ("openai", None)
    assert srv.insight_tool.__defaults__ == (None, None, 5, "highs")
    assert srv.generate_tool.__defaults__ == (None, None, 5)
    assert srv._generate_with_best_available_backend.__kwdefaults__ == {
        "iterations": 5, "llm_model": None, "provider": None}
    assert srv.ask_tool.__annotations__["return"] == "dict | str"


# ---------------------------------------------------------------- provider names


@pytest.mark.parametrize("provider, want", [
    (None, "openai"), ("", "openai"), ("  Gemini ", "google"), ("GOOGLE", "google"),
    ("OpenAI", "openai"), ("ollama\n", "ollama"),
])
def test_normalize_provider(provider, want):
    assert srv._normalize_provider(provider) == want
    assert srv._normalize_provider(provider=provider) == want


@pytest.mark.parametrize("provider, quoted", [("   ", "   "), (" Foo ", " Foo ")])
def test_unsupported_provider_message(provider, quoted):
    with pytest.raises(ValueError) as exc:
        srv._normalize_provider(provider)
    assert str(exc.value) == (f"Unsupported provider '{quoted}'. "
                              "Expected one of: gemini, google, ollama, openai.")


def test_provider_default_and_types(monkeypatch):
    monkeypatch.setattr(srv, "DEFAULT_PROVIDER", "Ollama")
    assert srv._normalize_provider(None) == "Ollama"
    assert srv._normalize_provider("Ollama") == "ollama"
    monkeypatch.setattr(srv, "DEFAULT_PROVIDER", 7)
    with pytest.raises(TypeError, match="Expected str, got int"):
        srv._normalize_provider(None)
    for value, got in ((42, "int"), (StrChild("openai"), "StrChild")):
        with pytest.raises(TypeError, match=f"'provider' has incorrect type .*got {got}"):
            srv._normalize_provider(value)


@pytest.mark.parametrize("llm_model, provider, want", [
    (None, None, {}),
    ("", "", {}),
    (" GPT-5 ", None, {"model_name": " GPT-5 "}),
    ("   ", None, {"model_name": "   "}),
    (None, " gemini ", {"llm_provider": "google"}),
    ("m", "OPENAI", {"model_name": "m", "llm_provider": "openai"}),
])
def test_build_llm_kwargs(llm_model, provider, want):
    got = srv._build_llm_kwargs(llm_model=llm_model, provider=provider)
    assert got == want and list(got) == list(want)


# ---------------------------------------------------------------- worker threads


def test_run_in_thread_passes_arguments_results_and_errors():
    rec = Recorder(result=[1])
    assert srv._run_in_thread(rec, 1, 2, x=3) is rec.result
    assert srv._run_in_thread(func=rec) is rec.result
    assert rec.calls == [((1, 2), {"x": 3}), ((), {})]
    assert rec.threads[0] is not threading.current_thread()
    assert rec.threads[0] is not rec.threads[1]
    assert not rec.threads[0].is_alive()
    error = ValueError("boom")
    with pytest.raises(ValueError) as exc:
        srv._run_in_thread(Recorder(error=error))
    assert exc.value is error
    with pytest.raises(TypeError, match="multiple values"):
        srv._run_in_thread(rec, func=rec)
    assert len(rec.calls) == 2


def test_run_coro_in_thread():
    loops = []

    async def answer():
        loops.append(asyncio.get_running_loop())
        return 42

    async def failing():
        loops.append(asyncio.get_running_loop())
        raise KeyError("k")

    assert srv._run_coro_in_thread(answer) == 42
    with pytest.raises(KeyError):
        srv._run_coro_in_thread(failing)
    assert all(loop.is_closed() for loop in loops)

    async def from_a_running_loop():
        # The calling thread runs a loop of its own; the coroutine gets another one.
        return srv._run_coro_in_thread(answer)

    assert asyncio.run(from_a_running_loop()) == 42


# ---------------------------------------------------------------- optional async generator


def write_quorvel(tmp_path, monkeypatch, source):
    import pemrix.genai

    (tmp_path / "pemrix_generative_quorvel.py").write_text(source, encoding="utf-8")
    monkeypatch.setattr(pemrix.genai, "__path__", list(pemrix.genai.__path__) + [str(tmp_path)])
    monkeypatch.delitem(sys.modules, QUORVEL, raising=False)


@pytest.mark.parametrize("source, warned", [
    (None, False),
    ("import a_module_that_is_not_installed\n", True),
    ("raise RuntimeError('broken setup')\n", True),
    ("x = 1\n", True),
    ("generative_solve_async = None\n", False),
])
def test_try_import_quorvel(source, warned, tmp_path, monkeypatch, caplog):
    if source is None:
        monkeypatch.delitem(sys.modules, QUORVEL, raising=False)
    else:
        write_quorvel(tmp_path, monkeypatch, source)
    with caplog.at_level(logging.WARNING, logger="pemrix._advisor_server"):
        assert srv._try_import_quorvel() is None
    assert bool(caplog.records) is warned
    if warned:
        assert "blocking path" in caplog.text


def test_keyboard_interrupt_during_import_is_not_swallowed(tmp_path, monkeypatch):
    write_quorvel(tmp_path, monkeypatch, "raise KeyboardInterrupt\n")
    with pytest.raises(KeyboardInterrupt):
        srv._try_import_quorvel()


# ---------------------------------------------------------------- generation


@pytest.mark.parametrize("kwargs, passed", [
    ({}, [("iterations", 5), ("return_statistics", True)]),
    ({"llm_model": "", "provider": ""}, [("iterations", 5), ("return_statistics", True)]),
    ({"iterations": 2.9, "provider": " GEMINI "},
     [("iterations", 2), ("return_statistics", True), ("llm_provider", "google")]),
    ({"iterations": 0, "llm_model": "m", "provider": "ollama"},
     [("iterations", 0), ("return_statistics", True), ("model_name", "m"),
      ("llm_provider", "ollama")]),
])
def test_blocking_generation(kwargs, passed, no_quorvel, monkeypatch):
    rec = Recorder(result={"attempts": []})
    monkeypatch.setattr(srv, "generative_solve", rec)
    assert srv._generate_with_best_available_backend("p", "m.mod", "d.dat", **kwargs) \
        is rec.result
    (args, got), = rec.calls
    assert args == ("p", "m.mod", "d.dat") and list(got.items()) == passed
    assert rec.threads[0] is not threading.current_thread()


@pytest.mark.parametrize("kwargs, model, provider", [
    ({}, "gpt-5", "openai"),
    ({"llm_model": "", "provider": ""}, "gpt-5", "openai"),
    ({"provider": " Gemini"}, "gpt-5", "google"),
    ({"llm_model": "m"}, "m", "openai"),
])
def test_async_generation(kwargs, model, provider, quorvel, monkeypatch):
    blocking = Recorder()
    monkeypatch.setattr(srv, "generative_solve", blocking)
    assert srv._generate_with_best_available_backend("p", "m.mod", "d.dat", **kwargs) == \
        {"stats": "async"}
    assert quorvel == [(("p", "m.mod", "d.dat"), [
        ("model_name", model), ("iterations", 5), ("return_statistics", True),
        ("llm_provider", provider)])]
    assert blocking.calls == []


@pytest.mark.parametrize("result", [[], DictChild(), "stats"])
def test_generation_result_must_be_a_dict_or_none(result, no_quorvel, monkeypatch):
    monkeypatch.setattr(srv, "generative_solve", Recorder(result=result))
    with pytest.raises(TypeError, match="Expected dict, got"):
        srv.generate_tool("p", "m.mod", "d.dat")
    monkeypatch.setattr(srv, "generative_solve", Recorder(result=None))
    assert srv.generate_tool("p", "m.mod", "d.dat") is None


def test_unsupported_provider_stops_before_the_optional_generator(monkeypatch):
    looked = Recorder()
    monkeypatch.setattr(srv, "_try_import_quorvel", looked)
    with pytest.raises(ValueError, match="Unsupported provider 'azure'"):
        srv.generate_tool("p", "m.mod", "d.dat", provider="azure")
    assert looked.calls == []


@pytest.mark.parametrize("kwargs, error, match", [
    ({"iterations": "5"}, TypeError, "'iterations' has incorrect type .*got str"),
    ({"iterations": None}, TypeError, "'iterations' has incorrect type .*got NoneType"),
    ({"iterations": float("nan")}, ValueError, "NaN"),
    ({"iterations": float("inf")}, OverflowError, "infinity"),
    ({"iterations": 1j}, TypeError, "complex"),
    ({"prompt": 3, "iterations": "x"}, TypeError, "'iterations'"),
    ({"prompt": StrChild("p")}, TypeError, "'prompt' has incorrect type .*got StrChild"),
    ({"model_file": Path("m.mod")}, TypeError, "'model_file' has incorrect type"),
    ({"provider": 1}, TypeError, "'provider' has incorrect type"),
])
def test_generate_tool_argument_checks(kwargs, error, match, monkeypatch):
    rec = Recorder(result={})
    monkeypatch.setattr(srv, "_generate_with_best_available_backend", rec)
    arguments = {"prompt": "p", "model_file": "m.mod", "data_file": "d.dat", **kwargs}
    with pytest.raises(error, match=match):
        srv.generate_tool(**arguments)
    assert rec.calls == []


def test_generate_tool_forwards_positional_choices(monkeypatch):
    rec = Recorder(result={})
    monkeypatch.setattr(srv, "_generate_with_best_available_backend", rec)
    srv.generate_tool("p", "m.mod", "d.dat", "gpt-5", "google", True)
    assert rec.calls == [(("p", "m.mod", "d.dat"),
                          {"iterations": 1, "llm_model": "gpt-5", "provider": "google"})]


# ---------------------------------------------------------------- listing and feedback


def test_list_providers(monkeypatch):
    assert srv.list_providers_tool() == ["openai", "google", "ollama"]
    first = srv.list_providers()
    first.append("x")
    assert srv.list_providers() == ["openai", "google", "ollama"]
    monkeypatch.setattr(srv, "LLMProvider", enum.Enum("P", [("A", "ollama"), ("B", "openai")]))
    assert srv.list_providers() == ["ollama", "openai"]
    monkeypatch.setattr(srv, "LLMProvider", [type("M", (), {"value": "a"})(), object()])
    assert srv.list_providers() == ["openai", "google", "ollama"]
    monkeypatch.setattr(srv, "LLMProvider", 5)
    assert srv.list_providers_tool() == ["openai", "google", "ollama"]


@pytest.mark.parametrize("args, kwargs, lister, passed", [
    ((), {}, "list_openai_models", {}),
    ((None,), {}, "list_openai_models", {}),
    ((" GEMINI ", "gpt"), {}, "list_gemini_models", {"prefix": "gpt"}),
    ((), {"provider": "google", "prefix": ""}, "list_gemini_models", {}),
    (("ollama",), {"prefix": " Ll"}, "list_ollama_models", {"prefix": " Ll"}),
])
def test_list_models_dispatch(args, kwargs, lister, passed, monkeypatch):
    recs = {name: Recorder(result=["a"]) for name in
            ("list_openai_models", "list_gemini_models", "list_ollama_models")}
    for name, rec in recs.items():
        monkeypatch.setattr(srv, name, rec)
    assert srv.list_models_tool(*args, **kwargs) == ["a"]
    assert {n: r.calls for n, r in recs.items() if r.calls} == {lister: [((), passed)]}


@pytest.mark.parametrize("result, ok", [([], True), (None, True), (("a",), False)])
def test_list_models_result(result, ok, monkeypatch):
    monkeypatch.setattr(srv, "list_openai_models", Recorder(result=result))
    if ok:
        assert srv.list_models_tool() == result
    else:
        with pytest.raises(TypeError, match="Expected list, got tuple"):
            srv.list_models_tool()
    with pytest.raises(ValueError, match="Unsupported provider '  '"):
        srv.list_models("  ")
    with pytest.raises(TypeError, match="'provider' has incorrect type"):
        srv.list_models_tool(3)


@pytest.mark.parametrize("kwargs, passed", [
    ({}, {}),
    ({"llm_model": "", "provider": None}, {}),
    ({"llm_model": "  ", "provider": " gemini"}, {"model_name": "  ", "llm_provider": "google"}),
])
def test_ask_tool(kwargs, passed, monkeypatch):
    rec = Recorder(result={"feedback": "ok"})
    monkeypatch.setattr(srv, "generative_feedback", rec)
    assert srv.ask_tool("q", "absent.mod", "d.dat", **kwargs) is rec.result
    assert rec.calls == [(("q", "absent.mod", "d.dat"), passed)]
    assert rec.threads[0] is not threading.current_thread()


def test_ask_refusals_start_no_thread(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(srv, "generative_feedback", rec)
    with pytest.raises(ValueError):
        srv.ask_tool("q", "m.mod", "d.dat", provider="   ")
    with pytest.raises(TypeError, match="'model_file'"):
        srv._ask_for_feedback("q", Path("m.mod"), "d.dat")
    with pytest.raises(TypeError):
        srv._ask_for_feedback("q", "m.mod", "d.dat", "model")
    assert rec.calls == []


# ---------------------------------------------------------------- insight


@pytest.fixture
def insight(no_quorvel, monkeypatch, tmp_path):
    """The outside generation writes a small LP; feedback answers from a script. The server's
    one root is the working folder, tmp_path."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("PEMRIX_MCP_ROOTS", raising=False)
    generated = []

    def fake_generate(prompt, model_file, data_file, **kwargs):
        generated.append((prompt, model_file, data_file, kwargs))
        Path(model_file).write_text(CORRECT, encoding="utf-8")
        Path(data_file).write_text("", encoding="utf-8")
        return {"attempts": [{"attempt": 1, "error": None}]}

    feedback = Recorder(result="x equals 2.")
    monkeypatch.setattr(srv, "generative_solve", fake_generate)
    monkeypatch.setattr(srv, "_feedback_on_texts", feedback)
    return generated, feedback


def test_insight_generates_solves_and_explains(insight, tmp_path):
    generated, feedback = insight
    answer = srv.insight_tool("Minimise x.", " Gemini", "m1", 3.0, " HiGHS")
    assert list(answer) == ["model_path", "data_path", "stats", "results", "feedback",
                            "markdown"]
    model, data = Path(answer["model_path"]), Path(answer["data_path"])
    assert model.parent == data.parent == tmp_path / "pemrix_insight"
    assert model.name.startswith("gen_pemrix_") and model.stem == data.stem
    assert model.read_text(encoding="utf-8") == CORRECT
    # Generated into the call's own folder first, then written to the pair.
    [(prompt, draft_model, draft_data, kwargs)] = generated
    assert prompt == "Minimise x." and Path(draft_model).parent != model.parent
    assert not Path(draft_model).parent.exists()
    assert kwargs == {"iterations": 3, "return_statistics": True, "model_name": "m1",
                      "llm_provider": "google"}
    assert answer["results"]["status"] == "OPTIMAL"
    assert answer["results"]["objective_value"] == pytest.approx(2.0)
    (prompt, fb_model, fb_data), fb_kwargs = feedback.calls[0]
    assert prompt.startswith("Translate the following optimization solution into clear, "
                             "non-technical language for a lay user.")
    assert json.loads(prompt.split("Solution:\n", 1)[1]) == json.loads(
        json.dumps(answer["results"], default=str))
    # The texts generated, under the pair's names.
    assert (fb_model, fb_data) == ((str(model), CORRECT), (str(data), ""))
    assert fb_kwargs == {"model_name": "m1", "llm_provider": "google"}
    assert answer["feedback"] == "x equals 2."
    assert answer["markdown"] == ("# GenAI Insight\n\n## Problem Description\n\nMinimise x.\n\n"
                                  "## Insight\n\nx equals 2.\n")


def test_insight_turns_solve_and_feedback_failures_into_entries(insight, monkeypatch):
    monkeypatch.setattr(srv, "_solve", Recorder(error=RuntimeError("no solver")))
    monkeypatch.setattr(srv, "_feedback_on_texts", Recorder(error=ConnectionError()))
    answer = srv.insight_tool("p")
    assert answer["results"] == {"error": "Error solving generated model: no solver"}
    assert answer["feedback"] == {"error": "Error generating feedback: "}
    assert answer["markdown"].endswith(
        '## Insight\n\n{\n  "error": "Error generating feedback: "\n}\n')
    assert Path(answer["model_path"]).exists()


def test_insight_solve_error_names_the_pair_not_the_drafts(insight, monkeypatch):
    def generate(prompt, model_file, data_file, **kwargs):
        Path(model_file).write_text("{string} S = ...;\ndvar float+ x[S];\nminimize 0;\n",
                                    encoding="utf-8")
        Path(data_file).write_text("S = 3;\n", encoding="utf-8")
        return {}

    monkeypatch.setattr(srv, "generative_solve", generate)
    answer = srv.insight_tool("p")
    data = Path(answer["data_path"]).name
    assert answer["results"]["error"].startswith(
        f"Error solving generated model: Semantic Error (Line 1 of {data}): ")


def test_insight_report_hides_a_repeated_key_but_the_feedback_keeps_it(insight, monkeypatch):
    secret = "sk-report-test-5a9c3e"
    monkeypatch.setenv("PEMRIX_LLM_API_KEY", secret)
    monkeypatch.setattr(srv, "_feedback_on_texts", Recorder(result=f"Key {secret} works."))
    answer = srv.insight_tool("p")
    assert answer["feedback"] == f"Key {secret} works."
    assert answer["markdown"].endswith("## Insight\n\nKey [redacted] works.\n")


def test_insight_generation_failure_propagates(insight, monkeypatch, tmp_path):
    monkeypatch.setattr(srv, "generative_solve", Recorder(error=RuntimeError("quota")))
    with pytest.raises(RuntimeError, match="quota"):
        srv.insight_tool("p")
    assert list((tmp_path / "pemrix_insight").iterdir()) == []
    with pytest.raises(TypeError, match="'solver' has incorrect type"):
        srv.insight_tool("p", solver=None)


def test_insight_pairs_in_one_second_differ_and_need_the_first_root(insight, monkeypatch,
                                                                     tmp_path):
    class Frozen:
        @staticmethod
        def now():
            import datetime
            return datetime.datetime(2025, 3, 7, 9, 5, 2)

    monkeypatch.setattr(srv, "datetime", Frozen)
    names = [Path(srv.insight_tool("p")["model_path"]).name for _ in range(3)]
    stem = "gen_pemrix_2025-03-07_09-05-02"
    assert names == [stem + ".mod", stem + "_1.mod", stem + "_2.mod"]
    monkeypatch.setenv("PEMRIX_MCP_ROOTS",
                       os.pathsep.join([str(tmp_path / "gone"), str(tmp_path)]))
    with pytest.raises(FileNotFoundError, match="pemrix_insight of the first folder of "
                                                "PEMRIX_MCP_ROOTS, '.*gone', which does not"):
        srv.insight_tool("p")


@pytest.mark.parametrize("feedback, summary", [
    ("text", "text"),
    ({"feedback": "A", "summary": "B"}, "A"),
    ({"feedback": 0, "summary": "B"}, "B"),
    ({}, "{}"),
    ({"z": 1, "a": 2}, '{\n  "z": 1,\n  "a": 2\n}'),
    ({"feedback": ["a", "b"]}, '[\n  "a",\n  "b"\n]'),
    ({"feedback": {"b": 1, "a": Path("p")}}, '{\n  "a": "p",\n  "b": 1\n}'),
    (None, "None"),
])
def test_summary_from_feedback(feedback, summary):
    assert srv._summary_from_feedback(feedback) == summary
    answer = srv._build_insight_answer("", Path("m.mod"), Path("d.dat"), None, {}, feedback)
    assert answer["markdown"] == "# GenAI Insight\n\n## Problem Description\n\n\n\n## Insight\n\n" \
        + summary + "\n"
    assert answer["feedback"] is feedback and answer["model_path"] == "m.mod"
