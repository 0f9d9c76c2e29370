// Material textures: files read (or the placeholder), the "_a" sibling,
// power-of-two sizes, bump maps, and the conversion's texture records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "convert/convert_read_model.h"
#include "convert/material_texture.h"
#include "convert/model_base.h"
#include "runtime/model_system.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/texture.h"
#include "tests/support/read_model_builder.h"

namespace {

// Builds a solid-colour 24-bit BMP in memory: a width x height RGB buffer is filled with one
// colour and passed to plat::EncodeBmp24, so 16 x 16 gives 768 bytes of pixel data before
// encoding.
std::vector<uint8_t> Bmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return plat::EncodeBmp24(width, height, rgb.data());
}

// Each case pairs a model directory and a backslash path with the expected join. Backslashes
// become slashes, "." and ".." segments resolve against the directory, a leading backslash keeps
// the path absolute, and an empty directory leaves it relative. The path is streamed so a failure
// names the case.
TEST(TexturePaths, JoinedToTheModelDirectory) {
  struct Case {
    std::string dir;
    std::string path;
    std::string joined;
  };
  const Case cases[] = {
      {"/m/dir", "tex\\a.png", "/m/dir/tex/a.png"},
      {"/m/dir/", "a.png", "/m/dir/a.png"},
      {"/m/dir", ".\\sub\\..\\a.png", "/m/dir/a.png"},
      {"/m/dir", "..\\shared\\toon01.bmp", "/m/shared/toon01.bmp"},
      {"/m/dir", "\\abs\\a.png", "/abs/a.png"},
      {"/m/dir", "\\\\server\\share\\a.png", "//server/share/a.png"},
      {"", "tex\\a.png", "tex/a.png"},
      {"/m/dir", "\x95\x5C.bmp", "/m/dir/表.bmp"},  // CP932 with a 0x5C trail byte
  };
  for (const Case& c : cases) EXPECT_EQ(JoinTexturePath(c.dir, c.path.c_str()), c.joined) << c.path;
}

// "_a" goes before the last dot of the file name only: a dot inside a directory name is ignored,
// and a name without an extension simply gets "_a" appended.
TEST(TexturePaths, AlphaSiblingInsertsBeforeTheExtension) {
  EXPECT_EQ(AlphaSiblingPath("/d/tex.png"), "/d/tex_a.png");
  EXPECT_EQ(AlphaSiblingPath("/d/tex.v2.bmp"), "/d/tex.v2_a.bmp");
  EXPECT_EQ(AlphaSiblingPath("/d.x/tex"), "/d.x/tex_a");
  EXPECT_EQ(AlphaSiblingPath("tex"), "tex_a");
}

// The placeholder is checked twice. First its raw bytes: 84 in total, the image type at offset 2,
// the depth at 16, the alpha bits in the low nibble of 17, and the footer signature ending two
// bytes before the end. Then it goes through plat::DecodeImage, which must give 8 x 8 with every
// channel at 255.
TEST(TexturePlaceholder, IsAnEightByEightWhiteRleTga) {
  const std::vector<uint8_t>& tga = PlaceholderTextureImage();
  ASSERT_EQ(tga.size(), 84u);
  EXPECT_EQ(tga[2], 10);         // run-length encoded true colour
  EXPECT_EQ(tga[16], 32);        // bits per pixel
  EXPECT_EQ(tga[17] & 0x0F, 8);  // alpha bits
  EXPECT_EQ(std::string(tga.end() - 18, tga.end() - 2), "TRUEVISION-XFILE");
  plat::IMAGE image;
  ASSERT_EQ(plat::DecodeImage(tga.data(), tga.size(), image), 0);
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.height, 8);
  for (uint8_t byte : image.pixels) EXPECT_EQ(byte, 255);
}

// RGB channels hold grey 128 and alpha holds 255. A height field with no slope must give the
// normal (0, 0, 1), encoded as 127, 127, 255, with alpha cleared to 0.
TEST(TextureBump, FlatGreyBecomesAFlatNormalMap) {
  plat::IMAGE image;
  ASSERT_EQ(plat::MakeImage(4, 4, false, image), 0);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i % 4 == 3) ? 255 : 128;
  MakeNormalMap(image, 0.1f);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(image.pixels[i], 127);
    EXPECT_EQ(image.pixels[i + 1], 127);
    EXPECT_EQ(image.pixels[i + 2], 255);
    EXPECT_EQ(image.pixels[i + 3], 0);
  }
}

