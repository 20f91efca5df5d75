// The simulated scanner's motor and paper path, and the scheduling of image lines: the Mechanics
// hooks through which the chip protocol reaches them. Everything follows the virtual time passed in.
//
// Motor: a move starts when register 0x0F is written with the motor enabled (0x02 bit 4). Its
// microsteps take the slope table's entries in turn (pixel periods x time multiplier), then the last
// entry is held; a pulse (1/300 inch of paper) is `step type` microsteps. Disabling the motor stops
// it at once. A plain move makes the microsteps of 0x3D-0x3F. With scan enable (0x01 bit 0) set, the
// move of a scan first makes those feed microsteps and the acceleration through the table, then
// keeps its held speed while the lines are produced, and stops with the last line.
//
// Lines: one output line (all planes) every channels x line period x time multiplier pixel periods;
// line i images the sheet where the paper was when it was exposed. The averaging of the pixel
// window follows from the resolution register over the line pitch that the motor gives.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/board_optics.h"
#include "sim/mech_internal.h"
#include "sim/scanner_model.h"

namespace n40::sim {
namespace {

using namespace mechreg;
using mechgeom::kMotorPulsesPerInch;

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kStatusMotorRunning = 1u << 0;
constexpr std::uint8_t kStatusNoPaper = 1u << 3;
constexpr std::uint8_t kStatusScanFinished = 1u << 4;
constexpr std::uint8_t kStatusBufferEmpty = 1u << 6;

// The averaging (1, 2 or 4) nearest to the resolution register over the y resolution.
int AveragingFor(double ratio) {
    if (!(ratio > 0)) return 1;
    int best = 1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int a : {1, 2, 4}) {
        const double d = std::fabs(std::log(ratio / a));
        if (d < bestDistance) {
            bestDistance = d;
            best = a;
        }
    }
    return best;
}

}  // namespace

// ---- Feeder -----------------------------------------------------------------------------------------

PaperPath PaperPathOf(Family family) { return Board(family).paper; }

void Feeder::Push(Sheet sheet) {
    if (sheets_.empty()) {
        edge_ = 0;
        engaged_ = false;
        mouth_ = false;
        drawnIn_ = false;
    }
    sheets_.push_back(std::move(sheet));
}

void Feeder::Clear() {
    sheets_.clear();
    edge_ = 0;
    engaged_ = false;
    mouth_ = false;
    drawnIn_ = false;
}

bool Feeder::PaperAtSensor() const {
    if (sheets_.empty()) return false;
    const double trailing = edge_ - sheets_.front().length();
    return edge_ >= path_.paperSensor && trailing <= path_.paperSensor;
}

void Feeder::NextSheet() {
    edge_ = 0;
    engaged_ = false;
    mouth_ = false;
    drawnIn_ = false;
}

void Feeder::TakeReturned() {
    if (!Returned()) return;
    taken_.push_back(std::move(sheets_.front()));
    sheets_.pop_front();
    NextSheet();
}

void Feeder::Engage() {
    if (sheets_.empty()) return;
    // A sheet in an entry slot's mouth still lies against the rollers: they take it from the nip.
    if (mouth_) edge_ = 0;
    mouth_ = false;
    engaged_ = true;
    drawnIn_ = true;
}

void Feeder::Move(double deltaInch) {
    if (sheets_.empty() || mouth_) return;
    // Turning back, an entry slot's rollers push out a sheet that lies against them.
    if (!engaged_ && !(path_.entrySlot && deltaInch < 0)) return;
    edge_ += deltaInch;
    if (edge_ <= 0) {
        engaged_ = false;
        if (path_.entrySlot) {
            // Out of the rollers: it lies in the slot's mouth.
            edge_ = mechgeom::kEntryMouthInch;
            mouth_ = true;
        } else {
            // Driven fully back out: the sheet lies in the feeder again.
            edge_ = 0;
        }
        return;
    }
    if (edge_ - sheets_.front().length() >= path_.exit) {
        ejected_.push_back(std::move(sheets_.front()));
        sheets_.pop_front();
        NextSheet();
    }
}

