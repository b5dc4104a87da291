// TOVIK_MockIoctl.cpp - the redirectable ioctl call.
#include "hardware/TOVIK_MockIoctl.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "base/Format.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace
{
// The bound handlers by request code (not locked: see the header).
std::map<int, IoctlFunction>& handlers()
{
    // Built on first use, so a handler can be bound even while other files' static objects are
    // still being set up.
    static std::map<int, IoctlFunction> map;
    return map;
}

const base::Logger& ioctlLogger()
{
    static const base::Logger logger("tovik.common.hardware.ioctl");
    return logger;
}
}  // namespace

int callIoctl(int fd, int request, void* argument)
{
    const base::Logger& logger = ioctlLogger();
    const auto& map = handlers();
    const auto bound = map.find(request);
    // Logging may change errno, so the caller's value is kept here and put back before the call. A
    // handler that leaves *err alone therefore leaves the caller's errno as it was.
    int saved = errno;
    int result = 0;
    if (bound != map.end())
    {
        BASE_LOG_DEBUG3(
            logger,
            base::Format("Ioctl: Forwarding ioctl call to mock object with request %1", request));
        errno = saved;
        // The handler runs in place from the map, not from a copy, so it must not bind or unbind
        // its own request code while it runs.
        result = bound->second(&errno, fd, request, argument);
    }
    else
    {
        BASE_LOG_DEBUG3(
            logger, base::Format("Ioctl: Calling system ioctl(%1,%2,%3).", fd, request,
                                 base::Format("%1", reinterpret_cast<std::uintptr_t>(argument))));
        errno = saved;
        // A code with its top bit set is negative as an int and is sign-extended here; Linux looks
        // at the low 32 bits only.
        result = ::ioctl(fd, static_cast<unsigned long>(request), argument);
    }
    saved = errno;
    BASE_LOG_DEBUG3(logger, base::Format("Ioctl: ioctl return value: %1", result));
    errno = saved;
    return result;
}

// Binding an empty handler is not unbinding: the entry stays, and callIoctl would throw
// std::bad_function_call on it.
IoctlFunction bindMockIoctlFunctionWithRequest(int request, IoctlFunction handler)
{
    IoctlFunction before;
    auto& map = handlers();
    const auto bound = map.find(request);
    if (bound == map.end())
        map.emplace(request, std::move(handler));
    else
        before = std::exchange(bound->second, std::move(handler));
    return before;
}

IoctlFunction unbindMockIoctlFunctionWithRequest(int request)
{
    IoctlFunction before;
    auto& map = handlers();
    const auto bound = map.find(request);
    if (bound == map.end()) return before;
    before = std::move(bound->second);
    map.erase(bound);
    return before;
}

MockIoctlScope::MockIoctlScope(int request, IoctlFunction handler) : m_request(request)
{
    (void)bindMockIoctlFunctionWithRequest(request, std::move(handler));
}

MockIoctlScope::~MockIoctlScope() { (void)unbindMockIoctlFunctionWithRequest(m_request); }
}  // namespace TOVIKNS2
