#!/usr/bin/env python3
"""System test of the Debian package inside a Debian 12 guest, run by
tools/debian-test.

Boots the guest (sim/system/debian_guest.py), puts kf-probe on its PATH,
then runs each check of debian_checks.py and prints one line per check
(PASS, FAIL or SKIP with the reason) and a closing line "N passed, N
failed, N skipped". Exits 1 when a check failed.
"""

import argparse
import os
import sys
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "sim", "system"))

from debian_guest import DebianGuest  # noqa: E402
from guest import GuestError  # noqa: E402
import debian_checks  # noqa: E402
import kernel_maps  # noqa: E402
from runner import run_checks  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True, help="directory with root.img, vmlinuz and initrd.img")
    ap.add_argument("--work", required=True)
    ap.add_argument("--probe", required=True, help="kf-probe built for the guest")
    ap.add_argument("--deb", action="append", default=[], help="a package to install")
    ap.add_argument("--from-source", help="a tar of what cmake --install put in /")
    ap.add_argument("--golden", required=True)
    ap.add_argument("--readme")
    ap.add_argument("--write-keymaps", action="store_true",
                    help="write the layouts' console keymaps into the golden directory, and stop")
    ap.add_argument("--only", help="run only the checks whose name contains this")
    ap.add_argument("--smp", type=int, default=2)
    args = ap.parse_args()

    started = time.monotonic()
    try:
        g = DebianGuest(args.image, args.work, smp=args.smp)
    except GuestError as e:
        print(f"debian-test: the guest did not boot: {e} (see {args.work}/console.log)", flush=True)
        return 1
    with g:
        print(f"debian-test: guest booted: control shell {g.boot_seconds:.1f} s, system {g.state} "
              f"{g.ready_seconds:.1f} s after QEMU started ({args.smp} processors)", flush=True)
        g.ok(f"install -m 755 {g.share(args.probe)} /usr/local/bin/kf-probe")
        if args.write_keymaps:
            kernel_maps.write_layout_consolemaps(g, args.golden)
            return 0
        # The checks' context: the guest, and the packages on the host.
        ctx = types.SimpleNamespace(g=g, debs=args.deb, from_source=args.from_source, golden_dir=args.golden,
                                    readme=args.readme, figures=[])
        failed = run_checks(debian_checks.CHECKS, ctx, args.only, tag="debian-test")
        print(f"debian-test: {time.monotonic() - started:.0f} s in the guest", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