// ---- Motor ------------------------------------------------------------------------------------------

std::uint64_t ScanMechanics::Motor::StepsAt(double elapsedUs) const {
    if (!(elapsedUs > 0)) return 0;
    const std::size_t n = prefix.size() - 1;
    std::uint64_t steps;
    if (elapsedUs < prefix[n]) {
        steps = static_cast<std::uint64_t>(std::upper_bound(prefix.begin(), prefix.end(), elapsedUs) - prefix.begin() - 1);
    } else {
        const double extra = std::floor((elapsedUs - prefix[n]) / held);
        steps = extra >= 1e18 ? kUnbounded : n + static_cast<std::uint64_t>(extra);
    }
    return std::min(steps, limit);
}

double ScanMechanics::Motor::TimeOf(std::uint64_t steps) const {
    const std::size_t n = prefix.size() - 1;
    if (steps <= n) return prefix[steps];
    return prefix[n] + static_cast<double>(steps - n) * held;
}

// ---- ScanMechanics ----------------------------------------------------------------------------------

ScanMechanics::ScanMechanics(Family family, OpticsConfig optics)
    : family_(family),
      optics_(optics),
      sensor_(std::make_unique<Sensor>(MakeSensor(family, optics.seed))),
      // The back sensor is a part of its own: its own response, dark level and light fall-off.
      backSensor_(std::make_unique<Sensor>(MakeSensor(family, optics.seed ^ 0xBAC45E4D5EDull))),
      motor_(std::make_unique<Motor>()) {
    feeder_ = Feeder(PaperPathOf(family));
}

ScanMechanics::~ScanMechanics() = default;

void ScanMechanics::SetLampBrightness(double brightness) { optics_.lampBrightness = std::clamp(brightness, 0.0, 1.0); }

bool ScanMechanics::MotorRunning() const { return motor_->running; }

void ScanMechanics::Advance(ChipState&, std::uint64_t nowUs) {
    const auto now = static_cast<double>(nowUs);
    if (now < now_) return;
    now_ = now;
    Motor& m = *motor_;
    if (m.running) {
        const std::uint64_t steps = m.StepsAt(now - m.t0);
        if (steps > m.done) {
            const double pulses = static_cast<double>(steps - m.done) / m.stepType;
            if (m.powered) {
                feeder_.Move(m.dir * pulses / kMotorPulsesPerInch);
                pulses_ += m.dir * pulses;
            }
            m.done = steps;
        }
        if (m.done >= m.limit) m.running = false;
    }
    if (job_ && job_->produced < job_->lines && now >= job_->tLines) {
        Job& j = *job_;
        // Line i is complete at tLines + i * lineUs; count exactly those at or before now.
        auto produced = static_cast<std::uint64_t>(std::max(0.0, std::floor((now - j.tLines) / j.lineUs)));
        produced = std::min<std::uint64_t>(produced, j.lines);
        while (produced < j.lines && j.tLines + static_cast<double>(produced + 1) * j.lineUs <= now) ++produced;
        while (produced > 0 && j.tLines + static_cast<double>(produced) * j.lineUs > now) --produced;
        j.produced = std::max(j.produced, static_cast<std::uint32_t>(produced));
    }
    if (job_ && job_->produced == job_->lines) finished_ = true;
    // The person at an entry slot takes a returned sheet once it has lain there a short while.
    if (!feeder_.Returned()) {
        returnedSince_ = -1;
    } else if (returnedSince_ < 0) {
        returnedSince_ = now;
    } else if (!keepReturned_ && now - returnedSince_ >= static_cast<double>(mechgeom::kTakeReturnedUs)) {
        feeder_.TakeReturned();
        returnedSince_ = -1;
    }
}

void ScanMechanics::OnRegisterWritten(ChipState& chip, std::uint16_t reg, std::uint8_t value, std::uint64_t nowUs) {
    Advance(chip, nowUs);
    const auto now = static_cast<double>(nowUs);
    if (reg == kMotorStart) {
        StartMotor(chip, std::max(now, now_));
    } else if (reg == kMotorControl && !(value & (1u << kBitMotorEnable))) {
        StopMotor(now_);
    } else if (reg == kScanControl && !(value & (1u << kBitScanEnable)) && job_) {
        EndScan();
    }
}

void ScanMechanics::OnSoftReset(ChipState& chip, std::uint64_t nowUs) {
    Advance(chip, nowUs);
    motor_->running = false;
    job_.reset();
    finished_ = false;
}

void ScanMechanics::StartMotor(const ChipState& chip, double now) {
    Motor& m = *motor_;
    m = Motor{};
    const bool scan = chip.Bit(kScanControl, kBitScanEnable);
    const bool enabled = chip.Bit(kMotorControl, kBitMotorEnable);
    const double pixelUs = PixelPeriodUs(chip);
    const int multiplier = TimeMultiplier(chip);
    const std::uint64_t feed = chip.Reg24(kFeedSteps) & 0xFFFFF;

    if (enabled) {
        const bool fast = chip.Bit(kMotorControl, kBitFastTable);
        const std::uint8_t types = chip.Reg(kStepTypes);
        m.stepType = StepTypeFromCode(fast ? types >> 3 : types);
        const std::uint32_t address = fast ? kFastTableAddress : kScanTableAddress;
        const std::uint32_t length =
            std::clamp<std::uint32_t>(chip.Reg16(fast ? kFastTableLength : kScanTableLength), 1, kMaxTableEntries);
        m.prefix.assign(1, 0.0);
        double entryUs = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            // A zero reload value lets the chip's 16-bit timer run its full 65536 counts.
            const std::uint32_t entry = chip.memory.Word(address + 2 * i);
            entryUs = (entry == 0 ? 65536.0 : entry) * multiplier * pixelUs;
            m.prefix.push_back(m.prefix.back() + entryUs);
        }
        m.held = entryUs;
        m.dir = chip.Bit(kMotorControl, kBitBackward) ? -1 : 1;
        m.t0 = now;
        m.powered = MotorPowered(family_, chip);
        if (!m.powered && driverFaults_.size() < 256) {
            driverFaults_.push_back(std::string("motor started with its power off (") +
                                    (m.dir > 0 ? "forward" : "backward") + "): the paper does not move");
        }
        if (m.dir > 0 && m.powered) feeder_.Engage();
    }

    if (!scan) {
        m.limit = enabled ? feed : 0;
        m.running = m.limit > 0;
        return;
    }

    // A scan: feed, accelerate, then one line per line period while the motor holds its speed.
    job_.reset();
    finished_ = false;
    const int channels = ChannelCount(chip);
    const std::uint32_t period = std::max<std::uint32_t>(1, chip.Reg24(kLinePeriod));
    const double lineUs = channels * static_cast<double>(period) * multiplier * pixelUs;
    const std::uint64_t run = feed + (m.prefix.size() - 1);
    const double tLines = enabled ? now + m.TimeOf(run) : now;
    const double pulsesPerLine = enabled ? lineUs / (m.held * m.stepType) : 0;

    JobPlacement place;
    const ResolutionRatio res = ResolutionOf(chip);
    const double dpi = static_cast<double>(res.num) / res.den;
    place.averaging = pulsesPerLine > 0 ? AveragingFor(dpi * pulsesPerLine / kMotorPulsesPerInch) : 1;
    place.sheet = feeder_.Current();
    place.backSensor = backSensor_.get();
    place.wiring = WiringOf(family_);
    place.guide = feeder_.path().guide;
    const bool moves = enabled && m.powered;
    const double edgeAtLines =
        feeder_.LeadingEdge() + (moves ? m.dir * static_cast<double>(run) / m.stepType / kMotorPulsesPerInch : 0);
    place.y0 = edgeAtLines - feeder_.path().scanLine;
    place.dy = moves ? m.dir * pulsesPerLine / kMotorPulsesPerInch : 0;
    place.noiseSeed = optics_.seed * 0x9E3779B97F4A7C15ull + (++scanCount_);
    place.noiseLevels = static_cast<float>(optics_.noiseLevels);
    place.lampBrightness = static_cast<float>(optics_.lampBrightness);

    record_ = ScanRecord{};
    job_ = BuildJob(chip, *sensor_, place, &record_);
    record_.started = true;
    record_.lineUs = lineUs;
    job_->tLines = tLines;
    job_->lineUs = lineUs;
    if (job_->lines == 0) finished_ = true;

    if (enabled) {
        m.scanning = true;
        const double tEnd = tLines + job_->lines * lineUs;
        m.limit = kUnbounded;
        m.limit = m.StepsAt(tEnd - m.t0);
        m.running = m.limit > 0;
    }
}

