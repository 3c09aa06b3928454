"""Synthetic face models and frames with known ground truth for the binding tests."""

from __future__ import annotations

import numpy as np

import facefit
from facefit import model as model_file

GRID_X = 13
GRID_Y = 15
LEFT_LISTS = 18   # contour lists 0..17 lie on the model's -x side
CONTOUR_LISTS = 37


def vertex_index(i: int, j: int) -> int:
    return j * GRID_X + i


def face_model(seed: int = 7) -> facefit.FaceModel:
    """A face-like mesh (a bulging grid facing -z, y growing downwards as in the image) that meets
    the fitter's contract: 100 identity and 48 expression columns, 80 fixed bindings inside the
    face and 37 contour lists of four candidates across each side, plus every auxiliary block."""
    rng = np.random.default_rng(seed)
    xs = np.linspace(-1.0, 1.0, GRID_X)
    ys = np.linspace(-1.3, 1.3, GRID_Y)
    grid_x, grid_y = np.meshgrid(xs, ys)
    depth = -0.6 * np.sqrt(np.clip(1.0 - 0.8 * grid_x**2 - 0.5 * (grid_y / 1.3)**2, 0.0, None))
    vertices = np.stack([grid_x, grid_y, depth], axis=-1).reshape(-1, 3)
    vertex_count = vertices.shape[0]

    # Smooth deformations: each column a random polynomial field over the face, without constant
    # or linear terms, so that no coefficient can stand in for a translation or a rotation.
    x, y, z = vertices.T
    monomials = np.stack([x * y, x**2, y**2, x**2 * y, x * y**2, z**2], axis=1)

    def basis(columns: int, scale: float) -> np.ndarray:
        weights = rng.normal(size=(monomials.shape[1], 3, columns)) * scale
        return np.einsum("vm,mdc->vdc", monomials, weights).reshape(3 * vertex_count, columns)

    triangles = []
    for j in range(GRID_Y - 1):
        for i in range(GRID_X - 1):
            a, b = vertex_index(i, j), vertex_index(i + 1, j)
            c, d = vertex_index(i, j + 1), vertex_index(i + 1, j + 1)
            triangles += [(a, b, c), (b, d, c)]
    triangles = np.array(triangles, dtype=np.int32)

    # Inner landmarks: barycentric points in triangles away from the border.
    inner = [t for t, (a, _, _) in enumerate(triangles)
             if 2 <= a % GRID_X <= GRID_X - 4 and 2 <= a // GRID_X <= GRID_Y - 4]
    chosen = triangles[rng.choice(inner, size=80, replace=False)]
    u = rng.uniform(0.1, 0.5, size=80)
    v = rng.uniform(0.1, 0.4, size=80)
    fixed = facefit.surface_points(u, v, chosen[:, 0], chosen[:, 1], chosen[:, 2])

    # Outline landmarks: a row of candidates across the side of the face, outermost first.
    rows = np.linspace(1, GRID_Y - 2, LEFT_LISTS).round().astype(int).tolist()
    rows += np.linspace(1, GRID_Y - 2, CONTOUR_LISTS - LEFT_LISTS).round().astype(int).tolist()
    contour = []
    for index, row in enumerate(rows):
        columns = range(4) if index < LEFT_LISTS else range(GRID_X - 1, GRID_X - 5, -1)
        k = np.array([vertex_index(i, row) for i in columns])
        contour.append(facefit.surface_points(1.0, 0.0, k, k, k))

    return facefit.FaceModel(
        mean_shape=vertices.reshape(-1).astype(np.float32),
        identity_basis=basis(100, 0.02).astype(np.float32),
        expression_basis=basis(48, 0.01).astype(np.float32),
        triangles=triangles,
        fixed_bindings=fixed,
        contour_candidates=contour,
        aux_vertex_matrix=rng.normal(size=(vertex_count, 2)).astype(np.float32),
        aux_vertex_pairs=rng.normal(size=(vertex_count, 2)).astype(np.float32),
        aux_mean=rng.normal(size=3 * vertex_count).astype(np.float32),
        aux_basis=rng.normal(size=(3 * vertex_count, 3)).astype(np.float32),
        aux_pair_flag=1,
    )


def rotation(yaw: float, pitch: float, roll: float) -> np.ndarray:
    cy, sy = np.cos(yaw), np.sin(yaw)
    cp, sp = np.cos(pitch), np.sin(pitch)
    cr, sr = np.cos(roll), np.sin(roll)
    about_y = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    about_x = np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
    about_z = np.array([[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]])
    return about_z @ about_x @ about_y


def evaluate(points: np.ndarray, vertices: np.ndarray) -> np.ndarray:
    u = points["u"][:, None].astype(np.float64)
    v = points["v"][:, None].astype(np.float64)
    return (u * vertices[points["i0"]] + v * vertices[points["i1"]]
            + (1.0 - u - v) * vertices[points["i2"]])


def frame_points(model: facefit.FaceModel, rotation_matrix, translation, camera,
                 identity=None, expression=None) -> np.ndarray:
    """The (122, 2) float32 frame points of the model posed and projected by `camera`
    (fx, fy, cx, cy; the scaled-orthographic rule as in facefit.h). Each outline landmark takes
    the candidate lying farthest out on its side in the image."""
    fx, fy, cx, cy = camera
    orthographic = facefit.camera_kind(fx, fy, cx, cy) == facefit.SCALED_ORTHOGRAPHIC
    vertices = facefit.mesh(model, identity, expression)

    def project(model_points: np.ndarray) -> np.ndarray:
        camera_points = model_points @ np.asarray(rotation_matrix).T + np.asarray(translation)
        if orthographic:
            return np.stack([fx * camera_points[:, 0], fy * camera_points[:, 1]], axis=1)
        return np.stack([fx * camera_points[:, 0] / camera_points[:, 2] + cx,
                         fy * camera_points[:, 1] / camera_points[:, 2] + cy], axis=1)

    landmarks = np.zeros((117, 2))
    side = np.asarray(rotation_matrix)[:2, 0]
    for index, candidates in enumerate(model.contour_candidates[:CONTOUR_LISTS]):
        image = project(evaluate(candidates, vertices))
        score = image @ side
        best = np.argmin(score) if index < LEFT_LISTS else np.argmax(score)
        landmarks[index] = image[best]
    landmarks[37:] = project(evaluate(model.fixed_bindings[:80], vertices))

    points = np.zeros((122, 2))
    points[:113] = landmarks[:113]
    points[115:119] = landmarks[113:]
    # Points 113, 114 and 119..121 are not used by the fit; give them distinct values anyway.
    points[[113, 114, 119, 120, 121]] = landmarks[[40, 50, 60, 70, 80]] + 3.0
    return points.astype(np.float32)


# -------------------------------------------------------------------------------------------
# The reference model written by helpers/write_reference_model.cpp, rebuilt from its formula.

def reference_value(index, salt: int) -> np.ndarray:
    return ((np.asarray(index) * 7 + salt) % 29 - 14).astype(np.float32) * np.float32(0.0625)


def reference_model(pair_flag: int) -> facefit.FaceModel:
    vertices = 5

    def matrix(rows: int, cols: int, salt: int) -> np.ndarray:
        return reference_value(np.arange(rows * cols), salt).reshape((rows, cols), order="F")

    records = np.arange(3 + 1 + 3)
    points = facefit.surface_points(reference_value(records, 8), reference_value(records, 9),
                                    records % vertices, (records + 1) % vertices,
                                    (records + 3) % vertices)
    return facefit.FaceModel(
        mean_shape=reference_value(np.arange(15), 1),
        identity_basis=matrix(15, 4, 2),
        expression_basis=matrix(15, 2, 3),
        triangles=np.array([(t, (t + 1) % vertices, (t + 2) % vertices) for t in range(3)],
                           dtype=np.int32),
        fixed_bindings=points[:3],
        contour_candidates=[points[3:4], points[4:7]],
        aux_vertex_matrix=matrix(5, 2, 4),
        aux_vertex_pairs=(reference_value(np.arange(10), 7).reshape(5, 2) if pair_flag else None),
        aux_mean=reference_value(np.arange(15), 5),
        aux_basis=matrix(15, 1, 6),
        aux_pair_flag=pair_flag if pair_flag else 1,
    )


def assert_models_equal(actual: facefit.FaceModel, expected: facefit.FaceModel) -> None:
    """Exact equality of every array (bit patterns, so -0.0 and NaN payloads count), with the
    file's dtypes. `expected` gives every block explicitly (pairs may be None)."""
    blocks = (("mean_shape", "<f4"), ("identity_basis", "<f4"), ("expression_basis", "<f4"),
              ("aux_vertex_matrix", "<f4"), ("aux_mean", "<f4"), ("aux_basis", "<f4"),
              ("triangles", "<i4"), ("fixed_bindings", model_file.SURFACE_POINT))
    for name, dtype in blocks:
        got, want = getattr(actual, name), np.asarray(getattr(expected, name)).astype(dtype)
        assert got.dtype == np.dtype(dtype), name
        assert got.shape == want.shape, f"{name}: {got.shape} != {want.shape}"
        assert got.tobytes(order="F") == want.tobytes(order="F"), name
    if expected.aux_vertex_pairs is None:
        assert actual.aux_vertex_pairs is None
    else:
        want = np.asarray(expected.aux_vertex_pairs).astype("<f4")
        assert actual.aux_vertex_pairs.shape == want.shape
        assert actual.aux_vertex_pairs.tobytes() == want.tobytes()
        assert actual.aux_pair_flag == expected.aux_pair_flag
    assert len(actual.contour_candidates) == len(expected.contour_candidates)
    for got, want in zip(actual.contour_candidates, expected.contour_candidates):
        assert got.dtype == model_file.SURFACE_POINT
        assert got.tobytes() == np.asarray(want).astype(model_file.SURFACE_POINT).tobytes()
