/* A Windows host of Norvex40.dll in plain C: it loads the DLL by path, looks every entry point up by
 * name (the decorated ones included) and runs the end-to-end paths against the simulated scanner
 * inside the DLL, as an imaging application would.
 *
 *   n40_win_host DLL SCENARIO OUTDIR [SDKDIR DECOYDIR]
 *
 * SCENARIO: exports (no scanner, no simulator), rx410, norvex40, registry, rx640, unload (the DLL
 * loaded, a scanner searched for, the DLL freed, three times, no simulator). OUTDIR receives the
 * files a scenario writes (compared byte for byte with the Linux library's by the calling script).
 * The same file builds on Linux against libNorvex40.so for the scenarios whose output both systems
 * must share (rx410, norvex40).
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norvex40.h"

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* Symbol(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
#define SEP "\\"
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
typedef void* Library;
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Symbol(Library lib, const char* name) { return dlsym(lib, name); }
#define SEP "/"
#define WINAPI
#endif

static int passed = 0, failed = 0;

static void Check(int ok, const char* what, ...) {
    va_list args;
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    fprintf(stderr, "FAILED: ");
    va_start(args, what);
    vfprintf(stderr, what, args);
    va_end(args);
    fprintf(stderr, "\n");
}

/* ---- the entry points ------------------------------------------------------------------------- */

static Library g_lib;

static void* Need(const char* name) {
    void* p = Symbol(g_lib, name);
    Check(p != NULL, "entry point %s resolves", name);
    return p;
}

#define ENTRY(ret, name, args) static ret(N40_CDECL* p_##name) args;
#include "host_entries.h"
#undef ENTRY

static void ResolveAll(void) {
#define ENTRY(ret, name, args) *(void**)&p_##name = Need(#name);
#include "host_entries.h"
#undef ENTRY
}

/* ---- files ------------------------------------------------------------------------------------ */

static char g_out[1024];

static void OutPath(char* path, size_t size, const char* name) { snprintf(path, size, "%s" SEP "%s", g_out, name); }

#if defined(_WIN32)
static int FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
#endif

static long FileSize(const char* path) {
    FILE* f = fopen(path, "rb");
    long n;
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fclose(f);
    return n;
}

static void SetSetting(const char* name, const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value); /* the DLL reads settings with the system's call */
#else
    if (value) setenv(name, value, 1); else unsetenv(name);
#endif
}

/* ---- debugger output and message boxes -------------------------------------------------------- */

#if defined(_WIN32)
/* The debugger output arrives as the exception that OutputDebugString raises; a vectored handler
 * sees it before the system's default handling. */
static char g_debugText[4096];
static volatile LONG g_debugLines = 0;

