/* What a SANE frontend may do that scanimage does not, driven in plain C through the backend's
 * entry points against the simulated scanner of the test's NORVEX40_SIM:
 *
 *   sane_harness GROUP      runs one group of checks and prints "N passed, M failed"
 *
 * Each group needs its own simulated scanners and sheets (the library reads NORVEX40_SIM once per
 * process): tests/sane/CMakeLists.txt gives every group its setting. */
#define _GNU_SOURCE
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sane_abi.h"

static int passed = 0;
static int failed = 0;

#define CHECK(cond)                                                               \
    do {                                                                          \
        if (cond) {                                                               \
            ++passed;                                                             \
        } else {                                                                  \
            ++failed;                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                         \
    } while (0)

#define CHECK_STATUS(call, want)                                                             \
    do {                                                                                     \
        const SANE_Status got_ = (call);                                                     \
        if (got_ == (want)) {                                                                \
            ++passed;                                                                        \
        } else {                                                                             \
            ++failed;                                                                        \
            fprintf(stderr, "%s:%d: %s answered %s, not %s\n", __FILE__, __LINE__, #call,   \
                    sane_strstatus(got_), sane_strstatus(want));                             \
        }                                                                                    \
    } while (0)

#define MM(v) SANE_FIX(v)

/* ---- Helpers ------------------------------------------------------------------------------- */

static SANE_Handle OpenFirst(void) {
    SANE_Handle h = NULL;
    CHECK_STATUS(sane_open("", &h), SANE_STATUS_GOOD);
    return h;
}

/* The number of the option called `name`; -1 without one. */
static int Find(SANE_Handle h, const char* name) {
    const SANE_Option_Descriptor* d;
    for (int i = 1; (d = sane_get_option_descriptor(h, i)) != NULL; ++i) {
        if (d->name && strcmp(d->name, name) == 0) return i;
    }
    fprintf(stderr, "no option %s\n", name);
    return -1;
}

static SANE_Status SetWord(SANE_Handle h, const char* name, SANE_Word value, SANE_Int* info) {
    return sane_control_option(h, Find(h, name), SANE_ACTION_SET_VALUE, &value, info);
}

static SANE_Status SetText(SANE_Handle h, const char* name, const char* value, SANE_Int* info) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", value);
    return sane_control_option(h, Find(h, name), SANE_ACTION_SET_VALUE, buffer, info);
}

static SANE_Word GetWord(SANE_Handle h, const char* name) {
    SANE_Word value = -12345;
    CHECK_STATUS(sane_control_option(h, Find(h, name), SANE_ACTION_GET_VALUE, &value, NULL), SANE_STATUS_GOOD);
    return value;
}

/* Millimetres as the backend holds them: within one unit of 1/65536 mm of `mm`. */
static int IsMM(SANE_Word value, double mm) { return abs(value - MM(mm)) <= 1; }

static int Inactive(SANE_Handle h, const char* name) {
    return (sane_get_option_descriptor(h, Find(h, name))->cap & SANE_CAP_INACTIVE) != 0;
}

/* The window in millimetres. */
static void Window(SANE_Handle h, double left, double top, double right, double bottom) {
    CHECK_STATUS(SetWord(h, "tl-x", MM(left), NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "tl-y", MM(top), NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "br-x", MM(right), NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "br-y", MM(bottom), NULL), SANE_STATUS_GOOD);
}

struct Image {
    unsigned char* bytes;
    size_t size;
    SANE_Parameters params; /* as sane_get_parameters answered after sane_start */
    SANE_Status end;        /* what ended the reading (EOF for a whole image) */
};

/* Reads the current image to its end, `chunk` bytes a call. */
static struct Image ReadImage(SANE_Handle h, int chunk) {
    struct Image image = {NULL, 0, {0}, SANE_STATUS_GOOD};
    size_t capacity = 0;
    sane_get_parameters(h, &image.params);
    for (;;) {
        if (image.size + (size_t)chunk > capacity) {
            capacity = capacity * 2 + (size_t)chunk;
            image.bytes = realloc(image.bytes, capacity);
        }
        SANE_Int got = -1;
        const SANE_Status status = sane_read(h, image.bytes + image.size, chunk, &got);
        if (status != SANE_STATUS_GOOD) {
            CHECK(got == 0);
            image.end = status;
            return image;
        }
        image.size += (size_t)got;
    }
}

