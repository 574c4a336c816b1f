// The real relay in cradle and IrKB101 mode, typed on by the virtual
// keyboards that speak those protocols.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "irkb101_link.h"
#include "next_second.h"
#include "runner.h"

namespace {

using namespace std::chrono_literals;
using sim::key_event;

// A sentence with capitals, digits, punctuation, control keys (tab, Ctrl+C,
// backspace, escape, carriage return) and the keys without characters.
const std::string sentence =
    "The quick brown fox: 1+1=2? \"yes\" & {ok} ~|_\t\x03\x08\x1b\r"
    "\x80\x81\x82\x83\x84\x85\x86 `@^$%*()[]<>/\\;,.!#'-";

// Types text through a started, ready relay and checks that exactly its
// events arrived.
void expect_round_trip(sim::relay_session &relay, const std::string &text, const sim::send_plan &plan = {})
{
    std::vector<key_event> events;
    ASSERT_TRUE(relay.type_and_collect(text, events, plan, 30s)) << relay.messages();
    EXPECT_EQ(golden::first_difference(events, golden::typing(text)), "none")
        << text.size() << " characters from " << sim::printable(text.substr(0, 40));
}

std::vector<size_t> every(size_t step, size_t size)
{
    std::vector<size_t> cuts;
    for (size_t at = step; at < size; at += step)
        cuts.push_back(at);
    return cuts;
}

// Each keyboard types a sentence whole; a text cut into reads every 1, 2, 3,
// 5 and 7 bytes, so that reads end inside every kind of sequence; and long
// bursts of random text as fast as the port takes them, so that reads fill
// the decoders' room while they carry an unfinished sequence. Every event
// must arrive, and nothing may be reported but the hang-up and the IrKB101
// keyboard's DUMP lines (without its handshake).
TEST(KeyboardRelays, TypeWholeCutAndInLongBursts)
{
    sim::cradle_keyboard cradle;
    sim::irkb101_keyboard framed(false);
    framed.framing.pairs_per_run = 3;
    for (sim::virtual_keyboard *keyboard : std::initializer_list<sim::virtual_keyboard *>{&cradle, &framed}) {
        SCOPED_TRACE(keyboard->mode());
        auto relay = sim::start_ready_relay(*keyboard, KEYFERRY_RELAY);
        ASSERT_TRUE(relay);
        expect_round_trip(*relay, sentence);
        const std::string text = "Cut, \x81 here! Ab\x80~C\x03";
        std::vector<uint8_t> codes;
        ASSERT_TRUE(keyboard->encode(text, codes));
        for (size_t step : {1, 2, 3, 5, 7})
            expect_round_trip(*relay, text, {false, every(step, codes.size())});
        std::mt19937 rng(2026);
        std::uniform_int_distribution<int> printable(' ', '~');
        for (int burst = 0; burst < 4; ++burst) {
            std::string random(50'000, ' ');
            for (char &c : random)
                c = static_cast<char>(printable(rng));
            expect_round_trip(*relay, random);
        }
        EXPECT_EQ(relay->hang_up(), 0);
        std::istringstream messages(relay->messages());
        int dumps = 0;
        for (std::string line; std::getline(messages, line);) {
            if (line.rfind("keyferry: DUMP", 0) == 0)
                ++dumps;
            else if (messages.peek() != EOF || line != "keyferry: keyboard port hung up")
                ADD_FAILURE() << line;
        }
        EXPECT_EQ(dumps > 0, keyboard == &framed);
    }
}

// At the cradle's own 4800 bps, with the port set to it. A keyboard's
// self-test answer and an acknowledgement between keys are reported and
// skipped.
TEST(CradleRelay, TypesPacedAndSkipsUnknownCodes)
{
    sim::cradle_keyboard keyboard;
    auto relay = sim::start_ready_relay(keyboard, KEYFERRY_RELAY);
    ASSERT_TRUE(relay);
    expect_round_trip(*relay, "Paced: 4800 bps!", {true, {}});
    const termios applied = relay->port().settings();
    EXPECT_EQ(cfgetispeed(&applied), B4800);
    std::vector<uint8_t> bytes{0xAA};
    ASSERT_TRUE(keyboard.encode("x", bytes));
    bytes.push_back(0xFA);
    ASSERT_TRUE(keyboard.encode("y", bytes));
    ASSERT_TRUE(relay->send(bytes));
    ASSERT_TRUE(relay->wait_for_events(4));
    EXPECT_EQ(relay->take_events(), golden::typing("xy"));
    EXPECT_EQ(relay->hang_up(), 0);
    EXPECT_EQ(relay->messages(), "unknown keycode aa\nunknown keycode fa\nkeyferry: keyboard port hung up\n");
}

// --- The IrKB101 handshake, against keyboards that answer well or badly ---

struct handshake_case {
    const char *what;
    sim::irkb101_keyboard_behaviour keyboard;
    std::string said;                  // everything the relay prints up to the end of the handshake
    double at_least, at_most;          // seconds from the start to the end of the handshake
    std::vector<uint8_t> pending = {}; // on the port before the relay starts
    std::chrono::milliseconds into_the_second = 0ms; // when, after the clock's second ticks, the relay starts
};

void PrintTo(const handshake_case &c, std::ostream *os) { *os << c.what; }

std::string sending(int k) { return "sending init string #" + std::to_string(k) + "\n"; }

// A keyboard that answers the first two strings after these delays, with
// a pause inside every answer.
sim::irkb101_keyboard_behaviour answering(std::chrono::milliseconds d0, std::chrono::milliseconds d1,
                                          std::chrono::milliseconds pause = 0ms)
{
    return {{true, true, true}, {d0, d1, 0ms}, {}, pause};
}

const std::string initialised = "keyferry: IrKB101+PS/2 initialized\n";
const std::string gave_up = "keyferry: can't initialize IrKB101+PS/2 keyboard (-2)\n";
const std::string noise = "response 00 should be ff\nresponse 13 should be ff\n";
const std::string miss = "response 09 should be 08\n";

class Handshake : public testing::TestWithParam<handshake_case> {};

// Started just after the clock's second ticks, so that the whole-second limits (5 s
// overall, 2 s per response) fall at known moments.
TEST_P(Handshake, EndsAsTheKeyboardAnswers)
{
    const handshake_case &c = GetParam();
    sim::irkb101_keyboard keyboard(true, c.keyboard);
    sim::relay_session relay(keyboard, KEYFERRY_RELAY);
    const termios before = relay.port().settings();
    if (!c.pending.empty()) {
        ASSERT_EQ(write(relay.port().master(), c.pending.data(), c.pending.size()),
                  static_cast<ssize_t>(c.pending.size()));
    }
    wait_for_the_next_second();
    std::this_thread::sleep_for(c.into_the_second);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(relay.start());
    const bool succeeds = c.said.ends_with(initialised);
    if (succeeds) {
        ASSERT_TRUE(
            relay.pump_until([&] { return relay.messages().find(initialised) != std::string::npos; }, 10s))
            << relay.messages();
    } else {
        EXPECT_EQ(relay.wait_exit(10s), 1);
        EXPECT_TRUE(sim::same_settings(before, relay.port().settings()));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    // Then the relay types; a keyboard that answers late may still owe an
    // answer to a repeated string, which would come in the middle.
    if (succeeds && c.keyboard.delay == decltype(c.keyboard.delay){}) {
        ASSERT_TRUE(relay.wait_ready()) << relay.messages();
        expect_round_trip(relay, sentence);
    }
    if (succeeds) {
        EXPECT_EQ(relay.hang_up(), 0);
    }
    EXPECT_EQ(relay.messages().substr(0, c.said.size()), c.said);
    // Waiting for an answer sleeps: a spinning wait would use the whole time.
    EXPECT_LT(relay.cpu_seconds(), 0.1 * took + 0.5);
}

const std::string all_three = sending(0) + sending(1) + sending(2), repeated = sending(0) + sending(0);
using behaviour = sim::irkb101_keyboard_behaviour;

// clang-format off
INSTANTIATE_TEST_SUITE_P(IrKB101Relay, Handshake, testing::Values(
    handshake_case{"answered", behaviour::proper(), all_three + initialised, 0, 1},
    handshake_case{"never_answered", behaviour::silent(), repeated + gave_up, 5, 6.5},
    // Started half a second into a second: the limits still fall on whole
    // seconds of the clock, not a whole second after each wait began.
    handshake_case{"never_answered_started_mid_second", behaviour::silent(), repeated + gave_up,
                   5, 5.8, {}, 500ms},
    handshake_case{"answers_two_of_three", behaviour::silent_after_two(), all_three + sending(2) + gave_up,
                   5, 6.5},
    handshake_case{"noise_before_each_answer", behaviour::noisy({0x00, 0x13}),
                   sending(0) + noise + sending(1) + noise + sending(2) + noise + initialised, 0, 1},
    // The rest of each answer comes 100 ms after its first bytes: read as
    // soon as it comes, not at the next whole second.
    handshake_case{"answers_in_two_pieces", answering(0ms, 0ms, 100ms), all_three + initialised, 0.3, 0.9},
    handshake_case{"FF_restarts_the_match", behaviour::noisy({0xFF, 0x55}), all_three + initialised, 0, 1},
    handshake_case{"wrong_byte", behaviour::noisy({0xFF, 0x55, 0x09}),
                   sending(0) + miss + sending(1) + miss + sending(2) + miss + initialised, 0, 1},
    // Due after the first wait has run out (2 to 3 s), matched in the second.
    handshake_case{"late_answer_matched_in_the_next_wait", answering(3200ms, 0ms),
                   sending(0) + all_three + initialised, 3.2, 4.5},
    // #0 is answered at about 4.2 s, after its repeat; #1 goes out in the
    // fifth second and is answered at about 6.5 s: by then six whole seconds
    // have passed, so #2 is never sent.
    handshake_case{"overall_limit_before_the_last_string", answering(4150ms, 2300ms),
                   repeated + sending(1) + gave_up, 6, 7.5},
    // #0 answered at about 5.2 s, in the wait after its repeat: the sending
    // of #1 falls in the sixth second, still inside the limit.
    handshake_case{"answered_just_inside_the_overall_limit", answering(5200ms, 0ms),
                   sending(0) + all_three + initialised, 5, 6},
    handshake_case{"bytes_pending_before_the_start_are_discarded", behaviour::proper(),
                   all_three + initialised, 0, 1, {0x00, 0x13, 0xFF, 0x55}}),
    [](const testing::TestParamInfo<handshake_case> &info) { return std::string(info.param.what); });
// clang-format on

} // namespace
