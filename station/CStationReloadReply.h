#pragma once

// The HTTP side of a reload: POST /api/reload's body checked and its answer made from what the
// station's reload did, and the "controllers" event that tells the event stream of a changed
// list. Plain values in, status and JSON text out.
//
//   200 {"ok": true, "added": [...], "removed": [...], "kept": [...], "changed": [...],
//        "restart_needed": ["listen", ...]}   (names; restart_needed: station-wide keys whose
//                                             new value waits for a restart, kept as running)
//   400 {"error": "...", "errors": ["FILE:LINE:COLUMN: message", ...]}   refused: nothing
//        changed (errors: every error of an invalid file, as `check` prints them)

#include "station/CStationRoster.h"

#include <functional>
#include <string>

namespace lcstation {

struct ReloadReply {
    int status = 200;
    std::string json;
};

class CStationReloadReply {
public:
    // Checks the body (empty, or a JSON object, which names nothing yet), runs `reload` (400
    // when there is none) and answers with what it did.
    static ReloadReply Answer(const std::string& body, const std::function<ReloadResult()>& reload);
    // The answer of a reload's result.
    static ReloadReply FromResult(const ReloadResult& result);
    // {"type": "controllers", "added", "removed", "changed": [names], "controllers": [the
    // state of every controller now, in order]}, for the event stream after a reload that
    // changed the list.
    static std::string EventJson(const ReloadResult& result, const CStationRoster& roster);
};

} // namespace lcstation
