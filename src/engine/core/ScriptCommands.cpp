// Built-in scripting commands that work on cvars: vstr, echo, random, concat,
// math, if, toggle and cycle. exec and preset read files and live with the
// file system.
#include "engine/core/Command.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"

namespace Cmd {

namespace {

// Positions count the command's own name as 0, as Argv does, so {1} means the first typed
// argument. A position outside the list gives an empty result, so no names are offered where a
// plain value belongs.
CompletionResult CompleteCvarArgument(int argNum, const std::string& prefix, std::initializer_list<int> which) {
    for (int n : which)
        if (n == argNum) return Cvar::CompleteName(prefix);
    return {};
}

class VstrCmd : public StaticCmd {
public:
    VstrCmd() : StaticCmd("vstr", CMD_BASE, "executes a variable command") {}

    void Run(const Args& args) const override {
        // Argc counts the command's own name, so 2 means exactly one argument.
        if (args.Argc() != 2) {
            PrintUsage(args, "<variablename>", "executes a variable command");
            return;
        }
        // The cvar's value is run, not its name: with x holding "echo hi", vstr x hands "echo hi"
        // to the environment.
        GetEnv()->ExecuteNext(Cvar::GetValue(args.Argv(1)), true);
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        return CompleteCvarArgument(argNum, prefix, {1});
    }
};

class EchoCmd : public StaticCmd {
public:
    EchoCmd() : StaticCmd("echo", CMD_BASE, "prints to the console") {}

    void Run(const Args& args) const override {
        std::string text;
        // Index 0 is the command's own name. Each word gets a space after it, the last one too, so
        // echo a b builds "a b ".
        for (int i = 1; i < args.Argc(); ++i) {
            text += args.Argv(i);
            text += ' ';
        }
        Print(text);
    }
};

class RandomCmd : public StaticCmd {
public:
    RandomCmd() : StaticCmd("random", CMD_BASE, "sets a variable to a random integer") {}

    void Run(const Args& args) const override {
        int min, max;
        // The checks run left to right, so Argv(2) and Argv(3) are read only once four words are
        // known to be there. An equal pair is refused because its width of 0 would make the modulo
        // below a division by zero.
        if (args.Argc() != 4 || !Str::ParseInt(min, args.Argv(2)) || !Str::ParseInt(max, args.Argv(3)) ||
            min >= max) {
            PrintUsage(args, "<variableToSet> <minNumber> <maxNumber>",
                       "sets a variable to a random integer between minNumber and maxNumber");
            return;
        }
        // The width of the range can be up to 2^32 - 1: keep it out of int.
        int64_t width = static_cast<int64_t>(max) - min;
        // The remainder is at most width - 1, so min can be drawn and max cannot: random x 1 4 has
        // width 3 and stores 1, 2 or 3. The result stays below max, so the cast back to int loses
        // nothing.
        int64_t value = min + static_cast<int64_t>(std::rand()) % width;
        Cvar::SetValue(args.Argv(1), Str::Format("%d", static_cast<int>(value)));
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        return CompleteCvarArgument(argNum, prefix, {1});
    }
};

class ConcatCmd : public StaticCmd {
public:
    ConcatCmd() : StaticCmd("concat", CMD_BASE, "concatenates variables") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 3) {
            PrintUsage(args, "<variableToSet> <variable1> … <variableN>",
                       "concatenates variable1 to variableN and sets the result to variableToSet");
            return;
        }
        // The target is written only after all sources are read, so it may be one of them: concat
        // a a b appends b to a.
        std::string result;
        for (int i = 2; i < args.Argc(); ++i) result += Cvar::GetValue(args.Argv(i));
        Cvar::SetValue(args.Argv(1), result);
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        // Target and sources are all cvar names, so there is no upper limit on the position.
        if (argNum >= 1) return Cvar::CompleteName(prefix);
        return {};
    }
};

// The word count picks the form: math x ++ has three words, math x + 2 has four and math x = 2 * 3
// has six. The first two start from the cvar's present value; the six-word form computes from its
// two operands alone.
class MathCmd : public StaticCmd {
public:
    MathCmd() : StaticCmd("math", CMD_BASE, "does math and sets the result to a variable") {}

    void Run(const Args& args) const override {
        int argc = args.Argc();
        if (argc < 2) return Usage(args);

        // Text that does not start with a number counts as 0 here instead of being refused, so
        // math x ++ on a cvar holding "abc" stores 1.000000.
        float current = std::strtof(Cvar::GetValue(args.Argv(1)).c_str(), nullptr);
        float result;
        if (argc == 3) {
            const std::string& op = args.Argv(2);
            if (op == "++") {
                result = current + 1.0f;
            } else if (op == "--") {
                result = current - 1.0f;
            } else {
                return Usage(args);
            }
        } else if (argc == 4) {
            float number;
            // ParseNumber and Apply print their own message, so a failure just ends the command.
            // It must end here: result has no value until Apply succeeds, and the cvar keeps its
            // old one.
            if (!ParseNumber(args.Argv(3), number)) return;
            if (!Apply(args, current, args.Argv(2), number, result)) return;
        } else if (argc == 6) {
            float first, second;
            // Both operands are parsed before either outcome is tested, so two bad numbers are
            // both reported at once.
            bool firstOk = ParseNumber(args.Argv(3), first);
            bool secondOk = ParseNumber(args.Argv(5), second);
            if (!firstOk || !secondOk) return;
            if (!Apply(args, first, args.Argv(4), second, result)) return;
        } else {
            return Usage(args);
        }
        // %f writes six decimals: 1 / 4 is stored as 0.250000 and 6 as 6.000000, which is not the
        // same text as "6" where values are compared as strings, as in toggle.
        Cvar::SetValue(args.Argv(1), Str::Format("%f", result));
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        return CompleteCvarArgument(argNum, prefix, {1});
    }

private:
    void Usage(const Args& args) const {
        PrintUsage(args, "<variableToSet> = <number> <operator> <number>");
        PrintUsage(args, "<variableToSet> <operator> <number>");
        PrintUsage(args, "<variableToSet> (++|--)");
        Print("valid operators: + - × * ÷ /");
    }

    // A number too large for a float is refused like text that is no number:
    // infinity in a cvar only spreads into later arithmetic.
    bool ParseNumber(const std::string& text, float& out) const {
        char* end = nullptr;
        // strtof does not reset errno on success, so an ERANGE left by an earlier call would be
        // mistaken for this one's.
        errno = 0;
        out = std::strtof(text.c_str(), &end);
        // end stays at the start when no number could be read. Only the beginning counts: "3abc"
        // is taken as 3.
        if (end == text.c_str()) {
            Print("Invalid number format: %s", text);
            return false;
        }
        // ERANGE can also report a value too small for a float; the infinity test lets those pass
        // as zero or close to it.
        if (errno == ERANGE && std::isinf(out)) {
            Print("Number out of range: %s", text);
            return false;
        }
        return true;
    }

    // On false the reason has already been printed and out is left unwritten, so callers must not
    // use it.
    bool Apply(const Args& args, float a, const std::string& op, float b, float& out) const {
        if (op == "+") {
            out = a + b;
        } else if (op == "-") {
            out = a - b;
        } else if (op == "*") {
            out = a * b;
        } else if (op == "/" || op == "÷") {
            // Negative zero compares equal to 0 and is caught too. Float division would not fail
            // by itself but yield infinity or NaN.
            if (b == 0.0f) {
                Print("Error: Cannot divide by 0!");
                return false;
            }
            out = a / b;
        } else {
            Usage(args);
            return false;
        }
        return true;
    }
};

class IfCmd : public StaticCmd {
public:
    IfCmd() : StaticCmd("if", CMD_BASE, "conditionally execute commands") {}

    void Run(const Args& args) const override {
        int argc = args.Argc();
        if (argc != 5 && argc != 6) return Usage(args);

        const std::string& left = args.Argv(1);
        const std::string& relation = args.Argv(2);
        const std::string& right = args.Argv(3);
        bool holds;
        // The four word relations compare the text as typed, so 1 eq 01 does not hold. They are
        // tested first because their operands need not be numbers.
        if (relation == "eq") {
            holds = left == right;
        } else if (relation == "ne") {
            holds = left != right;
        } else if (relation == "in") {
            // The left operand is searched for in the right one: ell in hello holds, and an empty
            // left operand is found in any text.
            holds = right.find(left) != std::string::npos;
        } else if (relation == "!in") {
            holds = right.find(left) == std::string::npos;
        } else {
            int a, b;
            // An unknown relation gets here as well, so with operands that are no integers it
            // prints the usage alone, without the list of relations below.
            if (!Str::ParseInt(a, left) || !Str::ParseInt(b, right)) return Usage(args);
            if (relation == "=" || relation == "==") {
                holds = a == b;
            } else if (relation == "!=" || relation == "≠") {
                holds = a != b;
            } else if (relation == "<") {
                holds = a < b;
            } else if (relation == "<=" || relation == "≤") {
                holds = a <= b;
            } else if (relation == ">") {
                holds = a > b;
            } else if (relation == ">=" || relation == "≥") {
                holds = a >= b;
            } else {
                Print("invalid relation operator in if command. valid relation operators are = != ≠ < > ≥ >= ≤ <= "
                      "eq ne in !in");
                return Usage(args);
            }
        }

        // Without an else part a failed test does nothing. This return also keeps Argv(5) from
        // being read when there are only five words.
        if (!holds && argc == 5) return;
        const std::string& chosen = args.Argv(holds ? 4 : 5);
        // A leading slash or backslash marks command text: "/echo hi" runs echo hi, while a bare
        // foo runs the value of the cvar foo.
        if (!chosen.empty() && (chosen[0] == '/' || chosen[0] == '\\')) {
            GetEnv()->ExecuteNext(chosen.substr(1), true);
            return;
        }
        GetEnv()->ExecuteNext(Cvar::GetValue(chosen), true);
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        // Only the then and else positions can name a cvar; the operands are compared literally
        // and never looked up.
        return CompleteCvarArgument(argNum, prefix, {4, 5});
    }

private:
    void Usage(const Args& args) const {
        PrintUsage(args, "if <number|string> <relation> <number|string> <cmdthen> (<cmdelse>)",
                   "compares two numbers or two strings and executes <cmdthen> if true, <cmdelse> if false\n");
        Print("-- commands are cvar names unless prefixed with / or \\");
    }
};

