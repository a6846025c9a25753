/*
 * Turns exposition text into families of samples, in one pass over the lines and a second over the
 * finished families. Parse handles HELP and TYPE lines itself, hands sample lines to ParseSample,
 * and files each result under the family that FamilyOf finds, which therefore must have been
 * declared earlier. Histograms are checked after the last line, since their rules compare samples
 * with each other. The Exposition queries then search the filled families. After a failure, the
 * output may still hold what was read before the fault.
 */
#include "MetricsParser.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace metricstest {

namespace {

bool NameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool NameChar(char c) {
    return NameStart(c) || (c >= '0' && c <= '9');
}

// Label names are held to more than metric names: "a:b" and "__x" pass as metric names but fail as
// labels.
bool ValidName(const std::string& name, bool label) {
    if (name.empty() || !NameStart(name[0]) || (label && name[0] == ':'))
        return false;
    for (char c : name)
        if (!NameChar(c) || (label && c == ':'))
            return false;
    return !(label && name.rfind("__", 0) == 0);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A value as Go's ParseFloat reads it (what Prometheus uses), whole text only.
bool ParseNumber(const std::string& text, double& value) {
    // The special values are matched by exact spelling; "inf" or "nan" fall through to the
    // character check below and are refused.
    if (text == "+Inf" || text == "Inf") {
        value = HUGE_VAL;
        return true;
    }
    if (text == "-Inf") {
        value = -HUGE_VAL;
        return true;
    }
    if (text == "NaN") {
        value = std::nan("");
        return true;
    }
    if (text.empty())
        return false;
    // strtod alone would accept more than the format allows, such as leading blanks, "0x10" or
    // "infinity", so other characters are refused first.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Characters that are allowed one by one can still form no number: for "1-2" strtod stops
    // after the 1, short of the end, and the text is refused.
    return end == text.c_str() + text.size();
}

// The family a series name belongs to: itself, or a histogram's or summary's base.
std::string FamilyOf(const std::string& series, const std::map<std::string, Family>& families) {
    // An exact match wins, so a family that is itself named "jobs_count" is not taken for part of
    // "jobs".
    if (families.count(series))
        return series;
    for (const char* suffix : {"_bucket", "_sum", "_count"})
        if (EndsWith(series, suffix)) {
            const std::string base = series.substr(0, series.size() - std::string(suffix).size());
            auto it = families.find(base);
            // The letter after the underscore tells "_bucket" from the other two suffixes: for a
            // summary "rt", "rt_sum" belongs to it but "rt_bucket" does not. Bases of other types
            // never match.
            if (it != families.end() && (it->second.type == "histogram" ||
                                         (it->second.type == "summary" && suffix[1] != 'b')))
                return base;
        }
    return std::string();
}

// name{labels} value [timestamp]
bool ParseSample(const std::string& line, Sample& sample, std::string& error) {
    // This index is the cursor for the whole line; each step below leaves it on the first
    // character not yet read.
    size_t i = 0;
    while (i < line.size() && NameChar(line[i]))
        ++i;
    sample.name = line.substr(0, i);
    if (!ValidName(sample.name, false)) {
        error = "bad metric name";
        return false;
    }
    if (i < line.size() && line[i] == '{') {
        ++i;
        for (;;) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            // Testing for the brace at the start of each round accepts both an empty "{}" and a
            // comma after the last label, as in {a="1",}.
            if (i < line.size() && line[i] == '}') {
                ++i;
                break;
            }
            const size_t start = i;
            while (i < line.size() && NameChar(line[i]))
                ++i;
            const std::string label = line.substr(start, i - start);
            if (!ValidName(label, true)) {
                error = "bad label name '" + label + "'";
                return false;
            }
            if (i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') {
                error = "label " + label + " wants =\"value\"";
                return false;
            }
            i += 2;
            std::string value;
            for (;;) {
                if (i >= line.size()) {
                    error = "label " + label + ": value not closed";
                    return false;
                }
                // Inside the quotes, braces, commas and blanks are plain text; just a quote or a
                // backslash has a meaning.
                const char c = line[i++];
                if (c == '"')
                    break;
                if (c != '\\') {
                    value += c;
                    continue;
                }
                if (i >= line.size()) {
                    error = "label " + label + ": escape at the end";
                    return false;
                }
                const char e = line[i++];
                if (e == '\\')
                    value += '\\';
                else if (e == '"')
                    value += '"';
                else if (e == 'n')
                    value += '\n';
                else {
                    error = std::string("label ") + label + ": unknown escape \\" + e;
                    return false;
                }
            }
            // emplace does not overwrite, so a repeated label is noticed instead of replacing the
            // first value.
            if (!sample.labels.emplace(label, value).second) {
                error = "label " + label + " twice";
                return false;
            }
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            if (i < line.size() && line[i] == '}') {
                ++i;
                break;
            }
            error = "labels not closed";
            return false;
        }
    }
    if (i >= line.size() || line[i] != ' ') {
        error = "no blank before the value";
        return false;
    }
    while (i < line.size() && line[i] == ' ')
        ++i;
    // The value ends at the next blank, and all that follows counts as the timestamp. A blank at
    // the end of the line thus leaves an empty timestamp, which is refused.
    const size_t end = line.find(' ', i);
    if (!ParseNumber(line.substr(i, end == std::string::npos ? std::string::npos : end - i),
                     sample.value)) {
        error = "the value is no number";
        return false;
    }
    if (end != std::string::npos) {
        double timestamp = 0;
        const std::string rest = line.substr(end + 1);
        // ParseNumber alone would take "1.5" or "1e3"; the second test narrows it to digits and a
        // minus sign.
        if (!ParseNumber(rest, timestamp) ||
            rest.find_first_not_of("-0123456789") != std::string::npos) {
            error = "the timestamp is no whole number";
            return false;
        }
    }
    return true;
}

// Regroups the flat samples into one histogram per label set, then checks each group. Relies on
// Parse having refused duplicate series, so a _sum or _count is not overwritten here.
bool CheckHistogram(const Family& family, std::string& error) {
    struct Series {
        std::vector<std::pair<double, double>> buckets; // le, count, in their order
        std::optional<double> sum, count;
    };
    std::map<Labels, Series> all;
    for (const Sample& s : family.samples) {
        Labels base = s.labels;
        if (s.name == family.name + "_bucket") {
            auto le = base.find("le");
            double bound = 0;
            if (le == base.end() || !ParseNumber(le->second, bound)) {
                error = family.name + ": a bucket without a numeric le";
                return false;
            }
            // Without le, the buckets share a key with their _sum and _count:
            // rt_bucket{path="/a",le="1"} and rt_sum{path="/a"} both land under {path="/a"}.
            base.erase(le);
            all[base].buckets.emplace_back(bound, s.value);
        } else if (s.name == family.name + "_sum") {
            all[base].sum = s.value;
        } else if (s.name == family.name + "_count") {
            all[base].count = s.value;
        } else {
            error = family.name + ": sample " + s.name + " is not of a histogram";
            return false;
        }
    }
    for (const auto& [labels, series] : all) {
        // A label set with a _sum or _count but no bucket also ends up in the map, so emptiness is
        // tested before back() is called, here and for the checks below.
        if (series.buckets.empty() || !std::isinf(series.buckets.back().first)) {
            error = family.name + ": no +Inf bucket last";
            return false;
        }
        // Bounds must rise strictly, while counts may stand still: counts 3, 3, 5 pass, but 3, 2,
        // 5 fail because the second bucket must include the first.
        for (size_t i = 1; i < series.buckets.size(); ++i)
            if (series.buckets[i].first <= series.buckets[i - 1].first ||
                series.buckets[i].second < series.buckets[i - 1].second) {
                error = family.name + ": buckets not ascending or not cumulative";
                return false;
            }
        if (!series.sum || !series.count) {
            error = family.name + ": _sum or _count missing";
            return false;
        }
        if (*series.count != series.buckets.back().second) {
            error = family.name + ": _count differs from the +Inf bucket";
            return false;
        }
    }
    return true;
}

} // namespace

