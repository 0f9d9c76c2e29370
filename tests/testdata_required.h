#pragma once
// The real-world files beside the repository (../shared/testdata) make the
// strongest tests we have. A developer without them gets those tests
// skipped; CI sets TANDORIA_REQUIRE_TESTDATA=1 so that missing files fail
// the run instead of passing it quietly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool TestdataRequired() {
  const char* value = std::getenv("TANDORIA_REQUIRE_TESTDATA");
  return value && *value && std::strcmp(value, "0") != 0;
}

// Ends the test as skipped, or as failed when the files are required; a
// message may be streamed after it, as after GTEST_SKIP().
#define TESTDATA_MISSING()                                                                  \
  return GTEST_MESSAGE_("test data missing", TestdataRequired()                             \
                                                 ? ::testing::TestPartResult::kFatalFailure \
                                                 : ::testing::TestPartResult::kSkip)
