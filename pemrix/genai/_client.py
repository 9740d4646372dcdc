"""A client for OpenAI-compatible chat-completion endpoints, hosted or local.

Settings come from the call and the environment:

- PEMRIX_LLM_BASE_URL: the endpoint root (…/v1); otherwise the provider's own.
- PEMRIX_LLM_MODEL: the model when the call names none.
- PEMRIX_LLM_API_KEY: the key; otherwise OPENAI_API_KEY (openai) or GEMINI_API_KEY
  (google); ollama needs none.
- PEMRIX_LLM_TIMEOUT: seconds allowed for each request as a whole, from connecting to the
  reply's last byte (default 120).

A reply is read up to MAX_REPLY_BYTES; a larger one is refused, and so is a redirect.

Secrets (the key, a password in the URL in every form the request carries it, the values
of the URL's query) never leave this module in the clear: every message, log line and
statistic built from a provider's text or from a URL passes through `Settings.shown`, which
also escapes control characters. A reply's own text (a generated model, feedback) is handed
on unchanged: rewriting it would corrupt any model that happens to contain a short key.
"""

import base64
import bisect
import functools
import itertools
import json
import logging
import os
import re
import threading
import time
from urllib.parse import unquote, urlsplit, urlunsplit

from .._arg_checks import seconds_setting
from .._shown_text import printable

ENV_BASE_URL = "PEMRIX_LLM_BASE_URL"
ENV_MODEL = "PEMRIX_LLM_MODEL"
ENV_API_KEY = "PEMRIX_LLM_API_KEY"
ENV_TIMEOUT = "PEMRIX_LLM_TIMEOUT"
DEFAULT_TIMEOUT = 120.0
DEFAULT_PROVIDER = "openai"

# provider -> (endpoint root, environment variable holding its key or None)
PROVIDERS = {
    "openai": ("https://api.openai.com/v1", "OPENAI_API_KEY"),
    "google": ("https://generativelanguage.googleapis.com/v1beta/openai", "GEMINI_API_KEY"),
    "ollama": ("http://localhost:11434/v1", None),
}
_ALIASES = {"gemini": "google"}

# A chat answer or a model list takes kilobytes: a reply past this is refused, not held.
MAX_REPLY_BYTES = 4 * 1024 * 1024

_REDACTED = "[redacted]"
_EXCERPT = 300
_MSG_TOO_SLOW = "No answer from the {} within {:g} s ({})."
_MSG_TOO_LARGE = ("The {} sent a reply of more than {} MiB, more than an answer or a model "
                  "list takes; the rest was not read.")
_MSG_REDIRECT = ("The {} answered HTTP {}, a redirect to {}, which is not followed: set {} "
                 "to the address of the endpoint itself.")
_NO_TARGET = "no address"
# A secret this short (a placeholder key such as "x" for a local server) is hidden only
# where it stands as a word of its own, so that "maximize" stays readable.
_SHORT_SECRET = 8
_MSG_BAD_KEY = ("The API key in {} holds a blank, a control character or a character "
                "outside ASCII, which a request header cannot carry (the key is not shown); "
                "set it again as the provider issued it.")


class LLMError(RuntimeError):
    """A provider request failed: unreachable, too slow, refused, or answered with garbage."""


class LLMConfigError(ValueError):
    """The settings cannot make a request: unknown provider, bad URL, missing key or model."""


def normalize_provider(provider):
    """"openai", "google" or "ollama" for a provider name (any case, "gemini" too) or enum member."""
    if provider is None or provider == "":
        return DEFAULT_PROVIDER
    name = getattr(provider, "value", provider)
    if not isinstance(name, str):
        raise LLMConfigError(f"Unsupported provider {provider!r}. "
                             f"Expected one of: {', '.join(sorted(PROVIDERS))}.")
    key = name.strip().lower()
    key = _ALIASES.get(key, key)
    if key not in PROVIDERS:
        raise LLMConfigError(f"Unsupported provider '{name}'. "
                             f"Expected one of: {', '.join(sorted(PROVIDERS))}.")
    return key


