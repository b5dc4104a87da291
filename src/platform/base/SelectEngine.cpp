/*
 * Waits with poll on the registered descriptors and runs their callbacks on the thread that is in
 * go(). Slot 0 of the poll set is the read end of a pipe; stopLoop sets m_stop and writes a byte
 * there, so that a blocked poll returns and the loop sees the flag. The set is rebuilt from
 * m_entries each round, so changes made by a callback count from the next round.
 */
#include "base/SelectEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/detail/Deadline.h"

namespace base
{

BASE_DEFINE_EXCEPTION(Select);

SelectableCallbackIFC::~SelectableCallbackIFC() = default;

SelectEngine::SelectEngine()
{
    int p[2];
    // Non-blocking ends let go() drain the pipe without hanging and keep stopLoop from blocking
    // when the pipe is full.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        BASE_THROW_ERRNO_MSG(SelectException, "SelectEngine: cannot create its wake-up pipe");
    }
    m_wakeRead.reset(p[0]);
    m_wakeWrite.reset(p[1]);
}

SelectEngine::~SelectEngine() = default;

void SelectEngine::addSelectableObject(int fd, const SelectableCallbackIFCRef& callback,
                                       SelectableCallbackIFC::EEventType events)
{
    m_entries.push_back(Entry{fd, callback, events});
}

bool SelectEngine::removeSelectableObject(int fd)
{
    // Only the first match is erased, so a descriptor added twice needs two calls.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    {
        if (it->fd == fd)
        {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

void SelectEngine::stopLoop()
{
    m_stop = true;
    char c = 1;
    ssize_t n = ::write(m_wakeWrite.get(), &c, 1);
    (void)n;
}

bool SelectEngine::go(const Timeout& timeout)
{
    const auto until = detail::deadlineOf(timeout);
    // The flag is cleared before the pipe is drained: a stop arriving in between loses its byte
    // but still leaves m_stop true.
    m_stop = false;
    char drain[64];
    while (::read(m_wakeRead.get(), drain, sizeof(drain)) > 0)
    {
    }
    while (!m_stop)
    {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{m_wakeRead.get(), POLLIN, 0});
        for (const Entry& e : m_entries)
        {
            short want = 0;
            if (e.events & SelectableCallbackIFC::E_READ_EVENT)
            {
                want |= POLLIN;
            }
            if (e.events & SelectableCallbackIFC::E_WRITE_EVENT)
            {
                want |= POLLOUT;
            }
            fds.push_back(pollfd{e.fd, want, 0});
        }
        int rc = ::poll(fds.data(), fds.size(), detail::millisecondsUntil(until));
        if (rc < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            BASE_THROW_ERRNO_MSG(SelectException, "SelectEngine: poll failed");
        }
        if (rc == 0)
        {
            // A poll that returns early does not end the call; only a passed deadline does.
            if (detail::millisecondsUntil(until) == 0)
            {
                return false;
            }
            continue;
        }
        // Callbacks may change the entries; work on a copy of this round's.
        std::vector<Entry> round(m_entries);
        for (size_t i = 1; i < fds.size() && !m_stop; ++i)
        {
            short ev = fds[i].revents;
            if (ev == 0)
            {
                continue;
            }
            // Readable and writable together give 1 | 2 = 3, E_READ_WRITE_EVENT.
            int type = 0;
            if (ev & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
            {
                type |= SelectableCallbackIFC::E_READ_EVENT;
            }
            if (ev & POLLOUT)
            {
                type |= SelectableCallbackIFC::E_WRITE_EVENT;
            }
            // Slot 0 is the pipe, so fds[1] belongs to round[0].
            const Entry& e = round[i - 1];
            if (e.callback)
            {
                e.callback->selected(e.fd, static_cast<SelectableCallbackIFC::EEventType>(type));
            }
        }
    }
    return true;
}

void SelectEngineStopper::doSelected(int, EEventType) { m_engine.stopLoop(); }

}  // namespace base
