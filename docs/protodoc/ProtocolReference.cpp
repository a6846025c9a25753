#include "docs/protodoc/ProtocolReference.h"

#include "catalogue/CLightControlModels.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/engines/internal/CLightTransmitPlustech.h"
#include "drivers/engines/internal/CSp200PortMonitor.h"
#include "drivers/engines/internal/PlusTekStbFrames.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "drivers/net/internal/ShinhanTcpFrames.h"
#include "drivers/serial/internal/AltFrames.h"
#include "drivers/serial/internal/ByonEri2Frames.h"
#include "drivers/serial/internal/PdSeriesFrames.h"
#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"
#include "drivers/serial/internal/Psd1010Frames.h"
#include "drivers/serial/internal/ShinHanFls2chrFrames.h"
#include "mvxlc/MvxlcTcp.h"
#include "mvxlc/internal/MvxlcProtocol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lightcontrol::protodoc {
namespace {

// ---- bytes as a sniffer shows them ----------------------------------------------------------

template <class Frame> std::string Bytes(const Frame& frame) {
    return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char cell[4];
    for (unsigned char byte : bytes) {
        std::snprintf(cell, sizeof cell, "%02X", byte);
        if (!out.empty())
            out += ' ';
        out += cell;
    }
    return out;
}

// The bytes as C text: printable ASCII as it stands, CR and LF as \r and \n, others as \xNN.
std::string Escaped(const std::string& bytes) {
    std::string out;
    char cell[8];
    for (unsigned char byte : bytes) {
        if (byte == '\r')
            out += "\\r";
        else if (byte == '\n')
            out += "\\n";
        else if (byte >= 0x20 && byte < 0x7F && byte != '`' && byte != '|')
            out += static_cast<char>(byte);
        else {
            std::snprintf(cell, sizeof cell, "\\x%02X", byte);
            out += cell;
        }
    }
    return out;
}

// ---- what a section holds -------------------------------------------------------------------

struct Frame {
    std::string name;         // what the frame is for
    std::string format;       // its layout
    std::string example;      // the call that built the example
    std::string bytes;        // the example's bytes, from the frame builder
    bool binary = false;      // shown in hex only
    std::size_t wireSize = 0; // the frame's length when bytes holds a description instead
};

// An answer of the controller and what the driver makes of it, judged by the driver's own code.
struct Reply {
    std::string name;
    std::string bytes;
    std::string result;
};

struct ModelDoc {
    std::string line;   // the line or connection settings beyond the table's figures
    std::string levels; // how levels reach the wire
    std::vector<Frame> frames;
    std::vector<Reply> replies;
    std::map<LightOperation, std::string> operations; // what each operation puts on the wire
    std::string answers;                              // what the controller answers, and when
    std::string timings;
    std::string refuses;
    std::string extra;          // anything else a reader of the line must know (may be empty)
    bool boundedWrites = false; // the shared serial write limit applies (printed per model)
};

using Op = LightOperation;

// How the description of an operation that sends nothing begins.
constexpr char kNothingSent[] = "nothing sent";

constexpr char kBoundedWrites[] =
    "Every frame write ends within 500 ms + 2 x (frame bytes x 10 x 1000 / bit rate) ms; a "
    "write that ends short purges the unsent rest from the output queue, and the operation "
    "returns 0 and stores nothing.";

// Texts several models share, word for word.
constexpr char kConnectFrameOrClose[] =
    "opens the port, then the connect frame; when it does not go out the port is closed again (0)";
constexpr char kDisconnectCloses[] = "nothing sent; closes the port";
constexpr char kStoredValuesAnswers[] = "Nothing is read. GetLightLevel and GetLightStatus report "
                                        "the stored values; GetStatus reports the connected flag.";
constexpr char kExDoNothing[] = "ConnectEx returns 1 and does nothing; DisconnectEx does nothing.";

std::string RoundedNote(const char* rule) {
    return std::string("A level given as double becomes an int by ") + rule +
           "; a level that is not finite, or whose int form an int cannot hold, is refused "
           "(0, nothing sent).";
}

// ---- the models -----------------------------------------------------------------------------

ModelDoc AltDoc(bool eightChannels) {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" (`\\\\.\\\\COMn` from COM10 on), 8 data bits, no parity, 1 stop bit, no "
               "handshaking. The driver sends only; it reads nothing.";
    doc.levels = "Three decimal digits at least, leading zeros. " +
                 RoundedNote("rounding to the nearest, halves up (floor(x + 0.5))");
    doc.frames.push_back({"level",
                          "\"L\" channel (decimal, no leading zeros) level (\"%03d\") CR LF",
                          "channel 0, level 200", Bytes(AltLevelFrame(0, 200))});
    doc.frames.push_back({"level 0 (off)", "the level frame with level 0", "channel 3, level 0",
                          Bytes(AltLevelFrame(3, 0))});
    if (!eightChannels) {
        doc.frames.push_back({"switch", "the level frame cut to its first 7 bytes",
                              "channel 1, stored level 100", Bytes(AltSwitchFrame(1, 100))});
        doc.frames.push_back({"switch, two-digit channel",
                              "cut to 7 bytes: the LF (and more) is lost", "channel 12, level 100",
                              Bytes(AltSwitchFrame(12, 100))});
    }
    if (eightChannels) {
        doc.operations[Op::Connect] =
            "opens the port at 19200; then, for channels 0 to 7 in turn, the level frame at the "
            "channel's stored level (0 in a new driver), 10 ms pause after each; a frame that "
            "does not go out closes the port again (0)";
        doc.operations[Op::SetLevel] = "one level frame; the level is stored for that channel";
        doc.operations[Op::On] = "the level frame at the channel's stored level; status 1";
        doc.operations[Op::Off] = "the level frame with level 0; status 0";
        doc.operations[Op::AllOn] = "On for channels 0 to 7 in turn, 10 ms pause after each";
        doc.operations[Op::AllOff] = "Off for channels 0 to 7 in turn, 10 ms pause after each";
        doc.operations[Op::Disconnect] =
            "AllOff (8 frames \"L<n>000\" CR LF, 10 ms pause after each), then closes the port; "
            "the destructor does the same";
        doc.refuses = "Channels outside 0-7 and levels outside 0-255 (a negative level "
                      "included): 0, nothing sent or stored. Every operation that writes: 0 "
                      "when not connected.";
        doc.extra =
            "ConnectEx(record) returns a code instead of 1/0: 0 connected (the frames of Connect "
            "sent); 2 when the port text names no port; 10 (100 when the record's m_nIndex is 1) "
            "when m_nUseDevice is not 1, which opens nothing and sends nothing (virtual mode); "
            "the open's error code when the port does not open (2 no such device, 5 held by "
            "another open, 50 not a terminal); 1460 when a start-up frame ran out of time, 1167 "
            "when the line went away meanwhile (the port is closed in both). DisconnectEx is "
            "Disconnect.";
    } else {
        doc.operations[Op::Connect] =
            "opens the port at 19200; then the switch frame for channel 0 and for channel 1 at "
            "the stored level (0 in a new driver), 10 ms pause after each; a frame that does "
            "not go out closes the port again (0)";
        doc.operations[Op::SetLevel] = "one level frame for the channel as given; the level is "
                                       "stored (one level for both channels)";
        doc.operations[Op::On] = "the switch frame at the stored level";
        doc.operations[Op::Off] = "the switch frame with level 0";
        doc.operations[Op::AllOn] = "On for channel 0, then channel 1, 10 ms pause after each";
        doc.operations[Op::AllOff] = "Off for channel 0, then channel 1, 10 ms pause after each";
        doc.operations[Op::Disconnect] =
            "the level frame with level 0 for channel 0, then channel 1, 200 ms pause after "
            "each, then closes the port; the destructor does the same";
        doc.refuses = "Levels outside 0-255 (a negative level included): 0, nothing sent or "
                      "stored. The channel is not checked: it is sent as given. Every operation "
                      "that writes: 0 when not connected.";
        doc.extra = kExDoNothing;
    }
    doc.answers = "Nothing is read. GetLightLevel and GetLightStatus report the stored values "
                  "(0 when not connected); GetStatus reports the connected flag.";
    doc.timings = std::string("Pauses as above. ") + kBoundedWrites;
    return doc;
}

ModelDoc ByonDoc() {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" for every port number, opened without sharing; 38400 baud, 8 data bits, "
               "no parity, no flow control; the stop bits stay as the port had them. The driver "
               "sends only; it reads nothing.";
    doc.levels = "Decimal, right-aligned in three characters (\"%3d\"). " +
                 RoundedNote("truncation toward zero") +
                 " The double form always addresses channel 0.";
    doc.frames.push_back({"switch", "\"seton \" channel \" \" state CR (state 1 = on)",
                          "channel 0, on", Bytes(ByonSwitchFrame(0, 1))});
    doc.frames.push_back({"brightness", "\"setbrightness \" channel \" \" level (\"%3d\") CR",
                          "channel 0, level 50", Bytes(ByonBrightnessFrame(0, 50))});
    doc.frames.push_back({"brightness", "\"setbrightness \" channel \" \" level (\"%3d\") CR",
                          "channel 1, level 200", Bytes(ByonBrightnessFrame(1, 200))});
    doc.operations[Op::SetLevel] =
        "the switch frame with state 1, then the brightness frame; both are tried, and the "
        "level is stored (and 1 returned) only when both went out whole";
    doc.operations[Op::Connect] = "nothing sent; opens the port (1 when it opened)";
    doc.operations[Op::Disconnect] = kDisconnectCloses;
    doc.answers = "Nothing is read. Connect opens the port and takes the record's "
                  "m_nInitialValue as the stored level; the driver never counts as connected, "
                  "so GetStatus reports \"Not_Connected\". GetLightLevel reports the stored "
                  "level (1); GetLightStatus reports 1 while the port is closed and 0 while it "
                  "is open.";
    doc.timings = kBoundedWrites;
    doc.refuses = "SetLightLevel when the port is not open (0). Channel and level are not "
                  "checked: they are sent as given. SetLightAllOn, SetLightAllOff and GetStatus "
                  "give 0 (the driver never counts as connected).";
    doc.extra = kExDoNothing;
    return doc;
}

ModelDoc Psd1010Doc() {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" for every port number, opened for overlapped I/O; the line keeps the "
               "settings the open applies (9600 baud, 8 data bits, no parity, 1 stop bit): the "
               "record's bit rate only sizes the input queue. The driver sends only.";
    doc.levels = "Decimal, three digits at least; any int is sent whole. " +
                 RoundedNote("truncation toward zero") + " The channel is not sent.";
    doc.frames.push_back(
        {"level", "\"w\" level (\"%03d\") CR", "level 128", Bytes(Psd1010LevelFrame(128))});
    doc.frames.push_back(
        {"level", "\"w\" level (\"%03d\") CR", "level 7", Bytes(Psd1010LevelFrame(7))});
    doc.frames.push_back({"level out of the controller's range", "sent as it is", "level 1000",
                          Bytes(Psd1010LevelFrame(1000))});
    doc.operations[Op::SetLevel] = "one level frame; the level is stored";
    doc.answers = kStoredValuesAnswers;
    doc.timings = kBoundedWrites;
    doc.refuses = "Every operation that writes: 0 when not connected. The level is not "
                  "checked: the controller takes 0-255 and the driver sends any int.";
    doc.operations[Op::Connect] = "nothing sent; opens the port (1 when it opened)";
    doc.operations[Op::Disconnect] = kDisconnectCloses;
    doc.extra = kExDoNothing;
    return doc;
}

ModelDoc Fls2chrDoc() {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" (`\\\\.\\\\COMn` from COM10 on), 9600 baud whatever the record says, 8 "
               "data bits, no parity, 1 stop bit, no handshaking. The driver sends only.";
    doc.levels = "Decimal, three digits at least; any int is sent whole. " +
                 RoundedNote("rounding to the nearest, halves up") + " No channel is sent.";
    doc.frames.push_back({"connect", "\"C\" CR", "", Bytes(Fls2chrConnectFrame())});
    doc.frames.push_back(
        {"level", "\"A\" level (\"%03d\") CR", "level 128", Bytes(Fls2chrLevelFrame(128))});
    doc.frames.push_back(
        {"level", "\"A\" level (\"%03d\") CR", "level 5", Bytes(Fls2chrLevelFrame(5))});
    doc.operations[Op::Connect] = kConnectFrameOrClose;
    doc.operations[Op::SetLevel] = "one level frame; the level is stored";
    doc.operations[Op::Disconnect] = kDisconnectCloses;
    doc.answers = kStoredValuesAnswers;
    doc.timings = kBoundedWrites;
    doc.refuses = "Every operation that writes: 0 when not connected. The level is not "
                  "checked (the controller takes 0-255).";
    doc.extra = kExDoNothing;
    return doc;
}

ModelDoc PdDoc(bool ksvision) {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" (`\\\\.\\\\COMn` from COM10 on), 9600 baud, 8 data bits, no parity, 1 "
               "stop bit, no handshaking.";
    doc.levels = "Two upper-case hexadecimal digits (00-FF); the wire channel is the interface "
                 "channel + 1, in decimal. " +
                 RoundedNote("adding 0.5 and truncating toward zero");
    doc.frames.push_back({"level", "\"C\" wire channel, level as 2 hex digits, CR LF",
                          "channel 0, level 200", Bytes(*PdLevelFrame(200, 0))});
    doc.frames.push_back({"level", "\"C\" wire channel, level as 2 hex digits, CR LF",
                          "channel 3, level 15", Bytes(*PdLevelFrame(15, 3))});
    doc.frames.push_back({"all levels", "\"CT\" level as 2 hex digits, CR LF", "level 100",
                          Bytes(*PdAllLevelFrame(100))});
    doc.frames.push_back(
        {"on", "\"H\" wire channel \"ON\" CR LF", "channel 0", Bytes(PdOnFrame(0))});
    doc.frames.push_back(
        {"off", "\"H\" wire channel \"OF\" CR LF (one F)", "channel 1", Bytes(PdOffFrame(1))});
    if (ksvision) {
        doc.frames.push_back({"connect", "\"CTON\" CR LF", "", Bytes(PdConnectFrame())});
        doc.frames.push_back(
            {"status probe", "an empty line: CR LF", "", Bytes(PdEmptyLineFrame())});
    } else {
        doc.frames.push_back({"status query", "\"S102\" CR LF", "", Bytes(PdStatusQueryFrame())});
    }
    if (ksvision)
        doc.operations[Op::Connect] = kConnectFrameOrClose;
    else
        doc.operations[Op::Connect] = "nothing sent; opens the port (1 when it opened)";
    doc.operations[Op::Disconnect] = kDisconnectCloses;
    doc.operations[Op::SetLevel] = "one level frame; the level is stored";
    doc.operations[Op::SetAllLevel] = "the all-levels frame; the level is stored";
    doc.operations[Op::On] = "the on frame; nothing is stored";
    doc.operations[Op::Off] = "the off frame; nothing is stored";
    doc.operations[Op::SetStatus] =
        "the on frame for a status other than 0, the off frame for 0; the status is stored";
    doc.operations[Op::Status] =
        std::string("Connect again with a test record (the stored port text, 9600 baud)") +
        (ksvision ? " - which sends the connect frame -" : "") + ", then the " +
        (ksvision ? "status probe" : "status query") + "; see below";
    const std::string reply = ksvision ? "\"RERR\" gives 1 (the controller does not know the "
                                         "empty command, which shows it is alive); anything "
                                         "else, or nothing, gives 3"
                                       : "\"R1OK\" gives 1, \"R1ER\" gives 2; anything else, or "
                                         "nothing, gives 3";
    doc.answers = "Only the status probe reads. The driver waits 50 ms after writing it, then "
                  "reads what has arrived (at most 200 bytes) and judges the first four bytes: " +
                  reply +
                  ". GetStatus returns that value with status 1 and \"Connected\"; a failed "
                  "reconnect gives 0, status 0 and \"Not_Connected\"; a probe that does not go "
                  "out whole, or a failed read, gives 0. GetLightLevel and GetLightStatus report "
                  "the stored values (level 100 in a new driver).";
    auto judged = [ksvision](const std::string& answer) {
        unsigned char firstFour[4] = {};
        for (std::size_t i = 0; i < 4 && i < answer.size(); ++i)
            firstFour[i] = static_cast<unsigned char>(answer[i]);
        const int result = ksvision ? JudgeKSVisionReply(firstFour) : JudgeLFusionReply(firstFour);
        return "GetStatus returns " + std::to_string(result);
    };
    for (const char* answer : {"R1OK\r\n", "R1ER\r\n", "RERR\r\n"})
        doc.replies.push_back({"status answer", answer, judged(answer)});
    doc.replies.push_back({"no answer within 50 ms", "", judged("")});
    doc.timings = std::string("Status: 50 ms answer window after the probe. ") + kBoundedWrites;
    doc.refuses = "A negative channel (its wire channel would be 0 or less) and levels outside "
                  "0-255: 0, nothing sent or stored. Channels above 3 are not checked: they are "
                  "sent as given. Every operation that writes: 0 when not connected.";
    doc.extra = kExDoNothing;
    return doc;
}

ModelDoc Plk2chrDoc() {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" (`\\\\.\\\\COMn` from COM10 on), 38400 baud, 8 data bits, no parity, 1 "
               "stop bit, no handshaking. The driver sends only.";
    doc.levels =
        "Plain decimal, channel as given. " + RoundedNote("rounding to the nearest, halves up");
    doc.frames.push_back({"connect", "\"setonex ffffffff\" CR (every channel on)", "",
                          Bytes(Plk2chrConnectFrame())});
    doc.frames.push_back({"level", "\"setbrightness \" channel \" \" level CR",
                          "channel 0, level 128", Bytes(Plk2chrLevelFrame(128, 0))});
    doc.frames.push_back({"level", "\"setbrightness \" channel \" \" level CR",
                          "channel 1, level 5", Bytes(Plk2chrLevelFrame(5, 1))});
    doc.operations[Op::Connect] = kConnectFrameOrClose;
    doc.operations[Op::SetLevel] = "one level frame; the level is stored (one for the driver)";
    doc.operations[Op::Disconnect] = kDisconnectCloses;
    doc.answers = kStoredValuesAnswers;
    doc.timings = kBoundedWrites;
    doc.refuses = "Every operation that writes: 0 when not connected. Channel and level are not "
                  "checked: they are sent as given.";
    doc.extra = kExDoNothing;
    return doc;
}

// A table frame as the transmitter builds it: every record alike.
std::string StbTableFrame(std::uint8_t command, const std::uint8_t* record,
                          std::size_t recordSize) {
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < CLightTransmitPlustech::kRecordCount; ++i)
        payload.insert(payload.end(), record, record + recordSize);
    return Bytes(StbFrame(command, payload.data(), static_cast<std::uint16_t>(payload.size())));
}

