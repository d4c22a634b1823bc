/*
 * Converts property values to and from a compact byte record, and applies such a record to an
 * object. An entry is a two-byte tag followed by its value, with no type byte: the property table
 * supplies the type, so a record can only be read with the table of its class. Numbers are stored
 * with the high byte first. Decoding reports bad input as a RecordError, while encoding throws
 * std::invalid_argument for an entry that does not fit.
 */
#include "platform/core/record.h"

namespace plat {

// The base class is initialised before the members, so the message copies recordName before it is
// moved from.
RecordError::RecordError(std::string recordName, std::size_t offset, const std::string& what)
    : std::runtime_error("layout record " + recordName + ", byte " + std::to_string(offset) + ": " + what),
      recordName_(std::move(recordName)),
      offset_(offset) {}

namespace {

void putU32(RecordBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Encoder and decoder share this test, so both refuse the same properties.
bool recordable(const PropertyDef& def) {
  return !def.readOnly && def.type != PropType::Object && def.type != PropType::Array;
}

// A cursor over the record's bytes. It holds references, so the bytes and the name must outlive
// it.
class Reader {
 public:
  Reader(const RecordBytes& bytes, const std::string& name) : bytes_(bytes), name_(name) {}
  bool atEnd() const { return pos_ == bytes_.size(); }
  std::size_t pos() const { return pos_; }

  // Reads n bytes, at most 4, as one big-endian number: 01 02 gives 258. Errors carry entryStart,
  // so they point at the entry's tag rather than the byte where reading stopped.
  std::uint32_t take(std::size_t n, std::size_t entryStart, const char* what) {
    // pos_ never passes the size, so this subtraction cannot wrap, whereas pos_ + n could for a
    // huge n.
    if (bytes_.size() - pos_ < n)
      throw RecordError(name_, entryStart,
                        std::string(what) + " runs past the end of the record (" +
                            std::to_string(bytes_.size() - pos_) + " of " + std::to_string(n) + " bytes left)");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_++];
    return v;
  }

  std::string takeText(std::size_t n, std::size_t entryStart) {
    if (bytes_.size() - pos_ < n)
      throw RecordError(name_, entryStart, "text of " + std::to_string(n) + " bytes runs past the end of the record");
    std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return s;
  }

 private:
  const RecordBytes& bytes_;
  const std::string& name_;
  std::size_t pos_ = 0;
};

}  // namespace

// An Integer property with tag 3 and value 5 becomes 00 03 00 00 00 05. Text is preceded by its
// length in four bytes, and no entries give an empty record.
RecordBytes encodeRecord(PropertyTable table, const std::vector<RecordEntry>& entries) {
  RecordBytes out;
  for (const auto& entry : entries) {
    const PropertyDef* def = findProperty(table, entry.tag);
    if (!def || !recordable(*def) || !valueHasType(entry.value, def->type))
      throw std::invalid_argument("entry with tag " + std::to_string(entry.tag) + " does not fit its table");
    out.push_back(static_cast<std::uint8_t>(entry.tag >> 8));
    out.push_back(static_cast<std::uint8_t>(entry.tag));
    switch (def->type) {
      case PropType::String: {
        const auto& s = std::get<std::string>(entry.value);
        putU32(out, static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        break;
      }
      // Negative numbers travel as two's complement: -1 is written as FF FF FF FF, and the
      // decoder's cast restores it.
      case PropType::Integer: putU32(out, static_cast<std::uint32_t>(std::get<std::int32_t>(entry.value))); break;
      case PropType::Boolean: out.push_back(std::get<bool>(entry.value) ? 1 : 0); break;
      case PropType::Colour: {
        Colour c = std::get<Colour>(entry.value);
        out.insert(out.end(), {c.red, c.green, c.blue});
        break;
      }
      case PropType::Object:
      case PropType::Array: break;  // refused above
    }
  }
  return out;
}

// Entries come back in record order, repeated tags included; an empty record gives an empty list.
std::vector<RecordEntry> decodeRecord(PropertyTable table, const RecordBytes& bytes, const std::string& recordName) {
  std::vector<RecordEntry> entries;
  Reader in(bytes, recordName);
  while (!in.atEnd()) {
    const std::size_t start = in.pos();
    const auto tag = static_cast<std::uint16_t>(in.take(2, start, "tag"));
    const PropertyDef* def = findProperty(table, tag);
    if (!def) throw RecordError(recordName, start, "unknown tag " + std::to_string(tag) + " for its class");
    if (!recordable(*def))
      throw RecordError(recordName, start,
                        "tag " + std::to_string(tag) + " (" + std::string(def->name) + ") cannot be set by a record");
    PropValue value;
    switch (def->type) {
      case PropType::String: {
        const std::uint32_t n = in.take(4, start, "text length");
        value = in.takeText(n, start);
        break;
      }
      case PropType::Integer: value = static_cast<std::int32_t>(in.take(4, start, "integer")); break;
      case PropType::Boolean: {
        const std::uint32_t b = in.take(1, start, "Boolean");
        if (b > 1) throw RecordError(recordName, start, "Boolean byte " + std::to_string(b) + " is neither 0 nor 1");
        value = b == 1;
        break;
      }
      case PropType::Colour: {
        const std::uint32_t c = in.take(3, start, "colour");
        // The three bytes arrive as one number, which rgb splits again: FF 80 00 is read as
        // 0xFF8000, so red is 255, green 128 and blue 0.
        value = rgb(c);
        break;
      }
      case PropType::Object:
      case PropType::Array: break;  // refused above
    }
    entries.push_back({tag, std::move(value)});
  }
  return entries;
}

void applyRecord(PropertyObject& object, const RecordBytes& bytes, const std::string& recordName) {
  // The whole record is decoded before the object is touched, so a malformed one changes nothing.
  const auto entries = decodeRecord(object.propertyTable(), bytes, recordName);
  object.beginRecord();
  try {
    for (const auto& entry : entries) object.setProperty(entry.tag, entry.value);
  } catch (...) {
    // Ends record mode on failure too, otherwise the object would go on deferring its consistency
    // rules. Entries set before the exception stay set.
    object.endRecord();
    throw;
  }
  object.endRecord();
}

}  // namespace plat
