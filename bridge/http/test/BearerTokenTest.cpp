// The steering token as a token file holds it: one line of visible
// characters (an editor's final line end is not part of it); a file that
// is anything else is refused with a message that names the file and never
// shows its content.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/http/BearerToken.h"

namespace {

TEST(BearerToken, FromAFileOfOneLine) {
  std::filesystem::path const dir =
      std::filesystem::temp_directory_path() / ("sb820-token-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    char const* name;
    std::string content;
    char const* refused;  // null: read, and the token is "s3cr3t-T0ken"
  };
  Case const cases[] = {
      {"plain", "s3cr3t-T0ken", nullptr},
      {"line", "s3cr3t-T0ken\n", nullptr},
      {"crlf", "s3cr3t-T0ken\r\n", nullptr},
      {"empty", "", "is empty"},
      {"newline", "\n", "is empty"},
      {"blank", "s3cr3t T0ken", "one line of visible characters"},
      {"lines", "s3cr3t-T0ken\nmore\n", "one line of visible characters"},
      {"long", std::string(5000, 'a'), "longer than a token"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path const file = dir / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    try {
      Http::BearerToken const token = Http::BearerToken::fromFile(file);
      EXPECT_EQ(c.refused, nullptr);
      EXPECT_TRUE(token.matches("s3cr3t-T0ken"));
      for (char const* wrong : {"s3cr3t-T0ke", "s3cr3t-T0ken ", "S3cr3t-T0ken", ""})
        EXPECT_FALSE(token.matches(wrong));
    } catch (Http::TokenError const& e) {
      ASSERT_NE(c.refused, nullptr) << e.what();
      std::string const what = e.what();
      EXPECT_NE(what.find(c.refused), std::string::npos) << what;
      EXPECT_NE(what.find(file.string()), std::string::npos) << what;
      EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << what;
    }
  }
  EXPECT_THROW(Http::BearerToken::fromFile(dir / "missing"), Http::TokenError);
  std::filesystem::remove_all(dir);
}

}  // namespace
