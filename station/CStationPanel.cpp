/*
 * Builds one string from the embedded page bytes on first use and shares it.
 */
#include "station/CStationPanel.h"

#include "station/internal/PanelPage.h"

namespace lcstation {

const std::string& CStationPanel::Html() {
    static const std::string page(reinterpret_cast<const char*>(kPanelPage), kPanelPageSize);
    return page;
}

} // namespace lcstation
