#pragma once
// How each record type is laid out in its SQLite table: the table schema (columns in the
// record's field order after "position" and "id", foreign keys carrying the delete rules) and
// the conversion between a record's stored fields and a row. Relationship columns hold the
// linked record's id; the ModelContext resolves them after loading. Pure functions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "HearthwallData/StoreDatabase.h"

namespace hearthwall {

class Blocklist;
class Device;
class Profile;
class Router;
class RouterRemoval;
class Rule;
class Schedule;

namespace RecordRows {

// Columns every table starts with.
inline constexpr std::size_t positionColumn = 0;
inline constexpr std::size_t idColumn = 1;
// Relationship columns.
inline constexpr std::size_t deviceProfileColumn = 19;
inline constexpr std::size_t ruleProfileColumn = 5;
inline constexpr std::size_t ruleDeviceColumn = 6;
inline constexpr std::size_t scheduleRuleColumn = 6;

template <class R>
const TableSchema& table();

// The record's row at its insertion position.
template <class R>
StoredRow row(const R& record, std::int64_t position);

// A record with every stored field of the row; relationships are left empty. Throws StoreError
// (damaged) for a row that does not fit the record.
template <class R>
std::shared_ptr<R> record(const StoredRow& row);

std::int64_t position(const StoredRow& row);
// The id in a relationship column; nothing for NULL. Throws StoreError (damaged).
std::optional<UUID> link(const StoredRow& row, std::size_t column);

}  // namespace RecordRows
}  // namespace hearthwall
