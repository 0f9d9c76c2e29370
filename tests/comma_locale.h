#pragma once
// A locale that writes numbers with a decimal comma, as German, French or
// Russian ones do, made for the test: the machine needs no such locale. A
// one-category locale source is compiled by localedef into a folder of the
// test's own, found through LOCPATH, and set for the whole process (as the
// desktop's toolkit would set the user's); the scope puts "C" back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

class CommaLocaleScope {
 public:
  CommaLocaleScope() {
    char folder[] = "/tmp/tandoria-locale-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    std::ofstream(folder_ + "/comma.src") << "LC_NUMERIC\ndecimal_point \",\"\n"
                                             "thousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    // Only LC_NUMERIC is defined: -c writes the locale despite the warnings.
    const std::string command = "localedef -c -i " + folder_ + "/comma.src -f ANSI_X3.4-1968 " +
                                folder_ + "/comma >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return;
    setenv("LOCPATH", folder_.c_str(), 1);
    ready_ = std::setlocale(LC_ALL, "comma") != nullptr;
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    ready_ = ready_ && std::string(text) == "0,5";
  }
  ~CommaLocaleScope() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  CommaLocaleScope(const CommaLocaleScope&) = delete;
  CommaLocaleScope& operator=(const CommaLocaleScope&) = delete;
  // False when the locale could not be made (no localedef).
  bool Ready() const { return ready_; }

 private:
  std::string folder_;
  bool ready_ = false;
};
