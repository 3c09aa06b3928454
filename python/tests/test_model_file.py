"""read_model / write_model against the file format, the library's encoder and its refusals."""

import os
import struct
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import facefit
import synthetic

SURFACE_POINT = struct.Struct("<ffiii")


def minimal_file(**counts) -> bytearray:
    """The smallest accepted file (V = 1, every other count 0): 52 bytes, with counts overridden.

    Layout: header (28 bytes), mean_shape (12), B at byte 40, L at 44, A at 48.
    """
    header = dict(format=0, V=1, T=0, P=0, Ki=0, Ke=0, C=0)
    tail = dict(B=0, L=0, A=0)
    for name, value in counts.items():
        (header if name in header else tail)[name] = value
    data = struct.pack("<7i", *header.values()) + struct.pack("<3f", 0.5, -1.0, 2.0)
    data += struct.pack("<3i", tail["B"], tail["L"], tail["A"])
    return bytearray(data)


def contour_file(candidate_counts) -> bytes:
    """V = 1 and one contour list per entry of candidate_counts, each followed by that many
    surface points (none for a count below 1, where reading must stop anyway)."""
    data = struct.pack("<7i", 0, 1, 0, 0, 0, 0, 0) + struct.pack("<3f", 0, 0, 0)
    data += struct.pack("<2i", 0, len(candidate_counts))
    for count in candidate_counts:
        data += struct.pack("<i", count)
        data += b"".join(SURFACE_POINT.pack(1.0, 0.0, 0, 0, 0) for _ in range(max(count, 0)))
    return data + struct.pack("<i", 0)


@pytest.fixture(scope="module")
def reference_file(tmp_path_factory, write_reference_model):
    """A model file written by the library's C++ encoder, pair flag 7."""
    path = tmp_path_factory.mktemp("reference") / "reference.bin"
    subprocess.run([str(write_reference_model), str(path), "7"], check=True)
    return path


# ---------------------------------------------------------------------------------------------
# Round trips


@pytest.mark.parametrize("name", ["face", "reference_with_pairs", "reference_without_pairs"])
def test_write_then_read_gives_the_same_arrays(tmp_path, name):
    model = {"face": synthetic.face_model,
             "reference_with_pairs": lambda: synthetic.reference_model(7),
             "reference_without_pairs": lambda: synthetic.reference_model(0)}[name]()
    path = tmp_path / "model.bin"
    facefit.write_model(path, model, check=(name == "face"))
    synthetic.assert_models_equal(facefit.read_model(path), model)
    assert path.read_bytes() == facefit.encode_model(model)


def test_minimal_model_is_52_bytes_and_reads_back(tmp_path):
    path = tmp_path / "minimal.bin"
    path.write_bytes(minimal_file())
    model = facefit.read_model(path)
    assert model.vertex_count == 1
    assert model.mean_shape.tolist() == [0.5, -1.0, 2.0]
    assert model.identity_basis.shape == (3, 0) and model.expression_basis.shape == (3, 0)
    assert model.triangles.shape == (0, 3) and model.aux_vertex_pairs is None
    assert model.fixed_bindings.shape == (0,) and model.contour_candidates == []
    assert facefit.encode_model(model) == bytes(minimal_file())


@pytest.mark.parametrize("pair_flag", [0, 1, 7])
def test_files_from_the_library_encoder_read_as_built(tmp_path, write_reference_model, pair_flag):
    path = tmp_path / "reference.bin"
    subprocess.run([str(write_reference_model), str(path), str(pair_flag)], check=True)
    model = facefit.read_model(path)
    synthetic.assert_models_equal(model, synthetic.reference_model(pair_flag))
    # Encoding what was read reproduces the library's file byte for byte, pair flag included.
    assert facefit.encode_model(model) == path.read_bytes()


def test_pair_block_holds_v_pairs_whatever_the_flag(reference_file):
    model = facefit.read_model(reference_file)
    assert model.aux_pair_flag == 7
    assert model.aux_vertex_pairs.shape == (5, 2)
    assert model.aux_vertex_matrix.shape == (5, 2)  # V rows, while the bases have 3V
    assert model.identity_basis.shape == (15, 4)


