/* Public face of the camera access library: result codes, the handle and the
   fixed-size records that cross the library boundary. Plain C, usable from C
   and C++. */
#ifndef TQAPI_API_TQAPI_H
#define TQAPI_API_TQAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every public function. */
typedef uint32_t tTqResult;

/* The codes the library produces; any other code from 1 to 999 that arises
   inside the library is passed on unchanged. */
enum tTqResultCode {
  TqOk = 0,
  TqErrDevice = 1,       /* the device reported a failure on its side */
  TqErrInternal = 2,     /* internal failure */
  TqErrHandle = 3,       /* the handle is not (or no longer) open */
  TqErrArgument = 4,     /* null pointer, wrong record size, bad IP configuration */
  TqErrState = 5,        /* the library is not initialised */
  TqErrNoDevice = 6,     /* no such device, callback or attribute */
  TqErrInUse = 7,        /* device busy or system resource in use */
  TqErrNoContact = 8,    /* the device did not answer or the session is not open */
  TqErrNoResources = 10, /* out of memory or network failure */
  TqErrAborted = 14,     /* the operation was aborted */
  TqErrTimeout = 17,     /* a wait timed out */
  TqErrRejected = 18,    /* the device rejected a parameter */
  TqErrWrongKind = 19,   /* the device is not on the GigE transport */
  TqErrProtected = 20,   /* access refused or target write-protected */
  TqErrNotAvailable = 21 /* not supported, or cannot be opened in that role */
};

/* Opaque handle of an open camera or loader. */
typedef struct tTqOpenDevice_* tTqHandle;

/* Value of tTqCameraListEntry.interfaceType for GigE devices. */
#define TQ_INTERFACE_GIGE 2u
/* Bits of tTqCameraListEntry.permittedAccess. */
#define TQ_ACCESS_MONITOR 2u
#define TQ_ACCESS_CONTROL 4u

/* One camera or loader as the list and info functions report it (88 bytes). */
typedef struct tTqCameraListEntry {
  uint32_t uniqueId;
  char serialString[32];    /* NUL-terminated part-and-serial text */
  uint32_t partNumber;      /* effective part number */
  uint32_t partVersion;     /* effective part version; 65..90 stand for 'A'..'Z' */
  uint32_t permittedAccess; /* TQ_ACCESS_* bits */
  uint32_t interfaceIndex;  /* host interface that reaches the device */
  uint32_t interfaceType;   /* TQ_INTERFACE_GIGE */
  char displayName[16];     /* NUL-terminated, at most 15 characters */
  uint8_t reserved[16];     /* not written by the library */
} tTqCameraListEntry;

/* The extended record of the Ex functions (180 bytes). */
typedef struct tTqCameraInfoEx {
  uint32_t valid;
  uint32_t uniqueId;
  char displayName[32];
  char modelName[32];
  char partString[32];
  char serialString[32];
  char deviceVersion[32];
  uint32_t permittedAccess;
  uint32_t interfaceIndex;
  uint32_t interfaceType;
} tTqCameraInfoEx;

/* A device's configuration block (256 bytes, 64 words in host byte order).
   Words not named here are carried unchanged. */
typedef struct tTqLoaderConfig {
  uint32_t word0;
  uint32_t configVersion; /* word 1: layout version of the block */
  uint32_t word2;
  uint32_t basePartClass;   /* word 3 */
  uint32_t basePartNumber;  /* word 4 */
  uint32_t basePartVersion; /* word 5; 65..90 stand for 'A'..'Z' */
  uint32_t word6;
  uint32_t serialNumber; /* word 7 */
  uint32_t word8;
  uint32_t word9;
  uint32_t variantPartClass;   /* word 10 */
  uint32_t variantPartNumber;  /* word 11; 0 = no variant */
  uint32_t variantPartVersion; /* word 12; 65..90 stand for 'A'..'Z' */
  uint32_t words13To63[51];
} tTqLoaderConfig;

/* A loader's information block (192 bytes). Numbers in host byte order,
   text areas as the loader sent them. */
typedef struct tTqLoaderInfo {
  uint32_t numbers0To2[3];   /* words 0..2 */
  char text12[64];           /* bytes 12..75 */
  uint32_t numbers19To22[4]; /* words 19..22 */
  char text92[64];           /* bytes 92..155 */
  uint32_t number39;         /* word 39 */
  char text160[32];          /* bytes 160..191 */
} tTqLoaderInfo;

