# SPDX-License-Identifier: MIT
"""The wheel of the Python package cloth, made by scripts/release.sh with
Debian's setuptools and wheel, offline:

    CLOTH_VERSION=x.y.z CLOTH_WHEEL_TAG=py3-none-manylinux_2_28_x86_64 \\
        /usr/bin/python3 setup.py bdist_wheel --dist-dir DIR

in a folder that holds cloth/ as the release-linux build stages it (the
package's Python files, Cloth.kzm and ClothHostKit.so), with BUILDINFO and
the SBOM beside them, README.md, LICENSE and THIRD-PARTY-NOTICES. The
package holds binaries but no extension module of the interpreter: it loads
them with ctypes, so it runs on any Python 3.11 or later (py3, no ABI) on
the platform the tag names.
"""

import os

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

TAG = os.environ["CLOTH_WHEEL_TAG"]


class BinaryDistribution(Distribution):
    """Binaries inside: the package goes where platform code goes (the
    wheel's root, not its purelib)."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """A wheel for one platform and any Python 3: the tag release.sh gives."""

    def get_tag(self):
        return tuple(TAG.split("-"))


with open("README.md", encoding="utf-8") as readme:
    description = readme.read()

setup(
    name="cloth",
    version=os.environ["CLOTH_VERSION"],
    description="The Cloth cloth-simulation plug-in from Python: scenes and meshes, bakes, sweeps on Dask",
    long_description=description,
    long_description_content_type="text/markdown",
    author="The Cloth authors",
    license="MIT",
    license_files=["LICENSE", "THIRD-PARTY-NOTICES"],
    packages=["cloth"],
    package_data={"cloth": ["Cloth.kzm", "ClothHostKit.so", "BUILDINFO", "*.spdx.json"]},
    python_requires=">=3.11",
    install_requires=["numpy>=1.24"],
    extras_require={"sweep": ["dask>=2022.12", "distributed>=2022.12", "zarr>=2.13", "tqdm>=4.64"]},
    zip_safe=False,
    classifiers=[
        "License :: OSI Approved :: MIT License",
        "Operating System :: POSIX :: Linux",
        "Programming Language :: Python :: 3",
        "Topic :: Scientific/Engineering :: Physics",
    ],
    distclass=BinaryDistribution,
    cmdclass={"bdist_wheel": PlatformWheel},
)
