/*
 * Keeps an object's state as a vector of variant values indexed by property tag, beside a table
 * that gives each tag its name, type and read-only mark. The constructor fills in a default for
 * each type; setProperty then checks, normalises, compares, stores and announces a value, in that
 * order. Subclasses that have settled a change themselves use storeProperty, which skips those
 * steps.
 */
#include "platform/core/property.h"

#include <cassert>
#include <cstdio>
#include <stdexcept>

namespace plat {

const PropertyDef* findProperty(PropertyTable table, std::uint16_t tag) {
  // Tables are dense and ordered by tag, but look up defensively.
  if (tag < table.size() && table[tag].tag == tag) return &table[tag];
  // Reached when the tag is not at its own index; an unknown tag costs a full scan and gives null.
  for (const auto& def : table)
    if (def.tag == tag) return &def;
  return nullptr;
}

bool valueHasType(const PropValue& value, PropType type) {
  switch (type) {
    case PropType::String: return std::holds_alternative<std::string>(value);
    case PropType::Integer: return std::holds_alternative<std::int32_t>(value);
    case PropType::Boolean: return std::holds_alternative<bool>(value);
    case PropType::Colour: return std::holds_alternative<Colour>(value);
    case PropType::Object:
    case PropType::Array: return std::holds_alternative<std::monostate>(value);
  }
  return false;
}

std::string describeValue(const PropValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "(object)"; }
    std::string operator()(const std::string& s) const { return '"' + s + '"'; }
    std::string operator()(std::int32_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Colour c) const {
      // Seven characters and the terminating zero: red 255, green 128, blue 0 gives "#FF8000".
      char buf[8];
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.red, c.green, c.blue);
      return buf;
    }
  };
  return std::visit(Visitor{}, value);
}

static PropValue defaultValue(PropType type) {
  switch (type) {
    case PropType::String: return std::string();
    case PropType::Integer: return std::int32_t{0};
    case PropType::Boolean: return false;
    case PropType::Colour: return Colour{};
    case PropType::Object:
    case PropType::Array: return std::monostate{};
  }
  return std::monostate{};
}

PropertyObject::PropertyObject(PropertyTable table) : table_(table) {
  values_.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The accessors index values_ directly by tag, so entry i must carry tag i.
    assert(table[i].tag == i && "property tables are dense and ordered by tag");
    values_.push_back(defaultValue(table[i].type));
  }
}

PropValue PropertyObject::property(std::uint16_t tag) const {
  if (tag >= values_.size()) throw std::invalid_argument("unknown property tag " + std::to_string(tag));
  return values_[tag];
}

void PropertyObject::setProperty(std::uint16_t tag, PropValue value) {
  assertOnEventLoop();
  const PropertyDef* def = findProperty(table_, tag);
  if (!def) throw std::invalid_argument("unknown property tag " + std::to_string(tag));
  if (def->readOnly) throw std::invalid_argument("property " + std::string(def->name) + " is read-only");
  // Object and array properties hold monostate, which would pass the type test, so they are
  // refused separately.
  if (!valueHasType(value, def->type) || def->type == PropType::Object || def->type == PropType::Array)
    throw std::invalid_argument("property " + std::string(def->name) + " cannot take " + describeValue(value));
  std::optional<PropValue> accepted = normalise(tag, std::move(value));
  // The comparison uses the normalised value: one clamped back to the present value raises
  // nothing, just like a refused one.
  if (!accepted || values_[tag] == *accepted) return;
  // Stored before the announcement, so that propertyChanged and the observer read the new value.
  values_[tag] = std::move(*accepted);
  propertyChanged(tag);
}

void PropertyObject::endRecord() {
  // Cleared first, so recordApplied already sees applyingRecord() as false.
  inRecord_ = false;
  recordApplied();
}

void PropertyObject::storeProperty(std::uint16_t tag, PropValue value) {
  assertOnEventLoop();
  assert(tag < values_.size());
  values_[tag] = std::move(value);
}

// These accessors do not check the tag's range; std::get throws std::bad_variant_access if the
// property holds another type.
std::int32_t PropertyObject::intProp(std::uint16_t tag) const { return std::get<std::int32_t>(values_[tag]); }
bool PropertyObject::boolProp(std::uint16_t tag) const { return std::get<bool>(values_[tag]); }
const std::string& PropertyObject::stringProp(std::uint16_t tag) const { return std::get<std::string>(values_[tag]); }
Colour PropertyObject::colourProp(std::uint16_t tag) const { return std::get<Colour>(values_[tag]); }

}  // namespace plat
