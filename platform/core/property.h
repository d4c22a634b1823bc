#pragma once
// Properties by tag: every window and control holds its state as values in a
// table indexed by the property tags of its class. Layout records address
// properties by those tags, and the view is told of every change by tag.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/loop_thread.h"

namespace plat {

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

constexpr Colour rgb(std::uint32_t hex) {
  return Colour{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                static_cast<std::uint8_t>(hex)};
}

// s, i, b, c are the types a layout record can hold; o and a (objects, arrays)
// exist in the tables so that their tags are known, but no record carries them.
enum class PropType : std::uint8_t { String, Integer, Boolean, Colour, Object, Array };

struct PropertyDef {
  std::uint16_t tag;
  std::string_view name;
  PropType type;
  // Derived or owned by the platform: readable, never set from a record.
  bool readOnly = false;
};

using PropertyTable = std::span<const PropertyDef>;

// monostate stands for an object or array property, which has no plain value.
using PropValue = std::variant<std::monostate, std::string, std::int32_t, bool, Colour>;

const PropertyDef* findProperty(PropertyTable table, std::uint16_t tag);
bool valueHasType(const PropValue& value, PropType type);
std::string describeValue(const PropValue& value);

// Base of windows and controls. Holds one value per tag of the class's table.
// Subclasses react to changes in propertyChanged(); the observer (the view)
// hears of every change after it took effect.
class PropertyObject {
 public:
  explicit PropertyObject(PropertyTable table);
  virtual ~PropertyObject() = default;
  PropertyObject(const PropertyObject&) = delete;
  PropertyObject& operator=(const PropertyObject&) = delete;

  PropertyTable propertyTable() const { return table_; }

  // Reads a property; derived properties are computed by the subclass.
  virtual PropValue property(std::uint16_t tag) const;
  // Sets a property; a value equal to the present one changes nothing and
  // raises nothing. Throws std::invalid_argument for an unknown tag or a
  // value of the wrong type.
  void setProperty(std::uint16_t tag, PropValue value);

  // While a record is applied its entries are taken as one initial state:
  // subclasses defer their consistency rules (a slider's clamp) to the end.
  void beginRecord() { inRecord_ = true; }
  void endRecord();
  bool applyingRecord() const { return inRecord_; }

  using Observer = std::function<void(std::uint16_t tag)>;
  void setObserver(Observer observer) { observer_ = std::move(observer); }
  void notifyObserver(std::uint16_t tag) const {
    assertOnEventLoop();
    if (observer_) observer_(tag);
  }

 protected:
  std::int32_t intProp(std::uint16_t tag) const;
  bool boolProp(std::uint16_t tag) const;
  const std::string& stringProp(std::uint16_t tag) const;
  Colour colourProp(std::uint16_t tag) const;
  // Stores without the equality test and without events: for subclasses that
  // have already decided the change.
  void storeProperty(std::uint16_t tag, PropValue value);

  // Called before a value is stored: adjusts it (a slider's clamp) or refuses
  // it with nullopt (a popup's index past its items), which changes nothing.
  virtual std::optional<PropValue> normalise(std::uint16_t /*tag*/, PropValue value) const { return value; }
  // Called after a stored value changed; the default tells the observer.
  virtual void propertyChanged(std::uint16_t tag) { notifyObserver(tag); }
  // Called at the end of a record; subclasses restore their invariants here.
  virtual void recordApplied() {}

 private:
  PropertyTable table_;
  std::vector<PropValue> values_;
  Observer observer_;
  bool inRecord_ = false;
};

}  // namespace plat
