// SPDX-License-Identifier: MIT
// A loadable module that is not the Cloth plug-in: it exports none of the
// four entry points. cloth-host must refuse it.
extern "C" __attribute__((visibility("default"))) int SomethingElse(void)
{
    return 42;
}
