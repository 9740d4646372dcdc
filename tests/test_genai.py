"""The generative package against a scripted OpenAI-compatible endpoint on 127.0.0.1."""

import re
import signal
import socket
import threading

import pytest

import pemrix
from pemrix.genai import _client, _generation
from pemrix.genai._strategy_base import (LLMProvider, list_gemini_models, list_ollama_models,
                                         list_openai_models)
from tests.fake_llm import (DOTNET_JSON, GO_JSON, SECRET_KEY, FakeLLM, Reply, fenced,
                            json_escaping)

UNDECLARED = "dvar float+ x;\nminimize x + y;\nsubject to { x >= 2; }"
CORRECT = "dvar float+ x;\nminimize x;\nsubject to { x >= 2; }"
KEY_ENVS = ("PEMRIX_LLM_BASE_URL", "PEMRIX_LLM_MODEL", "PEMRIX_LLM_API_KEY",
            "PEMRIX_LLM_TIMEOUT", "OPENAI_API_KEY", "GEMINI_API_KEY")


@pytest.fixture
def llm(monkeypatch):
    for name in KEY_ENVS:
        monkeypatch.delenv(name, raising=False)
    with FakeLLM() as fake:
        for name, value in fake.env().items():
            monkeypatch.setenv(name, value)
        yield fake


@pytest.fixture
def pair(tmp_path):
    return tmp_path / "gen.mod", tmp_path / "gen.dat"


def test_repair_loop_sends_the_error_back_and_writes_a_solvable_pair(llm, pair):
    llm.replies = [fenced(UNDECLARED), fenced(CORRECT)]
    model, data = pair
    stats = pemrix.generative_solve("minimise x with x at least 2", str(model), str(data))

    first, second = llm.chat_requests()
    assert first["model"] == "gpt-5"
    system = first["messages"][0]
    assert system["role"] == "system" and "# Pemrix modelling language" in system["content"]
    assert first["messages"][1] == {"role": "user", "content": "minimise x with x at least 2"}
    # Same conversation: the refused reply, then the compiler's text with line and hint.
    assert second["messages"][:2] == first["messages"]
    assert second["messages"][2] == {"role": "assistant", "content": fenced(UNDECLARED)}
    repair = second["messages"][3]["content"]
    assert "Semantic Error (Line 2): Undeclared symbol 'y'" in repair and "Hint:" in repair

    assert [a["attempt"] for a in stats["attempts"]] == [1, 2]
    assert stats["attempts"][0]["error"] in repair and stats["attempts"][1]["error"] is None
    assert all(a["seconds"] >= 0 for a in stats["attempts"])
    assert (stats["provider"], stats["model"]) == ("openai", "gpt-5")
    assert stats["usage"] == {"prompt_tokens": 200, "completion_tokens": 40, "total_tokens": 240}
    assert model.read_text(encoding="utf-8") == CORRECT + "\n"
    result = pemrix.solve(str(model), str(data))
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(2.0)


def test_attempts_run_out_with_the_last_error_and_no_files(llm, pair):
    llm.replies = [fenced(UNDECLARED), "I cannot write that model."]
    model, data = pair
    with pytest.raises(_generation.GenerationError) as exc:
        pemrix.generative_solve("p", str(model), str(data), iterations=2)
    assert "2 attempts" in str(exc.value)
    assert "no ```mod block" in str(exc.value)
    assert len(llm.chat_requests()) == 2
    assert not model.exists() and not data.exists()


def test_hostile_names_and_strings_in_a_reply_run_no_injected_code(llm, pair, tmp_path,
                                                                     monkeypatch):
    monkeypatch.chdir(tmp_path)
    hostile = (
        '{string} Items = {"a\'); __import__(\'os\').system(\'touch PWNED\'); (\'", '
        '"b\\"\\"\\"; import os; os.system(\'touch PWNED\') #"};\n'
        "dvar float+ x[Items];\ndvar float+ __import__;\ndvar float+ exec;\n"
        "minimize sum(i in Items) x[i] + __import__ + exec;\n"
        "subject to { forall(i in Items) x[i] >= 1; __import__ >= 2; exec >= 0.5; }"
    )
    llm.replies = [fenced(hostile)]
    model, data = pair
    stats = pemrix.generative_solve("p", str(model), str(data), iterations=1)
    assert len(stats["attempts"]) == 1
    result = pemrix.solve(str(model), str(data))
    assert result["objective_value"] == pytest.approx(4.5)
    assert not (tmp_path / "PWNED").exists()


