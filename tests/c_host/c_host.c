/* A host in plain C against the public header and the shared library alone. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "norvex40.h"

static int failures = 0;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "c_host: check failed: %s\n", #cond);     \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* The data folder of this run alone, so that two runs at once never share one. */
static char dataFolder[] = "/tmp/n40-c-host-XXXXXX";

static int RemoveEntry(const char* path, const struct stat* info, int type, struct FTW* walk) {
    (void)info;
    (void)type;
    (void)walk;
    return remove(path);
}

static void RemoveDataFolder(void) {
    if (nftw(dataFolder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
        fprintf(stderr, "c_host: cannot remove %s\n", dataFolder);
    }
}

int main(void) {
    PageRequest request;
    int width = -1, height = -1;
    char path[300];

    if (mkdtemp(dataFolder) == NULL || setenv("NORVEX40_APPDATA", dataFolder, 1) != 0) {
        fprintf(stderr, "c_host: cannot make a data folder\n");
        return 1;
    }
    atexit(RemoveDataFolder);

    CHECK(sizeof(PageRequest) == 86);
    memset(&request, 0, sizeof request);

    /* Unknown and missing model strings open nothing. */
    CHECK(IO_HasScanner(NULL) == 0);
    CHECK(IO_HasScanner("") == 0);
    CHECK(IO_ODAScanner() == 0);

    /* The simulated RX410U of this test's environment opens. */
    CHECK(IO_HasScanner("rx410u") == 1);
    CHECK(IO_isScannerConnected() == 1);

    /* Fixed results and settings stores. */
    CHECK(IO_CloseDevice() == 1);
    CHECK(IO_HardwareCheck() == 0);
    CHECK(IO_GetPaperNames() == 0);
    IO_SetColor(1, 2, 3);
    IO_SetGamma(0.1f, 0.2f, 0.3f);
    IO_CancelScan();
    CHECK(IO_GetAppPath(path) > 0);

    /* Closing the scanner again leaves every forwarder at its empty result. */
    CHECK(IO_ODAScanner() == 0);
    CHECK(IO_Clean() == 0);
    CHECK(IO_GetPageDimension(&request, &width, &height) == 0);
    CHECK(width == -1 && height == -1);
    CHECK(IO_IsButtonDown() == 0);

    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