class ToggleCmd : public StaticCmd {
public:
    ToggleCmd() : StaticCmd("toggle", CMD_BASE, "toggles a cvar between different values") {}

    void Run(const Args& args) const override {
        int argc = args.Argc();
        if (argc < 2) return Usage(args);
        int nameIndex = 1;
        bool forward = true;
        // A direction sign moves the name to position 2, which is why completion offers cvar names
        // at both 1 and 2.
        if (args.Argv(1) == "+" || args.Argv(1) == "-") {
            forward = args.Argv(1) == "+";
            nameIndex = 2;
            if (argc < 3) return Usage(args);
        }
        const std::string& name = args.Argv(nameIndex);
        std::string current = Cvar::GetValue(name);
        int firstValue = nameIndex + 1;

        // With no values listed the cvar flips as a boolean and the direction has no effect. A
        // value that does not parse as one becomes 1.
        if (firstValue >= argc) {
            bool value;
            if (Cvar::CvarTraits<bool>::Parse(current, value)) {
                Cvar::SetValue(name, value ? "0" : "1");
            } else {
                Cvar::SetValue(name, "1");
            }
            return;
        }

        int count = argc - firstValue;
        // The search stops at the first match, so a repeated value hides what follows its second
        // copy: toggle x 1 2 1 3 alternates between 1 and 2.
        for (int i = 0; i < count; ++i) {
            if (args.Argv(firstValue + i) != current) continue;
            // Both directions wrap. With three values, forward from index 2 gives 3 % 3 = 0, and
            // backward from index 0 gives (0 + 3 - 1) % 3 = 2; adding count keeps the dividend
            // from going negative.
            int next = forward ? (i + 1) % count : (i + count - 1) % count;
            Cvar::SetValue(name, args.Argv(firstValue + next));
            return;
        }
        // A current value outside the list restarts at the first one, in either direction.
        Cvar::SetValue(name, args.Argv(firstValue));
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        return CompleteCvarArgument(argNum, prefix, {1, 2});
    }

private:
    void Usage(const Args& args) const { PrintUsage(args, "[+|-] <variable> [<value>…]"); }
};

class CycleCmd : public StaticCmd {
public:
    CycleCmd() : StaticCmd("cycle", CMD_BASE, "cycles a cvar through numbers") {}

    void Run(const Args& args) const override {
        int argc = args.Argc();
        int current, start, end;
        // The cvar itself must hold an integer; otherwise the usage is printed and nothing is set.
        if ((argc != 4 && argc != 5) || !Str::ParseInt(current, Cvar::GetValue(args.Argv(1))) ||
            !Str::ParseInt(start, args.Argv(2)) || !Str::ParseInt(end, args.Argv(3))) {
            return Usage(args);
        }
        int step = 1;
        if (argc == 5 && !Str::ParseInt(step, args.Argv(4))) step = 1;
        // A zero or negative step would never move the value back into the range.
        if (step < 1) return Usage(args);

        // In 64 bits: the range's width and current + step may not fit in an int.
        int64_t span = static_cast<int64_t>(end) - start;
        // A step wider than the range falls back to 1; one exactly as wide is kept.
        if ((span < 0 ? -span : span) < step) step = 1;
        int64_t value;
        if (end >= start) {
            // Both ends belong to the range, so a wrap takes off span + 1. For cycle x 1 5 2 with
            // x at 5: 7 is past 5, and 7 - 5 = 2.
            value = static_cast<int64_t>(current) + step;
            if (value > end) value -= span + 1;
        } else {
            // A start above the end counts down, and span is negative. For cycle x 5 1 with x at
            // 1: 0 is below 1, and 0 + 4 + 1 = 5.
            value = static_cast<int64_t>(current) - step;
            if (value < end) value += -span + 1;
        }
        Cvar::SetValue(args.Argv(1), Str::Format("%d", static_cast<int>(value)));
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        return CompleteCvarArgument(argNum, prefix, {1});
    }

private:
    void Usage(const Args& args) const { PrintUsage(args, "<variable> <start> <end> [<step>]"); }
};

// One static object per command is enough: the classes hold no fields of their own and Run is
// const, so nothing carries over between calls except through cvars.
VstrCmd vstrRegistration;
EchoCmd echoRegistration;
RandomCmd randomRegistration;
ConcatCmd concatRegistration;
MathCmd mathRegistration;
IfCmd ifRegistration;
ToggleCmd toggleRegistration;
CycleCmd cycleRegistration;

} // namespace

} // namespace Cmd
