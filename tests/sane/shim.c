/* The libsane.so.1 that the tests put in front of the backend: scanimage takes its sane_* entry
 * points from the library it was linked against, and this one depends on libsane-norvex40.so.1,
 * whose entry points then answer, as SANE's dispatcher would pass the calls on. Besides those,
 * scanimage links one helper of the real library, md5_buffer, which it calls only to answer a
 * backend's password request; this backend never makes one. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) void* md5_buffer(const char* buffer, size_t length, void* digest) {
    (void)buffer;
    (void)length;
    (void)digest;
    fputs("libsane.so.1 (test shim): md5_buffer called, but the backend never asks for a password\n", stderr);
    abort();
}
