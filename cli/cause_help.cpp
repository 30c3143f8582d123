// The failure causes as --help lists them.
#include "cli/cause_help.h"

#include "operation/run_report.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace halyard::cli {
namespace {

// Lays out kFailureCauses as help text in two passes: the first finds the longest code, which
// fixes the column where the meanings start, and the second passes each entry through wrapped()
// with that one column, so that first and continuation lines align.
constexpr std::size_t kLineWidth = 79;
constexpr std::size_t kIndent = 2;

// `meaning` after `lead` (padded to `column`), wrapped at word breaks.
std::string wrapped(const std::string& lead, std::size_t column, const std::string& meaning)
{
    // lead must not be longer than column: the subtraction is unsigned and would wrap round to a
    // huge padding count.
    std::string out = lead + std::string(column - lead.size(), ' ');
    std::size_t lineLength = column;
    std::istringstream words(meaning);
    std::string word;
    bool first = true;
    while (words >> word) {
        // The 1 is the space before the word. A line of exactly 79 is kept, and a word too long
        // for an empty line is still put there whole.
        if (!first && lineLength + 1 + word.size() > kLineWidth) {
            out += "\n" + std::string(column, ' ');
            lineLength = column;
            first = true;
        }
        if (!first) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
        first = false;
    }
    return out + "\n";
}

}  // namespace

std::string causeTableText()
{
    std::size_t widest = 0;
    for (const FailureCauseInfo& info : kFailureCauses)
        widest = std::max(widest, std::strlen(info.code));
    // With a longest code of 10 characters the meanings start after 2 + 10 + 3 = 15, so even that
    // code has three spaces behind it.
    const std::size_t column = kIndent + widest + 3;

    std::string text = "\nFailure causes (in the record, the board line and the JSON board event):\n";
    for (const FailureCauseInfo& info : kFailureCauses)
        text += wrapped(std::string(kIndent, ' ') + info.code, column, info.meaning);
    return text;
}

}  // namespace halyard::cli
