// The record's schema: made new at this program's version, or brought up to
// it from an earlier one by an ordered list of steps (version N to N + 1),
// inside the caller's transaction, so that an upgrade is all or nothing and
// the first station that opens an old record makes it while the others wait.
//
// Version 6 (this program's):
//   schema_version (version)
//   boards         (id, then the stored columns of production/board_columns.h,
//                   then session_id: the live session that started the row;
//                   a record upgraded from an earlier version has its first
//                   columns in that version's order and the later ones after)
//   identities     (space, value_key, value, pool, state, board_id, holder),
//                   primary key (space, value_key): one row per value given
//                   in a space. value_key is identityKey(value), value the
//                   text ("0x..." in the width of the definition that gave
//                   it), pool that definition's key, state reserved, spent
//                   or used (a released value has no row), or leased: held
//                   by the station journal named in holder, given to no
//                   board yet but to nobody else either.
//   identity_spaces, identity_pools, identity_runs: the identities' ledger
//                   (identity_ledger.h)
//   board_tallies  the finished boards counted (board_tallies.h)
//   sessions       the stations' live sessions (record_session.h)
//   board_fields, field_names, list_values (with holder, as identities),
//                   list_spaces, given_cursors, given_returns: the data
//                   fields (field_rows.h, given_cursors.h)
//   forwarded      (journal, seq, station, board_id): every entry of a
//                   station's journal applied to the record, with the row it
//                   made, so that none is applied twice
// Indexes: boards (started_utc, id), boards (identity_space, identity_key),
// boards (identity_key), boards (started_utc, id) of the rows under way,
// identities and list_values by holder.
//
// Version 5 had no leases (no holder) and no table forwarded; version 4 no
// data fields.
// Version 3 had boards without the columns of the images' SHA-256 values
// and proofs, the OTA loader, the read-back time and the provenance (job,
// lot, operator, tool, host); version 2 also no session_id and identities
// alone; version 1 had no spaces (its values are of the default space) and
// no cause.
#pragma once

#include "production/record_error.h"

#include <QString>
#include <QStringList>

#include <string>

class QSqlDatabase;
class QSqlError;

namespace halyard {

enum class SqlDialect { Sqlite, Postgres };

// What became of the schema: kind None when it is at this program's
// version, else Create, Open, SchemaTooNew or Upgrade with the detail.
struct SchemaOutcome {
    RecordError::Kind kind = RecordError::Kind::None;
    std::string detail;
};

// Creates the schema in a new record, checks its version, or upgrades it;
// call it inside a write transaction (on PostgreSQL it takes an advisory
// lock that the transaction holds until it ends).
SchemaOutcome prepareSchema(QSqlDatabase& db, SqlDialect dialect);

// The statements of one schema step (from version `from` to from + 1);
// empty for a version that has no step.
QStringList schemaStep(int from, SqlDialect dialect);

}  // namespace halyard
