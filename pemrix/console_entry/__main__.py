"""`python -m pemrix.console_entry`: run the command line and exit with its status."""

import sys

try:
    from pemrix.console_entry import main
except KeyboardInterrupt:
    # Ctrl-C while the command line still loads: the same line and status as later on.
    print("Interrupted.", file=sys.stderr)
    sys.exit(130)

sys.exit(main())
