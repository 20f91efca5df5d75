// The exported entry points: scanner selection, front-object forwarders, settings, fixed results.
//
// Exports check the open scanner and forward; nothing else. Every entry point that reaches code below runs
// it through Guarded, so no exception leaves this file; the settings stores and the fixed-result
// entry points only store or return values and cannot throw.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "api/guarded.h"
#include "api/library_state.h"
#include "chip/registers.h"
#include "core/model_profile.h"
#include "core/scanner.h"
#include "engine/failure_reason.h"
#include "families/model_table.h"
#include "families/scan_engine.h"
#include "norvex40.h"
#include "platform/platform.h"
#include "usb/usb_channel.h"
#include "usb/usb_device.h"

using n40::CScanner;
using n40::api::Guarded;
using n40::api::GuardedVoid;
using n40::api::TheLibrary;

namespace {

// The front-object forwarders: `empty` when no scanner is open, and also when the operation throws.
constexpr char kNoScanner[] = "no scanner is open (IO_HasScanner opens one)";

// Runs `call` on the open scanner's front object and hands its result to the host. A missing
// scanner and a thrown exception both give `empty`, so a host that gets 0 back can't tell them
// apart from the value, nor from an operation that itself answered 0. `call` must take a CScanner&
// and return something that converts to R.
template <class R, class Call>
R Forward(R empty, Call call) noexcept {
    return Guarded(empty, [&] {
        // Looked up inside the guard and afresh on each call: a selection replaces the profile, so
        // a front pointer kept from an earlier call could outlive its object.
        CScanner* front = TheLibrary().Front();
        // The reason is recorded here because the code below never runs in this case. `call` is
        // skipped, so the host's output arguments keep whatever they held.
        if (!front) n40::ReportFailure(kNoScanner);
        return front ? call(*front) : empty;
    });
}

// The same path for operations without a result. The host sees no difference between a call that
// ran and one that found no scanner, except through IO_LastErrorText.
template <class Call>
void ForwardVoid(Call call) noexcept {
    GuardedVoid([&] {
        CScanner* front = TheLibrary().Front();
        if (!front) n40::ReportFailure(kNoScanner);
        if (front) call(*front);
    });
}

// Returned by the selection's body when it threw; never a device's open answer.
constexpr int kSelectionThrew = -1;

// Replaces the open scanner in a fixed order: drop the old profile, build the one for `model`, ask
// its device whether it opened, then create the front object and return the sheet. An unknown
// model gives 0; otherwise the device's own open answer is returned, and only 1 counts as found.
int SelectScanner(const char* model) {
    n40::api::Library& library = TheLibrary();
    // The scanner open before goes: its collaborators, then its front object.
    library.profile.reset();

    // The reset above has to come first. Assigning straight over the old profile would keep it
    // alive while the new one is being built, so two profiles would exist at once. The price is
    // that a failed selection does not bring the earlier scanner back.
    library.profile = n40::CreateProfile(model, library.Context());
    if (!library.profile) {
        // A null model is turned into an empty text because appending a null char pointer to a
        // std::string is undefined.
        n40::ReportFailure(std::string("no model is called \"") + (model ? model : "") + "\"");
        return 0;
    }

    n40::ScannerParts& parts = library.profile->Parts();
    // A profile without a device part counts as not open.
    const int result = parts.device ? parts.device->IsOpen() : 0;
    if (result != 1) n40::ReportFailure(std::string("no ") + model + " scanner found");
    // The front object is created only for an open device. After any other answer the profile and
    // its parts remain, so code that goes through Parts() can still reach them.
    if (result == 1) library.profile->OpenFront(library.EepromTag());
    // Drive back out any sheet left in the feeder, where the design does (the Business Card and the
    // RX720P keep theirs where it is).
    if (CScanner* front = library.Front(); front && library.profile->Design().feedsBackOnSelect) front->FeedBack();
    return result;
}

}  // namespace

// --- scanner selection and presence -----------------------------------------------------------------

