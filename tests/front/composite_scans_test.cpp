// The composite scans, driven through IO_Scan_New, IO_Scan and IO_ScanImage against the recording
// hardware: call order, block sizes and contents handed to the callback, and the bitmap file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/page_file.h"
#include "front/front_fixture.h"
#include "platform/movable_memory.h"
#include "support/files.h"

namespace n40 {
namespace {

using test::FrontState;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What the host's block callback saw.
struct Delivery {
    int lines = 0;
    // The third callback argument; the 150-line test expects it to be 1 on each delivery.
    int one = 0;
    // Size of the whole memory block, not of the lines delivered in it: a last delivery of 22
    // lines still comes in a block of 64 rows.
    std::size_t blockSize = 0;
    // The front object's state while the callback ran. -1 is also what FrontState gives when the
    // front slot is empty.
    int state = -1;
    std::vector<std::uint8_t> bytes;
};

struct CallbackRecorder {
    std::vector<Delivery> deliveries;
    int abortOn = 0;  // 1-based delivery after which the callback calls IO_AbortScan; 0: never
};
// Global because the callback signature has no context argument through which a test could pass
// its own recorder. BlockScanTest::SetUp clears it, and a test that scans repeatedly must clear it
// between runs.
CallbackRecorder g_recorder;

// Stands in for the host's callback. It copies the block's contents while the block is locked, so
// the tests can examine them after the scan has returned.
void N40_WINAPI RecordBlock(void* block, int lines, int one) {
    Delivery d;
    d.lines = lines;
    d.one = one;
    d.blockSize = platform::MovableSize(block);
    d.state = test::FrontState();
    const auto* bytes = static_cast<const std::uint8_t*>(IO_GlobalLock(block));
    // Copies the full block, including rows beyond the delivered line count, so a test can check
    // where in the block a short delivery was placed.
    if (bytes) d.bytes.assign(bytes, bytes + d.blockSize);
    // IO_GlobalUnlock returns the locks still held, so 0 shows that the block was handed over with
    // no lock outstanding besides the one taken here.
    EXPECT_EQ(IO_GlobalUnlock(block), 0);
    g_recorder.deliveries.push_back(std::move(d));
    // Runs after the push, so the count includes this delivery. With abortOn at 0 the comparison
    // cannot match, since at least one delivery is recorded by now.
    if (static_cast<int>(g_recorder.deliveries.size()) == g_recorder.abortOn) IO_AbortScan();
}

class BlockScanTest : public test::FrontFixture {
protected:
    void SetUp() override {
        FrontFixture::SetUp();
        g_recorder = {};
    }
    std::vector<int> DeliveredLines() const {
        std::vector<int> out;
        for (const auto& d : g_recorder.deliveries) out.push_back(d.lines);
        return out;
    }
    // The page line number in every byte of row `row` of a delivered block, or -1 when the row is mixed.
    static int RowValue(const Delivery& d, int row, int rowLength) {
        // The fake fills each line with the low 8 bits of its page line number, so values are
        // unambiguous only for pages of up to 256 lines. The caller must pass a row that lies
        // inside the copied bytes.
        const std::uint8_t* p = d.bytes.data() + static_cast<std::size_t>(row) * rowLength;
        for (int i = 1; i < rowLength; ++i) {
            if (p[i] != p[0]) return -1;
        }
        return p[0];
    }
};

TEST_F(BlockScanTest, A150LinePageArrivesInBlocksOf64_64And22TopToBottom) {
    // Must equal the scan's row length, or the fake's lines would not fall on the row boundaries
    // the front object uses. A right edge of 100 hundredths of an inch at 100 dpi gives 100 pixels
    // of one byte each.
    hw_.rowBytes = 100;  // grey, 100 pixels
    IO_Scan_New(1, 100, 0, 64, RecordBlock, 0, 150, 0, 100);

    // PageCalls leaves out the paper sensor reads between blocks, so the expected list holds only
    // the steps of the page itself.
    EXPECT_THAT(hw_.PageCalls(), ElementsAre("StartScan", "StartScanPage 100x150 0", "GetImageBlock 64",
                                         "GetImageBlock 64", "GetImageBlock 22", "EndScanPage", "EndScan",
                                         "FeedBack"));
    // An assertion rather than an expectation, because the checks below index deliveries 0 to 2.
    ASSERT_EQ(DeliveredLines(), (std::vector<int>{64, 64, 22}));
    for (const Delivery& d : g_recorder.deliveries) {
        EXPECT_EQ(d.one, 1);
        EXPECT_EQ(d.blockSize, 64u * 100u) << "every block holds 64 rows";
        EXPECT_EQ(d.state, CScanner::kScanningPage);
    }
    // Blocks arrive last line first; the callback gets them top to bottom.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(RowValue(g_recorder.deliveries[0], k, 100), k);
        EXPECT_EQ(RowValue(g_recorder.deliveries[1], k, 100), 64 + k);
    }
    // The last, shorter block fills the last rows of the handed-over block.
    for (int k = 42; k < 64; ++k) EXPECT_EQ(RowValue(g_recorder.deliveries[2], k, 100), 128 + (k - 42));
    EXPECT_EQ(FrontState(), CScanner::kIdle);

