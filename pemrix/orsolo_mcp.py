"""Start the assistant tool server "Orsolo MCP" on standard input and output.

    python -m pemrix.orsolo_mcp
"""

from pemrix._advisor_server import mcp


def main():
    mcp.run()


if __name__ == "__main__":
    main()
