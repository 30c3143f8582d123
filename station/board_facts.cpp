/*
 * Sits between a board's run and the front end, picking facts out of the messages and fields that
 * pass through. Each call first updates the stored facts and then goes on to m_next with its
 * original arguments. After the run, fillRecord() and failureText() hand over what was gathered;
 * one object serves one run, since nothing here clears it.
 */
#include "station/board_facts.h"

#include "operation/run_messages.h"
#include "protocol/parse_number.h"

namespace halyard {
namespace {

// Drops the trailing line break that some message texts carry.
std::string oneLine(std::string text)
{
    // Strips every trailing CR and LF, but leaves breaks inside the text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<std::uint32_t> hexField(const std::string& text)
{
    const std::optional<std::uint64_t> value = parseHexText(text);
    // Parsed in 64 bits so that a value such as 0x100000000 is rejected rather than cut down to 0.
    if (!value || *value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> decimalField(const std::string& text)
{
    return parseUnsigned<std::uint32_t>(text);
}

}  // namespace

void BoardFacts::showMessage(const Message& message)
{
    // The closing texts only say how the run ended, so they must not take the place of a reason.
    const bool closing = message.text == texts::kOperationSuccessful || message.text == texts::kOperationFailed;
    if (!closing && m_firstMessage.empty()) {
        m_firstMessage = oneLine(message.text);
        if (!message.detail.empty())
            m_firstMessage += ": " + oneLine(message.detail);
    }
    m_next.showMessage(message);
}

void BoardFacts::setField(Field field, const std::string& text)
{
    // The latest report wins: a text that does not parse empties the value stored before.
    switch (field) {
    case Field::BootloaderVersion:
        m_version = hexField(text);
        break;
    case Field::ChipId:
        m_chipId = hexField(text);
        break;
    case Field::FlashId:
        m_flashId = hexField(text);
        break;
    case Field::EraseTime:
        m_eraseMs = decimalField(text);
        break;
    case Field::ProgramTime:
        m_programMs = decimalField(text);
        break;
    case Field::VerifyTime:
        m_verifyMs = decimalField(text);
        break;
    default:
        break;
    }
    m_next.setField(field, text);
}

void BoardFacts::fillRecord(BoardRecord& record) const
{
    record.bootloaderVersion = m_version;
    record.chipId = m_chipId;
    record.flashId = m_flashId;
    record.eraseMs = m_eraseMs;
    record.programMs = m_programMs;
    record.verifyMs = m_verifyMs;
}

std::string BoardFacts::failureText() const
{
    // Used when nothing but closing messages came.
    return m_firstMessage.empty() ? oneLine(texts::kOperationFailed) : m_firstMessage;
}

}  // namespace halyard
