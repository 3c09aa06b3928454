"""The package's version, which is the library's: stated once, in facefit.h.

An installed package (the wheel, the Debian package) carries it in _installed_version.py, written
when the package is built. Used from a checkout, the package reads the header of that checkout.
"""

from __future__ import annotations

import importlib
import re
from pathlib import Path


def _version() -> str:
    # Imported by name: the module exists only in a built package.
    try:
        installed = importlib.import_module("._installed_version", __package__)
    except ImportError:
        pass
    else:
        return str(installed.VERSION)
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
