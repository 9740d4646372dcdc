"""`python -m pemrix.console_entry`: run the command line and exit with its status."""

import sys

from pemrix._interrupts import run_guarded
from pemrix.console_entry import main

sys.exit(run_guarded(lambda: main))
