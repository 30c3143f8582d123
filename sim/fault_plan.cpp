// Text form of the simulator's fault rules, shared by the command line and
// the tests.
#include "sim/fault_plan.h"

#include "protocol/parse_number.h"

#include <array>
#include <cstdio>

namespace halyard::sim {
namespace {

// A row serves both directions: parseFaultRule finds the kind by its name and lets arguments
// choose how the part after "=" is read, and faultKindName goes from the kind back to the name.
struct KindName {
    FaultKind kind;
    const char* name;
    int arguments;  // 0: none, 1: =N, 2: =A:B
};

constexpr std::array<KindName, 8> kKinds{{
    {FaultKind::Drop, "drop", 0},
    {FaultKind::Delay, "delay", 1},
    {FaultKind::Dup, "dup", 0},
    {FaultKind::BadCrc, "badcrc", 0},
    {FaultKind::Noise, "noise", 1},
    {FaultKind::Split, "split", 2},
    {FaultKind::Stop, "stop", 0},
    {FaultKind::Flip, "flip", 1},
}};

// Returns the empty result itself, so that the parser can report and leave in one statement; error
// may be null when the caller does not want the text.
std::optional<FaultRule> fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return std::nullopt;
}

}  // namespace

const char* faultKindName(FaultKind kind)
{
    for (const KindName& k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

std::optional<FaultRule> parseFaultRule(std::string_view text, std::string* error)
{
    const std::string quoted = "'" + std::string(text) + "'";
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos)
        return fail(error, "fault " + quoted + " lacks '@' (KIND@FRAME, e.g. drop@5)");
    std::string_view kindText = text.substr(0, at);
    std::string_view where = text.substr(at + 1);

    FaultRule rule;
    std::string_view argument;
    if (const std::size_t eq = kindText.find('='); eq != std::string_view::npos) {
        argument = kindText.substr(eq + 1);
        kindText = kindText.substr(0, eq);
    }
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds)
        if (kindText == k.name)
            kind = &k;
    if (!kind)
        return fail(error, "fault " + quoted + ": unknown kind (drop, delay=MS, dup, badcrc, noise=N, split=BYTES:MS, stop, flip=BYTE)");
    rule.kind = kind->kind;
    if (kind->arguments == 0 && !argument.empty())
        return fail(error, "fault " + quoted + ": " + kind->name + " takes no value");
    if (kind->arguments == 1) {
        const auto v = parseUnsigned(argument);
        if (!v)
            return fail(error, "fault " + quoted + ": " + kind->name + " needs a number, e.g. " + kind->name + "=100");
        rule.value = *v;
    }
    if (kind->arguments == 2) {
        const std::size_t colon = argument.find(':');
        const auto a = parseUnsigned(argument.substr(0, colon));
        const auto b = colon == std::string_view::npos ? std::nullopt : parseUnsigned(argument.substr(colon + 1));
        if (!a || !b || *a == 0)
            return fail(error, "fault " + quoted + ": split needs BYTES:MS with BYTES > 0, e.g. split=1:5");
        rule.value = *a;
        rule.value2 = *b;
    }

    // Where: a frame number, or a command code (written 0x..) and the number
    // of the frame with that code; then "+" or "xCOUNT".
    const bool byCode = where.starts_with("0x") || where.starts_with("0X");
    const std::size_t hash = where.find('#');
    if (byCode && hash == std::string_view::npos)
        return fail(error, "fault " + quoted + ": a command code needs the frame number, e.g. 0x45#3");
    if (!where.empty() && where.back() == '+') {
        rule.count = 0;
        where.remove_suffix(1);
    } else if (const std::size_t x = where.find('x', byCode ? hash : 0); x != std::string_view::npos) {
        const auto c = parseUnsigned(where.substr(x + 1));
        if (!c || *c == 0)
            return fail(error, "fault " + quoted + ": xCOUNT needs a count of at least 1");
        rule.count = *c;
        where = where.substr(0, x);
    }

    if (byCode) {
        const auto code = parseUnsigned(where.substr(0, hash));
        const auto index = parseUnsigned(where.substr(hash + 1));
        if (!code || *code > 0xFF || !index || *index == 0)
            return fail(error, "fault " + quoted + ": expected CODE#K, e.g. 0x45#3 (K counts from 1)");
        rule.code = static_cast<std::uint8_t>(*code);
        rule.first = *index;
    } else {
        const auto index = parseUnsigned(where);
        if (!index || *index == 0)
            return fail(error, "fault " + quoted + ": expected a frame number from 1 after '@'");
        rule.first = *index;
    }
    return rule;
}

std::string describeFaultRule(const FaultRule& rule)
{
    std::string text = faultKindName(rule.kind);
    char buffer[48];
    if (rule.kind == FaultKind::Delay || rule.kind == FaultKind::Noise || rule.kind == FaultKind::Flip) {
        std::snprintf(buffer, sizeof buffer, "=%u", rule.value);
        text += buffer;
    } else if (rule.kind == FaultKind::Split) {
        std::snprintf(buffer, sizeof buffer, "=%u:%u", rule.value, rule.value2);
        text += buffer;
    }
    if (rule.code)
        std::snprintf(buffer, sizeof buffer, "@0x%02X#%u", *rule.code, rule.first);
    else
        std::snprintf(buffer, sizeof buffer, "@%u", rule.first);
    text += buffer;
    if (rule.count == 0) {
        text += '+';
    } else if (rule.count != 1) {
        std::snprintf(buffer, sizeof buffer, "x%u", rule.count);
        text += buffer;
    }
    return text;
}

}  // namespace halyard::sim
