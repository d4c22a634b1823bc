#pragma once
// Layout records: the initial properties of one window or control as a byte
// string of (2-byte big-endian tag, value) entries laid end to end, with no
// header, count or terminator. Values: string = 4-byte big-endian length and
// UTF-8 bytes; integer = 4-byte big-endian two's complement; Boolean = 1 byte;
// colour = 3 bytes red, green, blue.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/property.h"

namespace plat {

struct RecordEntry {
  std::uint16_t tag;
  PropValue value;
  friend bool operator==(const RecordEntry&, const RecordEntry&) = default;
};

using RecordBytes = std::vector<std::uint8_t>;

// A record that cannot be decoded: names the record and the byte offset of
// the entry (or value) at fault.
class RecordError : public std::runtime_error {
 public:
  RecordError(std::string recordName, std::size_t offset, const std::string& what);
  const std::string& recordName() const { return recordName_; }
  std::size_t offset() const { return offset_; }

 private:
  std::string recordName_;
  std::size_t offset_;
};

// Encodes entries whose tags and value types fit the table; a mismatch is a
// programmer error and throws std::invalid_argument.
RecordBytes encodeRecord(PropertyTable table, const std::vector<RecordEntry>& entries);

// Decodes a whole record against the class's table. Throws RecordError for
// an unknown or unsettable tag, or a value running past the end.
std::vector<RecordEntry> decodeRecord(PropertyTable table, const RecordBytes& bytes, const std::string& recordName);

// Decodes the whole record first, so a malformed one changes nothing, then
// sets its entries in stored order as one initial state.
void applyRecord(PropertyObject& object, const RecordBytes& bytes, const std::string& recordName);

}  // namespace plat
