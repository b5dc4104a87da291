/*
 * Checks three kinds of owner: IntrusiveReference, whose count lives in the object, Reference,
 * whose count lives outside it, and LazyGlobal, which builds its value on first use. Small helper
 * types count their live instances or throw from their destructors. The live count is shared by
 * the tests and must be back at 0 when each one ends, since later ones compare absolute numbers.
 */
#include "base/Reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/IntrusiveReference.h"
#include "base/LazyGlobal.h"
#include "base/String.h"
#include "base/TestLogAppender.h"

namespace
{
// A plain int is enough: the threads below copy references, not objects, and the main thread holds
// the last reference.
int g_alive = 0;

struct Node : base::IntrusiveCountableBase
{
    Node() { ++g_alive; }
    // The base must be named here; otherwise it would be default-constructed and the test would
    // not exercise its copy constructor.
    Node(const Node& o) : base::IntrusiveCountableBase(o) { ++g_alive; }
    ~Node() override { --g_alive; }
    int value = 1;
};
struct SubNode : Node
{
};

struct Throwing : base::IntrusiveCountableBase
{
    // Destructors are noexcept by default, so without noexcept(false) the throw would end the
    // process before the reference could catch it.
    ~Throwing() noexcept(false) override { throw 1; }
};

// Has no count of its own, as Reference needs none; the virtual destructor makes the type
// polymorphic for the casts.
struct Plain
{
    Plain() { ++g_alive; }
    virtual ~Plain() { --g_alive; }
};
struct SubPlain : Plain
{
};
struct ThrowingPlain
{
    ~ThrowingPlain() noexcept(false) { throw 2; }
};
}  // namespace

TEST(IntrusiveReferenceTest, CountsAndDeletesAtLastReference)
{
    {
        Node* raw = new Node;
        EXPECT_EQ(raw->getRefCount(), 0) << "count starts at 0";
        base::IntrusiveReference<Node> a(raw);
        base::IntrusiveReference<Node> b = a;
        EXPECT_EQ(raw->getRefCount(), 2);
        // Copied while the original's count is 2. This one lives on the stack, so no reference may
        // ever own it.
        Node copy(*raw);
        EXPECT_EQ(copy.getRefCount(), 0) << "a copy gets a fresh count";
        b.reset();
        EXPECT_EQ(raw->getRefCount(), 1);
        // The two are *raw and copy; references add nothing.
        EXPECT_EQ(g_alive, 2);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST(IntrusiveReferenceTest, NullDereferenceThrowsAndCastsGiveNull)
{
    base::IntrusiveReference<Node> null;
    EXPECT_THROW(null->value, base::NULLReferenceException);
    EXPECT_THROW(*null, base::NULLReferenceException);
    EXPECT_EQ(null.getPtr(), nullptr);

    base::IntrusiveReference<Node> n(new Node);
    // A failed cast gives a null reference and throws only when that is dereferenced, as the last
    // check here shows.
    EXPECT_TRUE(n.cast_to<SubNode>().isNull());
    base::IntrusiveReference<Node> s(new SubNode);
    EXPECT_FALSE(s.cast_to<SubNode>().isNull());
    EXPECT_THROW(n.cast_to<SubNode>()->value, base::NULLReferenceException);
}

TEST(IntrusiveReferenceTest, ThrowingDestructorIsLoggedNotPropagated)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    // Routes what this thread logs to the test log, so the error reported from inside a destructor
    // can be found there.
    base::ThreadLogAppenderScope scope(log);
    {
        base::IntrusiveReference<Throwing> t(new Throwing);
    }
    EXPECT_TRUE(log->hasMessage("Caught exception in the IntrusiveReference destructor",
                                base::E_ERROR_LEVEL));
    {
        base::Reference<ThrowingPlain> t(new ThrowingPlain);
    }
    EXPECT_TRUE(
        log->hasMessage("Caught exception in the Reference destructor", base::E_ERROR_LEVEL));
}

TEST(IntrusiveReferenceTest, CountIsAtomicAcrossThreads)
{
    base::IntrusiveReference<Node> shared(new Node);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [shared]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    base::IntrusiveReference<Node> c = shared;
                    (void)c;
                }
            });
    for (auto& th : threads) th.join();
    // The threads made 40000 copies in all, and their captured references are gone after the join;
    // a single lost update would leave a number other than 1.
    EXPECT_EQ(shared->getRefCount(), 1);
}

TEST(ReferenceTest, SharesOwnershipWithOutsideCount)
{
    {
        base::Reference<Plain> a(new SubPlain);
        base::Reference<Plain> b = a;
        EXPECT_EQ(a.useCount(), 2);
        EXPECT_FALSE(a.cast_to<SubPlain>().isNull());
        base::Reference<Plain> c(new Plain);
        EXPECT_TRUE(c.cast_to<SubPlain>().isNull());
        // One SubPlain and one Plain; b shares the first.
        EXPECT_EQ(g_alive, 2);
    }
    EXPECT_EQ(g_alive, 0);
    base::Reference<Plain> null;
    EXPECT_THROW(*null, base::NULLReferenceException);
    EXPECT_THROW(null.operator->(), base::NULLReferenceException);
}

namespace
{
// Atomic because whichever racing thread comes first does the building.
std::atomic<int> g_built{0};
struct Counted
{
    explicit Counted(const char* s) : text(s) { ++g_built; }
    base::String text;
};
base::LazyGlobal<Counted, const char*> LAZY = BASE_LAZY_GLOBAL_INIT("built once");
base::LazyGlobal<base::String, const char*> NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

struct ThrowOnDelete
{
    explicit ThrowOnDelete(int) {}
    ~ThrowOnDelete() noexcept(false) { throw 3; }
};
}  // namespace

TEST(LazyGlobalTest, BuiltOnceOnFirstUseEvenUnderRace)
{
    // Has to precede the threads, since their first access to LAZY builds the value.
    EXPECT_EQ(g_built.load(), 0) << "nothing is built before first use";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([] { EXPECT_EQ(LAZY->text, "built once"); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(g_built.load(), 1);
    const base::String& n = NAME;
    EXPECT_EQ(n, "tovik.common");
    // Equal addresses show that the conversion yields the stored string and not a temporary copy.
    EXPECT_EQ(&n, &NAME.get());
}

TEST(LazyGlobalTest, ExceptionInDestructorIsLogged)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::ThreadLogAppenderScope scope(log);
    {
        base::LazyGlobal<ThrowOnDelete, int> g(1);
        (void)g.get();
    }
    EXPECT_TRUE(
        log->hasMessage("Caught exception in the LazyGlobal destructor", base::E_ERROR_LEVEL));
}
