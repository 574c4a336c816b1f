#include "xkbkeys.h"

#include <cstdio>
#include <cstring>

#include "extchars.h"
#include "ps2event.h"

namespace {

// The text between the first and the last character that is not a blank,
// with one pair of quotes around it taken off.
std::string unquote(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    std::string value = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The names of keyboard-configuration's settings, and where each goes.
struct xkb_setting {
    const char *name;
    std::string keyboard_layout::*field;
};
const xkb_setting xkb_settings[] = {{"XKBMODEL", &keyboard_layout::model},
                                    {"XKBLAYOUT", &keyboard_layout::layout},
                                    {"XKBVARIANT", &keyboard_layout::variant},
                                    {"XKBOPTIONS", &keyboard_layout::options}};

} // namespace

bool read_keyboard_settings(const char *path, keyboard_layout &layout)
{
    FILE *file = std::fopen(path, "re");
    if (file == nullptr)
        return false;
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::string text = unquote(line);
        const size_t equals = text.find('=');
        for (const xkb_setting &x : xkb_settings)
            if (equals == std::strlen(x.name) && text.compare(0, equals, x.name) == 0)
                layout.*x.field = unquote(text.substr(equals + 1));
    }
    std::fclose(file);
    return true;
}

keyboard_layout layout_from_word(const char *word)
{
    keyboard_layout layout;
    const char *colon = std::strchr(word, ':');
    layout.layout = colon ? std::string(word, colon) : std::string(word);
    layout.variant = colon ? std::string(colon + 1) : std::string();
    return layout;
}

#ifdef KEYFERRY_WITH_XKBCOMMON

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

const bool have_xkbcommon = true;

namespace {

// XKB numbers keys as the kernel does, plus 8.
constexpr xkb_keycode_t evdev_offset = 8;

// The keysyms that type the characters that are keys of their own.
struct keysym_char {
    xkb_keysym_t sym;
    int ch;
};
constexpr keysym_char own_keys[] = {
    {XKB_KEY_Tab, '\t'},        {XKB_KEY_Return, '\r'},
    {XKB_KEY_Escape, 27},       {XKB_KEY_BackSpace, 127},
    {XKB_KEY_Left, EXT_LEFT},   {XKB_KEY_Right, EXT_RIGHT},
    {XKB_KEY_Up, EXT_UP},       {XKB_KEY_Down, EXT_DOWN},
    {XKB_KEY_Home, EXT_HOME},   {XKB_KEY_Henkan_Mode, EXT_KANJI},
    {XKB_KEY_Print, EXT_PRTSC}, {XKB_KEY_End, EXT_END},
};

// The dead keys whose accent, followed by the space bar, is an ASCII
// character: so the console and the desktops' compose tables type it.
constexpr keysym_char dead_keys[] = {
    {XKB_KEY_dead_grave, '`'}, {XKB_KEY_dead_acute, '\''},    {XKB_KEY_dead_circumflex, '^'},
    {XKB_KEY_dead_tilde, '~'}, {XKB_KEY_dead_diaeresis, '"'},
};

// A stroke found in the keymap, in XKB key codes, with its modifier count
// and its rank: first a key of the main block, then one of the keypad, last
// one that no PC keyboard has (the keypad types '+' and '*' without Shift,
// and XKB gives '(' to a key of its own, but few look for them there, and
// the console's keypad keys type digits or move the cursor as Num Lock
// says); within each, the fewer modifiers the better.
struct found_stroke {
    xkb_keycode_t key = 0, outer = 0, inner = 0;
    int modifiers = 0;
    int rank = 9; // worse than any stroke: not found yet

    // Keeps s if it ranks before what was found so far.
    void offer(const found_stroke &s)
    {
        if (s.rank < rank)
            *this = s;
    }
    bool found() const { return key != 0; }
};

// How far from the main block key is: 0 on it, 3 on the keypad (whose keys
// give keypad keysyms at their first level, KP_Home to KP_Equal), 6 for a
// key that the kernel's AT keyboard driver never reports.
int remoteness(xkb_keymap *keymap, xkb_keycode_t key)
{
    static unsigned char on_pc_keyboard[ps2event_max_key + 1];
    if (!on_pc_keyboard[KEY_A])
        ps2event_declare(on_pc_keyboard);
    if (!on_pc_keyboard[key - evdev_offset])
        return 6;
    const xkb_keysym_t *syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    return count >= 1 && syms[0] >= XKB_KEY_KP_Space && syms[0] <= XKB_KEY_KP_Equal ? 3 : 0;
}

// The key that gives sym at its first level, in the first group; 0 when no
// key does. Of several, the last in key code order: XKB's rules put a
// virtual key for the level-3 chooser (<LVL3>, the kernel's code 84) before
// the physical ones (Right Alt), and no keyboard sends it.
xkb_keycode_t modifier_key(xkb_keymap *keymap, xkb_keysym_t sym)
{
    xkb_keycode_t key = 0;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap); ++k) {
        const xkb_keysym_t *syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms) == 1 && syms[0] == sym)
            key = k;
    }
    return key;
}

