#pragma once

// A strict reader of the Prometheus text exposition format (version 0.0.4), for the tests that
// scrape a station: it takes what a scraper takes and refuses, with the line, what a scraper
// would refuse or misread: a sample before its family's TYPE or apart from its family's other
// samples, a family typed twice, a series twice, a bad name, label or escape, a value that is no
// number, a negative counter, a counter not named _total, and a histogram whose buckets are not
// cumulative and ascending, lack +Inf, or disagree with its _count or lack its _sum.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace metricstest {

using Labels = std::map<std::string, std::string>;

struct Sample {
    std::string name; // the series name (a histogram's with _bucket, _sum or _count)
    Labels labels;
    double value = 0;
};

struct Family {
    std::string name;
    std::string type; // counter, gauge, histogram, summary, untyped
    std::string help; // unescaped
    std::vector<Sample> samples;
};

struct Exposition {
    std::map<std::string, Family> families;

    // The value of the series with exactly these labels; none when there is no such series.
    std::optional<double> Value(const std::string& name, const Labels& labels = {}) const;
    // The sum of the series of a name whose labels include all of `subset`.
    double Sum(const std::string& name, const Labels& subset = {}) const;
    // Every series of a name whose labels include all of `subset`.
    std::vector<Sample> Series(const std::string& name, const Labels& subset = {}) const;
};

// Reads a whole exposition; false with the first fault ("line N: ...").
bool Parse(const std::string& text, Exposition& out, std::string& error);

} // namespace metricstest