/* Values of tTqIpConfig.configMode and bits of supportedModes. */
#define TQ_IP_PERSISTENT 1u
#define TQ_IP_DHCP 2u
#define TQ_IP_LINK_LOCAL 4u

/* A device's IP configuration (64 bytes, the last 32 always zero).
   Addresses in network byte order. */
typedef struct tTqIpConfig {
  uint32_t configMode;
  uint32_t supportedModes;
  uint32_t currentAddress;
  uint32_t currentSubnet;
  uint32_t currentGateway;
  uint32_t persistentAddress;
  uint32_t persistentSubnet;
  uint32_t persistentGateway; /* 0 = none */
  uint8_t reserved[32];
} tTqIpConfig;

/* The records are exchanged by size with callers built by other compilers:
   their layout must not drift. */
#ifdef __cplusplus
#define TQ_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define TQ_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

TQ_STATIC_ASSERT(sizeof(tTqResult) == 4, "tTqResult is 32 bits");
TQ_STATIC_ASSERT(sizeof(tTqCameraListEntry) == 88, "tTqCameraListEntry is 88 bytes");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, serialString) == 4, "serialString at 4");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, partNumber) == 36, "partNumber at 36");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, partVersion) == 40, "partVersion at 40");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, permittedAccess) == 44, "permittedAccess at 44");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, interfaceIndex) == 48, "interfaceIndex at 48");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, interfaceType) == 52, "interfaceType at 52");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, displayName) == 56, "displayName at 56");
TQ_STATIC_ASSERT(offsetof(tTqCameraListEntry, reserved) == 72, "reserved at 72");

TQ_STATIC_ASSERT(sizeof(tTqCameraInfoEx) == 180, "tTqCameraInfoEx is 180 bytes");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, uniqueId) == 4, "uniqueId at 4");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, displayName) == 8, "displayName at 8");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, modelName) == 40, "modelName at 40");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, partString) == 72, "partString at 72");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, serialString) == 104, "serialString at 104");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, deviceVersion) == 136, "deviceVersion at 136");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, permittedAccess) == 168, "permittedAccess at 168");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, interfaceIndex) == 172, "interfaceIndex at 172");
TQ_STATIC_ASSERT(offsetof(tTqCameraInfoEx, interfaceType) == 176, "interfaceType at 176");

TQ_STATIC_ASSERT(sizeof(tTqLoaderConfig) == 256, "tTqLoaderConfig is 256 bytes");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, configVersion) == 4, "configVersion at 4");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, basePartClass) == 12, "basePartClass at 12");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, basePartNumber) == 16, "basePartNumber at 16");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, basePartVersion) == 20, "basePartVersion at 20");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, serialNumber) == 28, "serialNumber at 28");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, variantPartClass) == 40, "variantPartClass at 40");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, variantPartNumber) == 44, "variantPartNumber at 44");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, variantPartVersion) == 48, "variantPartVersion at 48");
TQ_STATIC_ASSERT(offsetof(tTqLoaderConfig, words13To63) == 52, "word 13 at 52");

TQ_STATIC_ASSERT(sizeof(tTqLoaderInfo) == 192, "tTqLoaderInfo is 192 bytes");
TQ_STATIC_ASSERT(offsetof(tTqLoaderInfo, text12) == 12, "first text area at 12");
TQ_STATIC_ASSERT(offsetof(tTqLoaderInfo, numbers19To22) == 76, "word 19 at 76");
TQ_STATIC_ASSERT(offsetof(tTqLoaderInfo, text92) == 92, "second text area at 92");
TQ_STATIC_ASSERT(offsetof(tTqLoaderInfo, number39) == 156, "word 39 at 156");
TQ_STATIC_ASSERT(offsetof(tTqLoaderInfo, text160) == 160, "third text area at 160");

TQ_STATIC_ASSERT(sizeof(tTqIpConfig) == 64, "tTqIpConfig is 64 bytes");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, supportedModes) == 4, "supportedModes at 4");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, currentAddress) == 8, "currentAddress at 8");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, currentSubnet) == 12, "currentSubnet at 12");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, currentGateway) == 16, "currentGateway at 16");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, persistentAddress) == 20, "persistentAddress at 20");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, persistentSubnet) == 24, "persistentSubnet at 24");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, persistentGateway) == 28, "persistentGateway at 28");
TQ_STATIC_ASSERT(offsetof(tTqIpConfig, reserved) == 32, "unused half at 32");

