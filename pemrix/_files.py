"""Files that pemrix writes for its users: each one whole, or the old one left as it was.

No writer here follows a link at the name it writes: the new file is renamed over the
entry itself, so a link that someone placed there (in a shared folder, or in a folder of a
tool server's roots while a call waits for its provider) is replaced, and what it pointed
to stays as it was.
"""

import contextlib
import errno
import os
import re
import stat

from ._arg_checks import require_type


def write_text(path, text):
    """Create or replace the file at `path` with `text` (UTF-8), all at once or not at all.

    The text goes to a new file beside the target, which is renamed over it when complete:
    a full disk, an error or a kill part way leaves an existing file as it was. A link at
    `path` is replaced by the file, not written through: the file lands in the folder the
    path names, never where a link someone left there points. A device, a pipe or a
    descriptor (/dev/stdout) is written in place."""
    require_type("text", text, str, "str")
    write_by(path, lambda handle: handle.write(text), _TEXT)


def write_by(path, fill, opened=None):
    """`write_text` of what `fill(handle)` writes: `handle` is the new file (or `path` itself,
    where it is written in place) open for binary writing, unless `opened` says otherwise.
    A writer that has its bytes at hand elsewhere (a script in the compiler's memory) writes
    them there without a Python text of them."""
    opened = opened or _BINARY
    if written_in_place(path):
        with open(path, *opened) as handle:
            fill(handle)
        return
    head, name = os.path.split(os.fspath(path))
    if name in ("", ".", ".."):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), str(path))
    folder = os.path.realpath(head or ".")
    _clear_stale(folder)
    if os.open not in os.supports_dir_fd:
        _replace_entry(folder, name, fill, opened, None, str(path))
        return
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        _replace_entry("", name, fill, opened, folder_fd, str(path))
    finally:
        os.close(folder_fd)


# How write_by opens its file: for a text in UTF-8, and for bytes.
_TEXT = ("w", -1, "utf-8")
_BINARY = ("wb",)


def write_text_in(folder_fd, name, text):
    """`write_text` for the entry `name` of the folder open as `folder_fd`, following no
    link: the folder is the one the descriptor was opened on, whatever its path names now,
    and a link at `name` is replaced, not written through."""
    require_type("text", text, str, "str")
    _replace_entry("", name, lambda handle: handle.write(text), _TEXT, folder_fd, name)


def _replace_entry(folder, name, fill, opened, folder_fd, shown):
    """Replaces the entry `name` of `folder` (a path, or "" with the folder open as
    `folder_fd`) by a file that `fill` fills (open as `opened` says), keeping a replaced
    regular file's permission bits; a link there is replaced like any other entry. `shown`
    names the target in a refusal."""
    target = os.path.join(folder, name)
    try:
        seen = os.stat(target, dir_fd=folder_fd, follow_symlinks=False)
    except FileNotFoundError:
        seen = None
    regular = seen is not None and stat.S_ISREG(seen.st_mode)
    if regular and not os.access(target, os.W_OK, dir_fd=folder_fd):
        # A rename would replace a file that open() may not write: refused as open refuses.
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), shown)
    fd, temporary = _new_file_beside(folder, name, folder_fd)
    _fill_and_rename(fd, temporary, target, fill, opened,
                     seen.st_mode & 0o7777 if regular else None, folder_fd)


def _fill_and_rename(fd, temporary, target, fill, opened, mode, folder_fd=None):
    """Fills the new file open as `fd` by `fill` (the file opened as `opened` says) and
    renames it over `target` (names in the folder `folder_fd` when it is given), with the
    replaced file's permission bits `mode`; on any failure the new file is removed."""
    try:
        with terminate_as_exit():
            # The new file stays open, and so locked, until it has its name: another write
            # to the folder never takes it for a leftover.
            with open(fd, *opened) as handle:
                fill(handle)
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
    """Whether `path` is written where it stands rather than replaced: anything that is
    neither a regular file nor a link (a device, a pipe) and every name under /dev and
    /proc; a link is replaced like a file. /dev/stdout and /dev/fd/N stand for a
    descriptor the shell opened; resolved, they name a pipe that no folder holds
    ("pipe:[…]") or a file whose replacement the shell's descriptor would never see."""
    if os.path.abspath(path).startswith(("/dev/", "/proc/")):
        return True
    try:
        seen = os.stat(path, follow_symlinks=False)
    except (OSError, ValueError):
        return False
    return not (stat.S_ISREG(seen.st_mode) or stat.S_ISLNK(seen.st_mode))


@contextlib.contextmanager
def terminate_as_exit():
    """SIGTERM, or SIGHUP (the terminal closed), during the block ends the process through
    Python's exit (status 143, 129), so that what the block made (a half-written file beside
    the target, the folder of a model read from standard input) is removed; elsewhere it
    ends the process as usual. An error that the exit meets on its way (an import it cuts
    short, which a library reports as an ImportError) is taken for the exit itself
    (`_interrupts.termination_noted`). A SIGHUP ignored, as nohup starts a command, stays
    ignored. Only the main thread can set handlers; other threads keep them as they are."""
    import signal
    import threading

    if threading.current_thread() is not threading.main_thread():
        yield
        return

    from ._interrupts import note_termination

    def _exit(signum, _frame):
        note_termination(signum)

    previous = {signal.SIGTERM: signal.signal(signal.SIGTERM, _exit)}
    hangup = getattr(signal, "SIGHUP", None)
    if hangup is not None and signal.getsignal(hangup) is not signal.SIG_IGN:
        previous[hangup] = signal.signal(hangup, _exit)
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)


# The new file that write_text fills beside its target: ".r.json.0123abcd.pemrix-tmp".
_TEMPORARY = re.compile(r"\..+\.[0-9a-f]{8}\.pemrix-tmp", re.DOTALL)
# A new file is locked from the moment it is made, so a live write is known by its lock. The
# age covers the instant between making and locking, and writers that do not lock.
_STALE_AFTER_SECONDS = 600


def _new_file_beside(folder, name, folder_fd=None):
    """A new, empty file in `folder` (or in the folder open as `folder_fd`) whose name shows
    what it becomes, locked while its descriptor stays open; (descriptor, path)."""
    while True:
        # The random part as secrets.token_hex(4) makes it, without the import of `secrets`
        # (hmac, hashlib, random: a twentieth of the command line's start-up).
        temporary = os.path.join(folder, f".{name}.{os.urandom(4).hex()}.pemrix-tmp")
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