@pytest.mark.parametrize("iterations", [0, -3, 51])
def test_iterations_outside_1_to_50_are_refused_before_any_request(llm, pair, iterations):
    with pytest.raises(ValueError, match="between 1 and 50"):
        pemrix.generative_solve("p", str(pair[0]), str(pair[1]), iterations=iterations)
    assert llm.requests == []


@pytest.mark.parametrize("data_name", ["gen.mod", "./gen.mod", "sub/../gen.mod", "link.mod"])
def test_one_file_for_model_and_data_is_refused_before_any_request(data_name, llm, pair,
                                                                   tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "link.mod").symlink_to(pair[0])
    llm.replies = [fenced(CORRECT)]
    with pytest.raises(ValueError, match="the data would replace the model"):
        pemrix.generative_solve("p", str(pair[0]), str(tmp_path) + "/" + data_name)
    assert llm.requests == [] and not pair[0].exists()


@pytest.mark.parametrize("reply, message", [
    (Reply(status=500, raw='{"error": "overloaded"}'), "answered HTTP 500: {\"error\": \"overloaded\"}"),
    (Reply(raw="<html>not json</html>"), "not JSON: <html>not json</html>"),
    (Reply(raw='{"choices": []}'), "holds no chat message"),
    (Reply(delay=1.5), "within 0.5 s (PEMRIX_LLM_TIMEOUT)"),
    # Each byte comes well within the timeout; the whole reply would take 8 s.
    (Reply(raw='{"choices": [{"message": {"content": "late"}}]}' + " " * 30, drip=0.1),
     "within 0.5 s (PEMRIX_LLM_TIMEOUT)"),
    (Reply(raw="{}", headers={"Content-Length": str(1 << 30)}),
     "sent a reply of more than 4 MiB, more than an answer or a model list takes"),
    (Reply(raw='{"choices": []}' + " " * (4 << 20), sized=False), "more than 4 MiB"),
    (Reply(status=301, raw="", headers={"Location": "https://u:pw@elsewhere.test/v1?key=sk-zz"}),
     "answered HTTP 301, a redirect to 'https://elsewhere.test/v1?key=[redacted]', which is "
     "not followed: set PEMRIX_LLM_BASE_URL to the address of the endpoint itself."),
    (Reply(status=307, raw="moved"), "answered HTTP 307, a redirect to no address"),
])
def test_failing_slow_or_garbage_endpoints_give_clear_errors(reply, message, llm, pair,
                                                            monkeypatch):
    monkeypatch.setenv("PEMRIX_LLM_TIMEOUT", "0.5")
    llm.replies = [reply]
    with pytest.raises(_client.LLMError) as exc:
        pemrix.generative_feedback("p", __file__, __file__)
    assert message in str(exc.value)
    assert not pair[0].exists()


def _interrupt_main_thread():
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)


@pytest.mark.parametrize("timeout, give_up, raised", [
    ("0.5", None, _client.LLMError),                        # the deadline passes
    ("60", _interrupt_main_thread, KeyboardInterrupt),      # Ctrl-C
])
def test_a_request_given_up_leaves_no_thread_behind(timeout, give_up, raised, llm,
                                                   monkeypatch):
    # The request's thread, left to run as the process ends, may be inside OpenSSL just as
    # the exit frees OpenSSL's state, and the process crashes after its last line. The
    # caller cuts the connection and waits for the thread, not for the provider's reply.
    held = threading.Event()
    llm.replies = [Reply(hold=held)]
    monkeypatch.setenv("PEMRIX_LLM_TIMEOUT", timeout)
    settings = _client.resolve()
    # A guard against a hang only: the reply comes at last if the cut did not end the wait.
    release = threading.Timer(30, held.set)
    # The suite may run with SIGINT ignored, as a shell starts a background job.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    interrupt = threading.Timer(0.5, give_up) if give_up else None
    try:
        release.start()
        with pytest.raises(raised):
            if interrupt:
                interrupt.start()
            _client.chat(settings, [{"role": "user", "content": "p"}])
        assert not held.is_set()
        assert [t for t in threading.enumerate() if t.name == "pemrix-llm-request"] == []
    finally:
        if interrupt:
            interrupt.join()
        signal.signal(signal.SIGINT, previous)
        release.cancel()
        held.set()


