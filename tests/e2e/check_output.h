// Reading sched-check's output in tests: its lines, and the fields of its
// JSON records.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The report's "found" for a program the search does not find, up to the
// message the run will print.
inline const std::string kFoundNothing =
    "nothing: the search (the name as written, then with .com, .exe, .cmd or .bat; in the scheduler's directory, "
    "then along PATH unless the name says where) finds no file, so the run reports ";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text))
    if (l == line) return true;
  return false;
}

// The JSON string that begins at record[at] (its opening quote), unescaped;
// *end is past its closing quote.
inline std::string JsonText(const std::string& record, size_t at, size_t* end) {
  std::string out;
  size_t i = at + 1;
  for (; i < record.size() && record[i] != '"'; ++i) {
    if (record[i] != '\\') {
      out += record[i];
      continue;
    }
    char c = record[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'u') {
      out += static_cast<char>(std::stoi(record.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else out += c;
  }
  *end = i + 1;
  return out;
}

// A field of one JSON line: a string unescaped, or the bare token.
inline std::string Field(const std::string& record, const std::string& key) {
  std::string pattern = "\"" + key + "\":";
  size_t at = record.find(pattern);
  if (at == std::string::npos) return "<absent>";
  at += pattern.size();
  if (record[at] != '"') {
    size_t end = record.find_first_of(",}", at);
    return record.substr(at, end - at);
  }
  size_t end;
  return JsonText(record, at, &end);
}

// A field that holds an array of strings; empty when it is none.
inline std::vector<std::string> TextsField(const std::string& record, const std::string& key) {
  std::vector<std::string> out;
  std::string pattern = "\"" + key + "\":[";
  size_t at = record.find(pattern);
  if (at == std::string::npos) return out;
  at += pattern.size();
  while (at < record.size() && record[at] == '"') {
    out.push_back(JsonText(record, at, &at));
    if (record[at] == ',') ++at;
  }
  return out;
}

inline std::vector<std::string> Records(const std::string& json, const std::string& type) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(json))
    if (Field(l, "type") == type) out.push_back(l);
  return out;
}
