// The exported constructor of the library skeleton, in the form hosts built with the platform's usual
// compiler call it: `this` arrives in the member-call register (ECX on x86, RCX on x64) and the
// constructor hands it back as its result. g++'s own constructor returns nothing, so the export is
// this shim around it.
#include <new>

#include "norvex40.h"

#if defined(__i386__)
#define N40_MEMBER_CALL __attribute__((thiscall))
#else
#define N40_MEMBER_CALL
#endif

extern "C" N40_MEMBER_CALL void* n40_KestrelApiConstruct(void* self) { return new (self) CKestrelApi; }
