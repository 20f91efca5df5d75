/* norvex40.h: the public C interface of the Norvex40 scanner driver library. */
#ifndef NORVEX40_H
#define NORVEX40_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(NORVEX40_BUILDING)
     /* The DLL's module-definition file names every export, under the names hosts look up. */
#    define N40_EXPORT
#  else
#    define N40_EXPORT __declspec(dllimport)
#  endif
#  define N40_CDECL __cdecl
#  define N40_WINAPI __stdcall
#else
#  define N40_EXPORT __attribute__((visibility("default")))
#  define N40_CDECL
#  define N40_WINAPI
#endif

#ifdef __cplusplus
#  define N40_API extern "C" N40_EXPORT
#else
#  define N40_API extern N40_EXPORT
#endif

/* The host's page description: 43 signed 16-bit little-endian fields, 86 bytes, no gaps.
 * Positions on the page are hundredths of an inch. */
#pragma pack(push, 1)
typedef struct PageRequest {
    int16_t imageType;    /*  0: 1 grey, 2 line art, 4 colour, 64 single channel (alternative lamp) */
    int16_t outputMode;   /*  2: blocks as read, no reordering */
    int16_t resolution;   /*  4: dots per inch */
    int16_t gainAdjust;   /*  6 */
    int16_t offsetAdjust; /*  8 */
    int16_t gamma;        /* 10: tenths, 10 = 1.0 */
    int16_t highlight;    /* 12 */
    int16_t shadow;       /* 14 */
    int16_t group2[5];    /* 16..24: same layout as 6..14, no effect */
    int16_t group3[5];    /* 26..34 */
    int16_t group4[5];    /* 36..44 */
    int16_t reserved46;    /* 46: not read by the library; 1 in Scan_New's request */
    int16_t reserved48[5]; /* 48..56: not read by the library */
    int16_t reserved58;    /* 58: not read by the library; 1 in Scan_New's request */
    int16_t reserved60;    /* 60: not read by the library */
    int16_t reserved62;    /* 62: not read by the library */
    int16_t threshold;    /* 64: line-art threshold */
    int16_t reserved66[3]; /* 66..70: not read by the library */
    int16_t monoChannel;  /* 72: 1, 2 or 3 */
    int16_t top;          /* 74 */
    int16_t left;         /* 76 */
    int16_t bottom;       /* 78 */
    int16_t right;        /* 80 */
    int16_t reserved82[2]; /* 82..84: not read by the library */
} PageRequest;
#pragma pack(pop)

/* Layout checks, where the language has static assertions: C11 and C++11 (the Windows platform's
 * usual compiler has static_assert in C++ whatever its __cplusplus says). Hosts in C89, C99 or
 * C++98 see the same declarations without them. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#  define N40_LAYOUT_CHECK(condition, text) static_assert(condition, text)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define N40_LAYOUT_CHECK(condition, text) _Static_assert(condition, text)
#endif
#ifdef N40_LAYOUT_CHECK
N40_LAYOUT_CHECK(sizeof(PageRequest) == 86, "PageRequest is 86 bytes");
N40_LAYOUT_CHECK(offsetof(PageRequest, resolution) == 4, "resolution at 4");
N40_LAYOUT_CHECK(offsetof(PageRequest, shadow) == 14, "shadow at 14");
N40_LAYOUT_CHECK(offsetof(PageRequest, reserved62) == 62, "reserved62 at 62");
N40_LAYOUT_CHECK(offsetof(PageRequest, threshold) == 64, "threshold at 64");
N40_LAYOUT_CHECK(offsetof(PageRequest, monoChannel) == 72, "monoChannel at 72");
N40_LAYOUT_CHECK(offsetof(PageRequest, top) == 74, "top at 74");
N40_LAYOUT_CHECK(offsetof(PageRequest, right) == 80, "right at 80");
#  undef N40_LAYOUT_CHECK
#endif

/* Receives one block of image lines in a movable global memory block, the number of lines in it, and 1. */
typedef void (N40_WINAPI *BlockCallback)(void* block, int lines, int one);

/* Scanner selection and presence. */
N40_API int N40_CDECL IO_HasScanner(const char* model);
N40_API int N40_CDECL IO_ODAScanner(void);
N40_API int N40_CDECL IO_isScannerConnected(void);
N40_API int N40_CDECL IO_IsDevOK(void);

