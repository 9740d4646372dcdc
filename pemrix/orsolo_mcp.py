"""Start the assistant tool server "Orsolo MCP" on standard input and output.

    python -m pemrix.orsolo_mcp
"""

from pemrix._advisor_server import mcp
from pemrix._mcp_stdio import main


if __name__ == "__main__":
    main(mcp)
