#ifndef HEADER_QUINTARA_FUNCTOR
#define HEADER_QUINTARA_FUNCTOR

#include <Quintara/Exception.h>

#include <stddef.h>
#include <string.h>
#include <type_traits>

namespace Quintara {

// The one callback shape of the library: a copyable value {callback, object, thunk}.
// The thunk performs the call; the callback is a plain function pointer (second
// word 0) or a pointer to member function (both words).
//
// Build one with
//   FunctorGeneric<void(int)>::FromMember(object, &Class::Method)
//   FunctorGeneric<void(int)>::FromFunction(&Function)
//   FunctorGeneric<void(int)>::FromC(cCallback, userPointer)
// or with the MakeFunctor... helpers of each typed functor. A functor is empty when
// it has no callback; a default-constructed one is empty, and so is one built from
// a null member pointer, a null object or a null C callback (whatever its user
// pointer), so that no caller can reach address 0 through it.
template <typename Signature>
class FunctorGeneric;

template <typename R, typename... Args>
class FunctorGeneric<R(Args...)>
{
public:
    typedef R (*Thunk)(const FunctorGeneric& aFunctor, Args... aArgs);
    static const size_t kCallbackWords = 2;

    FunctorGeneric() : iCallback{nullptr, nullptr}, iObject(nullptr), iThunk(nullptr) {}

    template <typename TObject, typename Method>
    static FunctorGeneric FromMember(TObject& aObject, Method aMethod);
    template <typename TObject, typename Method>
    static FunctorGeneric FromMember(TObject* aObject, Method aMethod);
    static FunctorGeneric FromFunction(R (*aFunction)(Args...));
    // A C callback receives the user pointer first, then the call's arguments; a
    // reference argument reaches it as a pointer (the C API's opaque handle).
    template <typename CR, typename... CArgs>
    static FunctorGeneric FromC(CR (*aCallback)(void*, CArgs...), void* aPtr);

    bool IsEmpty() const { return iCallback[0] == nullptr; }
    explicit operator bool() const { return !IsEmpty(); }
    void* Object() const { return iObject; }

