// The library skeleton. (The Windows library entry point, which keeps the module's instance handle,
// belongs to the platform seam.)
#include "norvex40.h"

CKestrelApi::CKestrelApi() : byte_(0) {}

CKestrelApi& CKestrelApi::operator=(const CKestrelApi& other) {
    byte_ = other.byte_;
    return *this;
}

int fnKestrelApi() { return 42; }

int nKestrelApi = 0;
