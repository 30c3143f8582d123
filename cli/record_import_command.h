// `halyard-cli record import FILE`: the boards of an export (CSV or JSON
// Lines, of this record or of another, or of a previous tool that writes the
// same columns) added to the record as new rows, every identity they hold
// taken in its space so that no station gives it again. The file is read a
// row at a time into the store's one transaction; a file with a bad row is
// refused whole (each bad line listed) and nothing of it is written.
#pragma once

#include "cli/options.h"

namespace halyard::cli {

// The bad lines listed before the rest are only counted.
inline constexpr std::size_t kListedBadLines = 20;

int runRecordImport(const CliOptions& options);

}  // namespace halyard::cli
