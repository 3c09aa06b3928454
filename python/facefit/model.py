"""The face model file as numpy arrays: reading, writing, checking and evaluating the mesh.

What is here is what the C++ side does not offer Python: the file's blocks read into and written
from numpy arrays (the layout below), and the model-space mesh of given coefficients. Whether a
model can be fitted with is the library's own check (check_contract, through
libfacefit_companion.so), never a copy of its rules.

The file is little-endian, without magic number or padding, read front to back:

    header   7 int32: format (0), V vertices, T triangles, pair flag P, Ki identity columns,
             Ke expression columns, C auxiliary columns
    mean_shape          3V float32 (vertex k at 3k, 3k+1, 3k+2)
    identity_basis      3V x Ki float32, column-major
    expression_basis    3V x Ke float32, column-major        (only if Ke != 0)
    aux_vertex_matrix   V x C float32, column-major          (only if C != 0)
    triangles           T x 3 int32
    aux_vertex_pairs    V x 2 float32                        (only if P != 0)
    B, then B surface points (u, v float32; i0, i1, i2 int32: 20 bytes each)
    L, then L lists: M >= 1, then M surface points
    A, then aux_mean 3V float32 and aux_basis 3V x A float32 (only if A != 0)

Bytes after the last block are ignored.
"""

from __future__ import annotations

import ctypes
import os
import secrets
import stat
from dataclasses import dataclass, field
from typing import BinaryIO, Optional

import numpy as np
from numpy.typing import ArrayLike

from ._library import PathLike
from .errors import (CANNOT_OPEN, INVALID_MODEL, OK, InvalidModelError, ModelContractError,
                     error_for_status)

FLOAT = np.dtype("<f4")
INT = np.dtype("<i4")
SURFACE_POINT = np.dtype([("u", "<f4"), ("v", "<f4"), ("i0", "<i4"), ("i1", "<i4"), ("i2", "<i4")])
SURFACE_POINT_FIELDS = ("u", "v", "i0", "i1", "i2")
assert SURFACE_POINT.itemsize == 20

HEADER_FIELDS = ("format", "vertex_count", "triangle_count", "aux_pair_flag", "identity_count",
                 "expression_count", "aux_column_count")


def surface_points(u: ArrayLike, v: ArrayLike, i0: ArrayLike, i1: ArrayLike,
                   i2: ArrayLike) -> np.ndarray:
    """A structured array of surface points u*P[i0] + v*P[i1] + (1 - u - v)*P[i2]."""
    columns = np.broadcast_arrays(*(np.asarray(c) for c in (u, v, i0, i1, i2)))
    records = np.zeros(columns[0].shape, dtype=SURFACE_POINT)
    for name, column in zip(SURFACE_POINT_FIELDS, columns):
        records[name] = column
    return records


def _empty_points() -> np.ndarray:
    return np.zeros(0, dtype=SURFACE_POINT)


@dataclass
class FaceModel:
    """A 3D morphable face model in this library's file layout.

    Shapes are 3V vectors with vertex k at entries 3k, 3k+1, 3k+2; column j of a basis is the
    displacement of the whole mesh per unit of coefficient j. An absent optional block is an
    array with zero columns (expression_basis, aux_vertex_matrix, aux_basis), an empty aux_mean
    when aux_basis has no columns, and None for aux_vertex_pairs. aux_pair_flag is the non-zero
    value written in the header when the pairs are present.
    """

    mean_shape: np.ndarray
    identity_basis: np.ndarray
    expression_basis: np.ndarray
    triangles: np.ndarray = field(default_factory=lambda: np.zeros((0, 3), dtype=INT))
    fixed_bindings: np.ndarray = field(default_factory=_empty_points)
    contour_candidates: list[np.ndarray] = field(default_factory=list)
    aux_vertex_matrix: Optional[np.ndarray] = None
    aux_vertex_pairs: Optional[np.ndarray] = None
    aux_mean: Optional[np.ndarray] = None
    aux_basis: Optional[np.ndarray] = None
    aux_pair_flag: int = 1

    @property
    def vertex_count(self) -> int:
        return int(np.shape(self.mean_shape)[0]) // 3

    @property
    def identity_count(self) -> int:
        return int(np.shape(self.identity_basis)[1])

    @property
    def expression_count(self) -> int:
        return int(np.shape(self.expression_basis)[1])


