/*
 * Turns a request for one operation into a command that has been checked against the model's table
 * row while it is being constructed. The static makers choose the operation and its arguments, the
 * constructor stores them and runs the check, and the first rule broken is recorded as a
 * ready-made refusal with its reason. No driver is touched here, so a refusal costs no traffic.
 * The command keeps a pointer to the row, which must therefore outlive it; rows of the static
 * table do.
 */
#include "command/CLightCommand.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lccommand {

namespace {

// For operations not listed, such as AllOn or Status, the channel is never checked, so its value
// has no effect on acceptance.
bool TakesChannel(LightOperation op) {
    return op == LightOperation::SetLevel || op == LightOperation::GetLevel ||
           op == LightOperation::On || op == LightOperation::Off || op == LightOperation::SetStatus;
}

bool TakesLevel(LightOperation op) {
    return op == LightOperation::SetLevel || op == LightOperation::SetAllLevel;
}

std::string Range(int low, int high) {
    return std::to_string(low) + "-" + std::to_string(high);
}

} // namespace

CLightCommand::CLightCommand(const LightControlModel& model, LightOperation op, int channel,
                             double level, int status)
    : m_model(&model), m_op(op), m_channel(channel), m_level(level), m_status(status) {
    // Set before the check, since Refuse fills the other fields but leaves the operation alone.
    m_refusal.operation = op;
    Check();
}

CLightCommand CLightCommand::SetLevel(const LightControlModel& model, int channel, double level) {
    return CLightCommand(model, LightOperation::SetLevel, channel, level);
}

CLightCommand CLightCommand::GetLevel(const LightControlModel& model, int channel) {
    return CLightCommand(model, LightOperation::GetLevel, channel);
}

CLightCommand CLightCommand::Switch(const LightControlModel& model, int channel, bool on) {
    return CLightCommand(model, on ? LightOperation::On : LightOperation::Off, channel);
}

CLightCommand CLightCommand::SwitchAll(const LightControlModel& model, bool on) {
    return CLightCommand(model, on ? LightOperation::AllOn : LightOperation::AllOff);
}

CLightCommand CLightCommand::Status(const LightControlModel& model, bool askController) {
    CLightCommand command(model, LightOperation::Status);
    // Set after construction because the check does not depend on it.
    command.m_askController = askController;
    return command;
}

CLightCommand CLightCommand::Disconnect(const LightControlModel& model) {
    return CLightCommand(model, LightOperation::Disconnect);
}

// Status must probe at all: SP200 only reports, so it gives false for every address. LFusion_PD
// probes on its own port and gives true. Shinhan_TCP reconnects elsewhere, so the answer is true
// only if the light's address is the status-test address.
bool CLightCommand::StatusAsksController(const LightControlModel& model,
                                         const std::string& address) {
    if (model.Effect(LightOperation::Status) != LightOperationEffect::Probes)
        return false;
    if (!model.statusReconnects || !model.statusTestAddress)
        return true;
    const char* testAddress = model.statusTestAddress();
    // The null test must come first, as comparing a std::string with a null pointer is undefined.
    // The texts must match exactly.
    return testAddress && address == testAddress;
}

// A given test address replaces the model's own, but only for models that reconnect; otherwise, or
// when it is empty, the two-argument form decides.
bool CLightCommand::StatusAsksController(const LightControlModel& model, const std::string& address,
                                         const std::string& testAddress) {
    if (testAddress.empty() || !model.statusReconnects || !model.statusTestAddress)
        return StatusAsksController(model, address);
    return model.Effect(LightOperation::Status) == LightOperationEffect::Probes &&
           address == testAddress;
}

std::string CLightCommand::LevelText(double level) {
    char text[64];
    // Whole levels are printed in full: 1000000 would read "1e+06" with %g. The limit of 1e15
    // keeps the text well inside the buffer; NaN and infinities take the %g branch.
    if (std::isfinite(level) && std::floor(level) == level && std::fabs(level) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", level);
    else
        std::snprintf(text, sizeof text, "%g", level);
    return text;
}

// For PlusTek_STB64C a request of 12000 gives 10000 here, while m_level still holds 12000.
double CLightCommand::LevelSent() const {
    return m_clamped ? static_cast<double>(m_model->levelMax) : m_level;
}

// The int limits matter besides wholeness: converting a double outside them to int is undefined.
bool CLightCommand::WholeLevel() const {
    return std::isfinite(m_level) && std::floor(m_level) == m_level && m_level >= INT_MIN &&
           m_level <= INT_MAX;
}

void CLightCommand::Refuse(LightRefusal refusal, const std::string& reason, int low, int high) {
    m_refusal.result = LightCommandResult::Refused;
    m_refusal.refusal = refusal;
    m_refusal.reason = reason;
    m_refusal.rangeLow = low;
    m_refusal.rangeHigh = high;
}

// The first rule broken wins, and the order shapes the answer: On for SP200's channel 5 is a
// channel refusal, though the model has no On at all; with channel 0 it is an operation refusal.
void CLightCommand::Check() {
    const LightControlModel& m = *m_model;
    const int index = static_cast<int>(m_op);
    // Must precede Effect, which indexes the row's array with the operation unchecked.
    if (index < 0 || index >= static_cast<int>(LightOperation::Count))
        return Refuse(LightRefusal::Operation, "no such operation");
    const char* name = CLightControlModels::OperationName(m_op);
    if (m_op == LightOperation::Connect)
        return Refuse(LightRefusal::Operation, "connect takes a settings record");
    if (TakesChannel(m_op) && !m.ValidChannel(m_channel))
        return Refuse(LightRefusal::Channel,
                      "channel " + std::to_string(m_channel) + " is outside " + m.name +
                          "'s channels " + Range(0, m.channels - 1),
                      0, m.channels - 1);
    if (TakesLevel(m_op)) {
        const bool above = std::isfinite(m_level) && m_level > m.levelMax;
        // Clamping forgives only the upper end: PlusTek_STB64C accepts 12000 but refuses -1, and
        // ALT_2RSD refuses 256.
        if (!std::isfinite(m_level) || (!m.LevelInRange(m_level) && !(above && m.clampsAboveMax)))
            return Refuse(LightRefusal::Level,
                          "level " + LevelText(m_level) + " is outside " + m.name + "'s range " +
                              Range(m.levelMin, m.levelMax),
                          m.levelMin, m.levelMax);
        // The all-channels level goes through the drivers' int form only.
        if (m_op == LightOperation::SetAllLevel && !WholeLevel())
            return Refuse(LightRefusal::Precision, std::string("'") + name +
                                                       "' takes a whole level, not " +
                                                       LevelText(m_level));
        // Tests the level as asked, before clamping, so 10000.5 is refused for PlusTek_STB64C
        // although 10000 would be sent.
        if (!m.LevelPrecisionFits(m_level))
            return Refuse(
                LightRefusal::Precision,
                std::string(m.name) +
                    (m.levelDecimals == 0
                         ? " takes whole levels"
                         : " takes levels in steps of 0." +
                               std::string(static_cast<size_t>(m.levelDecimals - 1), '0') + "1") +
                    ", not " + LevelText(m_level));
        m_clamped = above;
    }
    if (m.Effect(m_op) == LightOperationEffect::Refused) {
        if (m_op == LightOperation::Status)
            return Refuse(LightRefusal::Operation,
                          std::string(m.name) +
                              " has no status query: its driver always answers \"Not_Connected\"");
        return Refuse(LightRefusal::Operation, std::string(m.name) + " has no " + name +
                                                   " command: its driver always refuses '" + name +
                                                   "'");
    }
}

} // namespace lccommand
