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
#include <utility>
#include <vector>

#include "golden.h"
#include "ps2event.h"
#include "uskeys.h"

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

result decode(const bytes &stream)
{
    ps2event_decoder d;
    recorder r;
    testing::internal::CaptureStderr();
    d.convert(static_cast<int>(stream.size()), stream.data(), r);
    return {r.got, testing::internal::GetCapturedStderr()};
}

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every key of the map: make, a make while held, break; a second break is
// not sent on. The keys that never send a break are released at once.
TEST(Ps2EventKeys, EveryKeyPressesRepeatsAndReleases)
{
    for (const auto &[index, code] : golden::kernel_keymap()) {
        if (code == ignored)
            continue;
        const bytes make = set2_code(index), brk = set2_code(index, true);
        const result r = decode(make + make + brk + brk);
        const bool no_break = index == 0x171 || index == 0x172;
        const events expected = no_break ? events{{code, 1}, {code, 0}, {code, 1}, {code, 0}}
                                         : events{{code, 1}, {code, 2}, {code, 0}};
        EXPECT_EQ(r.got, expected) << std::hex << index;
        EXPECT_EQ(r.messages, "") << std::hex << index;
    }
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

// --- The US translation ---------------------------------------------------

// Keysym types of the console (linux/keyboard.h), and the two specials used.
constexpr int kt_latin = 0, kt_spec = 2, kt_cur = 6, kt_letter = 11;
constexpr int k_enter = 1;

// The console's keysyms of each key: plain, with Shift, with Ctrl, both.
struct console_key {
    int sym[4];
};

const std::map<int, console_key> &console_map()
{
    static const std::map<int, console_key> map = [] {
        std::map<int, console_key> m;
        for (const std::vector<std::string> &row : golden::rows("console_us.txt")) {
            console_key &k = m[std::stoi(row.at(0))];
            for (int table = 0; table < 4; ++table)
                k.sym[table] = std::stoi(row.at(1 + static_cast<std::size_t>(table)), nullptr, 16);
        }
        return m;
    }();
    return map;
}

// What the console sends for the key events of one character: a press with
// Shift or Ctrl held looks up that table; releases send nothing.
std::string console_text(const unsigned char *keys, int count)
{
    bool shift = false, ctrl = false;
    std::string text;
    for (int e = 0; e < count; ++e) {
        const int code = keys[2 * e], pressed = keys[2 * e + 1];
        if (code == KEY_LEFTSHIFT || code == KEY_RIGHTSHIFT) {
            shift = pressed;
            continue;
        }
        if (code == KEY_LEFTCTRL || code == KEY_RIGHTCTRL) {
            ctrl = pressed;
            continue;
        }
        if (!pressed)
            continue;
        const auto found = console_map().find(code);
        if (found == console_map().end())
            return "<key " + std::to_string(code) + " not in the keymap>";
        const int sym = found->second.sym[(shift ? 1 : 0) + (ctrl ? 2 : 0)];
        const int type = sym >> 8, value = sym & 0xff;
        if (type == kt_latin || type == kt_letter)
            text += static_cast<char>(value);
        else if (type == kt_spec && value == k_enter)
            text += '\r';
        else if (type == kt_cur)
            text += std::string("\033[") + "BDCA"[value & 3];
        else
            text += "<keysym " + std::to_string(sym) + ">";
    }
    return text;
}

std::string typed(int ch)
{
    unsigned char keys[16];
    const int count = char2uskey(ch, keys);
    return console_text(keys, count);
}

// Bytes 0 to 127 come back as themselves, 128 to 131 as the console's
// cursor keys (left, right, up, down).
TEST(UsKeys, EveryAsciiByteAndCursorKeyComesBackFromTheConsole)
{
    ASSERT_GT(console_map().size(), 50u) << "tests/golden/console_us.txt missing or cut short";
    for (int ch = 0; ch < 132; ++ch)
        EXPECT_EQ(typed(ch),
                  ch < 128 ? std::string(1, static_cast<char>(ch)) : std::string("\033[") + "DCAB"[ch - 128])
            << ch;
}

// Keys 132 to 135 come back from a real console in the system test; here,
// only that nothing past them types anything.
TEST(UsKeys, BytesPastTheExtendedCharactersTypeNothing)
{
    unsigned char keys[16];
    for (int ch : {136, 200, 255, -1, 256})
        EXPECT_EQ(char2uskey(ch, keys), 0) << ch;
}

} // namespace
