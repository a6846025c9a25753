// lightctl's readers of command-line and script texts at their edges: numbers taken whole and in
// range, or refused with the reason; script lines split into words.
#include "tools/lightctl/Args.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using lightctl::ParseInteger;
using lightctl::ParseNumber;

// The bounds are inclusive: "10" is taken for 0..10 and "11" is refused. The row with 4294967337
// catches narrowing to 32 bits, since 4294967337 - 4294967296 = 41 would land inside 1..256 and
// pass for a valid number. The last rows sit on and just past the limits of long long, where
// overflow has to be reported as out of range, not wrapped or clamped.
TEST(LightctlArgs, IntegersAreTakenWholeAndInRange) {
    struct Case {
        const char* text;
        long long min, max;
        bool ok;
        long long value;
        // Looked for as a part of the message, so a row may give the full reason or just a
        // fragment; not looked at when ok is true.
        const char* error;
    } cases[] = {
        {"0", 0, 10, true, 0, ""},
        {"+7", 0, 10, true, 7, ""},
        {"-0", 0, 10, true, 0, ""},
        {"10", 0, 10, true, 10, ""},
        {"11", 0, 10, false, 0, "'11' is outside 0..10"},
        {"-1", 0, 10, false, 0, "'-1' is outside 0..10"},
        {"", 0, 10, false, 0, "'' is not a whole number"},
        {"-", 0, 10, false, 0, "'-' is not a whole number"},
        {" 1", 0, 10, false, 0, "not a whole number"},
        {"1 ", 0, 10, false, 0, "not a whole number"},
        {"0x1", 0, 10, false, 0, "not a whole number"},
        {"1.0", 0, 10, false, 0, "not a whole number"},
        {"4294967337", 1, 256, false, 0, "'4294967337' is outside 1..256"},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX, ""},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, true, LLONG_MIN, ""},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0, "is outside"},
        {"-99999999999999999999999", LLONG_MIN, LLONG_MAX, false, 0, "is outside"},
    };
    for (const Case& c : cases) {
        // No row expects -12345, so a refusal that still wrote to the output shows up below.
        long long value = -12345;
        std::string error;
        const bool ok = ParseInteger(c.text, c.min, c.max, "n", value, error);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "': " << error;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, -12345) << c.text << ": the value changed on a refusal";
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
}

// A digit is needed on at least one side of the point, and an exponent needs digits of its own.
// The refused rows include forms that strtod would accept: nan, infinity, hexadecimal and a
// leading blank. 1e999 is well formed but too large for a double, so it is refused as well.
TEST(LightctlArgs, NumbersAreFiniteDecimalsOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"37.5", true, 37.5}, {"-2", true, -2},       {".5", true, 0.5},   {"5.", true, 5},
        {"1e3", true, 1000},  {"1E-1", true, 0.1},    {"", false, 0},      {".", false, 0},
        {"-", false, 0},      {"1e", false, 0},       {"1e+", false, 0},   {"nan", false, 0},
        {"-inf", false, 0},   {"infinity", false, 0}, {"0x10", false, 0},  {" 1", false, 0},
        {"1 ", false, 0},     {"1.2.3", false, 0},    {"1e999", false, 0}, {"12abc", false, 0},
    };
    for (const Case& c : cases) {
        double value = -1;
        std::string error;
        EXPECT_EQ(ParseNumber(c.text, "level", value, error), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            // Compares within a few units in the last place, because 0.1 has no exact binary form.
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        } else {
            // Pins only the name and the quoted text; the wording of the reason that follows is
            // left open.
            EXPECT_NE(error.find(std::string("level '") + c.text + "'"), std::string::npos)
                << error;
        }
    }
}

TEST(LightctlArgs, PortsRatesTimesAndListenAddresses) {
    int port = 0, baud = 0;
    double seconds = 0;
    std::string host, error;
    EXPECT_TRUE(lightctl::ParseComPort("256", port, error));
    EXPECT_EQ(port, 256);
    EXPECT_FALSE(lightctl::ParseComPort("257", port, error));
    EXPECT_TRUE(lightctl::ParseBaud("19200", baud, error));
    EXPECT_EQ(baud, 19200);
    // 19201 is a proper whole number right beside an accepted rate, so the refusal comes from the
    // set of rates and not from a range.
    EXPECT_FALSE(lightctl::ParseBaud("19201", baud, error));
    EXPECT_NE(error.find("not a standard rate"), std::string::npos) << error;
    EXPECT_TRUE(lightctl::ParseSeconds("0.5", "--seconds", seconds, error));
    EXPECT_FALSE(lightctl::ParseSeconds("0", "--seconds", seconds, error));
    // 1e300 is finite and fits a double, so checking for finite and positive alone would let it
    // through; durations have an upper limit too.
    EXPECT_FALSE(lightctl::ParseSeconds("1e300", "--seconds", seconds, error));
    // Port 0 is valid for listening, where it asks the system for a free port. ParseAddress
    // refuses it, because nothing can be connected to there.
    EXPECT_TRUE(lightctl::ParseHostPort("127.0.0.1:0", host, port, error));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 0);
    // In order: no port, no host, an empty port, a negative one, one past 65535, and a blank
    // inside the number.
    for (const char* bad : {"127.0.0.1", ":88", "127.0.0.1:", "127.0.0.1:-1", "h:65536", "h:8 8"})
        EXPECT_FALSE(lightctl::ParseHostPort(bad, host, port, error)) << bad;
}

