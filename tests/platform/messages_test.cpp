/*
 * Checks the localized message table. LanguageFromLocale takes the LC_ALL, LC_MESSAGES and LANG
 * values and the first one set and non-empty decides: values whose language is ja select Japanese,
 * others such as C, en_GB or jv_ID select English. MessageIn looks a text up by language and id,
 * while Msg uses the language last passed to SetLanguage. The last test walks every id and checks
 * that both texts are non-empty, use the same printf conversions in the same order and agree on a
 * trailing line feed.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Messages, LanguageFollowsTheFirstLocaleVariableThatIsSet) {
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    plat::Language language;
  } cases[] = {
      {nullptr, nullptr, nullptr, plat::kEnglish},
      {nullptr, nullptr, "ja_JP.UTF-8", plat::kJapanese},
      {nullptr, nullptr, "ja", plat::kJapanese},
      {nullptr, nullptr, "C.UTF-8", plat::kEnglish},
      {nullptr, nullptr, "jv_ID", plat::kEnglish},
      {nullptr, "ja_JP.eucJP", "C", plat::kJapanese},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", plat::kEnglish},
      {"", "", "ja_JP.UTF-8", plat::kJapanese},  // empty counts as unset
      {"en_GB.UTF-8", nullptr, "ja_JP.UTF-8", plat::kEnglish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::LanguageFromLocale(c.lc_all, c.lc_messages, c.lang), c.language)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(Messages, BothLanguagesOfAFewTexts) {
  const struct {
    plat::MessageId id;
    const char* english;
    const char* japanese;
  } cases[] = {
      {plat::kMsgDrawFailed, "Cannot draw the model", "モデルの描画に失敗"},
      {plat::kMsgExportImages, "Export images", "連番bmp出力"},
      {plat::kMsgNoPlayableMotion, "No playable motion file.",
       "再生可能なモーションファイルがありません。"},
      {plat::kMsgLoadFailed, "Cannot load the model", "モデルの読み込みに失敗"},
      {plat::kMsgNotAModel, "%s is not a PMD, PMX or MQO model file\n",
       "モデルファイル %s は PMD、PMX、MQO のいずれの形式でもありません\n"},
      {plat::kMsgPanelHint, "Right-click for the panel, then Load model",
       "右クリックでパネルを開き、「モデル読み込み」でモデルを選んでください"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(plat::MessageIn(plat::kEnglish, c.id), c.english);
    EXPECT_STREQ(plat::MessageIn(plat::kJapanese, c.id), c.japanese);
  }
  // SetLanguage changes global state read by Msg, so the test sets English back at the end.
  plat::SetLanguage(plat::kJapanese);
  EXPECT_STREQ(plat::Msg(plat::kMsgAngle), "奥行き %");
  plat::SetLanguage(plat::kEnglish);
  EXPECT_STREQ(plat::Msg(plat::kMsgAngle), "Depth %");
}

// The printf conversions of a text, in order ("%s%d").
std::string Conversions(const char* text) {
  std::string found;
  // For example "%5.2f%%%s" yields "%f%s": %% is skipped, flags and widths are passed over up to
  // the first letter, and a lone % at the end, as in "Depth %", adds nothing.
  for (const char* p = text; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    found.push_back('%');
    found.push_back(*p);
  }
  return found;
}

// Both languages are formatted with the same arguments.
TEST(Messages, EveryTextExistsInBothLanguagesWithTheSameConversions) {
  for (int i = 0; i < plat::kMessageCount; ++i) {
    const auto id = static_cast<plat::MessageId>(i);
    const char* en = plat::MessageIn(plat::kEnglish, id);
    const char* ja = plat::MessageIn(plat::kJapanese, id);
    EXPECT_NE(en[0], '\0') << i;
    EXPECT_NE(ja[0], '\0') << i;
    EXPECT_EQ(Conversions(en), Conversions(ja)) << i << ": " << en;
    const std::string e = en, j = ja;
    // The trailing line feed must match as well, so both texts end a log line the same way.
    EXPECT_EQ(e.back() == '\n', j.back() == '\n') << i << ": " << en;
  }
  // An id one past the last gives an empty text.
  EXPECT_STREQ(plat::MessageIn(plat::kEnglish, plat::kMessageCount), "");
}

}  // namespace
