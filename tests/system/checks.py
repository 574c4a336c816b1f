"""The checks run in the guest. Each is a function that raises CheckFailed
(or GuestError) on failure."""

import random
from functools import partial

import golden
import latency
from keyboards import MODES, Session, play, send_runs
from kernel_maps import read_kernel_keymap
from machine import (RELAY_PORT, STOPS, CheckFailed, guest_lines, key_lines, poll_guest, probe_until, record_lines,
                     start_console_reader, start_recorder, start_relay, start_uinput_relay, stop_relay,
                     strip_probes, sync_kbdsim, timed_record, wait_for_tail)
from runner import run_checks


# --- The kernel's key map ------------------------------------------------

def check_keymap(ctx):
    """The running kernel's set-2 map is the golden one."""
    dev = ctx.attach_atkbd(2)
    keymap, _ = read_kernel_keymap(ctx, dev)
    want = golden.read_keymap(ctx.golden_dir)
    if keymap != want:
        diff = [f"{i:03x}: kernel {keymap.get(i)}, golden {want.get(i)}"
                for i in sorted(set(keymap) | set(want)) if keymap.get(i) != want.get(i)]
        raise CheckFailed("the kernel's key map differs from atkbd_set2.txt (tools/system-test --keymap "
                          "rewrites it): " + "; ".join(diff[:8]))
    ctx.keymap = keymap
    return f"{len(keymap)} indices"


# --- Talking to the relay and the kernel --------------------------------

RAW_FLAGS = ["-parenb", "cs8", "-icanon", "-isig", "-iexten", "-echo", "-icrnl", "-inlcr",
             "-igncr", "-istrip", "-ixon", "-opost"]


def check_port_settings(ctx, mode):
    settings = ctx.g.ok(f"stty -F {RELAY_PORT} -a")
    words = settings.replace(";", " ").split()
    if f"speed {mode.speed} baud" not in settings:
        raise CheckFailed(f"the port does not run at {mode.speed} bps: {settings!r}")
    missing = [f for f in RAW_FLAGS if f not in words]
    if missing:
        raise CheckFailed(f"the port is not raw while the relay runs (no {' '.join(missing)}): {settings!r}")


# --- Check (a): the relay types on the simulator device -----------------

PROBE = b"p"
FENCE = b"!"


def relay_types(ctx, mode_name, stops):
    """Runs the relay once per way of stopping it. The first run types every
    character the keyboard has and checks the events against typing.txt,
    the port's settings while it runs and a second relay on the same port;
    every run checks the exit and the restored settings."""
    mode = MODES[mode_name]
    g = ctx.g
    # Every character the mode's keyboard can send: all bytes for raw.
    text = bytes(range(256)) if mode.name == "raw" else bytes(sorted(ctx.strokes))
    expected = golden.typing_events(ctx.typing, text)
    probe = golden.typing_events(ctx.typing, PROBE)
    fence = golden.typing_events(ctx.typing, FENCE)
    for run, how in enumerate(stops):
        g.ok("kill $kbdsim 2>/dev/null; rm -f /tmp/kbdsim /tmp/kbd.out; kbdsim=$(kf-probe kbdsim /tmp/kbdsim /tmp/kbd.out)")
        before = start_relay(ctx, mode)
        try:
            sync_kbdsim(ctx, mode.wire(ctx, PROBE))
            if run == 0:
                check_port_settings(ctx, mode)
                st, out = g.run(f": >/tmp/kbdsim2; keyferry -d /tmp/kbdsim2 {RELAY_PORT} </dev/null")
                want = f"keyferry: {RELAY_PORT}: in use by another relay"
                if st != 1 or want not in out:
                    raise CheckFailed(f"a second relay on the port gave {st}, {out.strip()!r}")
                send_runs(g.ports[1], mode.wire(ctx, text), 3 * mode.speed / 10)
            send_runs(g.ports[1], mode.wire(ctx, FENCE), 10000)
            lines = wait_for_tail(ctx, "/tmp/kbd.out", fence,
                                  (len(expected) if run == 0 else 0) + len(probe) + len(fence))
            body = lines[:len(lines) - len(fence)]
            want = expected if run == 0 else []
            copies, rest = divmod(len(body) - len(want), len(probe))
            if rest or copies < 1 or body != probe * copies + want:
                at = next((k for k, (a, b) in enumerate(zip(body[len(probe) * max(copies, 0):], want))
                           if a != b), None)
                raise CheckFailed(f"{mode_name}: the device got {len(body)} events for {len(want)} expected "
                                  f"after {max(copies, 0)} probes; first difference at event {at}")
        except BaseException:
            g.run("kill -KILL $relay; wait $relay")
            raise
        stop_relay(ctx, how, before)
        if run == 0:
            ctx.figures.append(f"{mode_name}: {len(expected)} events for {len(text)} characters "
                               "matched typing.txt")
    g.ok("kill $kbdsim")
    return f"{len(expected)} events; stopped by {', '.join(stops)}"


