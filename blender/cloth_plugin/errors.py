# SPDX-License-Identifier: MIT
"""The add-on's one exception."""


class PluginError(Exception):
    """A problem for the user, said in a sentence that tells what to do;
    operators report it in Blender's UI."""
