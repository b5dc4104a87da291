/*
 * Routes host lookups through one process-wide function slot. While the slot is empty,
 * callGetHostByName asks the system; otherwise it returns what the bound function returns.
 * MockHostScope fills the slot and puts the former function back when it ends, so nested scopes
 * must end in reverse order.
 */
#include "software/TOVIK_MockNetDBFunction.h"

#include "base/LazyGlobal.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace
{
const char* const COMPONENT = "tovik.common.software.gethostbyname";

struct EmptyFunctionFactory
{
    static MockHostFunction* create(int) { return new MockHostFunction(); }
};

base::LazyGlobal<MockHostFunction, int, EmptyFunctionFactory> MOCK_HOST_FUNCTION = 0;
}  // namespace

MockHostFunction setMockHostFunction(MockHostFunction f)
{
    MockHostFunction previous = MOCK_HOST_FUNCTION.get();
    MOCK_HOST_FUNCTION.get() = std::move(f);
    return previous;
}

// m_setter must stay declared before m_previous, since the second initializer calls through the
// first.
MockHostScope::MockHostScope(MockHostFunction f)
    : m_setter(&setMockHostFunction), m_previous(m_setter(std::move(f)))
{
}

MockHostScope::~MockHostScope() { m_setter(m_previous); }

const hostent* callGetHostByName(const base::String& name)
{
    base::Logger logger(COMPONENT);
    const MockHostFunction& mock = MOCK_HOST_FUNCTION.get();
    if (!mock)
    {
        BASE_LOG_DEBUG3(logger, "Gethostbyname: Calling system gethostbyname().");
        return ::gethostbyname(name.c_str());
    }
    BASE_LOG_DEBUG3(logger, "Gethostbyname: Forwarding gethostbyname call to mock object.");
    return mock(name);
}
}  // namespace TOVIKNS2