class Settings:
    """Where and how one call talks to its provider. The key stays private to this object.

    `base_url` is the endpoint root as it may be shown: without user info and with the
    query's values replaced by "[redacted]".
    """

    __slots__ = ("provider", "base_url", "model", "timeout", "_key", "_auth", "_parts",
                 "_patterns")

    def __init__(self, provider, parts, model, timeout, key, auth):
        self.provider = provider
        self._parts = parts
        self.base_url = self.shown_url("")
        self.model = model
        self.timeout = timeout
        self._key = key
        self._auth = auth
        self._patterns = _secret_patterns(key, auth, parts)

    def __repr__(self):
        return (f"Settings(provider={self.provider!r}, base_url={self.base_url!r}, "
                f"model={self.model!r}, timeout={self.timeout!r})")

    def redact(self, text, short_secrets=True):
        patterns = [pattern for pattern, short in self._patterns if short_secrets or not short]
        text = str(text)
        for pattern in patterns:
            text = pattern.sub(_REDACTED, text)
        return _redact_decoded(text, patterns)

    def shown(self, text, short_secrets=True):
        """`text` fit for a message: secrets redacted, control characters escaped.

        Without `short_secrets`, a secret too short to be a credential (a placeholder key
        such as "x" for a local server) stays: a text that quotes a model, a prompt or
        the feedback keeps their words ("maximize x")."""
        return printable(self.redact(text, short_secrets))

    def url(self, path):
        """The request URL of `path` below the endpoint root; the root's query stays last."""
        scheme, netloc, root, query = self._parts
        return urlunsplit((scheme, netloc, root + path, query, ""))

    def shown_url(self, path):
        scheme, netloc, root, query = self._parts
        return _shown_url(scheme, netloc, root + path, query)

    def headers(self):
        headers = {"Accept": "application/json"}
        if self._key:
            headers["Authorization"] = "Bearer " + self._key
        return headers


def _shown_url(scheme, netloc, path, query):
    """A URL as messages show it: no user info, every query value "[redacted]"."""
    fields = [name + ("=" + _REDACTED if sep else "")
              for name, sep, _value in (f.partition("=") for f in query.split("&") if f)]
    netloc = netloc.rpartition("@")[2]
    return printable(urlunsplit((scheme, netloc, path, "&".join(fields), "")))


class _HideURLSecrets(logging.Filter):
    """The HTTP library logs each request's URL; its log shows the URL as messages do."""

    def filter(self, record):
        if isinstance(record.args, tuple):
            record.args = tuple(_shown_url(*urlsplit(str(arg))[:4])
                                if type(arg).__name__ == "URL" else arg for arg in record.args)
        return True


logging.getLogger("httpx2").addFilter(_HideURLSecrets())


def _secret_patterns(key, auth, parts):
    """(pattern, whether the secret is short) for each secret the settings hold.

    A secret reaches a text we show in many forms: as written; escaped by a JSON or a
    Python string (`\\"`, `\\\\`, `\\xe9`, `\\u00e9` and `\\u002B` for any character);
    percent-encoded as the HTTP library sends a query (either case of hex, "+" for a blank,
    a "%" kept bare beside encoded characters); HTML-escaped as a proxy's error page echoes it (`&quot;`, `&amp;`,
    `&#45;`, `&#x2d;`); two of these one inside the other (a JSON reply that repeats an
    encoded path, a page that repeats it); and base64, as an Authorization header
    carries "user:password" and an echo may carry the whole header value. Each pattern
    matches every such form, character by character, so a reply that escapes only some
    characters is matched too; JSON escaped again and again is decoded level by level
    (`_redact_decoded`)."""
    secrets = {key} if key else set()
    tokens = set()
    if key:
        tokens.add(_base64("Bearer " + key))
    if auth is not None:
        user, password = auth
        secrets.add(password)
        tokens.add(_base64(user + ":" + password))
    for field in parts[3].split("&"):
        value = field.partition("=")[2]
        secrets.update((value, unquote(value), unquote(value.replace("+", " "))))
    secrets.discard("")
    for secret in list(secrets):
        if len(secret) >= _SHORT_SECRET:
            tokens.update(_base64_cores(secret))
    patterns = []
    # Longest first, so a secret that contains another is hidden whole.
    for secret in sorted(secrets | tokens, key=len, reverse=True):
        pattern = _encoded_pattern(secret)
        short = len(secret) < _SHORT_SECRET
        if short:
            pattern = r"(?<![0-9A-Za-z])" + pattern + r"(?![0-9A-Za-z])"
        patterns.append((re.compile(pattern), short))
    return tuple(patterns)


