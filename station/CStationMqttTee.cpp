/*
 * Forwards each worker event on the calling thread, first to the fixed receiver and then, if one
 * was set, to the second; without a second receiver it is a plain pass-through.
 */
#include "station/CStationMqttTee.h"

namespace lcstation {

void CStationMqttTee::LinkChanged(const std::string& controller, bool up, long long sinceMs,
                                  const std::string& error) {
    m_first.LinkChanged(controller, up, sinceMs, error);
    // m_second is read without a lock, which works only because it is set before the workers'
    // threads start.
    if (m_second)
        m_second->LinkChanged(controller, up, sinceMs, error);
}

void CStationMqttTee::LevelChanged(const std::string& controller, int channel, double level, int on,
                                   const char* source) {
    m_first.LevelChanged(controller, channel, level, on, source);
    if (m_second)
        m_second->LevelChanged(controller, channel, level, on, source);
}

void CStationMqttTee::LevelsReported(const std::string& controller,
                                     const std::vector<std::optional<double>>& levels) {
    m_first.LevelsReported(controller, levels);
    if (m_second)
        m_second->LevelsReported(controller, levels);
}

void CStationMqttTee::Problem(const std::string& controller, const std::string& message) {
    m_first.Problem(controller, message);
    if (m_second)
        m_second->Problem(controller, message);
}

} // namespace lcstation
