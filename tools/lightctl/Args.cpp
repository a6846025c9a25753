/*
 * Turns text typed by a user or read from a script into checked values. Each parser works on a
 * local copy and writes its output only after the whole text has passed, so a caller's default
 * survives a failure. COM ports, bit rates and both kinds of TCP port go through the one integer
 * parser, which checks syntax and range; seconds go through the decimal parser and get their range
 * check afterwards. Splitting a line into words is separate from both and leaves the meaning of
 * the words to later checks.
 */
#include "tools/lightctl/Args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lightctl {

// A text of exactly 80 characters is shown whole; one of 81 is shown as its first 80 with the dots
// behind, so the quoted part never grows past 85 characters.
std::string Quoted(const std::string& text) {
    return "'" + (text.size() > kMaxQuoted ? text.substr(0, kMaxQuoted) + "..." : text) + "'";
}

bool ParseInteger(const std::string& text, long long min, long long max, const char* what,
                  long long& value, std::string& error) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size()) {
        error = std::string(what) + " " + Quoted(text) + " is not a whole number";
        return false;
    }
    // Accumulated as a negative number, which holds the whole range of long long.
    long long v = 0;
    bool overflow = false;
    // The loop goes on after an overflow, so that a stray character further on is still reported
    // as "not a whole number" rather than as a range error.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            error = std::string(what) + " " + Quoted(text) + " is not a whole number";
            return false;
        }
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With v at
        // -922337203685477580, digit 8 gives the bound -922337203685477580 and passes, reaching
        // the minimum exactly; digit 9 gives -922337203685477579, which v is below, so it
        // overflows.
        if (v < (-9223372036854775807LL - 1 + digit) / 10)
            overflow = true;
        else
            v = v * 10 - digit;
    }
    // The minimum has no positive counterpart in long long, so 9223372036854775808 without a minus
    // sign must be caught here, before the negation below.
    if (!negative && !overflow && v == -9223372036854775807LL - 1)
        overflow = true;
    if (!overflow)
        v = negative ? v : -v;
    if (overflow || v < min || v > max) {
        error = std::string(what) + " " + Quoted(text) + " is outside " + std::to_string(min) +
                ".." + std::to_string(max);
        return false;
    }
    value = v;
    return true;
}

bool ParseNumber(const std::string& text, const char* what, double& value, std::string& error) {
    // Decimal digits, one point, an exponent: strtod alone would also take "nan", "inf", hex
    // and leading blanks.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    bool ok = digits;
    if (ok && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        bool expDigits = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            expDigits = true;
        ok = expDigits;
    }
    // Anything the scan did not consume, such as the "x" in "12x" or a second point, leaves i
    // short of the end and fails the text.
    if (!ok || i != text.size() || text.size() > 64) {
        error = std::string(what) + " " + Quoted(text) + " is not a number";
        return false;
    }
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // The syntax check lets "1e999" through, and strtod turns it into infinity; it is refused
    // here.
    if (!std::isfinite(v)) {
        error = std::string(what) + " " + Quoted(text) + " is too large";
        return false;
    }
    value = v;
    return true;
}

bool ParseComPort(const std::string& text, int& port, std::string& error) {
    long long v = 0;
    if (!ParseInteger(text, 1, kMaxComPort, "COM port number", v, error))
        return false;
    port = static_cast<int>(v);
    return true;
}

bool ParseBaud(const std::string& text, int& baud, std::string& error) {
    static const int kRates[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                 38400, 57600, 115200, 230400, 460800, 921600};
    long long v = 0;
    if (!ParseInteger(text, 1, 921600, "bit rate", v, error)) {
        // The range in the parser's own reason starts at 1, so the real lowest rate is added. A
        // value inside that range but between the steps, such as 10000, gets the full list below
        // instead.
        error += " (bit rates: 300 to 921600)";
        return false;
    }
    for (int rate : kRates)
        if (v == rate) {
            baud = rate;
            return true;
        }
    error = "bit rate " + Quoted(text) +
            " is not a standard rate (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
            "115200, 230400, 460800, 921600)";
    return false;
}

bool ParseSeconds(const std::string& text, const char* what, double& seconds, std::string& error) {
    double v = 0;
    if (!ParseNumber(text, what, v, error))
        return false;
    // A tiny text such as "1e-999" is a valid number that strtod rounds to zero, so it ends here.
    // The upper bound is 365 days of 86400 seconds.
    if (!(v > 0) || v > 31536000.0) {
        error = std::string(what) + " " + Quoted(text) + " is outside 0 < seconds <= 31536000";
        return false;
    }
    seconds = v;
    return true;
}

bool ParseHostPort(const std::string& text, std::string& host, int& port, std::string& error) {
    // The last colon separates the port, so a host may hold colons itself: "::1:8080" gives host
    // "::1" and port 8080.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "--listen wants HOST:PORT, not " + Quoted(text);
        return false;
    }
    long long v = 0;
    if (!ParseInteger(text.substr(colon + 1), 0, 65535, "TCP port", v, error))
        return false;
    host = text.substr(0, colon);
    port = static_cast<int>(v);
    return true;
}

bool ParseAddress(const std::string& text, std::string& error) {
    if (text.find_first_of(" \t\r\n") != std::string::npos) {
        error = "--address " + Quoted(text) + " holds a blank";
        return false;
    }
    const size_t colon = text.find(':');
    const bool hasPort =
        colon != std::string::npos && text.find(':', colon + 1) == std::string::npos;
    if (text.empty() || (hasPort && colon == 0)) {
        error = "--address " + Quoted(text) + " has no host";
        return false;
    }
    if (!hasPort)
        return true;
    long long v = 0;
    if (!ParseInteger(text.substr(colon + 1), 1, 65535, "TCP port", v, error)) {
        error = "--address " + Quoted(text) + ": " + error;
        return false;
    }
    return true;
}

bool SplitCommandLine(const std::string& line, std::vector<std::string>& words,
                      std::string& error) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // Seen only where a word would start, so "a#b" stays one word while "a #b" ends after "a".
        if (c == '#')
            break;
        std::string word;
        // A quote opens a quoted word only at the start of a word. The word ends at the next quote
        // whatever follows, so "a"b gives two words, and there is no escape for a quote inside.
        if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                error = "a quote is not closed";
                words.clear();
                return false;
            }
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '\n')
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

} // namespace lightctl
