#include <Quintara/Deadline.h>

#include <algorithm>

using namespace Quintara;

Deadline::Deadline(Env& aEnv, Functor aOnPassed, const char* aId)
    : iOnPassed(aOnPassed)
    , iTimer(aEnv, MakeFunctor(*this, &Deadline::Passed), aId)
    , iPassed(false)
{
}

Deadline::~Deadline()
{
    iTimer.Cancel();
}

void Deadline::Start(uint32_t aMs)
{
    iTimer.Cancel();
    iPassed.store(false);
    iTimer.FireIn(std::min(aMs, Timer::kMaxFireInMs));
}

bool Deadline::Stop()
{
    iTimer.Cancel();
    return iPassed.load();
}

void Deadline::Passed()
{
    iPassed.store(true);
    iOnPassed();
}
