// HeldCalls.h - the CIM-XML server's extrinsic method calls, each on a
// thread of its own, and the calls left running after their clients went
// (CIMXMLServer.h, Abandoned calls).
// Thread-safety: a HeldCall is shared by its worker and its thread (done
// under its mutex, abandoned and over under CallsLeftRunning::mutex);
// CallsLeftRunning may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "cimom/server/CIMXMLServer.h"
#include "wbem/CallerIdentity.h"
#include "wbem/LogRateLimiter.h"

namespace wbem::cimom_detail
{

// The server's log component.
inline constexpr const char* CIMXML_SERVER_COMPONENT = "cimom.CIMXMLServer";

// The answer of a call run on a thread of its own, held until the request's
// worker replays it (or forgets it, when the client has gone).
class HeldAnswer : public CIMXMLServer::Answer
{
public:
    void fault(int status, const std::string& cimError, const std::string& text) override
    {
        faulted_ = true;
        status_ = status;
        cimError_ = cimError;
        text_ = text;
        xml_.clear();
    }
    void write(std::string_view xml) override
    {
        if (!faulted_) xml_.append(xml);
    }
    bool restart() override
    {
        xml_.clear();
        return true;
    }
    void abort(CIMException::ErrNoType, const std::string&) override {}  // restart never fails
    void replay(CIMXMLServer::Answer& out) const
    {
        if (faulted_)
            out.fault(status_, cimError_, text_);
        else if (!xml_.empty())
            out.write(xml_);
    }

private:
    bool faulted_ = false;
    int status_ = 0;
    std::string cimError_;
    std::string text_;
    std::string xml_;
};

// The thread of one extrinsic call: a base thread, so that a stop of the
// object manager reaches the provider's cancellation points.
class CallThread : public base::Thread
{
public:
    explicit CallThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~CallThread() override { (void)join(); }
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

protected:
    base::Int32 run() override
    {
        m_body();
        return 0;
    }

private:
    std::function<void()> m_body;
};

// One extrinsic call on its own thread.
struct HeldCall
{
    CIMXMLServer::Call call;
    CallerIdentity caller;
    std::string kind;  // "class.method", lower case: what the bound on calls left counts
    std::string by;    // the caller's text: whose share of that bound it counts in
    // A call that runs to its end (runToTheirEnd; a program's distribution)
    // is never cancelled (given up instead: a wait before its work ends,
    // its work goes on): it counts from its start to its end, its client
    // there or not, in its caller's own bound on such calls
    // (CallsLeftRunning::maxToTheirEnd), not in the bound on calls left
    // running, so that a daemon restarted while its programs run is not
    // refused for the few calls of the daemon it replaced, and a caller's
    // distributions never refuse its other calls.
    bool toItsEnd = false;
    HeldAnswer answer;
    std::exception_ptr failure;
    std::mutex mutex;  // guards done
    std::condition_variable ended;
    bool done = false;
    // Guarded by CallsLeftRunning::mutex: its client went while it ran / its thread's
    // body has ended.
    bool abandoned = false;
    bool over = false;
    std::chrono::steady_clock::time_point startedAt;  // set when its thread is to start
};

// The kind of a method call, for the bound on calls left running: its class
// (from CIMObject) and method, in lower case.
std::string callKind(const std::string& cimObject, const std::string& method);

// The calls started and those left running by their clients, for each caller.
struct CallsLeftRunning
{
    // startUnlessRefused: why CALL (its kind, by and caller set) is not
    // started now (refusal's text), or empty: then its thread is to start
    // and it counts from now on (a call that runs to its end in its caller's
    // share). One step under the mutex, so that calls admitted together
    // never pass a bound that each alone would not.
    std::string startUnlessRefused(HeldCall& call);
    // callEnded: the body of CALL's thread is over (null: it never started).
    void callEnded(HeldCall* call);
    // refusal (under mutex): why a new call of KIND by the caller BY is not
    // started now.
    // Any caller's, root's too: while a call of KIND whose client went has
    // not ended stuckAfter after its cancel (it waits where no cancel
    // reaches, as in a file system that does not answer), a new call of
    // KIND would most likely wait there as well: it is answered at once
    // saying which action is stuck and for how long. Then, for callers other
    // than root
    // (empty: it is). The calls left running by their clients are counted
    // for each caller: a call of a kind of which maxPerKind calls of the
    // same caller are left running, or any call of a caller with maxTotal
    // left, is refused until one of them ends, so calls that do not take
    // their cancel cannot pile up threads and the provider workers they
    // hold. A call that runs to its end (TO_ITS_END) is refused instead
    // while maxToTheirEnd such calls of the same caller run, across all
    // kinds, whether their clients went or not. What one caller left never
    // refuses another's calls, and root's are never refused.
    std::string refusal(const CallerIdentity& caller, const std::string& by,
                        const std::string& kind, bool toItsEnd) const;  // under mutex
    // abandon: CALL's client went. True (and counted among the calls left
    // running) when it still runs.
    bool abandon(HeldCall& call);
    std::size_t abandonedNow() const;
    // Keeps the thread of a call, and lets go of those that have ended.
    void keep(const base::ThreadRef& thread);
    // Asks every running call to stop.
    void cancelCalls();
    std::size_t runningNow() const;
    // Asks every running call to stop and waits for them until DEADLINE;
    // joins them when they all ended. False when some still run: they are
    // kept (not joined) and left to end on their own.
    bool cancelAndWaitForCalls(std::chrono::steady_clock::time_point deadline);

    void forget(const HeldCall& call);  // under mutex

    std::size_t maxPerKind = 2;
    std::size_t maxTotal = 4;
    std::size_t maxToTheirEnd = 3;
    std::chrono::milliseconds stuckAfter{60000};
    mutable std::mutex mutex;  // guards running and the calls left running
    std::condition_variable room;
    std::size_t running = 0;
    std::vector<base::ThreadRef> threads;            // of the calls started, guarded by mutex
    std::size_t abandoned = 0;                       // calls running whose client went
    std::map<std::string, std::size_t> abandonedBy;  // the same, by caller
    std::map<std::pair<std::string, std::string>, std::size_t> abandonedOf;  // by caller, kind
    std::map<std::string, std::size_t> toTheirEndBy;  // calls running to their end, by caller
    // The calls cancelled because their client went, still running: when.
    std::map<const HeldCall*, std::chrono::steady_clock::time_point> cancelledAt;
    // The lines of calls whose client went: the daemon hangs up at each
    // action's deadline, a hostile caller at will.
    LogRateLimiter abandonLog{1, 5, std::chrono::seconds(60)};
};

}  // namespace wbem::cimom_detail
