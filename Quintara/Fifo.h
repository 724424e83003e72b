#ifndef HEADER_QUINTARA_FIFO
#define HEADER_QUINTARA_FIFO

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>

#include <stdint.h>
#include <utility>

namespace Quintara {

// Bookkeeping and locking of a bounded blocking queue. Writers are serialised by
// "FIMW", readers by "FIMR", so a writer and a reader can work on different slots
// at once; elements come out in the order their writers reserved slots.
class FifoBase : public INonCopyable
{
public:
    uint32_t Slots() const { return iSlots; }
    uint32_t SlotsFree() const;
    uint32_t SlotsUsed() const;
    // true makes the blocked reader (or the next one) raise FifoReadError once;
    // false cancels an interrupt that no reader has seen yet.
    void ReadInterrupt(bool aInterrupt);
protected:
    explicit FifoBase(uint32_t aSlots);
    ~FifoBase();
    uint32_t BeginWrite();
    void EndWrite();
    void CancelWrite();
    uint32_t BeginRead();
    void EndRead();
private:
    uint32_t iSlots;
    uint32_t iSlotsUsed;
    mutable Mutex iMutexWrite;
    Mutex iMutexRead;
    Mutex iMutexInterrupt;
    Semaphore iSemaRead;
    Semaphore iSemaWrite;
    uint32_t iWriteIndex;
    uint32_t iReadIndex;
    bool iInterruptPending;
    bool iInterruptValue;
};

template <class T>
class Fifo : public FifoBase
{
public:
    explicit Fifo(uint32_t aSlots);
    virtual ~Fifo();
    // Blocks while the fifo is full.
    void Write(T aEntry);
    // Blocks while the fifo is empty; raises FifoReadError when interrupted.
    T Read();
private:
    T* iEntries;
};

// The same index arithmetic without locks or blocking, for one thread.
class FifoLiteBase : public INonCopyable
{
public:
    uint32_t Slots() const { return iSlots; }
    uint32_t SlotsFree() const { return iSlots - iSlotsUsed; }
    uint32_t SlotsUsed() const { return iSlotsUsed; }
protected:
    explicit FifoLiteBase(uint32_t aSlots);
    // Asserts when full.
    uint32_t WriteIndex();
    // Raises FifoReadError when empty.
    uint32_t ReadIndex();
private:
    uint32_t iSlots;
    uint32_t iSlotsUsed;
    uint32_t iWriteIndex;
    uint32_t iReadIndex;
};

template <class T, uint32_t S>
class FifoLite : public FifoLiteBase
{
public:
    FifoLite() : FifoLiteBase(S) {}
    void Write(T aEntry) { iEntries[WriteIndex()] = std::move(aEntry); }
    T Read() { return std::move(iEntries[ReadIndex()]); }
private:
    T iEntries[S];
};

template <class T>
Fifo<T>::Fifo(uint32_t aSlots)
    : FifoBase(aSlots)
    , iEntries(new T[aSlots])
{
}

template <class T>
Fifo<T>::~Fifo()
{
    delete[] iEntries;
}

template <class T>
void Fifo<T>::Write(T aEntry)
{
    const uint32_t index = BeginWrite();
    try {
        iEntries[index] = std::move(aEntry);
    }
    catch (...) {
        CancelWrite();
        throw;
    }
    EndWrite();
}

template <class T>
T Fifo<T>::Read()
{
    const uint32_t index = BeginRead();
    T entry(std::move(iEntries[index]));
    EndRead();
    return entry;
}

} // namespace Quintara

#endif // HEADER_QUINTARA_FIFO