    // The private request carries the defaults under the caller's type, resolution and window.
    const PageRequest& r = hw_.startRequest;
    // startRequest is the copy the fake took in StartScanPage, so these values are what the
    // hardware layer received.
    EXPECT_EQ(r.imageType, 1);
    EXPECT_EQ(r.resolution, 100);
    EXPECT_EQ(r.outputMode, 0);
    EXPECT_EQ(r.gamma, 10);
    EXPECT_EQ(r.highlight, 255);
    EXPECT_EQ(r.shadow, 0);
    EXPECT_EQ(r.group3[2], 10);
    EXPECT_EQ(r.group4[3], 255);
    EXPECT_EQ(r.reserved46, 1);
    EXPECT_EQ(r.reserved58, 1);
    EXPECT_EQ(r.threshold, 128);
    EXPECT_EQ(r.monoChannel, 2);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 150);
    EXPECT_EQ(r.right, 100);
}

// The abort takes effect between blocks: the first 64 lines are delivered, no second GetImageBlock
// follows, and the page is still closed with the normal end sequence.
TEST_F(BlockScanTest, AbortFromTheCallbackStopsBeforeTheNextReadAndEndsThePage) {
    hw_.rowBytes = 100;
    g_recorder.abortOn = 1;
    IO_Scan_New(1, 100, 0, 64, RecordBlock, 0, 150, 0, 100);
    EXPECT_EQ(DeliveredLines(), (std::vector<int>{64}));
    EXPECT_THAT(hw_.PageCalls(), ElementsAre("StartScan", "StartScanPage 100x150 0", "GetImageBlock 64", "EndScanPage",
                                         "EndScan", "FeedBack"));
    EXPECT_EQ(FrontState(), CScanner::kIdle);
}

void N40_WINAPI ReplaceFrontObject(void*, int, int) {
    // What a host that reopens the scanner from inside the callback does to the front-object slot.
    api::Library& library = api::TheLibrary();
    // Puts a new front object into the slot while IO_Scan_New is still running on the previous
    // one, so the scan loop has to notice the change once the callback returns.
    library.profile->OpenFront(library.EepromTag());
    // An empty entry, used only to count how often the callback ran.
    g_recorder.deliveries.push_back({});
}

