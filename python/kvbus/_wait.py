"""Waiting for a condition with a bound instead of a fixed sleep."""

import time


def wait_until(condition, timeout=10.0, interval=0.01, what=None):
    """Calls condition() until it returns something true, and returns that.

    Raises TimeoutError after ``timeout`` seconds, naming ``what`` (default: the
    condition's name) and the last value it returned. Bounds are meant to be
    generous: the loop ends as soon as the condition holds.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            name = what or getattr(condition, "__name__", "condition")
            raise TimeoutError(f"{name} did not hold within {timeout} s (last: {value!r})")
        time.sleep(interval)
