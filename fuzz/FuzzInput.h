#pragma once

// What the fuzz targets share: a reader that takes choices and pieces out of the fuzzer's bytes,
// and a check that names the broken rule before it stops the run (libFuzzer keeps the input).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lcfuzz {

// Stops the run when a rule does not hold.
#define LC_FUZZ_CHECK(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #condition);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }

    // One byte (0 once the input is used up).
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    // Up to count bytes.
    std::string Take(size_t count) {
        if (count > Left())
            count = Left();
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), count);
        m_pos += count;
        return out;
    }

    // A piece whose length is the next byte (at most max).
    std::string Piece(size_t max = 255) { return Take(Byte() % (max + 1)); }

    // The bytes up to the next separator (dropped) or the end.
    std::string Field(char separator = '\0') {
        size_t end = m_pos;
        while (end < m_size && m_data[end] != static_cast<uint8_t>(separator))
            ++end;
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), end - m_pos);
        m_pos = end < m_size ? end + 1 : end;
        return out;
    }

    // The rest.
    std::string Rest() { return Take(Left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace lcfuzz
