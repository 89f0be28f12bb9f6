# The package calyndra for pip: the pure-Python files of python/calyndra and the module
# _core, which CMake builds (target calyndra_python) exactly as the project's own build
# does, with the same build type, so that its numbers are the command-line tool's.
#
# The CMake build folder is build-python/cmake, or $CALYNDRA_PYTHON_BUILD_DIR, and is kept
# between installs so that a second install only relinks what changed. The build runs
# os.cpu_count() jobs unless $CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py
from setuptools.errors import ExecError, PlatformError

ROOT = Path(__file__).resolve().parent
BUILD_BASE = ROOT / "build-python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\s*\(\s*calyndra\s+VERSION\s+([0-9][0-9.]*)", text)
    if not match:
        raise PlatformError("setup.py: no `project(calyndra VERSION ...)` in CMakeLists.txt")
    return match.group(1)


def cmake_build_dir():
    configured = os.environ.get("CALYNDRA_PYTHON_BUILD_DIR")
    if configured:
        return Path(configured).expanduser().resolve()
    return BUILD_BASE / "cmake"


def cached_value(cache, name):
    for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


def find_compiler():
    """The C++ compiler CMake would pick: $CXX, else c++, g++ or clang++ on PATH."""
    cxx = os.environ.get("CXX")
    if cxx:
        return shutil.which(cxx.split()[0])
    for name in ("c++", "g++", "clang++"):
        found = shutil.which(name)
        if found:
            return found
    return None


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if not cmake:
            raise PlatformError(
                "calyndra: cmake is not installed; the module is built with CMake "
                "(Debian: scripts/install-deps tool)")
        build = cmake_build_dir()
        build.mkdir(parents=True, exist_ok=True)
        cache = build / "CMakeCache.txt"
        configured = cache.is_file()
        if not configured or not Path(cached_value(cache, "CMAKE_CXX_COMPILER") or "").is_file():
            if not find_compiler():
                raise PlatformError(
                    "calyndra: no C++ compiler found (set CXX or install g++; Debian: "
                    "scripts/install-deps tool)")

        configure = [cmake, "-S", str(ROOT), "-B", str(build),
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DCALYNDRA_BUILD_TESTS=OFF",
                     "-DCALYNDRA_BUILD_BENCHMARKS=OFF",
                     "-DCALYNDRA_BUILD_CALC=OFF",
                     "-DCALYNDRA_BUILD_APPS=ON",
                     "-DCALYNDRA_BUILD_PYTHON=ON",
                     "-DPython_EXECUTABLE=" + sys.executable]
        # The generator is fixed at the first configure; naming it again for a folder
        # made with another one is an error.
        if not configured and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        self._run(configure, "configure")

        command = [cmake, "--build", str(build), "--target", "calyndra_python"]
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            command += ["-j", str(os.cpu_count() or 1)]
        self._run(command, "build")

        built = sorted((build / "python" / "calyndra").glob("_core*.so"))
        if len(built) != 1:
            raise ExecError(f"calyndra: expected one _core*.so in {build / 'python' / 'calyndra'}, "
                            f"found {[p.name for p in built]}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)

    def _run(self, command, what):
        print(" ".join(command), flush=True)
        try:
            subprocess.run(command, check=True)
        except subprocess.CalledProcessError as error:
            raise ExecError(f"calyndra: CMake could not {what} the module (exit {error.returncode}); "
                            f"its messages are above") from None


class FreshBuildPy(build_py):
    # build-python/lib* outlives an install, and the wheel takes all of it: a file since
    # removed from python/calyndra would otherwise still be installed.
    def run(self):
        shutil.rmtree(Path(self.build_lib) / "calyndra", ignore_errors=True)
        super().run()


# egg_info insists that its folder exists.
BUILD_BASE.mkdir(exist_ok=True)

setup(
    version=project_version(),
    packages=["calyndra"],
    package_dir={"calyndra": "python/calyndra"},
    ext_modules=[Extension("calyndra._core", sources=[])],
    cmdclass={"build_py": FreshBuildPy, "build_ext": CMakeBuild},
    zip_safe=False,
)
