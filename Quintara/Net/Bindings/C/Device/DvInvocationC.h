#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVINVOCATIONC
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVINVOCATIONC

/* C API of one action invocation, as an action callback of a provider receives it
 * (DvProviderAddAction). The handle is valid only during that callback.
 *
 * Order of calls: DvInvocationReadStart, the reads, DvInvocationReadEnd; then
 * either DvInvocationReportError, or DvInvocationWriteStart, the writes (a string
 * or binary output as Start, any number of appends, End) and DvInvocationWriteEnd.
 *
 * Inputs are only parsed by the transport, never checked against the ranges, steps
 * or allowed values of their parameters: the handler checks what it relies on and
 * reports an error (DvInvocationReportError) for a value it does not accept.
 *
 * A read returns -1 when the argument is missing or malformed: the error response
 * has been sent already. A write returns -1 when the client has gone. After -1 the
 * handler returns without further calls. Memory handed out comes from malloc and
 * is released with KelvoFree. Misuse (a null handle) is reported as an unhandled
 * exception and the function returns -1. */

#include <Quintara/Export.h>

#include <stdint.h>

typedef void* DvInvocationC;

/* The invocation queries that generated C providers hand to their callbacks: each
 * function takes the pointer given with the table. */
typedef struct IDvInvocationC
{
    uint32_t (*Version)(void* aPtr);
    /* IPv4 address of the interface the request came in on; 0 in process. */
    uint32_t (*Adapter)(void* aPtr);
    /* Null when the transport has none. */
    const char* (*ResourceUriPrefix)(void* aPtr);
} IDvInvocationC;

/* The service version the client asked for. */
KELVO_C_API void DvInvocationGetVersion(DvInvocationC aInvocation, uint32_t* aVersion);
/* IPv4 address (network byte order) of the interface the request came in on; 0 in process. */
KELVO_C_API void DvInvocationGetAdapter(DvInvocationC aInvocation, uint32_t* aAdapter);
/* The URI prefix of the device's resources on that interface, owned by the
 * invocation; null and 0 when the transport has none. */
KELVO_C_API void DvInvocationGetResourceUriPrefix(DvInvocationC aInvocation, const char** aPrefix, uint32_t* aLen);
/* The client's IPv4 address (network byte order) and port; 0 and 0 in process. */
KELVO_C_API void DvInvocationGetClientEndpoint(DvInvocationC aInvocation, uint32_t* aAddress, uint32_t* aPort);

KELVO_C_API int32_t DvInvocationReadStart(DvInvocationC aInvocation);
KELVO_C_API int32_t DvInvocationReadInt(DvInvocationC aInvocation, const char* aName, int32_t* aValue);
KELVO_C_API int32_t DvInvocationReadUint(DvInvocationC aInvocation, const char* aName, uint32_t* aValue);
/* The value is 1 or 0. */
KELVO_C_API int32_t DvInvocationReadBool(DvInvocationC aInvocation, const char* aName, uint32_t* aValue);
/* A new NUL-terminated copy; an empty value gives an empty string. */
KELVO_C_API int32_t DvInvocationReadString(DvInvocationC aInvocation, const char* aName, char** aValue);
/* A new NUL-terminated copy and its length; an empty value gives null and 0. */
KELVO_C_API int32_t DvInvocationReadStringAsBuffer(DvInvocationC aInvocation, const char* aName, char** aData,
                                                   uint32_t* aLen);
/* A new copy of the bytes and their count; an empty value gives null and 0. */
KELVO_C_API int32_t DvInvocationReadBinary(DvInvocationC aInvocation, const char* aName, uint8_t** aData,
                                           uint32_t* aLen);
KELVO_C_API int32_t DvInvocationReadEnd(DvInvocationC aInvocation);

/* Sends an error response instead of the outputs: 0 once it is written, -1 when
 * the client has gone. A null description is taken as empty. */
KELVO_C_API int32_t DvInvocationReportError(DvInvocationC aInvocation, uint32_t aCode, const char* aDescription);

KELVO_C_API int32_t DvInvocationWriteStart(DvInvocationC aInvocation);
KELVO_C_API int32_t DvInvocationWriteInt(DvInvocationC aInvocation, const char* aName, int32_t aValue);
KELVO_C_API int32_t DvInvocationWriteUint(DvInvocationC aInvocation, const char* aName, uint32_t aValue);
/* Any non-zero value is true. */
KELVO_C_API int32_t DvInvocationWriteBool(DvInvocationC aInvocation, const char* aName, uint32_t aValue);
KELVO_C_API int32_t DvInvocationWriteStringStart(DvInvocationC aInvocation, const char* aName);
/* Appends the NUL-terminated text. */
KELVO_C_API int32_t DvInvocationWriteString(DvInvocationC aInvocation, const char* aValue);
/* Appends exactly aLen bytes; no terminator needed. */
KELVO_C_API int32_t DvInvocationWriteStringAsBuffer(DvInvocationC aInvocation, const char* aData, uint32_t aLen);
KELVO_C_API int32_t DvInvocationWriteStringEnd(DvInvocationC aInvocation, const char* aName);
KELVO_C_API int32_t DvInvocationWriteBinaryStart(DvInvocationC aInvocation, const char* aName);
KELVO_C_API int32_t DvInvocationWriteBinary(DvInvocationC aInvocation, const uint8_t* aData, uint32_t aLen);
KELVO_C_API int32_t DvInvocationWriteBinaryEnd(DvInvocationC aInvocation, const char* aName);
KELVO_C_API int32_t DvInvocationWriteEnd(DvInvocationC aInvocation);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVINVOCATIONC */
