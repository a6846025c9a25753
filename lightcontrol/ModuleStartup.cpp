// Load and unload of the driver library as an extension library of its host: it links itself into
// the host's chain of libraries when loaded and out again when unloaded. Nothing else runs: no
// driver exists and no thread starts until the application constructs one.

#include "platform/internal/Module.h"

#include <new>

namespace {

lcwin::AFX_EXTENSION_MODULE g_extensionModule{};

// Runs before the library's static objects are constructed: whatever runtime classes and
// factories they register is collected for this library, not mixed into the host's lists.
__attribute__((constructor(101))) void RawEntryAttach() {
    lcwin::AFX_MODULE_STATE* state = lcwin::AfxGetModuleState();
    state->m_pClassInit = state->m_classList;
    state->m_pFactoryInit = state->m_factoryList;
    state->m_classList = nullptr;
    state->m_factoryList = nullptr;
}

// The entry point proper, after the static objects.
__attribute__((constructor(65500))) void EntryAttach() {
    if (!lcwin::AfxInitExtensionModule(g_extensionModule,
                                       lcwin::ModuleInstanceFromAddress(&g_extensionModule))) {
        // The platform would refuse the load; a shared object cannot, so it stays unregistered.
        lcwin::AfxTermExtensionModule(g_extensionModule);
        return;
    }
    // Handed to the host's chain, which keeps it; AfxTermExtensionModule removes it.
    new (std::nothrow) lcwin::CDynLinkLibrary(g_extensionModule, FALSE);
}

__attribute__((destructor)) void EntryDetach() {
    lcwin::AfxTermExtensionModule(g_extensionModule);
}

} // namespace

namespace lightcontrol {
// Whether the library registered itself with its host at load time.
bool ModuleRegistered() {
    return g_extensionModule.bInitialized != 0;
}
} // namespace lightcontrol
