// One entry of a station's journal (station_journal.h): a call a fixture's
// board made on the record, kept in the journal first and forwarded to the
// shared record in order (SqlRecordStore::forwardEntry), where its journal
// and sequence name it so that it is applied once.
#pragma once

#include "production/board_record.h"
#include "production/identity_pool.h"

#include <cstdint>
#include <string>

namespace halyard {

struct JournalEntry {
    enum class Kind {
        Start = 1,  // the board's row written started (record)
        Finish,     // the row completed (record)
        Reserve,    // a value given to the board, from the journal's lease
        Spend,
        Used,
        Release,  // a reserved value back to the journal's lease
        Keep,     // the board keeps the value it holds
        Abandon,  // a board of an earlier run that never finished: its row reads interrupted
    };
    std::int64_t seq = 0;
    std::int64_t board = 0;  // the journal's id of the board (its start's seq)
    Kind kind = Kind::Start;
    std::int64_t atMs = 0;  // when it was written (milliseconds since the epoch)

    // The identity kinds: an identity's (or counter's) definition and value,
    // or (list) a list value: its space, its list's key, its text and slot.
    bool list = false;
    IdentityPool pool;
    std::uint64_t number = 0;
    std::string space;
    std::string listKey;
    std::string value;
    std::int64_t slot = -1;

    BoardRecord record;  // Start and Finish

    // The value's space as the record names it.
    std::string valueSpace() const
    {
        const std::string& named = list ? space : pool.space;
        return named.empty() ? std::string(kDefaultIdentitySpace) : named;
    }
    // The value as the record writes it.
    std::string valueText() const { return list ? value : pool.valueText(number); }
    bool concernsValue() const { return kind != Kind::Start && kind != Kind::Finish && kind != Kind::Abandon; }
};

}  // namespace halyard