TEST_F(BlockScanTest, ACallbackThatReplacesTheFrontObjectEndsTheScanWithoutTouchingTheOldOne) {
    IO_Scan_New(1, 100, 0, 64, ReplaceFrontObject, 0, 150, 0, 100);
    EXPECT_EQ(g_recorder.deliveries.size(), 1u);
    // No EndScanPage, EndScan or FeedBack: after the replacement the loop must leave without
    // running the end sequence through the object it started with.
    EXPECT_THAT(hw_.PageCalls(), ElementsAre("StartScan", "StartScanPage 100x150 0", "GetImageBlock 64"));
    // This reads the new object in the slot, which has not scanned anything.
    EXPECT_EQ(FrontState(), CScanner::kIdle);
}

TEST_F(BlockScanTest, ShortErrorOrImpossibleBlocksEndTheLoop) {
    // One scan per case. The script gives the results of successive GetImageBlock calls; once it
    // runs out, the fake returns as many lines as it is asked for, so an empty script means reads
    // that succeed in full.
    struct Case {
        const char* name;
        int imageType, resolution, blockLines, bottom, right;
        std::vector<int> script;
        std::vector<int> delivered;
        std::vector<std::string> hardware;
        int endState;
    };
    const std::vector<std::string> end = {"EndScanPage", "EndScan", "FeedBack"};
    // Appends the normal end sequence to a case's calls. Only the unsupported type passes false,
    // because that scan returns with its page still started.
    auto with = [&](std::vector<std::string> head, bool withEnd = true) {
        if (withEnd) head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    // A short count or an error code is still delivered, and then the loop ends; 65 lines for a
    // request of 64 is not delivered at all. 0x10040 has 0x0040 in its low 16 bits, hence blocks
    // of 64. In the wide case 900 hundredths at 30000 dpi are 270000 pixels, or 810000 bytes of
    // colour per row, well above 65535, so no block is read.
    const Case cases[] = {
        {"a short block", 1, 100, 64, 150, 100, {64, 10}, {64, 10},
         with({"StartScan", "StartScanPage 100x150 0", "GetImageBlock 64", "GetImageBlock 64"}), 0},
        {"an error code", 1, 100, 64, 150, 100, {-6}, {-6},
         with({"StartScan", "StartScanPage 100x150 0", "GetImageBlock 64"}), 0},
        {"more lines than asked for", 1, 100, 64, 150, 100, {65}, {},
         with({"StartScan", "StartScanPage 100x150 0", "GetImageBlock 64"}), 0},
        {"block lines from the low 16 bits", 1, 100, 0x10040, 150, 100, {}, {64, 64, 22},
         with({"StartScan", "StartScanPage 100x150 0", "GetImageBlock 64", "GetImageBlock 64",
               "GetImageBlock 22"}),
         0},
        {"no block lines", 1, 100, 0, 150, 100, {}, {}, with({"StartScan", "StartScanPage 100x150 0"}), 0},
        {"negative block lines", 1, 100, -5, 150, 100, {}, {}, with({"StartScan", "StartScanPage 100x150 0"}), 0},
        {"a row beyond 16 bits", 4, 30000, 64, 100, 900, {}, {},
         with({"StartScan", "StartScanPage 270000x30000 0"}), 0},
        {"unsupported type: the page stays started", 64, 100, 64, 150, 100, {}, {},
         with({"StartScan", "StartScanPage 100x150 0"}, false), CScanner::kScanningPage},
        {"an empty window", 1, 100, 64, 0, 100, {}, {}, with({"StartScan", "StartScanPage 100x0 0"}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_recorder = {};
        hw_.calls.clear();
        hw_.blockResults = c.script;
        // With no bytes per line the fake leaves the buffer untouched; these cases check only
        // counts, calls and states.
        hw_.rowBytes = 0;
        Front()->EndScan();  // idle again after the unsupported-type case
        // Drops whatever the EndScan above recorded, so the comparison below sees only this case's
        // scan.
        hw_.calls.clear();
        IO_Scan_New(c.imageType, c.resolution, 0, c.blockLines, RecordBlock, 0, c.bottom, 0, c.right);
        EXPECT_EQ(DeliveredLines(), c.delivered);
        EXPECT_EQ(hw_.PageCalls(), c.hardware);
        EXPECT_EQ(FrontState(), c.endState);
        // Also rewinds the fake's position in its script. Assigning blockResults does not do that,
        // so without this the next case would start part-way through its own script.
        hw_.Reset();
    }
}

TEST_F(BlockScanTest, ScanCoversA220By360HundredthsWindow) {
    // Asks for 400 lines per block on a 360-line page, so one delivery carries the whole page in a
    // block sized for 400 rows.
    IO_Scan(2, 100, 0, 400, RecordBlock);
    EXPECT_EQ(hw_.startRequest.top, 0);
    EXPECT_EQ(hw_.startRequest.bottom, 360);
    EXPECT_EQ(hw_.startRequest.left, 0);
    EXPECT_EQ(hw_.startRequest.right, 220);
    EXPECT_EQ(hw_.startWidth, 224);  // 220 raised to a multiple of 32 for line art
    EXPECT_EQ(hw_.startHeight, 360);
    ASSERT_EQ(DeliveredLines(), (std::vector<int>{360}));
    EXPECT_EQ(g_recorder.deliveries[0].blockSize, 400u * 28u) << "line-art rows of 224 pixels in 28 bytes";
}

TEST_F(BlockScanTest, TheBlockHelpersRefuseHandlesThatAreNotLiveBlocks) {
    int local = 0;
    // Both a null handle and the address of an ordinary variable must be refused with a null
    // result rather than dereferenced.
    EXPECT_EQ(IO_GlobalLock(nullptr), nullptr);
    EXPECT_EQ(IO_GlobalLock(&local), nullptr);
    EXPECT_EQ(IO_GlobalUnlock(&local), 0);

    platform::MovableBlock block = platform::AllocateMovable(16);
    ASSERT_NE(block, nullptr);
    auto* first = static_cast<std::uint8_t*>(IO_GlobalLock(block));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[15], 0) << "zero-filled";
    // Locks nest: a second lock returns the same address and raises the count to two. The unlocks
    // below then report 1 and 0, and one unlock too many stays at 0.
    EXPECT_EQ(IO_GlobalLock(block), first);
    EXPECT_EQ(IO_GlobalUnlock(block), 1);
    EXPECT_EQ(IO_GlobalUnlock(block), 0);
    EXPECT_EQ(IO_GlobalUnlock(block), 0);
    platform::FreeMovable(block);
    EXPECT_EQ(platform::AllocateMovable(0), nullptr);
}

// --- scan into a bitmap file ----------------------------------------------------------------------

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Bitmap fields are little-endian. The top byte is widened to unsigned before its shift,
    // because a value of 0x80 or more shifted by 24 would not fit a signed int. The caller must
    // make sure that four bytes exist from the given offset.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class FileScanTest : public test::FrontFixture {
protected:
    std::filesystem::path Path(const char* name) const { return dataFolder_.path() / name; }

    // A 300 dpi grey request with top and left at 0. Edges are in hundredths of an inch, so a
    // right edge of 100 means 300 pixels. IO_ScanImage changes the bottom edge, so tests start
    // from a new request when they need the same page size again.
    static PageRequest Grey300(int bottom) {
        PageRequest r{};
        r.imageType = 1;
        r.resolution = 300;
        r.bottom = static_cast<std::int16_t>(bottom);
        r.right = 100;  // 300 pixels
        return r;
    }
};

TEST_F(FileScanTest, SkipsTheFirst54LinesAndFillsTheFileFromItsEnd) {
    hw_.rowBytes = 300;
    PageRequest r = Grey300(34);  // 0.52 inch with the extra paper: 156 lines
    int w = -1, h = -1;
    const auto path = Path("page.bmp");
    ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
    EXPECT_EQ(w, 300);
    // The bottom edge grows from 34 to 52 hundredths, which is 156 lines at 300 dpi; the 54
    // skipped lines leave 102.
    EXPECT_EQ(h, 102);
    EXPECT_EQ(r.bottom, 52);
    // The 54 lines are read first and dropped, then 102 lines follow in strips of 40, 40 and 22.
    // The end sequence differs from the block scan's: StopFeed comes first, and FeedBack runs
    // before EndScan.
    EXPECT_THAT(hw_.PageCalls(),
                ElementsAre("StartScan", "StartScanPage 300x156 0", "GetImageBlock 54", "GetImageBlock 40",
                            "GetImageBlock 40", "GetImageBlock 22", "StopFeed", "EndScanPage", "FeedBack",
                            "EndScan"));
    EXPECT_EQ(FrontState(), CScanner::kIdle);

    const std::vector<std::uint8_t> file = test::ReadFileBytes(path);
    // 1078 is the 14-byte file header, the 40-byte info header and a grey palette of 256 entries
    // of 4 bytes. Rows of 300 bytes are already a multiple of 4 and need no padding.
    ASSERT_EQ(file.size(), 1078u + 102u * 300u);
    // The header fields by offset: file size at 2, start of the pixels at 10, width at 18, height
    // at 22, bits per pixel at 28 and horizontal pixels per metre at 38. 300 dpi divided by 0.0254
    // gives 11811.
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 10), 1078u);
    EXPECT_EQ(Le32(file, 18), 300u);
    EXPECT_EQ(Le32(file, 22), 102u);
    EXPECT_EQ(file[28], 8);
    EXPECT_EQ(Le32(file, 38), 11811u);
    // Bottom-up rows: the file's last row is the first line kept (page line 54), and the first strip
    // of 40 lines occupies the last 40 rows.
    for (int f = 0; f < 102; ++f) {
        const std::uint8_t* row = file.data() + 1078 + static_cast<std::size_t>(f) * 300;
        const int line = 54 + (101 - f);
        ASSERT_EQ(row[0], line) << "file row " << f;
        ASSERT_EQ(row[299], line) << "file row " << f;
    }

    // Each call takes another 0.18 inch.
    hw_.Reset();
    // The same request is passed again on purpose: its bottom edge goes from 52 to 70, which gives
    // 210 lines and a height of 156 after the skip.
    ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
    EXPECT_EQ(r.bottom, 70);
    EXPECT_EQ(h, 300 * 70 / 100 - 54);
}

