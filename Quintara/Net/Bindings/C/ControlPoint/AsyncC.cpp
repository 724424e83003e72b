#include <Quintara/Net/Bindings/C/ControlPoint/AsyncC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/AsyncPrivate.h>

using namespace Quintara;
using namespace Quintara::Net;

void KelvoAsyncOutput(KelvoHandleAsync aAsync, KelvoCallbackAsyncOutput aCallback)
{
    CBoundary([&] {
        if (aCallback == nullptr) {
            return;
        }
        ASSERT(aAsync != nullptr);
        AsyncOutput output(aCallback);
        static_cast<IAsync*>(aAsync)->Output(output);
    });
}
