"""Timing the relay's key events against atkbd's: the keys sent, their
sending to two ports back to back, the time-stamped records read back and
the figures of the delays. Shared by the system test's latency check and by
latency-breakdown, which traces where the time goes."""

import time

import golden

KEYS = 150
GAP = 0.02  # s between two keys' bytes: the guest is idle again by then
ESC_MAKE, ESC_BREAK = [0x76], [0xF0, 0x76]


def key_items(rng, keymap, count=KEYS):
    """The set-2 bytes of count keys, each pressed and released (a key never
    follows itself), then Esc pressed and released as the end marker. Esc,
    Pause and the Korean keys, which have no break, are left out."""
    normal = sorted(i for i, c in keymap.items() if c not in (0, 255) and i not in (0x76, 0x0F7, 0x171, 0x172))
    keys = []
    while len(keys) < count:
        i = rng.choice(normal)
        if not keys or i != keys[-1]:
            keys.append(i)
    items = []
    for i in keys:
        make = golden.index_bytes(i)
        items += [make, make[:-1] + [0xF0, make[-1]]]
    return items + [ESC_MAKE, ESC_BREAK]


def send_alternating(first, second, items, gap=GAP):
    """Sends each item to both ports back to back, gap seconds apart; the
    port first gets every other make and every other break first, so that
    each order sees as many makes as breaks. Returns, for each item, whether
    first went first."""
    order = []
    t = time.monotonic()
    for n, payload in enumerate(items):
        ahead = (n // 2 + n) % 2 == 0
        order.append(ahead)
        for port in ((first, second) if ahead else (second, first)):
            port.send(bytes(payload))
        t += gap
        time.sleep(max(0.0, t - time.monotonic()))
    return order


def stamped_keys(lines):
    """The key events of a time-stamping recorder's lines (kf-probe events
    -t) as ("key CODE VALUE", seconds), Esc presses and releases left in
    front by probes taken off."""
    events = []
    for line in lines:
        if line.startswith("key "):
            key, _, stamp = line.rpartition(" ")
            events.append((key, float(stamp)))
    while events and events[0][0] in ("key 1 1", "key 1 0"):
        events.pop(0)
    return events


def median(values):
    return sorted(values)[len(values) // 2]


def summary(delays):
    """p50, p90 and max of delays in seconds, in milliseconds."""
    d = sorted(delays)
    return f"p50 {1000 * d[len(d) // 2]:.2f}, p90 {1000 * d[len(d) * 9 // 10]:.2f}, max {1000 * d[-1]:.2f} ms"