def test_float64_and_int64_input_is_stored_as_float32_and_int32(tmp_path):
    model = synthetic.reference_model(1)
    wide = facefit.FaceModel(
        mean_shape=model.mean_shape.astype(np.float64) + 1e-9,
        identity_basis=model.identity_basis.astype(np.float64),
        expression_basis=model.expression_basis.astype(np.float64),
        triangles=model.triangles.astype(np.int64),
        fixed_bindings=model.fixed_bindings, contour_candidates=model.contour_candidates,
        aux_vertex_matrix=model.aux_vertex_matrix, aux_vertex_pairs=model.aux_vertex_pairs,
        aux_mean=model.aux_mean, aux_basis=model.aux_basis)
    path = tmp_path / "wide.bin"
    facefit.write_model(path, wide, check=False)
    back = facefit.read_model(path)
    assert back.mean_shape.dtype == np.dtype("<f4") and back.triangles.dtype == np.dtype("<i4")
    np.testing.assert_array_equal(back.mean_shape, wide.mean_shape.astype(np.float32))
    np.testing.assert_array_equal(back.triangles, model.triangles)


def test_bytes_after_the_last_block_are_ignored(tmp_path, reference_file):
    path = tmp_path / "padded.bin"
    path.write_bytes(reference_file.read_bytes() + b"\x01\x02\x03")
    synthetic.assert_models_equal(facefit.read_model(path), synthetic.reference_model(7))


# ---------------------------------------------------------------------------------------------
# Refusals


def test_every_truncation_is_refused(tmp_path, reference_file):
    data = reference_file.read_bytes()
    path = tmp_path / "cut.bin"
    for length in range(len(data)):
        path.write_bytes(data[:length])
        with pytest.raises(facefit.InvalidModelError, match="truncated") as caught:
            facefit.read_model(path)
        assert caught.value.status == 3, length


@pytest.mark.parametrize("value", [1, -1, 0x01000000])
def test_format_other_than_zero_is_refused(tmp_path, value):
    path = tmp_path / "format.bin"
    data = minimal_file(format=value)
    for content in (bytes(data), bytes(data[:4])):  # refused on the first int32 alone
        path.write_bytes(content)
        with pytest.raises(facefit.InvalidModelError, match=f"format is {value}"):
            facefit.read_model(path)


@pytest.mark.parametrize("count, reason", [
    ("V", "vertex_count is negative"),
    ("T", "triangle_count is negative"),
    ("Ki", "identity_count is negative"),
    ("Ke", "expression_count is negative"),
    ("C", "aux_column_count is negative"),
    ("B", "fixed_binding_count is negative"),
    ("L", "contour_list_count is negative"),
    ("A", "aux_basis_count is negative"),
])
def test_negative_counts_are_refused(tmp_path, count, reason):
    path = tmp_path / "negative.bin"
    path.write_bytes(minimal_file(**{count: -1}))
    with pytest.raises(facefit.InvalidModelError, match=reason):
        facefit.read_model(path)


@pytest.mark.parametrize("counts", [
    dict(V=2**30),             # 3V floats far beyond the file
    dict(V=2**20, Ki=2**12),   # 3V x Ki overflows int32 arithmetic
    dict(T=2**31 - 1),
    dict(Ke=2**31 - 1),
    dict(B=2**28),
    dict(L=2**31 - 1, A=1),    # A's slot is then list 0's candidate count
    dict(A=2**31 - 1),
])
def test_counts_larger_than_the_file_are_refused(tmp_path, counts):
    path = tmp_path / "huge.bin"
    path.write_bytes(minimal_file(**counts))
    with pytest.raises(facefit.InvalidModelError, match="truncated"):
        facefit.read_model(path)


def test_pair_flag_value_is_not_a_count(tmp_path):
    # P = -5 only marks the pair block present: V pairs follow, read as usual.
    data = minimal_file(P=-5)
    path = tmp_path / "pairs.bin"
    path.write_bytes(data[:40] + struct.pack("<2f", 3.0, 4.0) + data[40:])
    model = facefit.read_model(path)
    assert model.aux_vertex_pairs.tolist() == [[3.0, 4.0]] and model.aux_pair_flag == -5


@pytest.mark.parametrize("counts, bad_list", [([0], 0), ([2, 0, 3], 1), ([1, -3], 1)])
def test_contour_list_without_candidates_is_refused(tmp_path, counts, bad_list):
    path = tmp_path / "contour.bin"
    path.write_bytes(contour_file(counts))
    with pytest.raises(facefit.InvalidModelError, match=f"contour list {bad_list} has"):
        facefit.read_model(path)


