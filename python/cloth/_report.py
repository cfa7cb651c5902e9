# SPDX-License-Identifier: MIT
"""What the module took from a settings file, from the kit's settings report."""

import collections
import os

from . import _kit

#: One key of a settings file: its name, its text in [Setup] (None when the
#: key is not there), the value the module gave as cloth-host shows it, and
#: whether that is the module's default for want of a value in the file.
SettingsKey = collections.namedtuple("SettingsKey", ["key", "text", "used", "default"])


class SettingsReport:
    """Each of the five keys (ClothC, ClothK0, ClothK1, ClothT0, ClothMethod,
    in the order the module reads them) beside the value the module took,
    and the warnings that cloth-host prints about the file. module, the
    cloth.Module that filled settings, answers what the record cannot tell."""

    def __init__(self, path, found, settings, module=None):
        # With the module, the kit asks it what the record cannot tell (a
        # value equal to its default: the file's or the fallback? its
        # decimal separator?); without, the report guesses from the text.
        library = _kit.kit()
        handle = library.ClothKitReportModuleSettings(
            _kit.encode_path(path) if found else b"",
            1 if found else 0,
            settings._address,
            module._settings_function if module is not None else None,
        )
        if not handle:
            raise MemoryError("reporting on a settings file")
        try:
            keys = []
            for key in range(library.ClothKitReportKeyCount(handle)):
                keys.append(
                    SettingsKey(
                        _kit.text(library.ClothKitReportKeyName, handle, key),
                        _kit.text(library.ClothKitReportKeyText, handle, key)
                        if library.ClothKitReportKeyInFile(handle, key)
                        else None,
                        _kit.text(library.ClothKitReportKeyUsed, handle, key),
                        bool(library.ClothKitReportKeyIsDefault(handle, key)),
                    )
                )
            warnings = [
                _kit.text(library.ClothKitReportWarning, handle, index)
                for index in range(library.ClothKitReportWarningCount(handle))
            ]
        finally:
            library.ClothKitSettingsReportFree(handle)
        #: The file reported on, or None when there was none.
        self.path = os.fspath(path) if found else None
        #: The Settings the module filled.
        self.settings = settings
        #: The five keys, as SettingsKey.
        self.keys = keys
        #: The warnings, each a sentence.
        self.warnings = warnings

    def key(self, name):
        """The SettingsKey of that name ("ClothK0")."""
        for key in self.keys:
            if key.key == name:
                return key
        raise KeyError(name)

    def __str__(self):
        lines = []
        if self.path is not None:
            lines.append(f"settings from {self.path}:")
            for key in self.keys:
                text = f'"{key.text}"' if key.text is not None else "(not in [Setup])"
                lines.append(f"  {key.key:<12}{text} -> {key.used}{' (default)' if key.default else ''}")
        lines.extend(f"warning: {warning}" for warning in self.warnings)
        return "\n".join(lines)

    def __repr__(self):
        return f"<cloth.SettingsReport {self.path!r}: {len(self.warnings)} warnings>"