/* Symbols of the shared library that callers may bind to. */
#if defined(__GNUC__)
#define TQAPI_EXPORT __attribute__((visibility("default")))
#else
#define TQAPI_EXPORT
#endif

/* Kinds of link event (TqLinkCallbackRegister). A registration with any
   other value counts as TqLinkCameraArrived. */
enum tTqLinkEvent {
  TqLinkCameraArrived = 1, /* a camera arrived or became reachable */
  TqLinkCameraLeft = 2,    /* a camera or loader left */
  TqLinkLoaderArrived = 3  /* a loader arrived */
};

/* Called on the library's "GvPnPNotifier" thread with interfaceType
   TQ_INTERFACE_GIGE. It may call library functions. */
typedef void (*tTqLinkCallback)(void* context, uint32_t interfaceType, uint32_t event,
                                uint32_t uniqueId);

/* One camera event (32 bytes, host order). */
typedef struct tTqCameraEvent {
  uint32_t eventId;
  uint32_t timestampLow;
  uint32_t timestampHigh;
  uint32_t blockId;
  uint8_t reserved[16];
} tTqCameraEvent;

/* Called on the library's "GvEventNotifier" thread with the events of one
   packet of an open camera; `events` is valid only during the call. */
typedef void (*tTqCameraEventCallback)(void* context, tTqHandle handle,
                                       const tTqCameraEvent* events, uint32_t count);

/* Access flags of TqCameraOpen. Without TQ_ACCESS_MONITOR the camera is
   opened for control. */
#define TQ_OPEN_CONTROL 0u
#define TQ_OPEN_MONITOR TQ_ACCESS_MONITOR
#define TQ_OPEN_NO_ATTRIBUTES 8u /* do not build the attribute tree */
#define TQ_OPEN_NO_ACCESS 16u    /* neither monitor nor control (works unreachable too) */

TQ_STATIC_ASSERT(sizeof(tTqCameraEvent) == 32, "tTqCameraEvent is 32 bytes");

/* --- How long calls take ----------------------------------------------------
   Every function may be called from any thread. A request to a device that
   does not answer ends after its retries: about 1.6 s for a camera or a
   loader not yet opened, 2.2 s for an open loader. The times below are those
   of a device that answers, and "blocks" marks the calls to keep off a GUI
   thread. Calls on one device are served one at a time: any by-handle call
   waits while another thread's call holds the same device (a transfer, say);
   calls on other devices go on. Callbacks run on the library's threads and
   may call any function, TqUnInitialize too; a callback that blocks holds up
   the callbacks after it. */

/* --- Initialisation ------------------------------------------------------
   Every function below except these four returns TqErrState (or 0 for the
   count and list functions) until an initialisation has succeeded. */
/* Starts the library's threads and reads the cameras that already answer:
   blocks up to a few seconds with many cameras on the network.
   Which devices discovery takes: those whose MAC starts with 02:54:51 (the
   camera maker's prefix), unless the environment variable
   TQAPI_MAC_PREFIXES, read here by all three functions, names others: a
   comma-separated list of 3-byte prefixes ("00:1b:2c,02:54:51"; hex, any
   case, ':' or '-' between the bytes; compared exactly; at most 32), or
   "any" for every device. Unset or empty: the default. A malformed value
   starts nothing and answers TqErrArgument (the trace log names it); the
   call may be repeated once it is set right. Loader functions still reach
   only devices that answer the loader command set. */
TQAPI_EXPORT tTqResult TqInitialize(void);
TQAPI_EXPORT tTqResult TqInitializeNoPooling(void);   /* no periodic discovery */
TQAPI_EXPORT tTqResult TqInitializeSubnetDisco(void); /* discovery to subnet broadcasts */
/* Blocks: new calls are refused at once (TqErrState), the calls in progress
   on other threads are waited for (a transfer to its end, an erase up to the
   loader's busy limit of two minutes), then what is still open is closed
   (about 0.2 s per device) and the threads and sockets are released. May be
   called from a callback; a later TqInitialize starts afresh. */