static struct Image Scan(SANE_Handle h) {
    CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
    struct Image image = ReadImage(h, 32768);
    CHECK_STATUS(image.end, SANE_STATUS_EOF);
    return image;
}

/* The mean of the samples of rows [y0, y1) and columns [x0, x1) of an 8-bit gray image. */
static double Mean(const struct Image* image, int x0, int x1, int y0, int y1) {
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            sum += image->bytes[(size_t)y * (size_t)image->params.bytes_per_line + (size_t)x];
            ++n;
        }
    }
    return n ? sum / (double)n : -1;
}

/* ---- Groups -------------------------------------------------------------------------------- */

/* Options of the PageRider e3300: values outside their constraint are rounded (INEXACT) or refused
 * (INVAL), and a change tells the frontend what to reload. */
static void Options(void) {
    SANE_Handle h = OpenFirst();
    SANE_Int info = -1;

    const SANE_Option_Descriptor* count = sane_get_option_descriptor(h, 0);
    CHECK(count && count->type == SANE_TYPE_INT && count->size == 4 && count->cap == SANE_CAP_SOFT_DETECT);
    SANE_Word options = 0;
    CHECK_STATUS(sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &options, NULL), SANE_STATUS_GOOD);
    CHECK(options > 10 && sane_get_option_descriptor(h, options - 1) != NULL);
    CHECK(sane_get_option_descriptor(h, options) == NULL && sane_get_option_descriptor(h, -1) == NULL);
    CHECK_STATUS(sane_control_option(h, options, SANE_ACTION_GET_VALUE, &options, NULL), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_control_option(h, 0, SANE_ACTION_SET_VALUE, &options, NULL), SANE_STATUS_INVAL);

    /* The resolution list of the model: 50 to 1200 dpi in the usual steps. */
    CHECK(GetWord(h, "resolution") == 300);
    CHECK_STATUS(SetWord(h, "resolution", 333, &info), SANE_STATUS_GOOD);
    CHECK(info == SANE_INFO_INEXACT && GetWord(h, "resolution") == 300);  /* rounded to what it was */
    CHECK_STATUS(SetWord(h, "resolution", 5000, &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && GetWord(h, "resolution") == 1200);
    {   /* The value taken comes back in the frontend's own buffer. */
        SANE_Word asked = 999;
        CHECK_STATUS(sane_control_option(h, Find(h, "resolution"), SANE_ACTION_SET_VALUE, &asked, &info),
                     SANE_STATUS_GOOD);
        CHECK((info & SANE_INFO_INEXACT) && asked == 1200 && GetWord(h, "resolution") == 1200);
    }
    CHECK_STATUS(SetWord(h, "resolution", 150, &info), SANE_STATUS_GOOD);
    CHECK(info == SANE_INFO_RELOAD_PARAMS);
    CHECK_STATUS(SetWord(h, "resolution", 150, &info), SANE_STATUS_GOOD);
    CHECK(info == 0);  /* nothing changed */

    /* Before a scan the parameters are the window's: 8.57 in wide, 104 in long at 150 dpi. */
    SANE_Parameters p;
    CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    CHECK(p.format == SANE_FRAME_RGB && p.depth == 8 && p.last_frame == SANE_TRUE);
    CHECK(p.pixels_per_line == 1285 && p.bytes_per_line == 3 * 1285 && p.lines == 15600);

    /* Strings outside the list are refused and change nothing. */
    CHECK_STATUS(SetText(h, "mode", "Sepia", &info), SANE_STATUS_INVAL);
    CHECK_STATUS(SetText(h, "mode", "Infrared", &info), SANE_STATUS_INVAL);  /* not this model's */
    CHECK_STATUS(SetText(h, "source", "ADF Duplex", &info), SANE_STATUS_INVAL);  /* one side only */
    CHECK_STATUS(SetText(h, "source", "ADF Back", &info), SANE_STATUS_INVAL);
    char mode[32] = "";
    CHECK_STATUS(sane_control_option(h, Find(h, "mode"), SANE_ACTION_GET_VALUE, mode, NULL), SANE_STATUS_GOOD);
    CHECK(strcmp(mode, "Color") == 0);

    /* 16 bits in color and gray; the nearest listed depth otherwise. */
    CHECK_STATUS(SetWord(h, "depth", 13, &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && GetWord(h, "depth") == 16);
    CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    CHECK(p.depth == 16 && p.bytes_per_line == 6 * 1285);

    /* Line art: the threshold comes in, the depth goes; both are told to reload. */
    CHECK(Inactive(h, "threshold") && !Inactive(h, "depth"));
    CHECK_STATUS(SetWord(h, "threshold", 100, &info), SANE_STATUS_INVAL);  /* inactive */
    CHECK_STATUS(SetText(h, "mode", "Lineart", &info), SANE_STATUS_GOOD);
    CHECK(info == (SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS));
    CHECK(!Inactive(h, "threshold") && Inactive(h, "depth"));
    CHECK_STATUS(SetWord(h, "depth", 8, &info), SANE_STATUS_INVAL);
    CHECK_STATUS(SetWord(h, "threshold", 300, &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && GetWord(h, "threshold") == 255);
    CHECK_STATUS(SetWord(h, "threshold", -4, &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && GetWord(h, "threshold") == 0);
    CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    CHECK(p.format == SANE_FRAME_GRAY && p.depth == 1 && p.bytes_per_line == (1285 + 7) / 8);

    /* The window: the scan width (8.57 in) and the longest sheet (104 in), in millimetres. */
    CHECK_STATUS(SetWord(h, "tl-x", MM(-5), &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && GetWord(h, "tl-x") == 0);
    CHECK_STATUS(SetWord(h, "br-x", MM(1000), &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && IsMM(GetWord(h, "br-x"), 217.678));
    CHECK_STATUS(SetWord(h, "br-y", MM(5000), &info), SANE_STATUS_GOOD);
    CHECK((info & SANE_INFO_INEXACT) && IsMM(GetWord(h, "br-y"), 2641.6));
    CHECK_STATUS(SetWord(h, "br-y", MM(25.4), &info), SANE_STATUS_GOOD);
    CHECK(info == SANE_INFO_RELOAD_PARAMS);
    CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    CHECK(p.lines == 150);

    /* Sensors are read, never set; no option is set automatically; a value needs a buffer. */
    CHECK(GetWord(h, "page-loaded") == SANE_FALSE && GetWord(h, "scan") == SANE_FALSE && GetWord(h, "button") == 0);
    CHECK_STATUS(SetWord(h, "page-loaded", SANE_TRUE, &info), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_control_option(h, Find(h, "resolution"), SANE_ACTION_SET_AUTO, NULL, &info), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_control_option(h, Find(h, "resolution"), SANE_ACTION_GET_VALUE, NULL, NULL), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_control_option(h, Find(h, "calibrate"), SANE_ACTION_GET_VALUE, &options, NULL), SANE_STATUS_INVAL);
    sane_close(h);
}

/* The order of calls: reading before a scan, a second start during a page, cancel and what follows;
 * sheets: the test chart, then the business card. */
static void CallOrder(void) {
    SANE_Handle h = OpenFirst();
    SANE_Byte buffer[4096];
    SANE_Int length = -1;
    SANE_Int fd = -1;

    CHECK_STATUS(sane_read(h, buffer, sizeof buffer, &length), SANE_STATUS_INVAL);
    CHECK(length == 0);
    CHECK_STATUS(sane_get_select_fd(h, &fd), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_set_io_mode(h, SANE_TRUE), SANE_STATUS_INVAL);

    CHECK_STATUS(SetText(h, "mode", "Gray", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "resolution", 100, NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
    /* A page is running: no second start, no option change, until it is read or cancelled. */
    CHECK_STATUS(sane_start(h), SANE_STATUS_DEVICE_BUSY);
    CHECK_STATUS(SetWord(h, "resolution", 200, NULL), SANE_STATUS_DEVICE_BUSY);
    SANE_Parameters p;
    CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    /* The RX410's scan width: 5.50 inches. */
    CHECK(p.lines == -1 && p.pixels_per_line == 550 && p.bytes_per_line == 550);
    CHECK_STATUS(sane_read(h, buffer, sizeof buffer, &length), SANE_STATUS_GOOD);
    CHECK(length > 0);

    /* Cancelled in the middle of the chart: the next reads say so, and the sheet has left. */
    sane_cancel(h);
    CHECK_STATUS(sane_read(h, buffer, sizeof buffer, &length), SANE_STATUS_CANCELLED);
    CHECK(length == 0);
    CHECK_STATUS(sane_read(h, buffer, sizeof buffer, &length), SANE_STATUS_CANCELLED);
    CHECK(GetWord(h, "page-loaded") == SANE_FALSE);

    /* The next start takes the next sheet, the business card: 2 inches long, not the chart's 11. The
     * page ends with it: never before its end, and past it at most the rows read between two readings
     * of the paper sensor (a block of 0.02 inch) and the line the scanner was making. */
    struct Image card = Scan(h);
    const long lines = (long)(card.size / (size_t)card.params.bytes_per_line);
    CHECK(card.size % (size_t)card.params.bytes_per_line == 0);
    CHECK(lines >= 199 && lines <= 200 + 2 + 1);
    free(card.bytes);
    CHECK_STATUS(sane_read(h, buffer, sizeof buffer, &length), SANE_STATUS_EOF);
    sane_cancel(h);

    /* The feeder is empty now. */
    CHECK_STATUS(sane_start(h), SANE_STATUS_NO_DOCS);
    CHECK_STATUS(sane_start(h), SANE_STATUS_NO_DOCS);
    CHECK_STATUS(sane_read(h, buffer, sizeof buffer, &length), SANE_STATUS_INVAL);
    sane_close(h);
}

/* The window's exact page, read blocking and then non-blocking from two sheets of the chart: the
 * same page either way (but for the sensor's noise, which differs from scan to scan). */
static void Blocking(void) {
    SANE_Handle h = OpenFirst();
    CHECK_STATUS(SetWord(h, "resolution", 150, NULL), SANE_STATUS_GOOD);
    Window(h, 25.4, 25.4, 50.8, 76.2);  /* one inch by two, one inch in from the corner */

    struct Image blocking = Scan(h);
    CHECK(blocking.params.format == SANE_FRAME_RGB && blocking.params.depth == 8);
    CHECK(blocking.params.pixels_per_line == 150 && blocking.params.bytes_per_line == 450);
    CHECK(blocking.params.lines == -1);
    CHECK(blocking.size == 450u * 300u);

    CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
    CHECK_STATUS(sane_set_io_mode(h, SANE_TRUE), SANE_STATUS_GOOD);
    SANE_Int fd = -1;
    CHECK_STATUS(sane_get_select_fd(h, &fd), SANE_STATUS_GOOD);
    CHECK(fd >= 0);
    unsigned char* bytes = malloc(450u * 300u + 1);
    size_t size = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    while (status == SANE_STATUS_GOOD && size <= 450u * 300u) {
        struct pollfd ready = {fd, POLLIN, 0};
        CHECK(poll(&ready, 1, 10000) == 1);
        SANE_Int got = -1;
        status = sane_read(h, bytes + size, (SANE_Int)(450u * 300u + 1 - size), &got);
        if (status == SANE_STATUS_GOOD) size += (size_t)got;  /* 0 is allowed: nothing yet */
    }
    CHECK_STATUS(status, SANE_STATUS_EOF);
    CHECK(size == blocking.size);
    long off = 0;
    for (size_t i = 0; i < size && size == blocking.size; ++i) off += abs(bytes[i] - blocking.bytes[i]);
    CHECK(off < (long)size * 2);
    free(bytes);
    free(blocking.bytes);
    sane_cancel(h);
    sane_close(h);
}

/* Both sides of the RX720P's sheets, each a chart on the front and the card on the back: front then
 * back as two images of the same size; a cancel after the front drops that sheet's back. */
static void Duplex(void) {
    SANE_Handle h = OpenFirst();
    CHECK_STATUS(SetText(h, "source", "ADF Duplex", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetText(h, "mode", "Gray", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "resolution", 100, NULL), SANE_STATUS_GOOD);
    Window(h, 0, 0, 200, 100);

    struct Image front = Scan(h);
    CHECK(front.params.lines == -1 && front.params.pixels_per_line == 787);
    CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
    SANE_Int fd = -1;
    CHECK_STATUS(sane_get_select_fd(h, &fd), SANE_STATUS_GOOD);
    struct pollfd ready = {fd, POLLIN, 0};
    CHECK(poll(&ready, 1, 0) == 1);  /* the back is there already */
    struct Image back = ReadImage(h, 5000);
    CHECK_STATUS(back.end, SANE_STATUS_EOF);
    CHECK(back.params.pixels_per_line == front.params.pixels_per_line);
    CHECK(back.params.lines > 0 && (size_t)back.params.lines * (size_t)back.params.bytes_per_line == back.size);
    CHECK(back.size == front.size);
    /* The chart's paper reaches past 4 inches; the card (3.5 inches wide) does not. */
    const int rows = (int)(front.size / (size_t)front.params.bytes_per_line);
    CHECK(Mean(&front, 450, 700, 50, rows) > Mean(&back, 450, 700, 50, rows) + 40);

    /* The second sheet: its front, cancelled once read; the next start finds no third sheet. */
    struct Image second = Scan(h);
    CHECK(second.size == front.size);
    sane_cancel(h);
    CHECK_STATUS(sane_start(h), SANE_STATUS_NO_DOCS);
    free(front.bytes);
    free(back.bytes);
    free(second.bytes);
    sane_close(h);
}

/* Line art of the RX410U (thresholded from its gray) against a gray scan of the same window of
 * another sheet of the chart: most significant bit first, a set bit where the gray is at or below
 * the threshold, wherever the gray lies clear of the threshold by more than the sensor's noise. */
static void LineArt(void) {
    SANE_Handle h = OpenFirst();
    CHECK_STATUS(SetText(h, "mode", "Gray", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "resolution", 150, NULL), SANE_STATUS_GOOD);
    Window(h, 0, 0, 60, 50);  /* 2.36 inches: 354 pixels, 44.25 bytes a row */
    struct Image gray = Scan(h);
    CHECK_STATUS(SetText(h, "mode", "Lineart", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "threshold", 100, NULL), SANE_STATUS_GOOD);
    struct Image bits = Scan(h);
    const int width = gray.params.pixels_per_line;
    CHECK(bits.params.depth == 1 && bits.params.pixels_per_line == width && width % 8 != 0);
    CHECK(bits.params.bytes_per_line == (width + 7) / 8);
    const size_t rows = gray.size / (size_t)width;
    CHECK(rows > 250 && bits.size == rows * (size_t)bits.params.bytes_per_line);
    const int kNoise = 8;
    long wrong = 0, black = 0, spare = 0;
    for (size_t y = 0; y < rows && bits.size == rows * (size_t)bits.params.bytes_per_line; ++y) {
        const unsigned char* row = bits.bytes + y * (size_t)bits.params.bytes_per_line;
        for (int x = 0; x < bits.params.bytes_per_line * 8; ++x) {
            const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (x >= width) {
                spare += bit;
                continue;
            }
            black += bit;
            const int level = gray.bytes[y * (size_t)width + (size_t)x];
            if (level <= 100 - kNoise || level > 100 + kNoise) wrong += bit != (level <= 100);
        }
    }
    CHECK(wrong == 0);
    CHECK(spare == 0);  /* bits past the last pixel stay clear */
    CHECK(black > 1000 && black < (long)(rows * (size_t)width) / 2);  /* ink on paper */
    free(gray.bytes);
    free(bits.bytes);
    sane_close(h);
}

/* 16-bit samples of the PageRider e3300 in the machine's byte order: each sample's high byte is
 * the 8-bit scan of the same sheet. */
static void SixteenBits(void) {
    SANE_Handle h = OpenFirst();
    CHECK_STATUS(SetText(h, "mode", "Gray", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(SetWord(h, "resolution", 100, NULL), SANE_STATUS_GOOD);
    Window(h, 0, 0, 100, 60);
    struct Image eight = Scan(h);
    CHECK_STATUS(SetWord(h, "depth", 16, NULL), SANE_STATUS_GOOD);
    struct Image sixteen = Scan(h);
    CHECK(sixteen.params.depth == 16 && sixteen.params.bytes_per_line == 2 * eight.params.bytes_per_line);
    CHECK(sixteen.size == 2 * eight.size && eight.size > 0);
    double off = 0;
    for (size_t i = 0; i < eight.size && sixteen.size == 2 * eight.size; ++i) {
        unsigned short sample;
        memcpy(&sample, sixteen.bytes + 2 * i, 2);
        off += abs((sample >> 8) - eight.bytes[i]);
    }
    CHECK(off / (double)eight.size < 2.0);
    free(eight.bytes);
    free(sixteen.bytes);
    sane_close(h);
}

/* The device list and the open: stable names, the model table's names, one handle at a time. */
static void Devices(void) {
    const SANE_Device** list = NULL;
    CHECK_STATUS(sane_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    int n = 0;
    while (list && list[n]) ++n;
    CHECK(n == 2);
    if (n == 2) {
        CHECK(strcmp(list[0]->name, "norvex40:sim:1") == 0 && strcmp(list[0]->model, "RX410U") == 0);
        CHECK(strcmp(list[1]->name, "norvex40:sim:2") == 0 && strcmp(list[1]->model, "RX640") == 0);
        CHECK(strcmp(list[1]->vendor, "Vantro") == 0 && strcmp(list[1]->type, "sheetfed scanner") == 0);
    }
    SANE_Handle h = NULL, other = NULL;
    CHECK_STATUS(sane_open("norvex40:sim:7", &h), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_open("norvex40:sim:0", &h), SANE_STATUS_INVAL);  /* a foreign device */
    /* SANE's dispatcher passes the name on without the backend's own prefix. */
    CHECK_STATUS(sane_open("sim:2", &h), SANE_STATUS_GOOD);
    CHECK_STATUS(SetText(h, "mode", "Infrared", NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(sane_open("norvex40:sim:1", &other), SANE_STATUS_DEVICE_BUSY);
    CHECK(other == NULL);
    CHECK_STATUS(sane_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    CHECK(list[0] && list[1] && strcmp(list[1]->model, "RX640") == 0);  /* open, still named */
    sane_close(h);
    CHECK_STATUS(sane_open("", &h), SANE_STATUS_GOOD);  /* the first one */
    CHECK(IsMM(GetWord(h, "br-x"), 139.7));
    sane_close(h);
}

/* A scanner whose information block is blank says no model: it is listed and not opened. */
static void Unidentified(void) {
    const SANE_Device** list = NULL;
    CHECK_STATUS(sane_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    CHECK(list && list[0] && !list[1]);
    if (list && list[0]) CHECK(strstr(list[0]->model, "does not say which model") != NULL);
    SANE_Handle h = NULL;
    CHECK_STATUS(sane_open("norvex40:sim:0", &h), SANE_STATUS_INVAL);
    CHECK_STATUS(sane_open("", &h), SANE_STATUS_INVAL);
}

/* The calibrate button, on the calibration sheet in the feeder; not during a page. */
static void Calibrate(void) {
    SANE_Handle h = OpenFirst();
    const int calibrate = Find(h, "calibrate");
    CHECK_STATUS(sane_control_option(h, calibrate, SANE_ACTION_SET_VALUE, NULL, NULL), SANE_STATUS_GOOD);
    CHECK(GetWord(h, "page-loaded") == SANE_FALSE);  /* the calibration sheet has left */
    CHECK_STATUS(SetWord(h, "resolution", 100, NULL), SANE_STATUS_GOOD);
    CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
    CHECK_STATUS(sane_control_option(h, calibrate, SANE_ACTION_SET_VALUE, NULL, NULL), SANE_STATUS_DEVICE_BUSY);
    struct Image page = ReadImage(h, 65536);
    CHECK_STATUS(page.end, SANE_STATUS_EOF);
    CHECK(page.size / (size_t)page.params.bytes_per_line > 1000);  /* the chart, 11 inches */
    free(page.bytes);
    sane_close(h);
}

/* ---- Main ---------------------------------------------------------------------------------- */

static char dataFolder[] = "/tmp/n40-sane-harness-XXXXXX";

static int RemoveEntry(const char* path, const struct stat* info, int type, struct FTW* walk) {
    (void)info;
    (void)type;
    (void)walk;
    return remove(path);
}

static void RemoveDataFolder(void) { nftw(dataFolder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } groups[] = {
        {"options", Options}, {"call-order", CallOrder}, {"blocking", Blocking}, {"duplex", Duplex},
        {"line-art", LineArt}, {"sixteen-bits", SixteenBits}, {"devices", Devices},
        {"unidentified", Unidentified}, {"calibrate", Calibrate},
    };
    if (argc != 2) {
        fprintf(stderr, "usage: sane_harness GROUP\n");
        return 2;
    }
    /* A data folder of this run's own for the calibration files. */
    if (mkdtemp(dataFolder) == NULL || setenv("NORVEX40_APPDATA", dataFolder, 1) != 0) {
        fprintf(stderr, "sane_harness: cannot make a data folder\n");
        return 1;
    }
    atexit(RemoveDataFolder);
    for (size_t i = 0; i < sizeof groups / sizeof groups[0]; ++i) {
        if (strcmp(argv[1], groups[i].name) != 0) continue;
        SANE_Int version = 0;
        CHECK_STATUS(sane_init(&version, NULL), SANE_STATUS_GOOD);
        CHECK(SANE_VERSION_MAJOR(version) == 1);
        groups[i].run();
        sane_exit();
        printf("%d passed, %d failed\n", passed, failed);
        return failed == 0 ? 0 : 1;
    }
    fprintf(stderr, "sane_harness: no group %s\n", argv[1]);
    return 2;
}
