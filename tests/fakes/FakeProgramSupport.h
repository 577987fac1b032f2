#pragma once

// What the fake servers' programs for the demo service share: reading the scripted participants'
// profile ids from the command line, and ending when standard input closes (the demo service
// holds the program's input open for as long as it wants the program to run).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

// "11,12" → {11, 12}; empty for an empty item, a non-number, 0 or an id past 32 bits.
inline std::vector<uint32_t> parseProfileIds(const char* text)
{
    std::vector<uint32_t> ids;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || id == 0 || id > UINT32_MAX)
            return {};
        ids.push_back(static_cast<uint32_t>(id));
    }
    return ids;
}

// Sets `closed` once standard input reaches its end. The reading thread cannot be interrupted, so
// it is left to end with the process.
inline void setWhenInputCloses(std::atomic<bool>& closed)
{
    std::thread input([&closed] {
        char buffer[256];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) { }
        closed = true;
    });
    input.detach();
}

} // namespace fakes
