/*
 * Checks when a WorkMeter runs its limit check and when it puts the check off. The meter used here
 * throws from each check, so an exception marks a check that ran, and its counter reveals extra
 * ones. Work reaches it directly, through tick, tickMany, defer and chargeBytes, or through the
 * meter that a ThreadScope installs for the thread, which is how property values charge long
 * texts.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/WorkMeter.hpp"
#include "values/PropertyValue.hpp"

using graph::PropertyValue;
using graph::WorkMeter;

namespace {

struct LimitPassed : std::runtime_error {
    LimitPassed() : std::runtime_error("limit passed") {}
};

// A meter whose limit has passed: every check that runs throws, and counts.
class PassedMeter final : public WorkMeter {
public:
    // Mutable because checkLimits is const; both fields are set before the throw, so they survive
    // it.
    mutable int checks = 0;
    mutable uint64_t lastExtraBytes = 0;

private:
    void checkLimits(uint64_t extraBytes) const override {
        ++checks;
        lastExtraBytes = extraBytes;
        throw LimitPassed();
    }
};

// Work counted in a destructor, as a copy hands on what it has not yet counted.
struct CountsWhenDestroyed {
    WorkMeter &meter;
    uint64_t units;
    // A destructor is noexcept by default, so an exception from a check here would end the
    // program; defer counts without checking.
    ~CountsWhenDestroyed() { meter.defer(units); }
};

TEST(WorkMeterTest, ChecksWhenTheCountPassesAMultipleOf1024) {
    PassedMeter meter;
    for (int i = 0; i < 1023; ++i)
        meter.tick();
    EXPECT_THROW(meter.tick(), LimitPassed);
    // The count goes on after a throw: 1024 + 1024 reaches 2048 and checks again, while the next
    // 1000 units stop at 3048, short of 3072.
    EXPECT_THROW(meter.tickMany(1024), LimitPassed);
    EXPECT_NO_THROW(meter.tickMany(1000));
    EXPECT_THROW(meter.chargeBytes(3 << 20), LimitPassed) << "a big value meets a check at once";
    EXPECT_EQ(meter.lastExtraBytes, 3u << 20) << "with its bytes, so it is refused before it is made";
    EXPECT_EQ(meter.checks, 3);
}

// Each way work can be counted where no error may be thrown: the check that
// falls due there is not run, and the next unit counted runs it.
TEST(WorkMeterTest, ACheckDueWhereNoErrorMayBeThrownWaitsForTheNextUnit) {
    struct Case {
        const char *name;
        void (*count)(WorkMeter &);
    };
    const Case cases[] = {
        {"deferred units", [](WorkMeter &m) { m.defer(5000); }},
        {"a destructor handing units on", [](WorkMeter &m) { CountsWhenDestroyed hand{m, 1024}; }},
        {"a Deferral scope", [](WorkMeter &m) {
             const WorkMeter::Deferral unchecked;
             m.tickMany(4096);
         }},
        {"a destructor run while unwinding", [](WorkMeter &m) {
             struct Ticks {
                 WorkMeter &meter;
                 ~Ticks() { meter.tickMany(2048); }
             };
             try {
                 Ticks ticks{m};
                 throw std::runtime_error("the statement's own error");
             } catch (const std::runtime_error &) {
             }
         }},
        {"a handler cleaning up before it rethrows", [](WorkMeter &m) {
             try {
                 throw std::runtime_error("the statement's own error");
             } catch (...) {
                 // Inside a handler the exception already counts as caught, so
                 // std::uncaught_exceptions() gives 0 here. A meter that looked at that alone
                 // would run the check and replace the error being handled.
                 m.chargeBytes(2 << 20);
             }
         }},
    };
    for (const Case &c : cases) {
        PassedMeter meter;
        // This leaves 24 units to the next multiple, so each case passes one; the smallest adds
        // 1024 and reaches 2024.
        meter.tickMany(1000);
        EXPECT_NO_THROW(c.count(meter)) << c.name;
        EXPECT_EQ(meter.checks, 0) << c.name;
        // One unit reaches no multiple by itself: after the deferred 5000 the count goes from 6000
        // to 6001, with the next multiple at 6144. It throws only because a check is owed.
        EXPECT_THROW(meter.tick(), LimitPassed) << c.name << ": the next unit meets the check";
        EXPECT_EQ(meter.checks, 1) << c.name;
    }
}

TEST(WorkMeterTest, DeferredUnitsBelowACheckLeaveTheCountAsItWas) {
    PassedMeter meter;
    meter.defer(10);
    EXPECT_EQ(meter.ticks(), 10u);
    // 10 + 1013 = 1023, one short of a check.
    for (int i = 0; i < 1013; ++i)
        meter.tick();
    EXPECT_THROW(meter.tick(), LimitPassed) << "the 1024th unit, deferred ones included";
}

TEST(WorkMeterTest, AThreadScopeInstallsTheMeterForItsThreadOnly) {
    PassedMeter meter;
    EXPECT_EQ(WorkMeter::current(), nullptr);
    {
        const WorkMeter::ThreadScope running(&meter);
        EXPECT_EQ(WorkMeter::current(), &meter);
        {
            // A null scope hides the outer meter, so the same charge that throws below passes
            // here. Leaving the block puts the outer meter back.
            const WorkMeter::ThreadScope none(nullptr);
            EXPECT_NO_THROW(WorkMeter::chargeCurrent(5 << 20));
        }
        EXPECT_THROW(WorkMeter::chargeCurrent(5 << 20), LimitPassed);
    }
    EXPECT_EQ(WorkMeter::current(), nullptr);
}

// A long text is charged to the thread's meter wherever its value is made.
TEST(WorkMeterTest, ValuesChargeLongTextsHoweverTheyAreMade) {
    const std::string longText(8 << 10, 'a');
    const std::string shortText(1000, 'a');
    struct Case {
        const char *name;
        PropertyValue (*make)(const std::string &);
    };
    const Case cases[] = {
        {"from a string", [](const std::string &t) { return PropertyValue(t); }},
        {"from a moved string", [](const std::string &t) { return PropertyValue(std::string(t)); }},
        {"from a string view", [](const std::string &t) { return PropertyValue(std::string_view(t)); }},
        {"from characters", [](const std::string &t) { return PropertyValue(t.c_str()); }},
        {"as a copy", [](const std::string &t) {
             static PropertyValue source;
             {
                 // The source is built with no meter installed, so the copy returned below is the
                 // only work that can be charged.
                 const WorkMeter::ThreadScope unmetered(nullptr);
                 source = PropertyValue(t);
             }
             return PropertyValue(source);
         }},
    };
    for (const Case &c : cases) {
        PassedMeter meter;
        const WorkMeter::ThreadScope running(&meter);
        // 1016 units are counted here, and 8 more make exactly 1024.
        meter.tickMany(1023 - (8 - 1)); // the text's 8 units pass the next multiple of 1024
        EXPECT_THROW(c.make(longText), LimitPassed) << c.name;
        // From 1024 this reaches 2024, below 2048, so the single check shows that the failed make
        // left none owed.
        meter.tickMany(1000);
        EXPECT_EQ(meter.checks, 1) << c.name;
        const uint32_t before = meter.ticks();
        EXPECT_EQ(c.make(shortText).asString(), shortText) << c.name;
        EXPECT_EQ(meter.ticks(), before) << c.name << ": a short text is counted with its row";
    }
}

} // namespace
