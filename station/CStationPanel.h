#pragma once

// The station's web panel: one self-contained page (HTML, CSS and script inline; nothing is
// loaded from anywhere else) with a card per controller and a row per channel (name, slider and
// number field within the model's range, on/off switch, the level the controller last reported
// where it reports), buttons for all on, all off and the status query, following the event
// stream so that every change shows at once, a lost link greys its card with the reason and a
// station fault shows as a message. Its sources are the files in station/panel/, packed into the
// executable at build time; it only talks to the station's HTTP API, which serves it.

#include <string>

namespace lcstation {

class CStationPanel {
public:
    // The page, as the HTTP server serves it at "/" (the CSS and the script inline).
    static const std::string& Html();
};

} // namespace lcstation
