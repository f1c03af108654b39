#include "zentrel/networking/url.h"

#include <gtest/gtest.h>

namespace {

TEST(URL, ParsesReferencesAndRefusesMalformedText) {
  auto url = ZTURL::URLWithString("https://user:p%40ss@example.com:8443/a%20b/c.tar.gz?q=1&r=%C3%A9#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "p@ss");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a b/c.tar.gz");
  EXPECT_EQ(url->query(), "q=1&r=%C3%A9");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->lastPathComponent(), "c.tar.gz");
  EXPECT_EQ(url->pathExtension(), "gz");
  EXPECT_EQ(ZTURL::URLWithString("http://[::1]:80/")->host(), "::1");
  EXPECT_EQ(ZTURL::URLWithString("http://example.com")->path(), "");

  for (const char* bad : {"", "http://exa mple.com/", "http://[::1/", "http://host:99999/", "http://host/%zz",
                          "ht tp://x", "http://host/\xC3\xA9", "a\nb"}) {
    EXPECT_FALSE(ZTURL::URLWithString(bad).has_value()) << bad;
    EXPECT_FALSE(ZTURLComponents::componentsWithString(bad).has_value()) << bad;
  }
}

TEST(URL, ResolvesAgainstABaseAsRFC3986Says) {
  auto base = *ZTURL::URLWithString("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},       {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},            {"//g", "http://g"},             {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},     {"#s", "http://a/b/c/d;p?q#s"}, {"..", "http://a/b/"},
      {"../..", "http://a/"},          {"../../../g", "http://a/g"},    {"", "http://a/b/c/d;p?q"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = ZTURL::URLWithString(reference, base);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    EXPECT_EQ(resolved->relativeString(), reference);
    ASSERT_NE(resolved->baseURL(), nullptr);
  }
  EXPECT_FALSE(ZTURL::URLWithString("g", *ZTURL::URLWithString("relative/base")));
}

TEST(URL, ParameterLookupUsesTheURLsOwnQuery) {
  auto url = *ZTURL::URLWithString("http://h/p?a=1&b=&c&a=2&A=3");
  EXPECT_EQ(url.parameterValue("a"), "1");
  EXPECT_EQ(url.parameterValue("A"), "3");
  EXPECT_EQ(url.parameterValue("b"), "");
  EXPECT_EQ(url.parameterValue("c"), std::nullopt);
  EXPECT_TRUE(url.hasParameter("c"));
  EXPECT_FALSE(url.hasParameter("d"));
  // Relative to a base with a query: only the URL's own text counts.
  auto relative = *ZTURL::URLWithString("page", *ZTURL::URLWithString("http://h/dir/?x=1"));
  EXPECT_FALSE(relative.hasParameter("x"));
}

TEST(URL, FileURLsExtensionsAndMIMETypes) {
  auto file = ZTURL::fileURLWithPath("/tmp/a folder/report.PDF");
  EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20folder/report.PDF");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.path(), "/tmp/a folder/report.PDF");
  EXPECT_TRUE(file.hasFileExtension("PDF"));
  EXPECT_FALSE(file.hasFileExtension("pdf"));
  EXPECT_FALSE(ZTURL::URLWithString("http://h/report.PDF")->hasFileExtension("PDF"));
  EXPECT_EQ(ZTURL::fileURLWithPath("/x/page.html").MIMETypeByExtension(), "text/html");
  EXPECT_EQ(ZTURL::URLWithString("http://h/data.json")->MIMETypeByExtension(), "application/json");
  EXPECT_EQ(ZTURL::URLWithString("http://h/noextension")->MIMETypeByExtension(), "application/octet-stream");
  EXPECT_EQ(ZTURL::fileURLWithPath("").absoluteString(), "");
}

TEST(URLComponents, QueryItemsAndTheirDictionary) {
  auto components = *ZTURLComponents::componentsWithString("http://h/?a=1&=x&b=&c&a=2&d=%20sp+ace");
  auto items = *components.queryItems();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[1], (ZTURLQueryItem{"", "x"}));
  EXPECT_EQ(items[3], (ZTURLQueryItem{"c", std::nullopt}));
  EXPECT_EQ(items[5], (ZTURLQueryItem{"d", " sp+ace"}));
  EXPECT_EQ(components.valueForQueryItemName("a"), "1");
  EXPECT_EQ(components.valueForQueryItemName("zz"), std::nullopt);
  EXPECT_EQ(components.queryItemsDictionary(),
            (std::map<std::string, std::string>{{"a", "2"}, {"d", " sp+ace"}}));
  EXPECT_TRUE(ZTURLComponents::componentsWithString("http://h/")->queryItemsDictionary().empty());
}

// A decoded "%00" once cut a query item short, so items read and set back differed.
TEST(URLComponents, QueryItemsKeepNULBytesAndEmptyPieces) {
  auto components = *ZTURLComponents::componentsWithString("//host/path?%0000&a%00b=c%00d&&e=");
  const auto items = components.queryItems();
  ASSERT_TRUE(items);
  const std::vector<ZTURLQueryItem> expected = {{std::string("\0" "00", 3), std::nullopt},
                                                {std::string("a\0b", 3), std::string("c\0d", 3)},
                                                {"", std::nullopt},
                                                {"e", ""}};
  EXPECT_EQ(*items, expected);
  EXPECT_EQ(components.valueForQueryItemName(std::string("a\0b", 3)), std::string("c\0d", 3));
  ZTURLComponents copy;
  copy.setQueryItems(items);
  EXPECT_EQ(copy.percentEncodedQuery(), "%0000&a%00b=c%00d&&e=");
  EXPECT_EQ(copy.queryItems(), items);
}

TEST(URLComponents, BuildsURLsEncodingWhatEachComponentCannotHold) {
  ZTURLComponents components;
  components.setScheme("https");
  components.setHost("example.org");
  components.setPort(8080);
  components.setPath("/a b/ü");
  components.setQueryItems(std::vector<ZTURLQueryItem>{{"q", "x&y=z"}, {"flag", std::nullopt}, {"sp", "a b+"}});
  components.setFragment("f g");
  EXPECT_EQ(components.string(), "https://example.org:8080/a%20b/%C3%BC?q=x%26y%3Dz&flag&sp=a%20b%2B#f%20g");
  auto url = components.URL();
  ASSERT_TRUE(url);
  auto back = *ZTURLComponents::componentsWithURL(*url, true);
  EXPECT_EQ(back.path(), "/a b/ü");
  EXPECT_EQ(back.valueForQueryItemName("q"), "x&y=z");
  EXPECT_EQ(back.valueForQueryItemName("sp"), "a b+");

  EXPECT_FALSE(components.setPercentEncodedPath("/bad%zz"));
  EXPECT_FALSE(components.setPercentEncodedQuery(std::string("a b")));
  EXPECT_EQ(components.percentEncodedPath(), "/a%20b/%C3%BC");
  components.setPath("relative");
  EXPECT_EQ(components.string(), "");  // a host needs an absolute path
  EXPECT_FALSE(components.URL());
}

}  // namespace
