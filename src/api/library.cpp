// The shared library's own entry points: the library skeleton and, on Windows, the library entry point.
#include "api/slots.h"
#include "norvex40.h"

#if defined(_WIN32)
#include <windows.h>

// Stores the instance handle for the progress window and succeeds for every reason code.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    n40::g_values.moduleHandle = instance;
    return TRUE;
}
#endif

CKestrelApi::CKestrelApi() = default;

CKestrelApi& CKestrelApi::operator=(const CKestrelApi& other) {
    byte_ = other.byte_;
    return *this;
}

int fnKestrelApi() { return 42; }

int nKestrelApi = 0;