def test_contour_lists_read_in_file_order(tmp_path):
    path = tmp_path / "contour.bin"
    path.write_bytes(contour_file([2, 1, 3]))
    assert [len(c) for c in facefit.read_model(path).contour_candidates] == [2, 1, 3]


def test_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        facefit.read_model(tmp_path / "absent.bin")


# ---------------------------------------------------------------------------------------------
# The model contract


def _with(model, **changes):
    values = dict(model.__dict__)
    values.update(changes)
    return facefit.FaceModel(**values)


def _bad_index(points, entry, value):
    points = points.copy()
    points["i1"][entry] = value
    return points


def _with_nan(values, index, value=np.nan):
    values = values.copy()
    values.reshape(-1)[index] = value
    return values


def _with_nan_weight(points, entry):
    points = points.copy()
    points["v"][entry] = np.nan
    return points


# The library's own reasons (libfacefit_companion.so runs its loader and contract check).
CONTRACT_CASES = {
    "99 identity columns": (lambda m: _with(m, identity_basis=m.identity_basis[:, :99]),
                            "identity coefficients: 99, needs 100"),
    "no expression block": (lambda m: _with(m, expression_basis=m.expression_basis[:, :0]),
                            "the bases do not have one row per vertex coordinate"),
    "49 expression columns": (lambda m: _with(m, expression_basis=np.hstack(
        [m.expression_basis, m.expression_basis[:, :1]])), "expression coefficients: 49, needs 48"),
    "79 fixed bindings": (lambda m: _with(m, fixed_bindings=m.fixed_bindings[:79]),
                          "fixed landmark bindings: 79, needs 80"),
    "36 contour lists": (lambda m: _with(m, contour_candidates=m.contour_candidates[:36]),
                         "contour candidate lists: 36, needs 37"),
    "empty contour list": (lambda m: _with(m, contour_candidates=m.contour_candidates[:5] + [
        m.contour_candidates[5][:0]] + m.contour_candidates[6:]), "contour list 5 has candidate count 0"),
    "fixed binding index V": (lambda m: _with(m, fixed_bindings=_bad_index(
        m.fixed_bindings, 79, m.vertex_count)), r"fixed binding 79 has a vertex index outside 0\.\.194"),
    "negative fixed binding index": (lambda m: _with(m, fixed_bindings=_bad_index(
        m.fixed_bindings, 0, -1)), "fixed binding 0 has a vertex index outside"),
    "candidate index V in list 36": (lambda m: _with(m, contour_candidates=m.contour_candidates[
        :36] + [_bad_index(m.contour_candidates[36], 3, 1000)]), "candidate 3 of contour list 36 has a vertex index outside"),
    "no vertices": (lambda m: _with(m, mean_shape=m.mean_shape[:0],
                                    identity_basis=m.identity_basis[:0],
                                    expression_basis=m.expression_basis[:0],
                                    aux_vertex_matrix=None, aux_vertex_pairs=None,
                                    aux_basis=None, aux_mean=None),
                    "the mesh has no vertices"),
    "NaN in the mean shape": (lambda m: _with(m, mean_shape=_with_nan(m.mean_shape, 7)),
                              "the mean shape holds a value that is not finite"),
    "infinity in the expression basis": (
        lambda m: _with(m, expression_basis=_with_nan(m.expression_basis, 3, np.inf)),
        "the expression basis holds a value that is not finite"),
    "NaN weight of a fixed binding": (
        lambda m: _with(m, fixed_bindings=_with_nan_weight(m.fixed_bindings, 12)),
        "fixed binding 12 has a weight that is not finite"),
}


@pytest.mark.parametrize("case", sorted(CONTRACT_CASES))
def test_contract_names_what_the_fit_lacks(face_model, tmp_path, case):
    change, reason = CONTRACT_CASES[case]
    model = change(face_model)
    with pytest.raises(facefit.ModelContractError, match=reason) as caught:
        facefit.check_contract(model)
    assert caught.value.status == 3
    # write_model refuses it, writing nothing, unless told not to check.
    path = tmp_path / "broken.bin"
    with pytest.raises(facefit.ModelContractError, match=reason):
        facefit.write_model(path, model)
    assert not path.exists()
    if case == "empty contour list":  # the file format itself cannot hold an empty list
        with pytest.raises(facefit.InvalidModelError, match="needs at least one candidate"):
            facefit.write_model(path, model, check=False)
        return
    facefit.write_model(path, model, check=False)
    with pytest.raises(facefit.ModelContractError, match=reason):
        facefit.check_contract(facefit.read_model(path))