static LONG CALLBACK DebugOutputCatcher(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
        const char* text = (const char*)r->ExceptionInformation[1];
        size_t used = strlen(g_debugText);
        if (text && used + strlen(text) + 1 < sizeof g_debugText) strcat(g_debugText, text);
        InterlockedIncrement(&g_debugLines);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

/* ---- common checks ---------------------------------------------------------------------------- */

static void DefaultRequest(PageRequest* r, int type, int dpi, int bottom, int right) {
    memset(r, 0, sizeof *r);
    r->imageType = (int16_t)type;
    r->resolution = (int16_t)dpi;
    r->gamma = 10;
    r->highlight = 255;
    r->threshold = 128;
    r->monoChannel = 2;
    r->top = 0;
    r->left = 0;
    r->bottom = (int16_t)bottom;
    r->right = (int16_t)right;
}

static void ImageUtilities(void) {
    uint8_t img[6] = {1, 2, 3, 4, 5, 6};
    uint8_t src[4 * 2] = {0, 200, 210, 0, 0, 220, 230, 0};
    uint8_t dst[8] = {0};
    int w = 0, h = 0;
    p_IO_rotateImg180(img, 3, 2, 8);
    Check(img[0] == 6 && img[5] == 1, "rotate by 180 degrees");
    p_IO_rotateImgMirrorH(img, 3, 2, 8);
    Check(img[0] == 4 && img[2] == 6, "mirror left to right");
    p_IO_rotateImgMirrorV(img, 3, 2, 8);
    Check(img[0] == 1 && img[3] == 4, "mirror top to bottom");
    p_IO_ImageCutBlack(src, 4, 2, 8, dst, &w, &h);
    Check(h == 2 && w > 0 && w <= 4, "cut black borders gives a sane size (%d x %d)", w, h);
}

/* The entry points that need no scanner, and the skeleton under its decorated names. */
static void ScenarioExports(void) {
    typedef int(N40_CDECL * IntFn)(void);
    int* counter = (int*)Need("?nKestrelApi@@3HA");
    IntFn fn = (IntFn)Need("?fnKestrelApi@@YAHXZ");
    void (*indicatorOn)(short) = (void (*)(short))Need("?IO_indicatorOn@@YAXF@Z");
    void (*indicatorOff)(short) = (void (*)(short))Need("?IO_indicatorOff@@YAXF@Z");
    char path[300];
    short a = 7, b = 7, c = 7;
#if defined(_WIN32)
#if defined(_WIN64)
    typedef void*(*Ctor)(void* self);
    typedef void*(*Assign)(void* self, const void* other);
    Ctor ctor = (Ctor)Need("??0CKestrelApi@@QEAA@XZ");
    Assign assign = (Assign)Need("??4CKestrelApi@@QEAAAEAV0@AEBV0@@Z");
#else
    /* Members of the platform's usual compiler: `this` in ECX, the callee removes the arguments. */
    typedef void*(__attribute__((thiscall)) * Ctor)(void* self);
    typedef void*(__attribute__((thiscall)) * Assign)(void* self, const void* other);
    Ctor ctor = (Ctor)Need("??0CKestrelApi@@QAE@XZ");
    Assign assign = (Assign)Need("??4CKestrelApi@@QAEAAV0@ABV0@@Z");
#endif
    unsigned char objects[2] = {0x55, 0x11};
    if (ctor && assign) {
        Check(ctor(&objects[0]) == &objects[0], "the exported constructor returns this");
        Check(assign(&objects[0], &objects[1]) == &objects[0] && objects[0] == 0x11,
              "the exported assignment copies the byte and returns the object");
    }
    Check(Symbol(g_lib, "IO_indicatorOn") == NULL, "IO_indicatorOn is exported decorated only");
    Check(Symbol(g_lib, "IO_GlobalLock") == NULL && Symbol(g_lib, "IO_SetProgressCallback") == NULL,
          "no Linux-only entry point is exported");
#endif
    if (fn) Check(fn() == 42, "fnKestrelApi returns 42");
    if (counter) Check(*counter == 0, "nKestrelApi starts 0");

    /* No scanner: every forwarder gives its empty-slot result. */
    Check(p_IO_HasScanner("RX410U") == 0, "no scanner: IO_HasScanner gives 0");
    Check(p_IO_Clean() == 0 && p_IO_StartScan() == 0 && p_IO_IsCalibrationNeeded() == 0, "no scanner: forwarders 0");
    Check(p_IO_IsButtonDown() == 0 && p_IO_FeedBack() == 0, "no scanner: paper and button 0");
    Check(p_IO_ResolutionInfo(&a, &b, &c) == 0, "no scanner: no resolution info");
    Check(p_IO_StartRFID() == -1 && p_IO_RequestCard(NULL) == -1, "no reader: ID-card functions -1");
    Check(p_IO_ReadFlash(NULL, 0, 0) == 0, "no hardware: flash read 0");
    if (indicatorOn && indicatorOff) {
        indicatorOn(1);
        indicatorOff(1);
    }
    Check(p_IO_CloseDevice() == 1 && p_IO_GetVersion() == 1 && p_IO_HardwareCheck() == 0, "fixed results");
    Check(p_IO_GetAppPath(path) > 0, "current directory");
    Check(p_IO_ODAScanner() == 0, "IO_ODAScanner opens nothing");
#if defined(_WIN32)
    g_debugText[0] = 0;
    Check(p_IO_isScannerConnected() == 0, "no scanner: IO_isScannerConnected gives 0");
    Check(strstr(g_debugText, "IO_HasScanner ...... \n") != NULL,
          "IO_isScannerConnected wrote its line to the debugger output (got '%s')", g_debugText);
#endif
    ImageUtilities();
}

/* ---- RX410: selection, bitmap file, callback scan with movable blocks, EEPROM block ---------- */

static int g_blockLines = 0, g_blocks = 0, g_badBlocks = 0;

static void WINAPI OnBlock(void* block, int lines, int one) {
#if defined(_WIN32)
    SIZE_T size = GlobalSize((HGLOBAL)block);
    unsigned char* bytes = (unsigned char*)GlobalLock((HGLOBAL)block);
    if (!bytes || size == 0 || one != 1 || lines <= 0) ++g_badBlocks;
    if (bytes) GlobalUnlock((HGLOBAL)block);
#else
    unsigned char* bytes = (unsigned char*)p_IO_GlobalLock(block);
    if (!bytes || one != 1 || lines <= 0) ++g_badBlocks;
    if (bytes) p_IO_GlobalUnlock(block);
#endif
    g_blockLines += lines;
    ++g_blocks;
}

static void ScenarioRx410(void) {
    PageRequest r;
    int w = 0, h = 0;
    char path[1100];
    short vid = 0, pid = 0;
    char t1[47] = {0}, t2[47] = {0}, serial[47] = {0};

    Check(p_IO_HasScanner("rx410u") == 1, "the simulated RX410U opens (model string in any case)");
    Check(p_IO_isScannerConnected() == 1, "connected");
    p_IO_GetVidPid(&vid, &pid);
    Check((unsigned short)pid == 0x5341, "product ID 0x5341 (got %04x)", (unsigned short)pid);

    /* Calibration writes the reference files into the data folder under the common folder. */
    Check(p_IO_IsCalibrationNeeded() == 1, "a fresh data folder needs calibration");
    Check(p_IO_CalibrateScanner(0) == 1, "calibration succeeds");
    Check(p_IO_IsCalibrationNeeded() == 0, "calibrated: no calibration needed");
#if defined(_WIN32)
    Check(FileExists("C:\\ProgramData\\vantro\\scanner\\RX410U\\PixOff3.dat"),
          "the reference file lands in C:\\ProgramData\\vantro\\scanner\\RX410U");
#endif

    DefaultRequest(&r, 1, 150, 200, 300);
    OutPath(path, sizeof path, "rx410-gray150.bmp");
    Check(p_IO_ScanImage(&r, path, &w, &h) == 1, "IO_ScanImage writes a bitmap");
    Check(w > 0 && h > 0 && FileSize(path) > 54, "the bitmap has pixels (%d x %d, %ld bytes)", w, h, FileSize(path));

    DefaultRequest(&r, 4, 100, 150, 200);
    OutPath(path, sizeof path, "rx410-colour100.bmp");
    Check(p_IO_ScanImage(&r, path, &w, &h) == 1, "IO_ScanImage writes a colour bitmap");

    g_blockLines = g_blocks = g_badBlocks = 0;
    p_IO_Scan_New(1, 100, 0, 64, OnBlock, 0, 150, 0, 100);
    Check(g_blocks > 0 && g_badBlocks == 0, "callback scan: %d blocks, %d bad", g_blocks, g_badBlocks);
    Check(g_blockLines > 0, "callback scan delivered %d lines", g_blockLines);

    Check(p_IO_ReadEEPROMInfo(&vid, &pid, t1, t2, serial, 1, "VANTRO-EEPRM") == 1, "EEPROM block read");
    Check(strcmp(serial, "WIN0001") == 0, "EEPROM serial is the simulator's (got '%s')", serial);
    Check(p_IO_ReadEEPROMInfo(&vid, &pid, t1, t2, serial, 1, "wrong-tag") == 0, "a wrong access tag reads nothing");

    Check(p_IO_HasScanner("no such model") == 0 && p_IO_Clean() == 0, "an unknown model closes the scanner");
}

/* ---- Norvex40: calibration with the progress window ------------------------------------------ */

#if defined(_WIN32)
/* Watches for the calibration window from a thread of its own: its class, size and styles, and the
 * paints of its bar, seen through a subclass of its window procedure. */
static volatile LONG g_watching = 1;
static HWND g_window = NULL;
static WNDPROC g_original = NULL;
static volatile LONG g_paints = 0, g_destroyed = 0, g_sizeOk = 0, g_stylesOk = 0;

static LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_PAINT) InterlockedIncrement(&g_paints);
    if (message == WM_DESTROY) InterlockedIncrement(&g_destroyed);
    return CallWindowProcA(g_original, window, message, w, l);
}

static DWORD WINAPI WatchWindow(void* unused) {
    (void)unused;
    while (g_watching) {
        HWND window = FindWindowA("Progress", "......");
        if (window && window != g_window) {
            g_window = window;
            g_original = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)CountingProc);
        }
        /* Looked at while the window lives: it becomes top-most only after it was created and shown. */
        if (window && window == g_window) {
            RECT rect;
            LONG style = GetWindowLongA(window, GWL_STYLE), ex = GetWindowLongA(window, GWL_EXSTYLE);
            if (GetWindowRect(window, &rect) && rect.right - rect.left == 480 && rect.bottom - rect.top == 52)
                g_sizeOk = 1;
            if ((style & WS_POPUP) && (ex & WS_EX_TOOLWINDOW) && (ex & WS_EX_TOPMOST)) g_stylesOk = 1;
        }
        Sleep(1);
    }
    return 0;
}
#endif

/* The calibration's outcome is written for the calling script, which compares it with the Linux
 * library's; the window is checked whenever the calibration shows one. */
static void ScenarioNorvex40(void) {
    char path[1100];
    int result;
    FILE* f;
#if defined(_WIN32)
    HANDLE watcher = CreateThread(NULL, 0, WatchWindow, NULL, 0, NULL);
    DWORD start;
#endif
    Check(p_IO_HasScanner("Norvex40") == 1, "the simulated Norvex40 opens");
    Check(p_IO_IsCalibrationNeeded() == 1, "a fresh data folder needs calibration");
    result = p_IO_CalibrateScanner(0);
    Check(p_IO_IsCalibrationNeeded() == (result ? 0 : 1), "calibration needed exactly when it did not succeed");
    OutPath(path, sizeof path, "calibration-result.txt");
    f = fopen(path, "wb");
    if (f) {
        fprintf(f, "%d\n", result);
        fclose(f);
    }
#if defined(_WIN32)
    /* The window closes on its own thread after the close message. */
    start = GetTickCount();
    while (FindWindowA("Progress", "......") && GetTickCount() - start < 3000) Sleep(5);
    g_watching = 0;
    WaitForSingleObject(watcher, 2000);
    CloseHandle(watcher);
    printf("norvex40: calibration %s, progress window %s\n", result ? "succeeded" : "failed",
           g_window ? "shown" : "not shown");
    if (g_window) {
        Check(g_sizeOk && g_stylesOk, "the progress window is a 480 x 52 top-most tool pop-up");
        Check(g_paints >= 1, "the progress bar was painted as the steps went (%ld paints seen)", (long)g_paints);
        Check(g_destroyed == 1 && FindWindowA("Progress", "......") == NULL, "the progress window was closed");
    }
#endif
    if (result) {
        /* The Norvex40 scans both sides at once: a one-sided page is refused and leaves no file. */
        PageRequest r;
        int w = 0, h = 0;
        DefaultRequest(&r, 1, 150, 200, 300);
        OutPath(path, sizeof path, "norvex40-gray150.bmp");
        Check(p_IO_ScanImage(&r, path, &w, &h) == 0, "a one-sided page is refused");
        f = fopen(path, "rb");
        Check(f == NULL, "a refused page leaves no bitmap");
        if (f) fclose(f);
    }
}

