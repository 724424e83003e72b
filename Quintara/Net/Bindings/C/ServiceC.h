#ifndef HEADER_QUINTARA_NET_BINDINGS_C_SERVICEC
#define HEADER_QUINTARA_NET_BINDINGS_C_SERVICEC

/* C API of the service model: parameters, properties and actions, for a proxy
 * (control point) or a provider (device) to take over.
 *
 * Ownership: a parameter is handed to an action or to a device-side property,
 * which then deletes it; it has no destroy function of its own. A property is
 * destroyed with ServicePropertyDestroy unless a proxy or provider took it; an
 * action with ServiceActionDestroy (its parameters go with it) unless a
 * provider took it. Memory returned as "new" is released with KelvoFree.
 *
 * No function lets an error unwind into the caller: a misuse such as a null
 * handle, or a parameter whose range is not a whole number of steps, is
 * reported as an unhandled exception and the function returns null, 0 or -1. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <stdint.h>

typedef void* ServiceParameter;
typedef void* ServiceProperty;
typedef void* ServiceAction;

/* The range must be a whole number of steps, the step at least 1. */
KELVO_C_API ServiceParameter ServiceParameterCreateInt(const char* aName, int32_t aMinValue, int32_t aMaxValue, int32_t aStep);
KELVO_C_API ServiceParameter ServiceParameterCreateUint(const char* aName, uint32_t aMinValue, uint32_t aMaxValue, uint32_t aStep);
KELVO_C_API ServiceParameter ServiceParameterCreateBool(const char* aName);
/* Copies the aCount allowed values (none null); with aCount 0 any string is
 * allowed and aAllowedValues is not read. */
KELVO_C_API ServiceParameter ServiceParameterCreateString(const char* aName, char** aAllowedValues, uint32_t aCount);
KELVO_C_API ServiceParameter ServiceParameterCreateBinary(const char* aName);
/* Does not own the property, which must outlive the parameter. */
KELVO_C_API ServiceParameter ServiceParameterCreateRelated(const char* aName, ServiceProperty aProperty);

/* Control-point properties: aCallback(aPtr) runs when an event changed the value. */
KELVO_C_API ServiceProperty ServicePropertyCreateIntCp(const char* aName, KelvoCallback aCallback, void* aPtr);
KELVO_C_API ServiceProperty ServicePropertyCreateUintCp(const char* aName, KelvoCallback aCallback, void* aPtr);
KELVO_C_API ServiceProperty ServicePropertyCreateBoolCp(const char* aName, KelvoCallback aCallback, void* aPtr);
KELVO_C_API ServiceProperty ServicePropertyCreateStringCp(const char* aName, KelvoCallback aCallback, void* aPtr);
KELVO_C_API ServiceProperty ServicePropertyCreateBinaryCp(const char* aName, KelvoCallback aCallback, void* aPtr);

/* Device-side properties: each takes the parameter over. */
KELVO_C_API ServiceProperty ServicePropertyCreateIntDv(ServiceParameter aParameter);
KELVO_C_API ServiceProperty ServicePropertyCreateUintDv(ServiceParameter aParameter);
KELVO_C_API ServiceProperty ServicePropertyCreateBoolDv(ServiceParameter aParameter);
KELVO_C_API ServiceProperty ServicePropertyCreateStringDv(ServiceParameter aParameter);
KELVO_C_API ServiceProperty ServicePropertyCreateBinaryDv(ServiceParameter aParameter);

/* Deletes the property and its parameter; null is ignored. */
KELVO_C_API void ServicePropertyDestroy(ServiceProperty aProperty);

/* 0 and the value; -1, with *aValue untouched, while the property has no value yet. */
KELVO_C_API int32_t ServicePropertyValueInt(ServiceProperty aProperty, int32_t* aValue);
KELVO_C_API int32_t ServicePropertyValueUint(ServiceProperty aProperty, uint32_t* aValue);
/* The value is 1 or 0. */
KELVO_C_API int32_t ServicePropertyValueBool(ServiceProperty aProperty, uint32_t* aValue);
/* A new NUL-terminated copy (an empty value gives an empty string); null while
 * the property has no value yet. */
KELVO_C_API char* ServicePropertyValueString(ServiceProperty aProperty);
/* 0 with a new NUL-terminated copy and its byte count, or null and 0 for an
 * empty value; -1, with the out-values untouched, while there is no value yet. */
KELVO_C_API int32_t ServicePropertyGetValueString(ServiceProperty aProperty, const char** aData, uint32_t* aLen);
/* 0 with a new copy of the bytes (not terminated; non-null also when empty) and
 * their count; -1, with the out-values untouched, while there is no value yet. */
KELVO_C_API int32_t ServicePropertyGetValueBinary(ServiceProperty aProperty, const uint8_t** aData, uint32_t* aLen);

/* Store a first or different value: 1 when stored, 0 when equal to the stored
 * one. They neither validate against the parameter nor publish the value. */
KELVO_C_API uint32_t ServicePropertySetValueInt(ServiceProperty aProperty, int32_t aValue);
KELVO_C_API uint32_t ServicePropertySetValueUint(ServiceProperty aProperty, uint32_t aValue);
/* Any non-zero value is true. */
KELVO_C_API uint32_t ServicePropertySetValueBool(ServiceProperty aProperty, uint32_t aValue);
KELVO_C_API uint32_t ServicePropertySetValueString(ServiceProperty aProperty, const char* aValue);
/* Exactly aLen bytes; no terminator needed. */
KELVO_C_API uint32_t ServicePropertySetValueStringAsBuffer(ServiceProperty aProperty, const char* aData, uint32_t aLen);
KELVO_C_API uint32_t ServicePropertySetValueBinary(ServiceProperty aProperty, const uint8_t* aData, uint32_t aLen);

KELVO_C_API ServiceAction ServiceActionCreate(const char* aName);
/* Deletes the action and all its parameters; null is ignored. */
KELVO_C_API void ServiceActionDestroy(ServiceAction aAction);
/* Append to the argument lists; the action takes the parameter over. */
KELVO_C_API void ServiceActionAddInputParameter(ServiceAction aAction, ServiceParameter aParameter);
KELVO_C_API void ServiceActionAddOutputParameter(ServiceAction aAction, ServiceParameter aParameter);
/* The action's own name, valid while the action lives: do not free it. */
KELVO_C_API const char* ServiceActionName(ServiceAction aAction);
/* The action's own name bytes and their count (null and 0 for an empty name): do not free them. */
KELVO_C_API void ServiceActionGetName(ServiceAction aAction, const char** aData, uint32_t* aLen);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_SERVICEC */
