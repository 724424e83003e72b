/*
 * Implements two intrusive doubly linked lists, whose links live in the entries, so that queueing
 * allocates nothing. The sorted list runs between two marker entries, iHead and iEnd, which gives
 * a queued entry a neighbour on both sides; adding and removing take iMutex and report a new first
 * entry through HeadChanged. The unsorted Queue ends in null pointers, keeps a count and writes
 * its address into its elements, so an element can be unlinked from whichever queue holds it.
 */
#include <Quintara/Queue.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>

using namespace Quintara;

// QueueSortedEntry

QueueSortedEntry* QueueSortedEntry::Next() const
{
    ASSERT(iNext != nullptr);
    return iNext;
}

QueueSortedEntry* QueueSortedEntry::Prev() const
{
    ASSERT(iPrev != nullptr);
    return iPrev;
}

void QueueSortedEntry::LinkBefore(QueueSortedEntry& aNext)
{
    ASSERT(iNext == nullptr && iPrev == nullptr);
    QueueSortedEntry* prev = aNext.Prev();
    iNext = &aNext;
    iPrev = prev;
    prev->iNext = this;
    aNext.iPrev = this;
}

void QueueSortedEntry::Unlink()
{
    ASSERT(iNext != nullptr && iPrev != nullptr);
    iPrev->iNext = iNext;
    iNext->iPrev = iPrev;
    iNext = nullptr;
    iPrev = nullptr;
}

// QueueSortedBase

QueueSortedBase::QueueSortedBase()
    : iMutex("QSBM")
{
    iHead.iNext = &iEnd;
    iEnd.iPrev = &iHead;
}

QueueSortedBase::~QueueSortedBase()
{
    // Entries still queued are detached, so that their own Remove later finds them unlinked.
    AutoMutex _(iMutex);
    // HeadChanged is not called here: the derived part that implements it is already destroyed.
    QueueSortedEntry* entry = First();
    while (entry != &iEnd) {
        QueueSortedEntry* next = entry->iNext;
        entry->iNext = nullptr;
        entry->iPrev = nullptr;
        entry = next;
    }
    iHead.iNext = &iEnd;
    iEnd.iPrev = &iHead;
}

void QueueSortedBase::Add(QueueSortedEntry& aEntry)
{
    AutoMutex _(iMutex);
    ASSERT(!aEntry.IsLinked());
    QueueSortedEntry* at = First();
    // Stops at the first entry that does not compare lower than the new one. With times 10, 20, 20
    // and a Compare by time, a new 20 goes in right after the 10.
    while (at != &iEnd && Compare(aEntry, *at) > 0) {
        at = at->Next();
    }
    aEntry.LinkBefore(*at);
    if (First() == &aEntry) {
        HeadChanged(aEntry);
    }
}

void QueueSortedBase::Remove(QueueSortedEntry& aEntry)
{
    AutoMutex _(iMutex);
    if (!aEntry.IsLinked()) {
        return;
    }
    const bool wasHead = (First() == &aEntry);
    aEntry.Unlink();
    if (wasHead) {
        HeadChanged(*First());
    }
}

QueueSortedEntry& QueueSortedBase::RemoveHead()
{
    AutoMutex _(iMutex);
    QueueSortedEntry* head = First();
    ASSERT(head != &iEnd);
    head->Unlink();
    // Taking the last entry does not call HeadChanged, whereas Remove reports the end marker in
    // that case.
    if (First() != &iEnd) {
        HeadChanged(*First());
    }
    return *head;
}

// Queue

Queue::Queue()
    : iHead(nullptr)
    , iTail(nullptr)
    , iCount(0)
{
}

Queue::~Queue()
{
    while (iHead != nullptr) {
        Unlink(*iHead);
    }
}

void Queue::PushHead(QueueElement& aElement)
{
    ASSERT(aElement.iQueue == nullptr);
    aElement.iQueue = this;
    aElement.iPrev = nullptr;
    aElement.iNext = iHead;
    if (iHead != nullptr) {
        iHead->iPrev = &aElement;
    }
    else {
        iTail = &aElement;
    }
    iHead = &aElement;
    iCount++;
}

void Queue::MoveToHead(QueueElement& aElement, Queue& aTo)
{
    // Unlinking first also makes this work when the element is already in aTo.
    if (aElement.iQueue != nullptr) {
        aElement.iQueue->Unlink(aElement);
    }
    aTo.PushHead(aElement);
}

QueueElement& Queue::MoveHeadTo(Queue& aTo)
{
    if (iHead == nullptr) {
        THROW(QueueEmpty);
    }
    QueueElement& element = *iHead;
    Unlink(element);
    aTo.PushHead(element);
    return element;
}

void Queue::AppendAllTo(Queue& aTo)
{
    // Appending a queue to itself would link its tail to its head and then clear it.
    if (&aTo == this || iHead == nullptr) {
        return;
    }
    for (QueueElement* e = iHead; e != nullptr; e = e->iNext) {
        e->iQueue = &aTo;
    }
    if (aTo.iTail == nullptr) {
        aTo.iHead = iHead;
    }
    else {
        aTo.iTail->iNext = iHead;
        iHead->iPrev = aTo.iTail;
    }
    aTo.iTail = iTail;
    aTo.iCount += iCount;
    iHead = nullptr;
    iTail = nullptr;
    iCount = 0;
}

void Queue::DeleteAll()
{
    while (iHead != nullptr) {
        QueueElement* element = iHead;
        // Unlinked before the delete, so iHead has moved on and no link points at freed memory.
        // The elements must come from new.
        Unlink(*element);
        delete element;
    }
}

void Queue::Unlink(QueueElement& aElement)
{
    ASSERT(aElement.iQueue == this);
    if (aElement.iPrev != nullptr) {
        aElement.iPrev->iNext = aElement.iNext;
    }
    else {
        iHead = aElement.iNext;
    }
    if (aElement.iNext != nullptr) {
        aElement.iNext->iPrev = aElement.iPrev;
    }
    else {
        iTail = aElement.iPrev;
    }
    aElement.iNext = nullptr;
    aElement.iPrev = nullptr;
    aElement.iQueue = nullptr;
    iCount--;
}
