"""The redaction of secrets (`Settings.shown`) on growing texts: what a provider's error
reply or an insight report may hold, up to and past the 4 MiB a reply is read to. Prints
the seconds and MB/s per size and kind of text; a rate that falls as the size grows points
at super-linear work.

The kinds: words (a reply of plain prose), JSON of those words, a JSON text that names the
secret now and then, backslashes (each level of JSON escapes halves them), and the two texts
that decode one more level each time: one chain of "\\u005c" and "u005c", which decodes a
single escape per level, and many short such chains side by side.

    PYTHONPATH=. python bench/bench_redaction.py [--sizes 1e5,1e6,4e6,1e7] [--kinds words,chain]
"""

import argparse
import json
import os
import random
import string
import time

KEY = "sk-bench-4f7c1e9a0b+<DISTINCTIVE>"
URL = "http://user:pa%2Bss-word1@127.0.0.1:1/v1?api_key=q%22sec%20ret0123&v=2"


def words(n, rng):
    vocabulary = ["".join(rng.choice(string.ascii_letters) for _ in range(rng.randint(1, 9)))
                  for _ in range(1000)]
    out, size = [], 0
    while size < n:
        word = rng.choice(vocabulary)
        out.append(word)
        size += len(word) + 1
    return " ".join(out)[:n]


def make(kind, n, rng):
    if kind == "words":
        return words(n, rng)
    if kind == "json":
        return json.dumps(words(n, rng))[:n]
    if kind == "secrets":
        piece = json.dumps({"error": {"message": "Incorrect API key provided: " + KEY,
                                      "detail": words(200, rng)}})
        return (piece * (n // len(piece) + 1))[:n]
    if kind == "backslashes":
        return "\\" * n
    if kind == "chain":
        return ("\\u005c" + "u005c" * (n // 5))[:n]
    if kind == "chains":
        unit = "\\u005c" + "u005c" * 31 + "u0041 "
        return (unit * (n // len(unit) + 1))[:n]
    raise ValueError(kind)


KINDS = ["words", "json", "secrets", "backslashes", "chain", "chains"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1e5,1e6,4e6,1e7",
                        help="text sizes in characters, comma-separated")
    parser.add_argument("--kinds", default=",".join(KINDS), help="kinds of text, comma-separated")
    args = parser.parse_args()
    os.environ["PEMRIX_LLM_API_KEY"] = KEY
    os.environ["PEMRIX_LLM_BASE_URL"] = URL
    from pemrix.genai import _client

    settings = _client.resolve("openai", "m")
    rng = random.Random(7)
    print(f"{'kind':<12} {'chars':>10} {'seconds':>9} {'MB/s':>7}")
    for kind in args.kinds.split(","):
        for size in (int(float(s)) for s in args.sizes.split(",")):
            text = make(kind, size, rng)
            started = time.perf_counter()
            settings.shown(text)
            seconds = time.perf_counter() - started
            print(f"{kind:<12} {len(text):>10} {seconds:>9.3f} {len(text) / seconds / 1e6:>7.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
