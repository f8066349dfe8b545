"""Builds mirel._mirel against an installed libmirelbase and libmireldecode.

The installed prefix comes from MIREL_PREFIX or, without it, from
pkg-config's mirelbase.pc. The extension keeps a run path to that library
directory, so it works without LD_LIBRARY_PATH.
"""

import glob
import os
import subprocess
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

LIBRARIES = ["mirelbase", "mireldecode", "mirelcatalog"]


def pkg_config(variable):
    try:
        done = subprocess.run(["pkg-config", "--variable=" + variable, "mirelbase"],
                              capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return ""
    return done.stdout.strip()


def library_dir(prefix):
    """The directory of prefix that holds libmirelbase.so (lib, lib64 or lib/<triplet>)."""
    for candidate in [os.path.join(prefix, "lib"), os.path.join(prefix, "lib64"),
                      *glob.glob(os.path.join(prefix, "lib", "*-linux-gnu"))]:
        if os.path.exists(os.path.join(candidate, "libmirelbase.so")):
            return candidate
    return ""


def installed_mirel():
    """(include directory, library directory) of the installed mirel."""
    prefix = os.environ.get("MIREL_PREFIX", "")
    if prefix:
        if not os.path.isabs(prefix):
            # pip runs this file from a directory of its own choosing.
            sys.exit("mirel: MIREL_PREFIX must be an absolute path, not " + prefix)
        include, lib = os.path.join(prefix, "include"), library_dir(prefix)
    else:
        include, lib = pkg_config("includedir"), pkg_config("libdir")
    if not lib or not os.path.exists(os.path.join(include, "mirel", "mirel.h")):
        sys.exit("mirel: no installed libmirelbase found; run `cmake --install build/release "
                 "--prefix PREFIX` and set MIREL_PREFIX=PREFIX (or PKG_CONFIG_PATH)")
    missing = [name for name in LIBRARIES
               if not os.path.exists(os.path.join(lib, "lib" + name + ".so"))]
    if missing:
        sys.exit("mirel: " + lib + " lacks " + ", ".join("lib" + m + ".so" for m in missing))
    return include, lib


INCLUDE_DIR, LIBRARY_DIR = installed_mirel()
SOURCES = sorted(glob.glob(os.path.join("native", "*.cpp")))

# At most six compile jobs unless MIREL_JOBS says otherwise.
ParallelCompile("MIREL_JOBS", default=min(6, os.cpu_count() or 1)).install()

setup(
    ext_modules=[
        Pybind11Extension(
            "mirel._mirel",
            SOURCES,
            cxx_std=17,
            include_dirs=[INCLUDE_DIR],
            library_dirs=[LIBRARY_DIR],
            runtime_library_dirs=[LIBRARY_DIR],
            libraries=LIBRARIES,
            extra_compile_args=["-Wall", "-Wextra", "-ffp-contract=off"],
            depends=sorted(glob.glob(os.path.join("native", "*.h"))),
        )
    ],
    cmdclass={"build_ext": build_ext},
)
