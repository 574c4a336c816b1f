"""The checks run in the Debian guest, in order, each building on the ones
before (ctx: debian_harness.py). The expected key events come from the
kernel, not from the relay: its set-2 key map (atkbd_set2.txt) for scan
codes and its US console keymap (console_us.txt) for raw characters."""

import os
import re
import subprocess
import time

import golden
from checks import HELD, release_faults
from kernel_maps import LAYOUTS, set_layout
from keyboards import IrKB101Responder, irkb101_frame, send_runs
from machine import key_lines, record_lines, start_recorder, wait_for_tail
from runner import CheckFailed

KEYBOARD_NAME = "keyferry serial keyboard"
TEXT = b"keyferry"
# One adapter per keyboard, told apart by the serial number that QEMU gives
# it, which udev puts in its /dev/serial/by-id name.
SERIALS = {"raw": "KFRAW", "cradle": "KFCRADLE", "irkb101": "KFIRKB"}
SETTINGS = "/etc/keyferry"
README_MARK = "<!-- the Debian system test runs this block as written -->"


def by_id(mode):
    return f"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_{SERIALS[mode]}-if00-port0"


def expected_keys(ctx, mode):
    """The bytes that type TEXT in mode, and the key events the kernel's own
    maps say they give."""
    if mode == "raw":
        # The key whose unshifted console keysym is the letter (type 11).
        letter_key = {}
        for code, plain, *_ in golden.rows(ctx.golden_dir, "console_us.txt"):
            if int(plain, 16) >> 8 == 0x0B:
                letter_key.setdefault(int(plain, 16) & 0xFF, int(code))
        return TEXT, [f"key {letter_key[c]} {v}" for c in TEXT for v in (1, 0)]
    keymap = golden.read_keymap(ctx.golden_dir)
    strokes = golden.ps2_strokes(ctx.golden_dir)
    scan = [strokes[c][0] for c in TEXT]
    payload = bytes(b for s in scan for b in (s, 0xF0, s))
    events = [f"key {keymap[s]} {v}" for s in scan for v in (1, 0)]
    return (irkb101_frame(payload) if mode == "irkb101" else payload), events


def unit_of(g, port):
    return "keyferry@" + g.ok(f"readlink -f {port}").strip().removeprefix("/dev/") + ".service"


def wait_state(g, unit, state, timeout=30):
    g.wait_until(f"[ \"$(systemctl show -p ActiveState --value {unit})\" = {state} ]", timeout)


def keyboards(g):
    """The relays' event devices now."""
    out = g.ok(f"grep -lx '{KEYBOARD_NAME}' /sys/class/input/event*/device/name || true")
    return {"/dev/input/" + p.split("/")[4] for p in out.split()}


def start_relay(ctx, mode, port=1):
    """Plugs the adapter of mode into xhci port, waits until its unit is
    active (the relay said it takes keys) and starts recording its keyboard.
    Returns (adapter, unit, recording)."""
    g = ctx.g
    before = keyboards(g)
    t0 = time.monotonic()
    adapter = g.plug(mode, serial=SERIALS[mode], port=port)
    if mode == "irkb101":
        responder = IrKB101Responder()
        adapter.listeners.append(responder)
    g.wait_until(f"test -e {by_id(mode)}")
    unit = unit_of(g, by_id(mode))
    wait_state(g, unit, "active")
    ctx.figures.append(f"{mode}: {unit} active {time.monotonic() - t0:.1f} s after the plug")
    if mode == "irkb101" and responder.answered != [0, 1, 2]:
        raise CheckFailed(f"init strings answered: {responder.answered}, expected 0, 1, 2")
    new = keyboards(g) - before
    if len(new) != 1:
        raise CheckFailed(f"{unit} is active with {len(new)} new keyboards")
    dev = new.pop()
    g.wait_until(f"test -c {dev}")  # udev makes the node after the device
    out = f"/tmp/{mode}-{port}.out"
    start_recorder(ctx, dev, out)
    return adapter, unit, out


def type_and_check(ctx, mode, adapter, out):
    wire, events = expected_keys(ctx, mode)
    adapter.send(wire)
    ctx.g.ok(f"kf-probe wait -l '{events[-1]}' {out}")
    got = [x for x in key_lines(ctx, out) if x != "gone"]
    if got != events:
        raise CheckFailed(f"{mode}: {got} for {TEXT.decode()}, expected {events}")


