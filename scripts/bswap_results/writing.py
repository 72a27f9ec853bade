"""The one writer of the scripts' files: a temporary file beside the output, renamed over it.

Also the check that no script writes over its own input. Standard library only.
"""

import errno
import os
import stat
import sys
import tempfile

from bswap_results.errors import ResultsError, describe_os_error


def same_file(a, b):
    """Whether paths a and b name the same file: spelled differently, through a link, or hard-linked."""
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


def refuse_to_overwrite(input_path, output_path):
    if same_file(input_path, output_path):
        raise ResultsError(f"refusing to write {output_path}: it is the input {input_path}")


def refuse_to_overwrite_any(inputs, outputs):
    """refuse_to_overwrite for every input and every output a script writes, before it writes any."""
    for output in outputs:
        for source in inputs:
            refuse_to_overwrite(source, output)


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


_OWN_DESCRIPTORS = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
_MAX_LINKS = 40  # as the kernel follows in one lookup


def _own_descriptor(path):
    """The number of this process's open descriptor that path names (/dev/stdout, /dev/fd/N,
    /proc/self/fd/N, /proc/<this pid>/fd/N), or None: such a name is written through the descriptor
    itself, as a shell's redirection set it up (a pipe, a file opened for appending)."""
    if path in _OWN_DESCRIPTORS:
        return _OWN_DESCRIPTORS[path]
    for prefix in ("/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", f"/proc/{os.getpid()}/fd/"):
        number = path[len(prefix):] if path.startswith(prefix) else ""
        if number.isdigit() and number.isascii() and len(number) < 10:
            return int(number)
    return None


def _resolve_target(path):
    """("descriptor", fd), ("in_place", path) for a device or a FIFO, or ("replace", path, stat or None)
    for a regular file or a new one: path followed through its links one at a time."""
    current = path
    for _ in range(_MAX_LINKS + 1):
        fd = _own_descriptor(current)
        if fd is not None:
            os.fstat(fd)  # OSError (EBADF) for a descriptor that is not open
            return ("descriptor", fd)
        try:
            st = os.lstat(current)
        except FileNotFoundError:
            return ("replace", current, None)
        if stat.S_ISLNK(st.st_mode):
            link = os.readlink(current)
            current = link if os.path.isabs(link) else os.path.join(os.path.dirname(current), link)
            continue
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), current)
        if not stat.S_ISREG(st.st_mode):
            return ("in_place", current)
        return ("replace", current, st)
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)


def _write_through(fd, write, binary):
    with os.fdopen(fd, "wb" if binary else "w", closefd=False,
                   **({} if binary else {"encoding": "utf-8"})) as f:
        write(f)
        f.flush()


def write_atomically(path, write, binary=True):
    """Calls write(file) on a temporary file beside path, then renames it over path, as the suite
    writes its results.

    A reader never sees a half-written file, and a failed write (full file system, no permission,
    a directory in the way) leaves path as it was and no temporary behind: ResultsError says why.
    A file that is replaced keeps its mode and, where this process may set it, its owner. A symbolic
    link at path is followed, so the file it points to is the one replaced. A device or a FIFO is
    written in place, as a shell's redirection would write it (never replaced by a file), and one of
    this process's own descriptors (/dev/stdout, /dev/fd/N) through that descriptor, so that
    /dev/stdout works when stdout is a pipe.
    """
    try:
        target = _resolve_target(path)
        if target[0] == "descriptor":
            if target[1] in (1, 2):
                (sys.stdout if target[1] == 1 else sys.stderr).flush()
            _write_through(target[1], write, binary)
            return
        if target[0] == "in_place":
            fd = os.open(target[1], os.O_WRONLY | os.O_CLOEXEC)
            try:
                _write_through(fd, write, binary)
            finally:
                os.close(fd)
            return
        _, where, existing = target
    except IsADirectoryError:
        raise ResultsError(f"cannot write {path}: it is a directory") from None
    except OSError as e:
        raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
    directory = os.path.dirname(where) or "."
    try:
        fd, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(where)[:40] + ".", suffix=".tmp")
    except OSError as e:
        raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
    try:
        with os.fdopen(fd, "wb" if binary else "w", **({} if binary else {"encoding": "utf-8"})) as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        if existing is None:
            os.chmod(temporary, 0o666 & ~_umask())  # mkstemp's 0600 would hide the result from others
        else:
            try:
                os.chown(temporary, existing.st_uid, existing.st_gid)
            except PermissionError:
                pass  # only root may give a file to another user: it becomes this user's, as an editor's
            os.chmod(temporary, stat.S_IMODE(existing.st_mode))
        os.replace(temporary, where)
    except BaseException as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
        raise
