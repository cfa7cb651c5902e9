# SPDX-License-Identifier: MIT
"""The package's own exceptions and warnings."""


class ModuleError(OSError):
    """A module file that cannot be used: not loadable, incomplete, or not
    the Cloth plug-in."""


class DivergenceWarning(RuntimeWarning):
    """A bake whose cloth blew up; the bake went on to its end."""


class DivergenceError(RuntimeError):
    """A bake stopped because its cloth blew up (divergence="raise")."""

    def __init__(self, message, step, likely_cause):
        super().__init__(message)
        #: The step after which the cloth had left its bound.
        self.step = step
        #: The setting most likely behind it.
        self.likely_cause = likely_cause