// The frame in parts: header, first record, the CRC.
std::string StbLayout(const std::string& frame, std::size_t recordSize) {
    std::ostringstream out;
    out << frame.size() << " bytes: header `" << Hex(frame.substr(0, 10)) << "`, record 0 `"
        << Hex(frame.substr(10, recordSize)) << "`, records 1-63 the same, CRC `"
        << Hex(frame.substr(frame.size() - 2)) << "`";
    return out.str();
}

ModelDoc Stb64cDoc() {
    ModelDoc doc;
    doc.boundedWrites = true;
    doc.line = "\"COMn\" for every port number, opened for overlapped I/O, at the record's bit "
               "rate (m_nBaudRate; the controller runs at 9600), 8 data bits, no parity, 1 stop "
               "bit, no handshaking. The driver sends only.";
    doc.levels = "One 16-bit level word for all 64 records: the low 16 bits of the level, "
                 "above 10000 sent as 10000. " +
                 RoundedNote("adding 0.5 and truncating toward zero");
    const std::uint8_t crcCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    char crcText[8];
    std::snprintf(crcText, sizeof crcText, "0x%04X", StbCrc16(crcCheck, sizeof crcCheck));
    doc.extra =
        std::string("Frame layout: 02 55 AA 03, the total length (payload + 12) little-endian, "
                    "01 0C, 10, the command code (44 switch table, 49 level table), the payload, "
                    "then a CRC-16 over everything before it, high byte first (polynomial "
                    "0x1021, initial 0, no reflection, no final XOR; ") +
        crcText +
        " over \"123456789\"). Switch record (8 bytes): on/off, 01, then the words 0, 500 and "
        "700 little-endian. Level record (4 bytes): the level word, then the word 30000, both "
        "little-endian. ConnectEx returns 1 and does nothing; DisconnectEx does nothing.";
    const std::uint8_t off[CLightTransmitPlustech::kSwitchRecordSize] = {0x00, 0x01, 0x00, 0x00,
                                                                         0xF4, 0x01, 0xBC, 0x02};
    std::uint8_t on[CLightTransmitPlustech::kSwitchRecordSize];
    std::copy(off, off + sizeof off, on);
    on[0] = 0x01;
    const std::uint16_t word = 5000;
    const std::uint16_t second = CLightTransmitPlustech::kLevelSecondWord;
    const std::uint8_t levelRecord[CLightTransmitPlustech::kLevelRecordSize] = {
        static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8),
        static_cast<std::uint8_t>(second & 0xFF), static_cast<std::uint8_t>(second >> 8)};
    const std::string switchOff = StbTableFrame(kStbSwitchCommand, off, sizeof off);
    const std::string switchOn = StbTableFrame(kStbSwitchCommand, on, sizeof on);
    const std::string level = StbTableFrame(kStbLevelCommand, levelRecord, sizeof levelRecord);
    doc.frames.push_back({"switch table, all off", "command 44, 64 switch records with on/off 00",
                          "", StbLayout(switchOff, sizeof off), true, switchOff.size()});
    doc.frames.push_back({"switch table, all on", "command 44, 64 switch records with on/off 01",
                          "", StbLayout(switchOn, sizeof on), true, switchOn.size()});
    doc.frames.push_back({"level table", "command 49, 64 level records", "level 5000",
                          StbLayout(level, sizeof levelRecord), true, level.size()});
    doc.operations[Op::Connect] = "opens the port, then the switch table with every record "
                                  "off; when it does not go out the port is closed again (0)";
    doc.operations[Op::SetLevel] =
        "the level table, every record at the level word (the channel, 0-7, is checked but not "
        "sent); the level is stored";
    doc.operations[Op::On] =
        "the switch table with every record on (any channel; SetLightOn() does the same)";
    doc.operations[Op::Off] =
        "the switch table with every record off (any channel; SetLightOff() does the same)";
    doc.operations[Op::Disconnect] = kDisconnectCloses;
    doc.answers = "Nothing is read. GetLightLevel and GetLightStatus report the stored values "
                  "while the port is open. The driver never sets its connected flag, so "
                  "GetStatus says \"Not_Connected\" (0) and SetLightAllOn/SetLightAllOff give 0.";
    doc.timings =
        std::string("A table changes only when its frame went out whole. ") + kBoundedWrites;
    doc.refuses = "SetLightLevel, SetLightStatus and GetLightStatus for channels outside 0-7; "
                  "every operation that writes when the port is not open; a second Connect "
                  "while the port is open (0).";
    return doc;
}

