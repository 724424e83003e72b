#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_ASYNCC
#define HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_ASYNCC

/* C API of asynchronous operations: the details of an invocation or a description
 * fetch, as the handle passed to a completion or to the begin, end and error handlers. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

/* Receives one key and its value; both texts are valid only during the call. */
typedef void (*KelvoCallbackAsyncOutput)(const char* aKey, const char* aValue);

/* Calls aCallback once per key and value of the operation, in order and on the
 * caller's thread; for an invocation: "SequenceNumber", "Service", "Action", one
 * "InputArg" per input, then the error's "ErrorLevel", "ErrorCode" and
 * "ErrorDescription", or one "OutputArg" per output once it completed without error.
 * Call it while the handle is valid (inside the callback that received it). With a
 * null callback nothing happens; a null handle is reported and ignored. */
KELVO_C_API void KelvoAsyncOutput(KelvoHandleAsync aAsync, KelvoCallbackAsyncOutput aCallback);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_ASYNCC */
