#include "core/DomainName.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hearthwall {
namespace {

struct NormalizeCase {
  std::string input;
  std::optional<std::string> expected;
};

void expectNormalized(const std::vector<NormalizeCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(DomainName::normalize(c.input), c.expected) << "input: \"" << c.input << "\"";
  }
}

TEST(DomainNameNormalize, StripsEverythingButTheHost) {
  expectNormalized({
      {"  HTTPS://User:Pass@WWW.Example.COM:8443/path/x?q=1#frag \n", "www.example.com"},
      {"example.com", "example.com"},
      {"\tExample.Com\r\n", "example.com"},
      {"ftp://example.org", "example.org"},
      {"weird+scheme://example.org", "example.org"},
      {"example.org?x", "example.org"},
      {"example.org#x", "example.org"},
      // Several at signs: what follows the last one before the path.
      {"a@b@mail.example.com", "mail.example.com"},
      // An at sign in the path goes with the path.
      {"example.com/user@other.org", "example.com"},
      {"example.com:", "example.com"},
      {"example.com:80", "example.com"},
      {"example.com:http", std::nullopt},
      {"[::1]", std::nullopt},
      {"http://[2001:db8::1]:80/", std::nullopt},
      {"*.ads.example.com", "ads.example.com"},
      {"*.*.example.com", std::nullopt},
      {"example.com.", "example.com"},
      {"example.com..", std::nullopt},
      {"*.example.com.:443", "example.com"},
  });
}

TEST(DomainNameNormalize, LabelRules) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 plus 3 dots = 255; trimmed to exactly 253 and 254 below.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string name254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
  ASSERT_EQ(name253.size(), 253u);
  expectNormalized({
      {"localhost", "localhost"},
      {"LocalHost.", "localhost"},
      {"intranet", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"*.", std::nullopt},
      {".example.com", std::nullopt},
      {"a..example.com", std::nullopt},
      {"-a.example.com", std::nullopt},
      {"a-.example.com", std::nullopt},
      {"a-b.example.com", "a-b.example.com"},
      {"xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"_dmarc._tcp.example.com", "_dmarc._tcp.example.com"},
      {"a_.example.com", "a_.example.com"},
      {"192.168.1.10", "192.168.1.10"},
      {"ex ample.com", std::nullopt},
      {"ex!ample.com", std::nullopt},
      {"ex*ample.com", std::nullopt},
      {"a.*.example.com", std::nullopt},
      {std::string("exa\0mple.com", 12), std::nullopt},
      {label63 + ".com", label63 + ".com"},
      {label64 + ".com", std::nullopt},
      {name253, name253},
      {name254, std::nullopt},
      // The length counts after the decorations are gone.
      {"https://" + name253 + ".:8080/", name253},
  });
}

TEST(DomainNameNormalize, NonASCIINamesBecomeTheirASCIIForm) {
  expectNormalized({
      {"bücher.de", "xn--bcher-kva.de"},
      {"BÜCHER.DE", "xn--bcher-kva.de"},
      {"https://www.Bücher.de:443/pfad?ä=1", "www.xn--bcher-kva.de"},
      {"\u00a0bücher.de\u3000", "xn--bcher-kva.de"},  // no-break and ideographic spaces
      {"例え.テスト", "xn--r8jz45g.xn--zckzah"},
      {"bücher\u3002de", "xn--bcher-kva.de"},  // ideographic full stop
      {"ｅｘａｍｐｌｅ.com", "example.com"},   // full-width letters map to ASCII
      {"\u212Aelvin.com", "kelvin.com"},       // Kelvin sign lowercases to ASCII k
      {"example.com/päth", "example.com"},     // the non-ASCII part is cut away
      {"bücher.de:٨٠", "xn--bcher-kva.de"},    // a port in Arabic-Indic digits
      {"bücher.de:port", std::nullopt},
      {"b%C3%BCcher.dé", "xn--bcher-kva.xn--d-bga"},
      {"bücher%zz.de", std::nullopt},
      {"bü cher.de", std::nullopt},
      {"bücher..de", std::nullopt},
      {"bücher", std::nullopt},       // one label
      {"\xff\xfe.de", std::nullopt},  // not UTF-8
      {"b\xc3.de", std::nullopt},     // truncated sequence
      {"a\u200d.de", std::nullopt},   // a zero-width joiner out of context
      {"🙂", std::nullopt},
  });
}

// A name has at most 126 separators (127 one-letter labels make 253 bytes), in whatever form IDNA
// turns into ".". One more fails however the text goes on, and a long text of many labels is
// turned down as quickly as a short one.
TEST(DomainNameNormalize, SeparatorsBeyondWhatANameHoldsFail) {
  const auto labels = [](std::size_t count, std::string_view wideSeparator) {
    std::string text = "a";
    for (std::size_t i = 1; i < count; ++i) text += std::string(i == 1 ? wideSeparator : ".") + "a";
    return text;
  };
  std::string longest = "a";
  for (int i = 1; i < 127; ++i) longest += ".a";
  ASSERT_EQ(longest.size(), 253u);
  std::string softHyphens;
  for (int i = 0; i < 300; ++i) softHyphens += "\u00ad";
  std::string manyLabels;
  for (int i = 0; i < 1'000'000; ++i) manyLabels += "\u00e9.";
  expectNormalized({
      {labels(127, "\u3002"), longest},
      {labels(127, "\uFF0E"), longest},
      {labels(127, "\uFF61"), longest},
      {labels(128, "\u3002"), std::nullopt},
      {labels(128, "\uFF0E"), std::nullopt},
      // Length alone is no reason: IDNA drops soft hyphens.
      {"b\u00fccher" + softHyphens + ".de", "xn--bcher-kva.de"},
      {manyLabels, std::nullopt},
  });
}

TEST(DomainNameNormalize, IsIdempotent) {
  for (const char* input : {"WWW.Example.com.", "*.bücher.de", "localhost", "_sip._udp.example.org"}) {
    const auto once = DomainName::normalize(input);
    ASSERT_TRUE(once) << input;
    EXPECT_EQ(DomainName::normalize(*once), once) << input;
  }
}

TEST(DomainNameCandidates, NameThenEachParent) {
  const std::string name = "a.b.example.com";
  const std::vector<std::string_view> expected{"a.b.example.com", "b.example.com", "example.com", "com"};
  const auto list = DomainName::candidates(name);
  EXPECT_EQ(list, expected);
  for (std::string_view entry : list) {
    // Every entry is a view into the name's own storage.
    EXPECT_GE(entry.data(), name.data());
    EXPECT_EQ(entry.data() + entry.size(), name.data() + name.size());
  }

  std::vector<std::string_view> iterated;
  for (std::string_view suffix : DomainName::suffixes(name)) iterated.push_back(suffix);
  EXPECT_EQ(iterated, expected);
}

TEST(DomainNameCandidates, DegenerateNames) {
  using List = std::vector<std::string_view>;
  EXPECT_EQ(DomainName::candidates("localhost"), List{"localhost"});
  EXPECT_EQ(DomainName::candidates(""), List{""});
  // No checks: empty labels come through as they are.
  EXPECT_EQ(DomainName::candidates("a..b."), (List{"a..b.", ".b.", "b.", ""}));

  std::size_t count = 0;
  for (std::string_view suffix : DomainName::suffixes("")) {
    EXPECT_TRUE(suffix.empty());
    ++count;
  }
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace hearthwall
