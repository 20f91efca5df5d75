// The capabilities and status documents, written with pugixml.
#include "documents.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

#include <pugixml.hpp>

#include "settings.h"

namespace n40::escl {
namespace {

// Builds the eSCL XML answers as strings: capabilities, status and image information. Each of
// these opens a pugixml document with Root, which declares the namespaces, fills it through Text
// and Number, and ends in Serialise. ScannerUuid stands apart and derives a stable identifier from
// model and serial by hashing. No state is kept between calls, so documents can be built on
// several threads at once.
constexpr char kScanNamespace[] = "http://schemas.hp.com/imaging/escl/2011/05/03";
constexpr char kPwgNamespace[] = "http://www.pwg.org/schemas/2010/12/sm";

// The smallest window a client may ask for, in 1/300 inch: a tenth of an inch.
constexpr int kMinimumLength = 30;

// pugixml escapes the value when it saves, so callers pass plain text. The name goes in with its
// prefix, which must be one that Root declares.
void Text(pugi::xml_node parent, const char* name, const std::string& value) {
    parent.append_child(name).text().set(value.c_str());
}
void Number(pugi::xml_node parent, const char* name, long long value) { Text(parent, name, std::to_string(value)); }

pugi::xml_node Root(pugi::xml_document& doc, const char* name) {
    // The declaration has to be the document's first node, so it is appended before the root
    // element.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child(name);
    root.append_attribute("xmlns:scan") = kScanNamespace;
    root.append_attribute("xmlns:pwg") = kPwgNamespace;
    return root;
}

std::string Serialise(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

// Multiplying before dividing keeps the parts of an inch: at 300 units to the inch 850 gives 2550,
// where dividing first would give 2400.
int WireLength(int hundredths) { return hundredths * kWireUnitsPerInch / 100; }

// Simplex and duplex input get this same block; only whether the second one is added depends on
// the model.
void InputCaps(pugi::xml_node caps, const ModelCapabilities& model) {
    Number(caps, "scan:MinWidth", kMinimumLength);
    Number(caps, "scan:MaxWidth", WireLength(model.scanWidth));
    Number(caps, "scan:MinHeight", kMinimumLength);
    Number(caps, "scan:MaxHeight", WireLength(model.longestSheet));
    Number(caps, "scan:MaxScanRegions", 1);
    // Falls back to the doubled resolution for a model that gives no native one.
    const int optical = model.maxNativeResolution > 0 ? model.maxNativeResolution : model.doubledResolution;
    Number(caps, "scan:MaxOpticalXResolution", optical);
    Number(caps, "scan:MaxOpticalYResolution", optical);
    pugi::xml_node intents = caps.append_child("scan:SupportedIntents");
    for (const char* intent : {"Document", "TextAndGraphic", "Photo", "Preview"}) Text(intents, "scan:Intent", intent);
    pugi::xml_node profile = caps.append_child("scan:SettingProfiles").append_child("scan:SettingProfile");
    pugi::xml_node modes = profile.append_child("scan:ColorModes");
    for (ColorMode mode : {ColorMode::kBlackAndWhite1, ColorMode::kGrayscale8, ColorMode::kGrayscale16, ColorMode::kRgb24,
                           ColorMode::kRgb48}) {
        if (Offers(model, mode)) Text(modes, "scan:ColorMode", ColorModeName(mode));
    }
    pugi::xml_node formats = profile.append_child("scan:DocumentFormats");
    for (DocumentFormat f : {DocumentFormat::kJpeg, DocumentFormat::kPng, DocumentFormat::kPdf}) {
        // Each type is written under both element names, so a client that reads just one of them
        // still finds it.
        Text(formats, "pwg:DocumentFormat", MimeType(f));
        Text(formats, "scan:DocumentFormatExt", MimeType(f));
    }
    pugi::xml_node discrete = profile.append_child("scan:SupportedResolutions").append_child("scan:DiscreteResolutions");
    // At most 8 entries are read, even if resolutionCount is larger.
    for (int i = 0; i < model.resolutionCount && i < 8; ++i) {
        pugi::xml_node r = discrete.append_child("scan:DiscreteResolution");
        Number(r, "scan:XResolution", model.resolutions[i]);
        Number(r, "scan:YResolution", model.resolutions[i]);
    }
    Text(profile.append_child("scan:ColorSpaces"), "scan:ColorSpace", "sRGB");
}

// FNV-1a over 64 bits: xor the byte in, then multiply, with overflow wrapping. The start value is
// a parameter so that a second hash can begin elsewhere; an empty text returns it unchanged.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t hash) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

// Changing the key's text, its separators or either start value gives scanners new UUIDs, and
// clients would take them for other devices.
std::string ScannerUuid(const std::string& model, const std::string& serial) {
    // The bars keep the parts distinct: without them model AB with serial C and model A with
    // serial BC would give one key.
    const std::string key = "norvex40-escl|" + model + "|" + serial;
    const std::uint64_t high = Fnv1a(key, 0xcbf29ce484222325ULL);
    // Starts from a value derived from the first hash, so that the second half does not just
    // repeat the first.
    const std::uint64_t low = Fnv1a(key + "|", high ^ 0x9e3779b97f4a7c15ULL);
    // 36 characters and the terminating zero fit. Bits 12 to 15 of high give way to the version
    // digit 5; 0x8000 with 14 bits of low makes the fourth group run from 8000 to bfff.
    char text[40];
    // Version 5 and the RFC 4122 variant bits, as a name-based UUID carries them.
    std::snprintf(text, sizeof text, "%08x-%04x-5%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

std::string CapabilitiesXml(const ModelCapabilities& model, const Identity& id) {
    pugi::xml_document doc;
    pugi::xml_node root = Root(doc, "scan:ScannerCapabilities");
    Text(root, "pwg:Version", kProtocolVersion);
    Text(root, "pwg:MakeAndModel", id.makeAndModel);
    Text(root, "pwg:SerialNumber", id.serial);
    Text(root, "scan:UUID", id.uuid);
    if (!id.adminUri.empty()) Text(root, "scan:AdminURI", id.adminUri);
    if (!id.iconUri.empty()) Text(root, "scan:IconURI", id.iconUri);
    pugi::xml_node adf = root.append_child("scan:Adf");
    InputCaps(adf.append_child("scan:AdfSimplexInputCaps"), model);
    // A model that scans both sides only still lists simplex input; just front-only models lack
    // the duplex part.
    if (model.sides != N40_SIDES_FRONT) InputCaps(adf.append_child("scan:AdfDuplexInputCaps"), model);
    pugi::xml_node options = adf.append_child("scan:AdfOptions");
    Text(options, "scan:AdfOption", "DetectPaperLoaded");
    if (model.sides != N40_SIDES_FRONT) Text(options, "scan:AdfOption", "Duplex");
    return Serialise(doc);
}

std::string StatusXml(const ScannerStatus& status) {
    pugi::xml_document doc;
    pugi::xml_node root = Root(doc, "scan:ScannerStatus");
    Text(root, "pwg:Version", kProtocolVersion);
    Text(root, "pwg:State", status.state);
    Text(root, "scan:AdfState", status.adfState);
    // Without jobs the scan:Jobs element is left out altogether.
    if (!status.jobs.empty()) {
        pugi::xml_node jobs = root.append_child("scan:Jobs");
        for (const JobStatus& j : status.jobs) {
            pugi::xml_node info = jobs.append_child("scan:JobInfo");
            Text(info, "pwg:JobUri", j.uri);
            Text(info, "pwg:JobUuid", j.uuid);
            Number(info, "scan:Age", j.ageSeconds);
            Number(info, "pwg:ImagesCompleted", j.imagesCompleted);
            Number(info, "pwg:ImagesToTransfer", j.imagesToTransfer);
            Text(info, "pwg:JobState", j.state);
            Text(info.append_child("pwg:JobStateReasons"), "pwg:JobStateReason", j.reason);
        }
    }
    return Serialise(doc);
}

std::string ImageInfoXml(const std::string& jobUri, const std::string& jobUuid, int width, int height, long long bytesPerLine) {
    pugi::xml_document doc;
    pugi::xml_node root = Root(doc, "scan:ScanImageInfo");
    Text(root, "pwg:JobUri", jobUri);
    Text(root, "pwg:JobUuid", jobUuid);
    Number(root, "scan:ActualWidth", width);
    Number(root, "scan:ActualHeight", height);
    Number(root, "scan:ActualBytesPerLine", bytesPerLine);
    return Serialise(doc);
}

}  // namespace n40::escl