def test_a_request_that_starts_past_its_deadline_is_too_slow(llm, monkeypatch):
    # On a busy machine the request's thread may start only after the deadline and give up
    # before the caller's wait ends: the caller still words it as the deadline, not as "".
    def late(*args):
        raise _client._GaveUp()

    monkeypatch.setattr(_client, "_exchange", late)
    with pytest.raises(_client.LLMError, match="No answer from the openai provider at .* "
                                               "within 5 s"):
        _client.chat(_client.resolve(), [{"role": "user", "content": "p"}])


def test_ctrl_c_while_connecting_gives_up_at_once_and_sends_nothing(monkeypatch):
    # A TCP connect cannot be cut, and a thread in it runs nothing that the process's exit
    # tears down: Ctrl-C does not wait for it, and once connected the thread goes no further.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    # The listener's queue is full: the next connect waits until the test accepts.
    filler = socket.create_connection(listener.getsockname())
    host, port = listener.getsockname()
    for name in KEY_ENVS:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("PEMRIX_LLM_BASE_URL", f"http://{host}:{port}/v1")
    monkeypatch.setenv("PEMRIX_LLM_API_KEY", SECRET_KEY)
    monkeypatch.setenv("PEMRIX_LLM_MODEL", "gpt-5")
    monkeypatch.setenv("PEMRIX_LLM_TIMEOUT", "60")
    trace = _client._Connection.trace

    def interrupted_while_connecting(self, event, info):
        trace(self, event, info)
        if event.endswith(".connect_tcp.started"):
            _interrupt_main_thread()

    monkeypatch.setattr(_client._Connection, "trace", interrupted_while_connecting)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            _client.chat(_client.resolve(), [{"role": "user", "content": "p"}])
    finally:
        signal.signal(signal.SIGINT, previous)
    threads = [t for t in threading.enumerate() if t.name == "pemrix-llm-request"]
    assert len(threads) == 1, "the caller waited for the connect"
    listener.settimeout(30)
    with listener, filler, listener.accept()[0], listener.accept()[0] as late:
        late.settimeout(30)
        assert late.recv(1) == b""
    threads[0].join(30)
    assert not threads[0].is_alive()


def test_an_echoed_key_is_redacted_in_errors_but_replies_stay_as_written(llm, pair):
    llm.replies = [Reply(echo_key=True)]
    with pytest.raises(_client.LLMError) as exc:
        pemrix.generative_solve("p", str(pair[0]), str(pair[1]))
    assert llm.requests[0][2]["Authorization"] == "Bearer " + SECRET_KEY
    assert "HTTP 401" in str(exc.value) and "[redacted]" in str(exc.value)
    assert SECRET_KEY not in str(exc.value) and SECRET_KEY not in repr(exc.value)
    settings = _client.resolve()
    assert SECRET_KEY not in repr(settings)
    # A reply is the model's text, not a message of ours: it is handed on as written.
    llm.replies = [f"Your key {SECRET_KEY} works."]
    answer = pemrix.generative_feedback("p", __file__, __file__)
    assert answer["feedback"] == f"Your key {SECRET_KEY} works."


def test_a_placeholder_key_leaves_models_and_feedback_whole(llm, pair, monkeypatch):
    # A local server wants some key; "x" must not turn "maximize" into "ma[redacted]imize".
    monkeypatch.setenv("PEMRIX_LLM_API_KEY", "x")
    model = "dvar float+ x;\nmaximize -x;\nsubject to { x >= 2; }"
    llm.replies = [fenced(model.replace("-x;", "-x + y;")), fenced(model), "x is 2 at most."]
    stats = pemrix.generative_solve("p", str(pair[0]), str(pair[1]))
    assert pair[0].read_text(encoding="utf-8") == model + "\n"
    assert pemrix.solve(str(pair[0]), str(pair[1]))["objective_value"] == pytest.approx(-2.0)
    assert "Undeclared symbol 'y'" in stats["attempts"][0]["error"]
    answer = pemrix.generative_feedback("p", str(pair[0]), str(pair[1]))
    assert answer["feedback"] == "x is 2 at most."
    # In our own messages the key is hidden where it stands as a word.
    settings = _client.resolve()
    assert settings.redact("maximize x; key=x") == "maximize [redacted]; key=[redacted]"


# A key with the characters that JSON writers escape besides the quote and the backslash
# (Go "<", ">" and "&", .NET "+", "'" and "`"), and a query value past ASCII, beyond the
# first plane too.
QUOTED_KEY = 'sk-"quo\\ted"+<&>\'`/=-4f7c1e9a0b'
QUERY_VALUE = 'qsec ret0123"<é>+\U0001d465'


