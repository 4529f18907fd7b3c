// The system's resolution of "host:port" texts: literal addresses, the
// errors of the text itself, and one name every system resolves.
#include "platform/name_lookup.hpp"

#include <gtest/gtest.h>

namespace lav::platform {
namespace {

std::vector<std::string> texts(const std::vector<SocketAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(to_string(a));
  return out;
}

TEST(NameLookup, LiteralAddressesGiveThemselves) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"192.0.2.7:443", "192.0.2.7:443"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[2001:db8::1]:8443", "[2001:db8::1]:8443"},
      {"[fe80::1%3]:80", "[fe80::1%3]:80"},
      {"[::ffff:192.0.2.1]:1", "[::ffff:192.0.2.1]:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = lookup_host(c.text);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(texts(*r), std::vector<std::string>{c.expected});
  }
  auto r = lookup_host("192.0.2.7:443");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at(0).family, AddressFamily::Ipv4);
  EXPECT_EQ(r->at(0).port, 443);
}

TEST(NameLookup, ATextWithoutAUsablePortFails) {
  for (const char* text : {"localhost", "192.0.2.7", "localhost:", "localhost:65536", "localhost:8o", "localhost:-1",
                           "192.0.2.7:99999", "[::1]:", "[::1]"}) {
    SCOPED_TRACE(text);
    auto r = lookup_host(text);
    ASSERT_FALSE(r) << testing::PrintToString(texts(*r));
    EXPECT_FALSE(r.error().text.empty());
  }
}

TEST(NameLookup, NamesAreLookedUpWithThePort) {
  // "localhost" is answered from the system's own host table.
  auto r = lookup_host("localhost:631");
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_FALSE(r->empty());
  for (const SocketAddress& a : *r) {
    SCOPED_TRACE(to_string(a));
    EXPECT_EQ(a.port, 631);
    if (a.family == AddressFamily::Ipv4) {
      EXPECT_EQ(a.bytes[0], 127);
    }
  }
  // The IPv6 text without brackets is no literal, but the split at the last
  // colon hands the system a numeric host.
  auto v6 = lookup_host("::1:80");
  ASSERT_TRUE(v6) << v6.error().text;
  EXPECT_EQ(texts(*v6), std::vector<std::string>{"[::1]:80"});
}

TEST(NameLookup, AnUnknownNameFailsWithTheSystemsWords) {
  // The reserved top-level domain never resolves.
  auto r = lookup_host("nao-existe.invalid:443");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace lav::platform