#if defined(_WIN32)
/* ---- Registry: the data folder from "InstallPath", and its fallbacks ------------------------ */

#if defined(_WIN64)
#define VIEW 0
#else
#define VIEW KEY_WOW64_32KEY
#endif

static int SetInstallPath(const char* key, DWORD type, const void* data, DWORD size) {
    HKEY h;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_SET_VALUE | VIEW, NULL, &h, NULL);
    if (rc != ERROR_SUCCESS) return 0;
    if (data) rc = RegSetValueExA(h, "InstallPath", 0, type, (const BYTE*)data, size);
    else rc = RegDeleteValueA(h, "InstallPath") == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : ERROR_SUCCESS;
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

static void ScenarioRegistry(void) {
    static const char key[] = "SoftWare\\Corvalis\\FolioSmith EZ";
    char install[1100], scanners[1200], longValue[400];
    DWORD number = 7;
    OutPath(install, sizeof install, "install");
    CreateDirectoryA(install, NULL);
    snprintf(scanners, sizeof scanners, "%s\\scanners", install);

    /* A value in the view of this program's own width, as its installer wrote it. */
    Check(SetInstallPath(key, REG_SZ, install, (DWORD)strlen(install) + 1), "InstallPath written");
    Check(p_IO_HasScanner("PageRider e3300") == 1, "the simulated PageRider opens");
    Check(FileExists(scanners), "the data folder is InstallPath\\scanners (%s)", scanners);
    RemoveDirectoryA(scanners);

    /* Too long for the 260-byte folder, not a string, missing: the common folder, never a cut one. */
    memset(longValue, 'a', sizeof longValue);
    memcpy(longValue, install, strlen(install));
    longValue[strlen(install)] = '\\';
    longValue[sizeof longValue - 1] = 0;
    Check(SetInstallPath(key, REG_SZ, longValue, sizeof longValue), "long InstallPath written");
    Check(p_IO_HasScanner("PageRider e3300") == 1, "opens with a long InstallPath");
    Check(!FileExists(scanners) && FileExists("C:\\ProgramData\\vantro\\scanner\\RX410U"),
          "a too-long InstallPath falls back to the common folder");
    RemoveDirectoryA("C:\\ProgramData\\vantro\\scanner\\RX410U");
    Check(SetInstallPath(key, REG_DWORD, &number, sizeof number), "numeric InstallPath written");
    Check(p_IO_HasScanner("PageRider e3300") == 1, "opens with a numeric InstallPath");
    Check(!FileExists(scanners) && FileExists("C:\\ProgramData\\vantro\\scanner\\RX410U"),
          "a numeric InstallPath falls back to the common folder");
    RemoveDirectoryA("C:\\ProgramData\\vantro\\scanner\\RX410U");
    Check(SetInstallPath(key, REG_SZ, NULL, 0), "InstallPath removed");
    Check(p_IO_HasScanner("PageRider e3300") == 1, "opens without InstallPath");
    Check(!FileExists(scanners) && FileExists("C:\\ProgramData\\vantro\\scanner\\RX410U"),
          "a missing InstallPath uses the common folder");
    p_IO_ODAScanner();
}

/* ---- RX640: the ID-card reader with the stand-in SDK ---------------------------------------- */

static void ScenarioRx640(const char* sdk, const char* decoyMarker) {
    unsigned char buffer[4096];
    int length = 0, type = 0, rc;
    char photo[1100];

    /* First with the SDK directory unset: the driver's own folder holds no SDK, and the decoys in
     * the current directory must not be loaded in its place. */
    SetSetting("NORVEX40_IDCARD_SDK_DIR", NULL);
    Check(p_IO_HasScanner("RX640") == 1, "the simulated RX640 opens");
    rc = p_IO_StartRFID();
    Check(rc != 0, "without the SDK the reader does not start (code %d)", rc);
    Check(!FileExists(decoyMarker), "the decoy sdtapi.dll in the current directory was never loaded");

    SetSetting("NORVEX40_IDCARD_SDK_DIR", sdk);
    Check(p_IO_HasScanner("RX640") == 1, "the RX640 opens again");
    rc = p_IO_StartRFID();
    Check(rc == 0, "the reader starts with the stand-in SDK (code %d)", rc);
    rc = p_IO_RequestCard(&type);
    Check(rc == 0, "a card is found (code %d)", rc);
    OutPath(photo, sizeof photo, "photo.bmp");
    memset(buffer, 0, sizeof buffer);
    rc = p_IO_ReadCard(0, buffer, &length);
    Check(rc == 0 && length > 0, "the card is read (code %d, %d bytes)", rc, length);
    Check(FileExists("C:\\ProgramData\\vantro\\scanner\\RX410U\\ID_result.wlt"), "the encoded photo lands in the reader folder");
    Check(p_IO_StopRFID() == 0, "the reader stops");
    Check(!FileExists(decoyMarker), "no decoy was loaded");
    p_IO_ODAScanner();
    Check(p_IO_StartRFID() == -1, "after closing: no reader");
}
#endif

#if defined(_WIN32)
#include <tlhelp32.h>

/* The threads of this process. */
static int Threads(void) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    int n = 0;
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    }
    CloseHandle(snapshot);
    return n;
}

/* A plug-in host loads the DLL, searches for a scanner and frees it, again and again: every free
 * runs the DLL's detach, and leaves no thread of it behind. */
static void ScenarioUnload(const char* dll) {
    const int threads = Threads();
    for (int round = 1; round <= 3; ++round) {
        HMODULE lib = LoadLibraryA(dll);
        int (N40_CDECL * hasScanner)(const char*);
        Check(lib != NULL, "round %d: the DLL loads", round);
        if (!lib) return;
        *(void**)&hasScanner = (void*)GetProcAddress(lib, "IO_HasScanner");
        Check(hasScanner != NULL && hasScanner("RX410U") == 0, "round %d: no scanner without the simulator", round);
        Check(FreeLibrary(lib) != 0, "round %d: the DLL is freed", round);
        Check(GetModuleHandleA(dll) == NULL, "round %d: the DLL is unloaded", round);
        Check(Threads() == threads, "round %d: %d thread(s) before, %d after", round, threads, Threads());
    }
}
#endif

int main(int argc, char** argv) {
    const char* scenario;
    if (argc < 4) {
        fprintf(stderr, "usage: %s DLL SCENARIO OUTDIR [SDKDIR DECOYMARKER]\n", argv[0]);
        return 2;
    }
    scenario = argv[2];
    snprintf(g_out, sizeof g_out, "%s", argv[3]);
#if defined(_WIN32)
    AddVectoredExceptionHandler(1, DebugOutputCatcher);
    /* The message box must not stop a test run: the library sends it to the debugger output. */
    SetSetting("NORVEX40_MESSAGEBOX", "debug");
#else
    {
        char appdata[1100];
        snprintf(appdata, sizeof appdata, "%s/appdata", g_out);
        mkdir(appdata, 0700);
        SetSetting("NORVEX40_APPDATA", appdata);
    }
#endif
    /* Settings made after start-up: the DLL reads them with the system's call. */
    if (strcmp(scenario, "rx410") == 0) SetSetting("NORVEX40_SIM", "rx410@0;sheets=white,chart,chart,chart;serial=WIN0001");
    else if (strcmp(scenario, "norvex40") == 0) SetSetting("NORVEX40_SIM", "norvex40@0;sheets=white,chart");
    else if (strcmp(scenario, "registry") == 0) SetSetting("NORVEX40_SIM", "pagerider@0");
    else if (strcmp(scenario, "rx640") == 0) SetSetting("NORVEX40_SIM", "rx640@0");
    else SetSetting("NORVEX40_SIM", NULL);

#if defined(_WIN32)
    if (strcmp(scenario, "unload") == 0) {
        ScenarioUnload(argv[1]);
        printf("%s: %d passed, %d failed\n", scenario, passed, failed);
        return failed ? 1 : 0;
    }
#endif
    g_lib = OpenLibrary(argv[1]);
    if (!g_lib) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    ResolveAll();
    if (failed) {
        printf("%s: %d passed, %d failed\n", scenario, passed, failed);
        return 1;
    }
    if (strcmp(scenario, "exports") == 0) ScenarioExports();
    else if (strcmp(scenario, "rx410") == 0) ScenarioRx410();
    else if (strcmp(scenario, "norvex40") == 0) ScenarioNorvex40();
#if defined(_WIN32)
    else if (strcmp(scenario, "registry") == 0) ScenarioRegistry();
    else if (strcmp(scenario, "rx640") == 0 && argc >= 6) ScenarioRx640(argv[4], argv[5]);
#endif
    else Check(0, "unknown scenario %s", scenario);

    printf("%s: %d passed, %d failed\n", scenario, passed, failed);
    return failed ? 1 : 0;
}
