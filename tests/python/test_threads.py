# SPDX-License-Identifier: MIT
"""Threads: ctypes lets go of the GIL during each call, so threads step
different cloths at once; the results are those of one thread."""

import threading

import pytest

import cloth

SCENES = [("sheet", 17, 13), ("cylinder", 17, 9), ("sphere", 17, 13), ("torus", 17, 9)]
STEPS = 150


def stepped(module, scene, method):
    piece = cloth.Cloth.scene(*scene)
    module.step(piece, cloth.Settings(k1=0.05, c=0.5, method=method), steps=STEPS)
    return piece


@pytest.mark.parametrize("serial", [False, True], ids=["concurrent", "one-at-a-time"])
def test_four_threads_step_four_cloths_as_one_thread_does(module, serial):
    if serial:
        # As the package treats a module that may not step two cloths at once.
        module = cloth.Module(module.path)
        module._serial = threading.Lock()
    methods = ["rk4", "heun", "euler", "rk4"]
    alone = [stepped(module, scene, method).state_hash() for scene, method in zip(SCENES, methods)]

    start = threading.Barrier(len(SCENES))
    results = [None] * len(SCENES)

    def work(k):
        piece = cloth.Cloth.scene(*SCENES[k])
        settings = cloth.Settings(k1=0.05, c=0.5, method=methods[k])
        start.wait()
        for _ in range(STEPS // 10):
            module.step(piece, settings, steps=10)
        results[k] = piece.state_hash()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(SCENES))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == alone
    assert module.concurrent  # this project's module says its version


def test_threads_sharing_one_cloth_take_turns(module):
    # Two threads on one cloth: the cloth's lock lets one step at a time, so
    # the result is that of all the steps in a row.
    together = cloth.Cloth.scene("sheet", 9, 7)
    settings = cloth.Settings(method="heun")
    threads = [threading.Thread(target=module.step, args=(together, settings, 50)) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    alone = cloth.Cloth.scene("sheet", 9, 7)
    module.step(alone, settings, steps=100)
    assert together.steps == 100 and together.state_hash() == alone.state_hash()
