/*
 * Checks the texts format_size and format_time_estimate give in several languages. Neither takes a
 * language, so each test first loads a locale into the shared translations instance. Expected
 * texts are either literals or built from the same catalogue by key.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/sizetexts.h"
#include "runtime/translations.h"

namespace {

// Loads the catalogue in a language for one test, and English again afterwards.
class SizeTexts : public ::testing::Test {
 protected:
  void use(const std::string& locale) { translations::instance()->load_for_locale(locale); }
  // The instance outlives the test, so a language left loaded would reach later tests.
  void TearDown() override { use("en_US"); }
};

struct size_case {
  std::uint64_t bytes;
  const char* number;
  const char* unit_key;
};

const size_case kSizes[] = {
    {0, "0", "CV_GUI_BYTES"},
    {1023, "1023", "CV_GUI_BYTES"},
    {1024, "1", "CV_GUI_KILOBYTES"},
    {1535, "1", "CV_GUI_KILOBYTES"},
    {1536, "2", "CV_GUI_KILOBYTES"},
    {1048575, "1024", "CV_GUI_KILOBYTES"},
    {1048576, "1.0", "CV_GUI_MEGABYTES"},
    {1073741823, "1024.0", "CV_GUI_MEGABYTES"},
    {1073741824, "1.0", "CV_GUI_GIGABYTES"},
    {5ull << 40, "5120.0", "CV_GUI_GIGABYTES"},
};

}  // namespace

TEST_F(SizeTexts, EnglishAndFrenchUnits) {
  use("en_US");
  EXPECT_EQ(format_size(1023), "1023 b");
  EXPECT_EQ(format_size(1024), "1 KB");
  EXPECT_EQ(format_size(1048575), "1024 KB");
  EXPECT_EQ(format_size(1048576), "1.0 MB");
  EXPECT_EQ(format_size(1073741823), "1024.0 MB");
  EXPECT_EQ(format_size(1073741824), "1.0 GB");
  // French writes its decimals with a comma.
  use("fr_FR");
  EXPECT_EQ(format_size(1023), "1023 o");
  EXPECT_EQ(format_size(1024), "1 Ko");
  EXPECT_EQ(format_size(35651584), "34,0 Mo");
  EXPECT_EQ(format_size(1073741824), "1,0 Go");
}

TEST_F(SizeTexts, EveryLanguageTakesItsUnitsFromTheCatalogue) {
  for (const char* locale : {"en_US", "fr_FR", "es_ES", "pt_BR", "cn"}) {
    use(locale);
    std::string language = translations::instance()->language();
    // The decimal separator is the language's: a comma in French, Spanish and Portuguese.
    const bool comma = language == "fr" || language == "es" || language == "pt";
    for (const auto& c : kSizes) {
      std::string unit = translations::text_in_language(c.unit_key, language);
      // Rules out a unit that is merely its key, which the comparison below would accept if
      // format_size printed it too.
      EXPECT_NE(unit, c.unit_key) << language;
      std::string number = c.number;
      if (comma && number.find('.') != std::string::npos) number[number.find('.')] = ',';
      EXPECT_EQ(format_size(c.bytes), number + " " + unit) << language << " " << c.bytes;
    }
  }
}

TEST_F(SizeTexts, TimeEstimates) {
  for (const char* locale : {"en_US", "fr_FR", "es_ES", "pt_BR", "cn"}) {
    use(locale);
    std::string language = translations::instance()->language();
    auto text = [&](const char* key, const std::string& n) {
      return fill_message_args(translations::text_in_language(key, language), n);
    };
    // Minutes and hours are cut, not rounded: 119.9 / 60 is 1.998 and gives 1. Negative and NaN
    // input get the seconds text, and infinity gives the largest unsigned 64-bit count of hours.
    struct {
      double seconds;
      const char* key;
      const char* n;
    } cases[] = {
        {0, "CV_GUI_ESTIMATE_SECS", ""},
        {-5, "CV_GUI_ESTIMATE_SECS", ""},
        {59.9, "CV_GUI_ESTIMATE_SECS", ""},
        {60, "CV_GUI_ESTIMATE_MINS", "1"},
        {119.9, "CV_GUI_ESTIMATE_MINS", "1"},
        {3599.9, "CV_GUI_ESTIMATE_MINS", "59"},
        {3600, "CV_GUI_ESTIMATE_HOURS", "1"},
        {7199, "CV_GUI_ESTIMATE_HOURS", "1"},
        {90000, "CV_GUI_ESTIMATE_HOURS", "25"},
        {std::nan(""), "CV_GUI_ESTIMATE_SECS", ""},
        {std::numeric_limits<double>::infinity(), "CV_GUI_ESTIMATE_HOURS", "18446744073709551615"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(format_time_estimate(c.seconds), text(c.key, c.n)) << language << " " << c.seconds;
    }
  }
  // Literals pin the English wording, which the loop cannot, as its expected texts come from the
  // catalogue.
  use("en_US");
  EXPECT_EQ(format_time_estimate(119.9), "1 min left");
  EXPECT_EQ(format_time_estimate(3600), "1 h left");
}
