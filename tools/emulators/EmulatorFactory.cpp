/*
 * Chooses the emulator class for a controller model by comparing the model's name with a fixed
 * list. The overload that takes a name looks the model up in the table first and hands it to the
 * other one. A new emulator class can be made here only once its model name is in the list;
 * RunScenario skips a model for which the result is null.
 */
#include "tools/emulators/EmulatorFactory.h"

#include "tools/emulators/CAltEmulator.h"
#include "tools/emulators/CByonEri2Emulator.h"
#include "tools/emulators/CFls2chrEmulator.h"
#include "tools/emulators/CMvsolEmulator.h"
#include "tools/emulators/CPdSeriesEmulator.h"
#include "tools/emulators/CPlk2chrEmulator.h"
#include "tools/emulators/CPsd1010Emulator.h"
#include "tools/emulators/CShinhanTcpEmulator.h"
#include "tools/emulators/CSp200Emulator.h"
#include "tools/emulators/CStb64cEmulator.h"

namespace lcemu {

std::unique_ptr<CControllerEmulator> CreateEmulator(const LightControlModel& model) {
    // Copied into a string so that == compares the text, not the pointers; case matters.
    const std::string name = model.name;
    if (name == "ALT_2RSD" || name == "ALT_8RSDF")
        return std::make_unique<CAltEmulator>(model);
    if (name == "Byon_ERI2")
        return std::make_unique<CByonEri2Emulator>(model);
    if (name == "PSD1010")
        return std::make_unique<CPsd1010Emulator>(model);
    if (name == "ShinHan_FLS2CHR")
        return std::make_unique<CFls2chrEmulator>(model);
    if (name == "LFusion_PD" || name == "KSVision_PD")
        return std::make_unique<CPdSeriesEmulator>(model);
    if (name == "PlusTek_PLK2CHR")
        return std::make_unique<CPlk2chrEmulator>(model);
    if (name == "PlusTek_STB64C")
        return std::make_unique<CStb64cEmulator>(model);
    if (name == "SP200")
        return std::make_unique<CSp200Emulator>(model);
    if (name == "MVSol_TCP")
        return std::make_unique<CMvsolEmulator>(model);
    if (name == "Shinhan_TCP")
        return std::make_unique<CShinhanTcpEmulator>(model);
    return nullptr;
}

// A name missing from the table gives null too, so callers need one test for both cases.
std::unique_ptr<CControllerEmulator> CreateEmulator(const char* modelName) {
    const LightControlModel* model = CLightControlModels::Find(modelName);
    return model ? CreateEmulator(*model) : nullptr;
}

} // namespace lcemu