# One JSON escape: a surrogate pair written as two escapes, one \\uXXXX (either case of hex,
# any character), or a short escape.
_JSON_ESCAPE = re.compile(r"\\u([dD][89abAB][0-9a-fA-F]{2})\\u([dD][c-fC-F][0-9a-fA-F]{2})"
                          r"|\\u([0-9a-fA-F]{4})|\\([\"\\\\/bfnrt])")
# The levels of JSON escapes decoded, each a pass over the whole text. A JSON or Python
# writer escapes a backslash as two, so a text nested this deep holds 2**31 backslashes
# before each escape of the innermost level: no text of ours nests deeper. Without a bound,
# "\\u005c" followed by "u005c" again and again would decode one escape per level, and
# a reply of a few MiB would take hours.
_JSON_LEVELS = 32
_SHORT_ESCAPES = {'"': '"', "\\": "\\", "/": "/", "b": "\b", "f": "\f", "n": "\n",
                  "r": "\r", "t": "\t"}


def _json_decoded(text):
    """`text` with one level of JSON escapes decoded, and where each escape stood: (its
    index in the decoded text, its start and end in `text`), in order; None when `text`
    holds no escape."""
    pieces, places = [], []
    last = length = 0
    for match in _JSON_ESCAPE.finditer(text):
        pieces.append(text[last:match.start()])
        length += match.start() - last
        high, low, unit, short = match.groups()
        if high:
            pieces.append(chr(0x10000 + ((int(high, 16) - 0xD800) << 10)
                              + int(low, 16) - 0xDC00))
        else:
            pieces.append(chr(int(unit, 16)) if unit else _SHORT_ESCAPES[short])
        places.append((length, match.start(), match.end()))
        length += 1
        last = match.end()
    if not places:
        return None
    pieces.append(text[last:])
    return "".join(pieces), places


def _undecoded(places, index):
    """(start, end) in the text before decoding of the character at `index` after it."""
    at = bisect.bisect_right(places, (index, float("inf"))) - 1
    if at < 0:
        return index, index + 1
    decoded, start, end = places[at]
    if decoded == index:
        return start, end
    return end + index - decoded - 1, end + index - decoded


def _redact_decoded(text, patterns):
    """`text` with each secret hidden that shows only once its JSON escapes are decoded:
    a provider's JSON may escape any character, ASCII too (Go writes "<" as \\u003c, .NET
    "+" as \\u002B), and a JSON text may be escaped again (a repr of it, JSON in JSON).
    Each level is decoded in turn until none is left, up to _JSON_LEVELS; what a pattern
    matches there is hidden where it stood in `text`."""
    spans = []
    levels = []  # the places of each level's escapes, outermost first
    current = text
    while len(levels) < _JSON_LEVELS and (decoded := _json_decoded(current)) is not None:
        current, places = decoded
        levels.append(places)
        for pattern in patterns:
            for match in pattern.finditer(current):
                start, end = match.start(), match.end() - 1
                for level in reversed(levels):
                    start, end = _undecoded(level, start)[0], _undecoded(level, end)[1] - 1
                spans.append((start, end + 1))
    if not spans:
        return text
    pieces, last = [], 0
    for start, end in sorted(spans):
        if start < last:  # within or across a span already hidden
            last = max(last, end)
            continue
        pieces += [text[last:start], _REDACTED]
        last = end
    pieces.append(text[last:])
    return "".join(pieces)


def _base64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii").rstrip("=")


_URL_SAFE = str.maketrans("+/", "-_")


