#pragma once

// The controller side of one model's wire protocol, as a pure byte machine: the bytes a driver
// writes go in through Receive, which parses every complete frame, updates the controller's state
// (level and on/off per channel) and returns what the controller answers. Frames it cannot parse
// are counted and described, never guessed at. Transports (pseudo-terminal, TCP) and fault
// injection sit outside, in CEmulatorRunner.
//
// Thread-safe: a transport thread may feed it while another thread reads the state.

#include "catalogue/CLightControlModels.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lcemu {

struct ChannelState {
    double level = 0.0;
    int on = -1; // -1 never switched, 0 off, 1 on
    bool operator==(const ChannelState& o) const { return level == o.level && on == o.on; }
};

// The line settings of a serial link as far as a pseudo-terminal keeps them (it always reports 8
// data bits without parity, so those cannot be checked).
struct SerialLineSettings {
    unsigned baud = 0;
    bool twoStopBits = false;
    bool rtsCts = false;  // hardware flow control
    bool xonXoff = false; // software flow control, either direction
    bool operator==(const SerialLineSettings& o) const {
        return baud == o.baud && twoStopBits == o.twoStopBits && rtsCts == o.rtsCts &&
               xonXoff == o.xonXoff;
    }
    bool operator!=(const SerialLineSettings& o) const { return !(*this == o); }
};
// "19200 baud, 1 stop bit, no flow control".
std::string SettingsText(const SerialLineSettings& settings);

class CControllerEmulator {
public:
    explicit CControllerEmulator(const LightControlModel& model);
    CControllerEmulator(const CControllerEmulator&) = delete;
    CControllerEmulator& operator=(const CControllerEmulator&) = delete;
    virtual ~CControllerEmulator();

    const LightControlModel& Model() const { return m_model; }

    // Bytes from the driver; returns the controller's answer (empty when it has none). Bytes that
    // arrive while the line runs at settings other than the controller's (see SetLineSettings)
    // are not understood: each such chunk counts as one unparsed frame, naming both settings.
    std::string Receive(const void* data, size_t size);

    // The settings the controller runs at: the model's controllerBaud, one stop bit, no flow
    // control. SetNeededBaud changes the bit rate (a controller configured for another speed).
    SerialLineSettings NeededSettings() const;
    void SetNeededBaud(unsigned baud);
    // The settings the transport found on the line just now; until the first call nothing is
    // checked (TCP models, or a transport that cannot tell).
    void SetLineSettings(const SerialLineSettings& seen);
    // A report the controller sends on its own, if one is due (drained by the call).
    std::string TakeUnsolicited();
    // The level report the controller sends on request; empty for models without one.
    virtual std::string LevelReport() const { return std::string(); }
    // Describes the controller's answer bytes for a trace ("status OK"); empty if unknown.
    virtual std::string DescribeAnswer(const std::string& answer) const;

    // How the controller answers status queries (PD series, Shinhan TCP): OK or error.
    void SetStatusAnswerOk(bool ok);

    std::map<int, ChannelState> Channels() const;
    ChannelState Channel(int channel) const;
    size_t FramesParsed() const;
    size_t FramesUnparsed() const;
    // Whether the model's start-up command has arrived since construction or Reset.
    bool StartupSeen() const;
    // One line per frame handled since the last call: "level 128 on channel 1".
    std::vector<std::string> TakeEvents();
    // The state in one line: "ch0 200 on, ch1 0 off"; runs of equal channels are joined.
    std::string StateText() const;
    // Text with control bytes escaped: "L1128\\r\\n".
    static std::string PrintableBytes(const std::string& raw) { return Printable(raw); }
    // Back to the state after construction (a controller that was power-cycled).
    void Reset();

protected:
    // Consumes the complete frames at the front of pending and appends answers to reply; leaves
    // an incomplete frame in pending. Called with the lock held.
    virtual void Parse(std::string& pending, std::string& reply) = 0;
    // Longest frame the protocol has; a longer run of bytes without a frame is thrown away.
    virtual size_t MaxFrame() const { return 256; }

    // Helpers for Parse (lock held).
    void SetLevel(int channel, double level);
    void SetOn(int channel, int on);
    void Note(const std::string& text);
    void Unparsed(const std::string& raw, const char* why);
    void Startup() { m_startupSeen = true; }
    void Queue(const std::string& unsolicited) { m_unsolicited += unsolicited; }
    bool StatusOk() const { return m_statusOk; }
    int ChannelCount() const { return m_model.channels; }
    const std::map<int, ChannelState>& ChannelsLocked() const { return m_channels; }

    // Takes the text up to and including the terminator; false if none has arrived yet.
    static bool TakeLine(std::string& pending, char terminator, std::string& line);
    // Text with control bytes escaped: "L1128\r\n".
    static std::string Printable(const std::string& raw);
    // The decimal integer the whole text is (one optional minus sign); false otherwise.
    static bool ParseInt(const std::string& text, long& value);

private:
    const LightControlModel& m_model;
    mutable std::mutex m_mutex;
    SerialLineSettings m_needed;
    SerialLineSettings m_seen;
    bool m_lineKnown = false;
    std::string m_pending;
    std::string m_unsolicited;
    std::map<int, ChannelState> m_channels;
    std::vector<std::string> m_events;
    size_t m_parsed = 0;
    size_t m_unparsed = 0;
    bool m_startupSeen = false;
    bool m_statusOk = true;
};

// Formats a level without a needless fraction: 200, 37.5.
std::string LevelText(double level);

} // namespace lcemu
