// Drives the simulation driver through the whole interface and prints what it did.
#include "lightcontrol.h"

#include <cstdio>

int main() {
    CLightControl_Simulation light(1);
    CLightControlInfo info;
    info.m_nControlType = 7;
    info.m_strConnectionPort = "3";
    std::printf("Connect                -> %d (control type %d)\n", light.Connect(info),
                light.GetControlType());
    std::printf("ConnectEx              -> %ld\n", light.ConnectEx(info));
    std::printf("SetLightLevel(200, 0)  -> %d\n", light.SetLightLevel(200, 0));
    std::printf("SetLightLevel(37.5, 1) -> %d\n", light.SetLightLevel(37.5, 1));
    int level = 55;
    std::printf("GetLightLevel(ch 0)    -> %d (level stays %d)\n", light.GetLightLevel(level, 0),
                level);
    std::printf("SetLightOn(0)          -> %d\n", light.SetLightOn(0));
    std::printf("SetLightOff(0)         -> %d\n", light.SetLightOff(0));
    std::printf("SetLightAllOn          -> %d (never connected)\n", light.SetLightAllOn());
    std::printf("SetLightAllOff         -> %d\n", light.SetLightAllOff());
    int status = -1;
    CString text;
    std::printf("GetStatus              -> %d, status %d, \"%s\"\n", light.GetStatus(status, text),
                status, text.GetString());
    light.Disconnect();
    std::printf("Disconnect             -> done\n");
    return 0;
}