N40_API int N40_CDECL IO_HasScanner(const char* model) {
    // The sentinel separates a body that threw from one that finished and answered 0. Only the
    // first needs the clean-up below, since it may have stopped after the front object was
    // created, for example while feeding the sheet back.
    const int result = Guarded(kSelectionThrew, [model] { return SelectScanner(model); });
    if (result != kSelectionThrew) return result;
    // A selection that failed part-way leaves no front object, as one that found no device; the
    // profile, if it was built, stays until the next selection as it does then.
    if (TheLibrary().profile) TheLibrary().profile->CloseFront();
    // The host never sees the sentinel: a selection that threw reads as 0, like a scanner that was
    // not found.
    return 0;
}

// A full selection with a fixed model string, so it also drops the scanner that was open before.
N40_API int N40_CDECL IO_ODAScanner(void) { return IO_HasScanner("Kestrel7 ODA"); }

// Tries three answers, cheapest first: a front object with a non-zero state gives 1 without any
// register read, then a status register that can be read gives 1, and last a new selection
// decides.
N40_API int N40_CDECL IO_isScannerConnected(void) {
    return Guarded(0, [] {
        n40::api::Library& library = TheLibrary();
        if (library.Front() && library.Front()->StateValue() != 0) return 1;
        // Asked of the channel whatever the selection left: an open device answers it.
        n40::Chip chip(library.channel, library.chipState);
        std::uint8_t status = 0;
        // Only the success of the read matters; the value that lands in `status` is not looked at.
        if (chip.ReadRegister(n40::kStatusRegister, &status)) return 1;
        n40::platform::CurrentServices().notices->DebugOutput("IO_HasScanner ...... \n");
        // This is more than a query: the selection drops the current profile and looks for
        // kBuildModelName, whatever model the host had chosen. A sheet may move too, if that
        // design feeds back on selection.
        return IO_HasScanner(n40::kBuildModelName);
    });
}

// Shares every side effect of the call it wraps, including the possible new selection.
N40_API int N40_CDECL IO_IsDevOK(void) { return IO_isScannerConnected(); }

// --- front-object forwarders ------------------------------------------------------------------------

