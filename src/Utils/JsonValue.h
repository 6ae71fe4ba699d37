// A JSON value held behind a pointer, so that a header storing one needs
// only the library's forward declarations (its full header costs every file
// that includes it seconds of compile time). Copies are deep; the value is
// never null (a new holder holds a JSON null).
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

class JsonValue {
 public:
  JsonValue();
  ~JsonValue();
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(nlohmann::json value);

  nlohmann::json& get() { return *m_value; }
  const nlohmann::json& get() const { return *m_value; }

 private:
  std::unique_ptr<nlohmann::json> m_value;
};
