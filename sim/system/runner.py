"""Runs a table of system checks and reports each: a check is a function of
a context that returns a note (or None), raises CheckFailed (or the
machine's GuestError) on failure, or Skip when what it needs is not there."""

import time
import traceback

from guest import GuestError


class CheckFailed(Exception):
    pass


class Skip(Exception):
    pass


def run_checks(table, ctx, only=None, tag="system-test"):
    """Runs the (name, function) pairs of table whose name contains only;
    prints a line per check, ctx.figures, and "N passed, N failed, N
    skipped". Returns the number failed."""
    passed = failed = skipped = 0
    for name, fn in table:
        if only and only not in name:
            continue
        t0 = time.monotonic()
        try:
            note = fn(ctx)
            passed += 1
            print(f"PASS {name}" + (f" ({note})" if note else "") + f" [{time.monotonic() - t0:.1f} s]",
                  flush=True)
        except Skip as e:
            skipped += 1
            print(f"SKIP {name}: {e}", flush=True)
        except (CheckFailed, GuestError) as e:
            failed += 1
            print(f"FAIL {name}: {e}", flush=True)
        except Exception:  # a fault of the harness itself fails the check too
            failed += 1
            print(f"FAIL {name}: harness error:\n{traceback.format_exc()}", flush=True)
    for line in ctx.figures:
        print(f"{tag}: {line}")
    print(f"{tag}: {passed} passed, {failed} failed, {skipped} skipped")
    return failed
