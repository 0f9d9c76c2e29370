// Key codes, injected input and the tick count.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/timer.h"

namespace {

TEST(ScanCodes, SdlKeysMapToDirectInputCodes) {
  struct Case {
    SDL_Scancode sdl;
    int dik;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, 0x01},   {SDL_SCANCODE_W, 0x11},      {SDL_SCANCODE_A, 0x1E},
      {SDL_SCANCODE_S, 0x1F},        {SDL_SCANCODE_D, 0x20},      {SDL_SCANCODE_Q, 0x10},
      {SDL_SCANCODE_E, 0x12},        {SDL_SCANCODE_SPACE, 0x39},  {SDL_SCANCODE_RETURN, 0x1C},
      {SDL_SCANCODE_1, 0x02},        {SDL_SCANCODE_0, 0x0B},      {SDL_SCANCODE_Z, 0x2C},
      {SDL_SCANCODE_M, 0x32},        {SDL_SCANCODE_F1, 0x3B},     {SDL_SCANCODE_F10, 0x44},
      {SDL_SCANCODE_F11, 0x57},      {SDL_SCANCODE_F12, 0x58},    {SDL_SCANCODE_LSHIFT, 0x2A},
      {SDL_SCANCODE_RSHIFT, 0x36},   {SDL_SCANCODE_LCTRL, 0x1D},  {SDL_SCANCODE_RCTRL, 0x9D},
      {SDL_SCANCODE_LALT, 0x38},     {SDL_SCANCODE_RALT, 0xB8},   {SDL_SCANCODE_UP, 0xC8},
      {SDL_SCANCODE_DOWN, 0xD0},     {SDL_SCANCODE_LEFT, 0xCB},   {SDL_SCANCODE_RIGHT, 0xCD},
      {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_TAB, 0x0F},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::ScanCodeFromSdl(c.sdl), c.dik) << "SDL scancode " << c.sdl;
  // 0 is the answer for no key: the unknown scancode, a negative value and SDL_NUM_SCANCODES, one
  // past the last valid scancode, all map to it.
  EXPECT_EQ(plat::ScanCodeFromSdl(SDL_SCANCODE_UNKNOWN), 0);
  EXPECT_EQ(plat::ScanCodeFromSdl(-1), 0);
  EXPECT_EQ(plat::ScanCodeFromSdl(SDL_NUM_SCANCODES), 0);
}

TEST(ScanCodes, EveryLetterAndDigitHasItsOwnCode) {
  bool used[256] = {};
  // SDL numbers A to Z and then 1 to 0 in one unbroken run, so this loop visits all 36 letter and
  // digit keys; used, indexed by the returned code, flags any code met twice.
  for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_0; ++sc) {
    const int dik = plat::ScanCodeFromSdl(sc);
    ASSERT_GT(dik, 0) << sc;
    EXPECT_FALSE(used[dik]) << "code 0x" << std::hex << dik << " twice";
    used[dik] = true;
  }
}

TEST(InjectedInput, OverridesAndClears) {
  // Injected input is process-wide state, so the test clears it first and again at the end,
  // leaving nothing for later tests.
  plat::ClearInjectedInput();
  char keys[256];
  // GetKeyStates fills all 256 slots and returns 0; with nothing injected every slot reads 0.
  ASSERT_EQ(plat::GetKeyStates(keys), 0);
  for (char k : keys) EXPECT_EQ(k, 0);
  plat::InjectKey(0x01, 1);
  plat::InjectKey(0x11, 5);
  plat::InjectKey(300, 1);  // ignored
  plat::InjectKey(-1, 1);   // ignored
  // Codes outside 0 to 255 were dropped and any nonzero state such as 5 counts as down, so only
  // slots 0x01 and 0x11 are set.
  ASSERT_EQ(plat::GetKeyStates(keys), 0);
  EXPECT_NE(keys[0x01], 0);
  EXPECT_NE(keys[0x11], 0);
  EXPECT_EQ(keys[0x1E], 0);
  plat::InjectKey(0x01, 0);
  ASSERT_EQ(plat::GetKeyStates(keys), 0);
  EXPECT_EQ(keys[0x01], 0);
  EXPECT_EQ(plat::GetKeyStates(nullptr), -1);

  // Position and button mask are injected together; the mask holds only the buttons given, so the
  // left bit stays clear.
  plat::InjectMouse(1234, 567, plat::kMouseRight);
  int x = 0, y = 0;
  ASSERT_EQ(plat::GetMousePosition(&x, &y), 0);
  EXPECT_EQ(x, 1234);
  EXPECT_EQ(y, 567);
  EXPECT_EQ(plat::GetMouseButtons(), plat::kMouseRight);
  EXPECT_EQ(plat::GetMouseButtons() & plat::kMouseLeft, 0);

  plat::ClearInjectedInput();
  ASSERT_EQ(plat::GetKeyStates(keys), 0);
  EXPECT_EQ(keys[0x11], 0);
  EXPECT_EQ(plat::GetMouseButtons(), 0);
}

