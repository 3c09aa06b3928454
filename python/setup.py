"""Builds the facefit wheel: the Python package with the facefit shared libraries and the default
model inside it.

The libraries and the model come from a CMake build of this repository: the build directory named
in FACEFIT_LIBRARY_DIR when set (absolute, or relative to the repository root: build/release),
otherwise a build without tests that this script runs in build/python, on FACEFIT_JOBS parallel
jobs (by default one per core, at most 4), printing its progress. Every facefit shared library
that build produced goes into the package directory, where the package loads them from, with the
default model, the licence and the notice of the model's origin; the wheel takes that build's
version.
"""

import functools
import os
import shutil
import subprocess
import sys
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
# The default model, where the build puts it; the package keeps it beside its libraries.
DEFAULT_MODEL = Path("share") / "facefit" / "surrey-face-model.bin"
LICENCE_FILES = ("LICENSE", "NOTICE")
JOBS_ENV = "FACEFIT_JOBS"
# A compile of the fitting code takes up to about 1 GB, so the default stays modest.
DEFAULT_MAX_JOBS = 4
# The build targets the wheel needs: the libraries and the default model (which needs the command
# and the eos importer); libfacefit_vision.so too when the photo tools are built.
BUILD_TARGETS = ("facefit", "facefit_companion", "facefit_default_model")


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
    # Tests off; the tools and the importer on, since the companion library is built with the
    # tools and the default model by the importer; the photo tools (and with them
    # libfacefit_vision.so, the package's picture functions) when dlib, OpenCV and libexif are
    # installed.
    photo = photo_tools_installed()
    configure = ["cmake", "-S", str(REPO_DIR), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DFACEFIT_BUILD_TESTS=OFF", "-DFACEFIT_BUILD_TOOLS=ON",
                 "-DFACEFIT_BUILD_IMPORT=ON", f"-DFACEFIT_BUILD_PHOTO={'ON' if photo else 'OFF'}"]
    if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    jobs = build_jobs()
    progress = BuildProgress()
    progress.say(f"facefit: building libfacefit.so, libfacefit_companion.so and the default model "
                 f"with CMake in {build_dir} on {jobs} jobs ({JOBS_ENV} sets the number)")
    progress.run(configure)
    targets = [*BUILD_TARGETS, *(["facefit_vision"] if photo else [])]
    progress.run(["cmake", "--build", str(build_dir), "--parallel", str(jobs), "--target",
                  *targets])
    progress.say("facefit: build finished")
    return build_dir


def build_jobs() -> int:
    """FACEFIT_JOBS when set, otherwise one job per core available to this process, at most 4."""
    named = os.environ.get(JOBS_ENV)
    if named:
        if not named.isdigit() or int(named) < 1:
            raise SystemExit(f"{JOBS_ENV}={named!r}: give a number of jobs, 1 or more")
        return int(named)
    return max(1, min(len(os.sched_getaffinity(0)), DEFAULT_MAX_JOBS))


class BuildProgress:
    """Runs the build's commands with their output on stdout, line by line as they print it.

    pip collects a build's output and shows it only with -v, so when stdout is not a terminal
    each line goes to the controlling terminal too (when there is one): a build of a few minutes
    then shows where it is instead of a spinner alone.
    """

    def __init__(self) -> None:
        self.terminal = None
        if not sys.stdout.isatty():
            try:
                self.terminal = open("/dev/tty", "w")
            except OSError:
                self.terminal = None

    def say(self, line: str) -> None:
        print(line, flush=True)
        if self.terminal is not None:
            try:
                self.terminal.write(line + "\n")
                self.terminal.flush()
            except OSError:
                self.terminal = None

    def run(self, command: list[str]) -> None:
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace") as process:
            assert process.stdout is not None
            for line in process.stdout:
                self.say(line.rstrip("\n"))
        if process.returncode != 0:
            raise SystemExit(f"{' '.join(command)} failed with status {process.returncode}")


def libraries_in(build_dir: Path) -> list[Path]:
    required = build_dir / REQUIRED_LIBRARY
    if not required.is_file():
        raise SystemExit(f"{required} not found; {LIBRARY_DIR_ENV} must name a facefit build "
                         "directory (the one holding libfacefit.so)")
    optional = [build_dir / name for name in OPTIONAL_LIBRARIES]
    return [required] + [path for path in optional if path.is_file()]


def default_model_in(build_dir: Path) -> Path:
    model = build_dir / DEFAULT_MODEL
    if not model.is_file():
        raise SystemExit(f"{model} not found: the build must make the default model (configure "
                         "with -DFACEFIT_BUILD_IMPORT=ON; it needs Debian's libcereal-dev and "
                         "libtoml11-dev)")
    return model


class BuildWithLibraries(build_py):
    """The package's Python files, then the shared libraries, the default model, the licence and
    the notice copied into the package directory, and the version written there.

    The copies follow the build's symlinks (libfacefit.so -> libfacefit.so.0.1.0), so the wheel
    holds the files themselves under the names the package loads.
    """

    def run(self) -> None:
        super().run()
        package_dir = Path(self.build_lib) / "facefit"
        build_dir = built_library_dir()
        for library in libraries_in(build_dir):
            target = package_dir / library.name
            shutil.copyfile(library, target)
            target.chmod(0o755)
            print(f"copied {library} -> {target}")
        copies = [default_model_in(build_dir)] + [REPO_DIR / name for name in LICENCE_FILES]
        for source in copies:
            shutil.copyfile(source, package_dir / source.name)
            print(f"copied {source} -> {package_dir / source.name}")
        (package_dir / "_installed_version.py").write_text(
            f'VERSION = "{library_version(build_dir)}"\n')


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
