// One JSON object on one line, built field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JsonLine {
 public:
  JsonLine& Text(const char* key, const std::string& value);
  JsonLine& Number(const char* key, int64_t value);
  JsonLine& Bool(const char* key, bool value);
  JsonLine& Null(const char* key);
  JsonLine& Texts(const char* key, const std::vector<std::string>& values);
  // The object and its LF.
  std::string Done() const { return "{" + body_ + "}\n"; }

 private:
  void Key(const char* key);
  std::string body_;
};

// `text` as a JSON string: valid UTF-8 passes; other bytes, like control
// characters, become \u00XX (taken as Latin-1).
std::string JsonString(const std::string& text);
