#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPSERVICEC
#define HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPSERVICEC

/* C API of control-point services, invocations and action arguments.
 *
 * A typical asynchronous call: CpServiceInvocation; for each input parameter of the
 * action, in order, an ActionArgumentCreate...Input passed to CpInvocationAddInput;
 * for each output parameter, in order, an ActionArgumentCreate...Output passed to
 * CpInvocationAddOutput; then CpServiceInvokeAction. The completion callback runs on
 * a library thread with the invocation handle (also a KelvoHandleAsync for
 * KelvoAsyncOutput); inside it call CpInvocationError and, when that returns 0, the
 * CpInvocationOutput... functions. The invocation and its arguments are reused as
 * soon as the callback returns.
 *
 * Texts and bytes handed over in new memory are released with KelvoFree.
 *
 * Misuse (a null handle, an output index past the outputs or of another kind, an
 * input value its parameter refuses) is reported as an unhandled exception and the
 * function returns null or 0. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>

#include <stdint.h>

/* A control-point device, as handed out by the device lists. */
typedef void* CpDeviceC;
typedef void* CpService;
/* The same pointer is the KelvoHandleAsync passed to the completion callback. */
typedef void* CpInvocationC;
typedef void* ActionArgument;

/* A service of the device, of the version the device offers. */
KELVO_C_API CpService CpServiceCreate(const char* aDomain, const char* aName, uint32_t aVersion, CpDeviceC aDevice);
/* Interrupts the service's invocations and waits until each has completed; null is
 * ignored. Called from a completion callback (of any service) it returns at once: the
 * service's outstanding invocations complete without calling their callbacks, and the
 * service goes when the last of them has. */
KELVO_C_API void CpServiceDestroy(CpService aService);
/* A free invocation of the action, blocking while none is free. aCallback(aPtr,
 * invocation) runs once when the call ends; it may be null. Null when the service is
 * being destroyed or the control point closes. */
KELVO_C_API CpInvocationC CpServiceInvocation(CpService aService, ServiceAction aAction, KelvoCallbackAsync aCallback,
                                              void* aPtr);
/* Queues the invocation to the service's device. */
KELVO_C_API void CpServiceInvokeAction(CpService aService, CpInvocationC aInvocation);

/* The invocation takes the argument over. */
KELVO_C_API void CpInvocationAddInput(CpInvocationC aInvocation, ActionArgument aArgument);
KELVO_C_API void CpInvocationAddOutput(CpInvocationC aInvocation, ActionArgument aArgument);
/* 1 with the error's code and description (owned by the invocation) when the call
 * failed; otherwise 0, code 0 and a null description. Errors of different levels may
 * share a code: the level is the "ErrorLevel" of KelvoAsyncOutput. */
KELVO_C_API uint32_t CpInvocationError(CpInvocationC aInvocation, uint32_t* aCode, const char** aDescription);
/* The value of the output at aIndex (in the order the outputs were added), which must
 * be of the kind read. */
KELVO_C_API int32_t CpInvocationOutputInt(CpInvocationC aInvocation, uint32_t aIndex);
KELVO_C_API uint32_t CpInvocationOutputUint(CpInvocationC aInvocation, uint32_t aIndex);
/* 1 or 0. */
KELVO_C_API uint32_t CpInvocationOutputBool(CpInvocationC aInvocation, uint32_t aIndex);
/* Strings and bytes are moved out: a second call yields nothing. The string in new
 * memory, NUL-terminated; null when it is empty or was moved out. */
KELVO_C_API char* CpInvocationOutputString(CpInvocationC aInvocation, uint32_t aIndex);
/* The string in new memory (NUL-terminated) and its length; null and 0 when it is
 * empty or was moved out. */
KELVO_C_API void CpInvocationGetOutputString(CpInvocationC aInvocation, uint32_t aIndex, char** aData,
                                             uint32_t* aLength);
/* The bytes in new memory and their count; null and 0 when there are none. */
KELVO_C_API void CpInvocationGetOutputBinary(CpInvocationC aInvocation, uint32_t aIndex, char** aData,
                                             uint32_t* aLength);

/* Arguments, owned by the caller until added to an invocation, which deletes them.
 * An input value is validated against the parameter and copied. */
KELVO_C_API ActionArgument ActionArgumentCreateIntInput(ServiceParameter aParameter, int32_t aValue);
KELVO_C_API ActionArgument ActionArgumentCreateIntOutput(ServiceParameter aParameter);
KELVO_C_API ActionArgument ActionArgumentCreateUintInput(ServiceParameter aParameter, uint32_t aValue);
KELVO_C_API ActionArgument ActionArgumentCreateUintOutput(ServiceParameter aParameter);
/* Any non-zero value is true. */
KELVO_C_API ActionArgument ActionArgumentCreateBoolInput(ServiceParameter aParameter, uint32_t aValue);
KELVO_C_API ActionArgument ActionArgumentCreateBoolOutput(ServiceParameter aParameter);
/* NUL-terminated; null is taken as empty. */
KELVO_C_API ActionArgument ActionArgumentCreateStringInput(ServiceParameter aParameter, const char* aValue);
KELVO_C_API ActionArgument ActionArgumentCreateStringOutput(ServiceParameter aParameter);
KELVO_C_API ActionArgument ActionArgumentCreateBinaryInput(ServiceParameter aParameter, const uint8_t* aData,
                                                           uint32_t aLength);
KELVO_C_API ActionArgument ActionArgumentCreateBinaryOutput(ServiceParameter aParameter);

/* The argument's value; it must be of the kind read. Strings and bytes are moved out
 * as by the CpInvocationOutput... functions. */
KELVO_C_API int32_t ActionArgumentValueInt(ActionArgument aArgument);
KELVO_C_API uint32_t ActionArgumentValueUint(ActionArgument aArgument);
/* 1 or 0. */
KELVO_C_API uint32_t ActionArgumentValueBool(ActionArgument aArgument);
KELVO_C_API char* ActionArgumentValueString(ActionArgument aArgument);
KELVO_C_API void ActionArgumentGetValueString(ActionArgument aArgument, char** aData, uint32_t* aLength);
KELVO_C_API void ActionArgumentGetValueBinary(ActionArgument aArgument, char** aData, uint32_t* aLength);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPSERVICEC */
