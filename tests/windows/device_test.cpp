// The Win32 seam below the USB channel, under Wine: a device file that opens but never answers (a
// named-pipe server that never writes stands in for the still-image driver, which Wine lacks), the
// owner-only files of the ID-card reader, and the data folder's lock and lasting moves.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/durable_files.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/progress_window.h"
#include "usb/usb_channel.h"

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::fprintf(stderr, "FAILED: %s\n", what);
    }
}

void StalledTransfer() {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\n40-stalled-%lu", GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
    Check(server != INVALID_HANDLE_VALUE, "the stand-in device is set up");
    if (server == INVALID_HANDLE_VALUE) return;

    n40::platform::DeviceFiles& files = n40::platform::Devices();
    const n40::platform::DeviceHandle device = files.Open(name);
    Check(device != n40::platform::kInvalidDevice, "the device file opens");
    if (device == n40::platform::kInvalidDevice) return;

    unsigned char buffer[64];
    std::memset(buffer, 0xAB, sizeof buffer);
    std::uint32_t got = 99;
    const DWORD start = GetTickCount();
    const int rc = n40::UsbOverlappedRead(device, buffer, sizeof buffer, &got);
    const DWORD elapsed = GetTickCount() - start;
    Check(rc == 0, "a bulk read that never completes fails");
    Check(elapsed >= 5900 && elapsed < 8000, "it fails after the 6-second wait");

    // The device answers late: the cancelled read must not receive it, the handle still works.
    unsigned char late[64];
    std::memset(late, 0x11, sizeof late);
    DWORD written = 0;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!WriteFile(server, late, sizeof late, &written, &ov) && GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResult(server, &ov, &written, TRUE);
    }
    CloseHandle(ov.hEvent);
    Sleep(50);
    bool untouched = true;
    for (unsigned char b : buffer) untouched = untouched && b == 0xAB;
    Check(untouched, "nothing is written into the buffer after the cancel");

    unsigned char next[64] = {};
    got = 0;
    Check(n40::UsbOverlappedRead(device, next, sizeof next, &got) == 1 && got == sizeof next && next[0] == 0x11,
          "the handle stays usable: the next read gets the late data");

    // Register I/O controls on something that is no still-image device fail at once.
    const std::uint8_t in[24] = {};
    std::uint8_t out[1] = {};
    const DWORD t = GetTickCount();
    Check(n40::UsbOverlappedIoControl(device, n40::platform::kIoctlReadRegisters, in, sizeof in, out, 1, nullptr) == 0,
          "a refused I/O control fails");
    Check(GetTickCount() - t < 1000, "a refused I/O control fails without waiting");
    files.Close(device);
    CloseHandle(server);
}

void NoStillImageDevice() {
    // Wine has no still-image driver: no device file exists, the open fails at once.
    Check(n40::platform::Devices().Open("\\\\.\\usbscan0") == n40::platform::kInvalidDevice,
          "\\\\.\\usbscan0 does not exist");
}

void OwnerOnlyFile() {
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::snprintf(path, sizeof path, "%sn40-private-%lu.dat", folder, GetCurrentProcessId());
    const char data[] = "card";
    Check(n40::platform::CreatePrivateFile(path, data, 4), "an owner-only file is created");
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) == ERROR_SUCCESS) {
        // Only the owner may have access. (Wine keeps no access lists of its own on a file system
        // without extended attributes: it answers with entries made from the Unix mode bits, and the
        // owner-only list becomes mode 0600, whose group and world entries grant nothing.)
        HANDLE token = nullptr;
        unsigned char user[256] = {};
        DWORD size = 0;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        GetTokenInformation(token, TokenUser, user, sizeof user, &size);
        CloseHandle(token);
        PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        int ownerEntries = 0, othersWithAccess = 0;
        for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
            if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            PSID sid = &ace->SidStart;
            if (EqualSid(sid, self)) {
                ownerEntries += (ace->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) != 0;
            } else if (ace->Mask != 0) {
                ++othersWithAccess;
                if (!(control & SE_DACL_PROTECTED)) continue;
                char* text = nullptr;
                ConvertSidToStringSidA(sid, &text);
                std::fprintf(stderr, "entry %lu grants %08lx to %s\n", i, ace->Mask, text ? text : "?");
                if (text) LocalFree(text);
            }
        }
        if (!(control & SE_DACL_PROTECTED)) {
            // What Wine answers for a file whose access list it did not keep (entries made from the
            // Unix mode bits); a Windows system always keeps the protected list.
            std::printf("SKIPPED: this system keeps no access list for the file; owner-only not verifiable\n");
        } else {
            Check(dacl != nullptr && ownerEntries >= 1, "its owner has access");
            Check(othersWithAccess == 0, "nobody else has access");
        }
        LocalFree(sd);
    } else {
        Check(false, "its access list can be read");
    }
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char back[8] = {};
    DWORD n = 0;
    Check(f != INVALID_HANDLE_VALUE && ReadFile(f, back, sizeof back, &n, nullptr) && n == 4 &&
              std::memcmp(back, data, 4) == 0,
          "its owner reads the data back");
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    if (!getenv("N40_KEEP_PRIVATE_FILE")) DeleteFileA(path);
}

// The calibration bar as a real window: created on its own thread, painted as it steps, closed.
class Recorder final : public n40::platform::ProgressListener {
public:
    void WindowCreated(n40::platform::ProgressWindowId, int w, int h) override { created += (w == 480 && h == 52); }
    void BarPainted(n40::platform::ProgressWindowId, const n40::platform::BarRect& bar) override {
        ++paints;
        lastRight = bar.right;
    }
    void WindowDestroyed(n40::platform::ProgressWindowId) override { ++destroyed; }
    std::atomic<int> created{0}, paints{0}, lastRight{0}, destroyed{0};
};

void ProgressBarWindow() {
    using namespace n40::platform;
    Recorder recorder;
    AddProgressListener(&recorder);
    ProgressWindow& bar = ProgressWindowFor(ProgressWindowId::kShared);
    bar.Show(60);
    HWND window = FindWindowA("Progress", "......");
    Check(bar.WindowExists() && window != nullptr, "the progress window exists once Show returns");
    if (window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        const LONG ex = GetWindowLongA(window, GWL_EXSTYLE);
        Check(rect.right - rect.left == 480 && rect.bottom - rect.top == 52, "it is 480 x 52");
        Check((ex & WS_EX_TOPMOST) && (ex & WS_EX_TOOLWINDOW), "it is a top-most tool window");
        Check(GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId(), "it runs on a thread of its own");
    }
    const int before = recorder.paints.load();
    bool synchronous = true;
    for (int k = 1; k <= 8; ++k) {
        const int paints = recorder.paints.load();
        bar.SetBarRight(60 * k);
        synchronous = synchronous && recorder.paints.load() > paints && recorder.lastRight.load() == 60 * k;
    }
    std::printf("progress: %d paints for 8 steps, bar at %d\n", recorder.paints.load() - before,
                recorder.lastRight.load());
    Check(synchronous, "every step has painted its bar before it returns");
    const int painted = recorder.paints.load();
    bar.SetBarRight(0);
    Check(recorder.paints.load() == painted, "an empty bar paints nothing");
    bar.PostChar('x');
    bar.PostClose();
    const DWORD start = GetTickCount();
    while (bar.ThreadRunning() && GetTickCount() - start < 3000) Sleep(5);
    Check(!bar.ThreadRunning() && !bar.WindowExists() && FindWindowA("Progress", "......") == nullptr,
          "a posted close destroys the window and ends its thread");
    Check(recorder.created.load() == 1 && recorder.destroyed.load() == 1, "one window was created and destroyed");
    bar.SetBarRight(120);  // aimed at the destroyed window: no effect
    RemoveProgressListener(&recorder);
}

// The debugger output arrives as the exception OutputDebugString raises; a vectored handler sees it.
std::string g_debugText;

LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2 && r->ExceptionInformation[1]) {
        g_debugText += reinterpret_cast<const char*>(r->ExceptionInformation[1]);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The message box never blocks an unattended run: a host's hook, or the setting that sends it to the
// debugger output. (Unset, the real, modal MessageBox is shown: not run here.)
void MessageBoxRouting() {
    n40::platform::Notices& notices = *n40::platform::CurrentServices().notices;
    PVOID handler = AddVectoredExceptionHandler(1, CatchDebugOutput);
    g_debugText.clear();
    SetEnvironmentVariableA("NORVEX40_MESSAGEBOX", "debug");
    notices.MessageBox("File Error", "Error");
    Check(g_debugText.find("[Error] File Error") != std::string::npos, "the setting sends the box to the debugger");
    std::string hooked;
    n40::platform::NoticeHooks hooks;
    hooks.messageBox = [&](const char* text, const char* caption) { hooked = std::string(caption) + ":" + text; };
    n40::platform::SetNoticeHooks(hooks);
    notices.MessageBox("File Error", "Error");
    Check(hooked == "Error:File Error", "a host's hook receives the box");
    n40::platform::SetNoticeHooks({});
    g_debugText.clear();
    notices.DebugOutput("line\n");
    Check(g_debugText == "line\n", "debugger lines reach the debugger output");
    SetEnvironmentVariableA("NORVEX40_MESSAGEBOX", nullptr);
    RemoveVectoredExceptionHandler(handler);
}

// The lock of a folder: one holder at a time whatever the letter case of its path, a bounded wait,
// and a holder that ends without letting go (a killed process) leaves it free. Then a file flushed
// and moved over another, and the folder's listing.
void FolderLockAndLastingMoves() {
    using n40::platform::FolderLock;
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string folder = std::string(temp) + "n40-folder-lock";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string upper = folder;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    FolderLock held;
    Check(held.Acquire(folder, 0) == FolderLock::Outcome::kHeld, "a free folder's lock is taken");
    FolderLock::Outcome other = FolderLock::Outcome::kHeld;
    DWORD waited = 0;
    std::thread([&] {
        FolderLock second;
        const DWORD start = GetTickCount();
        other = second.Acquire(upper + "\\", 300);
        waited = GetTickCount() - start;
    }).join();
    Check(other == FolderLock::Outcome::kBusy && waited >= 290, "a second holder waits the bound and is refused");
    held.Release();
    // A holder whose thread ends without letting go, as a killed process does.
    std::thread([&] { (new FolderLock)->Acquire(folder, 0); }).join();
    Check(held.Acquire(folder, 1000) == FolderLock::Outcome::kHeld, "an abandoned lock is taken");
    held.Release();
    Check(held.Acquire(folder + "\\missing", 0) == FolderLock::Outcome::kUnavailable, "a missing folder has no lock");

    const std::string from = folder + "\\new.dat";
    const std::string to = folder + "\\PixOff3.dat";
    for (const std::string* path : {&from, &to}) {
        std::FILE* f = std::fopen(path->c_str(), "wb");
        std::fputs(path == &from ? "new" : "old", f);
        Check(path != &from || n40::platform::FlushFile(f), "a file is flushed to the disk");
        std::fclose(f);
    }
    Check(n40::platform::MoveReplacing(from, to), "a move replaces the file of that name");
    char back[8] = {};
    std::FILE* f = std::fopen(to.c_str(), "rb");
    const std::size_t got = f ? std::fread(back, 1, sizeof back, f) : 0;
    if (f) std::fclose(f);
    Check(got == 3 && std::strcmp(back, "new") == 0, "it holds the moved file");
    std::vector<std::string> names;
    Check(n40::platform::ListFolder(folder, &names) && names == std::vector<std::string>{"PixOff3.dat"},
          "the folder lists the one file");
    DeleteFileA(to.c_str());
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

int main() {
    MessageBoxRouting();
    ProgressBarWindow();
    NoStillImageDevice();
    OwnerOnlyFile();
    FolderLockAndLastingMoves();
    StalledTransfer();
    std::printf("device files: %d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
