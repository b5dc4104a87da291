// TOVIK_MockIoctl.h - the library's ioctl call, which a test can redirect per
// request code.
//
//   int r = TOVIKNS2::callIoctl(fd, SG_GET_SCSI_ID, &id);   // detection code
//
//   TOVIKNS2::MockIoctlScope scope(CDROM_GET_CAPABILITY,     // a test
//       [](int* err, int, int, void*) { *err = ENOTTY; return -1; });
//
// callIoctl calls the handler bound to the request code, or the system's
// ioctl when none is; its result and errno are that call's (logging never
// changes errno). Messages go to "tovik.common.hardware.ioctl" at debug3.
//
// Thread-safety: callIoctl may run on any thread, but binding and unbinding
// are not locked: bind while no other thread calls callIoctl (test set-up).
// Errors: callIoctl reports failure as the call does (-1 with errno); an
// exception a handler throws passes through.
#pragma once

#include <functional>

#include "hardware/Export.h"

namespace TOVIKNS2
{
// A handler: (address of the caller's errno, descriptor, request, argument)
// to the value the ioctl call returns.
using IoctlFunction = std::function<int(int*, int, int, void*)>;

HARDWARE_API int callIoctl(int fd, int request, void* argument);

// bindMockIoctlFunctionWithRequest: binds handler to request, replacing any
// handler bound before; returns that one (an empty handler when none was).
HARDWARE_API IoctlFunction bindMockIoctlFunctionWithRequest(int request, IoctlFunction handler);

// unbindMockIoctlFunctionWithRequest: removes the binding and returns the
// handler that was bound (an empty handler, nothing changed, when none was).
HARDWARE_API IoctlFunction unbindMockIoctlFunctionWithRequest(int request);

// MockIoctlScope: binds the handler for its lifetime. At its end the request
// goes to the system again; a handler bound before the scope is not restored.
class HARDWARE_API MockIoctlScope
{
public:
    MockIoctlScope(int request, IoctlFunction handler);
    ~MockIoctlScope();
    MockIoctlScope(const MockIoctlScope&) = delete;
    MockIoctlScope& operator=(const MockIoctlScope&) = delete;

private:
    int m_request;
};
}  // namespace TOVIKNS2