N40_API int N40_CDECL IO_Clean(void) { return Forward(0, [](CScanner& s) { return s.Clean(); }); }
N40_API int N40_CDECL IO_IsCalibrationNeeded(void) {
    return Forward(0, [](CScanner& s) { return s.IsCalibrationNeeded(); });
}
N40_API int N40_CDECL IO_CalibrateScanner(int ignored) {
    return Forward(0, [&](CScanner& s) { return s.CalibrateScanner(ignored); });
}
N40_API int N40_CDECL IO_StartScan(void) { return Forward(0, [](CScanner& s) { return s.StartScan(); }); }
N40_API void N40_CDECL IO_FeedOn(void) { ForwardVoid([](CScanner& s) { s.FeedOn(); }); }
N40_API void N40_CDECL IO_FeedOn_S(int amount) { ForwardVoid([&](CScanner& s) { s.FeedOn_S(amount); }); }
N40_API int N40_CDECL IO_GetPageDimension(PageRequest* request, int* width, int* height) {
    return Forward(0, [&](CScanner& s) { return s.GetPageDimension(request, width, height); });
}
N40_API int N40_CDECL IO_StartScanPage(PageRequest* request, int* width, int* height) {
    return Forward(0, [&](CScanner& s) { return s.StartScanPage(request, width, height); });
}
N40_API short N40_CDECL IO_GetImageBlock(uint8_t* buffer, int lines, PageRequest* request, int width, int height) {
    // The short is spelled out because R would otherwise be deduced as int from the literal 0.
    return Forward<short>(0, [&](CScanner& s) { return s.GetImageBlock(buffer, lines, request, width, height); });
}
N40_API short N40_CDECL IO_GetImageBlockDual(uint8_t* front, uint8_t* back, int lines, PageRequest* request,
                                             int width, int height) {
    return Forward<short>(
        0, [&](CScanner& s) { return s.GetImageBlockDual(front, back, lines, request, width, height); });
}
N40_API int N40_CDECL IO_FeedPage(void) { return Forward(0, [](CScanner& s) { return s.FeedPage(); }); }
N40_API void N40_CDECL IO_EndScanPage(void) { ForwardVoid([](CScanner& s) { s.EndScanPage(); }); }
N40_API void N40_CDECL IO_EndScan(void) { ForwardVoid([](CScanner& s) { s.EndScan(); }); }
N40_API int N40_CDECL IO_FeedBack(void) { return Forward(0, [](CScanner& s) { return s.FeedBack(); }); }
N40_API int N40_CDECL IO_FeedBack_S(int amount) {
    return Forward(0, [&](CScanner& s) { return s.FeedBack_S(amount); });
}
N40_API int N40_CDECL IO_Beeps(void) { return Forward(0, [](CScanner& s) { return s.Beeps(); }); }
N40_API short N40_CDECL IO_IsButtonDown(void) {
    return Forward<short>(0, [](CScanner& s) { return s.IsButtonDown(); });
}
N40_API int N40_CDECL IO_StopFeed(void) { return Forward(0, [](CScanner& s) { return s.StopFeed(); }); }
N40_API void N40_CDECL IO_GetVidPid(short* vendorId, short* productId) {
    // With no scanner open neither ID is written, and there is no result to show it, so a host
    // should preset both variables.
    ForwardVoid([&](CScanner& s) { s.GetVidPid(vendorId, productId); });
}
N40_API int N40_CDECL IO_VerifyID(int vendorId, int productId) {
    return Forward(0, [&](CScanner& s) { return s.VerifyID(vendorId, productId); });
}
// Without a scanner the buffer is left as it was, not even terminated.
N40_API void N40_CDECL IO_GetSN(char* serial) { ForwardVoid([&](CScanner& s) { s.GetSN(serial); }); }
N40_API int N40_CDECL IO_ResetHardware(void) { return Forward(0, [](CScanner& s) { return s.ResetHardware(); }); }
N40_API int N40_CDECL IO_IsCapableOf(short capability) {
    return Forward(0, [&](CScanner& s) { return s.IsCapableOf(capability); });
}
N40_API short N40_CDECL IO_GetFilterNames(char* buffer) {
    return Forward<short>(0, [&](CScanner& s) { return s.GetFilterNames(buffer); });
}
N40_API int N40_CDECL IO_ResolutionInfo(short* first, short* second, short* third) {
    return Forward(0, [&](CScanner& s) { return s.ResolutionInfo(first, second, third); });
}
N40_API void N40_CDECL IO_AdjustChannelValue(uint8_t* table, int brightness, int contrast, int gamma,
                                             int highlight, int shadow) {
    ForwardVoid([&](CScanner& s) { s.AdjustChannelValue(table, brightness, contrast, gamma, highlight, shadow); });
}
// Also from another thread or a signal handler while a calibration runs: it only sets flags, so it
// goes round Forward and leaves the reason of the operation in progress alone.
N40_API void N40_CDECL IO_AbortScan(void) {
    // Runs without Guarded, so nothing here would catch an exception, and AbortScan has to stay
    // limited to what a signal handler may do: no locks, no allocation, no device traffic.
    if (CScanner* front = TheLibrary().Front()) front->AbortScan();
}
N40_API void N40_CDECL SetFunc(BlockCallback callback) { ForwardVoid([&](CScanner& s) { s.SetFunc(callback); }); }
N40_API void N40_CDECL IO_Scan_New(int imageType, int resolution, int ignored, int blockLines,
                                   BlockCallback callback, int top, int bottom, int left, int right) {
    ForwardVoid([&](CScanner& s) {
        // The window goes down as top, bottom, left, right, while PageRequest orders its fields
        // top, left, bottom, right. All four are plain ints, so a swap would compile unnoticed.
        s.Scan_New(imageType, resolution, ignored, blockLines, callback, top, bottom, left, right);
    });
}
N40_API void N40_CDECL IO_Scan(int imageType, int resolution, int ignored, int blockLines, BlockCallback callback) {
    // IO_Scan_New with a fixed window: top 0, bottom 360, left 0, right 220. In the page request's
    // hundredths of an inch that is 3.6 inches down the sheet and 2.2 inches across.
    ForwardVoid([&](CScanner& s) { s.Scan_New(imageType, resolution, ignored, blockLines, callback, 0, 360, 0, 220); });
}
N40_API int N40_CDECL IO_ScanImage(PageRequest* request, const char* path, int* width, int* height) {
    return Forward(0, [&](CScanner& s) { return s.ScanImage(request, path, width, height); });
}
N40_API int N40_CDECL IO_ScanImageDual(PageRequest* request, const char* frontPath, const char* backPath,
                                       int* width, int* height) {
    return Forward(0, [&](CScanner& s) { return s.ScanImageDual(request, frontPath, backPath, width, height); });
}
N40_API int N40_CDECL IO_ReadEEPROMInfo(short* vendorId, short* productId, char* text1, char* text2, char* serial,
                                        int chipType, const char* tag) {
    return Forward(0, [&](CScanner& s) {
        return s.ReadEEPROMInfo(vendorId, productId, text1, text2, serial, chipType, tag);
    });
}
N40_API int N40_CDECL IO_WriteEEPROMInfo(int vendorId, int productId, const char* text1, const char* text2,
                                         const char* serial, int chipType, const char* tag) {
    return Forward(0, [&](CScanner& s) {
        return s.WriteEEPROMInfo(vendorId, productId, text1, text2, serial, chipType, tag);
    });
}
N40_API void N40_CDECL IO_ReverseMotor(int value) { ForwardVoid([&](CScanner& s) { s.ReverseMotor(value); }); }
N40_API int N40_CDECL IO_IsPaperOn(void) { return Forward(0, [](CScanner& s) { return s.IsPaperOn(); }); }
N40_API void N40_CDECL IO_SetDualScan(short dual) { ForwardVoid([&](CScanner& s) { s.SetDualScan(dual); }); }
N40_API int N40_CDECL IO_CopyLedOn(void) { return Forward(0, [](CScanner& s) { return s.CopyLedOn(); }); }
N40_API int N40_CDECL IO_CopyLedOff(void) { return Forward(0, [](CScanner& s) { return s.CopyLedOff(); }); }
N40_API int N40_CDECL IO_LightPipeOff(void) { return Forward(0, [](CScanner& s) { return s.LightPipeOff(); }); }
N40_API int N40_CDECL IO_LightPipeOn(void) { return Forward(0, [](CScanner& s) { return s.LightPipeOn(); }); }

