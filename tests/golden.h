// The tests' golden data, in tests/golden/, written from the tables the relay
// must match and never from its own: what the handheld receives for each
// character (typing.txt, events named as the stand-in device names them),
// what each cradle key types (ps2_keys.txt), and the Linux kernel's own
// set-2 key map (atkbd_set2.txt) and US console keymap (console_us.txt);
// and cases of the decoders of the port's byte stream (decoder_cases.txt).
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "event_device.h"

namespace golden {

// The words of each line of the golden file name, passing over blank lines
// and comments (lines that start with #).
inline std::vector<std::vector<std::string>> rows(const std::string &name)
{
    std::ifstream in(KEYFERRY_GOLDEN_DIR "/" + name);
    if (!in)
        throw std::runtime_error("tests/golden/" + name + ": cannot be read");
    std::vector<std::vector<std::string>> all;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        all.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    return all;
}

using events = std::vector<sim::key_event>;

// The events of each character 0 to 255, in order, from lines of the
// character, a colon, and each event as its key code and + or -.
inline const std::vector<events> &typing()
{
    static const std::vector<events> table = [] {
        std::vector<events> chars(256);
        int read = 0;
        for (const std::vector<std::string> &row : rows("typing.txt")) {
            events &typed = chars.at(static_cast<std::size_t>(std::stoi(row.at(0))));
            for (std::size_t k = 1; k < row.size(); ++k)
                typed.push_back(
                    {static_cast<uint8_t>(std::stoi(row[k])), static_cast<uint8_t>(row[k].back() == '+')});
            ++read;
        }
        if (read != 256)
            throw std::runtime_error("tests/golden/typing.txt: 256 characters expected");
        return chars;
    }();
    return table;
}

// The kernel's set-2 key map: the key code at each index that names a key,
// from lines of the index in hexadecimal, the code and its name.
inline const std::map<int, int> &kernel_keymap()
{
    static const std::map<int, int> map = [] {
        std::map<int, int> m;
        for (const std::vector<std::string> &row : rows("atkbd_set2.txt"))
            m[std::stoi(row.at(0), nullptr, 16)] = std::stoi(row.at(1));
        return m;
    }();
    return map;
}

// The key code at index in the kernel's set-2 key map; 0 where none is.
inline int kernel_key(int index)
{
    const auto found = kernel_keymap().find(index);
    return found == kernel_keymap().end() ? 0 : found->second;
}

// A case of decoder_cases.txt: its name, the chunks of bytes it gives the
// decoder, and the words that say what comes out.
struct decoder_case {
    std::string name;
    std::vector<std::vector<unsigned char>> chunks;
    std::vector<std::string> out;
};

// The cases of decoder, from lines of the decoder, the case's name and a
// colon, the bytes in hexadecimal with | between chunks, ->, and the words
// that say what comes out.
inline std::vector<decoder_case> decoder_cases(const std::string &decoder)
{
    std::vector<decoder_case> cases;
    for (const std::vector<std::string> &row : rows("decoder_cases.txt")) {
        if (row.at(0) != decoder)
            continue;
        decoder_case &c = cases.emplace_back(decoder_case{row.at(1).substr(0, row[1].size() - 1), {{}}, {}});
        auto word = row.begin() + 2;
        for (; word != row.end() && *word != "->"; ++word) {
            if (*word == "|")
                c.chunks.emplace_back();
            else
                c.chunks.back().push_back(static_cast<unsigned char>(std::stoi(*word, nullptr, 16)));
        }
        if (word == row.end())
            throw std::runtime_error("tests/golden/decoder_cases.txt: " + c.name + ": no ->");
        c.out.assign(word + 1, row.end());
    }
    if (cases.empty())
        throw std::runtime_error("tests/golden/decoder_cases.txt: no case of " + decoder);
    return cases;
}

// The set-2 bytes of the make code, or the break code, of index in the
// kernel's map (atkbd_set2.txt says how an index is formed): the key byte,
// behind E0 for the extended half and behind F0 for a break.
inline std::vector<unsigned char> set2_code(int index, bool release = false)
{
    std::vector<unsigned char> out;
    if (index & 0x80)
        out.push_back(0xE0);
    if (release)
        out.push_back(0xF0);
    out.push_back(static_cast<unsigned char>((index & 0x7f) | (index & 0x100) >> 1));
    return out;
}

// The events that type text, character after character.
inline events typing(std::string_view text)
{
    events out;
    for (char c : text) {
        const events &e = typing()[static_cast<unsigned char>(c)];
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Where two event lists first differ, as key code and + press / - release,
// for a failure message that does not print hundreds of thousands of events.
inline std::string first_difference(const events &got, const events &expected)
{
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    if (at == got.size() && at == expected.size())
        return "none";
    auto show = [](const events &e, size_t k) {
        return k < e.size() ? std::to_string(e[k].code) + (e[k].state ? "+" : "-") : std::string("nothing");
    };
    return "event " + std::to_string(at) + " of " + std::to_string(expected.size()) + ": got " +
           show(got, at) + ", expected " + show(expected, at);
}

} // namespace golden