ModelDoc Sp200Doc() {
    ModelDoc doc;
    doc.line = "\"COMn\" for every port number, opened for overlapped I/O at the record's bit "
               "rate (m_nBaudRate; the controller runs at 9600), no parity, 8 data bits, 1 stop "
               "bit, RTS on; the port is purged after it is set up. A thread of the driver's own "
               "does all writing and reading.";
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.6f", kSp200DefaultRatio);
    doc.levels = std::string("Device value = level x ratio, truncated toward zero (saturated to "
                             "the int range), of which the low 16 bits are sent, high byte "
                             "first. The default ratio is 4095 / 255 = ") +
                 ratio +
                 "; SetMappingValue(deviceLow, deviceHigh, levelLow, levelHigh) sets it to "
                 "(deviceHigh - deviceLow) / (levelHigh - levelLow) (an empty level range "
                 "leaves it). The int form of SetLightLevel takes the double path.";
    doc.frames.push_back({"start", "55 55 55 55 5A 5C 49", "", Bytes(kSp200StartFrame), true});
    doc.frames.push_back({"level", "2B A2, device value high byte, low byte", "level 128",
                          Bytes(Sp200LevelFrame(Sp200DeviceValue(128, kSp200DefaultRatio))), true});
    doc.frames.push_back({"level", "2B A2, device value high byte, low byte", "level 255",
                          Bytes(Sp200LevelFrame(Sp200DeviceValue(255, kSp200DefaultRatio))), true});
    doc.frames.push_back({"level", "2B A2, device value high byte, low byte", "level 0",
                          Bytes(Sp200LevelFrame(Sp200DeviceValue(0, kSp200DefaultRatio))), true});
    doc.operations[Op::Connect] =
        "opens and sets up the port, starts the port thread and queues the start frame, which "
        "goes out before any level frame";
    doc.operations[Op::SetLevel] =
        "queues one level frame and returns 1 at once; the port thread writes it";
    doc.operations[Op::Disconnect] =
        "nothing sent after the frame that is waiting or being written; then the port thread "
        "stops and the port is closed";
    doc.answers = "Whatever the controller sends is collected by the port thread and not "
                  "judged. GetLightLevel reports levelLow of the mapping (0 by default), not the "
                  "level sent; GetStatus reports the connected flag.";
    std::ostringstream timings;
    timings << "The port thread purges the input side before each frame (bytes still leaving "
               "are never thrown away) and writes it; a write ends within "
            << CSp200PortMonitor::kWriteSlackMs
            << " ms + 2 x (bytes x 10 x 1000 / bit rate) ms. A level frame that is still "
               "waiting when the next one comes is replaced (the latest wins), so fast level "
               "changes coalesce; a request made while the start frame waits blocks until the "
               "thread has taken it (at most its line time + "
            << CSp200PortMonitor::kWriteSlackMs
            << " ms). Disconnect lets a frame that is waiting or being written reach the line, "
               "then stops the thread and closes the port.";
    doc.timings = timings.str();
    doc.refuses = "SetLightLevel when not connected, or for a level that is not finite or "
                  "outside the int range (0, nothing queued). SetLightOn and SetLightOff (with "
                  "or without a channel) always give 0.";
    doc.extra = kExDoNothing;
    return doc;
}