TQAPI_EXPORT void TqUnInitialize(void);

/* --- Link events ---------------------------------------------------------- */
TQAPI_EXPORT tTqResult TqLinkCallbackRegister(tTqLinkCallback callback, uint32_t event,
                                              void* context);
/* When the callback is running on the notifier thread, waits until that call
   has returned (so its context may be freed right after), unless called from
   that very callback. The callback is not called again. */
TQAPI_EXPORT tTqResult TqLinkCallbackUnRegister(tTqLinkCallback callback, uint32_t event);

/* --- Cameras by id or address ---------------------------------------------
   Addresses are IPv4 in network byte order. The list functions return how
   many records they filled; `connected` receives how many devices there are
   (it may exceed maxEntries). entrySize is carried for compatibility: the Ex
   functions always write 180-byte records. Counts and lists answer from what
   the library knows; a camera listed for the first time is read from the
   device first (a few register reads each), so a list may block briefly
   while cameras appear, up to the retries of one that stops answering. */
TQAPI_EXPORT uint32_t TqCameraCount(void);
TQAPI_EXPORT uint32_t TqCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                                   uint32_t* connected);
TQAPI_EXPORT uint32_t TqCameraListEx(tTqCameraInfoEx* entries, uint32_t maxEntries,
                                     uint32_t* connected, uint32_t entrySize);
TQAPI_EXPORT uint32_t TqCameraListUnreachable(tTqCameraListEntry* entries, uint32_t maxEntries,
                                              uint32_t* connected);
TQAPI_EXPORT uint32_t TqCameraListUnreachableEx(tTqCameraInfoEx* entries, uint32_t maxEntries,
                                                uint32_t* connected, uint32_t entrySize);
TQAPI_EXPORT tTqResult TqCameraInfo(uint32_t uniqueId, tTqCameraListEntry* entry);
TQAPI_EXPORT tTqResult TqCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx* info, uint32_t entrySize);
/* The ByAddr functions block: a device the library does not know at that
   address is sought on the network for up to 4 s. */
TQAPI_EXPORT tTqResult TqCameraInfoByAddr(uint32_t address, tTqCameraListEntry* entry,
                                          tTqIpConfig* ipConfig);
TQAPI_EXPORT tTqResult TqCameraInfoByAddrEx(uint32_t address, tTqCameraInfoEx* info,
                                            tTqIpConfig* ipConfig, uint32_t entrySize);
/* mac: "02:54:51:00:00:01"; the three addresses in network byte order.
   Blocks: returns one second after a successful send, so that the device has
   taken the address. */
TQAPI_EXPORT tTqResult TqCameraForceIP(const char* mac, uint32_t address, uint32_t subnet,
                                       uint32_t gateway);
/* The IP settings functions open the camera for a moment: they block like
   TqCameraOpen and TqCameraClose together. */
TQAPI_EXPORT tTqResult TqCameraIpSettingsGet(uint32_t uniqueId, tTqIpConfig* ipConfig);
TQAPI_EXPORT tTqResult TqCameraIpSettingsChange(uint32_t uniqueId, const tTqIpConfig* ipConfig);
TQAPI_EXPORT tTqResult TqCameraIpSettingsGetByAddr(uint32_t address, tTqIpConfig* ipConfig);
TQAPI_EXPORT tTqResult TqCameraIpSettingsChangeByAddr(uint32_t address,
                                                      const tTqIpConfig* ipConfig);

/* --- Opening and closing cameras ------------------------------------------
   Open blocks for a few dozen register reads and the reading of the camera's
   feature description (well under a second; a camera that stops answering
   fails after its retries). Close waits for the calls in progress on the
   handle and the frames still queued, then gives the camera's control back
   (about 0.2 s). A close of a loader's handle answers TqErrWrongKind. */
/* A camera that has a feature description of its own has it copied into the
   current directory, under the file name the camera gives (cameras of one
   model share it). When that directory cannot be written to, the open fails
   with TqErrInternal and the trace log names the file and the reason. A
   description whose attributes need more work than any camera's honest one
   is refused with TqErrNotAvailable; TQ_OPEN_NO_ATTRIBUTES still opens
   such a camera, without attributes. */
