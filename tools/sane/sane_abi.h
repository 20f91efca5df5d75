/* sane_abi.h: the C interface between SANE frontends and a backend, version 1.0: its types, values
 * and the functions a backend exports. Layouts and values are those every frontend is built with. */
#ifndef NORVEX40_SANE_ABI_H
#define NORVEX40_SANE_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Declares in plain C what a frontend and a backend must agree on at the binary level. A frontend
   calls sane_init first and sane_exit last; in between, sane_open yields the handle that the
   option, parameter and scan calls take until sane_close. Options are described by descriptors and
   read or set by index through sane_control_option, whose info flags say what to fetch again.
   After sane_start, sane_read delivers the frame in pieces until it reports EOF. */
typedef unsigned char SANE_Byte;
typedef int SANE_Word;
typedef SANE_Word SANE_Bool;
typedef SANE_Word SANE_Int;
typedef SANE_Word SANE_Fixed; /* 16.16 fixed point: value x 65536 */
typedef char SANE_Char;
typedef SANE_Char* SANE_String;
typedef const SANE_Char* SANE_String_Const;
typedef void* SANE_Handle;

#define SANE_FALSE 0
#define SANE_TRUE 1

#define SANE_FIXED_SCALE_SHIFT 16
/* The cast drops the fraction: 25.4 becomes 1664614, not 1664614.4. Values of 32768 and up do not
   fit a 32-bit word. */
#define SANE_FIX(v) ((SANE_Word)((v) * (1 << SANE_FIXED_SCALE_SHIFT)))
#define SANE_UNFIX(v) ((double)(v) / (1 << SANE_FIXED_SCALE_SHIFT))

#define SANE_CURRENT_MAJOR 1
#define SANE_CURRENT_MINOR 0
/* Eight bits each for major and minor, sixteen for build: 1, 0, 3 packs to 0x01000003. */
#define SANE_VERSION_CODE(major, minor, build) \
    ((((SANE_Word)(major)&0xff) << 24) | (((SANE_Word)(minor)&0xff) << 16) | ((SANE_Word)(build)&0xffff))
#define SANE_VERSION_MAJOR(code) ((((SANE_Word)(code)) >> 24) & 0xff)
#define SANE_VERSION_MINOR(code) ((((SANE_Word)(code)) >> 16) & 0xff)

/* A plain int beside unnamed enum constants, as for the types below, so the width at the interface
   does not depend on how a compiler sizes an enum. */
typedef int SANE_Status;
enum {
    SANE_STATUS_GOOD = 0,
    SANE_STATUS_UNSUPPORTED = 1,
    SANE_STATUS_CANCELLED = 2,
    SANE_STATUS_DEVICE_BUSY = 3,
    SANE_STATUS_INVAL = 4,
    SANE_STATUS_EOF = 5,
    SANE_STATUS_JAMMED = 6,
    SANE_STATUS_NO_DOCS = 7,
    SANE_STATUS_COVER_OPEN = 8,
    SANE_STATUS_IO_ERROR = 9,
    SANE_STATUS_NO_MEM = 10,
    SANE_STATUS_ACCESS_DENIED = 11
};

typedef int SANE_Value_Type;
enum {
    SANE_TYPE_BOOL = 0,
    SANE_TYPE_INT = 1,
    SANE_TYPE_FIXED = 2,
    SANE_TYPE_STRING = 3,
    SANE_TYPE_BUTTON = 4,
    SANE_TYPE_GROUP = 5
};

typedef int SANE_Unit;
enum {
    SANE_UNIT_NONE = 0,
    SANE_UNIT_PIXEL = 1,
    SANE_UNIT_BIT = 2,
    SANE_UNIT_MM = 3,
    SANE_UNIT_DPI = 4,
    SANE_UNIT_PERCENT = 5,
    SANE_UNIT_MICROSECOND = 6
};

typedef int SANE_Constraint_Type;
enum {
    SANE_CONSTRAINT_NONE = 0,
    SANE_CONSTRAINT_RANGE = 1,
    SANE_CONSTRAINT_WORD_LIST = 2,
    SANE_CONSTRAINT_STRING_LIST = 3
};