// Exported under the platform's decorated C++ names.
N40_EXPORT void N40_CDECL IO_indicatorOn(short which) { ForwardVoid([&](CScanner& s) { s.indicatorOn(which); }); }
N40_EXPORT void N40_CDECL IO_indicatorOff(short which) { ForwardVoid([&](CScanner& s) { s.indicatorOff(which); }); }

// --- direct collaborator calls ----------------------------------------------------------------------

N40_API void N40_CDECL IO_FindFirstLine(void) {
    // Goes round ForwardVoid because the engine belongs to the profile's parts, not to the front
    // object. It therefore needs no front object, and a missing engine passes silently, with no
    // failure reason recorded here.
    GuardedVoid([] {
        n40::ScannerParts* parts = TheLibrary().Parts();
        if (n40::CScanEngine* engine = parts ? parts->engine : nullptr) engine->FindFirstLine();
    });
}

// --- settings and environment -----------------------------------------------------------------------

N40_API void N40_CDECL IO_SetColor(int first, int second, int third) {
    // The settings belong to the library rather than to a profile, so they can be stored before
    // any scanner is selected. The values are kept as given, without a range check.
    n40::HostSettings& settings = TheLibrary().settings;
    settings.colour[0] = first;
    settings.colour[1] = second;
    settings.colour[2] = third;
}

N40_API void N40_CDECL IO_SetGamma(float first, float second, float third) {
    n40::HostSettings& settings = TheLibrary().settings;
    settings.gammaOffsets[0] = first;
    settings.gammaOffsets[1] = second;
    settings.gammaOffsets[2] = third;
}

// Unlike IO_AbortScan this calls nothing on the front object; it only raises a flag in the
// settings, with or without an open scanner.
N40_API void N40_CDECL IO_CancelScan(void) { TheLibrary().settings.cancelFlag = 1; }

