#include "support/LiveHandles.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

namespace lctest {

namespace {

// SystemHandleInformation: every handle of the system, one entry each.
constexpr ULONG kSystemHandleInformation = 16;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
struct HandleEntry {
    ULONG processId;
    UCHAR objectType;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct HandleList {
    ULONG count;
    HandleEntry entries[1];
};
using QuerySystemInformation = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

// The process's entries in the system's handle list.
std::size_t CountInSystemList() {
    const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return 0;
    std::vector<char> buffer(1 << 16);
    NTSTATUS status;
    while ((status = query(kSystemHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), nullptr)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return 0;
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    const ULONG self = GetCurrentProcessId();
    std::size_t count = 0;
    for (ULONG i = 0; i < list->count; ++i)
        count += list->entries[i].processId == self;
    return count;
}

} // namespace

std::size_t LiveHandleCount() {
    // Wine answers GetProcessHandleCount with 0 (no process holds none), but lists the
    // process's handles in the system's handle list.
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0)
        return count;
    return CountInSystemList();
}

} // namespace lctest
