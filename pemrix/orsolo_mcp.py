"""Start the assistant tool server "Orsolo MCP" on standard input and output.

    python -m pemrix.orsolo_mcp
"""

from pemrix._mcp_support import warn_missing_roots
from pemrix._advisor_server import mcp


def main():
    warn_missing_roots()
    mcp.run()


if __name__ == "__main__":
    main()
