#ifndef HEADER_QUINTARA_QUEUE
#define HEADER_QUINTARA_QUEUE

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>

#include <stdint.h>

namespace Quintara {

class QueueSortedBase;

// Links of an intrusive sorted queue; both null while the entry is not queued.
class QueueSortedEntry : public INonCopyable
{
    friend class QueueSortedBase;
public:
    QueueSortedEntry() : iNext(nullptr), iPrev(nullptr) {}
private:
    QueueSortedEntry* Next() const;
    QueueSortedEntry* Prev() const;
    void LinkBefore(QueueSortedEntry& aNext);
    void Unlink();
    bool IsLinked() const { return iNext != nullptr; }
private:
    QueueSortedEntry* iNext;
    QueueSortedEntry* iPrev;
};

class QueueSortedEntryTimer : public QueueSortedEntry
{
public:
    QueueSortedEntryTimer() : iTime(0) {}
    uint32_t Time() const { return iTime; }
    void SetTime(uint32_t aTime) { iTime = aTime; }
private:
    uint32_t iTime; // ms
};

// Mutex-protected ordered intrusive list. A new entry goes ahead of entries that compare
// equal. HeadChanged runs with the queue's lock ("QSBM") held.
class QueueSortedBase : public INonCopyable
{
public:
    QueueSortedBase();
    virtual ~QueueSortedBase();
    void Add(QueueSortedEntry& aEntry);
    // An entry that is not queued is ignored.
    void Remove(QueueSortedEntry& aEntry);
    QueueSortedEntry& RemoveHead();
    bool IsEnd(const QueueSortedEntry& aEntry) const { return &aEntry == &iEnd; }
protected:
    // aNewHead is the end marker when the queue became empty.
    virtual void HeadChanged(QueueSortedEntry& aNewHead) = 0;
    virtual int32_t Compare(QueueSortedEntry& aA, QueueSortedEntry& aB) = 0;
private:
    QueueSortedEntry* First() const { return iHead.iNext; }
private:
    Mutex iMutex;
    QueueSortedEntry iHead;
    QueueSortedEntry iEnd;
};

template <class T>
class QueueSorted : public QueueSortedBase
{
public:
    void Add(T& aEntry) { QueueSortedBase::Add(aEntry); }
    void Remove(T& aEntry) { QueueSortedBase::Remove(aEntry); }
protected:
    static T& Entry(QueueSortedEntry& aEntry) { return static_cast<T&>(aEntry); }
};

class Queue;

// An element of an intrusive queue; it knows the queue it is in.
class QueueElement : public INonCopyable
{
    friend class Queue;
public:
    QueueElement() : iNext(nullptr), iPrev(nullptr), iQueue(nullptr) {}
    virtual ~QueueElement() {}
    Queue* Owner() const { return iQueue; }
private:
    QueueElement* iNext;
    QueueElement* iPrev;
    Queue* iQueue;
};

// Intrusive doubly linked queue without a lock.
class Queue : public INonCopyable
{
public:
    Queue();
    // Elements still queued are detached, not deleted.
    ~Queue();
    // The element must not be in a queue.
    void PushHead(QueueElement& aElement);
    // Moves the element from whatever queue holds it (or none) to the head of aTo.
    static void MoveToHead(QueueElement& aElement, Queue& aTo);
    // Raises QueueEmpty when this queue is empty.
    QueueElement& MoveHeadTo(Queue& aTo);
    // Appends every element of this queue, in order, to the tail of aTo.
    void AppendAllTo(Queue& aTo);
    QueueElement* Head() const { return iHead; }
    uint32_t Count() const { return iCount; }
    void DeleteAll();
private:
    void Unlink(QueueElement& aElement);
private:
    QueueElement* iHead;
    QueueElement* iTail;
    uint32_t iCount;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_QUEUE
