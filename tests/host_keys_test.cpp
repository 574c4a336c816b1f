// The keys typed on a Linux host against the kernel's own maps: the set-2
// key decoder against the key map of the kernel's AT keyboard driver
// (tests/golden/atkbd_set2.txt) and the way that driver reports each kind of
// sequence; the US translation against the kernel's console keymap
// (tests/golden/console_us.txt, read out of a running kernel with KDGKBENT):
// the keys typed for each byte, put through that keymap, must give the byte
// back, as the console of a Linux host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <linux/input-event-codes.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "golden.h"
#include "ps2event.h"
#include "uskeys.h"
#include "xkbkeys.h"

namespace {

// --- The set-2 key decoder -------------------------------------------------

using bytes = std::vector<unsigned char>;
using event = std::pair<int, int>; // key code, value
using events = std::vector<event>;

constexpr int ignored = 255; // the driver's "drop this code"

using golden::set2_code;

struct recorder final : key_sink {
    void key(int code, int value) override { got.emplace_back(code, value); }
    events got;
};

struct result {
    events got;
    std::string messages;
};

// Bytes as they arrive: a chunk, and the milliseconds since the first.
struct arrival {
    long long at_ms;
    bytes chunk;
};

long long arrived_at_ms;

result decode_arrivals(const std::vector<arrival> &arrivals)
{
    ps2event_decoder d;
    recorder r;
    testing::internal::CaptureStderr();
    for (const arrival &a : arrivals) {
        arrived_at_ms = 1000000 + a.at_ms;
        d.convert(static_cast<int>(a.chunk.size()), a.chunk.data(), r, [] { return arrived_at_ms; });
    }
    return {r.got, testing::internal::GetCapturedStderr()};
}

result decode(const bytes &stream) { return decode_arrivals({{0, stream}}); }

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every key of the map: make, the same make at once (a keyboard's double,
// which the driver drops), a make while held after the guard's time (a
// repeat), break; a second break is not sent on. The keys that never send a
// break are released at once.
TEST(Ps2EventKeys, EveryKeyPressesRepeatsAndReleases)
{
    for (const auto &[index, code] : golden::kernel_keymap()) {
        if (code == ignored)
            continue;
        const bytes make = set2_code(index), brk = set2_code(index, true);
        const result r = decode_arrivals({{0, make + make}, {200, make + brk + brk}});
        const bool no_break = index == 0x171 || index == 0x172;
        const events expected = no_break
                                    ? events{{code, 1}, {code, 0}, {code, 1}, {code, 0}, {code, 1}, {code, 0}}
                                    : events{{code, 1}, {code, 2}, {code, 0}};
        EXPECT_EQ(r.got, expected) << std::hex << index;
        EXPECT_EQ(r.messages, "") << std::hex << index;
    }
}

// The driver's guard against keyboards that send a make twice: a make of
// the key pressed last, still held, no later than 125 ms (half its 250 ms
// repeat delay) after the press gives nothing. Any break ends the guard.
TEST(Ps2EventKeys, AMakeOfTheLastKeyWithinHalfTheRepeatDelayIsADouble)
{
    const int a = golden::kernel_key(0x1C), s = golden::kernel_key(0x1B), up = golden::kernel_key(0xF5);
    const bytes make_a = {0x1C}, make_s = {0x1B}, break_s = {0xF0, 0x1B}, break_b = {0xF0, 0x32};
    const struct {
        const char *what;
        std::vector<arrival> arrivals;
        events expected;
    } cases[] = {
        {"double", {{0, make_a}, {10, make_a}}, {{a, 1}}},
        {"at the guard's end", {{0, make_a}, {125, make_a}}, {{a, 1}}},
        {"after it", {{0, make_a}, {126, make_a}}, {{a, 1}, {a, 2}}},
        {"double, then repeats",
         {{0, make_a + make_a}, {300, make_a}, {310, make_a}},
         {{a, 1}, {a, 2}, {a, 2}}},
        {"not the last pressed", {{0, make_a}, {5, make_s}, {10, make_a}}, {{a, 1}, {s, 1}, {a, 2}}},
        {"after a break",
         {{0, make_a}, {5, make_s + break_s}, {10, make_a}},
         {{a, 1}, {s, 1}, {s, 0}, {a, 2}}},
        {"after a break of a key not held", {{0, make_a}, {5, break_b}, {10, make_a}}, {{a, 1}, {a, 2}}},
        {"extended key", {{0, {0xE0, 0x75}}, {20, {0xE0, 0x75}}}, {{up, 1}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_arrivals(c.arrivals).got, c.expected) << c.what;
}

// The codes the driver drops say nothing; those that name no key are
// reported by their byte.
TEST(Ps2EventKeys, UnknownCodesAreReportedAndIgnoredOnesAreNot)
{
    const bytes not_codes = {0xAA, 0xE0, 0xE1, 0xF0, 0xFA, 0xFE, 0xFF};
    for (int index = 0; index < ps2event_indices; ++index) {
        if (std::find(not_codes.begin(), not_codes.end(), set2_code(index).back()) != not_codes.end())
            continue; // prefixes and the keyboard's own answers
        const result r = decode(set2_code(index));
        if (golden::kernel_key(index) == 0) {
            char line[32];
            std::snprintf(line, sizeof line, "unknown keycode %02x\n", set2_code(index).back());
            EXPECT_EQ(r.messages, line) << std::hex << index;
        } else {
            EXPECT_EQ(r.messages, "") << std::hex << index;
        }
        if (golden::kernel_key(index) == 0 || golden::kernel_key(index) == ignored) {
            EXPECT_TRUE(r.got.empty()) << std::hex << index;
        }
    }
}

// The cases of tests/golden/decoder_cases.txt: sequences as the kernel's
// driver reports them.
TEST(Ps2EventSequences, GoldenCasesGiveTheDriversEvents)
{
    for (const golden::decoder_case &c : golden::decoder_cases("ps2event")) {
        ASSERT_EQ(c.chunks.size(), 1u) << c.name;
        events expected;
        for (const std::string &word : c.out) // an index, then + or -
            expected.emplace_back(golden::kernel_key(std::stoi(word, nullptr, 16)), word.back() == '+');
        EXPECT_EQ(decode(c.chunks[0]).got, expected) << c.name;
    }
}

// --- Raw mode's translations, through the console --------------------------

// Keysym types of the console (linux/keyboard.h), and the values used.
constexpr int kt_latin = 0, kt_spec = 2, kt_dead = 4, kt_cur = 6, kt_shift = 7, kt_letter = 11;
constexpr int k_enter = 1;
// What a dead key followed by the space bar gives: the accent alone, for the
// first five of the kernel's dead keys (grave, acute, circumflex, tilde,
// diaeresis).
constexpr char bare_accent[] = "`'^~\"";

// A console keymap read out of a kernel with KDGKBENT: for each key code the
// keysym of each table. A golden file has the tables plain, Shift, Ctrl and
// Shift+Ctrl (the kernel's own US map), or all eight combinations of Shift,
// AltGr and Ctrl in the order of their bits (the maps that console-setup
// makes from an XKB layout).
struct console_keymap {
    std::map<int, std::vector<int>> keys;
    std::vector<int> tables; // the modifier bits of each column

    explicit console_keymap(const std::string &file)
    {
        for (const std::vector<std::string> &row : golden::rows(file))
            for (std::size_t column = 1; column < row.size(); ++column)
                keys[std::stoi(row[0])].push_back(std::stoi(row[column], nullptr, 16));
        tables = keys.empty() || keys.begin()->second.size() == 4 ? std::vector<int>{0, 1, 4, 5}
                                                                  : std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7};
    }

    int sym(int code, int modifiers) const
    {
        const auto key = keys.find(code);
        const auto table = std::find(tables.begin(), tables.end(), modifiers);
        if (key == keys.end() || table == tables.end())
            return -1;
        return key->second[static_cast<std::size_t>(table - tables.begin())];
    }

    // What the console sends for key events (key code, 1 press or 0
    // release), as its keyboard handler does: modifier keys hold their bit,
    // a dead key waits for the next character, others send their keysym.
    std::string typed(const unsigned char *events, int count) const
    {
        int held = 0, dead = -1;
        std::string text;
        for (int e = 0; e < count; ++e) {
            const int code = events[2 * e], pressed = events[2 * e + 1];
            const int plain = sym(code, 0);
            if (plain >> 8 == kt_shift) {
                held = pressed ? held | 1 << (plain & 0xff) : held & ~(1 << (plain & 0xff));
                continue;
            }
            if (!pressed)
                continue;
            const int s = sym(code, held), type = s >> 8, value = s & 0xff;
            if (s < 0)
                return text + "<key " + std::to_string(code) + " with " + std::to_string(held) + ">";
            if (type == kt_dead && value < 5)
                dead = value;
            else if (dead >= 0)
                text += value == ' ' ? std::string(1, bare_accent[dead])
                                     : "<dead key, then " + std::to_string(s) + ">";
            else if (type == kt_latin || type == kt_letter)
                text += static_cast<char>(value);
            else if (type == kt_spec && value == k_enter)
                text += '\r';
            else if (type == kt_cur)
                text += std::string("\033[") + "BDCA"[value & 3];
            else
                text += "<keysym " + std::to_string(s) + ">";
            if (type != kt_dead)
                dead = -1;
        }
        return text;
    }

    // Whether any key, with any modifiers of the map or after a dead key,
    // gives the character ch.
    bool types(int ch) const
    {
        for (const auto &[code, syms] : keys)
            for (const int s : syms)
                if (((s >> 8 == kt_latin || s >> 8 == kt_letter) && (s & 0xff) == ch) ||
                    (s >> 8 == kt_dead && (s & 0xff) < 5 && bare_accent[s & 0xff] == ch))
                    return true;
        return ch == '\r';
    }
};

// What the console gives back for the characters 0 to 131 (0 to 127 as
// themselves, then the cursor keys' sequences left, right, up and down).
std::string console_echo(int ch)
{
    return ch < 128 ? std::string(1, static_cast<char>(ch)) : std::string("\033[") + "DCAB"[ch - 128];
}

// Types every character 0 to 131 with keys and puts them through map: each
// must come back as itself, and one that the translation leaves out must be
// one that no key of the map gives. Returns those left out.
std::string typed_through(const console_keymap &map, const translation &keys)
{
    std::string left_out;
    for (int ch = 0; ch < 132; ++ch) {
        unsigned char strokes[2 * max_events_per_stroke];
        const int count = stroke_events(keys[static_cast<std::size_t>(ch)], strokes);
        if (count == 0) {
            EXPECT_FALSE(map.types(ch)) << ch << " is left out, but the console has a key for it";
            left_out += static_cast<char>(ch);
            continue;
        }
        EXPECT_EQ(map.typed(strokes, count), console_echo(ch)) << ch;
    }
    return left_out;
}

TEST(UsKeys, EveryAsciiByteAndCursorKeyComesBackFromTheKernelsConsole)
{
    const console_keymap map("console_us.txt");
    ASSERT_GT(map.keys.size(), 50u) << "tests/golden/console_us.txt missing or cut short";
    EXPECT_EQ(typed_through(map, us_translation()), "");
}

// The layouts' own keymaps, as console-setup converts them for the console
// of the Debian system test (tools/debian-test --keymaps writes the files).
TEST(LayoutKeys, EveryCharacterALayoutTypesComesBackFromItsConsole)
{
    if (!have_xkbcommon)
        GTEST_SKIP() << "built without libxkbcommon";
    const std::pair<const char *, const char *> layouts[] = {
        {"us", "pc105"}, {"jp", "jp106"}, {"de", "pc105"}, {"fr", "pc105"}};
    for (const auto &[name, model] : layouts) {
        SCOPED_TRACE(name);
        const console_keymap map(std::string("console_xkb_") + name + ".txt");
        ASSERT_GT(map.keys.size(), 50u);
        keyboard_layout layout = layout_from_word(name);
        layout.model = model;
        static translation keys;
        ASSERT_EQ(layout_translation(layout, keys), 0);
        EXPECT_EQ(typed_through(map, keys), "");
    }
}

// Debian's /etc/default/keyboard as console-setup and the installer write
// it, and -l's word.
TEST(LayoutNames, ComeFromDebiansFileAndTheCommandLine)
{
    char path[] = "/tmp/keyferry-keyboard.XXXXXX";
    const int fd = mkstemp(path);
    const std::string file =
        "# KEYBOARD CONFIGURATION FILE\n\nXKBMODEL=\"jp106\"\nXKBLAYOUT=jp\n"
        "  XKBVARIANT='' \nXKBOPTIONS=\"ctrl:nocaps\"\nBACKSPACE=\"guess\"\n";
    const ssize_t written = write(fd, file.data(), file.size());
    close(fd);
    ASSERT_EQ(written, static_cast<ssize_t>(file.size()));
    keyboard_layout layout;
    EXPECT_TRUE(read_keyboard_settings(path, layout));
    unlink(path);
    EXPECT_EQ(layout.model + " " + layout.name() + " " + layout.variant + "/" + layout.options,
              "jp106 jp /ctrl:nocaps");
    EXPECT_FALSE(read_keyboard_settings("/nonexistent/keyboard", layout));
    EXPECT_EQ(layout_from_word("us:dvorak").name(), "us:dvorak");
    EXPECT_EQ(layout_from_word("de").variant, "");
    if (have_xkbcommon) {
        translation keys;
        EXPECT_EQ(layout_translation(layout_from_word("us:nonesuch"), keys), -1);
    }
}

// Bytes past the extended characters type nothing, in any layout.
TEST(UsKeys, BytesPastTheExtendedCharactersTypeNothing)
{
    unsigned char keys[16];
    for (int ch : {136, 200, 255, -1, 256})
        EXPECT_EQ(char2uskey(ch, keys), 0) << ch;
}

} // namespace