bool Parse(const std::string& text, Exposition& out, std::string& error) {
    out.families.clear();
    // Besides being a rule of the format, this guarantees that the search for a line feed in the
    // loop below always finds one. Empty text passes and yields no families.
    if (!text.empty() && text.back() != '\n') {
        error = "the text does not end with a line feed";
        return false;
    }
    // Labels are a sorted map, so the same labels written in another order still count as the same
    // series.
    std::set<std::pair<std::string, Labels>> seen;
    std::set<std::string> closed; // families whose samples are over
    std::string current;          // the family of the latest sample
    size_t lineNumber = 0;
    size_t at = 0;
    // Returns false so that callers can report and leave in one statement; it captures lineNumber
    // by reference and so names the line being read.
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (line.empty())
            continue;
        if (line[0] == '#') {
            const bool help = line.rfind("# HELP ", 0) == 0, type = line.rfind("# TYPE ", 0) == 0;
            if (!help && !type)
                continue; // a comment
            // "# HELP " and "# TYPE " are both 7 characters long, so the name starts at index 7 in
            // either case.
            const size_t nameEnd = line.find(' ', 7);
            const std::string name =
                line.substr(7, nameEnd == std::string::npos ? std::string::npos : nameEnd - 7);
            const std::string rest =
                nameEnd == std::string::npos ? std::string() : line.substr(nameEnd + 1);
            if (!ValidName(name, false))
                return fail("bad family name '" + name + "'");
            // Creates the family on first mention, so HELP and TYPE may come in either order; an
            // empty type marks a family whose TYPE has not been seen.
            Family& family = out.families[name];
            if (!family.samples.empty() || closed.count(name))
                return fail(name + ": HELP or TYPE after its samples");
            family.name = name;
            if (type) {
                if (!family.type.empty())
                    return fail(name + " typed twice");
                if (rest != "counter" && rest != "gauge" && rest != "histogram" &&
                    rest != "summary" && rest != "untyped")
                    return fail(name + ": unknown type '" + rest + "'");
                family.type = rest;
            } else {
                if (!family.help.empty())
                    return fail(name + ": HELP twice");
                std::string unescaped;
                for (size_t i = 0; i < rest.size(); ++i) {
                    if (rest[i] != '\\') {
                        unescaped += rest[i];
                        continue;
                    }
                    if (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != 'n'))
                        return fail(name + ": bad escape in HELP");
                    unescaped += rest[++i] == 'n' ? '\n' : '\\';
                }
                family.help = unescaped;
            }
            continue;
        }
        Sample sample;
        std::string why;
        if (!ParseSample(line, sample, why))
            return fail(why);
        const std::string familyName = FamilyOf(sample.name, out.families);
        // The empty name is tested first, since operator[] would otherwise add a nameless family.
        if (familyName.empty() || out.families[familyName].type.empty())
            return fail(sample.name + " before its TYPE");
        // A family is closed as soon as another one's sample appears. For samples of a, b, a, the
        // second line closes a and the third is refused.
        if (familyName != current) {
            if (!current.empty())
                closed.insert(current);
            if (closed.count(familyName))
                return fail(sample.name + ": apart from the other samples of " + familyName);
            current = familyName;
        }
        if (!seen.emplace(sample.name, sample.labels).second)
            return fail(sample.name + ": the same series twice");
        Family& family = out.families[familyName];
        if (family.type == "counter") {
            if (!EndsWith(family.name, "_total"))
                return fail(family.name + ": a counter not named _total");
            // Written as a negation so that NaN is refused too; a plain "below 0" test would let
            // it through.
            if (!(sample.value >= 0))
                return fail(family.name + ": a counter below 0");
        }
        family.samples.push_back(std::move(sample));
    }
    // These faults show only when all lines are read, so their messages carry no line number. A
    // family with a TYPE but no samples is accepted.
    for (const auto& [name, family] : out.families) {
        if (family.type.empty()) {
            error = name + ": HELP without TYPE";
            return false;
        }
        if (family.type == "histogram" && !CheckHistogram(family, error))
            return false;
    }
    return true;
}

// Scans all families instead of looking the name up, because a sample such as "rt_count" is stored
// under the family "rt". The labels must match as a whole; extra ones on the series rule it out.
std::optional<double> Exposition::Value(const std::string& name, const Labels& labels) const {
    for (const auto& [familyName, family] : families)
        for (const Sample& s : family.samples)
            if (s.name == name && s.labels == labels)
                return s.value;
    return std::nullopt;
}

std::vector<Sample> Exposition::Series(const std::string& name, const Labels& subset) const {
    std::vector<Sample> out;
    for (const auto& [familyName, family] : families)
        for (const Sample& s : family.samples) {
            if (s.name != name)
                continue;
            // Stays true for an empty subset, which therefore selects every series of the name.
            bool all = true;
            for (const auto& [key, value] : subset) {
                auto it = s.labels.find(key);
                all = all && it != s.labels.end() && it->second == value;
            }
            if (all)
                out.push_back(s);
        }
    return out;
}

// Gives 0 when nothing matches, so a caller that must tell a missing series from a zero one needs
// Value or Series.
double Exposition::Sum(const std::string& name, const Labels& subset) const {
    double sum = 0;
    for (const Sample& s : Series(name, subset))
        sum += s.value;
    return sum;
}

} // namespace metricstest
