#include "platform/internal/Module.h"

#include <mutex>

namespace lcwin {

namespace {
std::mutex& ChainMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
} // namespace

AFX_MODULE_STATE* AfxGetModuleState() {
    static AFX_MODULE_STATE* state = new AFX_MODULE_STATE;
    return state;
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE instance) {
    if (!instance)
        return FALSE;
    if (state.bInitialized)
        return TRUE;
    AFX_MODULE_STATE* module = AfxGetModuleState();
    std::lock_guard<std::mutex> lock(ChainMutex());
    state.hModule = instance;
    state.hResource = instance;
    // What the library's static objects added since the raw entry hook belongs to the library;
    // hand the host's own lists back.
    state.pFirstSharedClass = module->m_classList;
    state.pFirstSharedFactory = module->m_factoryList;
    module->m_classList = module->m_pClassInit;
    module->m_factoryList = module->m_pFactoryInit;
    module->m_pClassInit = nullptr;
    module->m_pFactoryInit = nullptr;
    state.bInitialized = TRUE;
    return TRUE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(system) {
    AFX_MODULE_STATE* module = AfxGetModuleState();
    std::lock_guard<std::mutex> lock(ChainMutex());
    m_pNextDLL = module->m_libraryList;
    module->m_libraryList = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    AFX_MODULE_STATE* module = AfxGetModuleState();
    std::lock_guard<std::mutex> lock(ChainMutex());
    for (CDynLinkLibrary** p = &module->m_libraryList; *p; p = &(*p)->m_pNextDLL) {
        if (*p == this) {
            *p = m_pNextDLL;
            break;
        }
    }
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL) {
    if (!state.bInitialized)
        return;
    AFX_MODULE_STATE* module = AfxGetModuleState();
    for (;;) {
        CDynLinkLibrary* found = nullptr;
        {
            std::lock_guard<std::mutex> lock(ChainMutex());
            for (CDynLinkLibrary* p = module->m_libraryList; p; p = p->m_pNextDLL) {
                if (p->m_hModule == state.hModule) {
                    found = p;
                    break;
                }
            }
        }
        if (!found)
            break;
        delete found; // unlinks itself
    }
    state.bInitialized = FALSE;
}

std::vector<HINSTANCE> AfxLibraryChain() {
    std::lock_guard<std::mutex> lock(ChainMutex());
    std::vector<HINSTANCE> out;
    for (CDynLinkLibrary* p = AfxGetModuleState()->m_libraryList; p; p = p->m_pNextDLL)
        out.push_back(p->m_hModule);
    return out;
}

} // namespace lcwin
