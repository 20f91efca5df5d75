// norvex40-scan's command line: tables of good and bad command lines, batch names, formats.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "options.h"

namespace n40::scantool {
namespace {

// Runs whole command lines through the parser and compares the action, the parsed options, the
// exit code and the error text. Good lines sit in a table with a check function each, bad ones in
// a table with an exit code and a piece of the message, and one loop per table runs the rows. The
// remaining tests call the helpers for device names, models, batch names, formats and lengths
// directly.
ParseResult Parse(std::vector<std::string> words) {
    std::vector<const char*> argv{"norvex40-scan"};
    // The pointers reach into this function's own copy of the words and end with it, so the result
    // must not keep them. No null pointer closes the array; the count alone marks its end.
    for (const std::string& w : words) argv.push_back(w.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// One accepted line and the expectations on its options; a check names just the fields its row is
// about.
struct GoodCase {
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
};

TEST(ScanToolOptions, AcceptsGoodCommandLines) {
    const GoodCase cases[] = {
        {{"-o", "a.png"},
         [](const Options& o) {
             // Only an output name is given, so this row pins the defaults.
             EXPECT_EQ(o.model, "RX410U");
             EXPECT_EQ(o.mode, Mode::kColor);
             EXPECT_EQ(o.resolution, 300);
             EXPECT_EQ(o.left, 0);
             EXPECT_EQ(o.top, 0);
             // The RX410's scan width; the window reaches as far as the longest sheet.
             EXPECT_EQ(o.width, 550);
             EXPECT_EQ(o.height, kLongestSheetHundredths);
             // Tells the default height from one that was typed, since both end up in the same
             // field.
             EXPECT_FALSE(o.heightGiven);
             EXPECT_FALSE(ToStandardOutput(o));
             EXPECT_EQ(o.threshold, 128);
             EXPECT_FALSE(o.simulate);
             EXPECT_FALSE(o.batch);
         }},
        {{}, [](const Options& o) { EXPECT_TRUE(ToStandardOutput(o)); }},
        {{"--model", "rx413-u", "--mode", "gray", "--resolution", "600", "-o", "x.BMP"},
         [](const Options& o) {
             // The model stays as the user typed it; the spelling of the model table is not put in
             // its place.
             EXPECT_EQ(o.model, "rx413-u");
             EXPECT_EQ(o.mode, Mode::kGray);
             EXPECT_EQ(o.resolution, 600);
         }},
        // The Business Card scans at 600 dpi only, which is its default.
        {{"--model=Business Card", "--mode=Lineart", "--threshold=200", "-oout.png"},
         [](const Options& o) {
             EXPECT_EQ(o.model, "Business Card");
             EXPECT_EQ(o.mode, Mode::kLineart);
             EXPECT_EQ(o.resolution, 600);
             EXPECT_EQ(o.threshold, 200);
             // A short option may carry its value in the same word, while a long one takes it
             // after an equals sign.
             EXPECT_EQ(o.output, "out.png");
         }},
        // Millimetres become hundredths of an inch, rounded: 25.4 mm is one inch.
        {{"-l", "25.4", "-t", "12.7", "-x", "50.8", "-y10", "-o", "a.png"},
         [](const Options& o) {
             EXPECT_EQ(o.left, 100);
             EXPECT_EQ(o.top, 50);
             EXPECT_EQ(o.width, 200);
             // 10 mm is 39.37 hundredths of an inch, which rounds to 39.
             EXPECT_EQ(o.height, 39);
         }},
        // A window wider than the model is clipped to its scan width.
        {{"-l", "12.7", "-x", "215.9", "-o", "a.png"},
         [](const Options& o) {
             // The left edge is 50 and the width asked for is 850, which would end at 900; 500 is
             // left up to the scan width of 550.
             EXPECT_EQ(o.left + o.width, 550);
             EXPECT_TRUE(o.widthClipped);
         }},
        {{"--model", "PageRider e3300", "-x", "230", "-o", "a.pdf"},
         [](const Options& o) { EXPECT_EQ(o.width, 857); }},
        // scanimage's options.
        {{"-d", "rx410u", "-n", "-v", "--format", "tiff", "-o", "-"},
         [](const Options& o) {
             // A name after -d that is not of the usbscan form is taken as a model.
             EXPECT_EQ(o.model, "rx410u");
             EXPECT_TRUE(o.dontScan && o.verbose);
             EXPECT_EQ(*o.format, Format::kTiff);
             // A lone "-" as output name means standard output, as does leaving -o out.
             EXPECT_TRUE(ToStandardOutput(o));
         }},
        {{"--batch", "pages.pdf", "--batch-start", "3", "--batch-count", "2", "--batch-increment", "2",
          "--batch-prompt", "--jpeg-quality", "40"},
         [](const Options& o) {
             EXPECT_EQ(o.batchPattern, "pages.pdf");
             // A .pdf name without %d collects the pages in one file; the row after this one has a
             // %d and so gets a file per page.
             EXPECT_TRUE(BatchIntoOneFile(o));
             EXPECT_EQ(o.batchStart, 3);
             EXPECT_EQ(o.batchCount, 2);
             EXPECT_EQ(o.batchIncrement, 2);
             EXPECT_TRUE(o.batchPrompt);
             EXPECT_EQ(o.jpegQuality, 40);
         }},
        {{"--batch", "p%d.jpeg"}, [](const Options& o) { EXPECT_FALSE(BatchIntoOneFile(o)); }},
        {{"--mode", "Infrared", "--format", "bmp", "-o", "scan.image"},
         [](const Options& o) {
             EXPECT_EQ(o.mode, Mode::kInfrared);
             // The given format settles the matter, so an ending that names no known format is
             // accepted here.
             EXPECT_EQ(*o.format, Format::kBmp);
         }},
        {{"--batch"}, [](const Options& o) { EXPECT_EQ(o.batchPattern, "out%d.png"); }},
        {{"--batch=pages/p%03d.bmp", "-p", "--crop", "--rotate180", "--mirror"},
         [](const Options& o) {
             EXPECT_TRUE(o.batch);
             // The pattern may follow an equals sign or, as in the pages.pdf row, stand as the
             // next word; a bare --batch uses out%d.png.
             EXPECT_EQ(o.batchPattern, "pages/p%03d.bmp");
             EXPECT_TRUE(o.progress && o.crop && o.rotate180 && o.mirror);
         }},
        {{"--simulate", "-o", "a.png"},
         [](const Options& o) {
             EXPECT_TRUE(o.simulate);
             // The sheet is optional: the next word here starts with a dash, so it is read as an
             // option and the sheet stays empty. In the next row page.png is taken as the sheet.
             EXPECT_EQ(o.simulateSheet, "");
         }},
        {{"--simulate", "page.png", "-o", "a.png"}, [](const Options& o) { EXPECT_EQ(o.simulateSheet, "page.png"); }},
        {{"-o", "a.png", "--simulate=card.pnm@200"},
         [](const Options& o) { EXPECT_EQ(o.simulateSheet, "card.pnm@200"); }},
        {{"--calibrate", "--progress", "-o", "a.png"},
         [](const Options& o) { EXPECT_TRUE(o.calibrate && o.progress); }},
        // The doubled resolutions of the families that enlarge, and the PageRider's own 1200.
        {{"--model", "RX720P", "--resolution", "1200", "-x", "100", "-o", "a.png"},
         [](const Options& o) { EXPECT_EQ(o.resolution, 1200); }},
        {{"--model", "PageRider e3300", "--resolution", "1000", "-x", "100", "-o", "a.png"},
         [](const Options& o) { EXPECT_EQ(o.resolution, 1000); }},
    };
    for (const GoodCase& c : cases) {
        const ParseResult r = Parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The check needs valid options, so a rejected line ends the test here and the rows after
        // it do not run.
        ASSERT_EQ(r.action, Action::kScan) << r.error;
        c.check(r.options);
    }
}

TEST(ScanToolOptions, InformationalOptionsStopParsing) {
    EXPECT_EQ(Parse({"--help"}).action, Action::kHelp);
    // Parsing stops at -h, so the unknown option behind it is never reported.
    EXPECT_EQ(Parse({"-h", "--bogus"}).action, Action::kHelp);
    EXPECT_EQ(Parse({"--version"}).action, Action::kVersion);
    EXPECT_EQ(Parse({"-V"}).action, Action::kVersion);
    EXPECT_EQ(Parse({"--list-models"}).action, Action::kListModels);
}

TEST(ScanToolOptions, ListingReadsTheWholeLineAndDNamesADeviceOrAModel) {
    // Unlike help and version, -L does not end the parsing: options after it still count, and a
    // bad option or an unknown model after it is still an error.
    ParseResult r = Parse({"-L", "--simulate", "--model", "rx640"});
    EXPECT_EQ(r.action, Action::kListDevices);
    EXPECT_TRUE(r.options.simulate);
    EXPECT_EQ(r.options.model, "rx640");
    EXPECT_EQ(Parse({"-L", "--bogus"}).action, Action::kError);
    EXPECT_EQ(Parse({"-L", "--model", "RX999"}).exitCode, kExitUnknownModel);

    r = Parse({"-d", "usbscan12", "-o", "a.png"});
    ASSERT_EQ(r.action, Action::kScan) << r.error;
    // A device name sets only the index. The model keeps its default and modelGiven stays false,
    // so the default can be told from a choice.
    EXPECT_EQ(r.options.deviceIndex, 12);
    EXPECT_FALSE(r.options.modelGiven);
    EXPECT_EQ(r.options.model, "RX410U");
    r = Parse({"-d", "USBSCAN0", "--model", "PageRider e3300", "-o", "a.png"});
    // Index 0 is a real device, which is why -1 stands for none. Here the device and the model are
    // both given and both kept.
    EXPECT_EQ(r.options.deviceIndex, 0);
    EXPECT_TRUE(r.options.modelGiven);
    r = Parse({"-d", "rx640", "-o", "a.png"});
    EXPECT_EQ(r.options.deviceIndex, -1);
    EXPECT_EQ(r.options.model, "rx640");

    struct Name {
        const char* text;
        int index;
    };
    // The number runs from 0 to 127 without leading zeros, and nothing may stand before or after
    // the name; upper and lower case are the same. So usbscan127 passes, while usbscan128 and
    // usbscan07 give -1.
    for (const Name& n : {Name{"usbscan0", 0}, Name{"usbscan127", 127}, Name{"UsbScan7", 7}, Name{"usbscan128", -1},
                          Name{"usbscan07", -1}, Name{"usbscan", -1}, Name{"usbscan1x", -1}, Name{"usbscan-1", -1},
                          Name{"usbscan1000", -1}, Name{"xusbscan1", -1}}) {
        EXPECT_EQ(DeviceIndexOf(n.text), n.index) << n.text;
    }
}

// One rejected line, the exit code it must give and a piece of the message, so that the rest of
// the wording can change without touching the table.
struct BadCase {
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // part of the one-line error
};

TEST(ScanToolOptions, RejectsBadCommandLines) {
    // Some rows depend on arithmetic or on how words are paired. A left edge of 141 mm is 555
    // hundredths, past the 550 of the default model. A width of 0.3 mm rounds to 1 hundredth,
    // which at 50 dpi is half a pixel. In the row with --model directly before -o, the option
    // takes "-o" as its value, so a.png is left over as a stray word.
    const BadCase cases[] = {
        {{"--bogus", "-o", "a.png"}, kExitBadOption, "unknown option --bogus"},
        {{"-q"}, kExitBadOption, "unknown option -q"},
        {{"stray", "-o", "a.png"}, kExitBadOption, "unexpected argument 'stray'"},
        {{"-o"}, kExitBadOption, "-o needs a file name"},
        {{"-o", "a.gif"}, kExitBadOption, "name a .pnm, .tiff, .png, .jpeg, .pdf or .bmp"},
        {{"-o", "dir.png/a"}, kExitBadOption, "name a .pnm"},
        {{"--format", "gif", "-o", "a.png"}, kExitBadOption, "use pnm, tiff, png, jpeg, pdf or bmp"},
        {{"-x=50", "-o", "a.png"}, kExitBadOption, "-x=: write -x VALUE or -xVALUE"},
        {{"-l=5"}, kExitBadOption, "-l=: write -l VALUE"},
        {{"--jpeg-quality", "0", "-o", "a.jpeg"}, kExitBadOption, "1 to 100"},
        {{"--batch-count", "2", "-o", "a.png"}, kExitBadOption, "need --batch"},
        {{"--batch", "--batch-count", "0"}, kExitBadOption, "--batch-count needs"},
        {{"--batch=pages.png"}, kExitBadOption, "only a .pdf or .tiff name may leave it out"},
        {{"-l", "141", "-o", "a.png"}, kExitBadOption, "lies past the RX410U's scan width"},
        {{"--resolution", "abc", "-o", "a.png"}, kExitBadOption, "--resolution needs a whole number"},
        {{"--resolution", "300dpi", "-o", "a.png"}, kExitBadOption, "--resolution needs a whole number"},
        {{"--resolution", "99999999999", "-o", "a.png"}, kExitBadOption, "--resolution needs a whole number"},
        {{"--resolution"}, kExitBadOption, "--resolution needs"},
        {{"--resolution", "400", "-o", "a.png"}, kExitBadOption, "scans at 50 to 300, or 600 dpi"},
        {{"--resolution", "1200", "-o", "a.png"}, kExitBadOption, "scans at 50 to 300, or 600 dpi"},
        {{"--resolution", "49", "-o", "a.png"}, kExitBadOption, "--resolution 49"},
        {{"--resolution", "-300", "-o", "a.png"}, kExitBadOption, "--resolution -300"},
        {{"--model", "RX640", "--resolution", "1200", "-o", "a.png"}, kExitBadOption, "50 to 600 dpi"},
        {{"--mode", "Colour", "-o", "a.png"}, kExitBadOption, "use Color, Gray, Lineart or Infrared"},
        {{"--threshold", "256", "-o", "a.png"}, kExitBadOption, "0 to 255"},
        {{"--threshold", "-1", "-o", "a.png"}, kExitBadOption, "0 to 255"},
        {{"-l", "ten", "-o", "a.png"}, kExitBadOption, "-l needs a length in millimetres"},
        {{"-x", "nan", "-o", "a.png"}, kExitBadOption, "-x needs a length"},
        {{"-x", "inf", "-o", "a.png"}, kExitBadOption, "-x needs a length"},
        {{"-l", "-1", "-o", "a.png"}, kExitBadOption, "0 mm or more"},
        {{"-x", "0", "-o", "a.png"}, kExitBadOption, "at least 0.3 mm"},
        {{"-y", "0.1", "-o", "a.png"}, kExitBadOption, "at least 0.3 mm"},
        {{"-x", "1e9", "-o", "a.png"}, kExitBadOption, "-x"},
        // 1400 mm at 600 dpi is 33070 lines, more than a page may have.
        {{"--resolution", "600", "-y", "1400", "-o", "a.png"}, kExitBadOption, "longer than 31200 lines"},
        {{"-y", "900000", "-o", "a.png"}, kExitBadOption, "-y"},
        {{"--resolution", "50", "-x", "0.3", "-o", "a.png"}, kExitBadOption, "too small for one pixel"},
        {{"--crop", "--mode", "Lineart", "-o", "a.png"}, kExitBadOption, "--crop works on"},
        {{"--batch", "-o", "a.png"}, kExitBadOption, "exclude each other"},
        {{"--batch=page.png"}, kExitBadOption, "exactly one %d"},
        {{"--batch=p%d-%d.png"}, kExitBadOption, "exactly one %d"},
        {{"--batch=p%s.png"}, kExitBadOption, "exactly one %d"},
        {{"--batch=p%123d.png"}, kExitBadOption, "exactly one %d"},
        {{"--batch=p%d.gif"}, kExitBadOption, "name a .pnm"},
        {{"--batch="}, kExitBadOption, "pattern is empty"},
        {{"--simulate=", "-o", "a.png"}, kExitBadOption, "file name is empty"},
        {{"--simulate", "a;b.png", "-o", "a.png"}, kExitBadOption, "must not contain"},
        {{"--simulate", "a,b.png", "-o", "a.png"}, kExitBadOption, "must not contain"},
        {{"--crop=yes", "-o", "a.png"}, kExitBadOption, "--crop takes no value"},
        {{"--help=1"}, kExitBadOption, "--help takes no value"},
        {{"--model", "-o", "a.png"}, kExitBadOption, "unexpected argument 'a.png'"},
        {{"--model", "", "-o", "a.png"}, kExitBadOption, "--model needs a model name"},
        {{"-d", "", "-o", "a.png"}, kExitBadOption, "-d needs a device or model name"},
        {{"--model", "Kestrel7 ODA", "-o", "a.png"}, kExitUnknownModel, "unknown model \"Kestrel7 ODA\""},
        {{"--model", "RX418-U", "-o", "a.png"}, kExitUnknownModel, "unknown model"},
        // A bad option is reported before an unknown model.
        {{"--model", "nope", "--bogus"}, kExitBadOption, "unknown option"},
        // What the user typed is quoted with its control characters shown, never passed through.
        {{"\n"}, kExitBadOption, "unexpected argument '\\x0A'"},
        {{"--mode", "Gray\x1B[2J", "-o", "a.png"}, kExitBadOption, "--mode Gray\\x1B[2J: use"},
        {{"-o", "a\r\nb.gif"}, kExitBadOption, "-o a\\x0D\\x0Ab.gif: name"},
        {{"--model", "RX\x7F", "-o", "a.png"}, kExitUnknownModel, "unknown model \"RX\\x7F\""},
    };
    for (const BadCase& c : cases) {
        const ParseResult r = Parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        // These are EXPECT checks, so one wrong row does not hide the rows after it.
        EXPECT_EQ(r.action, Action::kError);
        // An unknown model has an exit code of its own, apart from that of a bad option.
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        // The loop below would catch a newline too; this check names the broken rule more plainly.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << "errors are one line";
        for (const char ch : r.error) {
            // Where char is signed, a byte from 0x80 up is negative and would count as below 0x20
            // without the cast. 0x7F is a control character above that range, so it is tested by
            // itself.
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << "a control character in " << r.error;
        }
    }
}

TEST(ScanToolOptions, ModelTableMatchesTheLibrarysStringsIgnoringCase) {
    // A model added to the table or taken out of it changes this count.
    EXPECT_EQ(Models().size(), 18u);
    // The next line reads through the pointer, so the test must stop here if the model is not
    // found.
    ASSERT_NE(FindModel("pv2200nb"), nullptr);
    // The lookup ignores case, but the entry holds the table's own spelling.
    EXPECT_STREQ(FindModel("pv2200nb")->name, "PV2200NB");
    // The simulated family is a separate string from the model name, and several words of a name
    // can map to a short one.
    EXPECT_STREQ(FindModel("kestrel7 rx410")->simulatedFamily, "rx410");
    EXPECT_STREQ(FindModel("BUSINESS CARD")->simulatedFamily, "business-card");
    EXPECT_EQ(FindModel("Kestrel7 ODA"), nullptr);
    // The whole name must match: RX410 is only the beginning of RX410U and finds nothing.
    EXPECT_EQ(FindModel("RX410"), nullptr);
}

TEST(ScanToolOptions, BatchNamesAndFormats) {
    EXPECT_EQ(BatchFileName("out%d.png", 1), "out1.png");
    // The zero and the width in the pattern pad the number, so 7 becomes 007.
    EXPECT_EQ(BatchFileName("p%03d.bmp", 7), "p007.bmp");
    // A doubled percent sign gives a single one and does not count as the place for the number.
    EXPECT_EQ(BatchFileName("100%%-%d.png", 12), "100%-12.png");
    // Without a %d the page number is not used, yet the doubled percent sign is still reduced.
    EXPECT_EQ(BatchFileName("all%%.pdf", 1), "all%.pdf");
    // An empty name is the answer to a pattern with more than one number in it.
    EXPECT_EQ(BatchFileName("p%d-%d.pdf", 1), "");

    EXPECT_EQ(FormatFor(std::nullopt, "a.PnG"), Format::kPng);
    // The dot in the folder name does not count; the ending is taken from the file name alone.
    // That is also why dir.png/a below has no format.
    EXPECT_EQ(FormatFor(std::nullopt, "dir.v2/a.bmp"), Format::kBmp);
    EXPECT_EQ(FormatFor(std::nullopt, "dir.png/a"), std::nullopt);
    EXPECT_EQ(FormatFor(std::nullopt, "a"), std::nullopt);
    // A format given outright wins over the ending of the name.
    EXPECT_EQ(FormatFor(Format::kBmp, "a.png"), Format::kBmp);
    EXPECT_EQ(FormatFor(std::nullopt, "a.TIF"), Format::kTiff);
    EXPECT_EQ(FormatFor(std::nullopt, "a.jpg"), Format::kJpeg);
    // The ending .pgm belongs to the pnm format, just as .tif and .jpg are short forms of their
    // formats.
    EXPECT_EQ(FormatFor(std::nullopt, "a.pgm"), Format::kPnm);
    EXPECT_EQ(FormatFor(std::nullopt, "a.pdf"), Format::kPdf);

    EXPECT_EQ(MillimetresToHundredths(215.9), 850);
    // 296.9 mm is 1168.9 hundredths, so it is rounded up and not cut off.
    EXPECT_EQ(MillimetresToHundredths(296.9), 1169);
    // The two smallest lengths lie on either side of half a hundredth, which is 0.127 mm: 0.12 mm
    // is 0.47 and gives 0, 0.13 mm is 0.51 and gives 1.
    EXPECT_EQ(MillimetresToHundredths(0.12), 0);
    EXPECT_EQ(MillimetresToHundredths(0.13), 1);
}

}  // namespace
}  // namespace n40::scantool
