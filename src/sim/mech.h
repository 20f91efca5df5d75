// The simulated scanner's moving and seeing parts: the stepper motor driven by the uploaded slope
// tables, the paper path with its feeder of sheets and paper sensor, the line sensor with its lamp,
// infrared light and front end, the chip's shading and gamma correction, and the image output in the
// chip's line format. ScanMechanics implements the chip's Mechanics hooks; tests configure it through
// its feeder and compare scans with RenderSheet / RenderSheetRegion.
//
// Paper path geometry, in inches along the path (0 = the nip of the entry rollers, forward positive);
// a sheet's position is the position of its leading edge. Each family's board has its own
// (PaperPathOf); most boards have a feeder:
//
//   feeder | entry rollers 0.00 | paper sensor 0.03 | scan line 0.15 | exit rollers 0.75 | out
//
// - A sheet put into the feeder rests with its leading edge at the entry rollers (0).
// - The paper sensor sees paper while any part of the current sheet is under it.
// - The scan line images the sheet at (leading edge - scan line) from its top; elsewhere the sensor
//   sees the dark backing plate.
// - Forward motion draws the current sheet in; once its trailing edge passes the exit rollers it has
//   left the scanner, and the next sheet waits at the entry rollers. A waiting sheet is drawn in only
//   by a motor move started while it is the current sheet (a move that ejected the sheet before it
//   does not pull in the next one).
// - Backward motion drives the sheet back towards the feeder; at 0 it is back in the feeder, ready
//   again, and further backward motion leaves it there.
// - Across the line, sheets lie against the left guide: sheet x = 0 is at 0.10 in from sensor pixel 0
//   (the Business Card's guide 0.12 in, the RX640's 0.12, the PageRider's 0.22, the RX720P's and the
//   Norvex40's 0.24, each at or past the first pixel of the board's windows).
//
// The PageRider's scan line lies 0.25 in past the rollers (its 1200-dpi settings feed 0.2 in before
// the first line). The RX640 has no feeder but an entry slot, its paper sensor at the rollers' nip:
// a sheet pushed in against the rollers covers it. Driven back past the nip, a sheet leaves the
// rollers and lies in the slot's mouth, out of the sensor's sight; a forward move takes it in again
// from the nip. A person stands at the entry: a sheet that the scanner drew in and returned is taken
// out of the mouth a short while (kTakeReturnedUs) after it came to rest, unless the person is told
// to leave it (SetKeepReturnedSheets), and the next sheet of the feeder is pushed in at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip_state.h"
#include "sim/sim.h"

namespace n40::sim {

class ScannerModel;

namespace mechgeom {
inline constexpr double kPaperSensorInch = 0.03;
inline constexpr double kScanLineInch = 0.15;
inline constexpr double kExitInch = 0.75;
inline constexpr double kSheetLeftInch = 0.10;
// Where a sheet driven back out of an entry slot lies (its leading edge before the nip).
inline constexpr double kEntryMouthInch = -0.05;
// How long a returned sheet lies in the entry slot before the person takes it, virtual time.
inline constexpr std::uint64_t kTakeReturnedUs = 10'000'000;
inline constexpr int kSensorDpi = 600;
inline constexpr int kSensorPixels = 5400;  // 9 inches
inline constexpr int kMotorPulsesPerInch = 300;
inline constexpr double kBackingReflectance = 0.08;
// The largest sheet the feeder takes: as wide as the widest scan any of the models makes (10800
// pixels at 1200 dpi, a window's right edge at nine inches), and as long as the longest page the
// front object starts (31200 lines) at 300 dpi, the lowest resolution the models have settings for.
inline constexpr double kFeederWidestInch = 9.0;
inline constexpr double kFeederLongestInch = 31200.0 / 300.0;
}  // namespace mechgeom

// An 8-bit RGB image, rows from the top (leading edge) of the page, pixels interleaved R, G, B.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3

    std::uint8_t At(int x, int y, int channel) const {
        return pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3 +
                      static_cast<std::size_t>(channel)];
    }
};

// The resolution an image sheet is given at: `dpi` when it is 10..4800, else 300.
double ImageSheetDpi(double dpi);

// Decodes a PNG (8 or 16 bit, gray, RGB, palette, with or without alpha) or PNM (P5, P6) file into
// RGB. False with a message naming the file and the reason when the file cannot be read, is not a
// supported image, holds less image data than its header declares, or makes a sheet at `dpi`
// (ImageSheetDpi) larger than the feeder takes.
bool LoadImageFile(const std::string& path, double dpi, RgbImage* out, std::string* error);

