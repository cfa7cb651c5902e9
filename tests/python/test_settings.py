# SPDX-License-Identifier: MIT
"""Settings built in Python, loaded by the module, and reported as
cloth-host reports them."""

import numpy as np
import pytest

import cloth
from conftest import EXAMPLE_SETTINGS


def test_settings_by_name_and_by_number():
    assert cloth.Settings().to_dict() == {"k0": 5.0, "k1": 5.0, "c": 1.0, "t0": 500, "method": 0}
    for name, value in [("euler", 0), ("HEUN", 1), ("Rk4", 2), (7, 7)]:
        assert cloth.Settings(method=name).method == value
    record = cloth.Settings(k0=20, k1=2.5, c=0.5, t0=800, method="rk4").record
    assert record.tobytes() == np.array([(20.0, 2.5, 0.5, 800, 2)], cloth.SETTINGS).tobytes()
    # NaN passes: what it does is the module's affair.
    assert np.isnan(cloth.Settings(c=float("nan")).c)


def test_the_module_loads_the_example_file(module):
    loaded = module.load_settings(EXAMPLE_SETTINGS)
    assert loaded == cloth.Settings(k0=5.0, k1=0.05, c=0.5, t0=500, method=2)
    assert module.load_settings("no such file.ini", missing_ok=True) == cloth.Settings()


def test_the_settings_report_says_what_cloth_host_says(module, cloth_host, tmp_path):
    ini = tmp_path / "odd.ini"
    ini.write_text(
        "[Setup]\nClothK0=12,5\nClothMethod=rk4\nClothKO=3\nClothC = 0.5\nnonsense\nClothK1=5\nClothK1=2\n"
        "[Other]\nClothT0=800\n"
    )
    status, _, stderr = cloth_host(["--size", "3x2", "--steps", "1", "--settings", str(ini)], tmp_path / "out")
    assert status == 0
    printed = []
    for line in stderr.splitlines():
        if line.startswith(("cloth-host: settings from ", "cloth-host: warning: ")):
            printed.append(line[len("cloth-host: ") :])
        elif line.startswith("  Cloth"):
            printed.append(line)
    report = cloth.settings_report(ini)
    assert str(report).splitlines() == printed
    assert report.key("ClothC") == cloth.SettingsKey("ClothC", "0.5", "0.5", False)
    # 5 is the file's own value, though the module's default too.
    assert report.key("ClothK1") == cloth.SettingsKey("ClothK1", "5", "5", False)
    assert report.key("ClothK0").default and len(report.warnings) == 6
    assert "ClothK1 is in [Setup] 2 times (lines 7 and 8); the module reads only the first" in report.warnings[1]
    with pytest.raises(FileNotFoundError, match="does not exist"):
        cloth.settings_report(tmp_path / "missing.ini")
