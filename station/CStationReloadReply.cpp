/*
 * Turns a reload request into an HTTP status and JSON text, keeping no state of its own. Answer
 * checks the body, runs the reload it was given and passes the outcome to FromResult. EventJson
 * reads the roster as it stands when called, so it belongs after the reload.
 */
#include "station/CStationReloadReply.h"

#include "station/CStationCommandBody.h"
#include "station/CStationHttpServer.h"

#include <nlohmann/json.hpp>

namespace lcstation {

using nlohmann::json;

namespace {

// Builds the 200 answer as well as the refusals.
ReloadReply Refuse(int status, const json& body) {
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

} // namespace

ReloadReply CStationReloadReply::Answer(const std::string& body,
                                        const std::function<ReloadResult()>& reload) {
    if (body.size() > kCommandBodyLimit)
        return Refuse(
            400, {{"error", "the body is over " + std::to_string(kCommandBodyLimit) + " bytes"}});
    // A body of blanks alone counts as empty and is not parsed.
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
        // Malformed text gives a discarded value, which is no object, so it gets the same 400 as
        // an array.
        const json parsed = json::parse(body, nullptr, false);
        if (!parsed.is_object())
            return Refuse(400, {{"error", "the body of a reload is empty or a JSON object: {}"}});
    }
    // Calling an empty std::function would throw.
    if (!reload)
        return Refuse(400, {{"error", "this station cannot reload its configuration"}});
    return FromResult(reload());
}

ReloadReply CStationReloadReply::FromResult(const ReloadResult& result) {
    if (!result.done)
        return Refuse(400, {{"error", result.reason}, {"errors", result.errors}});
    return Refuse(200, {{"ok", true},
                        {"added", result.added},
                        {"removed", result.removed},
                        {"kept", result.kept},
                        {"changed", result.changed},
                        {"restart_needed", result.restartNeeded}});
}

std::string CStationReloadReply::EventJson(const ReloadResult& result,
                                           const CStationRoster& roster) {
    // StateJson returns text; parsing it nests each state as an object, not a quoted string.
    json all = json::array();
    for (const auto& worker : *roster.Snapshot())
        all.push_back(json::parse(CStationHttpServer::StateJson(*worker)));
    return json{{"type", "controllers"},
                {"added", result.added},
                {"removed", result.removed},
                {"changed", result.changed},
                {"controllers", all}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace lcstation