def check_not_a_terminal(ctx):
    """A regular file and /dev/null are refused, and the file stays empty."""
    g = ctx.g
    g.ok(": >/tmp/kbdsim2; : >/tmp/notatty")
    for path in ("/tmp/notatty", "/dev/null"):
        st, out = g.run(f"keyferry -d /tmp/kbdsim2 {path} </dev/null")
        want = f"keyferry: {path}: not a terminal"
        if st != 1 or want not in out:
            raise CheckFailed(f"{path}: status {st}, {out.strip()!r}; expected 1 and '{want}'")
    if g.ok("wc -c </tmp/notatty").strip() != "0":
        raise CheckFailed("the relay wrote to the regular file it refused")


# --- The time limits, with the wall clock stepped -----------------------

DAY = 86400


def check_limits_across_clock_steps(ctx):
    """Two relays in -irkb101 mode at once: one on ttyAMA1, where nobody
    answers, whose handshake must give up 5 to 7 s after its start, and one
    on a pseudo-terminal whose output is stopped, whose first byte's write
    must give up 15 to 17 s after its start. Both hold while the wall clock
    is stepped three days forward (first run) or back (second run) once
    they have sent their first init string."""
    g = ctx.g
    g.ports[1].listeners.clear()
    g.ok(f"stty -F {RELAY_PORT} sane 38400; : >/tmp/clockdev")
    relay = "keyferry -irkb101 -d /tmp/clockdev"
    # What: (kf-probe's options and record, the port, the limits in s).
    runs = {"handshake": ("/tmp/hs.out", RELAY_PORT, 5, 7), "ttyputc": ("-p /tmp/put.out", "", 15, 17)}
    outs = "/tmp/hs.out /tmp/put.out"
    notes = []
    for step in (3 * DAY, -3 * DAY):
        pids = [g.ok(f"kf-probe timed {out} {relay} {port}").strip() for out, port, _, _ in runs.values()]
        try:
            poll_guest(ctx, f"[ $(grep -l '^[0-9.]* sending init string #0$' {outs} | wc -l) = 2 ]", 20,
                       "the relays sent no init string")
            g.ok(f"date -s @$(( $(date +%s) + {step} )) >/dev/null")
            try:
                poll_guest(ctx, f"[ $(grep -l '^[0-9.]* exit ' {outs} | wc -l) = 2 ]", 25,
                           f"with the clock stepped {step // DAY:+d} days, a relay did not end")
            finally:
                g.ok(f"date -s @$(( $(date +%s) - {step} )) >/dev/null")
        finally:
            g.run(f"kill {' '.join(pids)} 2>/dev/null")
        for what, (out, _, low, high) in runs.items():
            record = timed_record(ctx, out.split()[-1])
            lines = [line for _, line in record]
            end = next((t for t, line in record if line == "ttyputc(): timeout"), record[-1][0])
            gave_up = (("ttyputc(): timeout" in lines) == (what == "ttyputc") and lines[-1] == "exit 1"
                       and "keyferry: can't initialize IrKB101+PS/2 keyboard (-2)" in lines)
            if not gave_up or not low <= end <= high:
                raise CheckFailed(f"{what}, clock stepped {step // DAY:+d} days: {record}; expected to give "
                                  f"up {low} to {high} s after its start, with status 1")
            notes.append(f"{what} {step // DAY:+d} days {end:.2f} s")
    ctx.figures.append("time limits with the wall clock stepped: " + ", ".join(notes))
    return f"{len(notes)} relays gave up in time"


# --- The kernel's side: atkbd, the console, random sessions -------------

ESC_MAKE = [0x76]
ESC_BREAK = [0xF0, 0x76]


# Keys 128 to 135 of raw mode and the set-2 make codes of the keys they are.
CURSOR_KEYS = [(128, [0xE0, 0x6B]), (129, [0xE0, 0x74]), (130, [0xE0, 0x75]), (131, [0xE0, 0x72]),
               (132, [0xE0, 0x6C]), (133, [0x64]), (134, [0xE0, 0x7C]), (135, [0xE0, 0x69])]