# ---------------------------------------------------------------------------------------------
# Reading


# Files that are not regular files (pipes, devices, /dev/stdin) have no size to check counts
# against, so they are read up to this many bytes, as libfacefit.so reads them, and then refused.
STREAM_LIMIT_BYTES = 1 << 30
_CHUNK_BYTES = 1 << 20


class _Reader:
    """Reads the file block by block; every block is checked against what the file can hold
    before anything is allocated for it: the bytes left in a regular file, the stream limit for
    anything else (whose blocks are read a chunk at a time, so memory grows only with the bytes
    that actually arrive)."""

    def __init__(self, file: BinaryIO, path: str) -> None:
        self.file = file
        self.path = path
        self.offset = 0
        status = os.fstat(file.fileno())
        self.remaining = status.st_size if stat.S_ISREG(status.st_mode) else None

    def reject(self, reason: str) -> InvalidModelError:
        return InvalidModelError(context=self.path, reason=reason)

    def truncated(self, what: str, size: int, available: int) -> InvalidModelError:
        return self.reject(f"truncated: {what} needs {size} bytes at byte {self.offset}, "
                           f"the file has {available} left")

    def take(self, dtype: np.dtype, count: int, what: str) -> np.ndarray:
        size = dtype.itemsize * count
        if self.remaining is not None:
            if size > self.remaining:
                raise self.truncated(what, size, self.remaining)
            values = np.empty(count, dtype=dtype)
            got = self._read_into(memoryview(values.view(np.uint8).data))
        else:
            if self.offset + size > STREAM_LIMIT_BYTES:
                raise self.reject(f"{what} needs {size} bytes at byte {self.offset}, past the "
                                  f"{STREAM_LIMIT_BYTES >> 30} GiB read from a file that is not "
                                  "a regular file")
            staged = bytearray()
            while len(staged) < size:
                chunk = self.file.read(min(_CHUNK_BYTES, size - len(staged)))
                if not chunk:
                    break
                staged += chunk
            got = len(staged)
            values = np.frombuffer(staged, dtype=dtype, count=got // dtype.itemsize)
        if got != size:
            raise self.truncated(what, size, got)
        self.offset += size
        if self.remaining is not None:
            self.remaining -= size
        return values

    def _read_into(self, buffer: memoryview) -> int:
        got = 0
        while got < len(buffer):
            count = self.file.readinto(buffer[got:])  # type: ignore[attr-defined]
            if not count:
                break
            got += count
        return got

    def count(self, what: str) -> int:
        value = int(self.take(INT, 1, what)[0])
        if value < 0:
            raise self.reject(f"{what} is negative ({value})")
        return value

    def matrix(self, rows: int, cols: int, what: str) -> np.ndarray:
        return self.take(FLOAT, rows * cols, what).reshape((rows, cols), order="F")


def read_model(path: PathLike) -> FaceModel:
    """Reads a model file, refusing what libfacefit.so refuses.

    Raises InvalidModelError (with `reason`) for a format other than 0, a negative count, a block
    the file is too short for, a contour list with fewer than one candidate, or (for a file that
    is not a regular file, such as a pipe) a block past the first STREAM_LIMIT_BYTES (1 GiB);
    OSError when the file cannot be read. The file is read block by block, each checked before
    it is read, so a header with absurd counts costs nothing. The model contract is not checked
    here: see check_contract.
    """
    path_text = os.fsdecode(path)
    with open(path, "rb", buffering=0) as file:
        return _read_blocks(_Reader(file, path_text))


def _read_blocks(reader: _Reader) -> FaceModel:
    file_format = int(reader.take(INT, 1, "the header")[0])
    if file_format != 0:
        raise reader.reject(f"format is {file_format}, only format 0 is known")
    header = dict(zip(HEADER_FIELDS, [file_format] + [int(x) for x in
                                                       reader.take(INT, 6, "the header")]))
    for name in ("vertex_count", "triangle_count", "identity_count", "expression_count",
                 "aux_column_count"):
        if header[name] < 0:
            raise reader.reject(f"{name} is negative ({header[name]})")
    vertices = header["vertex_count"]
    rows = 3 * vertices

    mean_shape = reader.take(FLOAT, rows, "mean_shape")
    identity_basis = reader.matrix(rows, header["identity_count"], "identity_basis")
    expression_basis = reader.matrix(rows, header["expression_count"], "expression_basis")
    aux_vertex_matrix = reader.matrix(vertices, header["aux_column_count"], "aux_vertex_matrix")
    triangles = reader.take(INT, 3 * header["triangle_count"], "triangles").reshape((-1, 3))
    aux_vertex_pairs = None
    if header["aux_pair_flag"] != 0:
        aux_vertex_pairs = reader.take(FLOAT, 2 * vertices, "aux_vertex_pairs").reshape((-1, 2))
    fixed_count = reader.count("fixed_binding_count")
    fixed_bindings = reader.take(SURFACE_POINT, fixed_count, "fixed_bindings")
    list_count = reader.count("contour_list_count")
    contour_candidates = []
    for index in range(list_count):
        candidates = int(reader.take(INT, 1, f"candidate_count of contour list {index}")[0])
        if candidates < 1:
            raise reader.reject(f"contour list {index} has candidate_count {candidates}, "
                                "at least 1 is needed")
        contour_candidates.append(
            reader.take(SURFACE_POINT, candidates, f"contour list {index}"))
    aux_basis_count = reader.count("aux_basis_count")
    aux_mean = reader.take(FLOAT, rows if aux_basis_count else 0, "aux_mean")
    aux_basis = reader.matrix(rows, aux_basis_count, "aux_basis")

    return FaceModel(
        mean_shape=mean_shape,
        identity_basis=identity_basis,
        expression_basis=expression_basis,
        triangles=triangles,
        fixed_bindings=fixed_bindings,
        contour_candidates=contour_candidates,
        aux_vertex_matrix=aux_vertex_matrix,
        aux_vertex_pairs=aux_vertex_pairs,
        aux_mean=aux_mean,
        aux_basis=aux_basis,
        aux_pair_flag=header["aux_pair_flag"] if aux_vertex_pairs is not None else 1,
    )


# ---------------------------------------------------------------------------------------------
# Checking


def _as_array(value: ArrayLike, what: str) -> np.ndarray:
    """The value as an ndarray; a masked array is refused, its mask would be lost."""
    if isinstance(value, np.ma.MaskedArray):
        raise InvalidModelError(reason=f"{what} is a masked array; the file has no place for "
                                       "a mask (fill it, e.g. with .filled(), first)")
    return np.asarray(value)


def _as_floats(value: ArrayLike, what: str, shape: tuple) -> np.ndarray:
    array = _as_array(value, what)
    if array.dtype.kind not in "iuf":
        raise InvalidModelError(reason=f"{what} must hold real numbers, got dtype {array.dtype}")
    if array.shape != shape:
        raise InvalidModelError(reason=f"{what} must have shape {shape}, got {array.shape}")
    return array.astype(FLOAT, copy=False)


def _as_ints(value: ArrayLike, what: str, shape: tuple) -> np.ndarray:
    array = _as_array(value, what)
    if array.size == 0 and array.shape == shape:
        return np.zeros(shape, dtype=INT)  # an empty list has a float dtype
    if array.dtype.kind not in "iu":
        raise InvalidModelError(reason=f"{what} must hold integers, got dtype {array.dtype}")
    if array.shape != shape:
        raise InvalidModelError(reason=f"{what} must have shape {shape}, got {array.shape}")
    info = np.iinfo(INT)
    if array.size and (array.min() < info.min or array.max() > info.max):
        raise InvalidModelError(reason=f"{what} holds values outside int32")
    return array.astype(INT)


def _as_points(value: ArrayLike, what: str) -> np.ndarray:
    array = _as_array(value, what)
    if array.dtype.names is None or set(SURFACE_POINT_FIELDS) - set(array.dtype.names):
        raise InvalidModelError(
            reason=f"{what} must be a structured array with fields u, v, i0, i1, i2 "
                   "(see surface_points)")
    if array.ndim != 1:
        raise InvalidModelError(reason=f"{what} must be one-dimensional, got shape {array.shape}")
    records = np.zeros(array.shape, dtype=SURFACE_POINT)
    for name in ("u", "v"):
        records[name] = _as_floats(array[name], f"{what}.{name}", array.shape)
    for name in ("i0", "i1", "i2"):
        records[name] = _as_ints(array[name], f"{what}.{name}", array.shape)
    return records


def _columns(value: Optional[ArrayLike], rows: int, what: str) -> np.ndarray:
    """A (rows, n) float matrix; None means the block is absent (n = 0)."""
    if value is None:
        return np.zeros((rows, 0), dtype=FLOAT)
    array = _as_array(value, what)
    if array.ndim != 2 or array.shape[0] != rows:
        raise InvalidModelError(reason=f"{what} must have {rows} rows, got shape {array.shape}")
    return _as_floats(array, what, array.shape)


def _normalised(model: FaceModel) -> FaceModel:
    """The model with every array in the file's dtypes and mutually consistent shapes.

    Raises InvalidModelError naming the first member whose shape or type cannot be written.
    """
    mean_shape = _as_array(model.mean_shape, "mean_shape")
    if mean_shape.ndim != 1 or mean_shape.shape[0] % 3 != 0:
        raise InvalidModelError(
            reason=f"mean_shape must be a 3V vector, got shape {mean_shape.shape}")
    rows = mean_shape.shape[0]
    vertices = rows // 3
    mean_shape = _as_floats(mean_shape, "mean_shape", (rows,))
    identity_basis = _columns(model.identity_basis, rows, "identity_basis")
    expression_basis = _columns(model.expression_basis, rows, "expression_basis")
    aux_vertex_matrix = _columns(model.aux_vertex_matrix, vertices, "aux_vertex_matrix")
    aux_basis = _columns(model.aux_basis, rows, "aux_basis")
    if aux_basis.shape[1] == 0:
        if model.aux_mean is not None and np.size(model.aux_mean) != 0:
            raise InvalidModelError(
                reason="aux_mean is only stored together with aux_basis columns")
        aux_mean = np.zeros(0, dtype=FLOAT)
    else:
        if model.aux_mean is None:
            raise InvalidModelError(reason="aux_basis columns need an aux_mean")
        aux_mean = _as_floats(model.aux_mean, "aux_mean", (rows,))
    aux_vertex_pairs = None
    if model.aux_vertex_pairs is not None:
        aux_vertex_pairs = _as_floats(model.aux_vertex_pairs, "aux_vertex_pairs", (vertices, 2))
        if int(model.aux_pair_flag) == 0:
            raise InvalidModelError(reason="aux_pair_flag must be non-zero when pairs are given")
    triangles = _as_array(model.triangles, "triangles")
    if triangles.size == 0:
        triangles = triangles.reshape((0, 3))
    triangles = _as_ints(triangles, "triangles", (len(triangles) if triangles.ndim else -1, 3))
    fixed_bindings = _as_points(model.fixed_bindings, "fixed_bindings")
    contour_candidates = []
    for index, candidates in enumerate(model.contour_candidates):
        contour_candidates.append(_as_points(candidates, f"contour list {index}"))
    return FaceModel(mean_shape, identity_basis, expression_basis, triangles, fixed_bindings,
                     contour_candidates, aux_vertex_matrix, aux_vertex_pairs, aux_mean, aux_basis,
                     int(model.aux_pair_flag) if aux_vertex_pairs is not None else 1)


def contract_problems(model: FaceModel) -> list[str]:
    """Why the library would refuse to fit with the model: empty when it can be fitted with,
    otherwise the library's own reason (the first thing it finds lacking).

    The model is encoded as a file and handed to libfacefit_companion.so, which reads it with the
    library's loader and checks the library's contract, so the verdict is FIT_EXP_Create's.
    """
    from ._model_source import bytes_as_file

    blocks = _encoded_blocks(model, allow_empty_lists=True)
    with bytes_as_file(b"".join(block.tobytes() for block in blocks)) as path:
        verdict = inspect_model_file(path)
    if verdict.status == CANNOT_OPEN:
        raise OSError(f"the encoded model could not be handed to the library: {verdict.problem}")
    return [] if verdict.usable else [verdict.problem]


def check_contract(model: FaceModel) -> None:
    """Raises ModelContractError with the library's reason when it could not fit with this model.

    The fit needs 100 identity and 48 expression columns, at least one vertex, at least 80 fixed
    bindings and 37 non-empty contour lists, every vertex index it reads (the first 80 fixed
    bindings, every candidate of the first 37 lists) inside 0..V-1, and every value it reads (mean
    shape, both bases, the weights of those bindings and candidates) finite. The check is the
    library's (see contract_problems).
    """
    problems = contract_problems(model)
    if problems:
        raise ModelContractError(problems)


@dataclass(frozen=True)
class ModelVerdict:
    """What the library says of a model file: `status` 0 when its loader read the file (then
    `usable` tells whether a fitter can use it), CANNOT_OPEN or INVALID_MODEL (the loader refused
    it); `problem` says why it cannot serve."""

    status: int
    usable: bool
    problem: str


def inspect_model_file(path: PathLike) -> ModelVerdict:
    """The library's verdict on a model file, through libfacefit_companion.so."""
    from . import _companion

    path_bytes = os.fsencode(path)
    if b"\0" in path_bytes:
        raise ValueError("the path contains a NUL character")
    usable = ctypes.c_int()
    problem = ctypes.create_string_buffer(1024)
    status = _companion.load_companion().FITC_ModelInspect(path_bytes, ctypes.byref(usable),
                                                           problem, len(problem))
    if status not in (OK, CANNOT_OPEN, INVALID_MODEL):
        raise error_for_status(status, f"inspecting {os.fsdecode(path_bytes)}")
    return ModelVerdict(status, status == OK and bool(usable.value),
                        problem.value.decode("utf-8", "replace"))


# ---------------------------------------------------------------------------------------------
# Writing


def _encoded_blocks(model: FaceModel, allow_empty_lists: bool = False) -> list[np.ndarray]:
    """The file's blocks in order, each a contiguous little-endian array. An empty contour list,
    which the file cannot hold, is refused, or with allow_empty_lists written with its count of 0
    for the library's loader to judge."""
    model = _normalised(model)
    for index, candidates in enumerate(model.contour_candidates):
        if candidates.shape[0] < 1 and not allow_empty_lists:
            raise InvalidModelError(
                reason=f"contour list {index} is empty; the file needs at least one candidate")
    # _normalised gives every optional block but the pairs as an array.
    aux_vertex_matrix, aux_mean, aux_basis = (
        np.asarray(block) for block in (model.aux_vertex_matrix, model.aux_mean, model.aux_basis))
    vertices = model.vertex_count
    header = [0, vertices, model.triangles.shape[0],
              model.aux_pair_flag if model.aux_vertex_pairs is not None else 0,
              model.identity_count, model.expression_count, aux_vertex_matrix.shape[1]]
    blocks = [np.array(header, dtype=INT),
              model.mean_shape,
              model.identity_basis.ravel(order="F"),
              model.expression_basis.ravel(order="F"),
              aux_vertex_matrix.ravel(order="F"),
              model.triangles.ravel()]
    if model.aux_vertex_pairs is not None:
        blocks.append(model.aux_vertex_pairs.ravel())
    blocks += [np.array([model.fixed_bindings.shape[0]], dtype=INT), model.fixed_bindings,
               np.array([len(model.contour_candidates)], dtype=INT)]
    for candidates in model.contour_candidates:
        blocks += [np.array([candidates.shape[0]], dtype=INT), candidates]
    blocks.append(np.array([aux_basis.shape[1]], dtype=INT))
    if aux_basis.shape[1]:
        blocks += [aux_mean, aux_basis.ravel(order="F")]
    return [np.ascontiguousarray(block) for block in blocks]


def encode_model(model: FaceModel) -> bytes:
    """The model in the file format, as bytes (no contract check)."""
    return b"".join(block.tobytes() for block in _encoded_blocks(model))


def write_model(path: PathLike, model: FaceModel, check: bool = True) -> None:
    """Writes the model file. Values are stored as float32 and int32.

    With check (the default) a model the fitter could not use is refused with a
    ModelContractError listing the reasons; pass check=False to write it anyway (for example to
    produce test files). Shapes that cannot be written, masked arrays and bool arrays raise
    InvalidModelError.

    A regular file (or a new one) is written to a temporary beside it and renamed into place once
    complete, so a full disk or an interrupted write leaves the previous file as it was; a
    symbolic link to a regular file stays a link and the file it names is replaced so. A FIFO, a
    device or a link to one is written through.
    """
    if check:
        problems = contract_problems(model)
        if problems:
            raise ModelContractError(problems, context=os.fsdecode(path))
    blocks = _encoded_blocks(model)
    destination = os.fsdecode(os.fspath(path))
    try:
        status = os.stat(destination)
    except FileNotFoundError:
        status = None
    if os.path.lexists(destination) and (status is None or not stat.S_ISREG(status.st_mode)):
        with open(destination, "wb") as file:
            _write_blocks(file, blocks)
        return
    destination = os.path.realpath(destination)
    temporary = f"{destination}.tmp{secrets.token_hex(4)}"
    # O_EXCL: never write into a file that happens to have the temporary's name. Mode 0o666 less
    # the umask, as for any new file.
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with open(descriptor, "wb") as file:
            _write_blocks(file, blocks)
        os.replace(temporary, destination)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _write_blocks(file: BinaryIO, blocks: list[np.ndarray]) -> None:
    for block in blocks:
        file.write(block.reshape(-1).view(np.uint8).data)


# ---------------------------------------------------------------------------------------------
# Evaluating


def mesh(model: FaceModel, identity: Optional[ArrayLike] = None,
         expression: Optional[ArrayLike] = None) -> np.ndarray:
    """The vertices (V, 3) of mean_shape + identity_basis @ identity + expression_basis @ expression.

    identity and expression default to zeros; they must have as many entries as the bases have
    columns. Computed in float64.
    """
    shape = np.asarray(model.mean_shape, dtype=np.float64)
    for basis, coefficients, what in ((model.identity_basis, identity, "identity"),
                                      (model.expression_basis, expression, "expression")):
        if coefficients is None:
            continue
        basis = np.asarray(basis, dtype=np.float64)
        values = np.asarray(coefficients, dtype=np.float64)
        if values.shape != (basis.shape[1],):
            raise ValueError(f"{what} must have shape ({basis.shape[1]},), "
                             f"got {values.shape}")
        shape = shape + basis @ values
    return shape.reshape((-1, 3))
