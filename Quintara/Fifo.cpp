#include <Quintara/Fifo.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>

namespace Quintara {

// FifoBase

static uint32_t CheckedSlots(uint32_t aSlots)
{
    ASSERT(aSlots > 0);
    return aSlots;
}

FifoBase::FifoBase(uint32_t aSlots)
    : iSlots(CheckedSlots(aSlots))
    , iSlotsUsed(0)
    , iMutexWrite("FIMW")
    , iMutexRead("FIMR")
    , iMutexInterrupt("FIMI")
    , iSemaRead("FISR", 0)
    , iSemaWrite("FISW", aSlots)
    , iWriteIndex(0)
    , iReadIndex(0)
    , iInterruptPending(false)
    , iInterruptValue(false)
{
}

FifoBase::~FifoBase()
{
}

uint32_t FifoBase::SlotsFree() const
{
    AutoMutex _(iMutexWrite);
    return iSlots - iSlotsUsed;
}

uint32_t FifoBase::SlotsUsed() const
{
    AutoMutex _(iMutexWrite);
    return iSlotsUsed;
}

void FifoBase::ReadInterrupt(bool aInterrupt)
{
    AutoMutex _(iMutexInterrupt);
    if (!iInterruptPending) {
        iSemaRead.Signal();
        iInterruptPending = true;
    }
    iInterruptValue = aInterrupt;
}

uint32_t FifoBase::BeginWrite()
{
    iSemaWrite.Wait();
    iMutexWrite.Wait();
    const uint32_t index = iWriteIndex;
    iWriteIndex = (iWriteIndex + 1) % iSlots;
    return index;
}

void FifoBase::EndWrite()
{
    iSlotsUsed++;
    iMutexWrite.Signal();
    iSemaRead.Signal();
}

void FifoBase::CancelWrite()
{
    iWriteIndex = (iWriteIndex + iSlots - 1) % iSlots;
    iMutexWrite.Signal();
    iSemaWrite.Signal();
}

uint32_t FifoBase::BeginRead()
{
    for (;;) {
        iSemaRead.Wait();
        iMutexInterrupt.Wait();
        if (!iInterruptPending) {
            iMutexInterrupt.Signal();
            break;
        }
        iInterruptPending = false;
        if (iInterruptValue) {
            iInterruptValue = false;
            iMutexInterrupt.Signal();
            THROW(FifoReadError);
        }
        // The wake-up of a cancelled interrupt: wait again.
        iMutexInterrupt.Signal();
    }
    iMutexRead.Wait();
    const uint32_t index = iReadIndex;
    iReadIndex = (iReadIndex + 1) % iSlots;
    return index;
}

void FifoBase::EndRead()
{
    iMutexWrite.Wait();
    iSlotsUsed--;
    iMutexWrite.Signal();
    iMutexRead.Signal();
    iSemaWrite.Signal();
}

// FifoLiteBase

FifoLiteBase::FifoLiteBase(uint32_t aSlots)
    : iSlots(CheckedSlots(aSlots))
    , iSlotsUsed(0)
    , iWriteIndex(0)
    , iReadIndex(0)
{
}

uint32_t FifoLiteBase::WriteIndex()
{
    ASSERT(iSlotsUsed < iSlots);
    iSlotsUsed++;
    const uint32_t index = iWriteIndex;
    iWriteIndex = (iWriteIndex + 1) % iSlots;
    return index;
}

uint32_t FifoLiteBase::ReadIndex()
{
    if (iSlotsUsed == 0) {
        THROW(FifoReadError);
    }
    iSlotsUsed--;
    const uint32_t index = iReadIndex;
    iReadIndex = (iReadIndex + 1) % iSlots;
    return index;
}

} // namespace Quintara
