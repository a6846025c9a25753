// Drives one controller model through the Windows DLL: connect, set a level, read it back,
// disconnect. The Wine check runs it against each model's emulator (for a serial model on a
// pseudo-terminal that Wine sees as COM PORT, for a networked one on loopback) and judges the
// level by the state the emulator reports.
//
//   wine_drive MODEL PORT-OR-ADDRESS CHANNEL LEVEL
//
// Exits 0 when the driver set the level (for a model whose driver sends levels), 1 when it did
// not, 2 for a wrong call.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <lightcontrol.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: wine_drive MODEL PORT-OR-ADDRESS CHANNEL LEVEL\n");
        return 2;
    }
    const LightControlModel* model = CLightControlModels::Find(argv[1]);
    if (!model) {
        std::fprintf(stderr, "%s: no such model\n", argv[1]);
        return 2;
    }
    std::unique_ptr<CLightControl> light(CLightControlModels::Create(argv[1], 1));
    if (!light) {
        std::fprintf(stderr, "%s: no driver in this build\n", argv[1]);
        return 2;
    }
    const int channel = std::atoi(argv[3]);
    const int level = std::atoi(argv[4]);
    CLightControlInfo info;
    info.m_strConnectionPort = argv[2];
    info.m_nBaudRate = model->lineBaud ? model->lineBaud : 9600;
    const int connected = light->Connect(info);
    const int set = light->SetLightLevel(level, channel);
    int reported = -1;
    light->GetLightLevel(reported, channel);
    // The SP200 engine sends from its own thread: give a queued frame time to leave.
    Sleep(500);
    light->Disconnect();
    std::printf("%s on %s%s: connect %d, set %d, level %d\n", model->name,
                model->transport == LightControlTransport::Serial ? "COM" : "", argv[2], connected,
                set, reported);
    if (model->Effect(LightOperation::SetLevel) != LightOperationEffect::Sends)
        return 0;
    return set == 1 ? 0 : 1;
}