def _encodings():
    """(name, function) for each way a secret reaches a text: the escapes of JSON and of
    Python, percent-encoding as HTTP libraries write it, HTML's character references,
    base64, and two of these nested."""
    import base64
    import json
    from urllib.parse import quote, quote_plus

    import html

    b64 = lambda text: base64.b64encode(text.encode()).decode()  # noqa: E731
    go_json, dotnet_json = GO_JSON, DOTNET_JSON
    every = json_escaping("".join(map(chr, range(128))))
    return [
        ("as written", lambda s: s),
        ("JSON", json.dumps),
        ("JSON, non-ASCII kept", lambda s: json.dumps(s, ensure_ascii=False)),
        ("JSON as Go writes it", go_json),
        ("JSON as .NET writes it", dotnet_json),
        ("JSON, every character as \\u", every),
        ("JSON of .NET JSON", lambda s: json.dumps(dotnet_json(s))),
        ("repr of Go JSON", lambda s: repr(go_json(s))),
        ("JSON three deep", lambda s: json.dumps(json.dumps(json.dumps(s)))),
        ("percent of .NET JSON", lambda s: quote(dotnet_json(s), safe="")),
        ("HTML of Go JSON", lambda s: html.escape(go_json(s))),
        ("Go JSON of HTML", lambda s: go_json(html.escape(s))),
        ("JSON of percent, every character as \\u",
         lambda s: every(quote(s, safe=""))),
        ("repr", repr),
        ("ascii", ascii),
        ("bytes repr", lambda s: repr(s.encode())),
        ("percent, upper hex", lambda s: quote(s, safe="")),
        ("percent, lower hex", lambda s: re.sub("%[0-9A-F]{2}", lambda m: m[0].lower(),
                                                quote(s, safe=""))),
        ("percent, query", lambda s: quote(s, safe="\"'!$&()*+,;=:/?@[]^`{|}")),
        ("percent, plus for blank", quote_plus),
        ("JSON of percent", lambda s: json.dumps(quote(s, safe="\"'"))),
        ("percent of JSON", lambda s: quote(json.dumps(s), safe="")),
        ("JSON of JSON", lambda s: json.dumps(json.dumps(s))),
        ("repr of JSON", lambda s: repr(json.dumps(s))),
        ("JSON of repr", lambda s: json.dumps(repr(s))),
        ("percent twice", lambda s: quote(quote(s, safe=""), safe="")),
        ("HTML by name", html.escape),
        ("HTML by decimal number", lambda s: "".join(
            c if c.isalnum() else f"&#{ord(c)};" for c in s)),
        ("HTML by hex number, leading zeros", lambda s: "".join(
            c if c.isalnum() else f"&#X{ord(c):04X};" for c in s)),
        ("HTML of percent", lambda s: html.escape(quote(s, safe=""))),
        ("HTML of JSON", lambda s: html.escape(json.dumps(s))),
        ("JSON of HTML", lambda s: json.dumps(html.escape(s))),
        ("HTML twice", lambda s: html.escape(html.escape(s))),
        ("base64 of the header", lambda s: b64("Bearer " + s)),
        ("base64 inside a longer text", lambda s: b64('{"auth": "' + s + '"}')),
    ]


@pytest.mark.parametrize("name, encode", _encodings(), ids=[e[0] for e in _encodings()])
@pytest.mark.parametrize("where", ["key", "query"])
def test_every_encoding_of_a_secret_is_redacted(name, encode, where, monkeypatch):
    monkeypatch.setenv("PEMRIX_LLM_API_KEY", QUOTED_KEY if where == "key" else "sk-plain-key")
    monkeypatch.setenv("PEMRIX_LLM_BASE_URL", "http://h:1/v1?api_key=" + quote_url(QUERY_VALUE))
    secret = QUOTED_KEY if where == "key" else QUERY_VALUE
    shown = _client.resolve("openai", "m").shown("echo: <" + encode(secret) + "> end")
    assert shown.startswith("echo: <") and shown.endswith("> end")
    # What stays beside "[redacted]" is the encoding's own: quotes, padding, and in base64
    # the characters that carry a neighbour's bits too.
    left = shown[len("echo: <"):-len("> end")].split("[redacted]")
    assert len(left) == 2, shown
    allowed = {"base64 of the header": 12, "base64 inside a longer text": 20,
               "HTML of JSON": 12, "HTML of Go JSON": 12, "JSON three deep": 14,
               "JSON, every character as \\u": 12,
               "JSON of percent, every character as \\u": 12}.get(name, 6)
    assert len(left[0]) + len(left[1]) <= allowed, shown