TEST(LightctlArgs, NetworkAddressesTakeAPortOnlyInRange) {
    struct Case {
        const char* text;
        const char* error; // empty: taken
    } cases[] = {
        {"127.0.0.1", ""},
        {"controller.local", ""},
        {"127.0.0.1:1", ""},
        {"127.0.0.1:65535", ""},
        {"::1", ""}, // IPv6, no port
        {"127.0.0.1:99999", "TCP port '99999' is outside 1..65535"},
        {"127.0.0.1:-1", "TCP port '-1' is outside 1..65535"},
        {"127.0.0.1:0", "TCP port '0' is outside 1..65535"},
        {"127.0.0.1:", "TCP port '' is not a whole number"},
        {"127.0.0.1:+", "TCP port '+' is not a whole number"},
        {"127.0.0.1:9223372036854775808", "TCP port '9223372036854775808' is outside"},
        {"", "has no host"},
        {":88", "--address ':88' has no host"},
        {"127.0.0.1: 88", "holds a blank"},
        {" 127.0.0.1", "holds a blank"},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool ok = lightctl::ParseAddress(c.text, error);
        // An empty error text marks a row as taken, so its first character decides the expected
        // result.
        EXPECT_EQ(ok, *c.error == '\0') << c.text << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
}

// However long the text, an error names at most its first 80 characters.
TEST(LightctlArgs, ErrorsQuoteAtMostEightyCharacters) {
    // About five million sevens, far beyond long long, and then a letter. The expected reason is
    // "not a whole number", so a reader that gave up at the overflow and reported the range would
    // fail here.
    const std::string huge = std::string(5 << 20, '7') + "x";
    // The dots stand inside the closing quote, after the last character kept.
    const std::string head = "'" + std::string(lightctl::kMaxQuoted, '7') + "...'";
    std::string error;
    long long v = 0;
    double d = 0;
    int port = 0;
    std::string host;
    EXPECT_FALSE(lightctl::ParseInteger(huge, 0, 10, "channel", v, error));
    EXPECT_EQ(error, "channel " + head + " is not a whole number");
    EXPECT_FALSE(lightctl::ParseNumber(huge, "level", d, error));
    EXPECT_EQ(error, "level " + head + " is not a number");
    EXPECT_FALSE(lightctl::ParseHostPort("h:" + huge, host, port, error));
    // A loose bound: it leaves the wording free but fails if the huge text is copied into the
    // message.
    EXPECT_LT(error.size(), 200u);
    EXPECT_FALSE(lightctl::ParseAddress("h:" + huge, error));
    EXPECT_LT(error.size(), 300u);
    // The limit itself is still quoted whole; one character more is cut back to 80 and gets the
    // dots.
    EXPECT_EQ(lightctl::Quoted(std::string(80, 'a')), "'" + std::string(80, 'a') + "'");
    EXPECT_EQ(lightctl::Quoted(std::string(81, 'a')), "'" + std::string(80, 'a') + "...'");
}

TEST(LightctlArgs, ScriptLinesSplitIntoWords) {
    struct Case {
        const char* line;
        bool ok;
        // Empty both for a blank or comment line and for a refused one; only ok tells them apart.
        std::vector<std::string> words;
    } cases[] = {
        {"set 0 200", true, {"set", "0", "200"}},
        {"  set\t0  200  # the first light", true, {"set", "0", "200"}},
        {"# only a comment", true, {}},
        {"", true, {}},
        {"set \"\" 5", true, {"set", "", "5"}},
        {"set \"0 1\"", true, {"set", "0 1"}},
        {"set 0 200\r", true, {"set", "0", "200"}},
        {"set \"0", false, {}},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that old words are cleared, also when the line is refused: the
        // unclosed quote expects an empty list, without the "set" read before it.
        std::vector<std::string> words{"left over"};
        std::string error;
        EXPECT_EQ(lightctl::SplitCommandLine(c.line, words, error), c.ok) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
}

} // namespace