TQAPI_EXPORT tTqResult TqCameraOpen(uint32_t uniqueId, uint32_t accessFlags, tTqHandle* handle);
TQAPI_EXPORT tTqResult TqCameraOpenByAddr(uint32_t address, uint32_t accessFlags,
                                          tTqHandle* handle);
TQAPI_EXPORT tTqResult TqCameraClose(tTqHandle handle);

/* --- Camera objects: attributes, capture, registers, events ----------------
   By-handle functions. TqErrHandle (3) when the handle is not open,
   TqErrNoDevice (6) while it is being closed, TqErrWrongKind (19) for a
   loader's handle. Attribute, register and memory calls make one request to
   the camera each (milliseconds; up to the retries of one that does not
   answer); TqCaptureWaitForFrameDone blocks up to its time-out. */

/* Attribute data types and access flags (tTqAttributeInfo). */
#define TQ_ATTR_UNKNOWN 0u
#define TQ_ATTR_COMMAND 1u
#define TQ_ATTR_STRING 2u
#define TQ_ATTR_ENUM 3u
#define TQ_ATTR_UINT32 4u
#define TQ_ATTR_FLOAT32 5u
#define TQ_ATTR_INT64 6u
#define TQ_ATTR_BOOLEAN 7u
#define TQ_ATTR_FLAG_READ 0x01u
#define TQ_ATTR_FLAG_WRITE 0x02u
#define TQ_ATTR_FLAG_VOLATILE 0x04u
#define TQ_ATTR_FLAG_CONST 0x08u

/* What TqAttrInfo reports. The texts stay valid until the camera is closed. */
typedef struct tTqAttributeInfo {
  uint32_t type;       /* TQ_ATTR_* type */
  uint32_t flags;      /* TQ_ATTR_FLAG_* */
  uint32_t visibility; /* 0 beginner, 1 expert, 2 guru, 3 invisible */
  const char* path;    /* category path, "/" for the top */
  const char* impact;  /* comma-separated attributes a write changes */
} tTqAttributeInfo;

/* A caller's image buffer for the capture functions. The library keeps the
   pointer while the frame is queued and calls `done` on its frame thread
   when the frame is finished. */
typedef struct tTqFrame {
  void* imageBuffer;
  uint32_t imageBufferSize;
  uint32_t imageSize;
  uint32_t width;
  uint32_t height;
  uint32_t bayerPattern; /* TqUtilityColorInterpolate: 0 RGGB, 1 GBRG, 2 GRBG, 3 BGGR */
  uint32_t status;
  uint32_t frameCount;
  void* context[4]; /* the caller's */
} tTqFrame;
typedef void (*tTqFrameDoneCallback)(tTqFrame* frame);

/* A raw control command (TqGvcpCommand). */
typedef struct tTqGvcpCommand {
  uint16_t command;     /* command code */
  uint16_t acknowledge; /* code of the awaited acknowledge; 0: send without waiting */
  uint32_t flags;       /* command flags byte */
  const void* payload;
  uint32_t payloadSize;
  uint32_t protocolStatus; /* out: the device's status word */
  uint32_t answerLength;   /* out: bytes of answer received */
} tTqGvcpCommand;

/* The attribute names (valid until the camera is closed). */
TQAPI_EXPORT tTqResult TqAttrsList(tTqHandle handle, const char* const** list, uint32_t* count);
/* TqOk when the attribute exists, TqErrNoDevice when not. */
TQAPI_EXPORT tTqResult TqAttrExists(tTqHandle handle, const char* name);
TQAPI_EXPORT tTqResult TqAttrInfo(tTqHandle handle, const char* name, tTqAttributeInfo* info);
/* TqOk when the attribute can be read or written now. */
TQAPI_EXPORT tTqResult TqAttrAvailable(tTqHandle handle, const char* name);
/* Enumeration entries, comma-separated; `size` receives the bytes needed. */
TQAPI_EXPORT tTqResult TqAttrRangeEnum(tTqHandle handle, const char* name, char* buffer,
                                       uint32_t bufferSize, uint32_t* size);
TQAPI_EXPORT tTqResult TqAttrRangeUint32(tTqHandle handle, const char* name, uint32_t* minimum,
                                         uint32_t* maximum);
TQAPI_EXPORT tTqResult TqAttrRangeFloat32(tTqHandle handle, const char* name, float* minimum,
                                          float* maximum);
