// Resource limits of the serial drivers that connect without waiting: a thousand
// Connect/Disconnect cycles against the emulated controller, and a hundred drivers connected at
// once, leave the process with the descriptors, handles and threads it had.

#include "support/EmulatedCycles.h"

namespace {

const char* const kModels[] = {"Byon_ERI2",   "PSD1010",         "ShinHan_FLS2CHR", "LFusion_PD",
                               "KSVision_PD", "PlusTek_PLK2CHR", "PlusTek_STB64C",  "SP200"};

class SerialResources : public ::testing::TestWithParam<const char*> {};

TEST_P(SerialResources, ThousandConnectCycles) {
    emucycles::ConnectCycles(GetParam(), 1000);
}

TEST_P(SerialResources, HundredDriversAtOnce) {
    emucycles::ManyAtOnce(GetParam(), 100);
}

INSTANTIATE_TEST_SUITE_P(Models, SerialResources, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param);
                         });

} // namespace