def relay_credentials(g, unit):
    pid = g.ok(f"systemctl show -p MainPID --value {unit}").strip()
    status = g.ok(f"cat /proc/{pid}/status")
    uid = re.search(r"^Uid:\s+(\d+)", status, re.M).group(1)
    caps = re.findall(r"^Cap(?:Inh|Prm|Eff|Bnd|Amb):\s+([0-9a-f]+)", status, re.M)
    if uid == "0" or any(int(c, 16) for c in caps):
        raise CheckFailed(f"{unit} runs as uid {uid} with capabilities {caps}")
    return f"uid {uid}, no capabilities"


def held_then(ctx, adapter, unit, out, stop, how):
    """Holds HELD's keys on a cradle, stops the relay by stop(), and checks
    that the relay itself released each once and that its unit ended
    inactive, not failed."""
    keymap = golden.read_keymap(ctx.golden_dir)
    codes = [keymap[i] for i in HELD]
    adapter.send(bytes(b for i in HELD for b in golden.index_bytes(i)))
    ctx.g.ok(f"kf-probe wait -l 'key {codes[-1]} 1' {out}")
    stop()
    ctx.g.ok(f"kf-probe wait -l gone {out}")
    fault = release_faults(record_lines(ctx, out), codes, how)
    if fault:
        raise CheckFailed(fault)
    wait_state(ctx.g, unit, "inactive")
    result = ctx.g.ok(f"systemctl show -p Result --value {unit}").strip()
    if result != "success":
        raise CheckFailed(f"{unit} ended {result!r} after {how}, not success")


def check_from_source(ctx):
    """The README's systemd steps, as written, after cmake --install on a
    stock Debian 12: the groups exist, /dev/uinput is the uinput group's,
    and the unit starts the installed relay. Then it is all taken away, for
    the package."""
    g = ctx.g
    with open(ctx.readme) as f:
        readme = f.read()
    block = re.search(re.escape(README_MARK) + r"\n```sh\n(.*?)```", readme, re.S)
    if not block:
        raise CheckFailed("the README has no marked block of systemd steps")
    steps = os.path.join(os.path.dirname(ctx.from_source), "readme-steps.sh")
    with open(steps, "w") as f:
        f.write(block.group(1))
    tree = g.share(ctx.from_source)
    g.ok(f"tar -xf {tree} -C / && bash -e {g.share(steps)}", timeout=120)
    gid = g.ok("getent group uinput | cut -d: -f3").strip()
    node = g.ok("stat -c '%G %a' /dev/uinput").strip()
    if not gid or node != "uinput 620":
        raise CheckFailed(f"group uinput {gid or 'missing'}, /dev/uinput {node}")
    g.ok("systemctl start keyferry@ttyS1", timeout=60)
    exe = g.ok("readlink /proc/$(systemctl show -p MainPID --value keyferry@ttyS1)/exe").strip()
    if exe != "/usr/local/bin/keyferry":
        raise CheckFailed(f"keyferry@ttyS1 runs {exe}")
    g.ok("systemctl stop keyferry@ttyS1")
    # Back to a stock system: the package must make all of it again itself.
    g.ok(f"cd / && tar -tf {tree} | grep -v '/$' | xargs rm -f && "
         "rm -f /etc/sysusers.d/keyferry.conf /etc/udev/rules.d/*keyferry* /etc/modules-load.d/keyferry.conf "
         "/etc/default/keyferry /etc/systemd/system/keyferry@.service && "
         "groupdel uinput && groupdel kbdsim && systemctl daemon-reload && udevadm control --reload && "
         "chgrp root /dev/uinput && chmod 600 /dev/uinput")
    return f"/usr/local/bin/keyferry, group uinput {gid}"


def check_install(ctx):
    """(a) apt installs the package from the file, offline; its groups are
    system groups, /dev/uinput is theirs at once, the unit and rules are in
    place, and lintian on the host finds nothing."""
    g = ctx.g
    lint = subprocess.run(["lintian", "--fail-on", "error,warning,info", "--info", *ctx.debs],
                          capture_output=True, text=True)
    findings = [x for x in lint.stdout.splitlines() if not x.startswith("N:")]
    if lint.returncode != 0 or findings:
        raise CheckFailed(f"lintian: {findings or lint.stderr.strip()}")
    t0 = time.monotonic()
    g.ok("apt-get install -y -q " + " ".join(g.share(d) for d in ctx.debs), timeout=300)
    ctx.figures.append(f"apt-get install took {time.monotonic() - t0:.1f} s")
    groups = g.ok("getent group uinput kbdsim | cut -d: -f3").split()
    node = g.ok("stat -c '%G %a' /dev/uinput").strip()
    if len(groups) != 2 or any(int(x) >= 1000 for x in groups) or node != "uinput 620":
        raise CheckFailed(f"groups uinput and kbdsim {groups}, /dev/uinput {node}")
    g.ok("test -d /sys/module/uinput && systemctl cat keyferry@ttyS1 >/dev/null && "
         "test -f /lib/udev/rules.d/70-keyferry-ports.rules && test -f /etc/default/keyferry")
    for mode in SERIALS:
        g.ok(f"printf 'PORT={by_id(mode)}\\nMODE=-{mode}\\n' >{SETTINGS}/{mode}.conf")
    return f"gids {' '.join(groups)}"