void ScanMechanics::StopMotor(double now) {
    Motor& m = *motor_;
    if (!m.running) return;
    m.running = false;
    if (m.scanning && job_ && job_->produced < job_->lines) {
        // The paper stops where it is; the lines still to come image it there.
        Job& j = *job_;
        if (now < j.tLines) {
            j.y0 = feeder_.LeadingEdge() - feeder_.path().scanLine;
            j.dy = 0;
        } else {
            j.freezeLine = (now - j.tLines) / j.lineUs;
        }
    }
}

void ScanMechanics::EndScan() {
    job_.reset();
    if (motor_->scanning) motor_->running = false;
}

std::uint8_t ScanMechanics::StatusBits(const ChipState& chip) const {
    std::uint8_t bits = 0;
    if (motor_->running) bits |= kStatusMotorRunning;
    // The status bit follows the sensor's level; most boards' sensor reads 1 with no paper.
    if (feeder_.PaperAtSensor() == WiringOf(family_).paperSensorHigh) bits |= kStatusNoPaper;
    if (finished_) bits |= kStatusScanFinished;
    if (BytesAvailable(chip) == 0) bits |= kStatusBufferEmpty;
    return bits;
}

std::size_t ScanMechanics::BytesAvailable(const ChipState&) const {
    if (!job_) return 0;
    return static_cast<std::size_t>(job_->BytesReady() - job_->bytesRead);
}

std::uint32_t ScanMechanics::WordsAvailable(const ChipState& chip) const {
    return static_cast<std::uint32_t>(std::min<std::size_t>(BytesAvailable(chip) / 2, 0xFFFFFFFFu));
}

std::size_t ScanMechanics::ReadImage(ChipState& chip, std::uint8_t* out, std::size_t length) {
    if (!out) return 0;
    const std::size_t n = std::min(length, BytesAvailable(chip));
    return n == 0 ? 0 : job_->Read(out, n);
}

std::uint64_t ScanMechanics::TimeWhenAvailable(const ChipState& chip, std::size_t length) const {
    const auto now = static_cast<std::uint64_t>(now_);
    if (length <= BytesAvailable(chip)) return now;
    if (!job_ || job_->bytesPerLine == 0) return kUnbounded;
    const Job& j = *job_;
    const std::uint64_t need = j.bytesRead + length;
    const std::uint64_t line = (need + j.bytesPerLine - 1) / j.bytesPerLine;
    if (line > j.lines) return kUnbounded;
    return std::max(now, static_cast<std::uint64_t>(std::ceil(j.tLines + static_cast<double>(line) * j.lineUs)));
}

// ---- Installation -----------------------------------------------------------------------------------

ScanMechanics& InstallScanMechanics(ScannerModel& model) {
    auto mechanics = std::make_unique<ScanMechanics>(model.family());
    ScanMechanics& ref = *mechanics;
    model.SetMechanics(std::move(mechanics));
    return ref;
}

ScanMechanics* FindScanMechanics(ScannerModel& model) { return dynamic_cast<ScanMechanics*>(&model.mechanics()); }

}  // namespace n40::sim
