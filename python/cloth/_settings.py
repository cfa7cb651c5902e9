# SPDX-License-Identifier: MIT
"""cloth.Settings: the 32-byte ClothSettings record."""

import ctypes
import numbers

import numpy as np

from ._records import SETTINGS

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

#: Method names, in any case, and the value each selects.
METHODS = {"euler": 0, "heun": 1, "rk4": 2}


def method_value(method):
    """The Method field for a name ("euler", "heun", "rk4", any case) or a
    whole number: 1 Heun, 2 Runge-Kutta 4, any other semi-implicit Euler."""
    if isinstance(method, str):
        value = METHODS.get(method.lower())
        if value is None:
            raise ValueError(f'method "{method}" is not euler, heun, rk4 or a whole number')
        return value
    return whole_int32("method", method)


def method_name(value):
    """The method a Method value selects, as cloth-host names it."""
    if value == 1:
        return "Heun"
    if value == 2:
        return "Runge-Kutta 4"
    if value == 0:
        return "semi-implicit Euler"
    return f"semi-implicit Euler (Method {value})"


def whole_int32(name, value):
    """value as a signed 32-bit whole number, or a clear error."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    value = int(value)
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{name} {value} is beyond a signed 32-bit number")
    return value


def real(name, value):
    """value as a double; NaN and infinities pass (the module decides)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


class Settings:
    """A ClothSettings record: K0, K1, C, T0 and Method.

    Settings() holds the module's defaults. Fields read and write as
    properties (k0, k1, c, t0, method); `record` is the record itself, a
    NumPy array of one element whose bytes the module reads. The step reads
    the record afresh at every call, so a change takes effect at the next
    step.
    """

    __slots__ = ("_record", "_address")

    def __init__(self, k0=5.0, k1=5.0, c=1.0, t0=500, method=0):
        self._record = np.zeros(1, SETTINGS)
        self._address = ctypes.c_void_p(self._record.ctypes.data)
        self.k0 = k0
        self.k1 = k1
        self.c = c
        self.t0 = t0
        self.method = method

    @property
    def record(self):
        """The 32-byte record (a structured array of one element)."""
        return self._record

    @property
    def k0(self):
        """Stiffness of a spring longer than its rest length."""
        return float(self._record["K0"][0])

    @k0.setter
    def k0(self, value):
        self._record["K0"] = real("k0", value)

    @property
    def k1(self):
        """Stiffness of a spring not longer than its rest length."""
        return float(self._record["K1"][0])

    @k1.setter
    def k1(self, value):
        self._record["K1"] = real("k1", value)

    @property
    def c(self):
        """Damping: c times the velocity is taken off the acceleration."""
        return float(self._record["C"][0])

    @c.setter
    def c(self, value):
        self._record["C"] = real("c", value)

    @property
    def t0(self):
        """Loaded for the host; the module never reads it."""
        return int(self._record["T0"][0])

    @t0.setter
    def t0(self, value):
        self._record["T0"] = whole_int32("t0", value)

    @property
    def method(self):
        """The Method field: 0 semi-implicit Euler, 1 Heun, 2 Runge-Kutta 4
        (any value but 1 and 2 selects Euler). Set it by name too."""
        return int(self._record["Method"][0])

    @method.setter
    def method(self, value):
        self._record["Method"] = method_value(value)

    @property
    def method_name(self):
        """"semi-implicit Euler", "Heun" or "Runge-Kutta 4"."""
        return method_name(self.method)

    def to_dict(self):
        return {"k0": self.k0, "k1": self.k1, "c": self.c, "t0": self.t0, "method": self.method}

    def copy(self):
        other = Settings.__new__(Settings)
        other._record = self._record.copy()
        other._address = ctypes.c_void_p(other._record.ctypes.data)
        return other

    @classmethod
    def from_record(cls, record):
        """Settings holding a copy of a ClothSettings record (its 32 bytes, or
        a structured array of one element)."""
        data = bytes(np.asarray(record).tobytes()) if not isinstance(record, (bytes, bytearray)) else bytes(record)
        if len(data) != SETTINGS.itemsize:
            raise ValueError(f"a settings record has {SETTINGS.itemsize} bytes, not {len(data)}")
        other = cls.__new__(cls)
        other._record = np.frombuffer(bytearray(data), SETTINGS).copy()
        other._address = ctypes.c_void_p(other._record.ctypes.data)
        return other

    def __reduce__(self):
        return (Settings.from_record, (self._record.tobytes(),))

    def __eq__(self, other):
        if not isinstance(other, Settings):
            return NotImplemented
        return self._record.tobytes() == other._record.tobytes()

    def __hash__(self):
        return hash(self._record.tobytes())

    def __repr__(self):
        return (
            f"cloth.Settings(k0={self.k0!r}, k1={self.k1!r}, c={self.c!r}, t0={self.t0}, method={self.method})"
        )

