// The port type's parts that every kind shares: the queue of received bytes, the search for an end
// of line in what a read takes from it chunk by chunk, and the deadlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "serial_port.h"

using port::ByteQueue;
using port::Clock;
using port::Deadline;
using namespace std::chrono_literals;

namespace {

// What a read up to `eol` of at most `size` bytes takes from `text`, found the plain way: the
// shortest start of the text that ends with it.
std::string Expected(const std::string &text, const std::string &eol, size_t size) {
    const size_t at = eol.empty() ? std::string::npos : text.find(eol);
    const size_t end = at == std::string::npos ? text.size() : at + eol.size();
    return text.substr(0, std::min(end, size));
}

// A read up to `eol` of at most `size` bytes, the text arriving in chunks split at `cuts`: what it
// took, and whether it was complete before the text ran out.
struct Taken {
    std::string bytes;
    bool complete = false;
};
Taken ReadInChunks(const std::string &text, const std::vector<size_t> &cuts, const std::string &eol,
                   size_t size) {
    ByteQueue queue;
    std::vector<uint8_t> buffer(size);
    size_t got = 0;
    size_t from = 0;
    Taken taken;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (const size_t end : ends) {
        queue.Append(reinterpret_cast<const uint8_t *>(text.data()) + from, end - from);
        from = end;
        if (port::TakeFromQueue(queue, buffer.data(), got, size,
                                {reinterpret_cast<const uint8_t *>(eol.data()), eol.size()})) {
            taken.complete = true;
            break;
        }
    }
    taken.bytes.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got));
    return taken;
}

} // namespace

// Every way of splitting texts into up to three chunks, for ends of line that overlap themselves
// (where a search that starts again after a failed match misses one) and one longer than a chunk.
TEST(SerialPortParts, AReadUpToAnEndOfLineStopsAtItsFirstEndWhereverTheChunksSplitIt) {
    const std::string texts[] = {"aabaabaaab",     "aaab", "ababac", "abababcab",
                                 "\r\r\n\r\n\r\n", "xyz",  ""};
    const std::string eols[] = {"aab", "abab", "abac", "\r\n", "\r\n\r\n", "ab", "b", "aaab", "zz"};
    for (const std::string &text : texts) {
        for (const std::string &eol : eols) {
            for (size_t first = 0; first <= text.size(); ++first) {
                for (size_t second = first; second <= text.size(); ++second) {
                    for (const size_t size : {text.size() + 5, size_t{4}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "text " << testing::PrintToString(text) << " eol "
                                     << testing::PrintToString(eol) << " cuts " << first << ","
                                     << second << " size " << size);
                        const Taken taken = ReadInChunks(text, {first, second}, eol, size);
                        const std::string expected = Expected(text, eol, size);
                        const size_t at = text.find(eol);
                        const bool found = at != std::string::npos && at + eol.size() <= size;
                        EXPECT_EQ(taken.bytes, expected);
                        EXPECT_EQ(taken.complete, found || expected.size() == size);
                    }
                }
            }
        }
    }
}

TEST(SerialPortParts, WhatFollowsTheEndOfLineStaysInTheQueueForTheNextRead) {
    ByteQueue queue;
    const std::string text = "OK\r\nERROR\r\nrest";
    queue.Append(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    const std::string eol = "\r\n";
    const std::span<const uint8_t> end(reinterpret_cast<const uint8_t *>(eol.data()), eol.size());
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        uint8_t buffer[64];
        size_t got = 0;
        port::TakeFromQueue(queue, buffer, got, sizeof buffer, end);
        lines.emplace_back(buffer, buffer + got);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"OK\r\n", "ERROR\r\n", "rest"}));
    EXPECT_TRUE(queue.Empty());
}

// Appends and takes that leave bytes behind, so that the queue moves them to its start and grows:
// whatever it does inside, the bytes come out as they went in.
TEST(SerialPortParts, TheQueueKeepsEveryByteInOrderWhileItMovesAndGrows) {
    ByteQueue queue;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    uint32_t next = 0;
    for (size_t round = 0; round < 200; ++round) {
        const size_t add = (round * 7919) % 9000 + 1;
        std::vector<uint8_t> chunk;
        for (size_t i = 0; i < add; ++i) {
            chunk.push_back(static_cast<uint8_t>(next * 131 + (next >> 8)));
            ++next;
        }
        if (round % 3 == 0) {
            std::copy(chunk.begin(), chunk.end(), queue.Room(add));
            queue.Commit(add);
        } else {
            queue.Append(chunk.data(), chunk.size());
        }
        in.insert(in.end(), chunk.begin(), chunk.end());
        const size_t take = std::min(queue.Size(), (round * 4099) % 8000);
        out.insert(out.end(), queue.Data(), queue.Data() + take);
        queue.Consume(take);
        ASSERT_EQ(queue.Size(), in.size() - out.size());
    }
    out.insert(out.end(), queue.Data(), queue.Data() + queue.Size());
    EXPECT_EQ(out, in);
}

TEST(SerialPortParts, ATimeOutOfZeroIsNowAndANegativeOneNever) {
    const Clock::time_point before = Clock::now();
    EXPECT_EQ(Deadline::InMicroseconds(-1).When(), port::kNever);
    EXPECT_EQ(Deadline::InMicroseconds(INT64_MIN).When(), port::kNever);
    // Beyond what the clock's arithmetic could add without wrapping round.
    EXPECT_EQ(Deadline::InMicroseconds(INT64_MAX).When(), port::kNever);
    const Clock::time_point now = Deadline::InMicroseconds(0).When();
    EXPECT_GE(now, before);
    EXPECT_LE(now, Clock::now());
    const Clock::time_point in_a_second = Deadline::InMicroseconds(1000000).When();
    EXPECT_GE(in_a_second, before + 1s);
    EXPECT_EQ(port::PollMilliseconds(port::kNever), -1);
    EXPECT_EQ(port::PollMilliseconds(before), 0);
    EXPECT_GT(port::PollMilliseconds(in_a_second), 0);
}

// A deadline from a time-out starts at its first use, and stays where it was fixed.
TEST(SerialPortParts, ADeadlineFromATimeOutIsFixedAtItsFirstUse) {
    Deadline deadline = Deadline::In(1h);
    const Clock::time_point before = Clock::now();
    const Clock::time_point first = deadline.When();
    EXPECT_GE(first, before + 1h);
    EXPECT_EQ(deadline.When(), first);
}