N40_API int N40_CDECL IO_LastErrorText(char* buffer, int size) {
    // Reads the reason only: asking why the last operation failed is not an operation of its own.
    const char* reason = n40::FailureReason();
    const std::size_t length = std::strlen(reason);
    if (buffer && size > 0) {
        // `size` is known to be positive here, so subtracting 1 after the cast cannot wrap. For an
        // 11-character reason and size 8, 7 characters are copied and the terminator goes to
        // buffer[7]; size 1 copies nothing and writes only the terminator.
        const std::size_t copied = std::min(length, static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, reason, copied);
        buffer[copied] = 0;
    }
    // The whole length, not the copied one. A host can call with a null buffer first, allocate the
    // result plus 1, and call again; a result of `size` or more means the text was cut.
    return static_cast<int>(length);
}

N40_API int N40_CDECL IO_GetAppPath(char* buffer) {
    return Guarded(0, [buffer] {
        if (!buffer) return 0;
        // Despite the name, this asks for the current directory. The capacity passed on is
        // kMaxPath, not anything the host supplied, so the host's buffer must hold that many
        // characters.
        return static_cast<int>(n40::platform::CurrentServices().shell->CurrentDirectory(buffer, n40::kMaxPath));
    });
}

// --- fixed-result entry points ----------------------------------------------------------------------

N40_API int N40_CDECL IO_CloseDevice(void) { return 1; }
N40_API int N40_CDECL IO_GetNumber(void) { return 1; }
N40_API int N40_CDECL IO_GetVIDPID(void) { return 1; }
// A constant like its neighbours; it carries no version number.
N40_API int N40_CDECL IO_GetVersion(void) { return 1; }
N40_API int N40_CDECL IO_ProgData(void) { return 1; }
N40_API int N40_CDECL IO_SetNumber(void) { return 1; }
N40_API int N40_CDECL IO_StartProg(void) { return 1; }
N40_API int N40_CDECL IO_StartSendCmdToFW(void) { return 1; }
N40_API int N40_CDECL IO_StopProg(void) { return 1; }
// From here on the fixed answer is 0 instead of 1. These are not readings of the device:
// IO_IsPaperOn2 and IO_IsButtonOn answer 0 whatever the scanner's state, while IO_IsPaperOn and
// IO_IsButtonDown ask the front object.
N40_API int N40_CDECL IO_FeedBack2(void) { return 0; }
N40_API int N40_CDECL IO_GetPatternData(void) { return 0; }
N40_API int N40_CDECL IO_HaltCard(void) { return 0; }
N40_API int N40_CDECL IO_HardwareCheck(void) { return 0; }
N40_API int N40_CDECL IO_IsADFAttached(void) { return 0; }
N40_API int N40_CDECL IO_IsButtonOn(void) { return 0; }
N40_API int N40_CDECL IO_IsPaperOn2(void) { return 0; }
N40_API int N40_CDECL IO_IsSlideAttathed(void) { return 0; }
N40_API int N40_CDECL IO_IsTransA4Attathed(void) { return 0; }
N40_API int N40_CDECL IO_IsTransA5Attathed(void) { return 0; }
N40_API int N40_CDECL IO_ReadSNR(void) { return 0; }
N40_API int N40_CDECL IO_StartScanPageAgain(void) { return 0; }
N40_API short N40_CDECL IO_GetPaperNames(void) { return 0; }
N40_API short N40_CDECL IO_GetPreviewResolution(void) { return 0; }
// The void entries do nothing, yet they must stay defined: hosts look exports up by name, and a
// missing one would fail that lookup.
N40_API void N40_CDECL IO_GetDriverName(void) {}
N40_API void N40_CDECL IO_GetHalftonePattern(void) {}
N40_API void N40_CDECL IO_ProcessPaperJam(void) {}
N40_API void N40_CDECL IO_SetLED(void) {}
N40_API void N40_CDECL IO_SetMirror(void) {}
N40_API void N40_CDECL IO_StartUp(void) {}
N40_API void N40_CDECL IO_Step(void) {}