// What a sheet shows; rendered row by row (one virtual call per row, never per pixel).
class PageSource {
public:
    virtual ~PageSource() = default;
    // Reflectances (0..1) of `count` pixels of the page row centred at `y` with height `dy`; pixel i
    // spans x0 + i*dx .. x0 + (i+1)*dx (inches, page coordinates, inside the page). Planar output:
    // red in out[0..count), green from out[stride], blue from out[2 * stride].
    virtual void RenderRow(double y, double dy, double x0, double dx, int count, float* out, int stride) const = 0;
};

// One sheet of paper: its size in inches and what it shows.
class Sheet {
public:
    enum class Kind { kChart, kWhite, kImage };

    // The built-in test chart on a page of the given size (US Letter by default).
    static Sheet Chart(double widthInch = 8.5, double lengthInch = 11.0);
    // The chart's back: the same layout with other text, and a second square under the mark's.
    static Sheet ChartBack(double widthInch = 8.5, double lengthInch = 11.0);
    // A uniform white calibration sheet.
    static Sheet White(double widthInch = 8.5, double lengthInch = 11.0);
    // An image at `dpi`; the sheet has the image's size.
    static Sheet FromImage(RgbImage image, double dpi, std::string name = "image");
    // An image file (LoadImageFile) at `dpi`; nullopt with a message when it cannot be loaded or
    // makes a sheet the feeder does not take.
    static std::optional<Sheet> FromFile(const std::string& path, double dpi, std::string* error);
    // `front` with `back` printed on its other side. The back is seen as a reader sees it after
    // turning the sheet over about its long (vertical) axis: its left edge lies behind the front's
    // right edge, its top behind the front's top. The sheet has the front's size.
    static Sheet TwoSided(Sheet front, Sheet back);

    Kind kind() const { return kind_; }
    double width() const { return width_; }
    double length() const { return length_; }
    const std::string& name() const { return name_; }

    // Reflectances of one row like PageSource::RenderRow (planes of `count` values), in any
    // coordinates: pixels whose centre lies off the sheet, or a row off its length, get the backing
    // plate's reflectance.
    void RenderRow(double y, double dy, double x0, double dx, int count, float* out) const;

    // What the other side shows, in its own upright coordinates; blank white paper of the sheet's size
    // when none was printed.
    bool HasBack() const { return back_ != nullptr; }
    Sheet Back() const;

private:
    Sheet(Kind kind, double width, double length, std::string name, std::shared_ptr<const PageSource> source);
    std::shared_ptr<const Sheet> back_;
    Kind kind_;
    double width_;
    double length_;
    std::string name_;
    std::shared_ptr<const PageSource> source_;
};

// The chart's colour patches, left to right (linear reflectances R, G, B), and its grey-ramp steps.
struct ChartColour {
    const char* name;
    float r, g, b;
};
const std::vector<ChartColour>& ChartPatchColours();
inline constexpr int kChartRampSteps = 16;  // step i has reflectance i / 15
// Where the chart's patches and ramp lie (inches on the page), for tests that measure them.
struct ChartLayout {
    double rampTop, rampBottom, rampLeft, rampStepWidth;
    double patchTop, patchBottom, patchLeft, patchWidth;
    double markLeft, markTop;  // the orientation mark's corner
    double borderWidth;        // the dark strips at both sides
};
ChartLayout ChartLayoutFor(double widthInch, double lengthInch);

// The ideal scan of a sheet at `dpi`: each pixel the sheet's reflectance x 255 (rounded), rows from
// the top, the sheet's full width and length.
RgbImage RenderSheet(const Sheet& sheet, double dpi);
// The ideal values on an arbitrary grid: pixel (c, r) spans x0 + c*dx .. + dx and is centred at
// y0 + r*dy (inches on the sheet); off the sheet the backing plate.
RgbImage RenderSheetRegion(const Sheet& sheet, double x0, double dx, int cols, double y0, double dy, int rows);

// Where a board's paper path has its parts (inches from the entry rollers' nip, as above).
struct PaperPath {
    double paperSensor = mechgeom::kPaperSensorInch;
    double scanLine = mechgeom::kScanLineInch;
    double exit = mechgeom::kExitInch;
    double guide = mechgeom::kSheetLeftInch;  // the guide's distance from the line sensor's first pixel
    bool entrySlot = false;  // no feeder: sheets come back out of the entry and a person takes them
};
PaperPath PaperPathOf(Family family);

// The sheets waiting in the scanner's feeder; the front one is the current sheet, in the paper path.
class Feeder {
public:
    explicit Feeder(PaperPath path = {}) : path_(path) {}
    const PaperPath& path() const { return path_; }
    void Push(Sheet sheet);
    void Clear();
    // Sheets still in the scanner or its feeder (the current one included).
    std::size_t Count() const { return sheets_.size(); }
    const Sheet* Current() const { return sheets_.empty() ? nullptr : &sheets_.front(); }
    // Leading edge of the current sheet, inches from the entry rollers (0 when there is none).
    double LeadingEdge() const { return sheets_.empty() ? 0 : edge_; }
    bool PaperAtSensor() const;
    // Sheets that left the scanner at the exit, oldest first.
    const std::vector<Sheet>& Ejected() const { return ejected_; }
    // An entry slot's: the current sheet lies in the slot's mouth, out of the rollers; Returned()
    // when the scanner had drawn it in before it came back out.
    bool InMouth() const { return !sheets_.empty() && mouth_; }
    bool Returned() const { return InMouth() && drawnIn_; }
    // The person takes the returned sheet out of the mouth and pushes the next one in against the
    // rollers; the sheets taken, oldest first.
    void TakeReturned();
    const std::vector<Sheet>& Taken() const { return taken_; }

    // Paper path mechanics (used by the motor).
    void Engage();                 // a forward move starts: the current sheet is drawn in
    void Move(double deltaInch);   // the rollers turn by deltaInch (negative = backward)

private:
    void NextSheet();

    PaperPath path_;
    std::deque<Sheet> sheets_;
    double edge_ = 0;
    bool engaged_ = false;
    bool mouth_ = false;    // the current sheet lies in an entry slot's mouth
    bool drawnIn_ = false;  // the current sheet has been drawn in since it was put in
    std::vector<Sheet> ejected_;
    std::vector<Sheet> taken_;
};

// The geometry and format of the last scan the chip started, for tests that compare a scan with its
// page: output pixel k of line i shows the sheet around x = firstPixelX + k*pixelPitchX (the centre
// of the sensor pixels it averages) and y = firstLineY + i*linePitchY (inches on the sheet).
struct ScanRecord {
    bool started = false;
    std::uint32_t lines = 0;
    std::uint32_t pixels = 0;
    int channels = 0;     // 1 or 3
    int channel = 0;      // the channel of a one-channel scan
    int bits = 8;         // 1, 8 or 16
    std::uint32_t bytesPerLine = 0;
    int averaging = 1;
    std::uint32_t firstSensorPixel = 0;
    double firstPixelX = 0;
    double pixelPitchX = 0;
    double firstLineY = 0;
    double linePitchY = 0;
    double lineUs = 0;  // time per output line
    bool lamp = false;
    bool infrared = false;
    bool shading = false;
    bool gamma = false;
    bool twoSided = false;  // both sensors, their samples alternating per pixel
};

// The optics' seed (the sensor's fixed pattern and the noise follow from it) and noise level.
struct OpticsConfig {
    std::uint64_t seed = 0x4E34'5341;
    double noiseLevels = 1.0;  // temporal noise, standard deviation in 8-bit levels
    // The lamp's light relative to a sound lamp: 1 as built, 0 for a lamp that no longer lights, a
    // share between for an aged one. The infrared light is a separate source and keeps its light.
    double lampBrightness = 1.0;
};

class ScanMechanics final : public Mechanics {
public:
    explicit ScanMechanics(Family family, OpticsConfig optics = {});
    ~ScanMechanics() override;

    Feeder& feeder() { return feeder_; }
    const Feeder& feeder() const { return feeder_; }
    bool MotorRunning() const;
    // Motor pulses (1/300 inch) turned since creation, forward minus backward.
    double MotorPulses() const { return pulses_; }
    const ScanRecord& LastScan() const { return record_; }
    // A lamp fault from the next scan on (OpticsConfig::lampBrightness; clamped to 0..1).
    void SetLampBrightness(double brightness);
    // The person at an entry slot leaves returned sheets where they are (true), or takes them.
    void SetKeepReturnedSheets(bool keep) { keepReturned_ = keep; }
    // The driver's faults the mechanics saw, oldest first (at most 256): a move started while the
    // board's motor had no power (the PageRider's motor power output was off).
    const std::vector<std::string>& DriverFaults() const { return driverFaults_; }
    // Sensor characteristics (the fixed per-pixel response): relative gain per sensor pixel of a
    // channel, dark level per sensor pixel in 16-bit units.
    float SensorGain(int channel, int pixel) const;
    float SensorDark(int pixel) const;
    // The same for the back sensor of a two-sided board.
    float BackSensorGain(int channel, int pixel) const;
    float BackSensorDark(int pixel) const;

    // Mechanics
    void OnRegisterWritten(ChipState& chip, std::uint16_t reg, std::uint8_t value, std::uint64_t nowUs) override;
    void OnSoftReset(ChipState& chip, std::uint64_t nowUs) override;
    void Advance(ChipState& chip, std::uint64_t nowUs) override;
    std::uint8_t StatusBits(const ChipState& chip) const override;
    std::uint32_t WordsAvailable(const ChipState& chip) const override;
    std::size_t BytesAvailable(const ChipState& chip) const override;
    std::size_t ReadImage(ChipState& chip, std::uint8_t* out, std::size_t length) override;
    std::uint64_t TimeWhenAvailable(const ChipState& chip, std::size_t length) const override;

    struct Motor;
    struct Job;
    struct Sensor;

private:
    void StartMotor(const ChipState& chip, double nowUs);
    void StopMotor(double nowUs);
    void EndScan();

    Family family_;
    OpticsConfig optics_;
    Feeder feeder_;
    std::unique_ptr<Sensor> sensor_;
    std::unique_ptr<Sensor> backSensor_;
    std::unique_ptr<Motor> motor_;
    std::unique_ptr<Job> job_;
    ScanRecord record_;
    bool finished_ = false;
    double now_ = 0;
    double pulses_ = 0;
    std::uint64_t scanCount_ = 0;
    bool keepReturned_ = false;
    double returnedSince_ = -1;  // when a returned sheet came to rest in the entry slot
    std::vector<std::string> driverFaults_;
};

// Installs a new ScanMechanics (empty feeder) on `model` and returns it; it lives as long as the
// model keeps it installed.
ScanMechanics& InstallScanMechanics(ScannerModel& model);
// The model's ScanMechanics, or null when it has other mechanics.
ScanMechanics* FindScanMechanics(ScannerModel& model);

// NORVEX40_SIM items of the mechanics, applied to one scanner (ScanMechanics installed if needed):
//
//   sheets=LIST      sheets put into the feeder, in order; LIST is comma-separated items, each a
//                    sheet or FRONT|BACK, a sheet with BACK printed on its other side:
//                      chart      the test chart on a US Letter page (8.5 x 11 in)
//                      chart-a4   the test chart on an A4 page (8.27 x 11.69 in)
//                      card       the test chart on a business card (3.5 x 2 in)
//                      white      a white calibration sheet (8.5 x 11 in)
//                      chart-WxH, back-WxH, white-WxH
//                                 the chart, its back (Sheet::ChartBack) or a white sheet of W x H
//                                 inches (1 to 20 wide, 1 to 60 long), for example chart-2.13x3.37
//                      FILE[@DPI] a PNG or PNM (P5/P6) image at DPI dots per inch (default 300)
//   page=FILE[@DPI]  one sheet showing the image FILE
//   entry=keep|take  at an entry slot (RX640): the person leaves returned sheets there, or takes
//                    them a short while after they came back (the default)
//
// False with a message for another key or a value that cannot be used (nothing is changed then).
bool IsMechanicsItem(const std::string& key);
// The value of an entry= item: true for keep; false with a message for anything but keep or take.
bool ParseEntryItem(const std::string& value, bool* keep, std::string* error);
bool ConfigureMechanicsItem(ScannerModel& model, const std::string& key, const std::string& value,
                            std::string* error);
// The same in two steps, for a parser that checks every item before it builds the farm: the sheets
// an item names (appended to `sheets`), and putting sheets into a scanner's feeder.
bool ParseMechanicsItem(const std::string& key, const std::string& value, std::vector<Sheet>* sheets,
                        std::string* error);
void LoadFeeder(ScannerModel& model, const std::vector<Sheet>& sheets);

}  // namespace n40::sim