// What each key gives with the modifier keys of each combination held, the
// combinations in the order of preference: none, Shift, AltGr, both.
struct keymap_search {
    found_stroke printable[128]; // by character
    found_stroke dead[128];      // by the character its dead key gives

    void run(xkb_keymap *keymap)
    {
        const xkb_keycode_t shift = modifier_key(keymap, XKB_KEY_Shift_L);
        const xkb_keycode_t level3 = modifier_key(keymap, XKB_KEY_ISO_Level3_Shift);
        const found_stroke combinations[] = {
            {0, 0, 0, 0, 0}, {0, shift, 0, 1, 0}, {0, level3, 0, 1, 0}, {0, shift, level3, 2, 0}};
        for (const found_stroke &held : combinations) {
            if ((held.modifiers >= 1 && held.outer == 0) || (held.modifiers == 2 && held.inner == 0))
                continue; // the layout has no key for that level
            xkb_state *state = xkb_state_new(keymap);
            if (state == nullptr)
                continue;
            for (xkb_keycode_t mod : {held.outer, held.inner})
                if (mod != 0)
                    xkb_state_update_key(state, mod, XKB_KEY_DOWN);
            for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap); ++k)
                if (k != shift && k != level3 && k > evdev_offset && k - evdev_offset <= 255)
                    take(xkb_state_key_get_one_sym(state, k),
                         {k, held.outer, held.inner, held.modifiers, held.modifiers + remoteness(keymap, k)});
            xkb_state_unref(state);
        }
    }

    void take(xkb_keysym_t sym, const found_stroke &stroke)
    {
        const uint32_t ch = xkb_keysym_to_utf32(sym);
        if (ch >= ' ' && ch < 127)
            printable[ch].offer(stroke);
        for (const keysym_char &d : dead_keys)
            if (sym == d.sym)
                dead[d.ch].offer(stroke);
    }
};

unsigned char linux_code(xkb_keycode_t key)
{
    return key ? static_cast<unsigned char>(key - evdev_offset) : 0;
}

keystroke to_keystroke(const found_stroke &s)
{
    return {linux_code(s.key), linux_code(s.outer), linux_code(s.inner)};
}

// Control character code: Ctrl with the stroke of a character whose low
// five bits are code: the letter (Ctrl+Z is the key that types z), else
// the sign (@, [, \, ], ^, _), or for 0 the space bar. Ctrl and one more
// modifier at the most: a stroke holds two.
keystroke control_stroke(const keymap_search &search, int code, xkb_keycode_t ctrl)
{
    found_stroke best;
    for (int ch : {code | 0x60, code | 0x40, code == 0 ? ' ' : -1})
        if (ch > 0 && ch < 127 && search.printable[ch].modifiers <= 1)
            best.offer(search.printable[ch]);
    if (!best.found() || ctrl == 0)
        return {};
    return {linux_code(best.key), linux_code(ctrl), linux_code(best.outer)};
}

void fill(xkb_keymap *keymap, translation &out)
{
    static keymap_search search; // large: kept off the stack
    search = keymap_search{};
    search.run(keymap);
    out = translation{};
    for (int ch = ' '; ch < 127; ++ch)
        out[ch] = to_keystroke(search.printable[ch]);
    const keystroke space = search.printable[int{' '}].modifiers == 0 ? out[' '] : keystroke{};
    for (const keysym_char &d : dead_keys) {
        if (out[d.ch].key == 0 && search.dead[d.ch].found() && space.key != 0) {
            out[d.ch] = to_keystroke(search.dead[d.ch]);
            out[d.ch].then = space.key;
        }
    }
    xkb_state *state = xkb_state_new(keymap);
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); state && k <= xkb_keymap_max_keycode(keymap); ++k)
        for (const keysym_char &own : own_keys)
            if (out[own.ch].key == 0 && k - evdev_offset <= 255 &&
                xkb_state_key_get_one_sym(state, k) == own.sym)
                out[own.ch] = {linux_code(k)};
    xkb_state_unref(state);
    const xkb_keycode_t ctrl = modifier_key(keymap, XKB_KEY_Control_L);
    for (int code = 0; code < ' '; ++code)
        if (out[code].key == 0)
            out[code] = control_stroke(search, code, ctrl);
}

} // namespace

int layout_translation(const keyboard_layout &layout, translation &out)
{
    // Only the names given count: not the XKB_DEFAULT_* environment.
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr)
        return -1;
    // An unknown layout is the caller's one message, not libxkbcommon's many.
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names names{"evdev", layout.model.c_str(), layout.layout.c_str(), layout.variant.c_str(),
                               layout.options.c_str()};
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap != nullptr)
        fill(keymap, out);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keymap != nullptr ? 0 : -1;
}

#else

const bool have_xkbcommon = false;

int layout_translation(const keyboard_layout &, translation &) { return -1; }

#endif