TEST(TextureBump, SlopesTiltTheNormalAndWrapAtTheEdge) {
  plat::IMAGE image;
  ASSERT_EQ(plat::MakeImage(2, 1, false, image), 0);
  image.pixels = {0, 0, 0, 255, 255, 0, 0, 255};  // heights 0 then 255
  MakeNormalMap(image, 1.0f);
  // x = 0: dx = +1 gives (-1, 0, 1)/sqrt2; x = 1 wraps to x = 0: dx = -1.
  EXPECT_EQ(image.pixels[0], 37);  // (1 - 0.7071) x 127.5
  // Green stays at the flat value 127 because the single row gives no vertical slope.
  EXPECT_EQ(image.pixels[1], 127);
  EXPECT_EQ(image.pixels[2], 217);  // (1 + 0.7071) x 127.5
  EXPECT_EQ(image.pixels[4], 217);
}

// Before each test the fixture starts a headless OpenGL platform at 640 x 480 and makes a fresh
// temporary directory for image files. The log is silenced and cleared so that tests can compare
// exact log lines.
class TextureGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetHeadless(1);
    ASSERT_EQ(plat::SetScreenMode(640, 480, 32, 60), 0);
    ASSERT_EQ(plat::PlatformInit(), 0) << "headless OpenGL is not available";
    char pattern[] = "/tmp/tandoria_tex_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override {
    // texture_.texture is -1 when nothing was created, as UndecodableFileFails expects, so only a
    // created texture is released before shutdown.
    if (texture_.texture >= 0) plat::ReleaseTexture(texture_.texture);
    if (plat::IsPlatformReady()) plat::PlatformShutdown();
    plat::LogSetEcho(true);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(plat::WriteWholeFile(path, bytes.data(), bytes.size()), 0);
    return path;
  }
  // Loads into the fixture's texture with a bump scale of 0.1. A null alpha path makes the loader
  // look for the "_a" sibling, as the tests below show.
  int Load(const std::string& color, const char* alpha = nullptr, int bump = 0, int turn = 0,
           const TEXTURE_FILE_READER* reader = nullptr) {
    return LoadMaterialTexture(texture_, color.c_str(), alpha, bump, 0.1f, turn, 1, reader, 0);
  }
  // Asks GL for the created texture's real size, which after loading is the power-of-two size
  // rather than the file's size.
  void ExpectSize(int width, int height) {
    int w = 0, h = 0;
    ASSERT_EQ(plat::GetTextureSize(texture_.texture, &w, &h), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }

  std::string dir_;
  TEXTURE_BASE texture_;
};

// toon11.bmp is never written, so the read fails. The load still returns 0 by using the
// placeholder, leaves color_path empty and writes exactly one log line.
TEST_F(TextureGlTest, MissingColourFileUsesThePlaceholder) {
  const std::string path = dir_ + "/toon11.bmp";
  ASSERT_EQ(Load(path), 0);
  EXPECT_EQ(texture_.placeholder_used, 1);
  EXPECT_EQ(texture_.color_file_image, PlaceholderTextureImage());
  EXPECT_TRUE(texture_.color_path.empty());
  EXPECT_EQ(texture_.has_alpha, 0);
  ExpectSize(8, 8);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], "Load Texture Error : カラーチャンネル画像ファイル " + path +
                                     " の読み込みに失敗しました\n");
}

// Only the colour path is passed. The loader finds skin_a.bmp beside it through the sibling rule
// and sets has_alpha without logging anything.
TEST_F(TextureGlTest, AlphaComesFromTheUnderscoreASibling) {
  const std::string color = Write("skin.bmp", Bmp(16, 16, 200, 100, 50));
  Write("skin_a.bmp", Bmp(16, 16, 128, 128, 128));
  ASSERT_EQ(Load(color), 0);
  EXPECT_EQ(texture_.alpha_path, dir_ + "/skin_a.bmp");
  EXPECT_FALSE(texture_.alpha_file_image.empty());
  EXPECT_EQ(texture_.has_alpha, 1);
  EXPECT_EQ(texture_.placeholder_used, 0);
  EXPECT_EQ(texture_.color_path, color);
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(TextureGlTest, OpaqueImageWithoutSiblingHasNoAlpha) {
  const std::string color = Write("plain.bmp", Bmp(8, 8, 1, 2, 3));
  ASSERT_EQ(Load(color), 0);
  EXPECT_EQ(texture_.has_alpha, 0);
  EXPECT_TRUE(texture_.alpha_path.empty());
  EXPECT_TRUE(texture_.alpha_file_image.empty());
}

// A missing alpha file, unlike a missing colour file, leaves placeholder_used at 0. The
// placeholder bytes stand in as the alpha image, and has_alpha is still set.
TEST_F(TextureGlTest, MissingExplicitAlphaFileUsesThePlaceholderAsAlpha) {
  const std::string color = Write("c.bmp", Bmp(8, 8, 1, 2, 3));
  const std::string alpha = dir_ + "/gone.bmp";
  ASSERT_EQ(Load(color, alpha.c_str()), 0);
  EXPECT_EQ(texture_.placeholder_used, 0);
  EXPECT_EQ(texture_.alpha_file_image, PlaceholderTextureImage());
  EXPECT_EQ(texture_.has_alpha, 1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], "Load Texture Error : アルファチャンネル用テクスチャファイル " +
                                     alpha + " の読み込みに失敗しました\n");
}

