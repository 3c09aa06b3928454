"""The fitted mesh of a result, posed in camera space, and its Wavefront OBJ and PLY files."""

from __future__ import annotations

import os
from dataclasses import dataclass

import numpy as np

from ._library import PathLike


@dataclass(frozen=True)
class Mesh:
    """A fitted face mesh posed by its fit (AcceptedFit.mesh()).

    vertices: (V, 3) float32, camera space (x right, y down the image, z along the line of
    sight), in the model's units: mean shape + identity and expression bases times the fitted
    coefficients, mapped by the fitted pose. triangles: (T, 3) int32, the model's, counted from 0.
    The arrays are read-only, so they cannot drift from the projection computed with them.
    """

    vertices: np.ndarray
    triangles: np.ndarray
    image_points: np.ndarray

    def __post_init__(self) -> None:
        for array in (self.vertices, self.triangles, self.image_points):
            array.flags.writeable = False

    def project(self) -> np.ndarray:
        """(V, 2) float32: each vertex's image position in pixels through the fit's camera,
        computed by the library's projection (divided by depth only when it is non-zero, so a
        scaled-orthographic camera gives fx·x, fy·y)."""
        return self.image_points


def write_obj(path: PathLike, mesh: Mesh) -> None:
    """Writes the mesh as Wavefront OBJ text: a comment, V "v x y z" lines (camera space, 9
    significant digits, enough to read every float back exactly), T "f a b c" lines (1-based)."""
    with open(path, "w", encoding="ascii") as file:
        file.write("# facefit fitted face mesh in camera space, the model's units\n")
        file.write(f"# {len(mesh.vertices)} vertices, {len(mesh.triangles)} triangles\n")
        np.savetxt(file, mesh.vertices.astype(np.float64), fmt="v %.9g %.9g %.9g")
        np.savetxt(file, mesh.triangles.astype(np.int64) + 1, fmt="f %d %d %d")


# One PLY face record: the corner count, then three int32 vertex indices.
_PLY_FACE = np.dtype([("corners", "u1"), ("vertex_indices", "<i4", (3,))])


def write_ply(path: PathLike, mesh: Mesh) -> None:
    """Writes the mesh as binary little-endian PLY: float x, y, z per vertex (camera space) and
    one three-corner face per triangle."""
    faces = np.zeros(len(mesh.triangles), dtype=_PLY_FACE)
    faces["corners"] = 3
    faces["vertex_indices"] = mesh.triangles
    header = "\n".join([
        "ply", "format binary_little_endian 1.0",
        "comment facefit fitted face mesh in camera space, the model's units",
        f"element vertex {len(mesh.vertices)}",
        "property float x", "property float y", "property float z",
        f"element face {len(mesh.triangles)}",
        "property list uchar int vertex_indices", "end_header", ""])
    with open(os.fspath(path), "wb") as file:
        file.write(header.encode("ascii"))
        file.write(np.ascontiguousarray(mesh.vertices, dtype="<f4").tobytes())
        file.write(faces.tobytes())
