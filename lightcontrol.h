#pragma once

// LightControl: drivers for the LED lighting controllers of machine-vision inspection stations.
// Include this header to reach every exported class.

#include "drivers/engines/CLightControl_PlusTek_STB64C.h"
#include "drivers/engines/CLightControl_SP200.h"
#include "drivers/net/CLightControl_MVSol_TCP.h"
#include "drivers/net/CLightControl_MVSol_TCP_Client.h"
#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "drivers/serial/CLightControl_ALT_2RSD.h"
#include "drivers/serial/CLightControl_ALT_8RSDF.h"
#include "drivers/serial/CLightControl_Byon_ERI2.h"
#include "drivers/serial/CLightControl_KSVision_PDSeries.h"
#include "drivers/serial/CLightControl_LFusion_PDSeries.h"
#include "drivers/serial/CLightControl_PSD1010.h"
#include "drivers/serial/CLightControl_PlusTek_PLK2CHR.h"
#include "drivers/serial/CLightControl_ShinHan_FLS2CHR.h"
#include "lightcontrol/CLightControl.h"
#include "lightcontrol/CLightControlInfo.h"
#include "lightcontrol/CLightControlModels.h"
#include "lightcontrol/CLightControl_Simulation.h"
#include "lightcontrol/ILightControl2Parent.h"
#include "mvxlc/DeviceManagerUdp.h"
#include "mvxlc/MvxlcTcp.h"
#include "platform/CAsyncSocket.h"
#include "platform/CSocket.h"
#include "platform/CString.h"
#include "platform/MessageBox.h"
