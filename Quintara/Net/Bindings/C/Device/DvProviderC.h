#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVPROVIDERC
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVPROVIDERC

/* C API of providers: the application's implementation of one service of one
 * device. Create a provider on a disabled device, add its actions and properties
 * (the provider takes both over), give every property a value, then enable the
 * device. Each action callback receives the invocation handle (DvInvocationC.h),
 * valid during that call; its return value is not used. Action inputs reach the
 * callback as the transport parsed them, without range or allowed-value checks:
 * the callback checks what it relies on.
 *
 * The setters validate the value against the property's parameter: -1 for a value
 * it does not allow (nothing stored, *aChanged untouched); otherwise 0 with
 * *aChanged 1 when the value changed and was published, 0 when it equalled the
 * current one. Between DvProviderPropertiesLock and DvProviderPropertiesUnlock
 * changes are collected and published together at the unlock.
 *
 * Misuse (a null provider or property handle, a property of another kind) is
 * reported as an unhandled exception; the function then returns null or -1. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>

#include <stdint.h>

typedef void* DvProviderC;

typedef int32_t (*KelvoCallbackDvInvocation)(void* aPtr, DvInvocationC aInvocation);

/* Adds a new service of that type to the device, which must be disabled; null
 * after a reported failure. */
KELVO_C_API DvProviderC DvProviderCreate(DvDeviceC aDevice, const char* aDomain, const char* aType,
                                         uint32_t aVersion);
/* Refuses further invocations and waits for running ones to end; null is ignored.
 * Called from one of the provider's own action callbacks it would wait for itself:
 * it logs, leaves the provider as it is and returns. */
KELVO_C_API void DvProviderDestroy(DvProviderC aProvider);
/* The provider takes the action over; aCallback(aPtr, invocation) handles it. */
KELVO_C_API void DvProviderAddAction(DvProviderC aProvider, ServiceAction aAction,
                                     KelvoCallbackDvInvocation aCallback, void* aPtr);
KELVO_C_API void DvProviderPropertiesLock(DvProviderC aProvider);
KELVO_C_API void DvProviderPropertiesUnlock(DvProviderC aProvider);
/* The provider takes the property (a ServicePropertyCreate...Dv one) over. */
KELVO_C_API void DvProviderAddProperty(DvProviderC aProvider, ServiceProperty aProperty);

KELVO_C_API int32_t DvProviderSetPropertyInt(DvProviderC aProvider, ServiceProperty aProperty, int32_t aValue,
                                             uint32_t* aChanged);
KELVO_C_API int32_t DvProviderSetPropertyUint(DvProviderC aProvider, ServiceProperty aProperty, uint32_t aValue,
                                              uint32_t* aChanged);
/* Any non-zero value is true. */
KELVO_C_API int32_t DvProviderSetPropertyBool(DvProviderC aProvider, ServiceProperty aProperty, uint32_t aValue,
                                              uint32_t* aChanged);
/* aValue NUL-terminated. */
KELVO_C_API int32_t DvProviderSetPropertyString(DvProviderC aProvider, ServiceProperty aProperty,
                                                const char* aValue, uint32_t* aChanged);
/* Exactly aLen bytes; aLen 0 sets the empty value (aData may then be null). */
KELVO_C_API int32_t DvProviderSetPropertyBinary(DvProviderC aProvider, ServiceProperty aProperty,
                                                const uint8_t* aData, uint32_t aLen, uint32_t* aChanged);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVPROVIDERC */
