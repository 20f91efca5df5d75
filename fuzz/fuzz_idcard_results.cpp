// The ID-card reader on what the card SDK hands back: result files of any size or missing, reported
// lengths that differ from the files, statuses, fingerprint lengths and the SAM ID bytes. The SDK is
// the tests' stand-in, steered from the fuzz input through its state; the card module is the
// simulator's, so that waits run on its virtual clock.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "driver_support.h"
#include "idcard/id_card_reader.h"
#include "platform/modules.h"
#include "sim/card_module.h"
#include "sim/sim.h"
#include "standin_sdk.h"

#ifndef N40_FUZZ_STANDIN_SDK
#error "N40_FUZZ_STANDIN_SDK names the folder of the stand-in SDK"
#endif

namespace {

standin::PortState* g_port = nullptr;
standin::DecoderState* g_decoder = nullptr;
standin::ResetFn g_portReset = nullptr;
standin::ResetFn g_decoderReset = nullptr;

// A status: mostly the ones the reader tells apart, sometimes any value.
int Status(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeIntegral<int>();
    return in.PickValueInArray({standin::kSuccess, standin::kCardFound, standin::kFoundLenient,
                                standin::kSelectedLenient, standin::kFailure, standin::kPortClosed});
}

// A reported length: mostly near the sizes the reader expects, sometimes any value.
unsigned Length(FuzzedDataProvider& in, unsigned expected) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return expected;
    case 1: return in.ConsumeIntegralInRange(0u, 2 * expected);
    case 2: return in.ConsumeIntegral<unsigned>();
    default: return 0;
    }
}

// Bytes written to a result file: -1 leaves the file alone, -2 removes it.
int FileBytes(FuzzedDataProvider& in, unsigned expected) {
    if (in.ConsumeBool()) return static_cast<int>(expected);
    return in.ConsumeIntegralInRange(-2, 4096);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    n40::fuzz::UseDataFolder();
    setenv(n40::kSdkDirectorySetting, N40_FUZZ_STANDIN_SDK, 1);
    // Kept loaded for the whole run; the reader loads the same files and so shares their state.
    n40::platform::ModuleHandle port = n40::platform::LoadModuleFrom(N40_FUZZ_STANDIN_SDK, "libsdtapi.so");
    n40::platform::ModuleHandle decoder = n40::platform::LoadModuleFrom(N40_FUZZ_STANDIN_SDK, "libWltRS.so");
    if (!port || !decoder) n40::fuzz::Broken("the stand-in SDK does not load");
    g_portReset = reinterpret_cast<standin::ResetFn>(n40::platform::ModuleSymbol(port, standin::kPortResetSymbol));
    g_port = reinterpret_cast<standin::PortStateFn>(n40::platform::ModuleSymbol(port, standin::kPortStateSymbol))();
    g_decoderReset =
        reinterpret_cast<standin::ResetFn>(n40::platform::ModuleSymbol(decoder, standin::kDecoderResetSymbol));
    g_decoder =
        reinterpret_cast<standin::DecoderStateFn>(n40::platform::ModuleSymbol(decoder, standin::kDecoderStateSymbol))();
    if (!g_port || !g_decoder || !g_portReset || !g_decoderReset) n40::fuzz::Broken("no stand-in state");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.Reset();
    sim.Activate();
    n40::sim::CardModule().Reset();
    n40::sim::CardModule().state().mode = n40::sim::CardModuleMode::kPresent;

    g_portReset();
    g_decoderReset();
    standin::PortState& p = *g_port;
    p.requireOpenPort = in.ConsumeBool() ? 1 : 0;
    p.openFailures = in.ConsumeIntegralInRange(0, 3);
    p.findAnswer = Status(in);
    p.selectAnswer = Status(in);
    p.readAnswer = Status(in);
    p.textLength = Length(in, standin::kTextSize);
    p.photoLength = Length(in, standin::kPhotoSize);
    p.textFileBytes = FileBytes(in, standin::kTextSize);
    p.photoFileBytes = FileBytes(in, standin::kPhotoSize);
    p.fpAnswer = Status(in);
    p.fpTextLength = Length(in, standin::kTextSize);
    p.fpPhotoLength = Length(in, standin::kPhotoSize);
    p.fpLength = Length(in, standin::kFingerprintSize);
    p.samAnswer = Status(in);
    const std::vector<std::uint8_t> sam = in.ConsumeBytes<std::uint8_t>(sizeof p.samId);
    if (!sam.empty()) std::memcpy(p.samId, sam.data(), sam.size());
    g_decoder->answer = in.ConsumeIntegralInRange(-1, 2);
    g_decoder->writeBmp = in.ConsumeBool() ? 1 : 0;

    {
        n40::CIdCardReader reader;
        reader.SetTakeOffMode(in.ConsumeIntegralInRange(0, 1));
        const bool open = in.ConsumeBool() && reader.OpenPort() == 1;
        reader.FindCard();
        reader.SelectCard();

        // The record the host hands over, with a guard after it that must stay as it was.
        constexpr std::uint8_t kGuard = 0xC3;
        std::vector<std::uint8_t> record(n40::kFingerprintRecordSize + 16, kGuard);
        const int read = reader.ReadCard(n40::CardRecord(record.data(), n40::kCardRecordSize));
        n40::fuzz::Require(read == n40::kCardOk || read == n40::kCardNotRead || read == n40::kCardFileNotOpened,
                           "a card read answers one of its results");
        for (std::size_t i = n40::kCardRecordSize; i < record.size(); ++i) {
            n40::fuzz::Require(record[i] == kGuard, "a card read stays inside its record");
        }

        std::fill(record.begin(), record.end(), kGuard);
        std::fill(record.begin() + n40::kCardRecordSize, record.begin() + n40::kFingerprintRecordSize, 0);
        int length = -1;
        char flag = 7;
        const std::string photo = n40::fuzz::ScratchPath("photo.bmp");
        const std::string fp1 = n40::fuzz::ScratchPath("fp1.dat");
        const std::string fp2 = n40::fuzz::ScratchPath("fp2.dat");
        const int withPrints = reader.ReadCardWithFingerprints(
            n40::FingerprintRecord(record.data(), n40::kFingerprintRecordSize), &length, photo.c_str(), &flag,
            fp1.c_str(), fp2.c_str());
        if (withPrints == n40::kCardOk) {
            n40::fuzz::Require(length == static_cast<int>(n40::kCardRecordSize) ||
                                   length == static_cast<int>(n40::kFingerprintRecordSize),
                               "a card read with fingerprints reports one of its two lengths");
        }
        for (std::size_t i = n40::kFingerprintRecordSize; i < record.size(); ++i) {
            n40::fuzz::Require(record[i] == kGuard, "a card read with fingerprints stays inside its record");
        }
        std::error_code ec;
        std::filesystem::remove(photo, ec);

        if (open) reader.ClosePort();
        char samId[n40::kSamIdTextSize + 16];
        std::memset(samId, kGuard, sizeof samId);
        if (reader.GetSamId(samId, 0) == 0) {
            n40::fuzz::Require(std::memchr(samId, 0, n40::kSamIdTextSize) != nullptr,
                               "the SAM ID text ends within its buffer");
        }
        for (std::size_t i = n40::kSamIdTextSize; i < sizeof samId; ++i) {
            n40::fuzz::Require(static_cast<std::uint8_t>(samId[i]) == kGuard, "the SAM ID stays inside its buffer");
        }
    }
    sim.Deactivate();
    return 0;
}
