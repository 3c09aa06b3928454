"""Where a Fitter's model comes from (a file path or the file's bytes), and the companion
libraries' copies of it that fit reports, meshes and drawings use.

The library reads a model once, when a handle is made, and only from a path. A model given as
bytes is handed over through the companion library's copy of them: an anonymous in-memory file
(memfd_create), or, where that is not available, a private temporary file removed from its
directory as soon as it is made; both are read as /proc/self/fd/N, and nothing is left behind.
A source pickles as its path or its bytes, so whatever is made from it can be made again in
another process.
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import tempfile
import threading
from typing import Iterator, Optional

from . import _companion, _vision
from ._library import PathLike
from .errors import OK, error_for_status


@contextlib.contextmanager
def bytes_as_file(data: bytes) -> Iterator[bytes]:
    """A path (as bytes) from which the model's bytes can be read while the context lasts.

    The companion library's model copy (FITC_ModelCopyCreate), the route Java's
    FaceFitter.create(InputStream) takes too: an anonymous in-memory file, or where there is none
    an owner-only temporary file in tempfile.gettempdir(), removed from the directory at once.
    Raises OSError when the copy cannot be made or written (memory or the disk is full).
    """
    companion = _companion.load_companion()
    copy = _companion.FitcModelCopyHandle()
    status = companion.FITC_ModelCopyCreate(ctypes.byref(copy),
                                            os.fsencode(tempfile.gettempdir()))
    if status != OK:
        raise _copy_failure(status, "cannot make a readable copy of the model's bytes")
    try:
        status = companion.FITC_ModelCopyAppend(copy, data, len(data))
        if status != OK:
            raise _copy_failure(status, "cannot write the model's bytes into their copy")
        path = ctypes.create_string_buffer(_COPY_PATH_CAPACITY)
        length = ctypes.c_size_t()
        status = companion.FITC_ModelCopyPath(copy, path, len(path), ctypes.byref(length))
        if status != OK:
            raise error_for_status(status, "cannot name the model's copy")
        yield path.value
    finally:
        companion.FITC_ModelCopyClose(ctypes.byref(copy))


# A copy's path is /proc/self/fd/N.
_COPY_PATH_CAPACITY = 32


def _copy_failure(status: int, context: str) -> OSError:
    # A copy that cannot be made is the system's failure (no memory, a full disk), as a failed
    # write of the file itself would be.
    return OSError(f"{context}: {error_for_status(status, 'model copy').name}")


class ModelSource:
    """A model file's path or bytes, with lazily opened companion handles on it.

    The report model (libfacefit_companion.so: fit reports, batch fits, posed meshes) and the
    drawing model (libfacefit_vision.so) are each read once, when first needed, and released by
    release() or when the source is collected; they are read again if needed after that. Calls
    on them are serialised by `lock`.
    """

    def __init__(self, path: Optional[PathLike] = None, data: Optional[bytes] = None) -> None:
        if (path is None) == (data is None):
            raise ValueError("a model source is a path or bytes, not both")
        self.path: Optional[str] = None
        self.data: Optional[bytes] = None
        if path is not None:
            path_bytes = os.fsencode(path)
            if b"\0" in path_bytes:
                raise ValueError("model_path contains a NUL character")
            # Absolute, so a copy made in another process finds the same file.
            self.path = os.path.abspath(os.fsdecode(path_bytes))
        else:
            self.data = bytes(data) if data is not None else None
        self.lock = threading.RLock()
        self._report_model = _companion.FitcModelHandle()
        self._drawing_model = _vision.Handle()

    def describe(self) -> str:
        if self.path is not None:
            return repr(self.path)
        return f"<{len(self.data or b'')} bytes of model>"

    @contextlib.contextmanager
    def readable_path(self) -> Iterator[bytes]:
        """A path the C libraries can read the model from, for the duration of the context."""
        if self.path is not None:
            yield os.fsencode(self.path)
        else:
            assert self.data is not None
            with bytes_as_file(self.data) as path:
                yield path

    def open_report_model(self, path: Optional[bytes] = None) -> None:
        """Reads the report model now (from `path` when given: the file a handle was just made
        from), unless it is open already."""
        with self.lock:
            if self._report_model:
                return
            if path is None:
                with self.readable_path() as readable:
                    self._open_report_model(readable)
            else:
                self._open_report_model(path)

    def _open_report_model(self, path: bytes) -> None:
        status = _companion.load_companion().FITC_ModelOpen(ctypes.byref(self._report_model),
                                                            path)
        if status != OK:
            self._report_model = _companion.FitcModelHandle()
            raise error_for_status(status, f"cannot read {self.describe()} for fit reports")

    def report_model(self) -> "_companion.FitcModelHandle":
        """The open report model; call with `lock` held."""
        self.open_report_model()
        return self._report_model

    def drawing_model(self) -> "_vision.Handle":
        """The open drawing model, read on first use; call with `lock` held."""
        if not self._drawing_model:
            vision = _vision.load_vision()
            with self.readable_path() as path:
                status = vision.FITV_ModelOpen(ctypes.byref(self._drawing_model), path)
            if status != OK:
                self._drawing_model = _vision.Handle()
                raise error_for_status(status, f"cannot read {self.describe()} for drawing")
        return self._drawing_model

    def release(self) -> None:
        """Releases the companion copies of the model; they are read again when next needed."""
        with self.lock:
            if self._report_model:
                _companion.load_companion().FITC_ModelClose(ctypes.byref(self._report_model))
            if self._drawing_model:
                _vision.load_vision().FITV_ModelClose(ctypes.byref(self._drawing_model))

    def __del__(self) -> None:
        try:
            self.release()
        except Exception:
            pass

    def __reduce__(self) -> tuple[object, tuple[Optional[str], Optional[bytes]]]:
        return (ModelSource, (self.path, self.data))