ModelDoc ShinhanTcpDoc() {
    ModelDoc doc;
    std::ostringstream line;
    line << "a client of the controller's port " << kShinhanTcpPort
         << "; m_strConnectionPort holds the controller's address. Commands are ASCII and end "
            "in CR LF.";
    doc.line = line.str();
    doc.levels = "printf \"%.1f\" of the double level (one decimal, rounded as printf rounds). "
                 "The int form of SetLightLevel takes the double path. A level that is not "
                 "finite, or that lies outside the int range, is refused (0, nothing sent).";
    doc.frames.push_back({"start", "\"*LC 0\" CR LF", "", kShinhanTcpStartFrame});
    doc.frames.push_back({"level", "\"*CH \" channel \",\" level (\"%.1f\") CR LF",
                          "channel 0, level 37.5", Bytes(ShinhanTcpChannelLevelFrame(0, 37.5))});
    doc.frames.push_back({"level", "\"*CH \" channel \",\" level (\"%.1f\") CR LF",
                          "channel 2, level 128", Bytes(ShinhanTcpChannelLevelFrame(2, 128))});
    doc.frames.push_back({"status", "\"*SV\" CR LF", "", kShinhanTcpStatusFrame});
    doc.operations[Op::Connect] =
        "connects to the address, port 88, tells the parent \"Connect Socket Success! "
        "[address]\" (or \"Port / IP is Null!\", \"Create Socket Fail!\", \"Connect Socket "
        "Fail!\" with 0), then sends the start frame; Connect returns whether it went out whole";
    doc.operations[Op::SetLevel] =
        "one level frame for channel 0-8; the level is stored once the frame went out whole. "
        "SetLightOn() and SetLightOff() (without a channel) send the level frame for channel 0 "
        "at 100.0 and 0.0";
    doc.operations[Op::Status] =
        "connects the driver anew to the status-test address (port 88; start frame as in "
        "Connect), sends the status frame and waits for one reply; the driver stays connected "
        "there";
    doc.operations[Op::Disconnect] = "nothing sent; closes the socket and tells the parent "
                                     "nothing";
    const std::string reportLine = "LAMP 10.0,20.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0\r\n";
    ShinhanLampReport report;
    ParseShinhanLampReport(reinterpret_cast<const unsigned char*>(reportLine.data()),
                           static_cast<int>(reportLine.size() - 2), report);
    std::ostringstream parsed;
    parsed << std::fixed << std::setprecision(1) << "levels stored for channels 0-"
           << (report.stored - 1) << " (channel 0 " << report.levels[0] << ", channel 1 "
           << report.levels[1] << ")" << (report.notify ? "; the parent is told" : "");
    doc.replies.push_back({"level report (any time)", reportLine, parsed.str()});
    auto judged = [](const std::string& reply) {
        return "GetStatus returns " + std::to_string(JudgeShinhanStatusReply(
                                          reinterpret_cast<const unsigned char*>(reply.data()),
                                          static_cast<int>(reply.size())));
    };
    for (const char* reply : {"OK\r\n", "NG\r\n", "ERR\r\n"})
        doc.replies.push_back({"status answer", reply, judged(reply)});
    doc.replies.push_back({"no answer within the time-out", "", judged("")});
    std::ostringstream answers;
    answers << "Level reports may come at any time: lines ending in LF (a CR before it is "
               "dropped) that begin with LAMP in any case, a separator, then up to "
            << kShinhanTcpChannels
            << " comma-separated levels for channels 0 to 8 in order (the table above "
               "has one). The driver stores each level given and, when "
               "the line has at most nine fields, tells the parent \"[LightControl] Update "
               "Current Light Value!\". A line longer than "
            << kMaxLineLength
            << " bytes is dropped through its LF. The status reply is one read of at most "
            << kShinhanTcpReadSize
            << " bytes, judged by its 4th and 3rd bytes from the end (a reply ending \"OK\" CR "
               "LF): \"OK\" gives 1, \"NG\" gives 2, anything else 3; no reply within the "
               "time-out gives 0. GetStatus returns that value with status 1 and "
               "\"Connected\"; a failed connect gives 0, status 0 and \"Not_Connected\". "
               "GetLightLevel reports the stored (or reported) level.";
    doc.answers = answers.str();
    std::ostringstream timings;
    timings << "A send waits at most " << CLightControl_Shinhan_TCP::kSendTimeoutMs
            << " ms for room; a send that fails or goes out short gives the connection up. The "
               "status reply is awaited at most "
            << CLightControl_Shinhan_TCP::kDefaultStatusReplyTimeoutMs
            << " ms (SetStatusReplyTimeout). The status-test address is "
               "LIGHTCONTROL_STATUS_TEST_ADDRESS when set, else 192.168.1.88 "
               "(SetStatusTestAddress).";
    doc.timings = timings.str();
    doc.refuses = "SetLightLevel for channels outside 0-8, for a refused level, or when not "
                  "connected (0, nothing sent or stored). When the controller closes or resets "
                  "the connection, or a send fails, the driver closes its socket, counts as not "
                  "connected and tells the parent \"Socket Closed! [address]\" once.";
    doc.extra = kExDoNothing;
    return doc;
}