// Each axis rounds up to the next power of two: 100 -> 128, 60 -> 64, 3 -> 4 and 129 -> 256. Sizes
// that are already powers of two, 1 included, are kept. Every case overwrites the same s.bmp and
// releases its texture before the next one.
TEST_F(TextureGlTest, SizesBecomePowersOfTwo) {
  struct Case {
    int w, h, tw, th;
  };
  const Case cases[] = {{100, 60, 128, 64}, {64, 64, 64, 64}, {3, 1, 4, 1}, {129, 2, 256, 2}};
  for (const Case& c : cases) {
    TEXTURE_BASE t;
    const std::string path = Write("s.bmp", Bmp(c.w, c.h, 9, 9, 9));
    ASSERT_EQ(LoadMaterialTexture(t, path.c_str(), nullptr, 0, 0.1f, 0, 1, nullptr, 0), 0);
    int w = 0, h = 0;
    plat::GetTextureSize(t.texture, &w, &h);
    EXPECT_EQ(w, c.tw) << c.w;
    EXPECT_EQ(h, c.th) << c.h;
    plat::ReleaseTexture(t.texture);
  }
}

// Rounding max_w / 2 + 1 up would give the device maximum itself. The expected width shows the
// size is held at half the maximum instead.
TEST_F(TextureGlTest, PowerOfTwoIsCappedAtHalfTheDeviceMaximum) {
  int max_w = 0, max_h = 0;
  ASSERT_EQ(plat::GetMaxTextureSize(&max_w, &max_h), 0);
  const std::string path = Write("wide.bmp", Bmp(max_w / 2 + 1, 1, 5, 5, 5));
  ASSERT_EQ(Load(path), 0);
  ExpectSize(max_w / 2, 1);
}

// The 8 x 8 alpha image must not shrink the result; the texture keeps the colour image's 32 x 32.
TEST_F(TextureGlTest, SmallerAlphaIsScaledToTheColourImage) {
  const std::string color = Write("big.bmp", Bmp(32, 32, 1, 1, 1));
  Write("big_a.bmp", Bmp(8, 8, 255, 255, 255));
  ASSERT_EQ(Load(color), 0);
  ExpectSize(32, 32);
}

// Five arbitrary bytes decode as no image. The load returns -1, no texture is created, the colour
// bytes are cleared and one log line is written.
TEST_F(TextureGlTest, UndecodableFileFails) {
  const std::string path = Write("junk.png", {1, 2, 3, 4, 5});
  EXPECT_EQ(Load(path), -1);
  EXPECT_EQ(texture_.texture, -1);
  EXPECT_TRUE(texture_.color_file_image.empty());
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0],
            "Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
}

// The reader stands in for the disk. It records every path it is asked for and fails for anything
// except the colour file. The recorded list shows that the "_a" sibling lookup also goes through
// the reader, and the load still succeeds when that lookup fails.
TEST_F(TextureGlTest, FileReaderReplacesTheDisk) {
  struct Served {
    std::vector<std::string> asked;
  } served;
  TEXTURE_FILE_READER reader;
  reader.user = &served;
  reader.read = [](const std::string& path, std::vector<uint8_t>& out, void* user) {
    static_cast<Served*>(user)->asked.push_back(path);
    if (path != "virtual/a.bmp") return -1;
    out = Bmp(4, 2, 7, 7, 7);
    return 0;
  };
  ASSERT_EQ(Load("virtual/a.bmp", nullptr, 0, 1, &reader), 0);
  EXPECT_EQ(served.asked, (std::vector<std::string>{"virtual/a.bmp", "virtual/a_a.bmp"}));
  ExpectSize(4, 2);
}

