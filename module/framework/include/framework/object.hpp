// Construction and destruction in the module's convention: a constructor
// either uses storage the caller provides or allocates the object itself and
// yields null when the allocation fails; a destructor call carries a flag
// whose bit 0 asks for the object's memory to be freed.
//
//   News* news = Construct<News>(nullptr, "TALVO.MDF");   // allocated, or null
//   Destroy(news, kFreeObject);                           // destroyed and freed
//
// An object built in caller storage is destroyed without kFreeObject; the
// storage stays the caller's.  Allocated objects come from the global
// nothrow operator new and are freed with delete.
#pragma once

#include <new>
#include <utility>

inline constexpr unsigned kFreeObject = 1;

// storage: null, or at least sizeof(T) bytes aligned for T that outlive the
// object.
template <class T, class... Args>
T* Construct(void* storage, Args&&... args) {
    if (storage) return ::new (storage) T(std::forward<Args>(args)...);
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

// Runs the (virtual, where the class has one) destructor; frees the memory
// when bit 0 of flags is set.  Null is ignored.
template <class T>
void Destroy(T* object, unsigned flags) {
    if (!object) return;
    if (flags & kFreeObject)
        delete object;
    else
        object->~T();
}