ModelDoc MvsolDoc() {
    ModelDoc doc;
    std::ostringstream line;
    line << "m_strConnectionPort is \"host\" or \"host:port\" (port " << mvsol::kMvxlcTcpPort
         << " by default). ASCII lines ending in LF; one request, then its one reply line "
            "(mvxlc/README.md has the whole protocol).";
    doc.line = line.str();
    doc.levels = "Decimal. A double level is truncated toward zero; one that is not finite or "
                 "that lies outside the int range is refused (0, nothing sent).";
    doc.frames.push_back({"set", "\"SET \" channel \" \" level LF", "channel 0, level 200",
                          mvsol::protocol::FormatSet(0, 200)});
    doc.frames.push_back(
        {"get", "\"GET \" channel LF", "channel 1", mvsol::protocol::FormatGet(1)});
    doc.frames.push_back({"reply: done", "\"OK\" LF", "", mvsol::protocol::FormatOk()});
    doc.frames.push_back(
        {"reply: level", "\"OK \" level LF", "level 50", mvsol::protocol::FormatOkValue(50)});
    doc.frames.push_back(
        {"reply: refused", "\"ERR \" code LF", "no such channel", mvsol::protocol::FormatError(5)});
    doc.operations[Op::SetLevel] = "the set request; 1 when the reply is OK, 0 for ERR or no reply";
    doc.operations[Op::GetLevel] = "the get request; the level of the OK reply (1), 0 otherwise";
    doc.operations[Op::Connect] = "nothing sent; opens the TCP connection (1 when it is open)";
    doc.operations[Op::Disconnect] = "nothing sent; closes the connection";
    doc.answers = "Every request is answered with one line: OK (with the level for GET) or ERR "
                  "and a code (5 no such channel, 6 level out of range, 4 not understood, 9 "
                  "busy).";
    std::ostringstream timings;
    timings << "A reply is awaited at most " << mvsol::kMvxlcDefaultTimeoutMs
            << " ms; after a time-out the client closes the connection, and levels give 0 "
               "until the next Connect.";
    doc.timings = timings.str();
    doc.refuses = "A port text with an empty host or a port outside 1-65535 (Connect 0, "
                  "nothing opened); levels refused as above; every request when not connected.";
    doc.extra = kExDoNothing;
    return doc;
}