// The texture is named in lower case with backslashes, while the file on disk is Tex/Body.bmp.
// Conversion joins the name to dir_ and pads 100 x 60 to 128 x 64. Materials refer to textures by
// their index in base->textures: 0 for the body and 1 for the toon ramp.
TEST_F(TextureGlTest, ConversionLoadsTexturesAgainstTheModelDirectory) {
  ModelBaseTableScope table;
  ASSERT_EQ(plat::MakeDirectories(dir_ + "/Tex"), 0);
  Write("Tex/Body.bmp", Bmp(100, 60, 10, 20, 30));
  ReadModelBuilder b;
  READ_TEXTURE* body =
      AddReadTexture(b.rm, "tex\\body.bmp", "tex\\body.bmp", nullptr, 0, 0.1f, 1, 0, 1);
  // toon11.bmp is absent, so this record must end up on the 8 x 8 placeholder. Its turn and
  // address settings must still be copied into the converted texture.
  READ_TEXTURE* toon = AddReadTexture(b.rm, "toon11.bmp", "toon11.bmp", nullptr, 0, 0.1f, 1, 1, 1);
  toon->address_u = toon->address_v = 3;
  READ_MATERIAL* m = b.Material("m");
  m->diffuse_layers = {body};
  m->toon_texture = toon;
  b.Mesh(b.Frame("f"), QuadPositions(), {{0, 1, 2}}, {m});
  MODEL_LOAD_SETTINGS settings;
  const int handle = ConvertReadModel(settings, b.rm, dir_.c_str());
  MODEL_BASE* base = LookupModelBase(handle);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->textures.size(), 2u);
  const TEXTURE_BASE& t0 = base->textures[0];
  EXPECT_STREQ(t0.name, "tex\\body.bmp");
  EXPECT_EQ(t0.color_path, dir_ + "/tex/body.bmp");  // as named; found case-insensitively
  EXPECT_EQ(t0.width, 128);
  EXPECT_EQ(t0.height, 64);
  EXPECT_EQ(t0.placeholder_used, 0);
  const TEXTURE_BASE& t1 = base->textures[1];
  EXPECT_EQ(t1.placeholder_used, 1);
  EXPECT_EQ(t1.turn, 1);
  EXPECT_EQ(t1.address_u, 3);
  EXPECT_EQ(t1.width, 8);
  EXPECT_EQ(base->materials[0].diffuse_layer_count, 1);
  EXPECT_EQ(base->materials[0].diffuse_layers[0].texture, 0);
  EXPECT_EQ(base->materials[0].toon_diffuse_texture, 1);
  ASSERT_EQ(plat::LogLines().size(), 1u);  // only the missing toon ramp
  EXPECT_EQ(plat::LogLines()[0], "Load Texture Error : カラーチャンネル画像ファイル " + dir_ +
                                     "/toon11.bmp の読み込みに失敗しました\n");
  EXPECT_EQ(ReleaseModelBase(handle), 0);
}

// The file starts with PNG signature bytes but ends after six bytes, so decoding fails. Conversion
// must then return -1 and leave the count of live model-base handles as it was before the call.
TEST_F(TextureGlTest, ConversionFailsOnAnUndecodableTexture) {
  ModelBaseTableScope table;
  Write("bad.png", {0x89, 'P', 'N', 'G', 0, 0});
  ReadModelBuilder b;
  AddReadTexture(b.rm, "bad.png", "bad.png", nullptr, 0, 0.1f, 1, 0, 1);
  b.Mesh(b.Frame("f"), QuadPositions(), {{0, 1, 2}});
  const int live = plat::LiveHandleCount(kModelBaseHandleKind);
  MODEL_LOAD_SETTINGS settings;
  EXPECT_EQ(ConvertReadModel(settings, b.rm, dir_.c_str()), -1);
  EXPECT_EQ(plat::LiveHandleCount(kModelBaseHandleKind), live);
  // Two lines are logged, the texture loader's first and the conversion's second; only the second
  // is compared.
  ASSERT_EQ(plat::LogLines().size(), 2u);
  EXPECT_EQ(plat::LogLines()[1],
            "Read Model Convert Error : テクスチャ bad.png の読み込みに失敗しました\n");
}

}  // namespace
