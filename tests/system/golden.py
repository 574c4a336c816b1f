"""The golden data the system test compares with, none of it from the relay:
the handheld's typing table (typing.txt), the cradle keyboard's key table
(ps2_keys.txt), the kernel's own set-2 key map (atkbd_set2.txt) and its
console keymap (console_us.txt)."""

import os


def rows(golden_dir, name):
    """The words of each line of a golden file, passing over blank lines and
    comments (lines that start with #)."""
    with open(os.path.join(golden_dir, name)) as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


def typing(golden_dir):
    """Events per character 0 to 255, each a list of "CODE+" / "CODE-"."""
    chars = {int(words[0].rstrip(":")): words[1:] for words in rows(golden_dir, "typing.txt")}
    if sorted(chars) != list(range(256)):
        raise ValueError("typing.txt: characters 0 to 255 expected")
    return chars


def typing_events(rows, text):
    return [event for b in text for event in rows[b]]


MODIFIER_MAKE = {"S": 0x12, "C": 0x14}


def ps2_strokes(golden_dir):
    """How a cradle keyboard types each character it has a key for: the
    scan code (0xe0xx behind E0) and the modifiers (a subset of "CS"), the
    first key in the table with the fewest modifiers."""
    keys = rows(golden_dir, "ps2_keys.txt")
    strokes = {}
    # Columns none, Shift, Ctrl, Ctrl+Shift of the table.
    for column, mods in ((0, ""), (1, "S"), (2, "C"), (3, "CS")):
        for words in keys:
            cell = words[1 + column]
            if cell.isdigit() and int(cell) not in strokes:
                strokes[int(cell)] = (int(words[0], 16), mods)
    return strokes


def _key_bytes(code, release):
    return ([0xE0] if code & 0xFF00 else []) + ([0xF0] if release else []) + [code & 0xFF]


def ps2_encode(strokes, text):
    """Set-2 bytes that type text on the cradle keyboard."""
    out = []
    for b in text:
        code, mods = strokes[b]
        for m in mods:
            out += _key_bytes(MODIFIER_MAKE[m], False)
        out += _key_bytes(code, False) + _key_bytes(code, True)
        for m in reversed(mods):
            out += _key_bytes(MODIFIER_MAKE[m], True)
    return bytes(out)


def index_bytes(idx):
    """The set-2 bytes of a make code whose kernel index is idx."""
    b = (idx & 0x7F) | ((idx & 0x100) >> 1)
    return [0xE0, b] if idx & 0x80 else [b]


def read_keymap(golden_dir):
    """{index: code} from atkbd_set2.txt."""
    return {int(idx, 16): int(code) for idx, code, _name in rows(golden_dir, "atkbd_set2.txt")}