// ---- the document ---------------------------------------------------------------------------

// The anchor a Markdown renderer gives the heading of a model's section.
std::string Anchor(const char* name) {
    std::string anchor;
    for (const char* p = name; *p; ++p)
        anchor += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
    return anchor;
}

std::string LineCell(const LightControlModel& m) {
    std::ostringstream out;
    switch (m.transport) {
    case LightControlTransport::Serial:
        if (m.lineBaud)
            out << m.lineBaud << " baud";
        else
            out << "record's rate (controller " << m.controllerBaud << ")";
        break;
    case LightControlTransport::Tcp:
        out << "TCP port " << m.tcpPort;
        break;
    case LightControlTransport::VendorLibrary:
        out << "TCP port " << m.tcpPort << " (mvxlc)";
        break;
    }
    return out.str();
}

std::string GenericOperation(LightOperationEffect effect) {
    switch (effect) {
    case LightOperationEffect::Reports:
        return "nothing sent; answered from the driver's own state";
    case LightOperationEffect::Quiet:
        return "nothing sent; 1 (some drivers: only while connected)";
    case LightOperationEffect::Refused:
        return "nothing sent; always 0";
    case LightOperationEffect::Sends:
    case LightOperationEffect::Probes:
        break;
    }
    return "";
}

const char* const kOperationCalls[] = {"Connect",        "SetLightLevel",    "GetLightLevel",
                                       "SetLightOn(ch)", "SetLightOff(ch)",  "SetLightAllOn",
                                       "SetLightAllOff", "SetAllLightLevel", "SetLightStatus",
                                       "GetStatus",      "Disconnect"};
