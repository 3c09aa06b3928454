"""Builds the facefit wheel: the Python package with the facefit shared libraries inside it.

The libraries come from a CMake build of this repository: the build directory named in
FACEFIT_LIBRARY_DIR when set (absolute, or relative to the repository root: build/release),
otherwise a build without tests that this script runs in build/python. Every facefit shared
library that build produced goes into the package directory, where the package loads them from,
and the wheel takes that build's version.
"""

import functools
import os
import shutil
import subprocess
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

PYTHON_DIR = Path(__file__).resolve().parent
REPO_DIR = PYTHON_DIR.parent
LIBRARY_DIR_ENV = "FACEFIT_LIBRARY_DIR"
# libfacefit.so must be there; the companion and vision libraries are taken when the build made
# them.
REQUIRED_LIBRARY = "libfacefit.so"
VERSION_FILE = "facefit_version.txt"
OPTIONAL_LIBRARIES = ("libfacefit_companion.so", "libfacefit_vision.so")


def library_version(build_dir: Path) -> str:
    """The version of the facefit build the libraries come from, which the wheel carries."""
    version_file = build_dir / VERSION_FILE
    if not version_file.is_file():
        raise SystemExit(f"{version_file} not found: {build_dir} is not a facefit build directory")
    return version_file.read_text().strip()


def photo_tools_installed() -> bool:
    """Whether the photo tools' libraries are there to build with (Debian's libdlib-dev,
    libopencv-dev, libexif-dev, and libpng-dev, libjpeg-dev and libwebp-dev for the pictures'
    headers)."""
    if not shutil.which("pkg-config"):
        return False
    modules = ["dlib-1", "opencv4", "libexif", "libpng", "libjpeg", "libwebp"]
    return subprocess.run(["pkg-config", "--exists", *modules]).returncode == 0


@functools.lru_cache(maxsize=None)
def built_library_dir() -> Path:
    """The build directory holding libfacefit.so: the named one, or one built here."""
    named = os.environ.get(LIBRARY_DIR_ENV)
    if named:
        return (REPO_DIR / named).resolve()
    if not (REPO_DIR / "CMakeLists.txt").is_file():
        raise SystemExit(f"no facefit checkout around {PYTHON_DIR}: set {LIBRARY_DIR_ENV} to a "
                         "facefit build directory")
    build_dir = REPO_DIR / "build" / "python"
    # Tests off; the tools on, since the companion library is built with them; the photo tools
    # (and with them libfacefit_vision.so, the package's picture functions) when dlib, OpenCV and
    # libexif are installed.
    configure = ["cmake", "-S", str(REPO_DIR), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DFACEFIT_BUILD_TESTS=OFF", "-DFACEFIT_BUILD_TOOLS=ON",
                 f"-DFACEFIT_BUILD_PHOTO={'ON' if photo_tools_installed() else 'OFF'}"]
    if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True)
    subprocess.run(["cmake", "--build", str(build_dir), "--parallel"], check=True)
    return build_dir


def libraries_in(build_dir: Path) -> list[Path]:
    required = build_dir / REQUIRED_LIBRARY
    if not required.is_file():
        raise SystemExit(f"{required} not found; {LIBRARY_DIR_ENV} must name a facefit build "
                         "directory (the one holding libfacefit.so)")
    optional = [build_dir / name for name in OPTIONAL_LIBRARIES]
    return [required] + [path for path in optional if path.is_file()]


class BuildWithLibraries(build_py):
    """The package's Python files, then the shared libraries copied into the package directory.

    The copies follow the build's symlinks (libfacefit.so -> libfacefit.so.0.1.0), so the wheel
    holds the files themselves under the names the package loads.
    """

    def run(self) -> None:
        super().run()
        package_dir = Path(self.build_lib) / "facefit"
        for library in libraries_in(built_library_dir()):
            target = package_dir / library.name
            shutil.copyfile(library, target)
            target.chmod(0o755)
            print(f"copied {library} -> {target}")


class NativeDistribution(Distribution):
    """Holds native code although nothing is compiled as a Python extension: the package then
    goes into a platform wheel's root (platlib)."""

    def has_ext_modules(self) -> bool:
        return True


class PlatformWheel(bdist_wheel):
    """Tagged py3-none-<platform>: the libraries are native code, the package calls them through
    ctypes and so works with any Python 3."""

    def get_tag(self) -> tuple:
        return ("py3", "none", super().get_tag()[2])


setup(version=library_version(built_library_dir()),
      packages=["facefit"],
      package_data={"facefit": ["py.typed"]},
      distclass=NativeDistribution,
      cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel})
