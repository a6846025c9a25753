/*
 * Keeps a simulated controller's pending bytes, channel states, events and frame counts behind one
 * mutex. Receive appends a chunk to the pending bytes and lets the derived Parse take whole
 * frames, so a frame may arrive split over several calls. Parse reports back through SetLevel,
 * SetOn, Note and Unparsed, which take no lock because Receive already holds it. The state getters
 * return copies, while TakeEvents and TakeUnsolicited also empty what they hand out.
 */
#include "tools/emulators/CControllerEmulator.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lcemu {

std::string LevelText(double level) {
    char text[64];
    // Whole numbers print without a point. Others get three decimals that are then trimmed: 37.5
    // becomes "37.500" and then "37.5", and 0.0001 becomes "0.000" and then "0".
    if (std::floor(level) == level && std::fabs(level) < 1e9)
        std::snprintf(text, sizeof text, "%.0f", level);
    else
        std::snprintf(text, sizeof text, "%.3f", level);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    return out;
}

std::string SettingsText(const SerialLineSettings& settings) {
    return std::to_string(settings.baud) + " baud, " +
           (settings.twoStopBits ? "2 stop bits" : "1 stop bit") + ", " +
           (settings.rtsCts && settings.xonXoff ? "RTS/CTS and XON/XOFF flow control"
            : settings.rtsCts                   ? "RTS/CTS flow control"
            : settings.xonXoff                  ? "XON/XOFF flow control"
                                                : "no flow control");
}

CControllerEmulator::CControllerEmulator(const LightControlModel& model) : m_model(model) {
    // A model without a positive baud rate falls back to 9600; the other settings keep their
    // defaults of one stop bit and no flow control.
    m_needed.baud = static_cast<unsigned>(model.controllerBaud > 0 ? model.controllerBaud : 9600);
}

SerialLineSettings CControllerEmulator::NeededSettings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_needed;
}

void CControllerEmulator::SetNeededBaud(unsigned baud) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_needed.baud = baud;
}

void CControllerEmulator::SetLineSettings(const SerialLineSettings& seen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen = seen;
    m_lineKnown = true;
}

CControllerEmulator::~CControllerEmulator() = default;

std::string CControllerEmulator::Receive(const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lineKnown && m_seen != m_needed) {
        // A controller at another speed or framing sees noise, not frames; what was pending
        // before is lost with it.
        const std::string why = "received at " + SettingsText(m_seen) + "; the controller needs " +
                                SettingsText(m_needed);
        Unparsed(m_pending + std::string(static_cast<const char*>(data), size), why.c_str());
        m_pending.clear();
        return std::string();
    }
    m_pending.append(static_cast<const char*>(data), size);
    std::string reply;
    // Parse runs under the lock and std::mutex is not recursive, so an override must use the
    // protected helpers. Calling a public getter such as Channel from there would lock the same
    // mutex twice.
    Parse(m_pending, reply);
    // A run of bytes longer than any frame will never become one: count it once and drop it.
    if (m_pending.size() > MaxFrame()) {
        Unparsed(m_pending, "too long for a frame");
        m_pending.clear();
    }
    return reply;
}

std::string CControllerEmulator::TakeUnsolicited() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    // Swapping with an empty string hands over the text and clears the member under one lock, so
    // no report is returned twice.
    out.swap(m_unsolicited);
    return out;
}

std::string CControllerEmulator::DescribeAnswer(const std::string&) const {
    return std::string();
}

void CControllerEmulator::SetStatusAnswerOk(bool ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusOk = ok;
}

std::map<int, ChannelState> CControllerEmulator::Channels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels;
}

ChannelState CControllerEmulator::Channel(int channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channels.find(channel);
    // Looking up with find keeps a mere query from creating an entry, which would then show in
    // StateText. An untouched channel reads as level 0, never switched.
    return it == m_channels.end() ? ChannelState() : it->second;
}

size_t CControllerEmulator::FramesParsed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parsed;
}

size_t CControllerEmulator::FramesUnparsed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unparsed;
}

bool CControllerEmulator::StartupSeen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startupSeen;
}

std::vector<std::string> CControllerEmulator::TakeEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_events);
    return out;
}

std::string CControllerEmulator::StateText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_channels.empty())
        return "untouched";
    auto stateOf = [](const ChannelState& s) {
        std::string text = LevelText(s.level);
        if (s.on == 1)
            text += " on";
        else if (s.on == 0)
            text += " off";
        return text;
    };
    std::string out;
    auto it = m_channels.begin();
    while (it != m_channels.end()) {
        auto last = it;
        auto next = std::next(it);
        // A run grows while the channel numbers are consecutive and the states equal. Channels 0,
        // 1 and 2 at 200 on and channel 4 at 0 off give "ch0-2 200 on, ch4 0 off"; the gap at 3
        // ends a run even between equal states.
        while (next != m_channels.end() && next->first == last->first + 1 &&
               next->second == it->second) {
            last = next;
            ++next;
        }
        if (!out.empty())
            out += ", ";
        out += "ch" + std::to_string(it->first);
        if (last != it)
            out += "-" + std::to_string(last->first);
        out += " " + stateOf(it->second);
        it = next;
    }
    return out;
}

void CControllerEmulator::Reset() {
    // The needed and seen line settings and the status answer choice survive a reset; only what
    // the traffic produced is cleared.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
    m_unsolicited.clear();
    m_channels.clear();
    m_events.clear();
    m_parsed = 0;
    m_unparsed = 0;
    m_startupSeen = false;
}

void CControllerEmulator::SetLevel(int channel, double level) {
    // The first access creates the channel with on at -1, so a channel that has a level but was
    // never switched shows neither "on" nor "off".
    m_channels[channel].level = level;
}

void CControllerEmulator::SetOn(int channel, int on) {
    m_channels[channel].on = on;
}

void CControllerEmulator::Note(const std::string& text) {
    ++m_parsed;
    m_events.push_back(text);
}

void CControllerEmulator::Unparsed(const std::string& raw, const char* why) {
    ++m_unparsed;
    // The cut at 40 counts raw bytes, before escaping, so the shown text can be longer: forty
    // control bytes written as \x00 and the like take 160 characters.
    std::string shown = Printable(raw.size() > 40 ? raw.substr(0, 40) : raw);
    if (raw.size() > 40)
        shown += "...";
    m_events.push_back(std::string("unparsed frame (") + why + "): \"" + shown + "\"");
}

bool CControllerEmulator::TakeLine(std::string& pending, char terminator, std::string& line) {
    const size_t end = pending.find(terminator);
    if (end == std::string::npos)
        return false;
    // The terminator stays in the line, so callers can check the whole ending and Unparsed shows
    // the frame as it arrived. When no terminator is found, both strings stay as they were.
    line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return true;
}

std::string CControllerEmulator::Printable(const std::string& raw) {
    std::string out;
    for (unsigned char c : raw) {
        // Backslash and double quote go through the hexadecimal branch, as \x5C and \x22, so an
        // escape cannot be confused with data and the quotes around the text in Unparsed stay
        // unambiguous.
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool CControllerEmulator::ParseInt(const std::string& text, long& value) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    // Empty text and a lone minus fail here. The limit of nine digits keeps the largest value,
    // 999999999, within a 32-bit long, so strtol cannot overflow. On failure the caller's value is
    // left untouched.
    if (i == text.size() || text.size() - i > 9)
        return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

} // namespace lcemu
