"""The binding's own copies of the header's rules (version, sizes, status names, camera rule) agree
with it."""

import ctypes
import subprocess

import pytest

import facefit
from facefit import errors, fitter
from facefit._library import FitFrame

# Output float index (pose, identity, expression in record order) and value, as header_rules.c
# sets them on the unfitted answer.
FITTED_CASES = {
    "unfitted_answer": None,
    "negative_zero_identity": (16 + 7, -0.0),
    "translated_pose": (12, 1.0),
    "nan_in_pose": (5, float("nan")),
    "tiny_expression": (16 + 100 + 47, 1e-30),
}


@pytest.fixture(scope="module")
def stated(header_rules):
    lines = subprocess.run([str(header_rules)], check=True, capture_output=True, text=True).stdout
    facts = {"size": {}, "status": {}, "orthographic": [], "fitted": {}}
    for line in lines.splitlines():
        kind, *fields = line.split()
        if kind == "version":
            facts["version"] = fields[0]
        elif kind == "size":
            facts["size"][fields[0]] = int(fields[1])
        elif kind == "status":
            facts["status"][int(fields[0])] = fields[1]
        elif kind == "fitted":
            facts["fitted"][fields[0]] = fields[1] == "1"
        else:
            facts["orthographic"].append(([float(v) for v in fields[:4]], fields[4] == "1"))
    return facts


def test_version_is_the_headers(stated):
    assert facefit.__version__ == stated["version"]


def test_sizes_match_the_record(stated):
    sizes = stated["size"]
    assert fitter.POINT_COUNT == sizes["FIT_FRAME_POINT_COUNT"]
    assert fitter.IDENTITY_COUNT == sizes["FIT_IDENTITY_COUNT"]
    assert fitter.EXPRESSION_COUNT == sizes["FIT_EXPRESSION_COUNT"]
    fields = {name: kind for name, kind in FitFrame._fields_}
    assert ctypes.sizeof(fields["points"]) == 2 * 4 * sizes["FIT_FRAME_POINT_COUNT"]
    assert ctypes.sizeof(fields["pose"]) == 4 * sizes["FIT_POSE_SIZE"]
    assert ctypes.sizeof(fields["identity_coeffs"]) == 4 * sizes["FIT_IDENTITY_COUNT"]
    assert ctypes.sizeof(fields["expression_coeffs"]) == 4 * sizes["FIT_EXPRESSION_COUNT"]


def test_status_table_matches_the_header(stated):
    known = {code: name for code, name in stated["status"].items() if name != "FIT_UNKNOWN_STATUS"}
    assert errors.STATUS_NAMES == known
    assert set(errors.STATUS_MEANINGS) == set(known)


def test_camera_rule_matches_the_header(stated):
    assert len(stated["orthographic"]) >= 5
    for (fx, fy, cx, cy), orthographic in stated["orthographic"]:
        expected = fitter.SCALED_ORTHOGRAPHIC if orthographic else fitter.PINHOLE
        assert fitter.camera_kind(fx, fy, cx, cy) == expected, (fx, fy, cx, cy)


def test_not_fitted_rule_matches_the_header(stated):
    assert set(stated["fitted"]) == set(FITTED_CASES)
    for name, change in FITTED_CASES.items():
        frame = FitFrame()
        for i in range(4):
            frame.pose[5 * i] = 1.0
        if change is not None:
            index, value = change
            outputs = [frame.pose, frame.identity_coeffs, frame.expression_coeffs]
            for array in outputs:
                if index < len(array):
                    array[index] = value
                    break
                index -= len(array)
        assert fitter._was_fitted(frame) == stated["fitted"][name], name