def test_a_secret_escaped_twelve_levels_deep_is_redacted(monkeypatch):
    # The levels of JSON escapes decoded are bounded (a text built to decode one escape per
    # level would take hours otherwise); a secret written as \u escapes and that JSON text
    # in JSON again eleven times is still found. What stays is the quotes around each level
    # (the innermost written as \u0022) and backslashes.
    import json

    monkeypatch.setenv("PEMRIX_LLM_API_KEY", "sk-plain-key-0123")
    text = json_escaping("".join(map(chr, range(128))))("sk-plain-key-0123")
    for _ in range(11):
        text = json.dumps(text)
    shown = _client.resolve("openai", "m").shown("echo: <" + text + "> end")
    assert re.sub(r'\\|"|u0022', "", shown) == "echo: <[redacted]> end", shown[:300]


@pytest.mark.parametrize("value", ["50%off q9secret", "x%zz yy%41q8secret", "%41%%20q7secret"])
def test_a_query_value_the_library_sends_half_encoded_is_redacted(value, monkeypatch):
    # The HTTP library keeps a valid escape and a "%" that starts none, and encodes the
    # blank: the URL it sends mixes the forms, and an echo repeats it so.
    import json

    import httpx2

    monkeypatch.setenv("PEMRIX_LLM_BASE_URL", "http://h:1/v1?k=" + value)
    settings = _client.resolve("ollama", "m")
    sent = str(httpx2.URL(settings.url("/models")))
    assert "%20" in sent and "secret" in sent
    for echo in (sent, json.dumps(sent), quote_url(sent)):
        shown = settings.shown("echo: " + echo)
        assert "secret" not in shown and "[redacted]" in shown, shown


def quote_url(text):
    from urllib.parse import quote

    return quote(text, safe="")


@pytest.mark.parametrize("base, path, url, shown", [
    ("http://h:1/v1", "/models", "http://h:1/v1/models", "http://h:1/v1/models"),
    ("http://h:1/v1/", "/chat/completions", "http://h:1/v1/chat/completions",
     "http://h:1/v1/chat/completions"),
    ("http://h:1/v1?api_key=sk-Q9&v=2#frag", "/models", "http://h:1/v1/models?api_key=sk-Q9&v=2",
     "http://h:1/v1/models?api_key=[redacted]&v=[redacted]"),
    ("http://u:p%40ss@h:1/v1?flag", "/models", "http://h:1/v1/models?flag",
     "http://h:1/v1/models?flag"),
])
def test_request_urls_keep_the_query_last_and_show_no_secret(base, path, url, shown,
                                                              monkeypatch):
    monkeypatch.setenv("PEMRIX_LLM_BASE_URL", base)
    settings = _client.resolve("ollama", "m")
    assert (settings.url(path), settings.shown_url(path)) == (url, shown)


@pytest.mark.parametrize("env, provider, model, message", [
    ({"PEMRIX_LLM_API_KEY": ""}, None, None, "No API key for the openai provider: set OPENAI_API_KEY"),
    ({"PEMRIX_LLM_API_KEY": ""}, "gemini", None, "set GEMINI_API_KEY"),
    ({"PEMRIX_LLM_MODEL": ""}, None, None, "No language model named"),
    ({"PEMRIX_LLM_BASE_URL": "file:///etc/passwd"}, None, None, "must be an http(s) URL"),
    ({"PEMRIX_LLM_BASE_URL": "ftp://127.0.0.1/v1"}, None, None, "must be an http(s) URL"),
    ({"PEMRIX_LLM_BASE_URL": "ftp://u:pw-secret@h/v1?k=q-secret"}, None, None,
     "must be an http(s) URL, got 'ftp://h/v1'"),
    ({"PEMRIX_LLM_BASE_URL": "http://u:pw-secret@h:99999999/v1"}, None, None,
     "must be an http(s) URL, got an unreadable URL"),
    ({"PEMRIX_LLM_TIMEOUT": "soon"}, None, None, "PEMRIX_LLM_TIMEOUT must be a positive"),
    ({"PEMRIX_LLM_TIMEOUT": "0"}, None, None, "PEMRIX_LLM_TIMEOUT must be a positive"),
    ({}, "azure", None, "Unsupported provider 'azure'"),
])
def test_settings_are_refused_before_any_request(env, provider, model, message, llm, pair,
                                                 monkeypatch):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(_client.LLMConfigError,
                       match=message.replace("(", r"\(").replace(")", r"\)")) as exc_info:
        pemrix.generative_solve("p", str(pair[0]), str(pair[1]), model_name=model,
                                llm_provider=provider)
    assert llm.requests == []
    assert "secret" not in str(exc_info.value)


