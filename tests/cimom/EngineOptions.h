// EngineOptions.h - the engine the object manager's engine tests start, and
// a bounded wait for what the engine does on its own threads.
//
// Provides engineOptions (a repository in the test's folder, the test
// plug-ins of this build, the given number of workers, a short delivery
// retry, and an access policy that lets the tests' peers call the test
// provider's methods) and eventually (pred polled until it holds, at most
// limit). Used by the engine's test files of this folder.
// Thread-safety: engineOptions is pure; eventually runs pred on the calling
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "CimomTestUtil.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"

namespace cimomtest
{

inline wbem::CIMOMEngine::Options engineOptions(const TempDir& dir, std::size_t workers = 4)
{
    wbem::CIMOMEngine::Options o;
    o.repositoryPath = dir.file("repo.db");
    o.providerDir = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
    o.workerThreads = workers;
    o.deliveryRetryDelay = std::chrono::milliseconds(5);
    // The peers of these tests may call the test provider's methods.
    wbem::AccessPolicy access = wbem::AccessPolicy::defaults();
    access.clientUsers = wbem::AccessPolicy::parseGrants("invoke:root/test:Test_Calculator");
    o.access = std::make_shared<const wbem::AccessPolicy>(access);
    return o;
}

// Waits until pred holds (polling, bounded).
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

}  // namespace cimomtest
