"""The emulated kernel's own key maps, read through kf-probe: atkbd's set-2
map (EVIOCGKEYCODE) and the console's US keymap (KDGKBENT). tools/system-test
--keymap writes them into tests/golden as the system test's oracles, and the
check of the key map compares the running kernel's with the file."""

import re

EVENT_CODES = "/usr/include/linux/input-event-codes.h"


def read_kernel_keymap(ctx, dev):
    out = ctx.g.ok(f"kf-probe keymap {dev}")
    keymap = {}
    for line in out.splitlines():
        if line.strip() and not line.startswith("kf-probe:"):
            idx, code = line.split()
            keymap[int(idx)] = int(code)
    declared = [int(w) for w in ctx.g.ok(f"kf-probe keybits {dev}").split()]
    return keymap, declared


def key_names(path=EVENT_CODES):
    """Key code -> the first KEY_ name with that value."""
    names = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"#define\s+(KEY_\w+)\s+(0x[0-9a-fA-F]+|\d+)\b", line)
            if m:
                names.setdefault(int(m.group(2), 0), m.group(1))
    return names


def format_keymap(keymap, declared, kernel_package):
    names = key_names()
    mapped = {c for c in keymap.values()}
    lines = [
        "# The kernel's PS/2 scan code set 2 key map (atkbd), read from the running",
        "# kernel with EVIOCGKEYCODE for every index 0 to 511 by tools/system-test",
        "# --keymap, which rewrites this file. One line per index whose key code is",
        "# not 0: IDX CODE NAME. IDX is the kernel's index of a set-2 byte b,",
        "# (b & 0x7f) | ((b & 0x80) << 1), or-ed with 0x80 after E0 (E1 14 77,",
        "# Pause, lands at 0f7); CODE the key code; NAME its first KEY_ name in",
        "# linux/input-event-codes.h, - for none (255: the kernel ignores the code).",
    ]
    if kernel_package:
        lines.append(f"# Kernel: {kernel_package} (armhf).")
    only_declared = sorted(set(declared) - mapped)
    only_mapped = sorted(mapped - set(declared))
    if not only_declared and not only_mapped:
        lines.append("# The device declares (EVIOCGBIT EV_KEY) exactly the codes of this map.")
    else:
        lines.append("# The device declares (EVIOCGBIT EV_KEY) the codes of this map")
        if only_mapped:
            lines.append("# except " + " ".join(str(c) for c in only_mapped))
        if only_declared:
            lines.append("# and also " + " ".join(str(c) for c in only_declared))
    for idx in sorted(keymap):
        code = keymap[idx]
        lines.append(f"{idx:03x} {code} {names.get(code, '-')}")
    return "\n".join(lines) + "\n"


def write_keymap(ctx, path, kernel_package):
    dev = ctx.attach_atkbd(2)
    keymap, declared = read_kernel_keymap(ctx, dev)
    with open(path, "w") as f:
        f.write(format_keymap(keymap, declared, kernel_package))
    print(f"system-test: wrote {path}: {len(keymap)} indices mapped, {len(declared)} keys declared")


def write_consolemap(ctx, path, kernel_package):
    out = ctx.g.ok("kf-probe consolemap /dev/tty1")
    with open(path, "w") as f:
        f.write("# The kernel's default console keymap (US), read from the running kernel\n"
                "# with KDGKBENT on tty1 by tools/system-test --keymap, which rewrites this\n"
                "# file. One line per key code that types anything: CODE PLAIN SHIFT CTRL\n"
                "# SHIFTCTRL, each the keysym (type << 8 | value, hexadecimal) of that\n"
                "# modifier table (linux/keyboard.h: type 0 Latin, 2 special, 6 cursor,\n"
                "# 11 letter).\n"
                f"# Kernel: {kernel_package}.\n")
        f.write(out if out.endswith("\n") else out + "\n")
    print(f"system-test: wrote {path}: {len(out.splitlines())} keys")


# The layouts whose console keymaps the Debian system test reads: the us,
# jp (jp106, the layout most of the handheld's users have), de and fr ones.
LAYOUTS = [("us", "pc105"), ("jp", "jp106"), ("de", "pc105"), ("fr", "pc105")]


def set_layout(g, layout, model):
    """Makes layout the system's, in Debian's /etc/default/keyboard, and has
    console-setup convert it (ckbcomp) and load it into the console."""
    g.ok(f"printf 'XKBMODEL=\"{model}\"\\nXKBLAYOUT=\"{layout}\"\\nXKBVARIANT=\"\"\\nXKBOPTIONS=\"\"\\n' "
         ">/etc/default/keyboard && setupcon -k --force", timeout=120)


def write_layout_consolemaps(g, golden_dir):
    """Writes the console keymap of each of LAYOUTS, all eight tables of
    Shift, AltGr and Ctrl, as console_xkb_LAYOUT.txt."""
    release = g.ok("dpkg-query -W -f='${Version}' console-setup xkb-data | tr '\\n' ' '").strip()
    for layout, model in LAYOUTS:
        set_layout(g, layout, model)
        out = g.ok("kf-probe consolemap -a /dev/tty1")
        path = f"{golden_dir}/console_xkb_{layout}.txt"
        with open(path, "w") as f:
            f.write(f"# The console keymap that console-setup (ckbcomp) makes from the XKB layout\n"
                    f"# {layout} (model {model}) in Debian 12, read from the kernel with KDGKBENT on\n"
                    f"# tty1 by tools/debian-test --keymaps, which rewrites this file. One line\n"
                    f"# per key code that types anything: CODE and the keysym (type << 8 | value,\n"
                    f"# hexadecimal; linux/keyboard.h) of each table: plain, Shift, AltGr,\n"
                    f"# Shift+AltGr, Ctrl, Ctrl+Shift, Ctrl+AltGr, Ctrl+Shift+AltGr.\n"
                    f"# console-setup and xkb-data: {release}.\n")
            f.write(out if out.endswith("\n") else out + "\n")
        print(f"debian-test: wrote {path}: {len(out.splitlines())} keys")