TEST_F(FileScanTest, RowLengthFollowsTheImageType) {
    struct Case {
        int type, right;
        int width;
        std::size_t offset, rowLength;
    };
    // Line art: 220 hundredths are 660 pixels, raised to 672, a multiple of 32; its pixels start
    // at 62 after a two-entry palette. The others: 303 pixels are raised to 304. Colour takes 3
    // bytes per pixel and has no palette, so its pixels start at 54. Type 64 is written like grey
    // here, though the block scan does not support it.
    const Case cases[] = {
        {2, 220, 672, 62, 84},   // line art, 672 pixels in 84 bytes
        {1, 101, 304, 1078, 304},
        {64, 101, 304, 1078, 304},
        {4, 101, 304, 54, 912},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        hw_.Reset();
        PageRequest r = Grey300(34);
        r.imageType = static_cast<std::int16_t>(c.type);
        r.right = static_cast<std::int16_t>(c.right);
        int w = 0, h = 0;
        const auto path = Path("type.bmp");
        ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(std::filesystem::file_size(path), c.offset + 102 * c.rowLength);
    }
}

TEST_F(FileScanTest, EveryFailureGivesZeroAndStillRunsTheEndSequence) {
    const std::vector<std::string> end = {"StopFeed", "EndScanPage", "FeedBack", "EndScan"};
    enum class FileAfter { kNone };
    struct Case {
        const char* name;
        // Adjusts the fake and the request just before the call, to cause exactly one failure.
        std::function<void(test::FakeHardware&, PageRequest&)> setUp;
        std::string path;  // empty: a path in the data folder
        // The calls expected before the end sequence, which shows how far the scan got.
        std::vector<std::string> head;
        FileAfter file;
    };
    // The extra 18 hundredths explain several cases. A bottom of -18 becomes 0, so there is no
    // page. A bottom of 0 becomes 18, or 54 lines, all used up by the skip. At 5 dpi the page has
    // 2 lines, but the part to skip is 0.9 of a line and rounds down to none.
    const Case cases[] = {
        {"scanner not ready", [](auto& hw, auto&) { hw.startScanResult = 0; }, "", {"StartScan"}, FileAfter::kNone},
        {"no page size", [](auto&, auto& r) { r.bottom = -18; }, "", {"StartScan"}, FileAfter::kNone},
        {"page set-up failed", [](auto& hw, auto&) { hw.startScanPageResult = 0; }, "",
         {"StartScan", "StartScanPage 300x156 0"}, FileAfter::kNone},
        {"no lines to skip", [](auto&, auto& r) { r.resolution = 5; }, "", {"StartScan", "StartScanPage 8x2 0"},
         FileAfter::kNone},
        {"skipped lines not read", [](auto& hw, auto&) { hw.blockResults = {0}; }, "",
         {"StartScan", "StartScanPage 300x156 0", "GetImageBlock 54"}, FileAfter::kNone},
        {"nothing left after the skip", [](auto&, auto& r) { r.bottom = 0; }, "",
         {"StartScan", "StartScanPage 300x54 0", "GetImageBlock 54"}, FileAfter::kNone},
        {"file not creatable", [](auto&, auto&) {}, "missing-folder/page.bmp",
         {"StartScan", "StartScanPage 300x156 0", "GetImageBlock 54"}, FileAfter::kNone},
        {"type without a bitmap depth", [](auto&, auto& r) { r.imageType = 3; }, "",
         {"StartScan", "StartScanPage 300x156 0", "GetImageBlock 54"}, FileAfter::kNone},
        {"a strip not read", [](auto& hw, auto&) { hw.blockResults = {54, 40, 0}; }, "",
         {"StartScan", "StartScanPage 300x156 0", "GetImageBlock 54", "GetImageBlock 40", "GetImageBlock 40"},
         FileAfter::kNone},
        {"a strip longer than asked", [](auto& hw, auto&) { hw.blockResults = {54, 41}; }, "",
         {"StartScan", "StartScanPage 300x156 0", "GetImageBlock 54", "GetImageBlock 40"}, FileAfter::kNone},
        {"an error code", [](auto& hw, auto&) { hw.blockResults = {54, -6}; }, "",
         {"StartScan", "StartScanPage 300x156 0", "GetImageBlock 54", "GetImageBlock 40"}, FileAfter::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_.Reset();
        // Removes any file from an earlier case, so the existence check at the end speaks only for
        // this one.
        std::filesystem::remove(Path("fail.bmp"));
        PageRequest r = Grey300(34);
        // Must come after Reset and Grey300, which would otherwise overwrite the case's changes.
        c.setUp(hw_, r);
        const std::filesystem::path path = c.path.empty() ? Path("fail.bmp") : Path(c.path.c_str());
        int w = -1, h = -1;
        EXPECT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 0);
        // Width and height are written only on success; on failure the caller's values stay as
        // they were.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        std::vector<std::string> expected = c.head;
        expected.insert(expected.end(), end.begin(), end.end());
        EXPECT_EQ(hw_.PageCalls(), expected);
        EXPECT_EQ(FrontState(), CScanner::kIdle);
        switch (c.file) {
            case FileAfter::kNone: EXPECT_FALSE(std::filesystem::exists(path)); break;
        }
    }
}

