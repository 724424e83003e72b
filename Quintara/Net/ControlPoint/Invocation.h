#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_INVOCATION
#define HEADER_QUINTARA_NET_CONTROLPOINT_INVOCATION

#include <Quintara/Buffer.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Fifo.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class CpStack;
class CpiService;
class CpiDevice;
class Invocation;

// An asynchronous operation that says what it is: 0 an invocation, 1 a description fetch.
class Async : public IAsync
{
public:
    static constexpr uint32_t kTypeInvocation = 0;
    static constexpr uint32_t kTypeFetch = 1;
    virtual uint32_t Type() const = 0;
};

// Stops the protocol exchange in progress (a blocked connect, write or read fails).
class IInterruptHandler
{
public:
    virtual void Interrupt() = 0;
    virtual ~IInterruptHandler() {}
};

// Performs an action call; set on the invocation by the device's protocol.
class IInvocable
{
public:
    virtual void InvokeAction(Invocation& aInvocation) = 0;
    virtual ~IInvocable() {}
};

// An invocation's error as an exception, thrown by proxies when a call failed. Level 0
// (Error::eNone) means "no error".
class ProxyError : public Exception
{
public:
    ProxyError();
    ProxyError(const char* aFile, uint32_t aLine, uint32_t aLevel, uint32_t aCode);
    ProxyError(const ProxyError& aOther) = default;
    ProxyError& operator=(const ProxyError& aOther) = default;
    uint32_t Level() const { return iLevel; }
    uint32_t Code() const { return iCode; }
private:
    uint32_t iLevel;
    uint32_t iCode;
};

// One typed argument value bound to its parameter.
class Argument : public INonCopyable
{
public:
    virtual ~Argument() {}
    virtual void ProcessInput(IInputArgumentProcessor& aProcessor) = 0;
    // Decodes aText into the value, then validates it; ParameterValidationError or the
    // processor's parse error propagate.
    virtual void ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText) = 0;
    const Net::Parameter& Parameter() const { return iParameter; }
protected:
    explicit Argument(const Net::Parameter& aParameter) : iParameter(aParameter) {}
protected:
    const Net::Parameter& iParameter;
};

class ArgumentString : public Argument
{
public:
    explicit ArgumentString(const Net::Parameter& aParameter);
    ArgumentString(const Net::Parameter& aParameter, const Brx& aValue);
    void ProcessInput(IInputArgumentProcessor& aProcessor) override;
    void ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText) override;
    const Brx& Value() const { return iValue; }
    void TransferTo(Brh& aTo);
private:
    Brhz iValue;
};

class ArgumentInt : public Argument
{
public:
    explicit ArgumentInt(const Net::Parameter& aParameter);
    ArgumentInt(const Net::Parameter& aParameter, int32_t aValue);
    void ProcessInput(IInputArgumentProcessor& aProcessor) override;
    void ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText) override;
    int32_t Value() const { return iValue; }
private:
    int32_t iValue;
};

class ArgumentUint : public Argument
{
public:
    explicit ArgumentUint(const Net::Parameter& aParameter);
    ArgumentUint(const Net::Parameter& aParameter, uint32_t aValue);
    void ProcessInput(IInputArgumentProcessor& aProcessor) override;
    void ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText) override;
    uint32_t Value() const { return iValue; }
private:
    uint32_t iValue;
};

class ArgumentBool : public Argument
{
public:
    explicit ArgumentBool(const Net::Parameter& aParameter);
    ArgumentBool(const Net::Parameter& aParameter, bool aValue);
    void ProcessInput(IInputArgumentProcessor& aProcessor) override;
    void ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText) override;
    bool Value() const { return iValue; }
private:
    bool iValue;
};

class ArgumentBinary : public Argument
{
public:
    explicit ArgumentBinary(const Net::Parameter& aParameter);
    ArgumentBinary(const Net::Parameter& aParameter, const Brx& aValue);
    void ProcessInput(IInputArgumentProcessor& aProcessor) override;
    void ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText) override;
    const Brx& Value() const { return iValue; }
    void TransferTo(Brh& aTo);