/* Front-object forwarders. */
N40_API int N40_CDECL IO_Clean(void);
N40_API int N40_CDECL IO_IsCalibrationNeeded(void);
N40_API int N40_CDECL IO_CalibrateScanner(int ignored);
N40_API int N40_CDECL IO_StartScan(void);
N40_API void N40_CDECL IO_FeedOn(void);
N40_API void N40_CDECL IO_FeedOn_S(int amount);
N40_API int N40_CDECL IO_GetPageDimension(PageRequest* request, int* width, int* height);
N40_API int N40_CDECL IO_StartScanPage(PageRequest* request, int* width, int* height);
/* Block reads fill `lines` rows of the host's buffer(s), each row `width` pixels: 1 byte a pixel for
 * grey and single channel, 3 for colour, width / 8 bytes for line art,
 * except the Norvex40, whose line art comes as 1 byte a pixel in both block reads: size its buffers as
 * for grey there. Rows are packed, without padding. */
N40_API short N40_CDECL IO_GetImageBlock(uint8_t* buffer, int lines, PageRequest* request, int width, int height);
N40_API short N40_CDECL IO_GetImageBlockDual(uint8_t* front, uint8_t* back, int lines, PageRequest* request,
                                             int width, int height);
N40_API int N40_CDECL IO_FeedPage(void);
N40_API void N40_CDECL IO_EndScanPage(void);
N40_API void N40_CDECL IO_EndScan(void);
N40_API int N40_CDECL IO_FeedBack(void);
N40_API int N40_CDECL IO_FeedBack_S(int amount);
N40_API int N40_CDECL IO_Beeps(void);
N40_API short N40_CDECL IO_IsButtonDown(void);
N40_API int N40_CDECL IO_StopFeed(void);
N40_API void N40_CDECL IO_GetVidPid(short* vendorId, short* productId);
N40_API int N40_CDECL IO_VerifyID(int vendorId, int productId);
N40_API void N40_CDECL IO_GetSN(char* serial);
N40_API int N40_CDECL IO_ResetHardware(void);
N40_API int N40_CDECL IO_IsCapableOf(short capability);
N40_API short N40_CDECL IO_GetFilterNames(char* buffer);
N40_API int N40_CDECL IO_ResolutionInfo(short* first, short* second, short* third);
N40_API void N40_CDECL IO_AdjustChannelValue(uint8_t* table, int brightness, int contrast, int gamma,
                                             int highlight, int shadow);
/* Ends a running IO_Scan_New before its next block (called from its block callback), and stops a
 * running IO_CalibrateScanner at its next pass boundary: the calibration then fails and the earlier
 * calibration stays in force. It only sets flags, so it may come from another thread or a signal
 * handler while the calibration runs. */
N40_API void N40_CDECL IO_AbortScan(void);
N40_API void N40_CDECL SetFunc(BlockCallback callback);
/* The composite scans run a whole page and end it by driving the sheet back into the feeder, so the
 * next call scans the same sheet again. On every model the callback's blocks hold their lines top to
 * bottom (a last, shorter block in its last rows) and the bitmap file shows the page upright.
 * IO_ScanImage adds 18 (0.18 inch) to the host's request's bottom, in the host's record, and throws
 * the first 0.18 inch of the page away: a host that passes the same record again gets a page 0.18
 * inch longer each time. The one-sided block read of the Norvex40 does not fit these scans: there they
 * answer 0 (IO_ScanImage) or hand over no lines (IO_Scan_New); IO_ScanImageDual always answers 0. */
N40_API void N40_CDECL IO_Scan_New(int imageType, int resolution, int ignored, int blockLines,
                                   BlockCallback callback, int top, int bottom, int left, int right);
N40_API void N40_CDECL IO_Scan(int imageType, int resolution, int ignored, int blockLines, BlockCallback callback);
N40_API int N40_CDECL IO_ScanImage(PageRequest* request, const char* path, int* width, int* height);
N40_API int N40_CDECL IO_ScanImageDual(PageRequest* request, const char* frontPath, const char* backPath,
                                       int* width, int* height);
N40_API int N40_CDECL IO_ReadEEPROMInfo(short* vendorId, short* productId, char* text1, char* text2, char* serial,
                                        int chipType, const char* tag);
N40_API int N40_CDECL IO_WriteEEPROMInfo(int vendorId, int productId, const char* text1, const char* text2,
                                         const char* serial, int chipType, const char* tag);
N40_API void N40_CDECL IO_ReverseMotor(int value);
N40_API int N40_CDECL IO_IsPaperOn(void);
N40_API void N40_CDECL IO_SetDualScan(short dual);
N40_API int N40_CDECL IO_CopyLedOn(void);
N40_API int N40_CDECL IO_CopyLedOff(void);
N40_API int N40_CDECL IO_LightPipeOff(void);
N40_API int N40_CDECL IO_LightPipeOn(void);

/* Direct collaborator calls. */
N40_API void N40_CDECL IO_FindFirstLine(void);

/* Device flash (RX640); 0 when no scanner is open or the model has no flash. */
N40_API int N40_CDECL IO_ReadFlash(uint8_t* buffer, int address, int length);
N40_API int N40_CDECL IO_WriteFlash(const uint8_t* data, int address, int length);

/* Image utilities; they never touch the scanner. Images are packed rows (1 bit: width / 8 bytes, the
 * leftmost pixel in the most significant bit; 8 bits: width bytes; 24 bits: 3 x width bytes). An
 * unsupported depth or size leaves the image untouched. The result carries no information (0). */
N40_API int N40_CDECL IO_rotateImg180(uint8_t* image, int width, int height, int bitsPerPixel);
N40_API int N40_CDECL IO_rotateImgMirrorH(uint8_t* image, int width, int height, int bitsPerPixel);
N40_API int N40_CDECL IO_rotateImgMirrorV(uint8_t* image, int width, int height, int bitsPerPixel);
/* Copies an 8- or 24-bit image without its dark left and right borders; destination holds at least
 * the source's bytes. */
N40_API int N40_CDECL IO_ImageCutBlack(const uint8_t* source, int width, int height, int bitsPerPixel,
                                       uint8_t* destination, int* newWidth, int* newHeight);

/* Buffer and file scans: this library delivers no image through them. IO_ScanImgBuf and IO_ScanImgFile
 * return -1 and write nothing; IO_FreeImgBuf releases, with free(), each non-null buffer behind a
 * non-null pointer and sets that buffer pointer to null. */
N40_API int N40_CDECL IO_ScanImgBuf(uint8_t** buffer1, int* width1, int* height1, uint8_t** buffer2, int* width2,
                                    int* height2, uint8_t** buffer3, int* width3, int* height3,
                                    PageRequest* request);
N40_API int N40_CDECL IO_ScanImgFile(const char* path1, int* width1, int* height1, const char* path2, int* width2,
                                     int* height2, const char* path3, int* width3, int* height3,
                                     PageRequest* request);
N40_API void N40_CDECL IO_FreeImgBuf(uint8_t** buffer1, uint8_t** buffer2, uint8_t** buffer3);

/* The block handed to a BlockCallback is a movable memory block. On Windows it is a real HGLOBAL
 * and hosts read it with GlobalLock / GlobalUnlock. On other systems it is an opaque handle and hosts
 * use these two: IO_GlobalLock returns the address of the block's bytes (null for a handle that is
 * not a live block), valid until the matching IO_GlobalUnlock, which returns the lock count that
 * remains (0 once unlocked). The block lives only during the callback. */
N40_API void* N40_CDECL IO_GlobalLock(void* block);
N40_API int N40_CDECL IO_GlobalUnlock(void* block);

/* Settings and environment. */
N40_API void N40_CDECL IO_SetColor(int first, int second, int third);
N40_API void N40_CDECL IO_SetGamma(float first, float second, float third);
N40_API void N40_CDECL IO_CancelScan(void);
N40_API int N40_CDECL IO_GetAppPath(char* buffer);

/* Calibration progress. The callback is called after every paint of the calibration progress bar
 * with the bar's right edge and the window's width (480), and with right = -1 once the window has
 * been destroyed. It runs on the progress window's own thread and must not call into this library,
 * except IO_AbortScan to stop the calibration. Null removes it. */
typedef void (N40_CDECL *ProgressCallback)(int right, int width);
N40_API void N40_CDECL IO_SetProgressCallback(ProgressCallback callback);

/* Linux: the device list. IO_HasScanner opens the first device with the product line's IDs; a host
 * that shows its user a choice lists the scanners and pins the one chosen.
 *
 * IO_ListScanners fills up to `capacity` records, in device-index order, with every device of the
 * product line the library can reach (the simulated ones under NORVEX40_SIM) and returns how many
 * there are, which may be more than `capacity`; -1 for a negative capacity, or a null list with a
 * positive one. It opens each device beside the scanner the host has open and leaves that one as it
 * is (listed as in use). The texts come from the scanner's information block, terminated, printable
 * ASCII only. */
enum {
    N40_SCANNER_READY = 0,          /* opened and identified */
    N40_SCANNER_IN_USE = 1,         /* the scanner this process has open: its texts are empty */
    N40_SCANNER_DENIED = 2,         /* there, but this user may not open it (see the udev rule) */
    N40_SCANNER_NO_INFORMATION = 3  /* it answers, but its information block does not read: texts empty */
};
typedef struct ScannerInfo {
    int index;             /* N of the device file "\\.\usbscanN", what IO_SelectDevice takes */
    int state;             /* N40_SCANNER_... */
    uint16_t vendorId;
    uint16_t productId;
    uint16_t bcdDevice;
    uint16_t bus;          /* bus and address on the USB; bus 0: not on a real bus */
    uint8_t address;
    char manufacturer[47]; /* the information block's first text */
    char model[47];        /* its second text: the model string the scanner was made as */
    char family[16];       /* the hardware family of that model string ("RX410", "Business Card",
                              "RX640", "RX720P", "Norvex40", "PageRider"); empty when unknown */
    char serial[15];
} ScannerInfo;
N40_API int N40_CDECL IO_ListScanners(ScannerInfo* list, int capacity);

/* Linux: makes IO_HasScanner (and every later device search) try device index `index` only, 0 to
 * 127, or every index again for -1. Returns 1, or 0 for any other value (nothing changes). An open
 * scanner stays open; the pin takes effect at the next search. */
N40_API int N40_CDECL IO_SelectDevice(int index);

/* Linux: the model table, for hosts that offer their user a model, its modes, resolutions and
 * window. IO_ModelCount returns how many model strings IO_HasScanner accepts. IO_ModelCapabilities
 * fills `caps` for model `index` (0 .. count - 1, in the library's lookup order) and returns 1, or
 * returns 0 and fills nothing for any other index or a null `caps`. `size` is the caller's
 * sizeof(ModelCapabilities): a shorter record is filled only as far as it reaches. */
enum {
    N40_IMAGE_GRAY = 1,       /* the page request's imageType values, as bits of `imageTypes` */
    N40_IMAGE_LINEART = 2,
    N40_IMAGE_COLOR = 4,
    N40_IMAGE_INFRARED = 64
};
enum {
    N40_SIDES_FRONT = 0,      /* one side */
    N40_SIDES_EITHER = 1,     /* one side, or both with IO_SetDualScan(1) */
    N40_SIDES_BOTH_ONLY = 2   /* both sides, always with IO_SetDualScan(1) */
};
enum {
    N40_MODEL_ROWS_TOP_FIRST = 1,       /* a block's rows arrive top first (else its last row first) */
    N40_MODEL_RGB_PIXELS = 2,           /* colour pixels red, green, blue (else blue, green, red) */
    N40_MODEL_PROGRAMS_THRESHOLD = 4,   /* line art uses the request's threshold (else a fixed one:
                                           scan gray and threshold it yourself) */
    N40_MODEL_CALIBRATION_EJECTS = 8,   /* a calibration ends with the sheet out of the scanner */
    N40_MODEL_RETURNS_SHEET = 16,       /* no forward eject: every sheet leaves back through the entry */
    N40_MODEL_FLASH_CALIBRATION = 32,   /* the calibration is kept in the scanner's flash memory */
    N40_MODEL_CALIBRATION_WINDOW = 64,  /* a calibration reports progress (IO_SetProgressCallback) */
    N40_MODEL_SIXTEEN_BITS = 128,       /* outputMode 2 gives 16 bits per sample, little-endian */
    N40_MODEL_FRONT_FACE_DOWN = 256     /* the front goes in face down, its right edge at the guide */
};
typedef struct ModelCapabilities {
    char name[32];             /* the model string */
    char vendor[32];           /* the maker, as the scanner's information block gives it */
    char family[16];           /* its hardware family, as ScannerInfo.family */
    char simulatorName[16];    /* the NORVEX40_SIM item that simulates this design */
    char simulatedSerial[16];  /* a serial of the design's own for a simulated EEPROM */
    unsigned imageTypes;       /* N40_IMAGE_ bits */
    int minResolution;         /* every resolution from this to maxNativeResolution is scanned */
    int maxNativeResolution;   /* 0: none (then only doubledResolution) */
    int doubledResolution;     /* one more resolution, scanned at half and enlarged; 0: none */
    int defaultResolution;
    int resolutionCount;       /* the usual resolutions within those ranges, ascending */
    int resolutions[8];
    int scanWidth;             /* hundredths of an inch across the sheet from its edge at the guide, that
                                  the scanner sees and calibrates at every resolution */
    int longestSheet;          /* hundredths of an inch */
    int sides;                 /* N40_SIDES_ */
    unsigned flags;            /* N40_MODEL_ bits */
    int calibrationPasses;     /* reference passes of a calibration */
    /* How far the sheet moves before the first line, in 1/4800 inch, per hundredth of the page
     * request's `top`: up to 300 dpi, and above. */
    int topStep[2];
    int sheetWidth;            /* hundredths of an inch: a sheet the scanner is made for, */
    int sheetLength;           /* as a simulation feeds it */
} ModelCapabilities;
N40_API int N40_CDECL IO_ModelCount(void);
N40_API int N40_CDECL IO_ModelCapabilities(int index, ModelCapabilities* caps, int size);

/* Linux: why the calling process's last library operation failed, in words for its user (for example
 * "no calibration sheet: the paper sensor saw none after the colour dark pass at 300 dpi (is the
 * feeder empty?)"). Copies the text into `buffer`, cut to size - 1 characters and terminated (nothing
 * is written for a null buffer or a size below 1), and returns the text's whole length; 0 and "" when
 * the last operation did not fail. Every entry point that reaches a scanner starts a new operation,
 * except IO_AbortScan and this one. */
N40_API int N40_CDECL IO_LastErrorText(char* buffer, int size);

/* Linux: where the page that IO_StartScanPage started lies on its sheet, and how far the scanner has
 * come with it, for hosts that place a window on the sheet and end the page with the sheet. Lengths
 * are in 1/4800 inch and hold for a sheet that lay at rest against the entry rollers when the page
 * started (as the feeder, the person at an entry slot and the scanner's own feeds back leave it):
 * - rowTop: the top edge of the page's first row, down from the sheet's leading edge (negative: above
 *   it); row k lies k * 4800 / resolution further down.
 * - guideLeft: the left edge of the first pixel in the scanner's order, across from the sheet's edge
 *   that lies against the guide; pixel k lies k * 4800 / resolution further on. A front that goes in
 *   face down (N40_MODEL_FRONT_FACE_DOWN) is delivered upright: its pixel k is the scanner's pixel
 *   (width - 1 - k), and its own left edge lies the sheet's width from the guide.
 * - rowsScanned: rows of the page the scanner has scanned, read or still waiting in the scanner.
 * - paperSeen: 1 once the paper sensor has seen the sheet during this page.
 * - sheetEnd: the page's rows down to the sheet's trailing edge, known once the paper sensor, which
 *   lies before the scan line, has seen that edge go by; -1 before. It is never less than the true
 *   end, and at most the rows scanned between this call and the one before more. One reading of the
 *   sensor decides nothing for good (a read that fails, a sensor that bounces): sheetEndSure is 1 once
 *   a second reading has seen the sheet gone, and a sheetEnd that two readings of paper contradict
 *   goes back to -1. A host reads up to sheetEnd and, before it ends the page there, asks again until
 *   sheetEndSure is 1 or sheetEnd -1.
 * Each call reads the paper sensor and the scanner's image counter. Returns 1, or 0 (and fills
 * nothing) when no page is being scanned, for a null `state` or a `size` below 1; `size` is the
 * caller's sizeof(PageState), and a shorter record is filled only as far as it reaches. */