// Read by FakeTicks on each GetTickCount while it is the tick source; tests move the test clock by
// writing it directly.
uint32_t g_fake_ticks = 0;
uint32_t FakeTicks() { return g_fake_ticks; }

TEST(Ticks, ATestClockDrivesTheTickCountAcrossTheWrap) {
  // The installed function replaces the real clock until SetTickSource(nullptr) restores it, which
  // the test does at the end so later tests see real time.
  plat::SetTickSource(FakeTicks);
  g_fake_ticks = 0xFFFFFFF0u;
  const uint32_t before = plat::GetTickCount();
  g_fake_ticks += 0x30;  // wraps
  const uint32_t after = plat::GetTickCount();
  // 0xFFFFFFF0 + 0x30 wraps to 0x20 in 32 bits, and the unsigned difference after - before still
  // gives the 0x30 that passed.
  EXPECT_EQ(after, 0x20u);
  EXPECT_EQ(static_cast<uint32_t>(after - before), 0x30u);
  plat::SetTickSource(nullptr);
}

TEST(Ticks, WaitingLetsAtLeastThatMuchTimePass) {
  plat::SetTickSource(nullptr);
  const uint32_t start = plat::GetTickCount();
  EXPECT_EQ(plat::WaitMilliseconds(30), 0);
  EXPECT_GE(static_cast<uint32_t>(plat::GetTickCount() - start), 30u);
  EXPECT_EQ(plat::WaitMilliseconds(-5), 0);
}

TEST(Ticks, WaitUsesTheRealClockWhenATestClockStandsStill) {
  // The test clock is frozen at 7; a wait that only watched the tick source would never return
  // here.
  g_fake_ticks = 7;
  plat::SetTickSource(FakeTicks);
  EXPECT_EQ(plat::WaitMilliseconds(10), 0);  // returns although the test clock never moves
  plat::SetTickSource(nullptr);
}

}  // namespace

namespace {

// A click or a key tap that begins and ends between two frames still counts
// as held in the next frame, and only in that one.
TEST(InputLatch, PressesBetweenFramesCountOnce) {
  plat::ClearInjectedInput();
  // Presses noted after StartInputFrame are latched as held for this frame even though no release
  // or further event follows.
  plat::StartInputFrame();
  plat::NoteMouseButtonDown(1);  // SDL_BUTTON_LEFT
  plat::NoteKeyDown(SDL_SCANCODE_Q);
  char keys[256];
  for (int reading = 0; reading < 2; ++reading) {  // the frame reads twice
    EXPECT_EQ(plat::GetMouseButtons() & plat::kMouseLeft, plat::kMouseLeft);
    ASSERT_EQ(plat::GetKeyStates(keys), 0);
    EXPECT_EQ(keys[0x10], 1);
  }
  EXPECT_EQ(plat::GetMouseButtons() & plat::kMouseRight, 0);
  // The next frame drops the latched presses, so both the button mask and the key slot read 0
  // again.
  plat::StartInputFrame();
  EXPECT_EQ(plat::GetMouseButtons(), 0);
  ASSERT_EQ(plat::GetKeyStates(keys), 0);
  EXPECT_EQ(keys[0x10], 0);
  plat::NoteMouseButtonDown(3);  // SDL_BUTTON_RIGHT
  EXPECT_EQ(plat::GetMouseButtons(), plat::kMouseRight);
  plat::StartInputFrame();
}

TEST(InputLatch, ADroppedFileIsTakenOnce) {
  std::vector<std::string> paths;
  EXPECT_FALSE(plat::TakeDroppedFiles(paths));
  // A file noted outside a NoteDropBegin/NoteDropComplete pair is ready at once as a set of its
  // own, spaces kept.
  plat::NoteDroppedFile("/models/a b.pmx");
  ASSERT_TRUE(plat::TakeDroppedFiles(paths));
  EXPECT_EQ(paths, std::vector<std::string>{"/models/a b.pmx"});
  EXPECT_FALSE(plat::TakeDroppedFiles(paths));
  // A take that finds nothing leaves the vector empty rather than holding the previous set.
  EXPECT_TRUE(paths.empty());
}

// Files dropped together come as one set; the next drop is the next set.
TEST(InputLatch, FilesDroppedTogetherAreTakenAsOneSet) {
  plat::NoteDropBegin();
  plat::NoteDroppedFile("/d/model.pmx");
  plat::NoteDroppedFile("/d/dance.vmd");
  std::vector<std::string> paths;
  EXPECT_FALSE(plat::TakeDroppedFiles(paths)) << "the drop is still coming";
  plat::NoteDropComplete();
  // A second drop may begin before the first set is taken; completed sets queue and come out one
  // per take, oldest first.
  plat::NoteDropBegin();
  plat::NoteDroppedFile("/d/song.ogg");
  plat::NoteDropComplete();
  ASSERT_TRUE(plat::TakeDroppedFiles(paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/model.pmx", "/d/dance.vmd"}));
  ASSERT_TRUE(plat::TakeDroppedFiles(paths));
  EXPECT_EQ(paths, std::vector<std::string>{"/d/song.ogg"});
  EXPECT_FALSE(plat::TakeDroppedFiles(paths));
}

}  // namespace
