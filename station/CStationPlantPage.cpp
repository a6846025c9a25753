/*
 * Builds the page text once from the embedded bytes and returns it by reference.
 */
#include "station/CStationPlantPage.h"

#include "station/internal/PlantPage.h"

namespace lcstation {

const std::string& CStationPlantPage::Html() {
    static const std::string page(reinterpret_cast<const char*>(kPlantPage), kPlantPageSize);
    return page;
}

} // namespace lcstation
