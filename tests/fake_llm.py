"""A scripted OpenAI-compatible endpoint on 127.0.0.1 for the generative tests.

`GET /v1/models` answers the configured model ids unless a `Reply` is next; each `POST /v1/chat/completions`
takes the next scripted reply. A reply is the message text, or a `Reply` that answers
with another status, a raw body, other headers, a delay, a body that trickles in byte by
byte, a reply held back until the test lets it go, or the caller's own key echoed back (in
JSON, or HTML-escaped in an error page as a proxy writes one).
"""

import json
import threading
import time
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A key no test output may ever show.
SECRET_KEY = "sk-pemrix-DISTINCTIVE-4f7c1e9a0b"


@dataclass
class Reply:
    content: str = ""
    status: int = 200
    raw: str | None = None  # a body sent as is instead of a chat completion
    delay: float = 0.0
    echo_key: bool = False  # a 401 body that repeats the Authorization header
    # A 404 body that repeats the request line and every header; a function writes its JSON
    # in place of json.dumps.
    echo_request: object = False
    echo_html: object = None  # an escaper: a 502 HTML page repeats the request through it
    headers: dict | None = None  # headers sent besides (or in place of) the usual ones
    sized: bool = True  # with a Content-Length; without, the closed connection ends the body
    drip: float = 0.0  # seconds between the bytes of the body, sent one at a time
    hold: threading.Event | None = None  # the reply waits until the test sets this


def json_escaping(chars, upper=False):
    """json.dumps as a writer that escapes each character of `chars`, and every one past
    ASCII, as \\uXXXX (in upper-case hex with `upper`) writes it: Go escapes "<", ">" and
    "&"; .NET "+", "'" and "`" as well, in upper case."""

    def escape(c):
        if c not in chars and c.isascii():
            return c
        units = c.encode("utf-16-be")
        text = "".join(f"\\u{units[i]:02x}{units[i + 1]:02x}" for i in range(0, len(units), 2))
        return text.upper().replace("\\U", "\\u") if upper else text

    return lambda value: "".join(escape(c) for c in json.dumps(value, ensure_ascii=False))


GO_JSON = json_escaping("<>&")
DOTNET_JSON = json_escaping("<>&+'`", upper=True)


def fenced(model, data=""):
    return f"Here is the model.\n```mod\n{model}\n```\nAnd the data.\n```dat\n{data}\n```\n"


class FakeLLM:
    def __init__(self, models=("gpt-5", "gpt-4o", "o3-mini")):
        self.models = list(models)
        self.replies = []
        self.default = None  # reply used when the script has run out
        self.requests = []
        self._lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body, reply=None):
                reply = reply or Reply()
                data = body.encode("utf-8")
                headers = {"Content-Type": "application/json"}
                if reply.sized:
                    headers["Content-Length"] = str(len(data))
                headers.update(reply.headers or {})
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if not reply.drip:
                    return self.wfile.write(data)
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(reply.drip)

            def do_GET(self):
                fake._record(self, None)
                if self.path.partition("?")[0].rstrip("/").endswith("/models"):
                    # A scripted failure applies to the listing too.
                    if isinstance(fake._next_reply(pop=False), Reply):
                        return fake._answer(self, fake._next_reply(pop=True))
                    self._send(200, json.dumps({"object": "list", "data": [
                        {"id": name, "object": "model"} for name in fake.models]}))
                else:
                    self._send(404, '{"error": "no such route"}')

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length) or b"null")
                fake._record(self, body)
                fake._answer(self, fake._next_reply(pop=True))

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        # A client that gave up on a slow reply closes its end: nothing to report.
        self.server.handle_error = lambda request, client_address: None
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def env(self, key=SECRET_KEY, model="gpt-5", timeout="5"):
        values = {"PEMRIX_LLM_BASE_URL": self.base_url, "PEMRIX_LLM_TIMEOUT": timeout}
        if key is not None:
            values["PEMRIX_LLM_API_KEY"] = key
        if model is not None:
            values["PEMRIX_LLM_MODEL"] = model
        return values

    def chat_requests(self):
        return [body for method, path, headers, body in self.requests if method == "POST"]

    def _record(self, handler, body):
        with self._lock:
            self.requests.append((handler.command, handler.path, dict(handler.headers), body))

    def _next_reply(self, pop):
        with self._lock:
            if self.replies:
                return self.replies.pop(0) if pop else self.replies[0]
            return self.default

    def _answer(self, handler, reply):
        if reply is None:
            reply = Reply(status=500, raw='{"error": "the script has no reply left"}')
        if isinstance(reply, str):
            reply = Reply(content=reply)
        if reply.delay:
            time.sleep(reply.delay)
        if reply.hold is not None:
            reply.hold.wait()
        if reply.echo_html is not None:
            seen = [handler.command + " " + handler.path] + [
                f"{name}: {value}" for name, value in handler.headers.items()]
            page = ("<html><body><h1>502 Bad Gateway</h1><p>"
                    + reply.echo_html("; ".join(seen)) + "</p></body></html>")
            return handler._send(502, page, Reply(headers={"Content-Type": "text/html"}))
        if reply.echo_request:
            seen = [handler.command + " " + handler.path] + [
                f"{name}: {value}" for name, value in handler.headers.items()]
            dumps = reply.echo_request if callable(reply.echo_request) else json.dumps
            return handler._send(404, dumps({"error": {"message": "; ".join(seen)}}))
        if reply.echo_key:
            auth = handler.headers.get("Authorization", "")
            body = json.dumps({"error": {"message": f"Incorrect API key provided: {auth}"}})
            return handler._send(401, body)
        if reply.raw is not None:
            return handler._send(reply.status, reply.raw, reply)
        handler._send(reply.status, json.dumps({
            "id": "chatcmpl-1", "object": "chat.completion",
            "choices": [{"index": 0, "finish_reason": "stop",
                         "message": {"role": "assistant", "content": reply.content}}],
            "usage": {"prompt_tokens": 100, "completion_tokens": 20, "total_tokens": 120},
        }), reply)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