static_assert(sizeof(kOperationCalls) / sizeof(kOperationCalls[0]) ==
                  static_cast<std::size_t>(LightOperation::Count),
              "one call name per operation");

void WriteSection(std::ostringstream& out, const LightControlModel& m, const ModelDoc& doc,
                  std::vector<std::string>& problems) {
    out << "## " << m.name << "\n\n";
    out << "Driver `" << m.driverClass << "`: " << m.notes << ".\n\n";
    out << "- Line: " << LineCell(m);
    if (m.transport == LightControlTransport::Serial && m.lineBaud)
        out << " (the controller runs at " << m.controllerBaud << ")";
    out << "; " << doc.line << "\n";
    if (m.channels == 1)
        out << "- Channel 0";
    else
        out << "- Channels 0-" << (m.channels - 1);
    out << ", levels " << m.levelMin << "-" << m.levelMax
        << (m.clampsAboveMax ? " (a higher level is sent as the highest)" : "") << ". "
        << doc.levels << "\n";
    if (m.connectChangesLights)
        out << "- Connect changes the lights: " << m.connectChangesLights << ".\n";
    if (m.disconnectChangesLights)
        out << "- Disconnect changes the lights: " << m.disconnectChangesLights << ".\n";
    out << "\n### Frames\n\n";
    out << "| Frame | Format | Example | Bytes |\n|---|---|---|---|\n";
    for (const Frame& f : doc.frames) {
        out << "| " << f.name << " | " << f.format << " | " << f.example << " | ";
        if (f.binary && f.bytes.find("bytes:") != std::string::npos)
            out << f.bytes;
        else if (f.binary)
            out << "`" << Hex(f.bytes) << "`";
        else
            out << "`" << Hex(f.bytes) << "` `\"" << Escaped(f.bytes) << "\"`";
        out << " |\n";
    }
    out << "\n### Operations\n\n";
    out << "| Operation | Effect | On the wire |\n|---|---|---|\n";
    for (int i = 0; i < static_cast<int>(LightOperation::Count); ++i) {
        const auto op = static_cast<LightOperation>(i);
        const LightOperationEffect effect = m.Effect(op);
        const auto found = doc.operations.find(op);
        const bool sends =
            effect == LightOperationEffect::Sends || effect == LightOperationEffect::Probes;
        std::string text;
        if (found != doc.operations.end()) {
            // The description of an operation that sends nothing says so first.
            text = found->second;
            const bool describedQuiet = text.rfind(kNothingSent, 0) == 0;
            if (sends == describedQuiet)
                problems.push_back(std::string(m.name) + ": " + kOperationCalls[i] + " is " +
                                   CLightControlModels::EffectName(effect) +
                                   " in the model table, but its description " +
                                   (sends ? "sends nothing" : "sends"));
        } else {
            text = GenericOperation(effect);
            if (sends)
                problems.push_back(std::string(m.name) + ": " + kOperationCalls[i] +
                                   " sends, but has no description");
        }
        out << "| " << kOperationCalls[i] << " | " << CLightControlModels::EffectName(effect)
            << " | " << text << " |\n";
    }
    if (!doc.replies.empty()) {
        out << "\n### Answers the driver judges\n\n";
        out << "| Answer | Bytes | What the driver does |\n|---|---|---|\n";
        for (const Reply& r : doc.replies) {
            out << "| " << r.name << " | ";
            if (r.bytes.empty())
                out << "(none)";
            else
                out << "`" << Hex(r.bytes) << "` `\"" << Escaped(r.bytes) << "\"`";
            out << " | " << r.result << " |\n";
        }
    }
    out << "\n- Answers: " << doc.answers << "\n";
    out << "- Timings: " << doc.timings << "\n";
    if (doc.boundedWrites) {
        const int baud = m.lineBaud ? m.lineBaud : m.controllerBaud;
        std::size_t longest = 0;
        for (const Frame& f : doc.frames)
            longest = std::max(longest, f.wireSize ? f.wireSize : f.bytes.size());
        const unsigned perByte = FrameWriteMultiplierMs(baud);
        out << "- Write limit at " << baud << " baud: " << kFrameWriteConstantMs << " ms + "
            << perByte << " ms a byte (20000 / bit rate, rounded down); the longest frame "
            << "above, " << longest << " bytes, must be taken within "
            << kFrameWriteConstantMs + perByte * longest << " ms.\n";
    }
    out << "- Refused: " << doc.refuses << "\n";
    if (!doc.extra.empty())
        out << "- " << doc.extra << "\n";
    out << "\n";
}

} // namespace

