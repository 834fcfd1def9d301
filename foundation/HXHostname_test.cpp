#include "foundation/HXHostname.h"

#include <gtest/gtest.h>

#include "foundation/HXURL.h"

namespace {

using namespace std::literals;

TEST(Hostname, SplitsHostAndPort) {
  struct Split {
    std::string_view text;
    std::optional<std::string> hostname;
    std::uint16_t port;
    bool mustExist = false;
  };
  for (const Split& expected : std::initializer_list<Split>{
           {"host:80", "host", 80},
           {"host:65535", "host", 65535},
           {"host:65536", "host", 0},
           {"host:", "host", 0},
           {"host:+80", "host", 0},
           {"::1", "::1", 7},
           {"::1", std::nullopt, 7, true},
           {"1::2:80", "1::2:80", 7},  // the last part belongs to the address
           {"[::1]:70000", "::1", 0},
           {"[::1]x80", "::1", 7},
           {"[::1]x]:80", "::1", 80},  // the port follows the first "]:"
           {"[a]:1]:2", "a", 0},
           {"[::1", std::nullopt, 7},
       }) {
    std::optional<std::string> hostname = "before";
    std::uint16_t port = 1;
    getHostname(expected.text, &hostname, &port, 7, expected.mustExist);
    EXPECT_EQ(hostname, expected.hostname) << expected.text;
    EXPECT_EQ(port, expected.port) << expected.text;
  }
  std::optional<std::string> text = "a long name of a host.example:80";
  getHostname(*text, &text, nullptr, 0);
  EXPECT_EQ(text, "a long name of a host.example");
}

TEST(Hostname, AddsAndRemovesThePort) {
  EXPECT_EQ(removePortNumberIfExist("host:80"), "host");
  EXPECT_EQ(removePortNumberIfExist("::1"), "::1");
  EXPECT_EQ(removePortNumberIfExist("[::1]"), "::1");
  EXPECT_FALSE(removePortNumberIfExist("[::1"));
  EXPECT_EQ(hostStringWithHostname("1.2.3.4", 4294967295), "1.2.3.4:4294967295");
}

TEST(Hostname, Validity) {
  for (std::string_view text : {"a", "-", "a.", ".", "A-b_9.example", "1.2.3.4", "::1"})
    EXPECT_TRUE(isValidHostname(text));
  EXPECT_TRUE(isValidHostname(std::string(254, 'a')));
  EXPECT_FALSE(isValidHostname(std::string(255, 'a')));
  for (std::string_view text : {""sv, "a..b"sv, "a b"sv, "a:80"sv, "*.a"sv, "é"sv, "a\0"sv, "[::1]"sv, "a/b"sv})
    EXPECT_FALSE(isValidHostname(text)) << text;
  EXPECT_TRUE(isValidHostnameAllowsWildcard("*.a?", true));
  EXPECT_FALSE(isValidHostnameAllowsWildcard("*.a[b]", true));

  for (auto text : {"a:80", "a:99999999999", "[a]:1"}) EXPECT_TRUE(isValidHostnameAllowsPort(text, true)) << text;
  EXPECT_TRUE(isValidHostnameAllowsPort("::1", false));
  EXPECT_TRUE(isValidHostnameAllowsWildcard("*:80", true, true));
  for (std::string_view text : {"", "::1", "a:", "a:8x", ":80", "[::1]:80", "[a:1", "a..b:80", "*:80"})
    EXPECT_FALSE(isValidHostnameAllowsPort(text, true)) << text;
  EXPECT_FALSE(isValidHostnameAllowsPort("a:80", false));

  for (auto text : {"a:80", "1.2.3.4:1", "[::1]:65535"}) EXPECT_TRUE(isValidHostWithPort(text)) << text;
  for (auto text : {"", "a", "a:0", "::1", "[::1]", "[::1", ":80", "a b:80", "a:65536"})
    EXPECT_FALSE(isValidHostWithPort(text)) << text;

  for (auto text : {"1.2.3.4:80", "1.2.3.4", "::1", "[::1]:80", "[::1]", "1.2.3.4:x"})
    EXPECT_TRUE(isValidIPAddressAllowsPort(text, true)) << text;
  for (auto text : {"", "host:80", "[::1"}) EXPECT_FALSE(isValidIPAddressAllowsPort(text, true)) << text;
  EXPECT_TRUE(isValidIPAddressAllowsPort("::1", false));
  EXPECT_FALSE(isValidIPAddressAllowsPort("1.2.3.4:80", false));

  for (auto text : {"127.0.0.1", "localhost", "::1"}) EXPECT_TRUE(isLocalhost(text));
  for (auto text : {"Localhost", "127.0.0.2", "0:0:0:0:0:0:0:1", "localhost.", ""}) EXPECT_FALSE(isLocalhost(text));
}

TEST(Hostname, MatchesShellPatterns) {
  EXPECT_TRUE(isHostnameMatchPattern("BÜCHER.example", "bücher.*"));
  EXPECT_TRUE(isHostnameMatchPattern("a1", "a[0-9]"));
  EXPECT_TRUE(isHostnameMatchPattern("", ""));
  EXPECT_TRUE(isHostnameMatchPattern("a\\b", "a\\?"));
  EXPECT_FALSE(isHostnameMatchPattern("a*", "a\\*"));
  EXPECT_FALSE(isHostnameMatchPattern("example.com", "*.example.com"));
  EXPECT_FALSE(isHostnameMatchPattern(std::nullopt, "*"));
  EXPECT_FALSE(isHostnameMatchPattern("a", std::nullopt));
  EXPECT_FALSE(isHostnameMatchPattern("good.example\0.evil.example"sv, "good.example"));
}

TEST(URL, KindsOfURL) {
  for (auto text : {"http://", "HTTPS://x", "hTTp://a b"}) EXPECT_TRUE(isURL(text)) << text;
  for (auto text : {"", "http:/", "http:", "ftp://x", " http://x", "httpx://"}) EXPECT_FALSE(isURL(text)) << text;

  for (auto text : {"http://host", "https://user:word@host:80/p?q#f", "HTTP://[::1]:80/", "http://a/%20"})
    EXPECT_TRUE(isValidURL(text)) << text;
  for (std::string_view text :
       {"http://"sv, "http:///path"sv, "http://:80/"sv, "http://user@/"sv, "http://a b/"sv, "http://a/%zz"sv,
        "http://[::1/"sv, "http://a:b/"sv, "http://a:8x"sv, "http://a\0b/"sv, "ftp://host/"sv})
    EXPECT_FALSE(isValidURL(text)) << text;

  EXPECT_TRUE(isValidHTTPURL("HTTP://host/"));
  EXPECT_FALSE(isValidHTTPURL("http:///"));
}

}  // namespace
