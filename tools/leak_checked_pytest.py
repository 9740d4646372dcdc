"""Run pytest, then LeakSanitizer's check while the interpreter is still whole.

Used by tools/sanitize_tests.sh (python3 preloaded with libasan, PYTHONMALLOC=malloc so that
every Python object is a heap block LeakSanitizer tracks and scans). The check runs before
the interpreter's own teardown: modules, types and caches that CPython and the extension
modules it loaded never free at exit are still reachable from sys.modules then and do not
show up as leaks. What remains is memory nothing points at any more: a native block lost by a
compile, or a Python object whose reference count a native module never dropped.
    python3 tools/leak_checked_pytest.py [pytest arguments]
"""

import ctypes
import gc
import sys

import pytest

# Frame objects of the calls still running when the check starts. CPython keeps a running
# call's frame on its own mmap'd stack, which LeakSanitizer does not scan, so a frame object
# made for it (a traceback or a frame walk in a test did) would look lost; held here, it
# is reachable from the module like any other object.
_running_frames = []


def leak_check():
    """LeakSanitizer's report on what is unreachable now; True when it found leaks."""
    lsan = ctypes.CDLL(None)
    if not hasattr(lsan, "__lsan_do_recoverable_leak_check"):
        sys.exit("leak check: LeakSanitizer is not loaded (run through tools/sanitize_tests.sh)")
    frame = sys._getframe()
    while frame is not None:
        _running_frames.append(frame)
        frame = frame.f_back
    # A cycle that the collector would reclaim is not a leak.
    gc.collect()
    sys.stdout.flush()
    return bool(lsan.__lsan_do_recoverable_leak_check())


def main(args):
    status = int(pytest.main(args))
    if leak_check():
        sys.stderr.write("leak check: LeakSanitizer reported leaks (above)\n")
        return status or 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
