/*
 * Builds, copies and assigns the heap-held JSON value here, where the library's full header is
 * visible.
 */
#include "JsonValue.h"

#include <utility>

#include <nlohmann/json.hpp>

JsonValue::JsonValue() : m_value(std::make_unique<nlohmann::json>()) {}

JsonValue::~JsonValue() = default;

JsonValue::JsonValue(const JsonValue& other) : m_value(std::make_unique<nlohmann::json>(*other.m_value)) {}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  // Copies into the holder already owned, so the pointer never changes or becomes null.
  if (this != &other) *m_value = *other.m_value;
  return *this;
}

JsonValue& JsonValue::operator=(nlohmann::json value) {
  *m_value = std::move(value);
  return *this;
}
