// The decoders of the port's byte stream, the PS/2 scan code decoder and the
// IrKB101 frame decoder, driven chunk by chunk as the relay loop reads, each
// chunk followed by a call without new bytes, which must change nothing;
// and what every such decoder owes a chunk of exactly the room it has left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "golden.h"
#include "irkb101.h"
#include "irkb101_link.h"
#include "ps2_encoder.h"
#include "ps2key.h"

namespace {

using bytes = std::vector<unsigned char>;

// Bytes a decoder's buffer holds, carried ones and new ones together.
constexpr std::size_t buffer_bytes = 8192;

struct result {
    bytes out;            // what the calls put out, in order
    std::string messages; // everything printed on the standard error stream
    int carried = 0;      // bytes carried to the next call at the end
};

// Feeds each chunk in turn to d through a buffer of the chunk's size, or of
// spare bytes if that is more: a decoder that may fill spare bytes whatever
// it is given is held to at most spare bytes out per call, one without
// spare (0) to at most one per byte given.
template <typename Decoder>
result feed(Decoder &d, const std::vector<bytes> &chunks, std::size_t spare)
{
    result r;
    testing::internal::CaptureStderr();
    for (const bytes &chunk : chunks) {
        bytes buf = chunk;
        buf.resize(std::max<std::size_t>({buf.size(), spare, 1}), 0xEE); // data() valid when empty
        const int n = d.convert(static_cast<int>(chunk.size()), buf.data());
        EXPECT_GE(n, 0);
        EXPECT_LE(n, static_cast<int>(spare > 0 ? spare : chunk.size()));
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + std::clamp(n, 0, static_cast<int>(buf.size())));
        EXPECT_EQ(d.convert(-1, buf.data()), 0);
    }
    r.messages = testing::internal::GetCapturedStderr();
    r.carried = d.p;
    return r;
}

// A decoder that has taken held (all kept for later, nothing put out) takes
// a chunk of exactly the room left, room, whole and in silence; with the
// byte beyond after it, that byte is dropped and reported as overflow.
// after finishes what room leaves unfinished; out is all that is put out,
// the same either way, and nothing is carried at the end.
struct capacity_case {
    bytes held;
    bytes room;
    unsigned char beyond;
    bytes after;
    bytes out;
};

template <typename Decoder>
void expect_capacity(const capacity_case &c, std::size_t spare, const std::string &overflow)
{
    ASSERT_EQ(c.held.size() + c.room.size(), buffer_bytes);
    for (const bool beyond : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.held.size() << " held, " << (beyond ? "a byte beyond" : "no more"));
        const auto d = std::make_unique<Decoder>();
        const result first = feed(*d, {c.held}, spare);
        EXPECT_EQ(first.out, bytes{});
        ASSERT_EQ(first.carried, static_cast<int>(c.held.size()));
        ASSERT_EQ(d->room(), static_cast<int>(c.room.size()));
        bytes chunk = c.room;
        if (beyond)
            chunk.push_back(c.beyond);
        const result r = feed(*d, {chunk, c.after}, spare);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.messages, beyond ? overflow : "");
        EXPECT_EQ(r.carried, 0);
        EXPECT_EQ(d->room(), static_cast<int>(buffer_bytes));
    }
}

// --- The PS/2 scan code decoder --------------------------------------------

// Feeds each chunk in turn to a fresh decoder through a buffer of exactly
// its size: the decoder puts out at most one character per byte.
result decode(const std::vector<bytes> &chunks) { return feed(*std::make_unique<ps2_decoder>(), chunks, 0); }

// The cases of tests/golden/decoder_cases.txt: sequences that the golden
// key table below cannot show.
TEST(Ps2KeyTyping, GoldenCasesDecodeToExactlyTheseCharacters)
{
    for (const golden::decoder_case &c : golden::decoder_cases("ps2key")) {
        bytes out;
        std::string messages;
        bool unknown = false;
        for (const std::string &word : c.out) {
            if (word == "unknown")
                unknown = true;
            else if (unknown)
                messages += "unknown keycode " + word + "\n";
            else if (word[0] == '"')
                out.insert(out.end(), word.begin() + 1, word.end() - 1);
            else
                out.push_back(static_cast<unsigned char>(std::stoi(word, nullptr, 16)));
        }
        const result r = decode(c.chunks);
        EXPECT_EQ(r.out, out) << c.name;
        EXPECT_EQ(r.messages, messages) << c.name;
    }
}

// Every key in every modifier state, as tests/golden/ps2_keys.txt (written
// once from the cradle keyboard's key table) says it types: the modifiers of
// the column, left-hand keys and then right-hand ones, held around two makes
// and a break of the key, then the key alone again.
TEST(Ps2KeyTyping, EveryKeyInEveryColumnAsTheGoldenTableSays)
{
    const std::vector<bytes> mods[2] = {{{0x12}, {0x14}, {0x11}}, {{0x59}, {0xE0, 0x14}, {0xE0, 0x11}}};
    auto strike = [](bytes &in, const bytes &key, bool release) {
        in.insert(in.end(), key.begin(), key.end() - 1);
        if (release)
            in.push_back(0xF0);
        in.push_back(key.back());
    };
    int keys = 0, cells = 0;
    for (const std::vector<std::string> &row : golden::rows("ps2_keys.txt")) {
        ASSERT_EQ(row.size(), 9u) << row.at(0);
        const std::string &code = row[0];
        const std::string *says = &row[1];
        bytes key = {static_cast<unsigned char>(std::stoi(code.substr(code.size() - 2), nullptr, 16))};
        if (code.size() == 4)
            key.insert(key.begin(), 0xE0);
        ++keys;
        for (int column = 0; column < 16; ++column) { // 8 to 15: the right-hand modifiers
            const std::string &cell = says[column % 8];
            if (cell != "-" && !std::isdigit(static_cast<unsigned char>(cell[0])))
                continue; // a modifier or Caps Lock: typed nothing, held above
            const std::vector<bytes> &side = mods[column / 8];
            bytes in, expected;
            for (int bit = 0; bit < 3; ++bit)
                if (column & (1 << bit))
                    in.insert(in.end(), side[bit].begin(), side[bit].end());
            strike(in, key, false);
            strike(in, key, false);
            strike(in, key, true);
            for (int bit = 2; bit >= 0; --bit)
                if (column & (1 << bit))
                    strike(in, side[bit], true);
            strike(in, key, false);
            for (const std::string &typed : {cell, cell, says[0]})
                if (typed != "-")
                    expected.push_back(static_cast<unsigned char>(std::stoi(typed)));
            const result r = decode({in});
            EXPECT_EQ(r.out, expected) << "key " << code << ", column " << column;
            EXPECT_EQ(r.messages, "") << "key " << code;
            ++cells;
        }
    }
    EXPECT_EQ(keys, 71);
    EXPECT_EQ(cells, 2 * 512); // all but the 56 cells of the modifier and Caps Lock rows
}

// --- Capacity ---------------------------------------------------------------

// A chunk of exactly the room left behind 0, 1 or 2 carried prefix bytes is
// decoded to its last byte in silence; a byte more is dropped and reported.
// The chunk's first byte ends the carried release; its last two, E0 F0, are
// carried on, and the next chunk ends them.
TEST(Ps2KeyCapacity, AChunkOfTheRoomIsKeptWholeAndAByteMoreIsDropped)
{
    for (const bytes &carried : {bytes{}, bytes{0xF0}, bytes{0xE0, 0xF0}}) {
        bytes room(buffer_bytes - carried.size() - 2, 0x1C);
        room[0] = carried.size() == 2 ? 0x6B : 0x1C;
        room.insert(room.end(), {0xE0, 0xF0});
        bytes out(room.size() - 2 - (carried.empty() ? 0 : 1), 'a');
        out.push_back('c');
        const capacity_case c{carried, room, 0x32, {0x6B, 0x21}, out};
        expect_capacity<ps2_decoder>(c, 0, "keyferry: ps2conv: buffer overflow\n");
    }
}

// --- The IrKB101 frame decoder ----------------------------------------------

// Feeds each chunk in turn to a fresh decoder, through a buffer with the
// 4096 bytes of room the decoder may fill whatever the chunk's size.
result unframe(const std::vector<bytes> &chunks)
{
    return feed(*std::make_unique<irkb101_decoder>(), chunks, 4096);
}

// Runs, gaps, unfinished runs and broken pairs: the cases of
// tests/golden/decoder_cases.txt.
TEST(IrKB101Frames, GoldenCasesYieldThePayload)
{
    for (const golden::decoder_case &c : golden::decoder_cases("irkb101")) {
        bytes payload;
        int carried = 0;
        for (auto word = c.out.begin(); word != c.out.end(); ++word) {
            if (*word == "carried")
                carried = std::stoi(*++word);
            else
                payload.push_back(static_cast<unsigned char>(std::stoi(*word, nullptr, 16)));
        }
        const result r = unframe(c.chunks);
        EXPECT_EQ(r.out, payload) << c.name;
        EXPECT_EQ(r.carried, carried) << c.name;
        EXPECT_EQ(r.messages, "") << c.name;
    }
}

TEST(IrKB101BrokenPairs, ALostByteCostsOnlyItsOwnPayloadByte)
{
    // Payload below 0x80 and no two neighbours alike, so no stray byte can
    // pair up by chance.
    const bytes payload = {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34};
    bytes framed;
    ASSERT_TRUE(sim::irkb101_frame(payload, framed, {2, 1, 1}));
    for (std::size_t lost = 0; lost < framed.size(); ++lost) {
        const auto at = framed.begin() + static_cast<std::ptrdiff_t>(lost);
        bytes damaged(framed.begin(), at);
        damaged.insert(damaged.end(), at + 1, framed.end());
        damaged.insert(damaged.end(), {0xFF, 0x1A, 0xE5});
        // The framed bytes other than gaps come in pairs, one per payload byte.
        const auto pair = std::count_if(framed.begin(), at, [](unsigned char b) { return b != 0xFF; }) / 2;
        bytes expected = payload;
        if (*at != 0xFF)
            expected.erase(expected.begin() + pair);
        expected.push_back(0x1A);
        const result r = unframe({damaged});
        EXPECT_EQ(r.out, expected) << "byte " << lost << " lost";
        EXPECT_EQ(r.carried, 0);
    }
}

// --- Capacity ----------------------------------------------------------------
// 4096 pairs, the first 0, 1 or 8191 bytes of them held back as an
// unfinished run, the rest in one chunk of exactly the room left: nothing is
// lost and nothing reported. A byte more is dropped and reported.
TEST(IrKB101Capacity, AChunkOfTheRoomIsKeptWholeAndAByteMoreIsDropped)
{
    bytes payload, framed;
    for (int k = 0; k < 4096; ++k)
        payload.push_back(static_cast<unsigned char>(k % 200));
    ASSERT_TRUE(sim::irkb101_frame(payload, framed, {0, 1, 0}));
    ASSERT_EQ(framed.size(), 8192u);
    payload.push_back(0x2B); // from the chunk after
    for (const std::ptrdiff_t held : {0, 1, 8191}) {
        const auto cut = framed.begin() + held;
        const capacity_case c{
            bytes(framed.begin(), cut), bytes(cut, framed.end()), 0x2A, {0xFF, 0x2B, 0xD4}, payload};
        expect_capacity<irkb101_decoder>(c, 4096, "keyferry: irkb101conv: buffer overflow\n");
    }
}

} // namespace
