// The cvar registry: registration, the set operation and the mirror blocks.
#include "engine/core/CvarSystem.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>
#include <gtest/gtest.h>

#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/ScopedCvar.h"
#include "engine/core/ScriptTestEnv.h"
#include "support/LogCapture.h"

namespace {

// A proxy that accepts texts of digits only and records what it saw.
class DigitsProxy : public Cvar::CvarProxy {
public:
    DigitsProxy(std::string name, int flags, std::string def) : CvarProxy(std::move(name), flags, std::move(def)) {}
    // The record outlives a proxy on a test's stack, so the destructor hands the proxy to
    // LeaveRecord before its members go.
    ~DigitsProxy() override { TestCvar::LeaveRecord(*this); }
    // Records the text before checking it, so refused texts show up in seen while held keeps the
    // last accepted one. The empty text has no character to refuse and is accepted. The message in
    // the result ends up in the cvar's description on success and in the warning on refusal.
    Cvar::ApplyResult OnValueChanged(Str::StringRef text) override {
        seen.push_back(text.str());
        for (char c : text)
            if (c < '0' || c > '9') return {false, "digits only"};
        held = text.str();
        return {true, "digits"};
    }
    // Shows whether the registry called this proxy at all, which held alone could not tell.
    std::vector<std::string> seen;
    std::string held;
};

// The expected fields of a legacyCvar_t, in the order the brace lists below use: text, modified,
// count, float, integer. The mirror can lag behind the registry's value, so tests check the two
// separately.
struct Mirror {
    std::string string;
    // Tells whether the latest accepted set brought a text different from the mirror's, ignoring
    // case; setting the same text again turns it false.
    bool modified;
    // Starts at 0 on creation and rises by one with an accepted set or a repeated registration,
    // even if the text stays the same. Refused sets leave it alone.
    int modificationCount;
    float value;
    int integer;
};

// The step text labels a failure. ASSERT_NE leaves only this helper, so the calling test goes on
// to its next check.
void ExpectMirror(const char* name, const Mirror& m, const char* step) {
    legacyCvar_t* l = Cvar::FindLegacyCvar(name);
    ASSERT_NE(l, nullptr) << step;
    EXPECT_STREQ(l->string, m.string.c_str()) << step;
    EXPECT_EQ(l->modified, m.modified) << step;
    EXPECT_EQ(l->modificationCount, m.modificationCount) << step;
    EXPECT_FLOAT_EQ(l->value, m.value) << step;
    EXPECT_EQ(l->integer, m.integer) << step;
}

// A missing cvar gives -1, which no expected flag set equals, so equality checks fail on it
// instead of passing as "no flags".
int Flags(const char* name) {
    const Cvar::CvarRecord* r = Cvar::FindCvar(name);
    return r ? r->flags : -1;
}

TEST(CvarRegistry, NamesIgnoreCaseAndKeepTheFirstSpelling) {
    Cvar::SetValue("reg.MixedCase", "1");
    std::string stored;
    // The optional second argument receives the spelling under which the cvar was first created.
    ASSERT_NE(Cvar::FindCvar("REG.mixedcase", &stored), nullptr);
    EXPECT_EQ(stored, "reg.MixedCase");
    EXPECT_EQ(Cvar::GetValue("reg.mixedCASE"), "1");
    EXPECT_TRUE(Cmd::CommandExists("reg.mixedcase"));
    // Both spellings must lead to the same record, so the pointers are compared and not the
    // values.
    EXPECT_EQ(Cvar::FindCvar("sv_cheats"), Cvar::FindCvar("SV_CHEATS"));
}

TEST(CvarRegistry, NameRule) {
    // Letters of both cases, digits, dot and underscore pass; a hyphen or an empty name does not.
    EXPECT_TRUE(Cvar::IsValidCvarName("a.B_9"));
    EXPECT_FALSE(Cvar::IsValidCvarName("a-b"));
    EXPECT_FALSE(Cvar::IsValidCvarName(""));
    LogCapture log;
    Cvar::SetValue("bad-name", "x");
    EXPECT_TRUE(log.Has("Invalid cvar name 'bad-name'"));
    EXPECT_EQ(Cvar::FindCvar("bad-name"), nullptr);
    // A legacy registration with a bad name hands back null, so a caller that keeps the pointer
    // has to reckon with it.
    EXPECT_EQ(Cvar_RegisterLegacy("other-bad", "1", 0), nullptr);
    // The empty name makes no cvar, so "$$" stays empty.
    ScriptTest::RunLine("set \"\" x");
    EXPECT_TRUE(log.Has("Invalid cvar name ''"));
    EXPECT_EQ(Cvar::FindCvar(""), nullptr);
    EXPECT_EQ(Cmd::SubstituteCvars("a$$b"), "ab");
}

TEST(CvarRegistry, UserCreatedThenRegistered) {
    Cvar::SetValue("reg.user", "7");
    // A plain SetValue on an unknown name creates the cvar with this one flag and does not archive
    // it.
    EXPECT_EQ(Flags("reg.user"), CVAR_USER_CREATED);
    EXPECT_EQ(Cvar::FindCvar("reg.user")->description, "\"7^*\"");
    ExpectMirror("reg.user", {"7", true, 0, 7.0f, 7}, "created");

    // Registering a cvar the user already made keeps the user's 7, takes 3 as the default and
    // drops the user-created flag. It counts as one modification, hence the 1 in the mirror.
    legacyCvar_t* l = Cvar_RegisterLegacy("reg.user", "3", 0);
    ASSERT_EQ(l, Cvar::FindLegacyCvar("reg.user"));
    EXPECT_EQ(Flags("reg.user"), 0);
    EXPECT_EQ(Cvar::GetValue("reg.user"), "7");
    EXPECT_STREQ(l->resetString, "3");
    ExpectMirror("reg.user", {"7", true, 1, 7.0f, 7}, "registered");

    Cvar::SetValue("reg.rom", "7");
    // With a read-only flag the registration does not adopt the user's text: 7 gives way to the
    // default 3.
    Cvar_RegisterLegacy("reg.rom", "3", CVAR_ROM);
    EXPECT_EQ(Cvar::GetValue("reg.rom"), "3");
    ExpectMirror("reg.rom", {"3", true, 1, 3.0f, 3}, "rom registration");
}

TEST(CvarRegistry, NewLegacyCvar) {
    legacyCvar_t* l = Cvar_RegisterLegacy("reg.legacy", "2.5", 0);
    ASSERT_NE(l, nullptr);
    // The integer is read from the text and stops at the dot, so 2.5 gives 2.
    ExpectMirror("reg.legacy", {"2.5", true, 0, 2.5f, 2}, "new");
    EXPECT_STREQ(l->name, "reg.legacy");
    EXPECT_EQ(Cvar::FindCvar("reg.legacy")->description, "\"2.5^*\"");
    // Without a proxy the command carries the same description as the record; a proxied cvar's
    // command puts "cvar - " in front.
    EXPECT_EQ(Cmd::FindCommand("reg.legacy")->description, "\"2.5^*\"");

    // Same text in another case: value changes, mirror keeps its letters.
    Cvar_RegisterLegacy("reg.case", "abc", 0);
    Cvar::SetValue("reg.case", "ABC");
    EXPECT_EQ(Cvar::GetValue("reg.case"), "ABC");
    // The comparison ignores case, so ABC counts as no change to the mirror: modified falls to
    // false, yet the count still rises to 1.
    ExpectMirror("reg.case", {"abc", false, 1, 0.0f, 0}, "case-only change");
}

// The mirror's numbers are strtod's and strtol's, bit for bit (a -0 too),
// whatever texts a set brings and in whatever order; a shorter text and then
// a longer one keep the mirror text whole.
TEST(CvarRegistry, MirrorNumbersAreTheLibrarysReading) {
    // The two readings can differ for one text: 0x1A is 26 as a float but 0 as a decimal integer,
    // and 1e3 is 1000 but 1. Neighbours must not differ in letter case alone, or the mirror would
    // keep the earlier letters and the text check below would fail.
    const char* texts[] = {"12", "-0", "+7", "007", "-2147483648", "999999999", "1000000000", "99999999999", "1e3",
                           "0x1A", "2.5", "-.5", " 5", "\t-3", "inf", "NaN", "nan(1)", "Infinity", "value 12", "v",
                           "", "-", "+", "12abc", "_3", "/5", "x", "Z9", "1234567890123", "3"};
    Cvar_RegisterLegacy("reg.numbers", "0", 0);
    for (const char* text : texts) {
        Cvar::SetValue("reg.numbers", text);
        legacyCvar_t* l = Cvar::FindLegacyCvar("reg.numbers");
        EXPECT_STREQ(l->string, text);
        float value = static_cast<float>(std::strtod(text, nullptr));
        // The bytes are compared because == would take 0 and -0 as equal and would never match a
        // NaN with itself.
        EXPECT_EQ(std::memcmp(&l->value, &value, sizeof(value)), 0) << "'" << text << "' gave " << l->value;
        // The conversion goes through long and then narrows, so a text beyond the range of int has
        // to give the same narrowed result in the mirror.
        EXPECT_EQ(l->integer, static_cast<int>(std::strtol(text, nullptr, 10))) << "'" << text << "'";
    }
}

TEST(CvarRegistry, ReadOnlyAndForce) {
    // CVAR_INIT makes the cvar read only for SetValue, just as CVAR_ROM does.
    Cvar_RegisterLegacy("reg.init", "1", CVAR_INIT);
    Cvar_RegisterLegacy("reg.plain", "1", 0);
    {
        LogCapture log;
        Cvar::SetValue("reg.init", "2");
        EXPECT_TRUE(log.Has("reg.init is read only."));
    }
    EXPECT_EQ(Cvar::GetValue("reg.init"), "1");
    {
        LogCapture log;
        Cvar::SetValueForce("reg.init", "2");
        // The warning is meant for cvars that needed no force, so it must stay away here.
        EXPECT_FALSE(log.Has("SetValueForce"));
    }
    EXPECT_EQ(Cvar::GetValue("reg.init"), "2");
    {
        LogCapture log;
        // The misuse is only reported; the value is set all the same.
        Cvar::SetValueForce("reg.plain", "5");
        EXPECT_TRUE(log.Has("SetValueForce called on non-ROM cvar 'reg.plain'"));
    }
    EXPECT_EQ(Cvar::GetValue("reg.plain"), "5");
    // The legacy set lifts read-only without a warning.
    Cvar_SetString("reg.init", "9");
    EXPECT_EQ(Cvar::GetValue("reg.init"), "9");
    // A null text means back to the default, and it passes the read-only flag like any other
    // legacy set.
    Cvar_SetString("reg.init", nullptr);
    EXPECT_EQ(Cvar::GetValue("reg.init"), "1");
}

TEST(CvarRegistry, CheatProtection) {
    // Protection hangs on the cheat flag, which a user-created cvar lacks until a registration
    // brings it. So this one can still be set after cheats go off.
    Cvar::SetValue("reg.cheatUser", "5"); // user-created before registration
    Cvar_RegisterLegacy("reg.cheat", "0", CVAR_CHEAT);
    Cvar_RegisterLegacy("reg.cheatSame", "0", CVAR_CHEAT);
    Cvar::SetValue("reg.cheat", "1");
    // Turning cheats off puts flagged cvars back to their defaults at once and does not just block
    // later sets.
    Cvar::SetCheatsAllowed(false);
    EXPECT_EQ(Cvar::GetValue("reg.cheat"), "0"); // reset when cheats went off
    {
        LogCapture log;
        Cvar::SetValue("reg.cheat", "2");
        EXPECT_TRUE(log.Has("reg.cheat is cheat-protected."));
    }
    EXPECT_EQ(Cvar::GetValue("reg.cheat"), "0");
    Cvar::SetValue("reg.cheatUser", "6");
    EXPECT_EQ(Cvar::GetValue("reg.cheatUser"), "6");
    // A registration with the bit forces the default while cheats are off.
    Cvar_RegisterLegacy("reg.cheatUser", "1", CVAR_CHEAT);
    EXPECT_EQ(Cvar::GetValue("reg.cheatUser"), "1");
    // Turning cheats on restores nothing: the 1 set before is gone and the default stays. The
    // switch is shared by the whole process, so a test that turns it off has to turn it on again.
    Cvar::SetCheatsAllowed(true);
    EXPECT_EQ(Cvar::GetValue("reg.cheat"), "0");
    Cvar::SetValue("reg.cheat", "3");
    EXPECT_EQ(Cvar::GetValue("reg.cheat"), "3");
    Cvar::SetCheatsAllowed(true);
}

TEST(CvarRegistry, LatchKeepsTheMirror) {
    Cvar_RegisterLegacy("reg.latch", "1", CVAR_LATCH);
    legacyCvar_t* l = Cvar::FindLegacyCvar("reg.latch");
    // Cleared by hand, so that the true found after the latched set must come from that set.
    l->modified = false;
    {
        LogCapture log;
        Cvar::SetValue("reg.latch", "2");
        EXPECT_TRUE(log.Has("The change to reg.latch will take effect after restart."));
    }
    // The registry already holds the new text, while the mirror and the legacy readers keep the
    // old one until the cvar is registered again. Code that reads through GetValue therefore sees
    // 2 where legacy code sees 1.
    EXPECT_EQ(Cvar::GetValue("reg.latch"), "2");
    ExpectMirror("reg.latch", {"1", true, 1, 1.0f, 1}, "latched");
    EXPECT_STREQ(l->latchedString, "2");
    EXPECT_STREQ(Cvar_StringValue("reg.latch"), "1");
    EXPECT_EQ(Cvar::FindCvar("reg.latch")->description, "\"1^*\" - latched value \"2^*\"");
    EXPECT_EQ(Cvar::WriteVariables().find("reg.latch"), std::string::npos); // not archived

    // Setting the text the mirror still shows cancels the pending change: the latched string
    // becomes null and modified turns false, while the count goes on to 2.
    Cvar::SetValue("reg.latch", "1");
    EXPECT_EQ(l->latchedString, nullptr);
    ExpectMirror("reg.latch", {"1", false, 2, 1.0f, 1}, "back");

    // This set brings the count to 3 and the registration after it to 4, when 3 moves from the
    // latched string into the mirror.
    Cvar::SetValue("reg.latch", "3");
    Cvar_RegisterLegacy("reg.latch", "1", CVAR_LATCH); // the next registration applies it
    ExpectMirror("reg.latch", {"3", true, 4, 3.0f, 3}, "applied");
    EXPECT_EQ(l->latchedString, nullptr);
}

TEST(CvarRegistry, ProxyRegistrationAndSets) {
    Cvar::SetValue("reg.proxied", "12");
    DigitsProxy proxy("reg.proxied", CVAR_ARCHIVE, "5");
    // Registration runs the stored text through the proxy, so the user's 12 wins over the default
    // 5.
    EXPECT_TRUE(proxy.Register("desc"));
    EXPECT_EQ(proxy.held, "12");
    // The description is the value followed by the proxy's latest answer, which stands in place of
    // the "desc" given to Register.
    EXPECT_EQ(Cvar::FindCvar("reg.proxied")->description, "\"12\" - digits");
    EXPECT_EQ(Cmd::FindCommand("reg.proxied")->description, "cvar - \"12\" - digits");

    DigitsProxy second("reg.proxied", 0, "5");
    {
        LogCapture log;
        // The first owner keeps the record. The refused proxy is not called then or by later sets,
        // as its empty seen shows below.
        EXPECT_FALSE(second.Register("again"));
        EXPECT_TRUE(log.Has("Cvar reg.proxied cannot be registered twice"));
    }
    {
        LogCapture log;
        Cvar::SetValue("reg.proxied", "x1");
        EXPECT_TRUE(log.Has("Value 'x1' is not valid for cvar reg.proxied: digits only"));
    }
    // A refusal by the proxy leaves the old value in place.
    EXPECT_EQ(Cvar::GetValue("reg.proxied"), "12");
    // The archive flag came with the refused set all the same.
    EXPECT_TRUE(Flags("reg.proxied") & CVAR_USER_ARCHIVE);
    Cvar::SetValue("reg.proxied", "34");
    EXPECT_EQ(proxy.held, "34");
    EXPECT_TRUE(second.seen.empty());

    // A registration without a proxy detaches the owner.
    Cvar_RegisterLegacy("reg.proxied", "5", 0);
    // With the owner detached nothing checks the text any more, so letters are accepted and the
    // old proxy keeps its 34.
    Cvar::SetValue("reg.proxied", "abc");
    EXPECT_EQ(proxy.held, "34");
    EXPECT_EQ(Cvar::GetValue("reg.proxied"), "abc");
}

TEST(CvarRegistry, ARejectedStoredTextGivesWayToTheDefault) {
    Cvar::SetValue("reg.bad", "not digits");
    DigitsProxy proxy("reg.bad", CVAR_ARCHIVE, "5");
    LogCapture log;
    proxy.Register("desc");
    EXPECT_TRUE(log.Has("Value 'not digits' is not valid for cvar reg.bad"));
    // After the refusal the registration passes the default to the proxy, so proxy, registry and
    // mirror all end with 5.
    EXPECT_EQ(proxy.held, "5");
    EXPECT_EQ(Cvar::GetValue("reg.bad"), "5");
    EXPECT_STREQ(Cvar_StringValue("reg.bad"), "5");
    EXPECT_EQ(Cvar::FindCvar("reg.bad")->description, "\"5\" - digits");
}

TEST(CvarRegistry, RestartLatch) {
    DigitsProxy proxy("reg.restart", CVAR_RESTART_LATCH, "1");
    proxy.Register("d");
    {
        // Silent until the first ApplyLatchedValues (ctest gives each test a
        // fresh process; an earlier test in the same process may have applied).
        bool applied = Cvar::LatchedValuesApplied();
        LogCapture log;
        Cvar::SetValue("reg.restart", "2");
        EXPECT_EQ(log.Has("take effect after restart"), applied);
    }
    // Unlike CVAR_LATCH, this flag keeps the value in force in the registry too. The new text
    // waits in the record and shows only in the description, and the proxy is not told yet.
    EXPECT_EQ(Cvar::GetValue("reg.restart"), "1");
    EXPECT_EQ(proxy.held, "1");
    EXPECT_EQ(Cvar::FindCvar("reg.restart")->description, "\"1\" - digits - latched value \"2^*\"");
    Cvar::SetValue("reg.restart", "1"); // back to the value in force: cancels
    EXPECT_FALSE(Cvar::FindCvar("reg.restart")->hasLatchedValue);
    Cvar::SetValue("reg.restart", "3");
    // The waiting text now goes through the proxy, so value and held change together.
    Cvar::ApplyLatchedValues();
    EXPECT_EQ(Cvar::GetValue("reg.restart"), "3");
    EXPECT_EQ(proxy.held, "3");
    LogCapture log;
    // By now ApplyLatchedValues has run for certain, so the notice must appear whatever ran
    // before.
    Cvar::SetValue("reg.restart", "4");
    EXPECT_TRUE(log.Has("The change to reg.restart will take effect after restart."));
}

TEST(CvarRegistry, FlagsAndTemp) {
    Cvar_RegisterLegacy("reg.temp", "1", CVAR_TEMP);
    LogCapture log;
    // The archive bit is dropped with a notice, but the other bit of the same call is still added
    // and the call returns true.
    EXPECT_TRUE(Cvar::AddFlags("reg.temp", CVAR_USER_ARCHIVE | CVAR_SERVERINFO));
    EXPECT_TRUE(log.Has("Cvar 'reg.temp' is temporary and will not be archived"));
    EXPECT_EQ(Flags("reg.temp"), CVAR_TEMP | CVAR_SERVERINFO);
    EXPECT_TRUE(Cvar::ClearFlags("reg.temp", CVAR_SERVERINFO));
    EXPECT_EQ(Flags("reg.temp"), CVAR_TEMP);
    // An unknown name returns false.
    EXPECT_FALSE(Cvar::AddFlags("reg.nosuch", 1));
}

TEST(CvarRegistry, Secrets) {
    for (const char* name : {"rcon.server.password", "RCON.CLIENT.PASSWORD", "sv_privatePassword", "password",
                             "net_socksPassword"})
        EXPECT_TRUE(Cvar::IsSecret(name)) << name;
    EXPECT_FALSE(Cvar::IsSecret("name"));
    // Marking works by name alone: no cvar called reg.secret exists, and the later question
    // ignores case.
    Cvar::MarkSecret("reg.secret");
    EXPECT_TRUE(Cvar::IsSecret("REG.secret"));
}

TEST(LegacyCvar, ReadersAndSetFloat) {
    // Reading an unknown name gives an empty text or zero and must not create the cvar, which the
    // FindCvar check confirms.
    EXPECT_STREQ(Cvar_StringValue("leg.nosuch"), "");
    EXPECT_EQ(Cvar_IntegerValue("leg.nosuch"), 0);
    EXPECT_EQ(Cvar_FloatValue("leg.nosuch"), 0.0f);
    EXPECT_EQ(Cvar::FindCvar("leg.nosuch"), nullptr);
    Cvar_RegisterLegacy("leg.float", "0", 0);
    struct Case {
        float value;
        // Whole numbers are written without decimals, others with six: 3 gives "3" and 0.5 gives
        // "0.500000".
        const char* text;
    } cases[] = {{3.0f, "3"}, {0.5f, "0.500000"}, {-2.0f, "-2"}};
    for (const Case& c : cases) {
        Cvar_SetFloat("leg.float", c.value);
        EXPECT_EQ(Cvar::GetValue("leg.float"), c.text);
        EXPECT_FLOAT_EQ(Cvar_FloatValue("leg.float"), c.value);
    }
    Cvar_RegisterLegacy("leg.rom", "def", CVAR_ROM);
    Cvar_SetString("leg.rom", "x");
    // The null goes back to the registered default "def", although the cvar is read only and held
    // x.
    Cvar_SetString("leg.rom", nullptr);
    EXPECT_STREQ(Cvar_StringValue("leg.rom"), "def");
}

TEST(LegacyCvar, ArchiveReadsBack) {
    // Most of these hold something the command parser treats specially: spaces, quotes,
    // semicolons, backslashes, dollars or comment marks. Each must survive being written out and
    // parsed again.
    const char* values[] = {"plain", "two words", "quote\"d", "semi;colon", "", "back\\slash", "$dollar$", "//x"};
    // Numbers the cvars from arch.v0 and ends as the count of values, which the read-back must
    // reach.
    int i = 0;
    for (const char* v : values) Cvar::SetValue(Str::Format("arch.v%d", i++), v);
    // The flag is added separately because SetValue alone does not archive a cvar.
    for (int k = 0; k < i; ++k) Cvar::AddFlags(Str::Format("arch.v%d", k), CVAR_USER_ARCHIVE);
    Cvar_RegisterLegacy("arch.temp", "1", CVAR_TEMP);
    Cvar::SetValue("arch.notArchived", "x");

    std::string text = Cvar::WriteVariables();
    EXPECT_EQ(text.find("arch.temp"), std::string::npos);
    EXPECT_EQ(text.find("arch.notArchived"), std::string::npos);
    int lines = 0;
    const char* pos = text.data();
    const char* end = pos + text.size();
    while (pos < end) {
        // Splits the text as commands are split, not at plain semicolons; otherwise "semi;colon"
        // would be cut in two.
        const char* next = Cmd::FindCommandEnd(pos, end);
        Cmd::Args args(Str::StringRef(pos, static_cast<size_t>(next - pos)));
        pos = next;
        // The text covers the whole registry, so lines of cvars from elsewhere are passed over.
        if (args.Argc() < 2 || args.Argv(1).compare(0, 6, "arch.v") != 0) continue;
        // A value with spaces or an empty one must still be one argument: seta, the name and the
        // value make three.
        ASSERT_EQ(args.Argc(), 3) << args.ConcatArgs(0);
        EXPECT_EQ(args.Argv(0), "seta");
        EXPECT_EQ(args.Argv(2), Cvar::GetValue(args.Argv(1)));
        ++lines;
    }
    EXPECT_EQ(lines, i);
}

TEST(LegacyCvar, InfoStringOfAFlag) {
    Cvar_RegisterLegacy("info.a", "1", CVAR_USERINFO);
    Cvar_RegisterLegacy("info.b", "two", CVAR_USERINFO | CVAR_ARCHIVE);
    Cvar_RegisterLegacy("info.c", "3", CVAR_SERVERINFO);
    // The semicolon would break the info string, so this cvar is left out with a message while the
    // others still get in.
    Cvar_RegisterLegacy("info.bad", "x;y", CVAR_USERINFO);
    std::string info;
    {
        LogCapture log;
        info = Cvar_InfoString(CVAR_USERINFO, false);
        EXPECT_TRUE(log.Has("Can't use keys or values with a semicolon"));
    }
    EXPECT_NE(info.find("\\info.a\\1"), std::string::npos) << info;
    EXPECT_NE(info.find("\\info.b\\two"), std::string::npos);
    // Only cvars with the requested flag are taken, and info.c has just CVAR_SERVERINFO.
    EXPECT_EQ(info.find("info.c"), std::string::npos);
    EXPECT_EQ(info.find("info.bad"), std::string::npos);
}

} // namespace

