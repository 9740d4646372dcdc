"""Files that pemrix writes for its users: each one whole, or the old one left as it was."""

import contextlib
import errno
import os
import re
import stat

from ._arg_checks import require_type


def write_text(path, text):
    """Create or replace the file at `path` with `text` (UTF-8), all at once or not at all.

    The text goes to a new file beside the target, which is renamed over it when complete:
    a full disk, an error or a kill part way leaves an existing file as it was. A device,
    a pipe or a descriptor (/dev/stdout) is written in place."""
    require_type("text", text, str, "str")
    if written_in_place(path):
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return
    real = os.path.realpath(path)
    if os.path.exists(real) and not os.access(real, os.W_OK):
        # A rename would replace a file that open() may not write: refused as open refuses.
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), str(path))
    folder, name = os.path.split(real)
    _clear_stale(folder)
    fd, temporary = _new_file_beside(folder, name)
    mode = os.stat(real).st_mode & 0o7777 if os.path.exists(real) else None
    _fill_and_rename(fd, temporary, real, text, mode)


def write_text_in(folder_fd, name, text):
    """`write_text` for the entry `name` of the folder open as `folder_fd`, following no
    link: the folder is the one the descriptor was opened on, whatever its path names now,
    and a link at `name` is replaced, not written through."""
    require_type("text", text, str, "str")
    try:
        seen = os.stat(name, dir_fd=folder_fd, follow_symlinks=False)
    except FileNotFoundError:
        seen = None
    regular = seen is not None and stat.S_ISREG(seen.st_mode)
    if regular and not os.access(name, os.W_OK, dir_fd=folder_fd):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), name)
    fd, temporary = _new_file_beside("", name, folder_fd)
    _fill_and_rename(fd, temporary, name, text, seen.st_mode & 0o7777 if regular else None,
                     folder_fd)


def _fill_and_rename(fd, temporary, target, text, mode, folder_fd=None):
    """Writes `text` into the new file open as `fd` and renames it over `target` (names in
    the folder `folder_fd` when it is given), with the replaced file's permission bits
    `mode`; on any failure the new file is removed."""
    try:
        with terminate_as_exit():
            # The new file stays open, and so locked, until it has its name: another write
            # to the folder never takes it for a leftover.
            with open(fd, "w", encoding="utf-8") as handle:
                handle.write(text)
                handle.flush()
                os.fsync(handle.fileno())
                if mode is not None:
                    os.fchmod(handle.fileno(), mode)
                os.replace(temporary, target, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary, dir_fd=folder_fd)
        raise


def written_in_place(path):
    """Whether `path` is written where it stands rather than replaced: anything that is no
    regular file (a device, a pipe) and every name under /dev and /proc. /dev/stdout and
    /dev/fd/N stand for a descriptor the shell opened; resolved, they name a pipe that no
    folder holds ("pipe:[…]") or a file whose replacement the shell's descriptor would
    never see."""
    if os.path.exists(path) and not os.path.isfile(path):
        return True
    return os.path.abspath(path).startswith(("/dev/", "/proc/"))


@contextlib.contextmanager
def terminate_as_exit():
    """SIGTERM during the block ends the process through Python's exit (status 143), so that
    what the block made (a half-written file beside the target, the folder of a model read
    from standard input) is removed; elsewhere it ends the process as usual. Only the main
    thread can set handlers; other threads keep them as they are."""
    import signal
    import threading

    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def _exit(signum, _frame):
        raise SystemExit(128 + signum)

    previous = signal.signal(signal.SIGTERM, _exit)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL if previous is None else previous)


# The new file that write_text fills beside its target: ".r.json.0123abcd.pemrix-tmp".
_TEMPORARY = re.compile(r"\..+\.[0-9a-f]{8}\.pemrix-tmp", re.DOTALL)
# A new file is locked from the moment it is made, so a live write is known by its lock. The
# age covers the instant between making and locking, and writers that do not lock.
_STALE_AFTER_SECONDS = 600


def _new_file_beside(folder, name, folder_fd=None):
    """A new, empty file in `folder` (or in the folder open as `folder_fd`) whose name shows
    what it becomes, locked while its descriptor stays open; (descriptor, path)."""
    import secrets

    while True:
        temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.pemrix-tmp")
        try:
            # 0o666 and the umask: the permissions open(path, "w") would have given.
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666,
                         dir_fd=folder_fd)
        except FileExistsError:
            continue
        _lock(fd, wait=True)
        return fd, temporary


def _lock(fd, wait):
    """An exclusive lock on the open file; False when another holder has it (and `wait` is
    false). Where the platform has no such locks, every file counts as locked."""
    try:
        import fcntl
    except ImportError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
    except BlockingIOError:
        return False
    except OSError:
        # a file system without locks: nothing shows a live write, so nothing is cleared
        return False
    return True


def _clear_stale(folder):
    """Removes what a write killed part way (SIGKILL, a power cut) left in `folder`: files of
    this process's user named as write_text names its new files, older than any live write
    could be and locked by no live process. Anything else, and any error, is left alone."""
    import stat
    import time

    try:
        entries = os.scandir(folder)
    except OSError:
        return
    now = time.time()
    with entries:
        for entry in entries:
            if not entry.name.endswith(".pemrix-tmp") or not _TEMPORARY.fullmatch(entry.name):
                continue
            try:
                seen = entry.stat(follow_symlinks=False)
                if (not stat.S_ISREG(seen.st_mode) or seen.st_uid != os.geteuid()
                        or now - seen.st_mtime < _STALE_AFTER_SECONDS):
                    continue
                fd = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
                try:
                    same = os.fstat(fd).st_ino == seen.st_ino
                    if same and _lock(fd, wait=False):
                        os.unlink(entry.path)
                finally:
                    os.close(fd)
            except OSError:
                continue