def test_a_nan_model_is_refused_by_every_checker(face_model, tmp_path):
    model = _with(face_model, mean_shape=_with_nan(face_model.mean_shape, 100))
    reason = "the mean shape holds a value that is not finite"
    assert facefit.contract_problems(model) == [reason]
    with pytest.raises(facefit.ModelContractError, match=reason):
        facefit.write_model(tmp_path / "nan.bin", model)
    facefit.write_model(tmp_path / "nan.bin", model, check=False)
    verdict = facefit.inspect_model_file(tmp_path / "nan.bin")
    assert (verdict.status, verdict.usable, verdict.problem) == (0, False, reason)
    with pytest.raises(facefit.InvalidModelError):
        facefit.Fitter(tmp_path / "nan.bin")
    with pytest.raises(facefit.InvalidModelError):
        facefit.Fitter.from_bytes((tmp_path / "nan.bin").read_bytes())
    shown = subprocess.run([sys.executable, "-m", "facefit", "inspect", str(tmp_path / "nan.bin")],
                           capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=str(Path(facefit.__file__).parent.parent)))
    assert shown.returncode == 2 and reason in shown.stdout
    command = os.environ.get("FACEFIT_COMMAND")
    if command:
        shown = subprocess.run([command, "inspect", str(tmp_path / "nan.bin")],
                               capture_output=True, text=True)
        assert shown.returncode == 2 and reason in shown.stdout + shown.stderr


def test_contract_ignores_entries_the_fit_never_reads(face_model):
    extra_bad = facefit.surface_points(0.5, 0.5, -7, 10**6, 0)
    model = _with(face_model,
                  fixed_bindings=np.concatenate([face_model.fixed_bindings, [extra_bad]]),
                  contour_candidates=face_model.contour_candidates + [np.array([extra_bad])])
    facefit.check_contract(model)
    assert facefit.contract_problems(face_model) == []


@pytest.mark.parametrize("case, reason", [
    ("mean_shape not 3V", "mean_shape must be a 3V vector"),
    ("basis rows", "identity_basis must have 585 rows"),
    ("triangle columns", "triangles must have shape"),
    ("bindings not records", "fixed_bindings must be a structured array"),
    ("index beyond int32", "outside int32"),
    ("aux_mean without aux_basis", "aux_mean is only stored together with aux_basis"),
])
def test_unwritable_shapes_are_refused(face_model, tmp_path, case, reason):
    m = face_model
    model = {
        "mean_shape not 3V": lambda: _with(m, mean_shape=m.mean_shape[:-1]),
        "basis rows": lambda: _with(m, identity_basis=m.identity_basis[:-3]),
        "triangle columns": lambda: _with(m, triangles=np.zeros((4, 4), dtype=np.int32)),
        "bindings not records": lambda: _with(m, fixed_bindings=np.zeros((80, 5))),
        "index beyond int32": lambda: _with(m, triangles=m.triangles.astype(np.int64) + 2**31),
        "aux_mean without aux_basis": lambda: _with(m, aux_basis=None),
    }[case]()
    with pytest.raises(facefit.InvalidModelError, match=reason):
        facefit.write_model(tmp_path / "x.bin", model, check=False)


@pytest.mark.parametrize("case", ["masked mean_shape", "masked basis", "masked triangles",
                                  "masked bindings", "bool basis", "bool triangles"])
def test_masked_and_bool_arrays_are_refused(face_model, tmp_path, case):
    m = face_model
    model = {
        "masked mean_shape": lambda: _with(m, mean_shape=np.ma.masked_invalid(m.mean_shape)),
        "masked basis": lambda: _with(m, identity_basis=np.ma.masked_array(m.identity_basis)),
        "masked triangles": lambda: _with(m, triangles=np.ma.masked_equal(m.triangles, 0)),
        "masked bindings": lambda: _with(m, fixed_bindings=np.ma.masked_array(m.fixed_bindings)),
        "bool basis": lambda: _with(m, expression_basis=m.expression_basis > 0),
        "bool triangles": lambda: _with(m, triangles=m.triangles > 0),
    }[case]()
    path = tmp_path / "x.bin"
    with pytest.raises(facefit.InvalidModelError, match="masked array|got dtype bool"):
        facefit.write_model(path, model, check=False)
    assert not path.exists()


