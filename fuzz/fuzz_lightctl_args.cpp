// libFuzzer target for the texts lightctl takes from its command line and its scripts
// (tools/lightctl/Args.h): whole numbers, numbers, COM port numbers, bit rates, seconds,
// HOST:PORT and the words of a script line. The input is a byte that picks the range of the whole
// number, then the text. Each parser is checked against its rule written out here on its own: a
// number is taken only if the whole text is one (no empty text, no blanks, no NaN, infinity or
// hexadecimal), in its range; an accepted value formats and reads back the same; a refusal gives
// a reason and leaves the value alone. A script line's words, joined again with quotes where they
// need them, split into the same words, and a comment after them changes nothing.

#include "fuzz/FuzzInput.h"
#include "tools/lightctl/Args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Range {
    long long min, max;
};
const Range kRanges[] = {
    {LLONG_MIN, LLONG_MAX}, {0, 255}, {-5, 5}, {1, 256}, {0, 65535}, {0, 10000}, {-1000, 0},
    {LLONG_MAX, LLONG_MAX}};

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign, then one or more digits, nothing else.
bool IntegerText(const std::string& text) {
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!Digit(text[i]))
            return false;
    return true;
}

// The value of an integer text, false when it does not fit a long long.
bool IntegerValue(const std::string& text, long long& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    LC_FUZZ_CHECK(end == text.c_str() + text.size());
    return errno != ERANGE;
}

// Decimal digits with at most one point (at least one digit), then an optional exponent.
bool NumberText(const std::string& text) {
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    size_t digits = 0, points = 0;
    for (; i < text.size() && (Digit(text[i]) || text[i] == '.'); ++i)
        (text[i] == '.' ? points : digits) += 1;
    if (digits == 0 || points > 1)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (i == text.size())
            return false;
        for (; i < text.size(); ++i)
            if (!Digit(text[i]))
                return false;
    }
    return i == text.size();
}

bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Formatted(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void CheckInteger(const std::string& text, const Range& range) {
    long long value = 12345;
    std::string error;
    const bool ok = lightctl::ParseInteger(text, range.min, range.max, "value", value, error);
    long long expected = 0;
    const bool fits = IntegerText(text) && IntegerValue(text, expected);
    LC_FUZZ_CHECK(ok == (fits && expected >= range.min && expected <= range.max));
    if (!ok) {
        LC_FUZZ_CHECK(!error.empty() && value == 12345);
        return;
    }
    LC_FUZZ_CHECK(value == expected);
    long long again = 0;
    LC_FUZZ_CHECK(
        lightctl::ParseInteger(std::to_string(value), range.min, range.max, "value", again, error));
    LC_FUZZ_CHECK(again == value);
}

void CheckNumber(const std::string& text) {
    double value = 12345;
    std::string error;
    const bool ok = lightctl::ParseNumber(text, "level", value, error);
    if (!ok) {
        LC_FUZZ_CHECK(!error.empty() && value == 12345);
    } else {
        LC_FUZZ_CHECK(NumberText(text) && std::isfinite(value));
        char* end = nullptr;
        LC_FUZZ_CHECK(SameDouble(std::strtod(text.c_str(), &end), value));
        LC_FUZZ_CHECK(end == text.c_str() + text.size());
        double again = 0;
        LC_FUZZ_CHECK(lightctl::ParseNumber(Formatted(value), "level", again, error));
        LC_FUZZ_CHECK(SameDouble(again, value));
    }
    // What the grammar takes is refused only when it is too long or too large.
    if (NumberText(text) && text.size() <= 32 && !ok)
        LC_FUZZ_CHECK(!std::isfinite(std::strtod(text.c_str(), nullptr)));

    double seconds = 12345;
    const bool secondsOk = lightctl::ParseSeconds(text, "--seconds", seconds, error);
    LC_FUZZ_CHECK(secondsOk == (ok && value > 0 && value <= 31536000.0));
    if (secondsOk) {
        LC_FUZZ_CHECK(SameDouble(seconds, value));
        double again = 0;
        LC_FUZZ_CHECK(lightctl::ParseSeconds(Formatted(seconds), "--seconds", again, error));
        LC_FUZZ_CHECK(SameDouble(again, seconds));
    } else {
        LC_FUZZ_CHECK(!error.empty() && seconds == 12345);
    }
}

void CheckPorts(const std::string& text) {
    long long expected = 0;
    const bool integer = IntegerText(text) && IntegerValue(text, expected);
    std::string error;

    int com = 12345;
    const bool comOk = lightctl::ParseComPort(text, com, error);
    LC_FUZZ_CHECK(comOk == (integer && expected >= 1 && expected <= lightctl::kMaxComPort));
    LC_FUZZ_CHECK(comOk ? com == expected : !error.empty() && com == 12345);

    static const long long kRates[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                       38400, 57600, 115200, 230400, 460800, 921600};
    bool standard = false;
    for (long long rate : kRates)
        standard = standard || (integer && expected == rate);
    int baud = 12345;
    error.clear();
    const bool baudOk = lightctl::ParseBaud(text, baud, error);
    LC_FUZZ_CHECK(baudOk == standard);
    LC_FUZZ_CHECK(baudOk ? baud == expected : !error.empty() && baud == 12345);

    std::string host = "unchanged";
    int port = 12345;
    error.clear();
    const bool hostOk = lightctl::ParseHostPort(text, host, port, error);
    const size_t colon = text.rfind(':');
    long long tcp = 0;
    const std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
    const bool expectOk = colon != std::string::npos && colon > 0 && IntegerText(portText) &&
                          IntegerValue(portText, tcp) && tcp >= 0 && tcp <= 65535;
    LC_FUZZ_CHECK(hostOk == expectOk);
    if (!hostOk) {
        LC_FUZZ_CHECK(!error.empty() && host == "unchanged" && port == 12345);
        return;
    }
    LC_FUZZ_CHECK(!host.empty() && host == text.substr(0, colon) && port == tcp);
    std::string host2;
    int port2 = -1;
    LC_FUZZ_CHECK(lightctl::ParseHostPort(host + ":" + std::to_string(port), host2, port2, error));
    LC_FUZZ_CHECK(host2 == host && port2 == port);
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void CheckWords(const std::string& line) {
    std::vector<std::string> words{"unchanged"};
    std::string error;
    if (!lightctl::SplitCommandLine(line, words, error)) {
        LC_FUZZ_CHECK(words.empty() && !error.empty());
        // Only an open quote is refused.
        LC_FUZZ_CHECK(line.find('"') != std::string::npos);
        return;
    }
    std::string joined;
    for (const std::string& word : words) {
        bool quote = word.empty() || word[0] == '"' || word[0] == '#';
        for (char c : word)
            quote = quote || Blank(c);
        // A word that needs quotes can not hold one: the splitter never makes such a word.
        LC_FUZZ_CHECK(!quote || word.find('"') == std::string::npos);
        joined += (joined.empty() ? "" : " ") + (quote ? "\"" + word + "\"" : word);
    }
    std::vector<std::string> again;
    LC_FUZZ_CHECK(lightctl::SplitCommandLine(joined, again, error));
    LC_FUZZ_CHECK(again == words);
    LC_FUZZ_CHECK(lightctl::SplitCommandLine(line + " # " + line, again, error));
    LC_FUZZ_CHECK(again == words);
    LC_FUZZ_CHECK(lightctl::SplitCommandLine("#" + line, again, error) && again.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const Range& range = kRanges[input.Byte() % (sizeof kRanges / sizeof kRanges[0])];
    const std::string text = input.Rest();
    CheckInteger(text, range);
    CheckNumber(text);
    CheckPorts(text);
    CheckWords(text);
    return 0;
}
