"""The end of a process that Java started: what Python's own exit does
before it finalises the interpreter, which here lives on until the process
ends."""
import gc
import io
import sys


def run():
    """Waits for the non-daemon threads, runs the ``atexit`` handlers and
    flushes every open file, as the end of a ``python`` process does."""
    threading = sys.modules.get("threading")
    if threading is not None:
        _report_failure(lambda: _join_threads(threading))
    atexit = sys.modules.get("atexit")
    if atexit is not None:
        # The handlers print their own errors; the last one comes back raised.
        try:
            atexit._run_exitfuncs()
        except BaseException:
            pass
    _flush_files()


def _join_threads(threading):
    # The thread that started Python counts as its main thread and is not
    # joined, though this one runs the exit work: where _shutdown joins every
    # thread but its caller, it is left out.
    main = threading.main_thread()
    locks = getattr(threading, "_shutdown_locks", None)
    if locks is not None and main is not threading.current_thread():
        with threading._shutdown_locks_lock:
            locks.discard(main._tstate_lock)
    threading._shutdown()


def _report_failure(step):
    try:
        step()
    except BaseException:
        sys.excepthook(*sys.exc_info())


def _flush_files():
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            _flush(stream)
    # Python's teardown closes the files that nothing closed: those in
    # reference cycles when the collector frees them, the others as their
    # modules go. Here every file the collector tracks, garbage included, is
    # written out first: the collector may close a file's buffer before the
    # text file above it, whose data is then lost. The collection then runs
    # the finalisers of the garbage as Python's would. The other files stay
    # open, since code that still runs (daemon threads, other shutdown
    # hooks) may hold them.
    files = [o for o in gc.get_objects() if issubclass(type(o), io.IOBase)]
    # A text file writes into its binary buffer, which comes after it.
    for kind in (io.TextIOBase, io.BufferedIOBase):
        for f in files:
            if isinstance(f, kind):
                _flush(f)
    del files
    gc.collect()


def _flush(f):
    try:
        if not f.closed:
            f.flush()
    except Exception:
        # A file that cannot take its data (a closed pipe, a full disk) loses
        # it as it would at Python's own exit.
        pass
