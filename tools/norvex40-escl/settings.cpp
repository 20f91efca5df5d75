// The scan settings of a job: their XML and their check against the model.
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <pugixml.hpp>

namespace n40::escl {
namespace {

// One table serves both directions, from the enum to the name and back, so a mode added here is
// both read and written.
struct NamedMode {
    ColorMode mode;
    const char* name;
};
constexpr NamedMode kModes[] = {
    {ColorMode::kBlackAndWhite1, "BlackAndWhite1"}, {ColorMode::kGrayscale8, "Grayscale8"},
    {ColorMode::kGrayscale16, "Grayscale16"},       {ColorMode::kRgb24, "RGB24"},
    {ColorMode::kRgb48, "RGB48"},
};

struct NamedFormat {
    DocumentFormat format;
    const char* mime;
};
constexpr NamedFormat kFormats[] = {
    {DocumentFormat::kJpeg, "image/jpeg"}, {DocumentFormat::kPng, "image/png"}, {DocumentFormat::kPdf, "application/pdf"}};

// Numbers on the wire are small: anything beyond this is refused rather than risk overflow.
constexpr long long kLargestNumber = 1000000000;

// The name without its namespace prefix: "scan:Width" and "Width" both give "Width". The prefix is
// not checked. The view points into the given string and lives no longer than it.
std::string_view LocalName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Returns a view into the same text; text of white space alone becomes empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    return text;
}

// Reads a whole decimal number and nothing else: " 300 " passes, while "300dpi", "+300", "3.5" and
// an empty text fail.
bool ReadNumber(std::string_view text, long long* value) {
    text = Trim(text);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The bound leaves room for the arithmetic in Hundredths: 1000000000 times 100 still fits 64
    // bits. Negative numbers pass here, and ResolveSettings refuses them where they make no sense.
    // `*value` may be changed even on failure, so callers pass a local.
    return error == std::errc() && end == text.data() + text.size() && *value >= -kLargestNumber &&
           *value <= kLargestNumber;
}

// Takes the four spellings of an XML boolean, in lower case only; "TRUE" or "yes" fails and leaves
// `*value` alone.
bool ReadBool(std::string_view text, bool* value) {
    text = Trim(text);
    if (text == "true" || text == "1") *value = true;
    else if (text == "false" || text == "0") *value = false;
    else return false;
    return true;
}

// One element's text into its field; false with the reason when it does not read.
class Reader {
public:
    // Keeps the pointer, so the reason string must outlive the reader.
    explicit Reader(std::string* reason) : reason_(reason) {}

    // Cannot fail, but returns a bool so that callers treat all three kinds alike. An empty
    // element still sets the field, to an empty string, which is not the same as leaving it out.
    bool Text(const pugi::xml_node& node, std::optional<std::string>* field) {
        *field = std::string(Trim(node.child_value()));
        return true;
    }
    bool Number(const pugi::xml_node& node, std::optional<long long>* field) {
        long long value = 0;
        if (!ReadNumber(node.child_value(), &value)) return Bad(node, "a whole number");
        *field = value;
        return true;
    }
    bool Bool(const pugi::xml_node& node, std::optional<bool>* field) {
        bool value = false;
        if (!ReadBool(node.child_value(), &value)) return Bad(node, "true or false");
        *field = value;
        return true;
    }

private:
    // Builds a message such as "XResolution must be a whole number" and returns false, so that a
    // caller can return the call itself.
    bool Bad(const pugi::xml_node& node, const char* expected) {
        *reason_ = std::string(LocalName(node.name())) + " must be " + expected;
        return false;
    }
    std::string* reason_;
};

// Unknown elements are skipped, and of a repeated one the last counts. The first value that does
// not read ends the region, with the reason already set.
bool ReadRegion(const pugi::xml_node& region, RequestedSettings* out, Reader& read) {
    for (const pugi::xml_node& child : region.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = LocalName(child.name());
        bool ok = true;
        if (name == "ContentRegionUnits") ok = read.Text(child, &out->units);
        else if (name == "XOffset") ok = read.Number(child, &out->xOffset);
        else if (name == "YOffset") ok = read.Number(child, &out->yOffset);
        else if (name == "Width") ok = read.Number(child, &out->width);
        else if (name == "Height") ok = read.Number(child, &out->height);
        if (!ok) return false;
    }
    return true;
}

// Hundredths of an inch from a length on the wire, rounded to the nearest.
int Hundredths(long long wire) { return static_cast<int>((wire * 100 + kWireUnitsPerInch / 2) / kWireUnitsPerInch); }

// Lets a check set its reason and fail in a single return statement.
bool Refuse(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
}

}  // namespace

// Gives an empty string, never null, for a value outside the table.
const char* ColorModeName(ColorMode mode) {
    for (const NamedMode& m : kModes) {
        if (m.mode == mode) return m.name;
    }
    return "";
}

const char* MimeType(DocumentFormat format) {
    for (const NamedFormat& f : kFormats) {
        if (f.format == format) return f.mime;
    }
    return "";
}

