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

#undef TQ_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* TQAPI_API_TQAPI_H */