def check_plug_types(ctx):
    """(b) Plugging an adapter starts its relay by itself, unprivileged, and
    what is typed on it arrives as the kernel's key events: raw, cradle, and
    IrKB101 with the handshake."""
    notes = []
    for mode in SERIALS:
        adapter, unit, out = start_relay(ctx, mode)
        notes.append(f"{mode} {relay_credentials(ctx.g, unit)}")
        type_and_check(ctx, mode, adapter, out)
        adapter.unplug()
        wait_state(ctx.g, unit, "inactive")
    return "; ".join(notes)


def check_unplug_held(ctx):
    """(c) Pulling the adapter out while keys are held: the relay releases
    them and ends, its unit inactive and not failed, and nothing starts
    again while the adapter is out."""
    g = ctx.g
    adapter, unit, out = start_relay(ctx, "cradle")
    t0 = time.monotonic()
    held_then(ctx, adapter, unit, out, adapter.unplug, "unplug")
    ctx.figures.append(f"unplug: {unit} inactive {time.monotonic() - t0:.1f} s after the device_del")
    lines = g.ok(f"journalctl -q -u {unit} | wc -l").strip()
    # Showing that nothing happens takes a while: longer than the unit's
    # RestartSec, during which a restart would have come.
    time.sleep(6)
    after = g.ok(f"journalctl -q -u {unit} | wc -l; systemctl show -p ActiveState --value {unit}").split()
    if after != [lines, "inactive"]:
        raise CheckFailed(f"{unit} did something while the adapter was out: {lines} journal lines, then {after}")
    return f"{len(HELD)} keys released"


def check_replug(ctx):
    """(d) The adapter plugged again types again, in the same socket and in
    another; two adapters at once each run their own mode."""
    for port in (1, 3):
        adapter, unit, out = start_relay(ctx, "cradle", port)
        type_and_check(ctx, "cradle", adapter, out)
        adapter.unplug("close")
        wait_state(ctx.g, unit, "inactive")
    both = [(mode, *start_relay(ctx, mode, port)) for mode, port in (("raw", 1), ("cradle", 2))]
    for mode, adapter, _, out in both:
        type_and_check(ctx, mode, adapter, out)
    for _, adapter, unit, _ in both:
        adapter.unplug()
        wait_state(ctx.g, unit, "inactive")
    return ", ".join(unit for _, _, unit, _ in both)


def check_boot_uart(ctx):
    """(e) A fixed UART enabled with systemctl enable types after a reboot,
    with nobody starting it; uinput was loaded at boot. (g) Stopped while
    keys are held, it releases them."""
    g = ctx.g
    g.ok("sed -i 's/^MODE=.*/MODE=-cradle/' /etc/default/keyferry && systemctl enable keyferry@ttyS1")
    g.reboot()
    ctx.figures.append(f"reboot: system {g.state} after {g.reboot_seconds:.1f} s")
    unit = "keyferry@ttyS1.service"
    wait_state(g, unit, "active")
    hwm = g.ok(f"grep VmHWM /proc/$(systemctl show -p MainPID --value {unit})/status").split()[1]
    ctx.figures.append(f"cradle relay (no keymap): VmHWM {hwm} kB")
    node = g.ok("test -d /sys/module/uinput && stat -c '%G %a' /dev/uinput").strip()
    if node != "uinput 620":
        raise CheckFailed(f"after the reboot /dev/uinput is {node}")
    dev = keyboards(g).pop()
    start_recorder(ctx, dev, "/tmp/uart.out")
    type_and_check(ctx, "cradle", g.uart, "/tmp/uart.out")
    g.ok(": >/tmp/uart.out")
    held_then(ctx, g.uart, unit, "/tmp/uart.out", lambda: g.ok(f"systemctl stop {unit}"), "systemctl stop")
    return "typed after the reboot, keys released on stop"


def console_bytes(dump):
    """The bytes 0 to 127 that a console keymap (kf-probe consolemap -a)
    gives: Latin and letter keysyms, Enter, and the accents of the dead keys
    grave, acute, circumflex, tilde and diaeresis, which the space bar types
    bare."""
    typed = {13}
    for line in dump.splitlines():
        for sym in (int(w, 16) for w in line.split()[1:]):
            if sym >> 8 in (0, 11) and sym & 0xFF < 128:
                typed.add(sym & 0xFF)
            elif sym >> 8 == 4 and sym & 0xFF < 5:
                typed.add(ord("`'^~\""[sym & 0xFF]))
    return typed