namespace {

// Scenarios as tables: after every step the value and all mirror fields.
struct Step {
    const char* what;
    std::function<void()> action;
    // What GetValue returns, kept apart from the mirror because a latched cvar gives different
    // answers.
    std::string value;
    Mirror mirror;
};

void RunScenario(const char* name, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        step.action();
        EXPECT_EQ(Cvar::GetValue(name), step.value) << name << ": " << step.what;
        ExpectMirror(name, step.mirror, step.what);
    }
}

TEST(CvarScenarios, Latch) {
    // While latched, the registry runs through 2 and 3 but the mirror keeps 1 and only counts.
    // Going back to 1 makes modified false. The last registration ignores its default 1, moves the
    // latched 4 into the mirror and is the fifth modification.
    RunScenario("scn.latch", {
        {"register", [] { Cvar_RegisterLegacy("scn.latch", "1", CVAR_LATCH); }, "1", {"1", true, 0, 1, 1}},
        {"set 2", [] { Cvar::SetValue("scn.latch", "2"); }, "2", {"1", true, 1, 1, 1}},
        {"set 3", [] { Cvar::SetValue("scn.latch", "3"); }, "3", {"1", true, 2, 1, 1}},
        {"back to 1", [] { Cvar::SetValue("scn.latch", "1"); }, "1", {"1", false, 3, 1, 1}},
        {"set 4", [] { Cvar::SetValue("scn.latch", "4"); }, "4", {"1", true, 4, 1, 1}},
        {"register again", [] { Cvar_RegisterLegacy("scn.latch", "1", CVAR_LATCH); }, "4", {"4", true, 5, 4, 4}},
    });
}