Z_MAKE, Z_BREAK = [0x1A], [0xF0, 0x1A]  # Z, the fence of the console reader


def check_console_keys(ctx):
    """The console's own bytes for the keys 128 to 135 of raw mode, typed on
    atkbd: the oracle of the raw relay's cursor keys on the console."""
    ctx.attach_atkbd(2)
    g = ctx.g
    pid = start_console_reader(ctx)
    ctx.console_keys = {}
    for ch, make in CURSOR_KEYS:
        g.ok(": >/tmp/tty1.out")
        brk = make[:-1] + [0xF0, make[-1]]
        for chunk in (make, brk, Z_MAKE, Z_BREAK):
            g.ports[2].send(bytes(chunk))
        g.ok("kf-probe wait -l 7a /tmp/tty1.out")
        got = [int(x, 16) for x in guest_lines(ctx, "/tmp/tty1.out")]
        if got[-1:] != [0x7A]:
            raise CheckFailed(f"console: key {ch} gave {got}, not ending with z")
        ctx.console_keys[ch] = bytes(got[:-1])
    g.ok(f"kill {pid}")
    ctx.figures.append("console bytes of keys 128-135: " +
                       ", ".join(f"{ch}={seq.hex() or '-'}" for ch, seq in ctx.console_keys.items()))
    for ch in (128, 129, 130, 131):
        if not ctx.console_keys[ch]:
            raise CheckFailed(f"the console gives nothing for key {ch}")
    return None