def check_layouts(ctx):
    """Raw mode types in the system's layout: with each of LAYOUTS in
    /etc/default/keyboard and loaded into the console by console-setup, the
    relay types bytes 0 to 127 and the cursor keys, and a terminal reads
    back every byte that the console's keymap can give, the cursor keys'
    sequences, and nothing for the others, which the relay names."""
    g = ctx.g
    unit = "keyferry@ttyS1.service"
    g.ok(f"printf 'PORT=/dev/ttyS1\\nMODE=-raw\\n' >{SETTINGS}/uart.conf")
    text = bytes(range(132)) + b"!"
    notes = []
    for layout, model in LAYOUTS:
        set_layout(g, layout, model)
        typed = console_bytes(g.ok("kf-probe consolemap -a /dev/tty8"))
        expected = bytes(b for b in range(128) if b in typed) + b"\033[D\033[C\033[A\033[B!"
        since = g.ok("date +%s").strip()
        g.ok(f"systemctl restart {unit}", timeout=60)
        reader = g.start_vt_reader(8, "/tmp/vt8.out")
        send_runs(g.uart, [bytes([b]) for b in text], 300)
        got = bytes(int(x, 16) for x in wait_for_tail(ctx, "/tmp/vt8.out", ["21"], len(expected)))
        g.run(f"kill {reader}")
        if got != expected:
            at = next((n for n, (x, y) in enumerate(zip(got, expected)) if x != y), min(len(got), len(expected)))
            raise CheckFailed(f"{layout}: the terminal read {got[at:at + 8]!r} at {at}, expected {expected[at:at + 8]!r}")
        left_out = sorted(set(range(128)) - typed)
        named = g.ok(f"journalctl -q -o cat -u {unit} --since @{since} | sed -n 's/.*types character \\([0-9]*\\).*/\\1/p'")
        if sorted(map(int, named.split())) != left_out:
            raise CheckFailed(f"{layout}: the relay named {named.split()} as left out, the console lacks {left_out}")
        notes.append(f"{layout}: left out {left_out or 'none'}")
        hwm = g.ok(f"grep VmHWM /proc/$(systemctl show -p MainPID --value {unit})/status").split()[1]
        ctx.figures.append(f"raw relay in the {layout} layout: VmHWM {hwm} kB")
    g.ok("chvt 1")
    # What compiling the keymap costs at start-up: a relay that ends at the
    # missing device, with a layout (raw) and without (cradle), 5 runs each.
    cost = g.ok("TIMEFORMAT=%R; for m in '-raw -l jp' -cradle; do time (for i in 1 2 3 4 5; do "
                "keyferry -u $m -d /nonexistent /dev/null 2>/dev/null; done; true); done 2>&1").split()
    ctx.figures.append(f"start-up to the device, 5 runs: {cost[0]} s with the jp keymap, {cost[1]} s without")
    return "; ".join(notes)


def check_journal(ctx):
    """(f) After all that, the journal holds no byte of what was typed (the
    IrKB101 payload in hexadecimal, the trace), but the relay's other
    messages."""
    g = ctx.g
    journal = g.ok("journalctl -q -o cat --no-pager", timeout=60)
    payload, _ = expected_keys(ctx, "cradle")
    typed = " ".join(f"{b:02x}" for b in payload[:6])
    # The relay's DUMP lines and its trace ("code=30(1e), PRESS").
    leaks = [x for x in journal.splitlines() if re.search(r"DUMP|code=\d+\([0-9a-f]+\), |" + typed, x)]
    if leaks:
        raise CheckFailed(f"the journal holds what was typed: {leaks[:3]}")
    if "IrKB101+PS/2 initialized" not in journal:
        raise CheckFailed("the journal lacks the relay's own messages (IrKB101+PS/2 initialized)")
    return f"{len(journal.splitlines())} lines, none with a key typed"


CHECKS = [
    ("the README's systemd steps from source on a stock Debian 12", check_from_source),
    ("(a) the package installs offline with apt, lintian clean, groups and rules in place", check_install),
    ("(b) plugging an adapter starts the relay, unprivileged, and it types", check_plug_types),
    ("(c) unplugged with keys held: released, inactive not failed, no restart", check_unplug_held),
    ("(d) replugged in the same and another socket, and two adapters at once", check_replug),
    ("(e, g) a UART enabled for boot types after a reboot and releases keys on stop", check_boot_uart),
    ("raw mode types every character of the us, jp, de and fr layouts, by the console", check_layouts),
    ("(f) the journal holds no byte that was typed", check_journal),
]
