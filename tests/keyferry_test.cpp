// The relay core on its own: key translation, event writes and their trace,
// the relay loop in this process for the simulator device and for uinput,
// the hexadecimal dump, the help text and the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "extchars.h"
#include "golden.h"
#include "keyferry.h"
#include "ps2event.h"
#include "uinput.h"
#include "uskeys.h"

namespace {

using bytes = std::vector<unsigned char>;
using golden::kernel_key;

// Every character 0 to 255 (and nothing outside) types exactly the events
// tests/golden/typing.txt gives it, written once from the typing table.
TEST(KeyTranslation, EveryCharacterTypesAsTheGoldenTableSays)
{
    for (int ch = 0; ch < 256; ++ch) {
        unsigned char buf[event_buffer_size];
        const int n = char2key(ch, buf);
        golden::events got;
        for (int i = 0; i < n; ++i)
            got.push_back({buf[2 * i], buf[2 * i + 1]});
        EXPECT_EQ(golden::first_difference(got, golden::typing()[static_cast<size_t>(ch)]), "none")
            << "character " << ch;
    }
    unsigned char untouched[2 * max_events_per_char] = {0xAA};
    for (int ch : {-1, 256, 1000}) {
        EXPECT_EQ(char2key(ch, untouched), 0) << ch;
        EXPECT_EQ(untouched[0], 0xAA) << ch;
    }
}

// Each event is a write of its own, of two bytes, traced before it is
// written (even when the write fails); characters that type nothing trace
// nothing. A socket that keeps each write apart records them.
TEST(Injection, EachEventIsOneTracedTwoByteWriteInCharacterOrder)
{
    int device[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, device), 0);
    const unsigned char chunk[] = {'a', 29, 'B', 200};
    testing::internal::CaptureStderr();
    ascii_write(device[0], chunk, 4, 1);
    ascii_write(device[0], chunk, 0, 1);
    ascii_write(device[0], chunk, -5, 1);
    ascii_write(-1, chunk, 1, 1); // every write fails
    ascii_write(-1, chunk, 4, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "keyferry: code=1(1), PRESS\nkeyferry: code=1(1), RELEASE\n"
              "keyferry: code=27(1b), PRESS\nkeyferry: code=2(2), PRESS\n"
              "keyferry: code=2(2), RELEASE\nkeyferry: code=27(1b), RELEASE\n"
              "keyferry: code=1(1), PRESS\nkeyferry: code=1(1), RELEASE\n");
    std::vector<bytes> writes, expected;
    unsigned char buf[64];
    for (ssize_t got; (got = recv(device[1], buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
        writes.emplace_back(buf, buf + got);
    for (const sim::key_event &e : golden::typing("aB"))
        expected.push_back({e.code, e.state});
    EXPECT_EQ(writes, expected);
    close(device[0]);
    close(device[1]);
}

// A relay loop run in this process on a pipe standing in for the port (a
// pipe hands a read all it holds, so a read can be made to fill the
// decoders' room while they carry an unfinished sequence) and a file for
// the device. Bytes sent before the loop runs are discarded, so it probes
// until the device has something; then it sends each chunk in one write
// once the loop has read all before it (waiting 10 s in all at most), and
// closes the pipe. Returns what the device received, and in messages what
// the loop printed.
template <typename Loop>
std::string relay_on_a_pipe(Loop loop, const bytes &probe, const std::vector<bytes> &chunks,
                            std::string &messages)
{
    int port[2];
    EXPECT_EQ(pipe(port), 0);
    fcntl(port[0], F_SETFL, O_NONBLOCK);
    char device_path[] = "/tmp/keyferry-loop.XXXXXX";
    const int device = mkstemp(device_path);
    testing::internal::CaptureStderr();
    std::thread relay([&] { loop(port[0], device); });
    auto send = [&](const bytes &b) {
        EXPECT_EQ(write(port[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lseek(device, 0, SEEK_END) == 0 && std::chrono::steady_clock::now() < deadline) {
        send(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const bytes &chunk : chunks) {
        for (int pending = 1; ioctl(port[0], FIONREAD, &pending) == 0 && pending > 0 &&
                              std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        send(chunk);
    }
    close(port[1]);
    relay.join();
    messages = testing::internal::GetCapturedStderr();
    std::string written(static_cast<size_t>(lseek(device, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(device, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
    close(port[0]);
    close(device);
    unlink(device_path);
    return written;
}

// The simulator device's events after the probes, which type Home: types
// `carried` (whose end the decoders must keep), then `burst`.
golden::events typed_on_a_pipe(int mode, const bytes &probe, const bytes &carried, const bytes &burst)
{
    std::string messages;
    const std::string written = relay_on_a_pipe(
        [mode](int port, int device) { keyboard(port, device, mode, 0); }, probe, {carried, burst}, messages);
    EXPECT_EQ(messages.find("overflow"), std::string::npos); // the keyboard's DUMP lines and the hang-up
    const int home = golden::typing()[EXT_HOME].front().code;
    golden::events events;
    for (size_t at = 0; at + 1 < written.size(); at += 2)
        if (static_cast<unsigned char>(written[at]) != home)
            events.push_back({static_cast<uint8_t>(written[at]), static_cast<uint8_t>(written[at + 1])});
    return events;
}

TEST(RelayLoop, AReadThatFillsTheRoomLeftBehindACarriedSequenceLosesNothing)
{
    // Cradle: 'a' and the F0 of its release, then the release's key byte and
    // "b" typed over and over, three bytes each, more than a buffer's worth
    // at once.
    const int cradle_bs = carry_buffer::bufsize / 3 + 1;
    bytes cradle = {0x1C};
    for (int k = 0; k < cradle_bs; ++k)
        cradle.insert(cradle.end(), {0x32, 0xF0, 0x32});
    ASSERT_GT(cradle.size(), static_cast<size_t>(carry_buffer::bufsize));
    // The texts are appended to, not added: for "a" + std::string(...) g++ 12
    // at -O3 wrongly warns of an overlapping copy (-Wrestrict).
    EXPECT_EQ(golden::first_difference(typed_on_a_pipe('h', {0xE0, 0x6C}, {0x1C, 0xF0}, cradle),
                                       golden::typing(std::string("a").append(cradle_bs, 'b'))),
              "none");

    // IrKB101: the pairs of 'a' and a lone byte held back as an unfinished
    // run, then its partner and pairs for "b" over and over, six bytes each.
    const int framed_bs = carry_buffer::bufsize / 6 + 1;
    bytes framed = {0xE4, 0xFF};
    for (int k = 0; k < framed_bs; ++k)
        framed.insert(framed.end(), {0x32, 0xCD, 0xF0, 0x0F, 0x32, 0xCD});
    ASSERT_GT(framed.size(), static_cast<size_t>(carry_buffer::bufsize));
    EXPECT_EQ(golden::first_difference(
                  typed_on_a_pipe('i', {0xFF, 0xE0, 0x1F, 0x6C, 0x93}, {0x1C, 0xE3, 0x1B}, framed),
                  golden::typing(std::string("as").append(framed_bs, 'b'))),
              "none");
}

// --- On uinput: what each key should do comes from the kernel's own set-2
// key map (tests/golden/atkbd_set2.txt); a file stands in for the device
// (this machine has no uinput; the system test types through a real one).

using events = std::vector<std::pair<int, int>>; // key code, value

struct relayed {
    events keys;        // the key events, probes (Home) left out
    bool paired = true; // every write: one key event and its SYN_REPORT
    std::string messages;
};

relayed uinput_on_a_pipe(int mode, const bytes &probe, const bytes &stream, int verbose = 0)
{
    relayed r;
    const std::string written =
        relay_on_a_pipe([&](int port, int device) { keyboard_uinput(port, device, mode, verbose); }, probe,
                        {stream}, r.messages);
    std::vector<input_event> all(written.size() / sizeof(input_event));
    std::memcpy(all.data(), written.data(), all.size() * sizeof(input_event));
    for (size_t k = 0; k + 1 < all.size(); k += 2) {
        r.paired =
            r.paired && all[k].type == EV_KEY && all[k + 1].type == EV_SYN && all[k + 1].code == SYN_REPORT;
        if (all[k].code != KEY_HOME)
            r.keys.emplace_back(all[k].code, all[k].value);
    }
    return r;
}

// A burst of make and break codes over the whole map, with the driver's
// events for it, key by key from the kernel's map. Each key i is made twice
// at once (a keyboard's double: nothing), then key j, then i again (a
// repeat, i being no longer the key pressed last).
std::pair<bytes, events> session(int keys)
{
    std::vector<int> indices; // the keys with a break code, but Home, the probe
    for (const auto &[index, code] : golden::kernel_keymap())
        if (code != 255 && code != KEY_HOME && index != 0x171 && index != 0x172)
            indices.push_back(index);
    bytes stream;
    events expected;
    for (int k = 0; k < keys; ++k) {
        const std::size_t at = static_cast<std::size_t>(k * 7919) % indices.size();
        const int i = indices[at], j = indices[(at + 1) % indices.size()];
        const int code_i = kernel_key(i), code_j = kernel_key(j);
        if (code_i == code_j)
            continue;
        using golden::set2_code;
        for (const bytes &part :
             {set2_code(i), set2_code(i), set2_code(j), set2_code(i), set2_code(i, true), set2_code(j, true)})
            stream.insert(stream.end(), part.begin(), part.end());
        expected.insert(expected.end(), {{code_i, 1}, {code_j, 1}, {code_i, 2}, {code_i, 0}, {code_j, 0}});
    }
    return {stream, expected};
}

TEST(UinputRelay, CradleKeysArriveAsTheKernelsKeyEvents)
{
    const auto [stream, expected] = session(3000);
    const relayed r = uinput_on_a_pipe('h', {0xE0, 0x6C, 0xE0, 0xF0, 0x6C}, stream);
    EXPECT_TRUE(r.paired);
    EXPECT_EQ(r.keys, expected);
    EXPECT_EQ(r.messages, "keyferry: keyboard port hung up\n");
}

TEST(UinputRelay, IrKB101FramesAreUnwrappedDumpedAndDecoded)
{
    const auto [stream, expected] = session(500);
    bytes framed{0xFF};
    for (const unsigned char b : stream)
        framed.insert(framed.end(), {b, static_cast<unsigned char>(0xFF - b)});
    const relayed r =
        uinput_on_a_pipe('i', {0xFF, 0xE0, 0x1F, 0x6C, 0x93, 0xE0, 0x1F, 0xF0, 0x0F, 0x6C, 0x93}, framed);
    EXPECT_TRUE(r.paired);
    EXPECT_EQ(r.keys, expected);
    EXPECT_NE(r.messages.find("keyferry: DUMP e0 6c"), std::string::npos);
}

TEST(UinputRelay, TracesEachEventWithTheLinuxKeyCode)
{
    // A (0x1C) pressed, S (0x1B) pressed, A repeated, released.
    const relayed r =
        uinput_on_a_pipe('h', {0xE0, 0x6C, 0xE0, 0xF0, 0x6C}, {0x1C, 0x1B, 0x1C, 0xF0, 0x1C}, 1);
    EXPECT_NE(r.messages.find("keyferry: code=30(1e), PRESS\nkeyferry: code=31(1f), PRESS\n"
                              "keyferry: code=30(1e), REPEAT\nkeyferry: code=30(1e), RELEASE\n"),
              std::string::npos)
        << r.messages;
}

// Raw mode in a layout of the host's: the strokes of its translation, a
// dead key's with the space after it, the trace giving each character's
// stroke, and one message for a character the layout has no key for.
TEST(UinputRelay, RawModeTypesTheLayoutsStrokesAndNamesOnceWhatItCannot)
{
    static translation keys;
    keys[EXT_HOME] = {KEY_HOME};
    keys['A'] = {KEY_A, KEY_LEFTSHIFT};
    keys['^'] = {KEY_GRAVE, 0, 0, KEY_SPACE};
    use_layout(keys, "xx");
    const relayed r = uinput_on_a_pipe('r', {EXT_HOME}, {'A', '^', 'x', 'x'}, 1);
    use_layout(us_translation(), "us");
    EXPECT_TRUE(r.paired);
    EXPECT_EQ(r.keys, (events{{KEY_LEFTSHIFT, 1},
                              {KEY_A, 1},
                              {KEY_A, 0},
                              {KEY_LEFTSHIFT, 0},
                              {KEY_GRAVE, 1},
                              {KEY_GRAVE, 0},
                              {KEY_SPACE, 1},
                              {KEY_SPACE, 0}}));
    for (const char *line : {"keyferry: character 65 'A': key 30 with 42\nkeyferry: code=42(2a), PRESS\n",
                             "keyferry: character 94 '^': key 41 then key 57\n",
                             "keyferry: no key types character 120 'x' in the layout xx: it is left out\n"})
        EXPECT_NE(r.messages.find(line), std::string::npos) << line << r.messages;
    EXPECT_EQ(r.messages.find("'x'"), r.messages.rfind("'x'")) << "said more than once";
}

// The virtual keyboard declares exactly the keys its mode sends: the host
// drops a key that was not declared. Cradle and IrKB101 send the keys of the
// kernel's set-2 map; raw mode the keys that typing every byte gives.
TEST(UinputKeys, EveryModeDeclaresExactlyTheKeysItSends)
{
    std::set<int> set2_keys;
    for (const auto &[index, code] : golden::kernel_keymap())
        if (code != 255)
            set2_keys.insert(code);
    bytes every_byte(256);
    for (int ch = 0; ch < 256; ++ch)
        every_byte[static_cast<size_t>(ch)] = static_cast<unsigned char>(ch);
    std::set<int> raw_keys = {KEY_HOME}; // the probe's, left out of keys
    for (const auto &[code, value] : uinput_on_a_pipe('r', {EXT_HOME}, every_byte).keys)
        raw_keys.insert(code);

    for (const auto &[mode, expected] : {std::pair{'h', set2_keys}, {'i', set2_keys}, {'r', raw_keys}}) {
        unsigned char declared[uinput_max_key + 1] = {};
        uinput_keys_of_mode(mode, declared);
        std::set<int> got;
        for (int code = 0; code <= uinput_max_key; ++code)
            if (declared[code])
                got.insert(code);
        EXPECT_EQ(got, expected) << "mode " << mode;
    }
}

// A long chunk too: the line goes out in pieces, every byte in it.
TEST(Dump, PrintsEveryByteInLowerCaseHex)
{
    const unsigned char some[] = {0x00, 0xff, 0x1c, 0xe3};
    std::string expected = "keyferry: DUMP 00 ff 1c e3\nkeyferry: DUMP\nkeyferry: DUMP";
    bytes many(600);
    char cell[4];
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<unsigned char>(i * 7);
        std::snprintf(cell, sizeof cell, " %02x", many[i]);
        expected += cell;
    }
    testing::internal::CaptureStderr();
    dumpbuf(4, some);
    dumpbuf(0, some);
    dumpbuf(static_cast<int>(many.size()), many.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
}

TEST(Usage, HelpTextIsExact)
{
    testing::internal::CaptureStderr();
    usage();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Usage: keyferry [option]... [device]\n"
              "    options:\n"
              "\t-raw: RAW keyboard (no conversion) mode\n"
              "\t-irkb101: IrKB101+PS/2 mode\n"
              "\t-IrKB101: IrKB101+PS/2 mode without initialize\n"
              "\t-cradle: Happy Hacking Cradle+PS/2 mode\n"
              "\t-#: set serial speed [bps]\n"
              "    default:\n"
              "\tkeyferry -9600 -raw /dev/ttyS1\n");
}

struct parse_case {
    std::vector<const char *> words; // after the program name
    int result;
    int mode = 'r';
    int speed = 9600;
    std::string kbdsim = "/dev/kbdsim";
    std::string port = "/dev/ttyS1";
    int init101 = 1;
    int verbose = 0;
    int uinput = 0;
    std::string uinput_device = "/dev/uinput";
};

TEST(CommandLine, OptionsActInOrder)
{
    const std::string ttyS1 = "/dev/ttyS1", kbdsim = "/dev/kbdsim";
    const parse_case cases[] = {
        {{}, 0},
        {{"-raw"}, 0},
        {{"-rx", "/dev/ttyUSB0"}, 0, 'r', 9600, kbdsim, "/dev/ttyUSB0"},
        {{"-irkb101"}, 0, 'i'},
        {{"-IrKB101"}, 0, 'i', 9600, kbdsim, ttyS1, 0},
        {{"-IrKB101", "-irkb101"}, 0, 'i', 9600, kbdsim, ttyS1, 0},
        {{"-cradle"}, 0, 'h', 4800},
        {{"-cradle", "-9600"}, 0, 'h', 9600},
        {{"-9600", "-cradle"}, 0, 'h', 4800},
        {{"-19200"}, 0, 'r', 19200},
        {{"-96x"}, 0, 'r', 96},
        {{"-0"}, 0, 'r', 0},
        {{"-99999999999"}, 0, 'r', INT_MAX},
        {{"-d", "/tmp/dev"}, 0, 'r', 9600, "/tmp/dev"},
        {{"-d", "-raw", "/dev/ttyS0"}, 0, 'r', 9600, "-raw", "/dev/ttyS0"},
        {{"-v"}, 0, 'r', 9600, kbdsim, ttyS1, 1, 1},
        {{"-v", "-verbose"}, 0},
        {{"-v", "-v", "-v"}, 0, 'r', 9600, kbdsim, ttyS1, 1, 1},
        {{"/dev/ttyS0", "-cradle", "-x"}, 0, 'r', 9600, kbdsim, "/dev/ttyS0"},
        {{"-cradle", "port", "extra"}, 0, 'h', 4800, kbdsim, "port"},
        {{"-d"}, -1},
        {{"-raw", "-d"}, -1},
        {{"-"}, -1},
        {{"-x"}, -1},
        {{"-R"}, -1},
        {{"-cradle", "-help"}, -1},
        {{"-u", "-l"}, -1},
        // -d names the device of whichever way the relay types, before or after -u.
        {{"-u"}, 0, 'r', 9600, kbdsim, ttyS1, 1, 0, 1},
        {{"-uinput", "-cradle", "/dev/ttyUSB0"}, 0, 'h', 4800, kbdsim, "/dev/ttyUSB0", 1, 0, 1},
        {{"-d", "/dev/input/uinput", "-u"},
         0,
         'r',
         9600,
         "/dev/input/uinput",
         ttyS1,
         1,
         0,
         1,
         "/dev/input/uinput"},
        {{"-u", "-d", "/tmp/dev"}, 0, 'r', 9600, "/tmp/dev", ttyS1, 1, 0, 1, "/tmp/dev"},
        // -l takes the next word as -d does: the layout of raw mode on uinput.
        {{"-l", "-raw", "-u"}, 0, 'r', 9600, kbdsim, ttyS1, 1, 0, 1},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        std::vector<const char *> argv{"keyferry"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        options opt;
        ASSERT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), opt), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(opt.mode, c.mode);
        EXPECT_EQ(opt.speed, c.speed);
        EXPECT_EQ(opt.namkbdsim, c.kbdsim);
        EXPECT_EQ(opt.namextkey, c.port);
        EXPECT_EQ(opt.init101, c.init101);
        EXPECT_EQ(opt.verbose, c.verbose);
        EXPECT_EQ(opt.uinput, c.uinput);
        if (c.uinput) {
            EXPECT_EQ(opt.namuinput, c.uinput_device);
        }
        EXPECT_STREQ(opt.layout,
                     c.words.size() > 1 && c.words[0] == std::string("-l") ? c.words[1] : nullptr);
    }
}

} // namespace
