/*
 * Builds the exposition by appending to one string. Family starts a family and remembers its name;
 * Sample and Histogram begin their lines with that name, so a Family call must come first and the
 * samples of two families cannot be interleaved.
 */
#include "station/CStationMetricsText.h"

#include <charconv>
#include <cmath>

namespace lcstation {

std::string CStationMetricsText::EscapeLabel(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b.
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string CStationMetricsText::EscapeHelp(const std::string& help) {
    std::string out;
    out.reserve(help.size());
    for (char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string CStationMetricsText::Number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    // to_chars ignores the locale, so the decimal sign stays a point, and it writes no terminating
    // zero: the end of the text comes from done.ptr.
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, done.ptr);
}

void CStationMetricsText::Family(const std::string& name, const char* type,
                                 const std::string& help) {
    m_name = name;
    m_text += "# HELP " + name + " " + EscapeHelp(help) + "\n# TYPE " + name + " " + type + "\n";
}

void CStationMetricsText::Line(const std::string& name, const MetricLabels& labels,
                               const std::string& value) {
    m_text += name;
    if (!labels.empty()) {
        m_text += '{';
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i)
                m_text += ',';
            m_text += labels[i].first + "=\"" + EscapeLabel(labels[i].second) + "\"";
        }
        m_text += '}';
    }
    m_text += ' ' + value + '\n';
}

void CStationMetricsText::Sample(const MetricLabels& labels, double value) {
    Line(m_name, labels, Number(value));
}

void CStationMetricsText::Sample(const MetricLabels& labels, uint64_t value) {
    Line(m_name, labels, std::to_string(value));
}

void CStationMetricsText::Histogram(const MetricLabels& labels,
                                    const HistogramSnapshot& histogram) {
    MetricLabels withLe = labels;
    withLe.emplace_back("le", "");
    // The buckets are written as they come, without summing, so the snapshot must already hold
    // cumulative counts; the shorter of the two vectors ends the loop.
    for (size_t i = 0; i < histogram.bounds.size() && i < histogram.buckets.size(); ++i) {
        withLe.back().second = Number(histogram.bounds[i]);
        Line(m_name + "_bucket", withLe, std::to_string(histogram.buckets[i]));
    }
    // The +Inf bucket repeats the total count, as the format wants the two to be equal.
    withLe.back().second = "+Inf";
    Line(m_name + "_bucket", withLe, std::to_string(histogram.count));
    Line(m_name + "_sum", labels, Number(histogram.sumSeconds));
    Line(m_name + "_count", labels, std::to_string(histogram.count));
}

} // namespace lcstation