    R operator()(Args... aArgs) const
    {
        ASSERT_AT(iThunk != nullptr, "Quintara/Functor");
        return iThunk(*this, aArgs...);
    }
private:
    FunctorGeneric(Thunk aThunk, void* aObject, const void* aCallback, size_t aCallbackBytes)
        : iCallback{nullptr, nullptr}, iObject(aObject), iThunk(aThunk)
    {
        static_assert(sizeof(iCallback) == kCallbackWords * sizeof(void*), "two machine words");
        memcpy(iCallback, aCallback, aCallbackBytes);
    }
    template <typename Callback>
    Callback CallbackAs() const
    {
        Callback callback;
        memcpy(&callback, iCallback, sizeof(callback));
        return callback;
    }
    template <typename Class, typename Method>
    static R MemberThunk(const FunctorGeneric& aFunctor, Args... aArgs);
    static R FunctionThunk(const FunctorGeneric& aFunctor, Args... aArgs);
    template <typename CCallback, typename... CArgs>
    static R FunctorCThunk(const FunctorGeneric& aFunctor, Args... aArgs);
private:
    void* iCallback[kCallbackWords];
    void* iObject;
    Thunk iThunk;
};

namespace FunctorDetail {

template <typename Method> struct MemberClass;
template <typename C, typename MR, typename... MArgs>
struct MemberClass<MR (C::*)(MArgs...)> { typedef C Type; };
template <typename C, typename MR, typename... MArgs>
struct MemberClass<MR (C::*)(MArgs...) const> { typedef const C Type; };
template <typename C, typename MR, typename... MArgs>
struct MemberClass<MR (C::*)(MArgs...) noexcept> { typedef C Type; };
template <typename C, typename MR, typename... MArgs>
struct MemberClass<MR (C::*)(MArgs...) const noexcept> { typedef const C Type; };

// A functor argument on its way to a C callback: references become the pointer
// that the C API uses as the object's handle; everything else converts as usual.
template <typename To, typename From>
struct CArg
{
    static To Convert(From aArg) { return aArg; }
};
template <typename To, typename T>
struct CArg<To, T&>
{
    static To Convert(T& aArg) { return static_cast<To>(static_cast<void*>(&aArg)); }
};

} // namespace FunctorDetail

template <typename R, typename... Args>
template <typename TObject, typename Method>
FunctorGeneric<R(Args...)> FunctorGeneric<R(Args...)>::FromMember(TObject& aObject, Method aMethod)
{
    static_assert(std::is_member_function_pointer<Method>::value, "a pointer to member function");
    static_assert(sizeof(Method) <= kCallbackWords * sizeof(void*), "fits in two words");
    typedef typename FunctorDetail::MemberClass<Method>::Type Class;
    if (aMethod == nullptr) {
        return FunctorGeneric();
    }
    Class* object = &aObject;
    return FunctorGeneric(&MemberThunk<Class, Method>,
                          const_cast<void*>(static_cast<const void*>(object)), &aMethod, sizeof(aMethod));
}

template <typename R, typename... Args>
template <typename TObject, typename Method>
FunctorGeneric<R(Args...)> FunctorGeneric<R(Args...)>::FromMember(TObject* aObject, Method aMethod)
{
    if (aObject == nullptr) {
        return FunctorGeneric();
    }
    return FromMember(*aObject, aMethod);
}

template <typename R, typename... Args>
FunctorGeneric<R(Args...)> FunctorGeneric<R(Args...)>::FromFunction(R (*aFunction)(Args...))
{
    if (aFunction == nullptr) {
        return FunctorGeneric();
    }
    return FunctorGeneric(&FunctionThunk, nullptr, &aFunction, sizeof(aFunction));
}

template <typename R, typename... Args>
template <typename CR, typename... CArgs>
FunctorGeneric<R(Args...)> FunctorGeneric<R(Args...)>::FromC(CR (*aCallback)(void*, CArgs...), void* aPtr)
{
    static_assert(sizeof...(CArgs) == sizeof...(Args), "the C callback takes the call's arguments");
    typedef CR (*CCallback)(void*, CArgs...);
    if (aCallback == nullptr) {
        return FunctorGeneric();
    }
    return FunctorGeneric(&FunctorCThunk<CCallback, CArgs...>, aPtr, &aCallback, sizeof(aCallback));
}

// gcc's vptr check tests the `this` adjusted by a pointer to member of a derived
// class that names a base member against the derived type, and so misreports a call
// that is well defined.
template <typename R, typename... Args>
template <typename Class, typename Method>
__attribute__((no_sanitize("vptr")))
R FunctorGeneric<R(Args...)>::MemberThunk(const FunctorGeneric& aFunctor, Args... aArgs)
{
    Method method = aFunctor.template CallbackAs<Method>();
    Class* object = static_cast<Class*>(aFunctor.iObject);
    return (object->*method)(aArgs...);
}

template <typename R, typename... Args>
R FunctorGeneric<R(Args...)>::FunctionThunk(const FunctorGeneric& aFunctor, Args... aArgs)
{
    return aFunctor.template CallbackAs<R (*)(Args...)>()(aArgs...);
}

template <typename R, typename... Args>
template <typename CCallback, typename... CArgs>
R FunctorGeneric<R(Args...)>::FunctorCThunk(const FunctorGeneric& aFunctor, Args... aArgs)
{
    CCallback callback = aFunctor.template CallbackAs<CCallback>();
    return static_cast<R>(callback(aFunctor.iObject, FunctorDetail::CArg<CArgs, Args>::Convert(aArgs)...));
}

// Called with no arguments.
typedef FunctorGeneric<void()> Functor;

template <typename TObject, typename Method>
inline Functor MakeFunctor(TObject& aObject, Method aMethod)
{
    return Functor::FromMember(aObject, aMethod);
}
template <typename TObject, typename Method>
inline Functor MakeFunctor(TObject* aObject, Method aMethod)
{
    return Functor::FromMember(aObject, aMethod);
}
inline Functor MakeFunctor(void (*aFunction)())
{
    return Functor::FromFunction(aFunction);
}
inline Functor MakeFunctorC(void (*aCallback)(void*), void* aPtr)
{
    return Functor::FromC(aCallback, aPtr);
}

// Called with a NUL-terminated message.
typedef FunctorGeneric<void(const char*)> FunctorMsg;

template <typename TObject, typename Method>
inline FunctorMsg MakeFunctorMsg(TObject& aObject, Method aMethod)
{
    return FunctorMsg::FromMember(aObject, aMethod);
}
template <typename TObject, typename Method>
inline FunctorMsg MakeFunctorMsg(TObject* aObject, Method aMethod)
{
    return FunctorMsg::FromMember(aObject, aMethod);
}
inline FunctorMsg MakeFunctorMsg(void (*aFunction)(const char*))
{
    return FunctorMsg::FromFunction(aFunction);
}
inline FunctorMsg MakeFunctorMsgC(void (*aCallback)(void*, const char*), void* aPtr)
{
    return FunctorMsg::FromC(aCallback, aPtr);
}

} // namespace Quintara

#endif // HEADER_QUINTARA_FUNCTOR
