// The Windows library entry point: keeps the instance handle and succeeds for every reason code.
// Built only into the Windows DLL.
#include <windows.h>

#include "platform/platform.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    n40::platform::SetModuleInstance(instance);
    return TRUE;
}
