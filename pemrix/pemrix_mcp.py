"""Start the compiler tool server "Pemrix MCP" on standard input and output.

    python -m pemrix.pemrix_mcp
"""

from pemrix._compiler_server import mcp
from pemrix._mcp_stdio import main


if __name__ == "__main__":
    main(mcp)
