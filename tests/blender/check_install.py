# SPDX-License-Identifier: MIT
"""The add-on installs from a zip and registers, with a module of this
platform that says the identity and the given version
(scripts/release-check.sh runs it on the release's zip):

    blender -b --factory-startup --python check_install.py -- ZIP VERSION"""

import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import harness  # noqa: E402

ZIP, VERSION = harness.arguments()[:2]


def installs_and_registers():
    harness.install(ZIP, VERSION)


harness.run(installs_and_registers)
