// Load routine of the Windows DLL. The library keeps no per-thread state, so
// thread attach and detach notifications are turned off. Other platforms
// need nothing at load time.
#if defined(_WIN32) && !defined(SORVEL_STATIC_DEFINE)

#include <windows.h>

BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}

#endif
