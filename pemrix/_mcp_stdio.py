"""Serving a tool server on standard input and output: the one `main` of both servers."""

import sys

from ._mcp_support import warn_missing_roots
from ._mcp_worker import start_forkserver


def main(server):
    """Serve `server` on standard input and output until the client goes away."""
    warn_missing_roots()
    start_forkserver()
    serve(server)


def serve(server):
    """Serve `server` on standard input and output until the client goes away.

    A client that is killed leaves the pipes broken under an answer on its way, and Ctrl-C
    stops a server started by hand: either ends the server quietly (status 0 and 130), not
    with the framework's traceback on standard error."""
    try:
        try:
            server.run()
        except* (BrokenPipeError, ConnectionResetError):
            pass
    except KeyboardInterrupt:
        sys.exit(130)