def differential(ctx, side, sessions, label):
    """Plays each session to atkbd on ttyAMA2 and to side (port number, its
    event device, the function that wraps set-2 bytes for it), and compares
    the two devices' key events. Returns the number of events compared and
    how many of them were repeats."""
    g = ctx.g
    port_n, dev_b, wire_b, probe = side
    dev_a = ctx.attach_atkbd(2)
    compared = repeats = 0
    for k, session in enumerate(sessions):
        pid_a = start_recorder(ctx, dev_a, "/tmp/evA.out")
        pid_b = start_recorder(ctx, dev_b, "/tmp/evB.out")
        if probe:
            probe_until(ctx, port_n, wire_b(ESC_MAKE) + wire_b(ESC_BREAK), "-l 'key 1 0' /tmp/evB.out",
                        f"{label}: the relay typed nothing")
        play(session.items + [(session.items[-1][0] + 0.02, ESC_MAKE + ESC_BREAK)],
             [(g.ports[2], bytes), (g.ports[port_n], wire_b)])
        # atkbd's side has nothing but the session and its end marker; the
        # other side may have probes in front, so its end is the marker at
        # least as many lines down.
        g.ok("kf-probe wait -t 20000 -l 'key 1 0' /tmp/evA.out", timeout=30)
        a = key_lines(ctx, "/tmp/evA.out")
        wait_for_tail(ctx, "/tmp/evB.out", ["key 1 1", "key 1 0"], len(a))
        g.ok(f"kill {pid_a} {pid_b}")
        a = key_lines(ctx, "/tmp/evA.out")
        b = strip_probes(key_lines(ctx, "/tmp/evB.out"))
        if a != b:
            at = next((n for n, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            raise CheckFailed(f"{label}, session {k} (seed {ctx.seed}): atkbd reported {len(a)} events, "
                              f"the other side {len(b)}; first difference at event {at}: atkbd "
                              f"{a[at:at + 3]}, other {b[at:at + 3]}; bytes around it in the session log")
        compared += len(a)
        repeats += sum(x.endswith(" 2") for x in a)
    return compared, repeats


def sessions_for(ctx, label, count, actions):
    rng = random.Random(f"{ctx.seed}:{label}")
    keymap = golden.read_keymap(ctx.golden_dir)
    return [Session(rng, keymap, actions) for _ in range(count)]


def check_differential_self(ctx):
    """The comparison itself, with atkbd on both sides (ttyAMA2 and
    ttyAMA3): the same sessions must give the same events, and a session
    with one byte changed on one side must not."""
    dev3 = ctx.attach_atkbd(3)
    sessions = sessions_for(ctx, "self", 2, 150)
    # Probes on the second side, as on a relay's: atkbd answers the first.
    side = (3, dev3, bytes, True)
    compared, _ = differential(ctx, side, sessions, "atkbd against atkbd")
    # A side that turns one key into another must be caught.
    def swap_a_for_s(payload):
        return bytes(0x1B if b == 0x1C else b for b in payload)
    probe_session = Session(random.Random(0), {0x1C: 30, 0x1B: 31}, 6)
    try:
        differential(ctx, (3, dev3, swap_a_for_s, False), [probe_session], "planted fault")
    except CheckFailed:
        pass
    else:
        raise CheckFailed("a side that types S for A went unnoticed")
    ctx.figures.append(f"differential self-check: {compared} events compared, atkbd against atkbd")
    return f"{compared} events"


# --- The relay's uinput mode --------------------------------------------

def check_uinput_raw_console(ctx):
    """(b) Raw mode on uinput: bytes 0 to 127 come back from the console on
    tty1 as themselves, keys 128 to 135 as the console gives them for the
    same keys on atkbd."""
    g = ctx.g
    if not hasattr(ctx, "console_keys"):
        check_console_keys(ctx)
    _, before = start_uinput_relay(ctx, MODES["raw"])
    pid = start_console_reader(ctx)
    try:
        probe_until(ctx, 1, b"z", "-l 7a /tmp/tty1.out", "nothing came from the console")
        g.ok(": >/tmp/tty1.out")
        text = bytes(range(136)) + b"!"
        expected = bytes(range(128)) + b"".join(ctx.console_keys[ch] for ch in range(128, 136)) + b"!"
        send_runs(g.ports[1], [bytes([b]) for b in text], 3 * 960)
        lines = wait_for_tail(ctx, "/tmp/tty1.out", ["21"], len(expected))
        got = bytes(int(x, 16) for x in lines)
        # Probes still on their way when the reader was emptied come first.
        while got.startswith(b"z") and len(got) > len(expected):
            got = got[1:]
        if got != expected:
            at = next((n for n, (x, y) in enumerate(zip(got, expected)) if x != y), min(len(got), len(expected)))
            raise CheckFailed(f"console bytes differ at {at}: got {got[at:at + 8].hex()}, "
                              f"expected {expected[at:at + 8].hex()}")
    finally:
        g.run(f"kill {pid}")
    stop_relay(ctx, "SIGTERM", before)
    ctx.figures.append(f"uinput raw: {len(expected)} console bytes compared")
    return f"{len(expected)} bytes"


def uinput_differential(ctx, mode_name):
    """(c) The relay's uinput mode against atkbd, session for session."""
    mode = MODES[mode_name]
    dev, before = start_uinput_relay(ctx, mode)
    try:
        sessions = sessions_for(ctx, mode_name, 3, 150)
        compared, repeats = differential(ctx, (1, dev, mode.wire_ps2, True), sessions, f"uinput {mode_name}")
    except BaseException:
        ctx.g.run("kill -KILL $relay; wait $relay")
        raise
    stop_relay(ctx, "SIGTERM", before)
    ctx.figures.append(f"uinput {mode_name}: {compared} events compared with atkbd, {repeats} of them repeats, "
                       f"for {sum(s.at_once for s in sessions)} makes of held keys sent at once "
                       f"({sum(s.last_at_once for s in sessions)} of the key pressed last) and "
                       f"{sum(s.delayed for s in sessions)} after the delay")
    return f"{compared} events"


def check_uinput_latency(ctx):
    """The relay's uinput cradle mode on ttyAMA1 against atkbd on ttyAMA2,
    both at 4800 bps: each key's make, then its break, go to both ports
    back to back, the port that gets them first alternating, and each of
    the relay's events is timed against atkbd's by the kernel's own time
    stamps. Fails when the two do not report the same events; the delays
    are figures, held only to a bound that a relay that waits out its
    select time-out cannot keep."""
    g = ctx.g
    dev_a = ctx.attach_atkbd(2)
    attached = g.ok("cat /tmp/attach2.log")
    if "attached at 4800 bps" not in attached:
        raise CheckFailed(f"atkbd's port is not at 4800 bps: {attached!r}")
    mode = MODES["cradle"]
    dev_b, before = start_uinput_relay(ctx, mode)
    pids = []
    try:
        check_port_settings(ctx, mode)
        items = latency.key_items(random.Random(f"{ctx.seed}:latency"), golden.read_keymap(ctx.golden_dir))
        pids = [start_recorder(ctx, dev, path, stamps=True)
                for dev, path in ((dev_a, "/tmp/latA.out"), (dev_b, "/tmp/latB.out"))]
        probe_until(ctx, 1, bytes(ESC_MAKE + ESC_BREAK), "/tmp/latB.out 4", "the relay typed nothing")
        g.ok(": >/tmp/latB.out")
        relay_first = latency.send_alternating(g.ports[1], g.ports[2], items)
        records = []
        for path in ("/tmp/latA.out", "/tmp/latB.out"):
            # A key line and a report's end for each event.
            st = g.run(f"kf-probe wait -t 30000 {path} {2 * len(items)}", timeout=40)[0]
            records.append(latency.stamped_keys(record_lines(ctx, path)))
            if st != 0:
                raise CheckFailed(f"{path}: {len(records[-1])} events for {len(items)} sent")
        a, b = records
        if [k for k, _ in a] != [k for k, _ in b]:
            at = next((n for n, (x, y) in enumerate(zip(a, b)) if x[0] != y[0]), min(len(a), len(b)))
            raise CheckFailed(f"event {at} differs: atkbd {a[at:at + 2]}, relay {b[at:at + 2]}")
    except BaseException:
        g.run("kill -KILL $relay; wait $relay")
        raise
    finally:
        if pids:
            g.run(f"kill {' '.join(pids)}")
    stop_relay(ctx, "SIGTERM", before)
    delays = [y[1] - x[1] for x, y in zip(a, b)][:-2]  # the end marker left out
    ctx.figures.append(
        f"uinput cradle latency, relay after atkbd over {len(delays)} events: {latency.summary(delays)}; "
        f"relay's port first {latency.summary([d for d, f in zip(delays, relay_first) if f])}; "
        f"atkbd's first {latency.summary([d for d, f in zip(delays, relay_first) if not f])}")
    if latency.median(delays) > 0.02:
        raise CheckFailed(f"the relay's events follow atkbd's by {latency.summary(delays)}")
    return latency.summary(delays)


# Keys held for the release checks: Shift, A, Up (E0), right Ctrl (E0), Alt.
HELD = [0x012, 0x01C, 0x0F5, 0x094, 0x011]


def release_faults(lines, codes, how):
    """What is wrong with a record (reports' ends included) of keys codes
    pressed and then released by how: every key released once by the
    device itself, and nothing else. The kernel releases the keys a device
    leaves down when it goes away, in a report of its own that ends with
    SYN_REPORT 1: those releases do not count. None when nothing is wrong."""
    reports, report = [], []
    for x in lines:
        if x.startswith("sync "):
            reports.append((report, x))
            report = []
        elif x != "gone":
            report.append(x)
    own = [k for r, end in reports if end == "sync 0" for k in r]
    own = strip_probes(own)
    presses = [f"key {c} 1" for c in codes]
    if own[:len(presses)] != presses:
        return f"the held keys' presses: {own[:len(presses)]}, expected {presses}"
    rest = own[len(presses):]
    released = [x for x in rest if how != "AA" or x not in ("key 1 1", "key 1 0")]
    if sorted(released) != sorted(f"key {c} 0" for c in codes):
        return (f"after {how} the device reported {rest}, the kernel {[r for r, e in reports if e != 'sync 0']}; "
                f"expected one release of each of {codes} from the device")
    return None


def check_release_oracle(ctx):
    """The record of keys left down tells a device that released them before
    going away from one that left them to the kernel."""
    g = ctx.g
    codes = [42, 30, 103]
    outcome = {}
    for flag in ("-r", ""):
        name = f"kf-probe held{flag}"
        pid = g.ok(f"kf-probe uinput-hold {flag} '{name}' {' '.join(map(str, codes))}").strip()
        dev = g.ok(f"kf-probe find -t 5000 '{name}'").strip()
        rec = start_recorder(ctx, dev, "/tmp/hold.out")
        g.ok(f"kill -USR1 {pid}")
        g.ok(f"kf-probe wait -l 'key {codes[-1]} 1' /tmp/hold.out")
        g.ok(f"kill -TERM {pid}")
        g.ok("kf-probe wait -l gone /tmp/hold.out")
        g.run(f"kill {rec}")
        lines = record_lines(ctx, "/tmp/hold.out")
        outcome[flag] = (release_faults(lines, codes, "SIGTERM"), lines)
    if outcome["-r"][0] is not None:
        raise CheckFailed(f"a device that released its keys was taken for one that did not: {outcome['-r']}")
    if outcome[""][0] is None:
        raise CheckFailed(f"a device that left its keys down was taken for one that released them: "
                          f"{outcome['']}")
    ctx.figures.append(f"kernel: a uinput device removed with keys down gives the reader {outcome[''][1]}")
    return None


def held_keys_released(ctx, how):
    """(d) Keys held when the relay ends (how: a STOPS entry, or "AA": the
    keyboard's self-test byte, after which the relay goes on) are released,
    each once, by the relay itself."""
    g = ctx.g
    mode = MODES["cradle"]
    keymap = golden.read_keymap(ctx.golden_dir)
    dev, before = start_uinput_relay(ctx, mode)
    pid = start_recorder(ctx, dev, "/tmp/held.out")
    codes = [keymap[i] for i in HELD]
    try:
        probe_until(ctx, 1, bytes(ESC_MAKE + ESC_BREAK), "-l 'key 1 0' /tmp/held.out", "the relay typed nothing")
        for idx in HELD:
            g.ports[1].send(bytes(golden.index_bytes(idx)))
        g.ok(f"kf-probe wait -l 'key {codes[-1]} 1' /tmp/held.out")
        if how == "AA":
            # A keyboard that has just sent AA may miss what follows it
            # (atkbd does): the end marker goes again until it shows.
            pressed = len(guest_lines(ctx, "/tmp/held.out"))
            g.ports[1].send(b"\xaa")
            probe_until(ctx, 1, bytes(ESC_MAKE + ESC_BREAK), f"/tmp/held.out {pressed + 2}",
                        "no end marker after AA",
                        lambda: key_lines(ctx, "/tmp/held.out")[-2:] == ["key 1 1", "key 1 0"])
        else:
            command, _ = STOPS[how]
            g.ok(command)
            g.run("wait $relay")
            g.ok("kf-probe wait -l gone /tmp/held.out")
    except BaseException:
        g.run("kill -KILL $relay; wait $relay")
        raise
    finally:
        g.run(f"kill {pid}")
    fault = release_faults(record_lines(ctx, "/tmp/held.out"), codes, how)
    if fault:
        if how == "AA":
            g.run("kill -KILL $relay; wait $relay")
        raise CheckFailed(fault)
    if how == "AA":
        stop_relay(ctx, "SIGTERM", before)
    return f"{len(codes)} keys"


CHECKS = [
    ("kernel set-2 key map matches tests/golden/atkbd_set2.txt", check_keymap),
    ("raw relay types every byte on the device over ttyAMA1",
     partial(relay_types, mode_name="raw", stops=["SIGTERM", "SIGHUP", "hang-up"])),
    ("cradle relay types every key of the cradle over ttyAMA1",
     partial(relay_types, mode_name="cradle", stops=["SIGHUP", "hang-up", "SIGTERM"])),
    ("IrKB101 relay answers the handshake and types every key",
     partial(relay_types, mode_name="irkb101", stops=["hang-up", "SIGTERM", "SIGHUP"])),
    ("IrKB101 relay without handshake types every key",
     partial(relay_types, mode_name="IrKB101", stops=["SIGTERM"])),
    ("relay refuses a port that is not a terminal", check_not_a_terminal),
    ("IrKB101 handshake and ttyputc limits hold with the wall clock stepped by days",
     check_limits_across_clock_steps),
    ("kernel: the console's bytes for keys 128-135 (raw uinput oracle)", check_console_keys),
    ("kernel: random sessions give the same events on two atkbd ports", check_differential_self),
    ("kernel: a record tells keys released by a device from keys left down", check_release_oracle),
    ("uinput raw: every byte 0-135 comes back from the console", check_uinput_raw_console),
    ("uinput cradle: the same events as atkbd over random sessions",
     partial(uinput_differential, mode_name="cradle")),
    ("uinput IrKB101: the same events as atkbd over random sessions",
     partial(uinput_differential, mode_name="irkb101")),
    ("uinput IrKB101 without handshake: the same events as atkbd",
     partial(uinput_differential, mode_name="IrKB101")),
    ("uinput cradle: latency against atkbd, key for key", check_uinput_latency),
    ("uinput: keys held at SIGTERM are released", partial(held_keys_released, how="SIGTERM")),
    ("uinput: keys held at SIGHUP are released", partial(held_keys_released, how="SIGHUP")),
    ("uinput: keys held at a hang-up are released", partial(held_keys_released, how="hang-up")),
    ("uinput: AA releases the keys held", partial(held_keys_released, how="AA")),
]


def run_all(ctx, only=None):
    return run_checks(CHECKS, ctx, only)