private:
    Brh iValue;
};

// One call of one action of one service, reused from the invocation manager's pool.
//
// Completion (SignalCompleted) runs the asynchronous-end handler, then the completion
// functor (a ProxyError from it runs the asynchronous-error handler instead) on the
// completing thread: the invoker thread that performed the call; the "InvocationManager"
// thread for an invocation of an already interrupted service; the thread that calls Invoke
// or closes the control point for one that never reached an invoker before shutdown.
class Invocation : public Async, public INonCopyable
{
public:
    // The errors the control point records itself, at level Error::eAsync.
    static constexpr uint32_t kCodeInterrupted = 2;   // kTextInterrupted
    static constexpr uint32_t kCodeShutdown = 3;      // kTextShutdown
    static constexpr uint32_t kCodePoolExhausted = 4; // refused on a completion thread
    static const Brn kTextInterrupted;                // "Operation interrupted"
    static const Brn kTextShutdown;                   // "Manager shutdown"
public:
    // Made only by the invocation manager; a completed invocation goes back to aFree.
    Invocation(CpStack& aStack, Fifo<Invocation*>& aFree);
    ~Invocation() override;
    // Filled by CpiService::Invocation, with a new sequence number.
    void Set(CpiService& aService, const Action& aAction, CpiDevice& aDevice, FunctorAsync& aFunctor);
    // The caller is a completion thread that waits for this invocation; completion lets
    // the invocation manager count it free again.
    void SetHoldsCompletionThread();
    void AddInput(Argument* aArgument);
    void AddOutput(Argument* aArgument);
    const Net::Action& Action() const;
    const Net::ServiceType& ServiceType() const;
    CpiService* Service() const { return iService; }
    CpiDevice& Device() const;
    uint32_t SequenceNumber() const { return iSequenceNumber; }
    const std::vector<Argument*>& InputArguments() const { return iInput; }
    const std::vector<Argument*>& OutputArguments() const { return iOutput; }
    void SetInvocable(IInvocable& aInvocable);
    IInvocable& Invocable() const;
    bool Error() const;
    bool Error(Quintara::Error::ELevel& aLevel, uint32_t& aCode, const char*& aDescription) const;
    // Only the first error recorded stays.
    void SetError(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription);
    // Null clears. A handler set on an invocation whose service is already interrupted is
    // interrupted at once, and the invocation records (Async, 2, "Operation interrupted").
    void SetInterruptHandler(IInterruptHandler* aHandler);
    // Records (Async, 2, "Operation interrupted") and interrupts the handler, when this
    // invocation belongs to aService and has one.
    void Interrupt(const CpiService& aService);
    // Completion steps: the callbacks, the service's pending count, clearing, back to the
    // pool. The service is not touched after its pending count went down: it may be gone.
    // Exceptions from the callbacks other than ProxyError are logged and dropped.
    void SignalCompleted();
    void Output(IAsyncOutput& aConsole) override;
    uint32_t Type() const override { return kTypeInvocation; }
    // The invocation whose completion the calling thread is running, or null.
    static Invocation* CompletingOnThisThread();
private:
    void Clear();
    void OutputArgument(IAsyncOutput& aConsole, const char* aKey, const Argument& aArgument);
private:
    CpStack& iStack;
    mutable Mutex iLock; // "MINV"
    Fifo<Invocation*>& iFree;
    CpiService* iService;
    const Net::Action* iAction;
    CpiDevice* iDevice;
    FunctorAsync iFunctor;
    uint32_t iSequenceNumber;
    Quintara::Error iError;
    bool iCompletedWithoutError;
    std::vector<Argument*> iInput;
    std::vector<Argument*> iOutput;
    IInterruptHandler* iInterruptHandler;
    IInvocable* iInvocable;
    bool iHoldsCompletionThread;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_INVOCATION