// Matches the whole name, case included; white space was trimmed when the element was read.
std::optional<ColorMode> ColorModeNamed(std::string_view name) {
    for (const NamedMode& m : kModes) {
        if (name == m.name) return m.mode;
    }
    return std::nullopt;
}

// The type must stand alone: "image/jpeg" matches, "image/jpeg; x=1" does not.
std::optional<DocumentFormat> FormatNamed(std::string_view mime) {
    for (const NamedFormat& f : kFormats) {
        if (mime == f.mime) return f.format;
    }
    return std::nullopt;
}

// Only reads: it checks form, not whether the model can do what is asked, which is
// ResolveSettings' part. Elements that are left out stay unset there, so that defaults can be told
// from requests. After a failure `*out` may be partly filled.
bool ParseScanSettings(std::string_view xml, RequestedSettings* out, std::string* reason) {
    *out = RequestedSettings{};
    pugi::xml_document doc;
    // pugixml expands no entities of a document type; a document that declares one is refused
    // rather than read without them.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) return Refuse(reason, std::string("the settings are not well-formed XML: ") + parsed.description());
    // parse_doctype is what makes the declaration show up as a node; by default pugixml skips it
    // silently and this loop would find nothing.
    for (const pugi::xml_node& node : doc.children()) {
        if (node.type() == pugi::node_doctype) return Refuse(reason, "the settings must not declare a document type");
    }
    const pugi::xml_node root = doc.document_element();
    // An absent root has an empty name and is refused here too.
    if (LocalName(root.name()) != "ScanSettings") return Refuse(reason, "the settings' root element is not ScanSettings");
    Reader read(reason);
    // Kept apart until all elements are read, because the two may come in either order.
    std::optional<std::string> documentFormat;
    std::optional<std::string> documentFormatExt;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = LocalName(child.name());
        bool ok = true;
        if (name == "InputSource") ok = read.Text(child, &out->inputSource);
        else if (name == "ColorMode") ok = read.Text(child, &out->colorMode);
        else if (name == "DocumentFormat") ok = read.Text(child, &documentFormat);
        else if (name == "DocumentFormatExt") ok = read.Text(child, &documentFormatExt);
        else if (name == "XResolution") ok = read.Number(child, &out->xResolution);
        else if (name == "YResolution") ok = read.Number(child, &out->yResolution);
        else if (name == "Duplex") ok = read.Bool(child, &out->duplex);
        else if (name == "Threshold") ok = read.Number(child, &out->threshold);
        else if (name == "ScanRegions") {
            // One region: the scanners scan one window per sheet.
            for (const pugi::xml_node& region : child.children()) {
                // Only the first region counts. The break leaves this inner loop alone; a failure
                // in the region is still caught by the test of ok below.
                if (region.type() == pugi::node_element && LocalName(region.name()) == "ScanRegion") {
                    ok = ReadRegion(region, out, read);
                    break;
                }
            }
        }
        if (!ok) return false;
    }
    // The Ext element wins when both are given; with neither, the format stays unset and the job's
    // default applies.
    out->format = documentFormatExt ? documentFormatExt : documentFormat;
    return true;
}

// Sixteen-bit modes need two things, the image type and the model's sixteen-bit flag: a gray-only
// model with the flag offers Grayscale16 but not RGB48.
bool Offers(const ModelCapabilities& model, ColorMode mode) {
    switch (mode) {
    case ColorMode::kBlackAndWhite1: return (model.imageTypes & N40_IMAGE_LINEART) != 0;
    case ColorMode::kGrayscale8: return (model.imageTypes & N40_IMAGE_GRAY) != 0;
    case ColorMode::kRgb24: return (model.imageTypes & N40_IMAGE_COLOR) != 0;
    case ColorMode::kGrayscale16: return (model.imageTypes & N40_IMAGE_GRAY) != 0 && (model.flags & N40_MODEL_SIXTEEN_BITS) != 0;
    case ColorMode::kRgb48: return (model.imageTypes & N40_IMAGE_COLOR) != 0 && (model.flags & N40_MODEL_SIXTEEN_BITS) != 0;
    }
    return false;
}

