/* A C application built only from the installed headers and library. */
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/Device/DvServerUpnpC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/AsyncC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpProxyC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceDvC.h>

#include <stdio.h>

/* Takes the C API through one full life of a minimal library: create and set the parameters,
   initialise, use a service property, pass null handles to the destroy functions, close. A check
   that fails ends the program with its own exit code, which tells which step went wrong. The
   address of this counter is the user pointer given with OnMessage, which counts a message only
   when that same pointer comes back. */
static int gMessages = 0;

static void OnMessage(void* aPtr, const char* aMsg)
{
    (void)aMsg;
    if (aPtr == &gMessages) {
        gMessages++;
    }
}

int main(void)
{
    /* Without a callback nothing is read, not even the handle. */
    KelvoAsyncOutput(&gMessages, NULL);
    KelvoHandleInitParams params = KelvoInitParamsCreate();
    if (params == NULL) {
        return 1;
    }
    KelvoInitParamsSetLogOutput(params, OnMessage, &gMessages);
    KelvoInitParamsSetMsearchTime(params, 5);
    /* The 5 was set just above, but 3000 was not set here, so the second test pins the default
       connect timeout. */
    if (KelvoInitParamsMsearchTimeSecs(params) != 5 || KelvoInitParamsTcpConnectTimeoutMs(params) != 3000) {
        return 2;
    }
    if (KelvoLibraryInitialiseMinimal(params) != 0) {
        return 3;
    }
    {
        ServiceProperty volume = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Volume", 0, 100, 1));
        uint32_t value = 0;
        /* The two calls report differently: the set must return 1 and the read must return 0. The
           value 42 lies within the 0 to 100 range of the parameter. */
        if (ServicePropertySetValueUint(volume, 42) != 1 || ServicePropertyValueUint(volume, &value) != 0
            || value != 42) {
            return 4;
        }
        ServicePropertyDestroy(volume);
    }
    DvDeviceDestroy(NULL); /* ignored */
    DvProviderDestroy(NULL);
    DvServerUpnpDestroy(NULL); /* ignored */
    CpDeviceListDestroy(NULL); /* ignored */
    CpProxyDestroy(NULL);     /* ignored */
    CpServiceDestroy(NULL);   /* ignored */
    {
        /* Exported; not called, since no control point runs here. */
        CpDeviceC (*volatile createDv)(DvDeviceC) = CpDeviceDvCreate;
        /* The pointer is volatile so that the compiler cannot settle this test by itself and drop
           the reference to the function. */
        if (createDv == NULL) {
            return 9;
        }
    }
    /* The parameters stay alive until the library is closed, and are still the caller's to
       destroy. */
    KelvoLibraryClose();
    KelvoInitParamsDestroy(params);
    printf("C consumer ok\n");
    return 0;
}