TQAPI_EXPORT tTqResult TqAttrRangeInt64(tTqHandle handle, const char* name, int64_t* minimum,
                                        int64_t* maximum);
TQAPI_EXPORT tTqResult TqCommandRun(tTqHandle handle, const char* name);
TQAPI_EXPORT tTqResult TqAttrStringGet(tTqHandle handle, const char* name, char* buffer,
                                       uint32_t bufferSize, uint32_t* size);
TQAPI_EXPORT tTqResult TqAttrEnumGet(tTqHandle handle, const char* name, char* buffer,
                                     uint32_t bufferSize, uint32_t* size);
TQAPI_EXPORT tTqResult TqAttrStringSet(tTqHandle handle, const char* name, const char* text);
TQAPI_EXPORT tTqResult TqAttrEnumSet(tTqHandle handle, const char* name, const char* text);
TQAPI_EXPORT tTqResult TqAttrUint32Get(tTqHandle handle, const char* name, uint32_t* value);
TQAPI_EXPORT tTqResult TqAttrFloat32Get(tTqHandle handle, const char* name, float* value);
TQAPI_EXPORT tTqResult TqAttrInt64Get(tTqHandle handle, const char* name, int64_t* value);
TQAPI_EXPORT tTqResult TqAttrBooleanGet(tTqHandle handle, const char* name, uint32_t* value);
TQAPI_EXPORT tTqResult TqAttrUint32Set(tTqHandle handle, const char* name, uint32_t value);
TQAPI_EXPORT tTqResult TqAttrFloat32Set(tTqHandle handle, const char* name, float value);
TQAPI_EXPORT tTqResult TqAttrInt64Set(tTqHandle handle, const char* name, int64_t value);
TQAPI_EXPORT tTqResult TqAttrBooleanSet(tTqHandle handle, const char* name, uint32_t value);
/* TqOk when the boolean attribute is on, TqErrNotAvailable (21) when off. */
TQAPI_EXPORT tTqResult TqAttrIsOn(tTqHandle handle, const char* name);

TQAPI_EXPORT tTqResult TqCaptureStart(tTqHandle handle);
TQAPI_EXPORT tTqResult TqCaptureEnd(tTqHandle handle);
TQAPI_EXPORT tTqResult TqCaptureQueueClear(tTqHandle handle);
/* `capturing` receives 1 while capturing, else 0. */
TQAPI_EXPORT tTqResult TqCaptureQuery(tTqHandle handle, uint32_t* capturing);
TQAPI_EXPORT tTqResult TqCaptureAdjustPacketSize(tTqHandle handle, uint32_t maximumSize);
TQAPI_EXPORT tTqResult TqCaptureQueueFrame(tTqHandle handle, tTqFrame* frame,
                                           tTqFrameDoneCallback done);
/* timeout in ms, 0 without limit. Not from a frame-done callback. */
TQAPI_EXPORT tTqResult TqCaptureWaitForFrameDone(tTqHandle handle, tTqFrame* frame,
                                                 uint32_t timeout);

/* TqErrNoContact (8) while the camera is unplugged. */
TQAPI_EXPORT tTqResult TqCameraEventCallbackRegister(tTqHandle handle,
                                                     tTqCameraEventCallback callback,
                                                     void* context);
/* Waits, like TqLinkCallbackUnRegister, for a call of the callback in
   progress on the event notifier thread. */
TQAPI_EXPORT tTqResult TqCameraEventCallbackUnRegister(tTqHandle handle,
                                                       tTqCameraEventCallback callback,
                                                       void* context);

/* `completed` receives how many registers were done. */
TQAPI_EXPORT tTqResult TqRegisterRead(tTqHandle handle, uint32_t count, const uint32_t* addresses,
                                      uint32_t* values, uint32_t* completed);
TQAPI_EXPORT tTqResult TqRegisterWrite(tTqHandle handle, uint32_t count, const uint32_t* addresses,
                                       const uint32_t* values, uint32_t* completed);
TQAPI_EXPORT tTqResult TqMemoryRead(tTqHandle handle, void* buffer, uint32_t address,
                                    uint32_t size);
TQAPI_EXPORT tTqResult TqMemoryWrite(tTqHandle handle, const void* buffer, uint32_t address,
                                     uint32_t size, uint32_t* written);
