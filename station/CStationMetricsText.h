#pragma once

// The Prometheus text exposition format (version 0.0.4), written out by hand: families with
// their HELP and TYPE lines, samples with escaped label values, and histograms as their
// cumulative `_bucket{le="..."}` series, `_sum` and `_count`. The samples of a family follow its
// TYPE line, as scrapers want them; a family is begun once. Label names and metric names are the
// station's own (never taken from outside), label values are escaped.

#include "station/CStationHistogram.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lcstation {

// Label names and values of one sample, in the order they are written.
using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class CStationMetricsText {
public:
    // The content type of the format, as a scraper expects it.
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // Begins a family: "# HELP name help" (help escaped) and "# TYPE name type", type one of
    // "counter", "gauge", "histogram". The samples written next belong to it.
    void Family(const std::string& name, const char* type, const std::string& help);
    // One sample of the family begun last: "name{labels} value".
    void Sample(const MetricLabels& labels, double value);
    // The same with a whole number, written exactly.
    void Sample(const MetricLabels& labels, uint64_t value);
    // One histogram of the (histogram) family begun last: a cumulative bucket per bound, the
    // "+Inf" bucket, the sum and the count, each with the labels (and le for the buckets).
    void Histogram(const MetricLabels& labels, const HistogramSnapshot& histogram);

    // What was written so far.
    const std::string& Text() const { return m_text; }

    // A label value as the format wants it: backslash, double quote and line feed escaped.
    static std::string EscapeLabel(const std::string& value);
    // A HELP text: backslash and line feed escaped.
    static std::string EscapeHelp(const std::string& help);
    // A number as the format writes it: the shortest text that reads back as the same double,
    // "+Inf", "-Inf" or "NaN".
    static std::string Number(double value);

private:
    void Line(const std::string& name, const MetricLabels& labels, const std::string& value);

    std::string m_name; // the family begun last
    std::string m_text;
};

} // namespace lcstation
