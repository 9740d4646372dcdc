"""`python -m pemrix.console_entry`: run the command line and exit with its status."""

import sys

from pemrix._entry_point import main

sys.exit(main())
