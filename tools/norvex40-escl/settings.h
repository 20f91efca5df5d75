// The scan settings a network client posts for a job: read from their XML, then checked against the
// model's capabilities and turned into the page settings of one sheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norvex40.h"
#include "page_scan.h"

namespace n40::escl {

// Lengths on the wire are in 1/300 inch; the library's window is in 1/100 inch.
inline constexpr int kWireUnitsPerInch = 300;

enum class ColorMode { kBlackAndWhite1, kGrayscale8, kGrayscale16, kRgb24, kRgb48 };
enum class DocumentFormat { kJpeg, kPng, kPdf };

const char* ColorModeName(ColorMode mode);
const char* MimeType(DocumentFormat format);
std::optional<ColorMode> ColorModeNamed(std::string_view name);
std::optional<DocumentFormat> FormatNamed(std::string_view mime);

// What the XML says, before any check against a scanner. Absent elements stay empty.
struct RequestedSettings {
    std::optional<std::string> inputSource;  // "Feeder", "Platen", ...
    std::optional<std::string> colorMode;
    std::optional<std::string> format;       // scan:DocumentFormatExt wins over pwg:DocumentFormat
    std::optional<long long> xResolution;
    std::optional<long long> yResolution;
    std::optional<std::string> units;        // of the region
    std::optional<long long> xOffset, yOffset, width, height;
    std::optional<bool> duplex;
    std::optional<long long> threshold;
};

// Reads a scan:ScanSettings document. Elements are matched by their local name (clients differ in
// the prefixes they bind); unknown elements are ignored. False with a one-line reason when the text
// is not well-formed XML, its root is not ScanSettings, or a known element holds a value of the
// wrong kind (a number that is not one, a boolean that is not true/false/1/0).
bool ParseScanSettings(std::string_view xml, RequestedSettings* out, std::string* reason);

// A job as the server scans it.
struct JobSettings {
    ColorMode mode = ColorMode::kRgb24;
    DocumentFormat format = DocumentFormat::kJpeg;
    bool duplex = false;      // the client wants both sides
    frontend::PageSettings page;  // what each sheet is scanned with (page.duplex: the scanner scans both)
};

// The color modes a model offers, as the capabilities list them.
bool Offers(const ModelCapabilities& model, ColorMode mode);

// Checks the request against the model and fills in the defaults: full scan width and the longest
// sheet, the model's default resolution, colour, JPEG, one side. False with the reason (answered
// 400) for what the scanner cannot do: another input than the feeder, a mode, format or resolution
// it lacks, different X and Y resolutions, a region outside the scan width or the longest sheet, or
// both sides on a one-sided model. A region wider than what is left of the scan width is clipped.
bool ResolveSettings(const ModelCapabilities& model, const RequestedSettings& request, JobSettings* out,
                     std::string* reason);

}  // namespace n40::escl
