// Guarded<T>: ordinary failures leave the lock usable; a fault unwinding through the guard poisons it.
#include "core/poison_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

Status failing_statement(Guarded<int>& g) {
    auto lock = g.lock();
    if (!lock) return Err{lock.error()};
    return Err{"UNIQUE constraint failed: t.id"};  // a value, not a fault
}

TEST(GuardedTest, ErrorValuesDoNotPoisonButFaultsDo) {
    Guarded<int> g(1);
    EXPECT_EQ(failing_statement(g).error(), "UNIQUE constraint failed: t.id");
    ASSERT_TRUE(g.lock().ok());

    EXPECT_THROW(
        {
            auto lock = g.lock();
            **lock = 2;
            throw std::runtime_error("fault");
        },
        std::runtime_error);
    EXPECT_TRUE(g.poisoned());
    auto again = g.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(GuardedTest, FaultOutsideTheGuardDoesNotPoison) {
    Guarded<int> g(1);
    try {
        { auto lock = g.lock(); }
        throw std::runtime_error("after release");
    } catch (...) {}
    EXPECT_FALSE(g.poisoned());
}

}  // namespace
}  // namespace velmora
