/*
 * Gives drivers their common starting state, and answers status queries and forwards notifications
 * from those stored fields alone.
 */
#include "lightcontrol/CLightControl.h"

CLightControl::CLightControl(int controllerIndex)
    : m_pLC2P(nullptr), m_nControllerIndex(controllerIndex), m_nPortIndex(1), m_nBaudRate(9600),
      m_bConnected(0), m_bVirtualMode(0), m_nDefaultValue(0) {}

CLightControl::CLightControl(const CLightControl& other) = default;

CLightControl& CLightControl::operator=(const CLightControl& other) = default;

CLightControl::~CLightControl() = default;

// Both outputs are set on either path, so a 0 result means not connected, not a failed query.
int CLightControl::GetStatus(int& status, CString& text) {
    if (m_bConnected) {
        status = 1;
        text = "Connected";
        return 1;
    }
    status = 0;
    text = "Not_Connected";
    return 0;
}

void CLightControl::NotifyParent(const char* text) const {
    // With no callback installed, the text is dropped.
    if (m_pLC2P)
        m_pLC2P->DisplayMessage(m_nControllerIndex, text);
}
