"""Exceptions for the status codes of libfacefit.so and for model files it would refuse."""

from __future__ import annotations

# Status codes of the C interface (enum FitStatus in facefit.h).
OK = 0
BAD_ARGUMENT = 1
CANNOT_OPEN = 2
INVALID_MODEL = 3
OUT_OF_MEMORY = 4
INTERNAL = 5

STATUS_NAMES = {
    OK: "FIT_OK",
    BAD_ARGUMENT: "FIT_ERROR_BAD_ARGUMENT",
    CANNOT_OPEN: "FIT_ERROR_CANNOT_OPEN",
    INVALID_MODEL: "FIT_ERROR_INVALID_MODEL",
    OUT_OF_MEMORY: "FIT_ERROR_OUT_OF_MEMORY",
    INTERNAL: "FIT_ERROR_INTERNAL",
}

STATUS_MEANINGS = {
    OK: "success",
    BAD_ARGUMENT: "a required pointer argument was null",
    CANNOT_OPEN: "the model file could not be opened for reading",
    INVALID_MODEL: "the file is not a face model this library can fit with",
    OUT_OF_MEMORY: "memory ran out",
    INTERNAL: "an unexpected internal failure of the library (please report it)",
}


class FacefitError(Exception):
    """A call into libfacefit.so returned a status other than FIT_OK.

    `status` is the integer code, `name` its FIT_ERROR_* name and `meaning` the header's
    description of it; `context` says what was being done (for example the model path).
    """

    status = INTERNAL

    def __init__(self, status: int, context: str = "", detail: str = "") -> None:
        self.status = int(status)
        self.name = STATUS_NAMES.get(self.status, "unknown status")
        self.meaning = STATUS_MEANINGS.get(self.status, "a status code this binding does not know")
        self.context = context
        message = f"{self.name} ({self.status}): {self.meaning}"
        if context:
            message = f"{context}: {message}"
        if detail:
            message = f"{message}: {detail}"
        super().__init__(message)


class BadArgumentError(FacefitError):
    status = BAD_ARGUMENT


class CannotOpenError(FacefitError):
    status = CANNOT_OPEN


class InvalidModelError(FacefitError):
    """The model file was refused: by libfacefit.so (status 3) or by read_model / write_model.

    When raised by this package's reader, `reason` says exactly what is wrong (which block is
    short, which count is negative, ...).
    """

    status = INVALID_MODEL

    def __init__(self, status: int = INVALID_MODEL, context: str = "", reason: str = "") -> None:
        self.reason = reason
        super().__init__(status, context, reason)


class ModelContractError(InvalidModelError):
    """A well-formed model that lacks what the fit needs; `problems` lists every shortfall."""

    def __init__(self, problems: list[str], context: str = "") -> None:
        self.problems = list(problems)
        super().__init__(INVALID_MODEL, context, "; ".join(self.problems))


class OutOfMemoryError(FacefitError):
    status = OUT_OF_MEMORY


class InternalError(FacefitError):
    status = INTERNAL


_ERROR_CLASSES: dict[int, type[FacefitError]] = {
    BAD_ARGUMENT: BadArgumentError,
    CANNOT_OPEN: CannotOpenError,
    INVALID_MODEL: InvalidModelError,
    OUT_OF_MEMORY: OutOfMemoryError,
    INTERNAL: InternalError,
}


def error_for_status(status: int, context: str = "") -> FacefitError:
    """The exception for a non-zero status: a subclass per known code, FacefitError otherwise."""
    cls = _ERROR_CLASSES.get(int(status))
    if cls is None:
        return FacefitError(status, context)
    if cls is InvalidModelError:
        return InvalidModelError(status, context)
    return cls(status, context)


class LibraryNotFoundError(OSError):
    """libfacefit.so (or libfacefit_companion.so) was not found in any of the places searched
    (listed in the message)."""

    def __init__(self, tried: list[str], detail: str = "", name: str = "libfacefit.so",
                 variable: str = "FACEFIT_LIBRARY") -> None:
        self.tried = list(tried)
        lines = [f"{name} was not found; tried:"] + [f"  {place}" for place in tried]
        lines.append(f"Set {variable} to the path of {name}.")
        if detail:
            lines.append(detail)
        super().__init__("\n".join(lines))
