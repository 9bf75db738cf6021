/*
 * Turns a snapshot into JSON by walking field tables: fieldsInto reads a record's fields through
 * jsonValue, and recordsJson does so for a list of records. The ordered JSON type keeps insertion
 * order, so the tables decide the order of the keys.
 */
#include "bridge/http/SnapshotJson.h"

#include <span>

#include "published/BoardFields.h"
#include "published/NumberText.h"

namespace Http {

namespace {

using Json = nlohmann::ordered_json;
using Published::Value;

Json jsonValue(Value const& v) {
  switch (v.kind()) {
    case Value::Kind::absent: return nullptr;
    case Value::Kind::number:
      // JSON has no literal for infinity or NaN, and the library would write null, the same as an
      // absent value.
      if (auto const word = Published::nonFiniteText(v.number())) return std::string(*word);
      return v.number();
    case Value::Kind::whole: return v.whole();
    case Value::Kind::flag: return v.flag();
    case Value::Kind::state: return v.unknownState() ? Json(nullptr) : Json(v.whole());
    case Value::Kind::text: return std::string(v.text());
  }
  return nullptr;
}

// The record's fields under their keys, in the table's order.
template <class Record>
Json& fieldsInto(Json& j, std::span<Published::Field<Record> const> fields, Record const& record) {
  for (auto const& field : fields) {
    if (field.json.key.empty()) continue;
    // With within set, the field goes into a nested object, which operator[] creates at its first
    // field and finds again after.
    Json& into = field.json.within.empty() ? j : j[std::string(field.json.within)];
    into[std::string(field.json.key)] = jsonValue(field.read(record));
  }
  return j;
}

template <class Record>
Json recordsJson(std::span<Published::Field<Record> const> fields, std::vector<Record> const& records) {
  // Starts as an array so that an empty list gives [] and not null.
  Json all = Json::array();
  for (Record const& r : records) {
    Json j;
    all.push_back(std::move(fieldsInto(j, fields, r)));
  }
  return all;
}

}  // namespace

nlohmann::ordered_json snapshotJson(BoardSnapshot const& b) {
  Json j;
  fieldsInto<BoardSnapshot>(j, Published::kBoardFields, b);
  j["fans"] = recordsJson<Published::FanSnapshot>(Published::kFanFields, b.fans);
  j["sensors"] = recordsJson<Published::SensorSnapshot>(Published::kSensorFields, b.sensors);
  j["leds"] = recordsJson<Published::LedSnapshot>(Published::kLedFields, b.leds);
  return j;
}

}  // namespace Http
