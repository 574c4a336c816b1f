// Raw mode's key translation for a Linux host's own keyboard layout: which
// key, with which Shift, AltGr or Ctrl, types each character in an XKB
// layout, worked out once at start-up from the keymap that libxkbcommon
// compiles for it, so that the host's layout gives back the character sent.
// Owns nothing after start-up: the caller keeps the table.
#pragma once

#include <string>

#include "keytrans.h"

// An XKB layout by its names, as Debian's keyboard-configuration file
// /etc/default/keyboard gives them (XKBMODEL, XKBLAYOUT, XKBVARIANT,
// XKBOPTIONS). Lists (us,ru) are kept whole: their first layout is typed.
struct keyboard_layout {
    std::string model = "pc105";
    std::string layout = "us";
    std::string variant;
    std::string options;

    // How messages name it: "jp", "us:dvorak".
    std::string name() const { return variant.empty() ? layout : layout + ":" + variant; }
};

// Where Debian keeps the system's keyboard layout.
constexpr const char keyboard_settings_file[] = "/etc/default/keyboard";

// Reads the XKB names that the file at path sets into layout, leaving the
// others as they are; returns false, changing nothing, when it cannot be
// read. The file is read, never run: NAME=value lines, the value optionally
// in quotes.
bool read_keyboard_settings(const char *path, keyboard_layout &layout);

// The layout a word of the command line names: LAYOUT or LAYOUT:VARIANT.
keyboard_layout layout_from_word(const char *word);

// Whether this relay was built with libxkbcommon and so can type in any
// layout; without it raw mode types as on a US keyboard.
extern const bool have_xkbcommon;

// Fills out with the strokes that type each character in layout: its keys
// are Linux key codes, a character that the layout cannot type has key 0.
// Printable characters take the key with the fewest modifiers on the first
// layout group (none, Shift, AltGr, Shift and AltGr), or else its dead key
// followed by the space bar; control characters are Ctrl with the key of the
// matching letter or sign; Enter, Tab, Backspace, Escape and the extended
// characters 128 to 135 come by their keysyms. Returns 0, or -1 when the
// layout is unknown or this relay has no libxkbcommon.
int layout_translation(const keyboard_layout &layout, translation &out);
