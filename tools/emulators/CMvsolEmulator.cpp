/*
 * Passes each line from the driver to m_controller, whose answer goes back to the driver
 * unchanged. The same answer is then parsed to decide whether the line was refused or its level is
 * to be mirrored into the emulator state.
 */
#include "tools/emulators/CMvsolEmulator.h"

#include "mvxlc/internal/MvxlcProtocol.h"

namespace lcemu {

namespace {

mvsol::MvxlcController::Options OptionsFor(const LightControlModel& model) {
    mvsol::MvxlcController::Options options;
    options.channels = model.channels;
    options.maxLevel = model.levelMax;
    return options;
}

} // namespace

CMvsolEmulator::CMvsolEmulator(const LightControlModel& model)
    : CControllerEmulator(model), m_controller(OptionsFor(model)) {}

std::string CMvsolEmulator::DescribeAnswer(const std::string& answer) const {
    bool hasValue = false;
    int value = 0;
    std::string line = answer;
    // ParseReply is given the bare line, so the line end is stripped first; an answer of line ends
    // alone becomes empty.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const int code = mvsol::protocol::ParseReply(line, hasValue, value);
    if (code != 0)
        return "error " + std::to_string(code);
    return hasValue ? "OK, value " + std::to_string(value) : "OK";
}

void CMvsolEmulator::Parse(std::string& pending, std::string& reply) {
    std::string line;
    while (mvsol::protocol::TakeLine(pending, line)) {
        const mvsol::protocol::Request request = mvsol::protocol::ParseRequest(line);
        const std::string answer = m_controller.Answer(line);
        // The answer is appended before its code is looked at, so the driver also gets the answer
        // to a refused line.
        reply += answer;
        bool hasValue = false;
        int value = 0;
        const int code =
            mvsol::protocol::ParseReply(answer.substr(0, answer.find('\n')), hasValue, value);
        // Both tests must pass before request.channel is used below: the verb must be known and
        // the controller must have answered with code 0.
        if (request.verb == mvsol::protocol::Verb::Invalid || code != 0) {
            Unparsed(line + "\n", ("refused with error " + std::to_string(code)).c_str());
            continue;
        }
        if (request.verb == mvsol::protocol::Verb::Set) {
            // The level is read back from the controller after Answer has handled the request, so
            // the mirror holds what the controller kept.
            SetLevel(request.channel, m_controller.Level(request.channel));
            Note("level " + std::to_string(request.level) + " on channel " +
                 std::to_string(request.channel));
        } else {
            Note("level query for channel " + std::to_string(request.channel));
        }
    }
}

} // namespace lcemu
