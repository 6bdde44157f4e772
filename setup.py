"""Builds the extension module ravlon._ravlon with the project's CMake.

pip (``pip install --no-build-isolation .``) calls this through setuptools:
CMake builds the module and the libraries it needs and installs them into the
package directory, where the module finds them beside itself.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
METADATA = os.path.join(ROOT, "build")
os.makedirs(METADATA, exist_ok=True)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Ravlon VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        prefix = os.path.dirname(package_dir)
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython_EXECUTABLE={sys.executable}",
                     "-DRAVLON_BUILD_TESTS=OFF", "-DRAVLON_BUILD_EXAMPLES=OFF",
                     "-DRAVLON_BUILD_TOOLS=OFF", "-DRAVLON_BUILD_BENCH=OFF", "-DRAVLON_BUILD_PYTHON=ON",
                     "-DRAVLON_PYTHON_BUNDLE_LIBRARY=ON", "-DRAVLON_PYTHON_INSTALL_DIR=."]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("RAVLON_JOBS", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "ravlon_python", "-j", jobs],
                       check=True)
        subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", prefix],
                       check=True)


setup(
    version=project_version(),
    # The metadata setuptools writes while it builds goes beside CMake's build,
    # not into the source tree (where, on the path, it would be found as an
    # installed package).
    options={"egg_info": {"egg_base": os.path.relpath(METADATA, os.getcwd())}},
    ext_modules=[Extension("ravlon._ravlon", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
