"""Pictures from Python: detection, the camera rules, fit_image and the overlay come from
libfacefit_vision.so, the photo tools of `facefit photo`, so they must give the command's numbers
and pixels."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import facefit
from conftest import required_path

ASTRONAUT = Path("/usr/lib/python3/dist-packages/skimage/data/astronaut.png")
MESSI = Path("/usr/share/doc/opencv-doc/examples/data/messi5.jpg")


@pytest.fixture(scope="module")
def vision():
    """Skips where the build has no photo tools (FACEFIT_VISION_LIBRARY is then empty)."""
    if os.environ.get("FACEFIT_VISION_LIBRARY") == "":
        pytest.skip("built without the photo tools")
    return required_path("FACEFIT_VISION_LIBRARY")


@pytest.fixture(scope="module")
def sfm_fitter(vision, sfm_model_path):
    with facefit.Fitter(sfm_model_path) as fitter:
        yield fitter


@pytest.fixture(scope="module")
def photo_command(command, sfm_model_path, tmp_path_factory):
    """`facefit photo` on both pictures: its JSON faces and its overlay files."""
    out = tmp_path_factory.mktemp("photo")
    done = subprocess.run([str(command), "photo", "--model", str(sfm_model_path), "--json",
                           str(out / "faces.json"), "--overlay", str(out / "overlay.png"),
                           str(ASTRONAUT), str(MESSI)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads((out / "faces.json").read_text()), [out / "overlay-1.png",
                                                          out / "overlay-2.png"]


@pytest.mark.parametrize("picture", [ASTRONAUT, MESSI], ids=["astronaut", "messi5"])
def test_fit_image_gives_the_photo_commands_fits(sfm_fitter, photo_command, picture):
    printed = [face for face in photo_command[0] if face["image"] == str(picture)]
    faces = sfm_fitter.fit_image(picture)
    assert len(faces) == len(printed) == 1
    face, shown = faces[0], printed[0]
    assert face.accepted and shown["accepted"]
    assert face.box.tolist() == shown["box"] and face.score == shown["score"]
    assert face.upsampling == shown["upsampling"]
    assert face.box_following == shown["quality"]["box_following"]
    np.testing.assert_array_equal(face.detected_points, np.float32(shown["detected_points"]))
    np.testing.assert_array_equal(face.pose.ravel(order="F"),
                                  np.float32(shown["pose"]["column_major"]))
    np.testing.assert_array_equal(face.identity, np.float32(shown["identity_coeffs"]))
    np.testing.assert_array_equal(face.expression, np.float32(shown["expression_coeffs"]))
    np.testing.assert_array_equal(face.landmarks, np.float32(shown["fitted_landmarks"]))
    assert face.reprojection_rms_px == pytest.approx(shown["reprojection_rms_px"], rel=1e-6)
    assert face.intrinsics == tuple(shown["intrinsics"][k] for k in ("fx", "fy", "cx", "cy"))
    # The pixels as an array (no EXIF data to lose here) give the same fit.
    again = sfm_fitter.fit_image(facefit.read_picture(picture).pixels)
    np.testing.assert_array_equal(again[0].pose, face.pose)


def test_the_posed_mesh_lands_on_the_face(sfm_fitter):
    face = sfm_fitter.fit_image(ASTRONAUT)[0]
    mesh = face.mesh()
    assert mesh.vertices.shape == (3448, 3) and mesh.triangles.shape[1] == 3
    assert (mesh.triangles >= 0).all() and (mesh.triangles < 3448).all()
    # The projection is the pinhole camera's of the camera-space vertices.
    fx, fy, cx, cy = face.intrinsics
    pinhole = np.stack([fx * mesh.vertices[:, 0] / mesh.vertices[:, 2] + cx,
                        fy * mesh.vertices[:, 1] / mesh.vertices[:, 2] + cy], axis=1)
    np.testing.assert_allclose(mesh.project(), pinhole, rtol=1e-5, atol=1e-3)
    # The mesh covers the detected face: the box's centre lies within the projected mesh's
    # extent, which spans the face (about the box's size) and not the picture.
    x, y, width, height = face.box
    low, high = mesh.project().min(axis=0), mesh.project().max(axis=0)
    assert (low < [x + width / 2, y + height / 2]).all()
    assert (high > [x + width / 2, y + height / 2]).all()
    assert 0.8 * width < high[0] - low[0] < 1.5 * width
    # Every fitted landmark lies inside the projected mesh's extent, within a pixel.
    assert (face.landmarks > low - 1).all() and (face.landmarks < high + 1).all()


def test_draw_is_the_photo_commands_overlay(sfm_fitter, photo_command):
    for picture, overlay in zip((ASTRONAUT, MESSI), photo_command[1]):
        drawn = facefit.draw(picture, sfm_fitter.fit_image(picture))
        np.testing.assert_array_equal(drawn, facefit.read_picture(overlay).pixels)
    # The picture given as an array is left as it was.
    pixels = facefit.read_picture(ASTRONAUT).pixels
    before = pixels.copy()
    facefit.draw(pixels, sfm_fitter.fit_image(pixels))
    np.testing.assert_array_equal(pixels, before)


def test_a_picture_without_a_face(sfm_fitter):
    grey = np.full((240, 320, 3), 128, dtype=np.uint8)
    assert sfm_fitter.fit_image(grey) == []
    drawn = facefit.draw(grey, [])
    # Only the caption band along the bottom ("no face found") is drawn.
    assert (drawn[:150] == grey[:150]).all() and (drawn[-30:] != grey[-30:]).any()


@pytest.mark.parametrize("arguments, expected", [
    ((640, 480), (640.0, 640.0, 320.0, 240.0, "default")),
    ((640, 480, {"fov": 90.0}), (320.0, 320.0, 320.0, 240.0, "fov")),
    ((640, 480, {"fx": 800.0}), (800.0, 800.0, 320.0, 240.0, "given")),
    ((640, 480, {"fy": 700.0, "cx": 300.0}), (700.0, 700.0, 300.0, 240.0, "given")),
    ((640, 480, {"fx": 800.0, "fov": 90.0}), (800.0, 800.0, 320.0, 240.0, "given")),
], ids=["default", "fov", "fx alone", "fy and cx", "fx over fov"])
def test_camera_rules_are_the_commands(vision, arguments, expected):
    width, height, *options = arguments
    camera = facefit.Camera.from_image(width, height, **(options[0] if options else {}))
    assert camera.intrinsics == pytest.approx(expected[:4], rel=1e-6)
    assert camera.focal_source == expected[4]


def test_camera_from_a_picture_reads_its_exif_focal_length(vision, tmp_path):
    image = pytest.importorskip("PIL.Image")
    picture = image.fromarray(np.full((400, 600, 3), 90, dtype=np.uint8))
    exif = image.Exif()
    exif[0x8769] = {0xA405: 28}  # the Exif IFD's FocalLengthIn35mmFilm, millimetres
    picture.save(tmp_path / "with_focal.jpg", exif=exif)
    picture.save(tmp_path / "without.jpg")
    camera = facefit.Camera.from_image(tmp_path / "with_focal.jpg")
    diagonal_px, diagonal_mm = np.hypot(600, 400), np.hypot(36, 24)
    assert camera.focal_source == "exif" and camera.exif_focal_35mm == 28.0
    assert camera.fx == pytest.approx(28.0 * diagonal_px / diagonal_mm, rel=1e-6)
    assert facefit.Camera.from_image(tmp_path / "with_focal.jpg", fov=60.0).focal_source == "fov"
    assert facefit.Camera.from_image(tmp_path / "without.jpg").focal_source == "default"


@pytest.mark.parametrize("call, error", [
    (lambda: facefit.Camera.from_image(640, 480, fov=180.0), ValueError),
    (lambda: facefit.Camera.from_image(640, 480, fx=-5.0), ValueError),
    (lambda: facefit.Camera.from_image(640), ValueError),
    (lambda: facefit.detect_faces(np.zeros((10, 10), dtype=np.uint8)), ValueError),
    (lambda: facefit.detect_faces(np.zeros((10, 10, 3), dtype=np.float32)), ValueError),
    (lambda: facefit.detect_faces(np.zeros((10, 10, 3), dtype=np.uint8), max_upsampling=5),
     ValueError),
    (lambda: facefit.read_picture(Path(__file__)), facefit.CannotOpenError),
    (lambda: facefit.FaceDetector(Path(__file__)), facefit.InvalidModelError),
    (lambda: facefit.FaceDetector("/nonexistent/predictor.dat"), facefit.CannotOpenError),
], ids=["fov 180", "negative fx", "width alone", "grey array", "float array",
        "upsampling 5", "not a picture", "not a predictor", "no predictor"])
def test_bad_picture_input_is_refused(vision, call, error):
    with pytest.raises(error):
        call()


def test_missing_vision_library_says_what_to_install(tmp_path):
    missing = tmp_path / "nowhere" / "libfacefit_vision.so"
    env = dict(os.environ, FACEFIT_VISION_LIBRARY=str(missing), PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=str(Path(facefit.__file__).resolve().parent.parent))
    probe = subprocess.run(
        [sys.executable, "-c",
         "import facefit, numpy\n"
         "print(facefit.camera_kind(1, 1, 1, 1))\n"  # the rest of the package works without it
         "try:\n"
         "    facefit.detect_faces(numpy.zeros((8, 8, 3), numpy.uint8))\n"
         "except facefit.LibraryNotFoundError as error:\n"
         "    print(error)\n"],
        env=env, capture_output=True, text=True)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.startswith("pinhole\nlibfacefit_vision.so was not found")
    assert str(missing) in probe.stdout and "-DFACEFIT_BUILD_PHOTO=ON" in probe.stdout
    assert "libdlib-dev" in probe.stdout