def _base64_cores(secret):
    """The base64 characters that depend on `secret` alone, for each of the three places
    it can start at in a longer encoded text; the characters shared with its neighbours
    are left out. Either alphabet: the URL-safe one writes "-" and "_" for "+" and "/"."""
    data = secret.encode("utf-8")
    cores = set()
    for shift in range(3):
        text = base64.b64encode(bytes(shift) + data).decode("ascii")
        core = text[-(-8 * shift // 6):8 * (shift + len(data)) // 6]
        cores.update((core, core.translate(_URL_SAFE)))
    return cores


def _unicode_escapes(c):
    """`\\uXXXX` (a surrogate pair past the first plane) in either case of hex."""
    units = c.encode("utf-16-be")
    lower = "".join(f"\\u{units[i]:02x}{units[i + 1]:02x}" for i in range(0, len(units), 2))
    return {lower, lower.replace("\\u", "\\U").upper().replace("\\U", "\\u")}


def _json_forms(c):
    # Any character may be written as \\uXXXX: Go escapes "<", ">" and "&" so, .NET "+" and
    # "'" as well, and an ASCII-only writer every character past ASCII.
    if c in "\\\"" or c < " ":
        return {json.dumps(c)[1:-1]} | _unicode_escapes(c)  # JSON must escape these
    if c == "/":
        return {c, "\\/"} | _unicode_escapes(c)
    return {c} | _unicode_escapes(c)


def _repr_forms(c):
    escaped = repr(c)[1:-1]
    if escaped != c:
        return {escaped}  # a repr must escape these
    forms = {c}
    if c == "'":
        forms.add("\\'")  # inside a repr that holds both quotes
    if not c.isascii():
        forms.add(ascii(c)[1:-1])
        forms.add("".join(f"\\x{byte:02x}" for byte in c.encode("utf-8")))  # a bytes repr
    return forms


# The characters a URL carries as they are: never percent-encoded.
_UNRESERVED = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
# The characters no encoding here writes otherwise: an HTML escaper leaves letters and digits.
_PLAIN = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")


def _percent_forms(c):
    if c in _UNRESERVED:
        return {c}
    # Which other characters an encoder leaves as they are depends on the library and on
    # the part of the URL: either form may stand. A "%" too: a library that keeps a valid
    # escape such as "%41" as it is keeps a "%" that starts none ("50%off") bare as well,
    # while it encodes the blank beside it.
    encoded = "".join(f"%{byte:02X}" for byte in c.encode("utf-8"))
    forms = {c, encoded, encoded.lower()}
    if c == " ":
        forms.add("+")
    return forms


def _html_names():
    """Each character's named references in HTML ("&quot;", "&lt;", "&sol;", ...)."""
    from html.entities import html5

    names = {}
    for name, text in html5.items():
        if len(text) == 1 and name.endswith(";"):
            names.setdefault(text, []).append("&" + name)
    return names


_HTML_NAMES = _html_names()


def _html_forms(c):
    """`c` as an HTML page may write it: as it is, by name ("&quot;", "&amp;") or by number
    ("&#45;", "&#x2d;"). Letters and digits stay as they are: no escaper writes them
    otherwise. These are the forms written out; where HTML is the last encoding,
    `_html_pattern` also matches leading zeros and "&#X"."""
    if c in _PLAIN:
        return {c}
    code = ord(c)
    return {c, f"&#{code};", f"&#x{code:x};", f"&#x{code:X};", *_HTML_NAMES.get(c, ())}


def _html_pattern(c):
    """A pattern of every form HTML gives `c`, numeric references with any leading zeros
    and either case of "x" and of the hex digits."""
    if c in _PLAIN:
        return re.escape(c)
    code = ord(c)
    hex_digits = "".join(f"[{d.lower()}{d.upper()}]" if d.isalpha() else d
                         for d in f"{code:x}")
    forms = [re.escape(name) for name in _HTML_NAMES.get(c, ())]
    forms += [f"&#0*{code};", f"&#[xX]0*{hex_digits};", re.escape(c)]
    return "(?:" + "|".join(sorted(forms, key=len, reverse=True)) + ")"


_ENCODINGS = (_json_forms, _repr_forms, _percent_forms, _html_forms)
# Every chain of at most two encodings, the second applied to what the first wrote: a
# JSON reply that repeats a percent-encoded path, a repr of a JSON text. Each chain is
# one alternative of its own: within a chain a character that must be escaped has no
# bare form, so a run of backslashes or percent signs has one reading, not exponentially
# many for the regular expression engine to try.
_CHAINS = ((),) + tuple((first,) for first in _ENCODINGS) + tuple(
    (first, second) for first in _ENCODINGS for second in _ENCODINGS)


@functools.lru_cache(maxsize=1024)
def _char_pattern(c, chain):
    if chain == (_html_forms,):
        return _html_pattern(c)
    forms = {_chain_pattern(form, chain[1:]) for form in chain[0](c)}
    if len(forms) == 1:
        return forms.pop()
    return "(?:" + "|".join(sorted(forms, key=len, reverse=True)) + ")"


def _chain_pattern(text, chain):
    if not chain:
        return re.escape(text)
    return "".join(_char_pattern(c, chain) for c in text)


def _literal_forms(text, chain):
    """Every text that `chain` makes of `text`, written out."""
    if not chain:
        return {text}
    per_char = [set().union(*(_literal_forms(form, chain[1:]) for form in chain[0](c)))
                for c in text]
    return {"".join(pieces) for pieces in itertools.product(*per_char)}


def _encoded_pattern(secret):
    """A pattern that matches `secret` in each of its encodings.

    The regular expression engine skips fast to where a match can start when the pattern
    starts with plain text, or with alternatives that each start with a plain character:
    what no encoding changes leads as plain text, or else each written-out form of the
    first character leads an alternative of its own."""
    plain = 0
    while plain < len(secret) and secret[plain] in _PLAIN:
        plain += 1
    if plain:
        head, rest = re.escape(secret[:plain]), secret[plain:]
        alternatives = {_chain_pattern(rest, chain) for chain in _CHAINS}
    else:
        head, rest = "", secret[1:]
        alternatives = set()
        for chain in _CHAINS:
            if chain and chain[-1] is _html_forms:
                # Leading zeros give a numeric reference endless written-out forms.
                alternatives.add(_chain_pattern(secret, chain))
                continue
            alternatives.update(re.escape(form) + _chain_pattern(rest, chain)
                                for form in _literal_forms(secret[0], chain))
    if len(alternatives) == 1:
        return head + alternatives.pop()
    # Longer first: a form that escapes more of the secret leaves no tail behind.
    return head + "(?:" + "|".join(sorted(alternatives, key=len, reverse=True)) + ")"


def _split_base_url(url, provider):
    """(scheme, host and port, path, query) of the endpoint root, and the user info as
    (user, password) or None."""
    try:
        parts = urlsplit(url)
        host = parts.hostname
        parts.port
    except ValueError:
        parts, host = None, None
    if parts is None or parts.scheme not in ("http", "https") or not host:
        shown = "an unreadable URL" if parts is None else "'" + printable(
            urlunsplit((parts.scheme, parts.netloc.rpartition("@")[2], parts.path, "", ""))) + "'"
        raise LLMConfigError(f"The endpoint for {provider} must be an http(s) URL, got {shown} "
                             f"(set {ENV_BASE_URL}).")
    auth = None
    if parts.username is not None or parts.password is not None:
        auth = (unquote(parts.username or ""), unquote(parts.password or ""))
    netloc = parts.netloc.rpartition("@")[2]
    return (parts.scheme, netloc, parts.path.rstrip("/"), parts.query), auth


def _header_safe(value):
    return all("!" <= c <= "~" for c in value)


def resolve(llm_provider=None, model_name=None, need_model=True):
    """Settings for one call, checked before any request is made."""
    provider = normalize_provider(llm_provider)
    default_url, key_env = PROVIDERS[provider]
    raw_url = os.environ.get(ENV_BASE_URL, "").strip() or default_url
    parts, auth = _split_base_url(raw_url, provider)
    timeout = seconds_setting(ENV_TIMEOUT, DEFAULT_TIMEOUT, LLMConfigError)

    key_source = ENV_API_KEY
    key = os.environ.get(ENV_API_KEY, "").strip()
    if not key and key_env is not None:
        key_source = key_env
        key = os.environ.get(key_env, "").strip()
    if not key and key_env is not None:
        raise LLMConfigError(f"No API key for the {provider} provider: "
                             f"set {key_env} or {ENV_API_KEY}.")
    # Refused here, before any request: the HTTP library's own refusal quotes the header.
    if key and not _header_safe(key):
        raise LLMConfigError(_MSG_BAD_KEY.format(key_source))

    model = model_name or os.environ.get(ENV_MODEL, "").strip() or None
    if need_model and not model:
        raise LLMConfigError("No language model named: pass a model name (--llm-model, "
                             f"llm_model) or set {ENV_MODEL}.")
    return Settings(provider, parts, model, timeout, key or None, auth)


def redact_report(text, llm_provider=None):
    """A report of ours (the insight report) with the secrets of the provider's settings
    hidden and control characters escaped. Settings that cannot make a call have sent no
    secret anywhere, so the text then passes unchanged."""
    try:
        settings = resolve(llm_provider, need_model=False)
    except LLMConfigError:
        return text
    return settings.shown(text, short_secrets=False)


def _excerpt(settings, body):
    text = " ".join(settings.shown(body).split())
    return text if len(text) <= _EXCERPT else text[:_EXCERPT] + "…"


class _GaveUp(Exception):
    """Ends a request's thread once its caller has given up; nobody reads it."""


class _Connection:
    """The network side of one request, for the caller to end from its own thread.

    A cut shuts the request's sockets down, which ends at once a read or a write that the
    request's thread is blocked in, and the thread goes no further than the step it is in.
    What the thread does is learnt from the HTTP library's trace events: each connect, and
    the socket of each connection (and of its TLS layer) once made."""

    _MADE = (".connect_tcp.complete", ".start_tls.complete")

    def __init__(self):
        self._lock = threading.Lock()
        self._sockets = []
        self._connecting = False
        self.cut_off = False

    def trace(self, event, info):
        with self._lock:
            if event.endswith(".connect_tcp.started"):
                if self.cut_off:
                    raise _GaveUp()
                self._connecting = True
            elif event.endswith(".connect_tcp.failed"):
                self._connecting = False
            elif event.endswith(self._MADE):
                self._connecting = False
                stream = info["return_value"]
                if self.cut_off:
                    stream.close()
                    raise _GaveUp()
                sock = stream.get_extra_info("socket")
                if sock is not None:
                    self._sockets.append(sock)

    def cut(self):
        """Cuts the connection; answers whether the caller is to wait for the thread.

        Not while it connects: a name look-up or a TCP connect cannot be cut, but a thread
        there runs no library that the process's exit tears down, and it stops once the
        connect ends."""
        with self._lock:
            self.cut_off = True
            for sock in self._sockets:
                _shut_down(sock)
            return not self._connecting


def _shut_down(sock):
    import socket  # loaded already by the HTTP library that made `sock`

    # The plain socket's shutdown, also for a TLS socket: that class's own would drop its
    # TLS state while the request's thread may be reading through it.
    try:
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except OSError:
        pass  # closed already: nothing to end


def _request(settings, method, path, payload=None):
    """The decoded JSON of the reply to one request, within the timeout as a whole.

    The exchange runs on a thread of its own so that the timeout holds for all of it: the
    HTTP library's own timeouts hold for each read, and a reply that trickles in a byte at
    a time would meet each of them and still never end. At the deadline, or at Ctrl-C, the
    caller cuts the thread's connection and waits for the thread to end before it goes on
    (`_Connection.cut` says when it need not): a thread left running as the process ends
    may be inside OpenSSL (loading the certificates, a handshake, a read) just as the
    process's exit frees OpenSSL's state, which crashes the process after its output."""
    peer = f"{settings.provider} provider at {settings.shown_url(path)}"
    outcome = {}
    done = threading.Event()
    connection = _Connection()
    deadline = time.monotonic() + settings.timeout

    def exchange():
        try:
            outcome["reply"] = _exchange(settings, method, path, payload, connection, deadline,
                                         peer)
        except BaseException as exc:  # handed to the caller, which words it
            outcome["error"] = exc
        finally:
            done.set()

    thread = threading.Thread(target=exchange, name="pemrix-llm-request", daemon=True)
    thread.start()
    try:
        finished = done.wait(settings.timeout)
    finally:
        if connection.cut():
            thread.join()
    if not finished:
        raise LLMError(_MSG_TOO_SLOW.format(peer, settings.timeout, ENV_TIMEOUT))
    error = outcome.get("error")
    if error is not None:
        raise _request_error(settings, peer, error) from None
    status, location, text = outcome["reply"]
    if 300 <= status < 400:
        raise LLMError(_MSG_REDIRECT.format(peer, status, _shown_target(settings, location),
                                            ENV_BASE_URL))
    if status >= 400:
        raise LLMError(f"The {peer} answered HTTP {status}: {_excerpt(settings, text)}")
    try:
        return json.loads(text)
    except ValueError:
        raise LLMError(f"The {peer} answered with text that is not JSON: "
                       f"{_excerpt(settings, text)}") from None


def _exchange(settings, method, path, payload, connection, deadline, peer):
    """(status, redirect target or None, text) of one request; the body is read up to
    MAX_REPLY_BYTES, and not at all for a redirect."""
    # Imported here: the command line loads this module at start-up for every command.
    import httpx2

    with httpx2.Client(timeout=httpx2.Timeout(settings.timeout), auth=settings._auth,
                       follow_redirects=False) as client:
        # The TLS handshake has no socket to cut until it is done, and the caller waits
        # for it: connecting is given no more than the time left.
        left = deadline - time.monotonic()
        if left <= 0:
            raise _GaveUp()
        timeout = httpx2.Timeout(settings.timeout, connect=left)
        with client.stream(method, settings.url(path), headers=settings.headers(),
                           json=payload, timeout=timeout,
                           extensions={"trace": connection.trace}) as response:
            if 300 <= response.status_code < 400:
                return response.status_code, response.headers.get("Location"), ""
            declared = response.headers.get("Content-Length", "").strip()
            if declared.isdigit() and int(declared) > MAX_REPLY_BYTES:
                raise LLMError(_MSG_TOO_LARGE.format(peer, MAX_REPLY_BYTES >> 20))
            body = bytearray()
            for chunk in response.iter_bytes():
                if connection.cut_off:
                    break  # the caller has given up and reported it
                body += chunk
                if len(body) > MAX_REPLY_BYTES:
                    raise LLMError(_MSG_TOO_LARGE.format(peer, MAX_REPLY_BYTES >> 20))
            text = body.decode(response.encoding or "utf-8", errors="replace")
            return response.status_code, None, text


def _request_error(settings, peer, exc):
    """The LLMError that reports `exc`, raised by the exchange."""
    import httpx2

    # A request's thread that a busy machine starts only after the deadline gives up on its
    # own, and may say so before the caller's wait ends: the deadline passed all the same.
    if isinstance(exc, (httpx2.TimeoutException, _GaveUp)):
        return LLMError(_MSG_TOO_SLOW.format(peer, settings.timeout, ENV_TIMEOUT))
    if isinstance(exc, httpx2.HTTPError):
        detail = settings.shown(exc) or type(exc).__name__
        return LLMError(f"Could not reach the {peer}: {detail}")
    return exc


def _shown_target(settings, location):
    """A redirect's target as messages show a URL: no user info, no query value, no secret."""
    if not location:
        return _NO_TARGET
    try:
        shown = _shown_url(*urlsplit(location)[:4])
    except ValueError:
        shown = location
    return "'" + _excerpt(settings, shown) + "'"


def list_model_ids(settings, prefix=None):
    """The ids of GET /models, in the provider's order, narrowed to those starting with `prefix`."""
    body = _request(settings, "GET", "/models")
    entries = body.get("data") if isinstance(body, dict) else None
    if not isinstance(entries, list):
        raise LLMError(f"The {settings.provider} provider's model list has no 'data' list: "
                       f"{_excerpt(settings, json.dumps(body))}")
    ids = [entry.get("id") if isinstance(entry, dict) else None for entry in entries]
    if not all(isinstance(name, str) for name in ids):
        raise LLMError(f"The {settings.provider} provider's model list has an entry without "
                       "a text 'id'.")
    return [name for name in ids if not prefix or name.startswith(prefix)]


def _message_text(settings, body):
    try:
        content = body["choices"][0]["message"]["content"]
    except (KeyError, IndexError, TypeError):
        content = None
    if isinstance(content, list):
        # Some endpoints send the content as typed parts.
        pieces = [part.get("text") for part in content if isinstance(part, dict)]
        content = "".join(p for p in pieces if isinstance(p, str)) if pieces else None
    if not isinstance(content, str):
        raise LLMError(f"The {settings.provider} provider's answer holds no chat message: "
                       f"{_excerpt(settings, json.dumps(body))}")
    return content


def _usage(body):
    usage = body.get("usage") if isinstance(body, dict) else None
    counts = {}
    for name in ("prompt_tokens", "completion_tokens", "total_tokens"):
        value = usage.get(name) if isinstance(usage, dict) else None
        counts[name] = value if type(value) is int else 0
    return counts


def chat(settings, messages):
    """One chat completion: returns (reply text, token counts, seconds taken)."""
    started = time.monotonic()
    body = _request(settings, "POST", "/chat/completions",
                    {"model": settings.model, "messages": messages})
    return _message_text(settings, body), _usage(body), time.monotonic() - started
