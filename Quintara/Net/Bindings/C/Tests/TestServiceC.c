#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The service model through its C API alone: parameters, both kinds of
 * property, actions and the ownership rules between them. Memory the library
 * returns is released with free(), which is what KelvoFree is. Exit code 0 when
 * every check holds. Misuse cases print their unhandled-exception report to
 * standard error; that output is expected. */

static void OnChanged(void* aPtr)
{
    (*(int*)aPtr)++;
}

static void TestIntAndUintProperties(void)
{
    int changes = 0;
    ServiceProperty pInt = ServicePropertyCreateIntCp("Volume", OnChanged, &changes);
    ServiceProperty pUint = ServicePropertyCreateUintCp("Count", OnChanged, &changes);
    int32_t iv = 77;
    uint32_t uv = 77;
    CHECK(pInt != NULL && pUint != NULL);

    /* No value yet: -1 and the out-values untouched. */
    CHECK(ServicePropertyValueInt(pInt, &iv) == -1);
    CHECK(iv == 77);
    CHECK(ServicePropertyValueUint(pUint, &uv) == -1);
    CHECK(uv == 77);

    CHECK(ServicePropertySetValueInt(pInt, 0) == 1);
    CHECK(ServicePropertySetValueInt(pInt, 0) == 0);
    CHECK(ServicePropertySetValueInt(pInt, INT32_MIN) == 1);
    CHECK(ServicePropertyValueInt(pInt, &iv) == 0);
    CHECK(iv == INT32_MIN);

    CHECK(ServicePropertySetValueUint(pUint, 0xffffffffu) == 1);
    CHECK(ServicePropertySetValueUint(pUint, 0xffffffffu) == 0);
    CHECK(ServicePropertyValueUint(pUint, &uv) == 0);
    CHECK(uv == 0xffffffffu);

    /* Setting a value is not an event: the changed callback stays silent. */
    CHECK(changes == 0);
    ServicePropertyDestroy(pInt);
    ServicePropertyDestroy(pUint);
}

static void TestBoolProperty(void)
{
    ServiceProperty p = ServicePropertyCreateBoolCp("Mute", NULL, NULL);
    uint32_t v = 5;
    CHECK(p != NULL);
    CHECK(ServicePropertyValueBool(p, &v) == -1);
    CHECK(v == 5);
    CHECK(ServicePropertySetValueBool(p, 2) == 1);
    CHECK(ServicePropertyValueBool(p, &v) == 0);
    CHECK(v == 1);
    CHECK(ServicePropertySetValueBool(p, 1) == 0);
    CHECK(ServicePropertySetValueBool(p, 0) == 1);
    CHECK(ServicePropertyValueBool(p, &v) == 0);
    CHECK(v == 0);
    ServicePropertyDestroy(p);
}