TEST(CvarScenarios, ReadOnlyAtRegistrationAndSpelling) {
    // The refused set leaves the count at 1 and the forced one raises it to 2. A repeated ROM
    // registration then throws the forced 3 away for the default 2, since read-only cvars do not
    // keep a stored text.
    RunScenario("Scn.Rom", {
        {"user set", [] { Cvar::SetValue("Scn.Rom", "7.5"); }, "7.5", {"7.5", true, 0, 7.5f, 7}},
        {"ROM registration", [] { Cvar_RegisterLegacy("SCN.ROM", "2", CVAR_ROM); }, "2", {"2", true, 1, 2, 2}},
        {"refused set", [] { Cvar::SetValue("scn.rom", "3"); }, "2", {"2", true, 1, 2, 2}},
        {"forced set", [] { Cvar::SetValueForce("scn.rom", "3"); }, "3", {"3", true, 2, 3, 3}},
        {"ROM registration again", [] { Cvar_RegisterLegacy("scn.rom", "2", CVAR_ROM); }, "2", {"2", true, 3, 2, 2}},
    });
    std::string stored;
    Cvar::FindCvar("scn.rom", &stored);
    EXPECT_EQ(stored, "Scn.Rom");
    EXPECT_STREQ(Cvar::FindLegacyCvar("scn.rom")->name, "Scn.Rom"); // copied at the first creation
}