# ---------------------------------------------------------------------------------------------
# Writing in place of an existing file


def test_a_failed_write_keeps_the_previous_file(tmp_path, face_model):
    # A file size limit stands in for a full disk: the write fails part way through.
    path = tmp_path / "model.bin"
    facefit.write_model(path, face_model)
    before = path.read_bytes()
    script = (
        "import resource, signal, sys, facefit, synthetic\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    facefit.write_model(sys.argv[1], synthetic.face_model())\n"
        "except OSError:\n"
        "    print('refused')\n")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script, str(path)], env=environment,
                          capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "refused", done.stderr
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model.bin"]


def test_a_link_stays_a_link_and_a_fifo_is_written_through(tmp_path, face_model):
    (tmp_path / "real.bin").write_bytes(b"old")
    link = tmp_path / "link.bin"
    link.symlink_to("real.bin")
    facefit.write_model(link, face_model)
    assert link.is_symlink()
    assert (tmp_path / "real.bin").read_bytes() == facefit.encode_model(face_model)

    fifo = tmp_path / "pipe.bin"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    facefit.write_model(fifo, face_model)
    reader.join()
    assert received == [facefit.encode_model(face_model)]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.bin", "pipe.bin", "real.bin"]


# ---------------------------------------------------------------------------------------------
# Files that are not regular files


def _serve_through_fifo(path, data: bytes, zeros_after: int = 0) -> threading.Thread:
    """Writes data, then zeros_after zero bytes, into a FIFO for one reader; stops early when
    the reader closes it."""
    os.mkfifo(path)

    def serve():
        try:
            with open(path, "wb") as fifo:
                fifo.write(data)
                for _ in range(zeros_after // (1 << 20)):
                    fifo.write(bytes(1 << 20))
        except BrokenPipeError:
            pass

    writer = threading.Thread(target=serve)
    writer.start()
    return writer


def test_a_model_streamed_through_a_fifo_reads_as_from_the_file(tmp_path, reference_file):
    writer = _serve_through_fifo(tmp_path / "model.fifo", reference_file.read_bytes())
    model = facefit.read_model(tmp_path / "model.fifo")
    writer.join()
    synthetic.assert_models_equal(model, synthetic.reference_model(7))


def test_a_stream_is_read_up_to_one_gibibyte(tmp_path):
    # 3V floats of 2**27 vertices are 1.5 GiB: refused after the header, not after reading the
    # 64 MiB of zeros that follow (nor, from an endless stream, ever).
    writer = _serve_through_fifo(tmp_path / "huge.fifo", bytes(minimal_file(V=2**27))[:28],
                                 zeros_after=64 << 20)
    with pytest.raises(facefit.InvalidModelError, match="past the 1 GiB") as caught:
        facefit.read_model(tmp_path / "huge.fifo")
    writer.join()
    assert "mean_shape needs 1610612736 bytes at byte 28" in str(caught.value)
    # Endless zeros are a header of zero counts: an empty model, after 40 bytes.
    assert facefit.read_model("/dev/zero").vertex_count == 0


# ---------------------------------------------------------------------------------------------
# The mesh


def test_mesh_adds_both_bases_to_the_mean():
    # Two vertices; identity column 0 moves vertex 0 along x, expression column 1 lifts vertex 1.
    model = facefit.FaceModel(
        mean_shape=np.array([0, 0, 0, 1, 2, 3], dtype=np.float32),
        identity_basis=np.array([[1, 0], [0, 0], [0, 0], [0, 0], [0, 0], [0, 2]], np.float32),
        expression_basis=np.array([[0, 0], [0, 0], [0, 0], [0, 0], [0, -1], [0, 0]], np.float32))
    vertices = facefit.mesh(model, identity=[2.0, 0.5], expression=[9.0, 4.0])
    np.testing.assert_array_equal(vertices, [[2, 0, 0], [1, -2, 4]])
    np.testing.assert_array_equal(facefit.mesh(model), [[0, 0, 0], [1, 2, 3]])
    with pytest.raises(ValueError, match="identity must have shape"):
        facefit.mesh(model, identity=[1.0, 2.0, 3.0])
