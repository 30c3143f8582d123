// The station soak's counts and rules, once the last station run has ended:
// the record exported from the primary of the moment against the station's
// board and record events, the journal, the simulators' logs and the boards'
// flash dumps, the times the record was away, and the station's resources.
#include "bench/station_soak.h"

#include <QJsonValue>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

namespace halyard::soak {

namespace {

// What a board event says when the run ended but its row could not be completed.
const char* const kUncompleted = "its record could not be completed";

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

}  // namespace

int Soak::check()
{
    bool ok = true;
    // Every figure is printed, held or not, and one broken rule keeps ok false to the end while
    // the later checks still run. Lines passed with true only inform and cannot fail the soak.
    auto rule = [&](bool held, const std::string& line) {
        std::printf("  %s%s\n", line.c_str(), held ? "" : "   <-- BROKEN");
        ok = ok && held;
    };
    // Stop the simulators first: each writes its board's dump as it ends.
    for (auto& f : m_fixtures)
        f->sim.stop();

    std::printf("\nfaults injected:\n");
    for (const std::string& line : m_faultLog)
        std::printf("  %s\n", line.c_str());
    std::printf("  boards inserted by the operator: %d; taken out while programmed: %d\n", m_inserts, m_removals);
    std::printf("  station starts refused while the record was away (started again every 2 s): %d\n",
                m_refusedStarts);

    // Every station has stopped: their sessions fall silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    // The address is asked for now and not at the start, because after a failover the rows have to
    // come from the promoted standby.
    const std::string primary = m_record.primaryUrl();
    const auto exported =
        capture("'" + m_cli + "' record export --format jsonl --record '" + primary + "'", status);
    // Everything below compares against the exported rows, so without them the check ends here as
    // broken.
    if (!exported || status != 0) {
        std::printf("record export from %s failed (status %d)\n", primary.c_str(), status);
        return kExitBroken;
    }
    std::vector<QJsonObject> rows;
    for (const std::string& line : lines(*exported))
        if (const auto o = jsonLine(line))
            rows.push_back(*o);

    // Identities.
    std::map<std::string, int> identityCount;
    int withIdentity = 0;
    // Rows without an identity are left out, so they neither count as given nor look like one
    // value shared by many boards.
    for (const QJsonObject& r : rows)
        if (const std::string id = text(r, "identity"); !id.empty()) {
            ++withIdentity;
            ++identityCount[id];
        }
    int givenTwice = 0;
    // Counts values, not surplus rows: an identity found on three rows adds 1 here.
    for (const auto& [id, n] : identityCount)
        givenTwice += n > 1 ? 1 : 0;
    std::printf("\nidentities (the record on %s%s):\n", primary.c_str(),
                m_record.failedOver() ? ", the promoted standby" : "");
    rule(true, "given: " + std::to_string(withIdentity) + ", distinct: " + std::to_string(identityCount.size()));
    rule(givenTwice == 0, "given to two boards: " + std::to_string(givenTwice));

    // The pool's own table: each value's state (leased: held by a journal),
    // and the rows whose value is spent or used (spent before the first
    // erase; used once passed).
    const auto states = m_record.query("SELECT state || ' ' || COUNT(*) FROM identities GROUP BY state ORDER BY state");
    std::string stateText;
    for (const std::string& line : lines(states.value_or("")))
        stateText += (stateText.empty() ? "" : ", ") + line;
    // Any mix of states is accepted on this line; it breaks only when the query itself failed. The
    // states that matter are judged by the queries that follow.
    rule(states.has_value(), "values in the pool by state: " + stateText);
    const auto leasedLeft = m_record.query("SELECT COUNT(*) FROM identities WHERE state = 'leased'");
    // A failed query breaks the rule and prints a question mark. The printed text is cut at the
    // newline that ends the query's output.
    rule(leasedLeft && std::atol(leasedLeft->c_str()) == 0,
         "values still leased after the last station stopped (it returns its leases' unused values): " +
             leasedLeft.value_or("?").substr(0, leasedLeft.value_or("?").find('\n')));
    const auto spentRows =
        m_record.query("SELECT COUNT(*) FROM boards b JOIN identities i ON i.pool = b.identity_pool AND i.value = "
                       "b.identity WHERE i.state IN ('spent', 'used')");
    // A failed query gives -1, which no count of erased boards can equal, so the comparison below
    // breaks instead of passing on missing data.
    const int spent = spentRows ? std::atoi(spentRows->c_str()) : -1;
    // A board whose station was killed after its value was reserved and
    // before it was spent (its flash untouched) keeps the value reserved, its
    // row never completed: given, never to anyone else, and never erased.
    const auto reservedRows = m_record.query(
        "SELECT COUNT(*) || ' ' || COUNT(*) FILTER (WHERE b.result NOT IN ('started', 'interrupted')) FROM boards b "
        "JOIN identities i ON i.pool = b.identity_pool AND i.value = b.identity WHERE i.state = 'reserved'");
    int reserved = -1, reservedCompleted = -1;
    // The query returns both counts in one text, such as "2 0": two rows whose value is still
    // reserved, none of them completed. Both stay at -1 when there is no answer.
    if (reservedRows)
        std::sscanf(reservedRows->c_str(), "%d %d", &reserved, &reservedCompleted);

    // Boards that reached their erase, from the simulators' logs.
    int erased = 0;
    for (const auto& f : m_fixtures) {
        std::set<int> boards;
        // Erases that come before the first insertion event are booked on board 1. After that, the
        // log's own board number applies to the lines that follow it, so the file has to be read
        // in order.
        int board = 1;
        std::ifstream in(f->log);
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"event\":\"board-inserted\"") != std::string::npos) {
                if (const auto o = jsonLine(line))
                    board = static_cast<int>(o->value(QLatin1String("board")).toInteger());
            } else if (line.find("\"name\":\"EraseSectors\"") != std::string::npos) {
                // The set counts a board once however often it was erased: erases on boards 1, 2,
                // 2 and 3 add 3 for this fixture.
                boards.insert(board);
            }
        }
        erased += static_cast<int>(boards.size());
    }
    std::printf("\nerase and identity:\n");
    // Three things must agree. With 40 boards erased, 40 values have to be spent or used; with 2
    // more boards killed before their erase, 42 rows have to carry an identity; and none of those
    // 2 may have a completed result.
    const bool recorded = erased == spent && withIdentity == spent + reserved && reservedCompleted == 0;
    rule(recorded, "boards that reached their erase: " + std::to_string(erased) + ", record rows with an identity: " +
                       std::to_string(withIdentity) + ", of them spent or used in the pool: " + std::to_string(spent) +
                       ", reserved (killed before the erase, row not completed): " + std::to_string(reserved) +
                       (reservedCompleted > 0 ? ", " + std::to_string(reservedCompleted) + " of them completed" : "") +
                       (recorded ? " (every board that reached its erase recorded)" : ""));

    // The rows.
    std::map<std::string, int> byResult;
    std::map<std::string, int> keyCount;
    // The pointers refer to elements of rows, so that vector must not grow or shrink from here on.
    // When two rows share a key the later one stays in this map, and keyCount shows the duplicate.
    std::map<std::string, const QJsonObject*> rowOf;
    for (const QJsonObject& r : rows) {
        ++byResult[text(r, "result")];
        rowOf[rowKey(r)] = &r;
        ++keyCount[rowKey(r)];
    }
    int duplicates = 0;
    // Counts surplus rows, unlike the identity count above: three rows with one key make two
    // duplicates.
    for (const auto& [key, n] : keyCount)
        duplicates += n - 1;
    // A board whose row could not be completed keeps the row as it was last
    // committed, which reads `interrupted`: its event says so. With the
    // journal, a record that is away costs no row its completion.
    int lost = 0, differ = 0, uncompleted = 0;
    // Goes from the events to the rows, so it finds boards that a station reported and the record
    // lacks. A row without an event is no error here, since a killed station may have recorded a
    // board without printing it.
    for (const BoardEvent& e : m_events) {
        const auto it = rowOf.find(e.key);
        if (it == rowOf.end()) {
            ++lost;
            std::printf("  lost: %s\n", e.key.c_str());
            continue;
        }
        const std::string result = text(*it->second, "result");
        const bool sameIdentity = text(*it->second, "identity") == e.identity;
        // All three conditions are needed for the milder count. An event with this message whose
        // row has another identity, or a result other than interrupted, is compared like the rest
        // and can count as different.
        if (e.message.find(kUncompleted) != std::string::npos && result == "interrupted" && sameIdentity) {
            ++uncompleted;
        } else if (result != e.result || !sameIdentity) {
            ++differ;
            std::printf("  differs from its event: %s (row %s, event %s)\n", e.key.c_str(), result.c_str(),
                        e.result.c_str());
        }
    }
    std::printf("\nrecord rows:\n");
    std::string results;
    for (const char* r : {"passed", "failed", "cancelled", "interrupted"})
        results += std::string(results.empty() ? "" : ", ") + r + " " + std::to_string(byResult[r]);
    // What is left after the four final results is in some other state. A row still marked started
    // lands here and breaks the rule, as no station is running any more to complete it.
    int otherResults = static_cast<int>(rows.size());
    for (const char* r : {"passed", "failed", "cancelled", "interrupted"})
        otherResults -= byResult[r];
    rule(otherResults == 0, "total: " + std::to_string(rows.size()) + " (" + results + ", other " +
                                std::to_string(otherResults) + ")");
    rule(true, "board events printed by the stations: " + std::to_string(m_events.size()));
    rule(duplicates == 0, "duplicates (same station, port, board and start): " + std::to_string(duplicates));
    rule(lost == 0, "rows lost (a board event without its row): " + std::to_string(lost));
    rule(uncompleted == 0, "rows left interrupted as their completion could not be written: " +
                               std::to_string(uncompleted));
    rule(differ == 0, "rows that differ from their board event otherwise: " + std::to_string(differ));

    // The journal: forwarded to the last entry.
    std::printf("\nthe station's journal (%s):\n", m_journal.c_str());
    // Refused starts are passed over, so that the summary judged below is that of the last station
    // that really ran.
    const StationRun* last = nullptr;
    for (const StationRun& run : m_runs)
        if (!run.refused)
            last = &run;
    long pendingMax = 0;
    for (const StationRun& run : m_runs)
        pendingMax = std::max(pendingMax, run.pendingMax);
    rule(true, "most boards waiting to be forwarded at once (the station's record events): " +
                   std::to_string(pendingMax));
    // A run that ended without a summary breaks this rule too, because an unknown number of boards
    // left is not the same as none.
    rule(last && last->journalPending && *last->journalPending == 0,
         "the last station run's summary: " +
             (last && last->journalPending ? std::to_string(*last->journalPending) : std::string("no")) +
             " boards left in the journal");
    // The journal file is counted directly, as a second witness beside the station's own summary.
    // Error output is joined to the result, so a message from sqlite3 appears in the printed line.
    const auto unforwarded = capture("sqlite3 -readonly '" + m_journal +
                                         "' 'SELECT COUNT(*) || \" entries of \" || COUNT(DISTINCT board) || "
                                         "\" boards\" FROM entries WHERE forwarded = 0' 2>&1",
                                     status);
    const std::string unforwardedText = lines(unforwarded.value_or("")).empty() ? "?" : lines(*unforwarded).front();
    // The text has to begin with the zero: "10 entries of 4 boards" contains "0 entries" but does
    // not start with it. The exit status is checked as well.
    rule(status == 0 && unforwardedText.starts_with("0 entries"),
         "entries not forwarded in the journal file (sqlite3): " + unforwardedText);

    // The record away: boards programmed meanwhile (their run ended while it
    // was away), what the station held of its leases when it went, and
    // how long fixtures stood idle.
    const long fixtures = static_cast<long>(m_fixtures.size());
    std::printf("\nthe record away (boards programmed meanwhile: their run ended, and their row went into the journal, while it was away; the "
                "station's leased values: the shared record's leased count when the station had forwarded every "
                "board, less its boards with an identity since):\n");
    int programmedAway = 0;
    for (const Outage& o : m_outages) {
        // An outage that has not ended is taken to last until now, both for this text and for the
        // length printed below.
        const std::string toUtc = o.toUtc.empty() ? utcNow() : o.toUtc;
        int programmed = 0;
        // The times are compared as text, which matches their order in time only while events and
        // outages use the same fixed-width format. Both ends of the outage count as inside it.
        for (const BoardEvent& e : m_events)
            if (e.endedUtc >= o.fromUtc && e.endedUtc <= toUtc)
                ++programmed;
        programmedAway += programmed;
        // One leased value per fixture may already belong to the board in it. With 8 fixtures, 8
        // leased values demand nothing of the station, while 9 mean that at least one more board
        // could have been programmed.
        const bool held = o.heldLeased > fixtures;
        rule(!held || programmed > 0, o.what + ": " + seconds((o.to < 0 ? now() : o.to) - o.from) +
                                          ", the station held about " + std::to_string(o.heldLeased) +
                                          " leased values; boards programmed meanwhile: " +
                                          std::to_string(programmed));
    }
    // The rule above excuses an outage in which the station held too little. This one makes sure
    // that the outages together did show boards being programmed without the record.
    rule(programmedAway > 0, "boards programmed while the record was away, in all: " + std::to_string(programmedAway));

    // Idle because of the record, two ways. A fixture that says it waits for
    // the record (JSON record waiting, until back) while its station held
    // more than one leased value per fixture breaks the rule; gaps between a
    // fixture's boards while the record was away show how long it stood
    // still, those with a station start in them apart (a station started
    // again forwards its journal before its first board, so it waits for
    // the record by design).
    std::printf("\nfixtures idle because of the record (rule: no fixture waits for the record while its station "
                "holds more than %ld leased values, one per fixture):\n",
                fixtures);
    double longestWait = 0;
    const RecordWaitSpan* longest = nullptr;
    int waitsHolding = 0;
    for (const RecordWaitSpan& span : m_waits) {
        const double length = (span.to < 0 ? now() : span.to) - span.from;
        // Equality is allowed so that a wait of length 0 is still remembered as the longest, and
        // the line below can name its fixture and reason.
        if (length >= longestWait) {
            longestWait = length;
            longest = &span;
        }
        // Only waits with values in hand break the rule. A fixture that waits when the station has
        // no more than one value per fixture has a real need of the record.
        if (span.heldLeased > fixtures) {
            ++waitsHolding;
            std::printf("  fixture %d (run %d) waited %s for the record (%s) while its station held about %ld "
                        "leased values\n",
                        span.fixture + 1, span.run, seconds(length).c_str(), span.reason.c_str(), span.heldLeased);
        }
    }
    rule(true, "fixtures that said they wait for the record (JSON record waiting -> back): " +
                   std::to_string(m_waits.size()) + (longest ? ", the longest " + seconds(longestWait) + " (fixture " +
                                                                   std::to_string(longest->fixture + 1) + ", run " +
                                                                   std::to_string(longest->run) + ": " +
                                                                   longest->reason + ")"
                                                             : std::string()));
    rule(waitsHolding == 0, "of them while the station held leased values: " + std::to_string(waitsHolding));
    double longestGap = 0, longestRestartGap = 0;
    std::string gapWhere, restartGapWhere;
    for (const Outage& o : m_outages) {
        const double to = o.to < 0 ? now() : o.to;
        for (const auto& f : m_fixtures) {
            // The outage's own ends frame the boards, so a fixture that finished none shows the
            // whole outage as its gap. For an outage from 100 to 160 s with boards at 110 and 150
            // s, the gaps are 10, 40 and 10 s. This relies on the events being in order of time.
            std::vector<double> points{o.from};
            for (const BoardEvent& e : m_events)
                if (e.fixture == f->index && e.at > o.from && e.at < to)
                    points.push_back(e.at);
            points.push_back(to);
            for (std::size_t i = 1; i < points.size(); ++i) {
                const double a = points[i - 1], b = points[i];
                // The start of the gap is excluded and its end included, so a station start that
                // falls exactly on a board's time belongs to one gap and not to two.
                const bool restart = std::any_of(m_runs.begin(), m_runs.end(), [&](const StationRun& run) {
                    return run.startedAt > a && run.startedAt <= b;
                });
                const std::string where = "fixture " + std::to_string(f->index + 1) + ", " + o.what;
                if (restart && b - a > longestRestartGap) {
                    longestRestartGap = b - a;
                    restartGapWhere = where;
                } else if (!restart && b - a > longestGap) {
                    longestGap = b - a;
                    gapWhere = where;
                }
            }
        }
    }
    rule(true, "the longest gap in a fixture's boards while the record was away, no station start in it: " +
                   seconds(longestGap) + (gapWhere.empty() ? "" : " (" + gapWhere + ")"));
    rule(true, "the longest with a station start in it (killed while the record was away; the station started "
               "again forwards its journal before its first board): " +
                   seconds(longestRestartGap) + (restartGapWhere.empty() ? "" : " (" + restartGapWhere + ")"));

    // Every passed board's flash: its images, its identity at 0x10 of NVDS.
    std::map<std::string, const BoardEvent*> eventOf;
    for (const BoardEvent& e : m_events)
        eventOf[e.key] = &e;
    // Dumps by the identity they hold, for passed rows whose event never came
    // (the station was killed after it recorded the board).
    auto expectedFlash = [&](const Bytes& flash, std::uint64_t identity) {
        // The length is checked first because std::equal reads as many bytes as the expected image
        // has. A dump that is too short, or empty, therefore counts as different and is not read
        // past its end.
        if (flash.size() < kAppAddress + kAppBytes)
            return false;
        Bytes nvds = m_nvds;
        // The lowest byte goes first: identity 0x1234 puts 34 at the identity's offset and 12
        // after it, with zeros up to the full width. The change is made on a copy, so the image
        // stays as it is for the next board.
        for (std::size_t i = 0; i < kIdentityWidth; ++i)
            nvds[kIdentityOffset + i] = static_cast<std::uint8_t>(identity >> (8 * i));
        return std::equal(nvds.begin(), nvds.end(), flash.begin()) &&
               std::equal(m_app.begin(), m_app.end(), flash.begin() + kAppAddress);
    };
    int equal = 0, notEqual = 0, byIdentity = 0;
    for (const QJsonObject& r : rows) {
        if (text(r, "result") != "passed")
            continue;
        // The exported text is hexadecimal, so "1F" stands for 31. The number is needed because
        // the flash holds the identity as bytes.
        const std::uint64_t identity = std::stoull(text(r, "identity"), nullptr, 16);
        const auto e = eventOf.find(rowKey(r));
        bool same = false;
        // With an event, the exact simulated board is known and only its dump may match. Without
        // one, only the row's port is known, so that fixture's dumps are searched for the
        // identity.
        if (e != eventOf.end()) {
            const Fixture& f = *m_fixtures[static_cast<std::size_t>(e->second->fixture)];
            same = expectedFlash(readBytes(f.dump(e->second->simBoard)), identity);
            if (!same)
                std::printf("  flash differs: %s (simulated board %d)\n", rowKey(r).c_str(), e->second->simBoard);
        } else {
            const auto port = m_fixtureOfPort.find(text(r, "port"));
            // A port that belongs to no fixture leaves same false, and the row is counted as not
            // equal instead of being passed over.
            if (port != m_fixtureOfPort.end()) {
                const Fixture& f = *m_fixtures[static_cast<std::size_t>(port->second)];
                // Board numbers start at 1 and run to the fixture's current board. The search
                // stops at the first dump that matches.
                for (int n = 1; n <= f.board && !same; ++n)
                    same = expectedFlash(readBytes(f.dump(n)), identity);
            }
            ++byIdentity;
            if (!same)
                std::printf("  no board holds the flash of %s\n", rowKey(r).c_str());
        }
        (same ? equal : notEqual) += 1;
    }
    std::printf("\npassed boards' flash (images, identity little-endian at NVDS 0x10):\n");
    rule(true, "equal: " + std::to_string(equal) + " (" + std::to_string(byIdentity) +
                   " of them found by identity: passed rows whose event a killed station never printed)");
    rule(notEqual == 0, "not equal: " + std::to_string(notEqual));

    // The station's resources per run.
    std::printf("\nstation process per run (threads / descriptors / RSS KiB: first, max, last; flat: after %.0f s "
                "warm-up, last - first <= %ld / %ld / %ld):\n",
                kWarmUpSeconds, kThreadSlack, kFdSlack, kRssSlackKb);
    for (const StationRun& run : m_runs) {
        if (run.refused)
            continue;
        std::string line = "run " + std::to_string(run.number) + " (" + run.how + ", " + std::to_string(run.boards) +
                           " boards, " + std::to_string(run.samples.size()) + " samples): ";
        // A run may end before it was sampled even once. It is only reported, and leaving here
        // keeps front() and back() from being called on an empty list.
        if (run.samples.empty()) {
            rule(true, line + "no samples");
            continue;
        }
        Sample first = run.samples.front(), lastSample = run.samples.back(), max = first;
        // Each maximum is taken by itself, so the three printed together may come from different
        // samples. They are for the reader, and the rule below does not use them.
        for (const Sample& s : run.samples) {
            max.threads = std::max(max.threads, s.threads);
            max.fds = std::max(max.fds, s.fds);
            max.rssKb = std::max(max.rssKb, s.rssKb);
        }
        line += "threads " + std::to_string(first.threads) + ", " + std::to_string(max.threads) + ", " +
                std::to_string(lastSample.threads) + "; fds " + std::to_string(first.fds) + ", " +
                std::to_string(max.fds) + ", " + std::to_string(lastSample.fds) + "; RSS " +
                std::to_string(first.rssKb) + ", " + std::to_string(max.rssKb) + ", " +
                std::to_string(lastSample.rssKb);
        // Growth is measured from the first sample at or after the warm-up, so what the station
        // sets up at its start does not count as a leak.
        const auto warm = std::find_if(run.samples.begin(), run.samples.end(),
                                       [](const Sample& s) { return s.t >= kWarmUpSeconds; });
        // The end check comes first, since warm cannot be read when no sample is late enough. A
        // run with too little time after the warm-up is reported but not judged.
        if (warm == run.samples.end() || lastSample.t - warm->t < kJudgedSeconds) {
            rule(true, line + ": too short to judge");
            continue;
        }
        // The differences are signed: with a slack of 2, going from 10 threads to 12 passes, to 13
        // fails, and to 7 passes. A peak between the two samples is not held against the run.
        const bool flat = lastSample.threads - warm->threads <= kThreadSlack &&
                          lastSample.fds - warm->fds <= kFdSlack && lastSample.rssKb - warm->rssKb <= kRssSlackKb;
        rule(flat, line + "; after warm-up " + std::to_string(warm->threads) + "/" + std::to_string(warm->fds) +
                       "/" + std::to_string(warm->rssKb) + ": " + (flat ? "flat" : "GROWS"));
    }

    std::printf("\nstation runs: %zu (killed %d times, %d starts refused while the record was away, stopped on the "
                "record %d times, other ends %d)\n",
                m_runs.size(), m_kills, m_refusedStarts, m_recordStops, m_otherExits);
    rule(m_recordStops == 0, "stations stopped because of their record (the journal holds their boards): " +
                                 std::to_string(m_recordStops));
    rule(m_otherExits == 0, "hangs and unexpected ends: " + std::to_string(m_otherExits));
    // Guards against a soak that passes because too little happened to it. Exactly three kills are
    // required and each other fault must have taken place; the failover is demanded only when the
    // options asked for it.
    rule(m_kills == 3 && m_killAwayDone && m_stallDone && m_stopDone && m_unplugDone &&
             (m_failoverDone || !m_o.failover),
         "every planned fault was injected");
    std::printf("\n%s\n", ok ? "soak: every rule held" : "soak: A RULE WAS BROKEN");
    return ok ? kExitOk : kExitBroken;
}

}  // namespace halyard::soak
