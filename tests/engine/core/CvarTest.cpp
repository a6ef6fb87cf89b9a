// Typed cvars: parsers, ranges, callbacks, the modified flag and typed sets.
#include "engine/core/Cvar.h"

#include <gtest/gtest.h>

#include "engine/core/ScopedCvar.h"
#include "support/LogCapture.h"

namespace {

// The type to parse is deduced from the output variable, so the tests pick a parser by what they
// pass in.
template <typename T> bool Accepts(const char* text, T& out) { return Cvar::CvarTraits<T>::Parse(text, out); }

TEST(CvarTypes, Parse) {
    bool b;
    // The && reads b only after a successful parse, as b has no value before that.
    for (const char* t : {"1", "on", "yes", "true", "enable"}) EXPECT_TRUE(Accepts(t, b) && b) << t;
    for (const char* t : {"0", "off", "no", "false", "disable"}) EXPECT_TRUE(Accepts(t, b) && !b) << t;
    // The words must match exactly, in small letters and without spaces around them.
    for (const char* t : {"Yes", "TRUE", "2", " 1", ""}) EXPECT_FALSE(Accepts(t, b)) << t;

    int i;
    EXPECT_TRUE(Accepts("-2147483648", i) && i == INT32_MIN);
    EXPECT_TRUE(Accepts("+7", i) && i == 7);
    // The whole text must be a decimal integer. 2147483648 is one more than an int can hold and is
    // refused, not wrapped or clamped.
    for (const char* t : {"2147483648", "1.0", "", "-", "0x10"}) EXPECT_FALSE(Accepts(t, i)) << t;

    float f;
    EXPECT_TRUE(Accepts("1.5", f) && f == 1.5f);
    EXPECT_TRUE(Accepts("2e3", f) && f == 2000.0f);
    // Floats are looser than ints: a leading number is enough and the rest is ignored. A value out
    // of range such as 1e999 still fails.
    EXPECT_TRUE(Accepts("1.5abc", f) && f == 1.5f);
    for (const char* t : {"abc", "1e999", ""}) EXPECT_FALSE(Accepts(t, f)) << t;

    unsigned long u;
    EXPECT_TRUE(Accepts("42", u) && u == 42);
    EXPECT_TRUE(Accepts("42abc", u) && u == 42);
    // The largest 64-bit value, 2^64 - 1, passes and one more fails. Trailing text is ignored as
    // for floats, but the first character must be a digit, so signs and leading spaces are
    // refused.
    EXPECT_TRUE(Accepts("18446744073709551615", u) && u == 18446744073709551615ul);
    for (const char* t : {"-1", "+1", " 1", "18446744073709551616", ""}) EXPECT_FALSE(Accepts(t, u)) << t;

    // Any accepted word for true is written back as "on", so a typed Set need not reproduce the
    // text a user gave.
    EXPECT_EQ(Cvar::CvarTraits<bool>::Serialize(true), "on");
    EXPECT_EQ(Cvar::CvarTraits<float>::Serialize(1.5f), "1.500000");
}

TEST(TypedCvar, RegistersAdoptsAndRejects) {
    Cvar::SetValue("typed.adopt", "yes");
    // The text stored beforehand is parsed and wins over the default false. The registry goes on
    // showing "yes", not "on".
    TestCvar::Scoped<Cvar::Cvar<bool>> adopted("typed.adopt", "adopted", 0, false);
    EXPECT_TRUE(adopted.Get());
    EXPECT_EQ(Cvar::FindCvar("typed.adopt")->description, "\"yes\" - bool - adopted");

    TestCvar::Scoped<Cvar::Cvar<int>> fresh("typed.fresh", "a number", 0, 4);
    EXPECT_EQ(Cvar::GetValue("typed.fresh"), "4");
    EXPECT_EQ(Cvar::FindCvar("typed.fresh")->description, "int - a number"); // not set since registration
    {
        LogCapture log;
        Cvar::SetValue("typed.fresh", "x");
        EXPECT_TRUE(log.Has("Value 'x' is not valid for cvar typed.fresh: value \"x\" is not of type 'int' as expected"));
    }
    EXPECT_EQ(fresh.Get(), 4);
    Cvar::SetValue("typed.fresh", "+9");
    EXPECT_EQ(fresh.Get(), 9);
    EXPECT_EQ(Cvar::GetValue("typed.fresh"), "+9"); // the registry keeps the text as given
    EXPECT_EQ(Cvar::FindCvar("typed.fresh")->description, "\"+9\" - int - a number");

    TestCvar::Scoped<Cvar::Cvar<float>> ratio("typed.float", "f", 0, 1.0f);
    Cvar::SetValue("typed.float", "1.50");
    EXPECT_EQ(ratio.Get(), 1.5f);
    EXPECT_EQ(Cvar::GetValue("typed.float"), "1.50");
}

TEST(TypedCvar, Range) {
    // The range wraps another cvar type and takes its two bounds after the default. Both bounds
    // are allowed values, as 64 shows below.
    TestCvar::Scoped<Cvar::Range<Cvar::Cvar<int>>> slots("typed.slots", "slots", 0, 8, 1, 64);
    {
        LogCapture log;
        Cvar::SetValue("typed.slots", "0");
        EXPECT_TRUE(log.Has("0 is not between 1 and 64"));
    }
    EXPECT_EQ(slots.Get(), 8);
    Cvar::SetValue("typed.slots", "64");
    EXPECT_EQ(slots.Get(), 64);
    EXPECT_EQ(Cvar::FindCvar("typed.slots")->description, "\"64\" - int - slots - between 1 and 64");

    TestCvar::Scoped<Cvar::Range<Cvar::Cvar<float>>> volume("typed.volume", "v", 0, 0.5f, 0.0f, 1.0f);
    LogCapture log;
    Cvar::SetValue("typed.volume", "1.5");
    // NaN parses as a float, so only the range check can refuse it. Every comparison with NaN is
    // false, so a check written as "below min or above max" would let it through.
    Cvar::SetValue("typed.volume", "nan");
    EXPECT_TRUE(log.Has("1.500000 is not between 0.000000 and 1.000000"));
    EXPECT_TRUE(log.Has("nan is not between"));
    EXPECT_EQ(volume.Get(), 0.5f);
}

TEST(TypedCvar, SetGoesThroughTheRegistry) {
    TestCvar::Scoped<Cvar::Range<Cvar::Cvar<int>>> ranged("typed.set", "s", 0, 2, 1, 3);
    {
        LogCapture log;
        // A typed Set outside the range is dropped without a message, while the same value set by
        // name as text is reported.
        ranged.Set(10);
        EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(ranged.Get(), 2);
    ranged.Set(3);
    EXPECT_EQ(ranged.Get(), 3);
    EXPECT_EQ(Cvar::GetValue("typed.set"), "3");

    TestCvar::Scoped<Cvar::Cvar<int>> rom("typed.rom", "r", CVAR_ROM, 1);
    LogCapture log;
    // A typed Set gets no special rights: a read-only cvar refuses it as it refuses SetValue.
    rom.Set(2);
    EXPECT_TRUE(log.Has("typed.rom is read only."));
    EXPECT_EQ(rom.Get(), 1);
}

TEST(TypedCvar, CallbackAndModified) {
    // Declared before the cvar so that it outlives the callback, which holds a reference to it.
    std::vector<bool> calls;
    Cvar::SetValue("typed.cb", "off");
    TestCvar::Scoped<Cvar::Callback<Cvar::Cvar<bool>>> cb("typed.cb", "c", 0, true, [&](bool v) { calls.push_back(v); });
    EXPECT_EQ(calls, std::vector<bool>{false}); // the stored text is applied at registration
    // The callback runs on every accepted set, even with the same value, hence the second false.
    Cvar::SetValue("typed.cb", "off");
    Cvar::SetValue("typed.cb", "1");
    EXPECT_EQ(calls, (std::vector<bool>{false, false, true}));

    TestCvar::Scoped<Cvar::Modified<Cvar::Cvar<std::string>>> keys("typed.mod", "m", 0, "~");
    // The flag starts out true, so code that polls it handles the initial value too. The reader
    // clears it and the next set raises it again.
    EXPECT_TRUE(keys.modified);
    keys.modified = false;
    Cvar::SetValue("typed.mod", "`");
    EXPECT_TRUE(keys.modified);
    EXPECT_EQ(keys.Get(), "`");
}

TEST(TypedCvar, ReadByNameIsFatalOnTheWrongType) {
    Cvar::SetValue("typed.byname", "12");
    EXPECT_EQ(Cvar::ParseCvarValue<int>("typed.byname"), 12);
    // No proxy owns this cvar, so the registry takes the text and the error appears only when it
    // is read as an int. EXPECT_EXIT does that in a child process, which lets this one go on.
    Cvar::SetValue("typed.byname", "twelve");
    EXPECT_EXIT(Cvar::ParseCvarValue<int>("typed.byname"), ::testing::ExitedWithCode(1),
                "Failed to deserialize cvar typed.byname with value: twelve");
}

TEST(TypedCvar, CheatsCvarControlsCheatProtection) {
    // Setting the cvar is enough to change the protection, without a call to SetCheatsAllowed. It
    // is turned on last so that later tests find cheats allowed.
    Cvar::SetValueForce("sv_cheats", "off");
    EXPECT_FALSE(Cvar::CheatsAllowed());
    Cvar::SetValueForce("sv_cheats", "on");
    EXPECT_TRUE(Cvar::CheatsAllowed());
}

} // namespace
