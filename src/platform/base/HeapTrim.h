// HeapTrim.h - giving the free memory of the C library's heap back to the
// system after a large request, method call, listing or post (CIMXMLServer.h,
// Memory).
//
//   if (freeHeapBytes() >= limit) trimHeap();
//
// The C library sets its heap up at the first call into it. Where it serves
// malloc, that call comes before any thread exists. Where another allocator
// serves malloc (the address sanitizer's, or one that is preloaded), the
// first call into the C library's heap is one of these. Two threads that
// make it at once would walk a heap that is only half set up (a read at
// address 8), for example when several method calls end together. So the
// first call is made once, under the guard of a static, and the others come
// after it. Under another allocator the C library's heap holds nothing:
// freeHeapBytes is then 0, and trimHeap gives nothing back.
// Thread-safety: both may be called from any thread.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace base
{

// heapReady: the C library's heap is set up (once, by the first caller;
// the others wait for it).
inline void heapReady()
{
    static const bool ready = (static_cast<void>(::mallinfo2()), true);
    static_cast<void>(ready);
}

// freeHeapBytes: the bytes free in the C library's heap.
[[nodiscard]] inline std::size_t freeHeapBytes()
{
    heapReady();
    return ::mallinfo2().fordblks;
}

// trimHeap: gives the free memory of the C library's heap back to the system.
inline void trimHeap()
{
    heapReady();
    static_cast<void>(::malloc_trim(0));
}

}  // namespace base