// Turns the request into settings the scanner can carry out, or refuses with the first reason
// found. What was left out takes the default of JobSettings or of the model. The format is settled
// before the depth, which depends on it.
bool ResolveSettings(const ModelCapabilities& model, const RequestedSettings& r, JobSettings* out, std::string* reason) {
    *out = JobSettings{};
    if (r.inputSource && *r.inputSource != "Feeder") {
        return Refuse(reason, "InputSource " + *r.inputSource + ": this scanner has a feeder only");
    }
    if (r.colorMode) {
        const std::optional<ColorMode> mode = ColorModeNamed(*r.colorMode);
        // A name nobody knows and a mode this model lacks get the same answer.
        if (!mode || !Offers(model, *mode)) return Refuse(reason, "ColorMode " + *r.colorMode + " is not offered");
        out->mode = *mode;
    }
    if (r.format) {
        const std::optional<DocumentFormat> format = FormatNamed(*r.format);
        if (!format) return Refuse(reason, "DocumentFormat " + *r.format + " is not offered");
        out->format = *format;
    }
    frontend::PageSettings& page = out->page;
    // The scanner's mode tells only line art, gray and color apart; the sample size goes into the
    // depth below.
    switch (out->mode) {
    case ColorMode::kBlackAndWhite1: page.mode = frontend::Mode::kLineart; break;
    case ColorMode::kGrayscale8: case ColorMode::kGrayscale16: page.mode = frontend::Mode::kGray; break;
    case ColorMode::kRgb24: case ColorMode::kRgb48: page.mode = frontend::Mode::kColor; break;
    }
    // Sixteen bits only where the file holds them: JPEG and PDF pages get the nearest, eight.
    const bool wide = out->mode == ColorMode::kGrayscale16 || out->mode == ColorMode::kRgb48;
    // Grayscale16 as PNG gives 16, the same mode as PDF gives 8. The request is not refused for
    // it.
    page.depth = wide && out->format == DocumentFormat::kPng ? 16 : 8;

    page.resolution = model.defaultResolution;
    if (r.xResolution || r.yResolution) {
        const long long x = r.xResolution.value_or(*r.yResolution);
        const long long y = r.yResolution.value_or(x);
        if (x != y) return Refuse(reason, "XResolution and YResolution must be the same");
        // Every value within the native range passes, not only round ones; a maximum of 0 means
        // that there is no native range.
        const bool native = model.maxNativeResolution > 0 && x >= model.minResolution && x <= model.maxNativeResolution;
        // The doubled resolution is a single extra value. With a range of 100 to 600 and 1200
        // doubled, 600 and 1200 pass and 800 is refused. The test for 0 keeps a request for 0 from
        // matching a model without one.
        if (!native && (model.doubledResolution == 0 || x != model.doubledResolution)) {
            return Refuse(reason, "resolution " + std::to_string(x) + " is not offered");
        }
        page.resolution = static_cast<int>(x);
    }
    if (r.threshold) {
        // The limits of an eight-bit gray level. The value is checked in every mode, not just for
        // line art.
        if (*r.threshold < 0 || *r.threshold > 255) return Refuse(reason, "Threshold must be 0 to 255");
        page.threshold = static_cast<int>(*r.threshold);
    }

    // Only the ending is compared, because the value may carry a namespace prefix of the client's
    // choice.
    if (r.units && !std::string_view(*r.units).ends_with("ThreeHundredthsOfInches")) {
        return Refuse(reason, "ContentRegionUnits " + *r.units + " is not offered");
    }
    const long long xOffset = r.xOffset.value_or(0);
    const long long yOffset = r.yOffset.value_or(0);
    if (xOffset < 0 || yOffset < 0) return Refuse(reason, "the region's offsets must not be negative");
    // From here on lengths are in hundredths of an inch. With 300 wire units to the inch, an
    // offset of 2550 becomes (255000 + 150) / 300 = 850.
    page.left = Hundredths(xOffset);
    page.top = Hundredths(yOffset);
    // Equal is refused too, so at least one hundredth is left for the width computed below; the
    // same goes for the height.
    if (page.left >= model.scanWidth) return Refuse(reason, "XOffset lies past the scan width");
    if (page.top >= model.longestSheet) return Refuse(reason, "YOffset lies past the longest sheet");
    // Without a requested size the window reaches to the edge of the scan width and to the longest
    // sheet.
    page.width = model.scanWidth - page.left;
    page.height = model.longestSheet - page.top;
    if (r.width) {
        // Tested after rounding: at 300 units to the inch a width of 1 rounds to 0 and is refused,
        // while 2 rounds to 1. Negative widths fail here as well.
        if (Hundredths(*r.width) < 1) return Refuse(reason, "the region's Width must be at least 1/100 inch");
        // A region that reaches too far is cut, not refused: with a scan width of 850 and a left
        // edge of 100, a request for 800 gets 750.
        page.width = std::min<int>(page.width, Hundredths(*r.width));
    }
    if (r.height) {
        if (Hundredths(*r.height) < 1) return Refuse(reason, "the region's Height must be at least 1/100 inch");
        // Cut the same way, at the longest sheet the model takes.
        page.height = std::min<int>(page.height, Hundredths(*r.height));
    }

    // Two flags come out of this: out->duplex says which pages the job keeps, page.duplex how the
    // scanner is driven. They differ for a one-sided job on a model that always scans both sides.
    out->duplex = r.duplex.value_or(false);
    if (out->duplex && model.sides == N40_SIDES_FRONT) return Refuse(reason, "this scanner scans one side only");
    // A scanner that scans both sides only does so for a one-sided job too; the back is dropped.
    page.duplex = out->duplex || model.sides == N40_SIDES_BOTH_ONLY;
    return true;
}

}  // namespace n40::escl
