#ifndef HEADER_QUINTARA_DEADLINE
#define HEADER_QUINTARA_DEADLINE

#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Timer.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {

class Env;

// One time limit over a series of blocking calls (a whole response, head and body),
// where a timer per read would let a trickling peer go on for ever. When it passes,
// aOnPassed interrupts the calls (typically a socket's Interrupt) and Stop reports it.
class Deadline : public INonCopyable
{
public:
    Deadline(Env& aEnv, Functor aOnPassed, const char* aId);
    ~Deadline();
    // Starts afresh; a limit beyond the timer's range is cut to it.
    void Start(uint32_t aMs);
    // Cancels; true when the limit had passed. Once it returns aOnPassed cannot run.
    bool Stop();
private:
    void Passed();
private:
    Functor iOnPassed;
    Timer iTimer;
    std::atomic<bool> iPassed;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_DEADLINE