typedef int SANE_Action;
enum { SANE_ACTION_GET_VALUE = 0, SANE_ACTION_SET_VALUE = 1, SANE_ACTION_SET_AUTO = 2 };

typedef int SANE_Frame;
enum { SANE_FRAME_GRAY = 0, SANE_FRAME_RGB = 1, SANE_FRAME_RED = 2, SANE_FRAME_GREEN = 3, SANE_FRAME_BLUE = 4 };

/* Option capabilities. */
#define SANE_CAP_SOFT_SELECT 1
#define SANE_CAP_HARD_SELECT 2
#define SANE_CAP_SOFT_DETECT 4
#define SANE_CAP_EMULATED 8
#define SANE_CAP_AUTOMATIC 16
/* The option has no effect at present, but it keeps its index and its descriptor. */
#define SANE_CAP_INACTIVE 32
#define SANE_CAP_ADVANCED 64

/* What sane_control_option reports back. */
#define SANE_INFO_INEXACT 1
/* Other options may have changed with this one, so their descriptors and values are to be read
   again. */
#define SANE_INFO_RELOAD_OPTIONS 2
#define SANE_INFO_RELOAD_PARAMS 4

typedef struct {
    SANE_String_Const name;
    SANE_String_Const vendor;
    SANE_String_Const model;
    SANE_String_Const type;
} SANE_Device;

typedef struct {
    SANE_Word min;
    SANE_Word max;
    SANE_Word quant; /* 0: any step */
} SANE_Range;

typedef struct {
    SANE_String_Const name;
    SANE_String_Const title;
    SANE_String_Const desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    /* In bytes; for a string it includes the terminator, and the buffer passed for the value must
       be this large. */
    SANE_Int size;
    SANE_Int cap;
    SANE_Constraint_Type constraint_type;
    /* constraint_type tells which member is valid; the wrong one would misread the pointer. */
    union {
        const SANE_String_Const* string_list; /* NULL-terminated */
        const SANE_Word* word_list;           /* the first element is the count */
        const SANE_Range* range;
    } constraint;
} SANE_Option_Descriptor;

typedef struct {
    SANE_Frame format;
    SANE_Bool last_frame;
    SANE_Int bytes_per_line;
    SANE_Int pixels_per_line;
    SANE_Int lines; /* -1: not known in advance */
    SANE_Int depth;
} SANE_Parameters;

#define SANE_MAX_USERNAME_LEN 128
#define SANE_MAX_PASSWORD_LEN 128
typedef void (*SANE_Auth_Callback)(SANE_String_Const resource, SANE_Char* username, SANE_Char* password);

#if defined(__GNUC__)
/* Keeps the entry points visible to a frontend that loads the backend, even when the build hides
   symbols by default. */
#define SANE_EXPORT __attribute__((visibility("default")))
#else
#define SANE_EXPORT
#endif

SANE_EXPORT SANE_Status sane_init(SANE_Int* version_code, SANE_Auth_Callback authorize);
SANE_EXPORT void sane_exit(void);
SANE_EXPORT SANE_Status sane_get_devices(const SANE_Device*** device_list, SANE_Bool local_only);
SANE_EXPORT SANE_Status sane_open(SANE_String_Const name, SANE_Handle* handle);
SANE_EXPORT void sane_close(SANE_Handle handle);
SANE_EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle handle, SANE_Int option);
/* The action decides whether value is read or written; when a setting is rounded, the value used
   comes back in the same buffer. */
SANE_EXPORT SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                            SANE_Int* info);
SANE_EXPORT SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters* params);
SANE_EXPORT SANE_Status sane_start(SANE_Handle handle);
SANE_EXPORT SANE_Status sane_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
SANE_EXPORT void sane_cancel(SANE_Handle handle);
SANE_EXPORT SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking);
SANE_EXPORT SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int* fd);
SANE_EXPORT SANE_String_Const sane_strstatus(SANE_Status status);

#ifdef __cplusplus
}
#endif

#endif /* NORVEX40_SANE_ABI_H */
