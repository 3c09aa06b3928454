"""The package's version, which is the library's: stated once, in facefit.h.

An installed package (the wheel, the Debian package) carries it in _installed_version.py, written
when the package is built. Used from a checkout, the package reads the header of that checkout.
"""

from __future__ import annotations

import re
from pathlib import Path


def _version() -> str:
    try:
        from ._installed_version import VERSION
        return VERSION
    except ImportError:
        pass
    header = Path(__file__).resolve().parent.parent.parent / "include" / "facefit.h"
    try:
        text = header.read_text()
    except OSError:
        return "unknown"
    parts = dict(re.findall(r"^#define FACEFIT_VERSION_(MAJOR|MINOR|PATCH) (\d+)$", text, re.M))
    if len(parts) != 3:
        return "unknown"
    return f"{parts['MAJOR']}.{parts['MINOR']}.{parts['PATCH']}"


__version__ = _version()
