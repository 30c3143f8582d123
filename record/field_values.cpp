// Data fields' lists and rework: stand-ins until the record keeps them.
#include "record/sql_record_store.h"

namespace halyard {

ValueReservation SqlRecordStore::reserveListValue(std::int64_t, const ValueList&) { return {}; }
bool SqlRecordStore::spendListValue(const ValueList&, const std::string&) { return false; }
bool SqlRecordStore::markListValueUsed(const ValueList&, const std::string&) { return false; }
bool SqlRecordStore::releaseListValue(const ValueList&, const std::string&) { return false; }
std::optional<std::uint64_t> SqlRecordStore::listValuesTaken(const ValueList&) { return std::nullopt; }
std::optional<IdentitySpaceState> SqlRecordStore::listSpace(const ValueList&) { return std::nullopt; }
std::optional<bool> SqlRecordStore::identityGiven(const IdentityPool&, std::uint64_t) { return std::nullopt; }
std::optional<bool> SqlRecordStore::listValueGiven(const ValueList&, const std::string&) { return std::nullopt; }
bool SqlRecordStore::keepIdentity(const IdentityPool&, std::uint64_t) { return false; }
bool SqlRecordStore::keepListValue(const ValueList&, const std::string&) { return false; }

}  // namespace halyard