TEST(CvarScenarios, Cheats) {
    // Going back to 0 when cheats go off counts as a modification, refused sets and turning cheats
    // on do not. Cvar_SetString lifts read-only but not cheat protection. The table turns cheats
    // on again before it ends, as later tests share the switch.
    RunScenario("scn.cheat", {
        {"register", [] { Cvar_RegisterLegacy("scn.cheat", "0", CVAR_CHEAT); }, "0", {"0", true, 0, 0, 0}},
        {"set while allowed", [] { Cvar::SetValue("scn.cheat", "5"); }, "5", {"5", true, 1, 5, 5}},
        {"cheats off", [] { Cvar::SetCheatsAllowed(false); }, "0", {"0", true, 2, 0, 0}},
        {"refused set", [] { Cvar::SetValue("scn.cheat", "6"); }, "0", {"0", true, 2, 0, 0}},
        {"legacy set refused too", [] { Cvar_SetString("scn.cheat", "6"); }, "0", {"0", true, 2, 0, 0}},
        {"cheats on", [] { Cvar::SetCheatsAllowed(true); }, "0", {"0", true, 2, 0, 0}},
        {"set again", [] { Cvar::SetValue("scn.cheat", "6"); }, "6", {"6", true, 3, 6, 6}},
    });
}

TEST(CvarScenarios, RestartLatchedTypedCvar) {
    // Held by pointer so that the first step can create it inside the table and it still lives for
    // the checks after it.
    std::unique_ptr<TestCvar::Scoped<Cvar::Cvar<int>>> typed;
    // The latched set leaves even the count at 0, unlike CVAR_LATCH; applying makes it 1. Setting
    // the value already in force is not latched but performed, so the count becomes 2 and modified
    // false.
    RunScenario("scn.restart", {
        {"register", [&] { typed = std::make_unique<TestCvar::Scoped<Cvar::Cvar<int>>>("scn.restart", "r", CVAR_RESTART_LATCH, 1); },
         "1", {"1", true, 0, 1, 1}},
        {"latched set", [] { Cvar::SetValue("scn.restart", "2"); }, "1", {"1", true, 0, 1, 1}},
        {"apply", [] { Cvar::ApplyLatchedValues(); }, "2", {"2", true, 1, 2, 2}},
        {"same value", [] { Cvar::SetValue("scn.restart", "2"); }, "2", {"2", false, 2, 2, 2}},
    });
    EXPECT_EQ(typed->Get(), 2);
    // Its second proxy is refused and stays unconnected.
    TestCvar::Scoped<Cvar::Cvar<int>> second("scn.restart", "again", 0, 9);
    Cvar::SetValue("scn.restart", "3");
    Cvar::ApplyLatchedValues();
    EXPECT_EQ(typed->Get(), 3);
    EXPECT_EQ(second.Get(), 9);
    ExpectMirror("scn.restart", {"3", true, 3, 3, 3}, "after the second proxy");
}

} // namespace

namespace {

TEST(CvarRegistry, DetachingAGameModuleOwner) {
    DigitsProxy vmProxy("reg.vm", 0, "1");
    vmProxy.Register("from a module");
    // Detaching keeps the record and its value but takes away the owner and marks the cvar
    // user-created, so later sets go unchecked.
    Cvar::DetachVMProxy("reg.vm", &vmProxy);
    EXPECT_EQ(Cvar::FindCvar("reg.vm")->flags & CVAR_USER_CREATED, CVAR_USER_CREATED);
    EXPECT_EQ(Cvar::FindCvar("reg.vm")->proxy, nullptr);
    Cvar::SetValue("reg.vm", "not digits");
    EXPECT_EQ(Cvar::GetValue("reg.vm"), "not digits");
    // Registering a cvar without a stored text does not call the proxy with its default, and after
    // detaching no set reached it either.
    EXPECT_TRUE(vmProxy.held.empty());
    // A new owner adopts the value like any registration.
    DigitsProxy again("reg.vm", 0, "1");
    again.Register("back");
    // The stored "not digits" fails the check, so the new owner is given its default instead.
    EXPECT_EQ(again.held, "1");
    // An ended owner that never took the record back leaves the new one alone.
    Cvar::DetachVMProxy("reg.vm", &vmProxy);
    EXPECT_EQ(Cvar::FindCvar("reg.vm")->proxy, &again);
    Cvar::DetachVMProxy("reg.vm", &again);
    EXPECT_EQ(Cvar::FindCvar("reg.vm")->proxy, nullptr);
}

TEST(CvarRegistry, ShutdownEmptiesTheRegistry) {
    // Runs in the child process of EXPECT_EXIT, since Shutdown also removes cvars such as
    // sv_cheats that other tests in this process need.
    auto scenario = [] {
        Cvar_RegisterLegacy("reg.shutdown", "1", 0);
        Cvar::Shutdown();
        bool empty = !Cvar::FindCvar("reg.shutdown") && !Cvar::FindCvar("sv_cheats") &&
                     !Cmd::CommandExists("reg.shutdown") && Cvar::GetValue("reg.shutdown").empty();
        // Carries the result out as the exit code and skips exit handlers and static destructors,
        // which would otherwise run after Shutdown.
        _exit(empty ? 0 : 1);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