typedef struct PageState {
    int rowTop;
    int guideLeft;
    int rowsScanned;
    int paperSeen;
    int sheetEnd;
    int sheetEndSure;
} PageState;
N40_API int N40_CDECL IO_GetPageState(PageState* state, int size);

/* Linux: waits until the paper sensor shows a sheet (present 1) or none (present 0), reading it every
 * 10 ms by the library's clock (the simulator's time under NORVEX40_SIM), for at most `milliseconds`.
 * Returns 1 once it does, 0 when the time is up or no scanner is open. For a model whose sheets leave
 * through the entry: the next sheet is in once the sensor sees it. */
N40_API int N40_CDECL IO_WaitForPaper(int present, int milliseconds);

/* Fixed-result entry points: they ignore their arguments and touch nothing. */
N40_API int N40_CDECL IO_CloseDevice(void);
N40_API int N40_CDECL IO_GetNumber(void);
N40_API int N40_CDECL IO_GetVIDPID(void);
N40_API int N40_CDECL IO_GetVersion(void);
N40_API int N40_CDECL IO_ProgData(void);
N40_API int N40_CDECL IO_SetNumber(void);
N40_API int N40_CDECL IO_StartProg(void);
N40_API int N40_CDECL IO_StartSendCmdToFW(void);
N40_API int N40_CDECL IO_StopProg(void);
N40_API int N40_CDECL IO_FeedBack2(void);
N40_API int N40_CDECL IO_GetPatternData(void);
N40_API int N40_CDECL IO_HaltCard(void);
N40_API int N40_CDECL IO_HardwareCheck(void);
N40_API int N40_CDECL IO_IsADFAttached(void);
N40_API int N40_CDECL IO_IsButtonOn(void);
N40_API int N40_CDECL IO_IsPaperOn2(void);
N40_API int N40_CDECL IO_IsSlideAttathed(void);
N40_API int N40_CDECL IO_IsTransA4Attathed(void);
N40_API int N40_CDECL IO_IsTransA5Attathed(void);
N40_API int N40_CDECL IO_ReadSNR(void);
N40_API int N40_CDECL IO_StartScanPageAgain(void);
N40_API short N40_CDECL IO_GetPaperNames(void);
N40_API short N40_CDECL IO_GetPreviewResolution(void);
N40_API void N40_CDECL IO_GetDriverName(void);
N40_API void N40_CDECL IO_GetHalftonePattern(void);
N40_API void N40_CDECL IO_ProcessPaperJam(void);
N40_API void N40_CDECL IO_SetLED(void);
N40_API void N40_CDECL IO_SetMirror(void);
N40_API void N40_CDECL IO_StartUp(void);
N40_API void N40_CDECL IO_Step(void);

/* ID-card reader (RX640). Each returns -1 when no reader is open (another model, or none). The card
 * record (1284 bytes, 2308 with fingerprints) lands at offset 8 of the host's buffer; IO_GetSAMInfo
 * writes at most 46 bytes of text. */
N40_API int N40_CDECL IO_StartRFID(void);
N40_API int N40_CDECL IO_StopRFID(void);
N40_API int N40_CDECL IO_RequestCard(int* cardType);
N40_API int N40_CDECL IO_ReadCard(int ignored, uint8_t* buffer, int* length);
N40_API int N40_CDECL IO_ReadCardFP(uint8_t* buffer, int* length, const char* photoPath, char* fingerprintFlag,
                                    const char* fingerprint1Path, const char* fingerprint2Path);
N40_API int N40_CDECL IO_GetSAMInfo(char* text, int ignored);
N40_API int N40_CDECL IO_NeedTakeoffCard(int mode);

#ifdef __cplusplus
/* Exported under the platform's decorated C++ names only. */
N40_EXPORT void N40_CDECL IO_indicatorOn(short which);
N40_EXPORT void N40_CDECL IO_indicatorOff(short which);

/* Library skeleton; nothing in the library uses it. */
class N40_EXPORT CKestrelApi {
public:
    CKestrelApi();
    CKestrelApi& operator=(const CKestrelApi& other);
private:
    char byte_;
};
N40_EXPORT int fnKestrelApi();
extern N40_EXPORT int nKestrelApi;
#endif

#endif /* NORVEX40_H */