std::string ProtocolReference(std::vector<std::string>* problemsOut) {
    std::vector<std::string> problems;
    const std::map<std::string, ModelDoc> docs = {
        {"ALT_2RSD", AltDoc(false)},       {"ALT_8RSDF", AltDoc(true)},
        {"Byon_ERI2", ByonDoc()},          {"PSD1010", Psd1010Doc()},
        {"ShinHan_FLS2CHR", Fls2chrDoc()}, {"LFusion_PD", PdDoc(false)},
        {"KSVision_PD", PdDoc(true)},      {"PlusTek_PLK2CHR", Plk2chrDoc()},
        {"PlusTek_STB64C", Stb64cDoc()},   {"SP200", Sp200Doc()},
        {"Shinhan_TCP", ShinhanTcpDoc()},  {"MVSol_TCP", MvsolDoc()},
    };

    std::ostringstream out;
    out << "# Controller protocols\n\n"
           "<!-- Generated by docs/protodoc from the drivers' frame builders and the model "
           "table (catalogue/CLightControlModels.cpp). Do not edit: change the generator and "
           "run `"
        << kRegenerateCommand << "`. -->\n\n";
    out << "What each driver puts on the line, what it reads back, how long it waits and what "
           "it refuses, one section per model of the model table. Every example's bytes were "
           "built by the driver's own frame builder, so a sniffer trace can be checked against "
           "them byte by byte.\n\n"
           "Conventions: bytes in hexadecimal; text in C notation (\\r is CR 0D, \\n is LF 0A); "
           "\"channel\" is the channel argument of the driver's calls, counted from 0. The "
           "effect of each operation is the model table's: *sends* writes a command, *probes* "
           "writes a query and judges the answer, *reports* answers from the driver's state, "
           "*quiet* is done (1) without sending, *refused* always gives 0. Every operation "
           "returns 1 for done and 0 for not done. A serial driver whose port is gone (the "
           "device removed or hung up) closes it on the failed write and answers as not "
           "connected until it connects again; the SP200 port thread shows the failure in a "
           "message box instead.\n\n";

    out << "| Model | Driver | Transport | Line | Channels | Levels |\n"
           "|---|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& m = *CLightControlModels::At(i);
        out << "| [" << m.name << "](#" << Anchor(m.name) << ") | `" << m.driverClass << "` | "
            << CLightControlModels::TransportName(m.transport) << " | " << LineCell(m) << " | "
            << m.channels << " | " << m.levelMin << "-" << m.levelMax << " |\n";
    }
    out << "\n";

    for (std::size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& m = *CLightControlModels::At(i);
        const auto found = docs.find(m.name);
        if (found == docs.end()) {
            problems.push_back(std::string(m.name) + ": a model of the table without a section");
            continue;
        }
        WriteSection(out, m, found->second, problems);
    }
    for (const auto& entry : docs)
        if (!CLightControlModels::Find(entry.first.c_str()))
            problems.push_back(entry.first + ": a section for a model the table does not have");

    if (problemsOut)
        *problemsOut = problems;
    std::string text = out.str();
    // One blank line at the end, not two.
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.pop_back();
    return text;
}

} // namespace lightcontrol::protodoc