TQAPI_EXPORT tTqResult TqGvcpCommand(tTqHandle handle, tTqGvcpCommand* command, void* answer,
                                     uint32_t answerSize);

/* Colour planes of an 8-bit Bayer frame, by nearest-neighbour interpolation:
   each plane receives width x height bytes, `pixelPadding` bytes skipped
   after each pixel and `linePadding` after each line. No library state. */
TQAPI_EXPORT void TqUtilityColorInterpolate(const tTqFrame* frame, void* red, void* green,
                                            void* blue, uint32_t pixelPadding,
                                            uint32_t linePadding);

/* --- Loaders (devices in their boot loader) --------------------------------
   The progress cell receives the percentage of chunks done after every
   chunk; a non-zero cancel cell stops a transfer before the next chunk.
   Both may be read and set from other threads while a transfer runs.
   Blocking: a transfer (BldrWrite*, BldrVerify*) runs on the caller's thread
   to its end, one acknowledged request per 350 bytes (a 1 MiB image takes
   seconds); an erase and the restore-point calls wait until the loader is no
   longer busy (seconds), and give up with TqErrTimeout when it still is
   after two minutes. BldrCameraOpen takes a camera into its boot loader
   (one or two requests); BldrCameraClose waits for a transfer in progress on
   the handle, then sends the device back to its firmware (about 0.2 s).
   The other loader calls make one request each. Capture switching, loader
   lists and counts do not wait for a device; BldrCameraConfig may first
   read a camera not read yet, as the camera lists do. */
/* Switching on fails with TqErrInUse while another program holds UDP port
   3956 without sharing it: no boot announcement could be heard. While it is
   on, every boot announcement is answered at once, a few devices at a time:
   an announcement that comes while several captures are under way is left
   for the device's next one. */
TQAPI_EXPORT tTqResult BldrBootloaderCapture(uint32_t enable);
TQAPI_EXPORT uint32_t BldrCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                                     uint32_t* connected);
TQAPI_EXPORT uint32_t BldrCameraCount(void);
/* Any known device, camera or loader, without opening it. configSize: 256.
   TqErrNoContact while the block could not be read from the device yet (a
   camera known from discovery only); BldrCameraList lists a device once its
   block is known. */
TQAPI_EXPORT tTqResult BldrCameraConfig(uint32_t uniqueId, tTqLoaderConfig* config,
                                        uint32_t configSize);
TQAPI_EXPORT tTqResult BldrCameraOpen(uint32_t uniqueId, tTqHandle* handle);
/* A close of a camera's handle answers TqErrWrongKind. */
TQAPI_EXPORT tTqResult BldrCameraClose(tTqHandle handle);
TQAPI_EXPORT tTqResult BldrGetInfo(tTqHandle handle, tTqLoaderInfo* info);
TQAPI_EXPORT tTqResult BldrGetConfig(tTqHandle handle, tTqLoaderConfig* config);
TQAPI_EXPORT tTqResult BldrSetConfig(tTqHandle handle, const tTqLoaderConfig* config);
TQAPI_EXPORT tTqResult BldrErase(tTqHandle handle, uint32_t ucBytes, uint32_t fpgaBytes);
TQAPI_EXPORT tTqResult BldrWriteUc(tTqHandle handle, const void* image, uint32_t size,
                                   const uint32_t* cancel, int32_t* progress);
TQAPI_EXPORT tTqResult BldrWriteFpga(tTqHandle handle, const void* image, uint32_t size,
                                     const uint32_t* cancel, int32_t* progress);
TQAPI_EXPORT tTqResult BldrVerifyUc(tTqHandle handle, const void* image, uint32_t size,
                                    const uint32_t* cancel, int32_t* progress);
TQAPI_EXPORT tTqResult BldrVerifyFpga(tTqHandle handle, const void* image, uint32_t size,
                                      const uint32_t* cancel, int32_t* progress);
TQAPI_EXPORT tTqResult BldrCreateRestorePoint(tTqHandle handle, uint32_t* state, uint32_t* detail);
TQAPI_EXPORT tTqResult BldrRestorePoint(tTqHandle handle, uint32_t* state, uint32_t* detail);
TQAPI_EXPORT tTqResult BldrIsFlashLocked(tTqHandle handle, uint32_t* locked);

#undef TQ_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* TQAPI_API_TQAPI_H */
