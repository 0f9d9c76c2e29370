#pragma once
#include <string>

#include "app/viewer_state.h"

// Parses "tandoria [options] [MODEL]". Returns 0 to run, 1 when --help or
// --version was answered (exit 0), 2 on a bad option (message in error).
int ParseCommandLine(int argc, char** argv, VIEWER_OPTIONS& options, std::string& output,
                     std::string& error);
