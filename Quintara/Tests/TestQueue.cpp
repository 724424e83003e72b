/*
 * Checks the sorted queue through IntQueue, whose head reports are recorded as names, and the
 * plain Queue through Element, by comparing addresses, owners and counts. Both kinds link the
 * caller's own objects, so an entry must stay alive until it is removed or the queue's destructor
 * has detached it. The fixture creates an environment before each test and deletes it after the
 * test's local queues are gone.
 */
#include <Quintara/Queue.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quintara;

namespace {

class QueueTest : public ::testing::Test
{
protected:
    void SetUp() override { iEnv = Env::CreateMinimal(FunctorMsg()); }
    void TearDown() override
    {
        delete iEnv;
        // The global must not keep pointing to the deleted environment when the next test starts.
        gEnv = nullptr;
    }
    Env* iEnv = nullptr;
};

class Item : public QueueSortedEntry
{
public:
    Item(int aKey, const char* aName) : iKey(aKey), iName(aName) {}
    int iKey;
    const char* iName;
};

// Orders by key and records every head change ("end" when the queue became empty).
class IntQueue : public QueueSorted<Item>
{
public:
    std::vector<std::string> iHeads;
    // Removes the entry as well as returning it, so repeated calls walk through the queue.
    Item& Head() { return Entry(RemoveHead()); }
private:
    void HeadChanged(QueueSortedEntry& aNewHead) override
    {
        // The end marker is not an Item, so IsEnd has to be asked before Entry reads a name.
        iHeads.push_back(IsEnd(aNewHead) ? "end" : Entry(aNewHead).iName);
    }
    int32_t Compare(QueueSortedEntry& aA, QueueSortedEntry& aB) override
    {
        // Keys 1 and 5 give -4, which places the smaller key nearer the head; 0 marks equal keys.
        return Entry(aA).iKey - Entry(aB).iKey;
    }
};

// Empties the queue as it goes; aCount must not exceed the entries held, as RemoveHead asserts on
// an empty queue.
std::string Drain(IntQueue& aQueue, uint32_t aCount)
{
    std::string order;
    for (uint32_t i = 0; i < aCount; i++) {
        order += aQueue.Head().iName;
    }
    return order;
}

TEST_F(QueueTest, SortedOrderPutsNewEntryAheadOfEqualOnes)
{
    IntQueue queue;
    Item a(5, "a"), b(1, "b"), c(5, "c"), d(9, "d"), e(1, "e");
    for (Item* item : {&a, &b, &c, &d, &e}) {
        // The queue grows as b a, then b c a, b c a d and finally e b c a d: on equal keys c goes
        // ahead of a, and e ahead of b.
        queue.Add(*item);
    }
    EXPECT_EQ("ebcad", Drain(queue, 5));
}

TEST_F(QueueTest, HeadChangedOnlyWhenTheFirstEntryChanges)
{
    IntQueue queue;
    Item a(5, "a"), b(7, "b"), c(3, "c");
    queue.Add(a);
    queue.Add(b);   // behind the head: no report
    queue.Add(c);
    queue.Remove(b); // not the head: no report
    queue.Remove(c);
    // Remove reports "end" for the last entry, unlike RemoveHead, which stays silent.
    queue.Remove(a);
    EXPECT_EQ((std::vector<std::string>{"a", "c", "a", "end"}), queue.iHeads);
}

TEST_F(QueueTest, RemoveHeadReportsTheNewHeadOnlyWhileEntriesRemain)
{
    IntQueue queue;
    Item a(1, "a"), b(2, "b");
    queue.Add(a);
    queue.Add(b);
    // Drops the report made when a was added.
    queue.iHeads.clear();
    EXPECT_STREQ("a", queue.Head().iName);
    EXPECT_STREQ("b", queue.Head().iName);
    EXPECT_EQ((std::vector<std::string>{"b"}), queue.iHeads);
}

TEST_F(QueueTest, RemovingAnUnqueuedEntryIsIgnoredAndItCanBeAddedAgain)
{
    IntQueue queue;
    Item a(1, "a");
    queue.Remove(a);
    queue.Add(a);
    queue.Remove(a);
    queue.Remove(a);
    // Accepted because removal clears the entry's queued state.
    queue.Add(a);
    EXPECT_STREQ("a", queue.Head().iName);
}

TEST_F(QueueTest, MisuseAsserts)
{
    IntQueue queue;
    Item a(1, "a");
    try {
        queue.RemoveHead();
        FAIL() << "RemoveHead on an empty queue";
    }
    catch (AssertionFailed& e) {
        EXPECT_STREQ("Quintara/Queue", e.File());
    }
    queue.Add(a);
    try {
        queue.Add(a);
        FAIL() << "double Add";
    }
    catch (AssertionFailed& e) {
        EXPECT_STREQ("Quintara/Queue", e.File());
    }
    // The failed Add left the queue intact.
    EXPECT_STREQ("a", queue.Head().iName);
}

TEST_F(QueueTest, DestroyingAQueueDetachesItsEntries)
{
    Item a(1, "a");
    {
        IntQueue queue;
        queue.Add(a);
    }
    IntQueue other;
    other.Add(a); // would assert if a still looked queued
    EXPECT_STREQ("a", other.Head().iName);
}

class Element : public QueueElement
{
public:
    explicit Element(int* aDeleted = nullptr) : iDeleted(aDeleted) {}
    ~Element() override
    {
        if (iDeleted != nullptr) {
            (*iDeleted)++;
        }
    }
private:
    // Not owned; null for elements whose deletion is not counted.
    int* iDeleted;
};

TEST_F(QueueTest, PlainQueueMovesElementsBetweenQueues)
{
    Element a, b, c; // outlive the queues, whose destructors detach them
    Queue q1, q2;
    q1.PushHead(a);
    q1.PushHead(b); // q1: b a
    EXPECT_EQ(2u, q1.Count());
    EXPECT_EQ(&q1, a.Owner());
    // Takes the element out of its current queue first, so the caller need not name q1.
    Queue::MoveToHead(a, q2); // q1: b; q2: a
    EXPECT_EQ(&q2, a.Owner());
    EXPECT_EQ(1u, q1.Count());
    Queue::MoveToHead(c, q2); // c was in no queue; q2: c a
    EXPECT_EQ(&c, q2.Head());
    EXPECT_EQ(&b, &q1.MoveHeadTo(q2)); // q1 empty; q2: b c a
    EXPECT_EQ(0u, q1.Count());
    EXPECT_EQ(3u, q2.Count());
    q2.AppendAllTo(q1);
    EXPECT_EQ(0u, q2.Count());
    EXPECT_EQ(3u, q1.Count());
    EXPECT_EQ(&b, &q1.MoveHeadTo(q2));
    EXPECT_EQ(&c, &q1.MoveHeadTo(q2));
    EXPECT_EQ(&a, &q1.MoveHeadTo(q2));
    EXPECT_EQ(&a, q2.Head()); // each move pushed at the head: a c b
    EXPECT_EQ(&q2, b.Owner());
}

TEST_F(QueueTest, AppendAllKeepsOrderBehindExistingElements)
{
    Element a, b, c;
    Queue q1, q2;
    q1.PushHead(a);  // q1: a
    q2.PushHead(c);
    q2.PushHead(b);  // q2: b c
    q2.AppendAllTo(q1); // q1: a b c
    Queue out;
    std::vector<QueueElement*> order;
    while (q1.Count() > 0) {
        order.push_back(&q1.MoveHeadTo(out));
    }
    EXPECT_EQ((std::vector<QueueElement*>{&a, &b, &c}), order);
}

TEST_F(QueueTest, MoveHeadOfEmptyQueueRaisesQueueEmpty)
{
    Queue q1, q2;
    try {
        // An empty plain queue raises QueueEmpty here, whereas RemoveHead on the sorted one raises
        // AssertionFailed.
        q1.MoveHeadTo(q2);
        FAIL() << "no QueueEmpty";
    }
    catch (QueueEmpty& e) {
        EXPECT_STREQ("Quintara/Queue", e.File());
    }
}

TEST_F(QueueTest, DeleteAllDeletesEveryElement)
{
    int deleted = 0;
    Queue q;
    // DeleteAll calls delete on each element, so only heap objects may be queued here; the counter
    // proves the destructors ran.
    q.PushHead(*new Element(&deleted));
    q.PushHead(*new Element(&deleted));
    q.DeleteAll();
    EXPECT_EQ(2, deleted);
    EXPECT_EQ(0u, q.Count());
    EXPECT_EQ(nullptr, q.Head());
}

} // namespace