// A page that fails half-way leaves the file at the path as it was and nothing else behind; the
// next complete page replaces it.
TEST_F(FileScanTest, AFailedPageLeavesAnEarlierFileAsItWasAndNoPartOfItself) {
    hw_.rowBytes = 300;
    const auto path = Path("earlier.bmp");
    { std::ofstream(path, std::ios::binary) << "earlier page"; }
    const auto before = test::ReadFileBytes(path);
    // Sorted, because directory iteration has no defined order and the two listings are compared
    // for equality.
    const auto names = [this] {
        std::vector<std::string> list;
        for (const auto& e : std::filesystem::directory_iterator(dataFolder_.path())) {
            list.push_back(e.path().filename().string());
        }
        std::sort(list.begin(), list.end());
        return list;
    };
    const auto namesBefore = names();
    // The skip and the first strip succeed and the second strip returns nothing, so the failure
    // comes when part of the page has already been read.
    hw_.blockResults = {54, 40, 0};
    PageRequest r = Grey300(34);
    int w = -1, h = -1;
    EXPECT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 0);
    EXPECT_EQ(test::ReadFileBytes(path), before);
    EXPECT_EQ(names(), namesBefore);

    hw_.Reset();
    // Reset has set the row length back to 0, so it is needed again for the complete page.
    hw_.rowBytes = 300;
    // The failed call may already have raised the bottom edge, so a new request is needed to get
    // 102 rows again.
    r = Grey300(34);
    ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
    EXPECT_EQ(std::filesystem::file_size(path), 1078u + 102u * 300u);
    EXPECT_EQ(names(), namesBefore);
}

// A page counts only once its file is closed and has taken the path: one that cannot be put there
// (a folder took the name while the sheet went out) is not reported complete, and leaves nothing.
TEST_F(FileScanTest, APageThatCannotTakeItsPathIsNotReportedComplete) {
    hw_.rowBytes = 300;
    std::filesystem::create_directories(Path("pages"));
    const auto path = Path("pages") / "page.bmp";
    // The hook runs inside each recorded operation, after its name has been stored. It waits for
    // EndScan, the last hardware step, and then puts a non-empty folder at the target path, which
    // a file cannot replace. All strips have been read by then, so only the final move can fail.
    hw_.during = [&] {
        if (hw_.Names().back() == "EndScan") std::filesystem::create_directories(path / "occupied");
    };
    PageRequest r = Grey300(34);
    int w = -1, h = -1;
    EXPECT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 0);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("pages"))) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("page.bmp")) << "the folder alone; no staged file is left";
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A file whose close fails (its last buffered bytes could not be written) is incomplete: it does not
// take the path, and the staged file goes.
TEST(PageFile, AFileThatFailsToCloseDoesNotTakeThePath) {
    test::TempFolder folder("page");
    const std::string path = (folder / "page.bmp").string();
    const std::string staged = (folder / "page.bmp.staged").string();
    { std::ofstream(staged, std::ios::binary) << "a page"; }
    cookie_io_functions_t io{};
    // Claims to have written all it is given, so the only failure this stream can report comes
    // from closing it.
    io.write = [](void*, const char*, std::size_t size) -> ssize_t { return static_cast<ssize_t>(size); };
    io.close = [](void*) { return -1; };
    // The stream is not connected to the staged file written above, so that file can only
    // disappear if ClosePageFile removes it by its path.
    std::FILE* file = fopencookie(nullptr, "wb", io);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(ClosePageFile(file, staged, path.c_str(), true));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST_F(FileScanTest, AWriteFailureGivesZero) {
    // /dev/full is a Linux device that fails writes for lack of space; the test means nothing
    // where it does not exist.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    PageRequest r = Grey300(34);
    int w = -1, h = -1;
    EXPECT_EQ(IO_ScanImage(&r, "/dev/full", &w, &h), 0);
    EXPECT_EQ(w, -1);
    // The sheet is still taken through to the last step of the end sequence when the file cannot
    // be written.
    EXPECT_EQ(hw_.PageCalls().back(), "EndScan");
}

}  // namespace
}  // namespace n40
