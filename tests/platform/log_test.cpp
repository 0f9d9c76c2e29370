/*
 * Checks the process-wide log: LogAdd formats printf-style text and keeps each call, uncut, as one
 * line readable through LogLines until LogClear; LogSetFile adds appending to a file, and a
 * LogQueue bound by LogQueueScope holds a thread's lines until Drain. The fixture turns echo off
 * and empties the log before each test, and afterwards drops the file and restores echo, since the
 * log state outlives each test.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override {
    plat::LogSetFile("");
    plat::LogClear();
    plat::LogSetEcho(true);
  }
};

TEST_F(LogTest, EachCallKeepsOneLineWithItsExactText) {
  plat::LogAdd("PMD Load Error : %s\n", "bad header");
  plat::LogAdd("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません",
               "３Ｄモデル", 32768);
  plat::LogAdd("plain");
  ASSERT_EQ(plat::LogLines().size(), 3u);
  EXPECT_EQ(plat::LogLines()[0], "PMD Load Error : bad header\n");
  EXPECT_EQ(plat::LogLines()[1],
            "３Ｄモデルハンドルの数が限界数( 32768 )に達していて新たなハンドルを作成できません");
  EXPECT_EQ(plat::LogLines()[2], "plain");
  plat::LogClear();
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(LogTest, LongLinesAreNotCut) {
  const std::string long_name(5000, 'x');
  plat::LogAdd("モデルファイル %s が読み込めませんでした\n", long_name.c_str());
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], "モデルファイル " + long_name + " が読み込めませんでした\n");
}

TEST_F(LogTest, FileGetsEveryLineEndedByOneLineFeed) {
  char dir_template[] = "/tmp/tandoria_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/error.log";
  // Pre-filled so the expected text shows that lines are appended rather than overwriting the
  // file.
  ASSERT_EQ(plat::WriteWholeFile(path, "earlier\n", 8), 0);

  plat::LogSetFile(path);
  plat::LogAdd("one\n");
  plat::LogAdd("two %d", 2);
  // After the empty path lines stay in memory only: three in LogLines, two in the file, where "two
  // 2" got its missing line feed and "one\n" got no second one.
  plat::LogSetFile("");
  plat::LogAdd("not written");

  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(path, bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier\none\ntwo 2\n");
  EXPECT_EQ(plat::LogLines().size(), 3u);
  unlink(path.c_str());
  rmdir(dir_template);
}

// A helper thread's lines wait in its queue and reach the log, in order,
// when the owner drains them; the thread's own lines outside the scope,
// and other threads' lines, go straight to the log.
TEST_F(LogTest, AQueuedThreadsLinesReachTheLogWhenDrained) {
  plat::LogQueue queue;
  std::thread helper([&queue] {
    {
      plat::LogQueueScope scope(queue);
      plat::LogAdd("first %d\n", 1);
      plat::LogAdd("second\n");
    }
    plat::LogAdd("direct\n");
  });
  helper.join();
  ASSERT_EQ(plat::LogLines(), (std::vector<std::string>{"direct\n"}));
  // Drain returns how many lines it moved and puts them after the lines already logged.
  EXPECT_EQ(queue.Drain(), 2u);
  EXPECT_EQ(plat::LogLines(), (std::vector<std::string>{"direct\n", "first 1\n", "second\n"}));
  EXPECT_EQ(queue.Drain(), 0u);
}

}  // namespace
