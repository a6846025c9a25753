#pragma once

// The plant view's web page: one self-contained page (HTML, CSS and script inline) with a block
// per station of the plant (online or offline, version, since when, a link to its own panel) and
// a row per controller (link up or down with the reason, the level and on/off of every channel,
// the level it reported, its last fault), following the station's event stream ("plant" events)
// and reading GET /api/plant for the whole table. Its sources are station/panel/plant.html,
// plant.css and plant.js, packed into the executable at build time.

#include <string>

namespace lcstation {

class CStationPlantPage {
public:
    // The page, as the HTTP server serves it at "/plant" (the CSS and the script inline).
    static const std::string& Html();
};

} // namespace lcstation
