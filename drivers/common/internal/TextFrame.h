#pragma once

// A short ASCII command frame built inside the object itself, so that formatting and sending a
// level command never touches the heap. Each builder sizes its frame from its format's longest
// possible text (kMaxIntText for every int field), so no value can outgrow it; an append that
// would not fit is refused all the same and marks the frame as cut. Compares and converts to
// std::string like the text it holds.

#include <array>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

namespace lightcontrol {

// The longest decimal text of an int: "-2147483648".
constexpr std::size_t kMaxIntText = 11;

template <std::size_t Capacity> class TextFrame {
public:
    void Append(const char* text, std::size_t length) {
        if (length > Capacity - m_size) {
            m_cut = true;
            return;
        }
        std::memcpy(m_bytes.data() + m_size, text, length);
        m_size += length;
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
    void Append(char ch) { Append(&ch, 1); }

    // printf's "%d" with a minimum width: padded with '0' after the sign ("%03d": -5 gives
    // "-05") or with ' ' before it ("%3d": -5 gives " -5").
    void AppendInt(long long value, std::size_t width = 0, char pad = ' ') {
        char digits[24];
        std::size_t n = 0;
        // Computed on the magnitude as unsigned, so the most negative value has a form too.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        const std::size_t length = n + (value < 0 ? 1 : 0);
        const std::size_t padding = width > length ? width - length : 0;
        if (pad != '0')
            AppendRepeated(pad, padding);
        if (value < 0)
            Append('-');
        if (pad == '0')
            AppendRepeated('0', padding);
        while (n > 0)
            Append(digits[--n]);
    }

    // Keeps only the first count bytes (all of them when there are fewer).
    void KeepFirst(std::size_t count) {
        if (count < m_size)
            m_size = count;
    }

    const char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_size; }
    // True when an append was refused: the frame is not the whole command.
    bool Cut() const { return m_cut; }

    std::string str() const { return std::string(data(), m_size); }
    operator std::string() const { return str(); } // NOLINT: reads as the text it holds

    friend bool operator==(const TextFrame& a, const std::string& b) {
        return a.m_size == b.size() && std::memcmp(a.data(), b.data(), a.m_size) == 0;
    }
    friend bool operator==(const TextFrame& a, const char* b) {
        return a == std::string(b ? b : "");
    }
    friend bool operator!=(const TextFrame& a, const std::string& b) { return !(a == b); }
    friend bool operator!=(const TextFrame& a, const char* b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const TextFrame& frame) {
        return out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }

private:
    void AppendRepeated(char ch, std::size_t count) {
        while (count-- > 0)
            Append(ch);
    }

    std::array<char, Capacity> m_bytes{};
    std::size_t m_size = 0;
    bool m_cut = false;
};

} // namespace lightcontrol