@pytest.mark.parametrize("provider, env, auth", [
    ("openai", {"OPENAI_API_KEY": "k-openai"}, "Bearer k-openai"),
    ("google", {"GEMINI_API_KEY": "k-gemini"}, "Bearer k-gemini"),
    ("gemini", {"GEMINI_API_KEY": "k-gemini"}, "Bearer k-gemini"),
    (LLMProvider.GOOGLE, {"GEMINI_API_KEY": "k-gemini", "PEMRIX_LLM_API_KEY": "k-own"},
     "Bearer k-own"),
    ("ollama", {}, None),
])
def test_provider_keys(provider, env, auth, llm, monkeypatch):
    monkeypatch.delenv("PEMRIX_LLM_API_KEY")
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    llm.replies = ["Looks fine."]
    answer = pemrix.generative_feedback("Is it right?", __file__, __file__, model_name="m1",
                                        llm_provider=provider)
    assert answer["feedback"] == "Looks fine." and answer["model"] == "m1"
    assert llm.requests[0][2].get("Authorization") == auth


def test_provider_defaults_without_base_url(monkeypatch):
    for name in KEY_ENVS:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("GEMINI_API_KEY", "k")
    assert _client.resolve("ollama", "m").base_url == "http://localhost:11434/v1"
    assert _client.resolve("google", "m").base_url == \
        "https://generativelanguage.googleapis.com/v1beta/openai"
    assert _client.resolve("google", "m").timeout == 120.0


def test_feedback_sends_prompt_and_both_files(llm, tmp_path):
    model = tmp_path / "m.mod"
    data = tmp_path / "d.dat"
    model.write_text("dvar float+ x; minimize x;", encoding="utf-8")
    data.write_text("N = 3;", encoding="utf-8")
    llm.replies = ["Add a constraint."]
    answer = pemrix.generative_feedback("What is missing?", str(model), str(data))
    assert answer["feedback"] == "Add a constraint." and answer["provider"] == "openai"
    user = llm.chat_requests()[0]["messages"][1]["content"]
    assert user.startswith("What is missing?")
    assert "dvar float+ x; minimize x;" in user and "N = 3;" in user
    with pytest.raises(FileNotFoundError):
        pemrix.generative_feedback("p", str(tmp_path / "absent.mod"), str(data))


@pytest.mark.parametrize("lister, prefix, want", [
    (list_openai_models, None, ["gpt-5", "gpt-4o", "o3-mini"]),
    (list_openai_models, "gpt", ["gpt-5", "gpt-4o"]),
    (list_gemini_models, "o3", ["o3-mini"]),
    (list_ollama_models, "llama", []),
])
def test_model_listing(lister, prefix, want, llm, monkeypatch):
    monkeypatch.setenv("GEMINI_API_KEY", "k")
    assert (lister(prefix=prefix) if prefix else lister()) == want
    assert llm.requests[-1][:2] == ("GET", "/v1/models")


def test_unreachable_endpoint(monkeypatch, llm):
    # A port that was just free: nothing listens there.
    import socket

    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    monkeypatch.setenv("PEMRIX_LLM_BASE_URL", f"http://127.0.0.1:{port}/v1")
    with pytest.raises(_client.LLMError, match="Could not reach the openai provider"):
        list_openai_models()


@pytest.mark.parametrize("reply, model, data", [
    ("```mod\nA\n```\n```dat\nB\n```", "A\n", "B\n"),
    ("```dat\nB\n```\ntext\n```mod\nA\n```", "A\n", "B\n"),
    ("```\nA\n```\n```\nB\n```", "A\n", "B\n"),
    ("```opl\nA\n```", "A\n", ""),
    ("no blocks at all", None, ""),
])
def test_extract_blocks(reply, model, data):
    assert _generation.extract_blocks(reply) == (model, data)
