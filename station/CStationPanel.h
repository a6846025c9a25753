#pragma once

// The station's web panel: one self-contained page (HTML, CSS and script inline; nothing is
// loaded from anywhere else) with a card per controller and a row per channel (name, slider and
// number field within the model's range, on/off switch, the level the controller last reported
// where it reports), buttons for all on, all off and the status query, following the event
// stream so that every change shows at once and a lost link greys its card with the reason.

#include <string>

namespace lcstation {

class CStationPanel {
public:
    // The page, served at "/".
    static const std::string& Html();
};

} // namespace lcstation
