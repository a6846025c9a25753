#pragma once

// Extension-library registration. The host process keeps one module state with its chain of
// extension libraries; a library links itself in at load time (AfxInitExtensionModule, then a
// CDynLinkLibrary for its module record) and out at unload (AfxTermExtensionModule). The state
// lives in the platform layer, once per process: in the shipped library, which holds the layer
// and the drivers together (platform/Export.h), or in a program that links the static form.

#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <vector>

namespace lcwin {

class CDynLinkLibrary;

// Heads of the singly linked lists a module state keeps (runtime classes and class factories).
struct AfxListEntry {
    AfxListEntry* next = nullptr;
};

struct AFX_MODULE_STATE {
    AfxListEntry* m_classList = nullptr;
    AfxListEntry* m_factoryList = nullptr;
    AfxListEntry* m_pClassInit = nullptr;
    AfxListEntry* m_pFactoryInit = nullptr;
    CDynLinkLibrary* m_libraryList = nullptr; // the chain, newest first
};

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized;
    HINSTANCE hModule;
    HINSTANCE hResource;
    AfxListEntry* pFirstSharedClass;
    AfxListEntry* pFirstSharedFactory;
};

class LCW_INTERNAL CDynLinkLibrary {
public:
    CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system = FALSE);
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;
    virtual ~CDynLinkLibrary();

    HINSTANCE m_hModule;
    HINSTANCE m_hResource;
    BOOL m_bSystem;
    CDynLinkLibrary* m_pNextDLL = nullptr;
};

LCW_INTERNAL AFX_MODULE_STATE* AfxGetModuleState();
// Records the library's class and factory lists and its instance; nonzero on success (zero for a
// null instance).
LCW_INTERNAL BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE instance);
// Unlinks and deletes the CDynLinkLibrary objects of the module from the chain.
LCW_INTERNAL void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all = FALSE);
// The instances of the libraries in the host's chain, newest first.
LCW_INTERNAL std::vector<HINSTANCE> AfxLibraryChain();

// The instance handle of the loaded module that contains an address (the module's base).
LCW_INTERNAL HINSTANCE ModuleInstanceFromAddress(const void* address);

} // namespace lcwin
