// A Windows application of the driver library: connects an LFusion PD controller on a COM port,
// sets a level, asks the controller for its status and disconnects.
//
//   setlevel PORT CHANNEL LEVEL     (for example: setlevel 5 0 200)
//
// Exits 0 when the level was set and the controller answered the status probe.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <lightcontrol.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: setlevel PORT CHANNEL LEVEL\n");
        return 2;
    }
    const int channel = std::atoi(argv[2]);
    const int level = std::atoi(argv[3]);

    CLightControl_LFusion_PDSeries light(1);
    CLightControlInfo info;
    info.m_strConnectionPort = argv[1];
    info.m_nBaudRate = 9600;
    if (light.Connect(info) != 1) {
        std::fprintf(stderr, "COM%s: no connection (error %ld)\n", argv[1],
                     light.CSerial::GetLastError());
        return 1;
    }
    const int set = light.SetLightLevel(level, channel);
    int reported = -1;
    light.GetLightLevel(reported, channel);
    int status = -1;
    lcwin::CString text;
    const int probed = light.GetStatus(status, text);
    std::printf("COM%s: set channel %d to %d: %s; level %d; status %d (%s)\n", argv[1], channel,
                level, set == 1 ? "done" : "failed", reported, status, text.GetString());
    light.Disconnect();
    return set == 1 && probed == 1 && reported == level ? 0 : 1;
}
