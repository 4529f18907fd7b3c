// The address order for outgoing connections over a stand-in lookup.
#include "app/resolver.hpp"

#include <gtest/gtest.h>

namespace lav {
namespace {

using platform::AddressFamily;
using platform::SocketAddress;

SocketAddress v4(std::uint8_t last, std::uint16_t port = 443) {
  SocketAddress a;
  a.family = AddressFamily::Ipv4;
  a.bytes[0] = 192;
  a.bytes[1] = 0;
  a.bytes[2] = 2;
  a.bytes[3] = last;
  a.port = port;
  return a;
}

// Builds an address under 2001:db8, the documentation prefix. The flow value repeats `last`, so
// addresses with different endings also differ in flow: v6(7, 3) has flow 7 and scope 3.
SocketAddress v6(std::uint8_t last, std::uint32_t scope = 0) {
  SocketAddress a;
  a.family = AddressFamily::Ipv6;
  a.bytes[0] = 0x20;
  a.bytes[1] = 0x01;
  a.bytes[2] = 0x0d;
  a.bytes[3] = 0xb8;
  a.bytes[15] = last;
  a.port = 443;
  a.flow_info = last;
  a.scope_id = scope;
  return a;
}

std::vector<std::string> texts(const std::vector<SocketAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(platform::to_string(a));
  return out;
}

Result<std::vector<SocketAddress>> ordered(const std::vector<SocketAddress>& answer) {
  return Ipv4FirstResolver([answer](const std::string&) -> Result<std::vector<SocketAddress>> { return answer; })
      .resolve_ipv4_first("huggingface.example:443");
}

TEST(Ipv4FirstResolver, OrderTable) {
  struct Case {
    const char* what;
    std::vector<SocketAddress> answer;
    std::vector<SocketAddress> expected;
  };
  // Each expected list is the IPv4 entries in answer order, then the IPv6 ones in answer order. An
  // empty answer must come back as a success with an empty list, not as an error.
  const Case cases[] = {
      {"A6 B4 C6 D4 gives B D A C", {v6(1), v4(2), v6(3), v4(4)}, {v4(2), v4(4), v6(1), v6(3)}},
      {"only IPv6 keeps the answer's order", {v6(9), v6(1), v6(5)}, {v6(9), v6(1), v6(5)}},
      {"only IPv4 keeps the answer's order", {v4(9), v4(1), v4(5)}, {v4(9), v4(1), v4(5)}},
      {"one address", {v6(1)}, {v6(1)}},
      {"none", {}, {}},
      {"a duplicate stays twice", {v6(1), v4(2), v4(2), v6(1)}, {v4(2), v4(2), v6(1), v6(1)}},
      {"ports, flow and scope untouched", {v6(7, 3), v4(1, 8080)}, {v4(1, 8080), v6(7, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ordered(c.answer);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.expected) << testing::PrintToString(texts(*r));
  }
}

TEST(Ipv4FirstResolver, ALongMixedAnswerKeepsEachFamilysOrder) {
  // Enough equal keys that a sort free to reorder them would show it.
  std::vector<SocketAddress> answer, expected4, expected6;
  for (int i = 0; i < 60; ++i) {
    const auto n = static_cast<std::uint8_t>(200 - i);  // descending, so no accidental sort by address
    // Every third address is IPv4, giving 20 against 40 IPv6. The answer starts v4(200), v6(199),
    // v6(198), v4(197), and the result must start v4(200), v4(197).
    if (i % 3 == 0) {
      answer.push_back(v4(n));
      expected4.push_back(v4(n));
    } else {
      answer.push_back(v6(n));
      expected6.push_back(v6(n));
    }
  }
  auto r = ordered(answer);
  ASSERT_TRUE(r);
  expected4.insert(expected4.end(), expected6.begin(), expected6.end());
  EXPECT_EQ(*r, expected4);
}

TEST(Ipv4FirstResolver, TheLookupsTextAndErrorPassUnchanged) {
  std::string asked;
  // `asked` is captured by reference so the test can read it after the call. The text must arrive
  // whole, with its port still attached.
  Ipv4FirstResolver resolver([&](const std::string& text) -> Result<std::vector<SocketAddress>> {
    asked = text;
    return fail_text("Name or service not known");
  });
  auto r = resolver.resolve_ipv4_first("modelos.example:443");
  EXPECT_EQ(asked, "modelos.example:443");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Name or service not known");
}

TEST(Ipv4FirstResolver, TheSystemLookupByDefault) {
  // A literal address needs no name server, so this runs without a network. Exactly one entry is
  // expected: a lookup that repeated the address for each socket type would fail here.
  auto r = Ipv4FirstResolver().resolve_ipv4_first("[::1]:80");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(texts(*r), std::vector<std::string>{"[::1]:80"});
}

}  // namespace
}  // namespace lav
