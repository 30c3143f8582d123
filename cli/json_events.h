// The events of a run as JSON objects, one per line of `--json` output, for
// production scripts and other front ends. Every event names its port:
//   {"event":"status","port":"/dev/ttyUSB0","text":"Current is erasing..."}
//   {"event":"message","port":...,"text":"Operation Successful!\n","detail":"","icon":"none"}
//   {"event":"field","port":...,"name":"chipId","value":"2c00"}
//   {"event":"progress","port":...,"done":512,"total":4096}
//   {"event":"result","port":...,"outcome":"succeeded","exit":0}
#pragma once

#include "cli/outcome.h"
#include "production/record_error.h"
#include "protocol/observer.h"

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>

namespace halyard::cli {

// An event of `kind` ("status", "board", ...) for the port, to fill in.
QJsonObject event(const QString& port, const char* kind);

QJsonObject statusEvent(const QString& port, const std::string& text);
QJsonObject messageEvent(const QString& port, const Message& message);
QJsonObject fieldEvent(const QString& port, Field field, const std::string& value);
QJsonObject progressEvent(const QString& port, std::uint64_t done, std::uint64_t total);
QJsonObject resultEvent(const QString& port, CliOutcome outcome);

// {"event":"record","state":"waiting","reason":TEXT} while the record does
// not answer (`waiting` given), {"event":"record","state":"back"} once it
// does; with the fixture's port, or none for the station before its first board.
QJsonObject recordWaitEvent(const std::optional<QString>& port, const RecordError* waiting);

// The field's name in JSON ("chipId").
const char* fieldName(Field field);

}  // namespace halyard::cli
