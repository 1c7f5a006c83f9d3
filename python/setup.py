"""setup.py - builds the vesk module: first libvesk from the checkout this
folder belongs to (CMake, Release, the static archive, whose objects are
position-independent), then the extension vesk._vesk linked against it.

Environment:
  VESK_BUILD_DIR   a CMake build folder of this checkout to take libvesk.a
                   from (its target vesk_static is brought up to date), for
                   instance the Release build of the test suite; by default
                   libvesk is configured and built in setuptools' build_temp.
  VESK_JOBS        parallel build jobs for libvesk (default: the processors).
  CFLAGS, LDFLAGS  as setuptools takes them (an ASan build passes
                   -fsanitize=address here and points VESK_BUILD_DIR at a
                   -DVESK_SANITIZE=ON build).
"""
import os
import re
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def library_version():
    """The version of libvesk in this checkout (its CMake project version)."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        match = re.search(r"project\(vesk VERSION ([0-9.]+)", cmake.read())
    if not match:
        raise RuntimeError("cannot find libvesk's version in %s/CMakeLists.txt" % ROOT)
    return match.group(1)


class BuildWithLibvesk(build_ext):
    """build_ext that builds libvesk.a first and links the extension to it."""

    def run(self):
        build_dir = self.build_libvesk()
        archive = os.path.join(build_dir, "libvesk.a")
        for extension in self.extensions:
            # vesk.h includes vesk_version.h, which CMake writes into the build.
            extension.include_dirs = extension.include_dirs + [os.path.join(build_dir, "include")]
            extension.extra_objects = [archive]
            extension.depends = extension.depends + [archive]
        super().run()

    def build_libvesk(self):
        """Builds libvesk.a; returns the CMake build folder that holds it."""
        jobs = os.environ.get("VESK_JOBS") or str(os.cpu_count() or 2)
        build_dir = os.environ.get("VESK_BUILD_DIR")
        if build_dir:
            build_dir = os.path.abspath(build_dir)
        else:
            build_dir = os.path.abspath(os.path.join(self.build_temp, "libvesk"))
            self.spawn(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVESK_BUILD_TESTS=OFF"])
        self.spawn(["cmake", "--build", build_dir, "--target", "vesk_static", "-j", jobs])
        if not os.path.exists(os.path.join(build_dir, "libvesk.a")):
            raise RuntimeError("libvesk.a was not built in %s" % build_dir)
        return build_dir


setup(
    version=library_version(),
    packages=["vesk"],
    ext_modules=[
        Extension(
            "vesk._vesk",
            sources=["src/vesk_module.c"],
            include_dirs=[os.path.join(ROOT, "include")],
            depends=[os.path.join(ROOT, "include", "vesk.h")],
            extra_compile_args=["-Wall", "-Wextra", "-std=c11"],
            # libvesk is C++ inside; its symbols stay inside the module.
            extra_link_args=["-pthread", "-Wl,--exclude-libs,ALL"],
            libraries=["stdc++", "m"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibvesk},
)