static void TestStringProperty(void)
{
    ServiceProperty p = ServicePropertyCreateStringCp("Name", NULL, NULL);
    const char* data = "untouched";
    uint32_t len = 99;
    char* str;
    CHECK(p != NULL);

    CHECK(ServicePropertyValueString(p) == NULL);
    CHECK(ServicePropertyGetValueString(p, &data, &len) == -1);
    CHECK(strcmp(data, "untouched") == 0 && len == 99);

    /* An empty first value is a value. */
    CHECK(ServicePropertySetValueString(p, "") == 1);
    CHECK(ServicePropertyGetValueString(p, &data, &len) == 0);
    CHECK(data == NULL && len == 0);
    str = ServicePropertyValueString(p);
    CHECK(str != NULL && str[0] == '\0');
    free(str);
    CHECK(ServicePropertySetValueString(p, "") == 0);

    /* Exactly len bytes, the source needs no terminator. */
    {
        const char unterminated[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
        CHECK(ServicePropertySetValueStringAsBuffer(p, unterminated, 3) == 1);
        CHECK(ServicePropertySetValueStringAsBuffer(p, unterminated, 3) == 0);
    }
    CHECK(ServicePropertyGetValueString(p, &data, &len) == 0);
    CHECK(data != NULL && len == 3 && memcmp(data, "abc", 4) == 0);
    free((void*)data);
    str = ServicePropertyValueString(p);
    CHECK(str != NULL && strcmp(str, "abc") == 0);
    free(str);

    CHECK(ServicePropertySetValueString(p, "abc") == 0);
    CHECK(ServicePropertySetValueString(p, "abcd") == 1);
    str = ServicePropertyValueString(p);
    CHECK(str != NULL && strcmp(str, "abcd") == 0);
    free(str);
    ServicePropertyDestroy(p);
}

static void TestBinaryProperty(void)
{
    ServiceProperty p = ServicePropertyCreateBinaryCp("Blob", NULL, NULL);
    const uint8_t bytes[4] = {0x00, 0xff, 0x00, 0x7f};
    const uint8_t* data = bytes;
    uint32_t len = 99;
    CHECK(p != NULL);
    CHECK(ServicePropertyGetValueBinary(p, &data, &len) == -1);
    CHECK(data == bytes && len == 99);

    /* An empty block is still a block the caller can free. */
    CHECK(ServicePropertySetValueBinary(p, NULL, 0) == 1);
    CHECK(ServicePropertyGetValueBinary(p, &data, &len) == 0);
    CHECK(data != NULL && len == 0);
    free((void*)data);

    CHECK(ServicePropertySetValueBinary(p, bytes, 4) == 1);
    CHECK(ServicePropertySetValueBinary(p, bytes, 4) == 0);
    CHECK(ServicePropertySetValueBinary(p, bytes, 3) == 1);
    CHECK(ServicePropertyGetValueBinary(p, &data, &len) == 0);
    CHECK(data != NULL && data != bytes && len == 3 && memcmp(data, bytes, 3) == 0);
    free((void*)data);
    ServicePropertyDestroy(p);
}

/* Device-side properties take their parameter over; ServicePropertyDestroy
 * deletes both. Values are stored unvalidated. */
static void TestDeviceProperties(void)
{
    char* allowed[] = {"Stop", "Play"};
    ServiceProperty pInt = ServicePropertyCreateIntDv(ServiceParameterCreateInt("Volume", 0, 10, 2));
    ServiceProperty pUint = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Count", 10, 20, 5));
    ServiceProperty pBool = ServicePropertyCreateBoolDv(ServiceParameterCreateBool("Mute"));
    ServiceProperty pString = ServicePropertyCreateStringDv(ServiceParameterCreateString("State", allowed, 2));
    ServiceProperty pBinary = ServicePropertyCreateBinaryDv(ServiceParameterCreateBinary("Blob"));
    int32_t iv = 0;
    uint32_t uv = 0;
    char* str;
    CHECK(pInt != NULL && pUint != NULL && pBool != NULL && pString != NULL && pBinary != NULL);

    CHECK(ServicePropertySetValueInt(pInt, 11) == 1);
    CHECK(ServicePropertyValueInt(pInt, &iv) == 0 && iv == 11);
    CHECK(ServicePropertySetValueUint(pUint, 12) == 1);
    CHECK(ServicePropertyValueUint(pUint, &uv) == 0 && uv == 12);
    CHECK(ServicePropertySetValueBool(pBool, 1) == 1);
    CHECK(ServicePropertySetValueString(pString, "Pause") == 1);
    str = ServicePropertyValueString(pString);
    CHECK(str != NULL && strcmp(str, "Pause") == 0);
    free(str);
    CHECK(ServicePropertySetValueBinary(pBinary, (const uint8_t*)"xy", 2) == 1);

    ServicePropertyDestroy(pInt);
    ServicePropertyDestroy(pUint);
    ServicePropertyDestroy(pBool);
    ServicePropertyDestroy(pString);
    ServicePropertyDestroy(pBinary);
    ServicePropertyDestroy(NULL);
}

static void TestParameters(void)
{
    ServiceAction action = ServiceActionCreate("Everything");
    ServiceProperty related = ServicePropertyCreateUintCp("A_ARG_TYPE_InstanceID", NULL, NULL);
    ServiceParameter full = ServiceParameterCreateInt("Full", INT32_MIN, INT32_MAX, 1);
    ServiceParameter wide = ServiceParameterCreateInt("Wide", INT32_MIN, INT32_MAX, 5);
    ServiceParameter fullUint = ServiceParameterCreateUint("FullUint", 0, 0xffffffffu, 1);
    /* count 0: the array is not read. */
    ServiceParameter anyString = ServiceParameterCreateString("Any", (char**)(uintptr_t)1, 0);
    ServiceParameter rel = ServiceParameterCreateRelated("InstanceID", related);
    CHECK(action != NULL && related != NULL);
    CHECK(full != NULL && wide != NULL && fullUint != NULL && anyString != NULL && rel != NULL);
    ServiceActionAddInputParameter(action, full);
    ServiceActionAddInputParameter(action, wide);
    ServiceActionAddInputParameter(action, rel);
    ServiceActionAddOutputParameter(action, fullUint);
    ServiceActionAddOutputParameter(action, anyString);
    ServiceActionAddOutputParameter(action, ServiceParameterCreateBool("B"));
    ServiceActionAddOutputParameter(action, ServiceParameterCreateBinary("X"));
    /* The action deletes its parameters; a related one leaves its property alone. */
    ServiceActionDestroy(action);
    ServicePropertyDestroy(related);

    /* Refused constructions report and give null rather than trapping. */
    CHECK(ServiceParameterCreateInt("Step0", 0, 10, 0) == NULL);
    CHECK(ServiceParameterCreateInt("StepMinus1", INT32_MIN, INT32_MAX, -1) == NULL);
    CHECK(ServiceParameterCreateInt("Reversed", 5, 4, 1) == NULL);
    CHECK(ServiceParameterCreateInt("NotMultiple", 0, 10, 3) == NULL);
    CHECK(ServiceParameterCreateUint("Step0", 0, 0xffffffffu, 0) == NULL);
    CHECK(ServiceParameterCreateUint("Reversed", 20, 10, 1) == NULL);
    CHECK(ServiceParameterCreateRelated("NoProperty", NULL) == NULL);
}

static void TestActions(void)
{
    ServiceAction action = ServiceActionCreate("Play");
    ServiceAction unnamed = ServiceActionCreate("");
    const char* data = NULL;
    uint32_t len = 0;
    const char* name;
    CHECK(action != NULL && unnamed != NULL);

    name = ServiceActionName(action);
    CHECK(name != NULL && strcmp(name, "Play") == 0);
    ServiceActionGetName(action, &data, &len);
    CHECK(data == name && len == 4);

    name = ServiceActionName(unnamed);
    CHECK(name != NULL && name[0] == '\0');
    data = "x";
    len = 7;
    ServiceActionGetName(unnamed, &data, &len);
    CHECK(data == NULL && len == 0);

    ServiceActionAddInputParameter(action, ServiceParameterCreateString("Speed", NULL, 0));
    ServiceActionAddOutputParameter(action, ServiceParameterCreateUint("Result", 0, 100, 1));
    ServiceActionDestroy(action);
    ServiceActionDestroy(unnamed);
    ServiceActionDestroy(NULL);
}

/* Misuse is reported and answered with the failure value, never a crash. */
static void TestMisuse(void)
{
    ServiceProperty str = ServicePropertyCreateStringCp("Name", NULL, NULL);
    int32_t iv = 3;
    CHECK(ServicePropertyValueInt(NULL, &iv) == -1);
    CHECK(ServicePropertySetValueInt(NULL, 1) == 0);
    CHECK(ServicePropertyValueString(NULL) == NULL);
    CHECK(ServicePropertyCreateIntDv(NULL) == NULL);
    /* A handle of another kind is refused, not reinterpreted. */
    CHECK(ServicePropertySetValueInt(str, 1) == 0);
    CHECK(ServicePropertyValueInt(str, &iv) == -1);
    CHECK(iv == 3);
    CHECK(ServiceActionName(NULL) == NULL);
    ServicePropertyDestroy(str);
}

int main(void)
{
    TestIntAndUintProperties();
    TestBoolProperty();
    TestStringProperty();
    TestBinaryProperty();
    TestDeviceProperties();
    TestParameters();
    TestActions();
    TestMisuse();
    if (gFailures == 0) {
        printf("all checks passed\n");
    }
    return CheckExitCode();
}
