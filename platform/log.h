#pragma once
#include <string>
#include <vector>

namespace plat {

// The error log. One call appends one line of UTF-8 text (a message that ends
// in "\n" keeps it). Lines go to stderr, optionally to a file, and stay in
// memory so that tests can assert the exact texts.
void LogAdd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const std::vector<std::string>& LogLines();
void LogClear();
// Write lines to this file too (appending); empty path stops it.
void LogSetFile(const std::string& path);
// Tests switch the stderr echo off to keep their output readable.
void LogSetEcho(bool on);

}  // namespace plat
