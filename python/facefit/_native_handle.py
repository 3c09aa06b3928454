"""The life of an object that owns a native handle: released once, under the object's lock, by
close(), by the end of a with block or by the garbage collector, whichever comes first."""

import threading
from typing import Optional, TypeVar

_Owner = TypeVar("_Owner", bound="NativeHandleOwner")


class NativeHandleOwner:
    """The owner sets `self._lock` (a threading.Lock) first thing in __init__; until then (a
    constructor that failed early) there is nothing to release."""

    def _release(self) -> None:
        """Frees the native handle and what it holds; called under the lock, at most once per
        handle (a released handle is falsy)."""
        raise NotImplementedError

    def close(self) -> None:
        """Releases the native handle. Closing again does nothing."""
        lock: Optional[threading.Lock] = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            self._release()

    def __enter__(self: _Owner) -> _Owner:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass
