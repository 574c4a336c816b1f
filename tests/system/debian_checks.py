"""The checks run in the Debian guest. Each is a function of the context
(ctx.g the guest, a DebianGuest; ctx.debs the packages' paths on the host;
ctx.figures lines for the summary) that returns a note, raises CheckFailed
(or GuestError) on failure, or Skip (sim/system/runner.py)."""

import subprocess
import time

from runner import CheckFailed

ADAPTER_SERIAL = "KF1"
# udev's name for an FTDI adapter (QEMU's usb-serial) with that serial number.
ADAPTER_LINK = f"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_{ADAPTER_SERIAL}-if00-port0"


def deb_field(path, field):
    """A field of a package's control file, as dpkg-deb reads it on the host."""
    return subprocess.run(["dpkg-deb", "-f", path, field], check=True, capture_output=True,
                          text=True).stdout.strip()


def check_installed(g, packages, when):
    for name, version in packages:
        _, got = g.run(f"dpkg-query -W -f='${{Status}} ${{Version}}' {name}")
        if got.strip() != f"install ok installed {version}":
            raise CheckFailed(f"{when}: {name} is {got.strip()!r}, not installed at {version}")


def adapter_round(ctx, how):
    """Plugs the adapter, sees its port and link appear and bytes cross both
    ways, unplugs it the given way and sees them go. Returns its ID_PATH."""
    g = ctx.g
    t0 = time.monotonic()
    adapter = g.plug("kbd", serial=ADAPTER_SERIAL, port=2)
    g.wait_until(f"test -c /dev/ttyUSB0 && test -L {ADAPTER_LINK}")
    ctx.figures.append(f"/dev/ttyUSB0 and its link {time.monotonic() - t0:.1f} s after the plug")
    target = g.ok(f"readlink -f {ADAPTER_LINK}").strip()
    if target != "/dev/ttyUSB0":
        raise CheckFailed(f"{ADAPTER_LINK} leads to {target}, not /dev/ttyUSB0")
    pid = g.ok("(stty raw -echo && exec kf-probe bytes /tmp/usb.out) </dev/ttyUSB0").strip()
    g.ok("printf 'kf>' >/dev/ttyUSB0")
    adapter.wait_for(b"kf>")
    adapter.send(b"<kf")
    g.ok("kf-probe wait /tmp/usb.out 3")
    got = g.ok("cat /tmp/usb.out").split()
    if got != ["3c", "6b", "66"]:
        raise CheckFailed(f"the guest read {got} from /dev/ttyUSB0, not 3c 6b 66 ('<kf')")
    g.run(f"kill {pid}")
    id_path = g.ok("udevadm info -q property -n /dev/ttyUSB0 | sed -n 's/^ID_PATH=//p'").strip()
    t0 = time.monotonic()
    adapter.unplug(how)
    g.wait_until(f"! test -e /dev/ttyUSB0 && ! test -e {ADAPTER_LINK}")
    ctx.figures.append(f"unplugged by {how}: port and link gone {time.monotonic() - t0:.1f} s later")
    return id_path


def check_smoke(ctx):
    """The harness itself: a clean boot, an offline apt install, a USB serial
    adapter plugged and unplugged both ways, keys typed on a virtual
    terminal read back, and a reboot that keeps the package."""
    g = ctx.g
    if g.state != "running":
        raise CheckFailed(f"the system is {g.state}; failed units: {' '.join(g.failed_units)}")
    packages = [(deb_field(d, "Package"), deb_field(d, "Version")) for d in ctx.debs]
    t0 = time.monotonic()
    g.ok("apt-get install -y -q " + " ".join(g.share(d) for d in ctx.debs), timeout=600)
    ctx.figures.append(f"apt-get install took {time.monotonic() - t0:.1f} s")
    check_installed(g, packages, "after apt-get install")

    # The same port each time: the adapter keeps its place (ID_PATH).
    paths = [adapter_round(ctx, how) for how in ("device_del", "close")]
    if paths[0] != paths[1] or not paths[0]:
        raise CheckFailed(f"the adapter's ID_PATH changed across a replug on the same port: {paths}")

    # The PC keyboard types on a terminal that no getty holds; the console's
    # US keymap gives k, F and a carriage return (raw: no CR to NL).
    pid = g.start_vt_reader(8, "/tmp/vt8.out")
    g.press("k", "shift-f", "ret")
    g.ok("kf-probe wait /tmp/vt8.out 3")
    got = g.ok("cat /tmp/vt8.out").split()
    g.run(f"kill {pid}; chvt 1")
    if got != ["6b", "46", "0d"]:
        raise CheckFailed(f"tty8 read {got} for k, shift-f and return, not 6b 46 0d")

    g.reboot()
    ctx.figures.append(f"reboot: control shell back and system {g.state} after {g.reboot_seconds:.1f} s")
    if g.state != "running":
        raise CheckFailed(f"after the reboot the system is {g.state}; failed units: {' '.join(g.failed_units)}")
    check_installed(g, packages, "after the reboot")
    return ", ".join(f"{n} {v}" for n, v in packages)


CHECKS = [
    ("harness: install offline, USB adapter plugged and unplugged, a VT read, reboot", check_smoke),
]
