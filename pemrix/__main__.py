"""`python -m pemrix`: the `pemrix` command, with its exit statuses and its Ctrl-C."""

import sys

from pemrix._entry_point import main

sys.exit(main())
