// An application built against the installed package.
#include <lightcontrol.h>

#include <cstdio>

int main() {
    CLightControl_Simulation light(3);
    CLightControlInfo info;
    info.m_nControlType = 7;
    if (light.Connect(info) != 1 || light.GetControlType() != 7)
        return 1;
    int status = -1;
    CString text;
    light.GetStatus(status, text);
    std::printf("simulation driver: status %d, %s\n", status, text.GetString());
    // The text must read Not_Connected even though Connect returned 1 above; the status number is
    // only printed and does not affect the exit code.
    return text == "Not_Connected" ? 0 : 1;
}
