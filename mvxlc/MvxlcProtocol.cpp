/*
 * Writes and reads the text messages of the mvxlc protocol: SET and GET requests, OK and ERR
 * replies, and the discovery answer. Messages are lines of words separated by spaces. For a byte
 * stream, TakeLine first cuts complete lines from the buffer, which ParseRequest or ParseReply
 * then interprets. The parsers share Words and ReadInt, so they agree on what counts as a word and
 * a number.
 */
#include "mvxlc/internal/MvxlcProtocol.h"

#include "mvxlc/MvxlcTcp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace mvsol::protocol {

namespace {

// One decimal int, optionally signed, with nothing else around it.
bool ReadInt(const std::string& text, int& out) {
    // Eleven characters is the length of "-2147483648", the longest int without padding.
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    // Checked before strtol, which would skip leading blanks and silently stop at trailing
    // letters: "12x" must fail, not give 12.
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return false;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Ten digits can still be too large: "9999999999" passes the length test and is refused here,
    // by errno where long has 32 bits and by the range where it is wider.
    if (errno != 0 || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}

// Runs of spaces yield no empty words. Only the space separates, so a tab stays inside its word.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace

std::string FormatSet(int channel, int level) {
    return "SET " + std::to_string(channel) + " " + std::to_string(level) + "\n";
}
std::string FormatGet(int channel) {
    return "GET " + std::to_string(channel) + "\n";
}
std::string FormatOk() {
    return "OK\n";
}
std::string FormatOkValue(int value) {
    return "OK " + std::to_string(value) + "\n";
}
std::string FormatError(int code) {
    return "ERR " + std::to_string(code) + "\n";
}

// Returns MVXLC_OK, the controller's own error code, or MVXLC_ERR_PROTOCOL for a malformed line.
// "OK 128" sets hasValue and gives 128; a bare "OK" leaves value untouched, so look at hasValue
// before using it.
int ParseReply(const std::string& line, bool& hasValue, int& value) {
    hasValue = false;
    const std::vector<std::string> words = Words(line);
    if (words.empty())
        return MVXLC_ERR_PROTOCOL;
    if (words[0] == "OK") {
        if (words.size() == 1)
            return MVXLC_OK;
        if (words.size() == 2 && ReadInt(words[1], value)) {
            hasValue = true;
            return MVXLC_OK;
        }
        return MVXLC_ERR_PROTOCOL;
    }
    int code = 0;
    // The code must be positive, since "ERR 0" would otherwise be returned as 0 and read as
    // success.
    if (words[0] == "ERR" && words.size() == 2 && ReadInt(words[1], code) && code > 0)
        return code;
    return MVXLC_ERR_PROTOCOL;
}

// The verb is set only when the whole line fits. The numbers may be filled in before that, as "SET
// 2 x" stores channel 2, so check the verb before using them.
Request ParseRequest(const std::string& line) {
    Request request;
    const std::vector<std::string> words = Words(line);
    if (words.size() == 3 && words[0] == "SET" && ReadInt(words[1], request.channel) &&
        ReadInt(words[2], request.level))
        request.verb = Verb::Set;
    else if (words.size() == 2 && words[0] == "GET" && ReadInt(words[1], request.channel))
        request.verb = Verb::Get;
    return request;
}

// The name must be a single non-empty word, because ParseDeviceAnswer expects exactly five words.
std::string FormatDeviceAnswer(unsigned tcpPort, int channels, const std::string& name) {
    return "MVXLC DEVICE " + std::to_string(tcpPort) + " " + std::to_string(channels) + " " + name +
           "\n";
}

// Reads "MVXLC DEVICE 7500 4 LAMP" as port 7500, 4 channels and the name LAMP. On failure tcpPort
// and name keep their values, but channels may already have been overwritten.
bool ParseDeviceAnswer(const std::string& text, unsigned& tcpPort, int& channels,
                       std::string& name) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // An answer is one line: a line end left inside belongs to no field (it would end up in the
    // name).
    if (line.find_first_of("\r\n") != std::string::npos)
        return false;
    const std::vector<std::string> words = Words(line);
    int port = 0;
    if (words.size() != 5 || words[0] != "MVXLC" || words[1] != "DEVICE" ||
        !ReadInt(words[2], port) || port <= 0 || port > 65535 || !ReadInt(words[3], channels) ||
        channels < 0)
        return false;
    tcpPort = static_cast<unsigned>(port);
    name = words[4];
    return true;
}

// Call it repeatedly until it returns false, as one read may bring several lines. From "OK\r\nERR"
// it takes "OK" and leaves "ERR" in the buffer until the rest of that line arrives.
bool TakeLine(std::string& buffer, std::string& line) {
    const size_t end = buffer.find('\n');
    if (end == std::string::npos)
        return false;
    line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string AddressText(unsigned address) {
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
           "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Accepts exactly four decimal parts of 0 to 255 with nothing around them; address is written only
// on success.
bool AddressFromText(const char* text, unsigned& address) {
    if (!text)
        return false;
    unsigned parts[4] = {};
    int part = 0;
    int digits = 0;
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(*p - '0');
            // Stopping at the fourth digit or above 255 also keeps the sum from overflowing.
            if (++digits > 3 || parts[part] > 255)
                return false;
        } else if ((*p == '.' && part < 3) || (*p == '\0' && part == 3)) {
            // Refuses an empty part, as in "1..2.3" or a text ending in a dot.
            if (digits == 0)
                return false;
            if (*p == '\0')
                break;
            ++part;
            digits = 0;
        } else {
            return false;
        }
    }
    address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    return true;
}

} // namespace mvsol::protocol
