/*
 * Checks the URL parser, the lists of domains that come with the program, and the JSON form of
 * blocklist sources and their status. The URL cases come first because a source is only as good as
 * its address: the later tests build theirs through the url helper, and decoding must refuse an
 * address that does not parse. The JSON tests read a document, write it back and compare, so they
 * pin both which keys are required and which are left out.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "core/BlocklistSources.h"
#include "core/DomainName.h"
#include "base/Json.h"

namespace hearthwall {
namespace {

// A text that does not parse marks the test as failed but still returns an empty URL, so the
// caller runs on. An ASSERT is not possible here because it needs a function returning void.
URL url(std::string_view text) {
  auto parsed = URL::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(URL{});
}

TEST(URL, ParsesReferencesTheWayDocumentsWriteThem) {
  struct Case {
    const char* text;
    bool parses;
    std::optional<std::string> scheme;
    std::optional<std::string> host;
  };
  // Parsing and having a usable host are separate answers: port 99999 is above 65535, so that text
  // parses but reports no host. The scheme is reported in lower case while the host keeps its
  // spelling, and user and port are not part of the host.
  const Case cases[] = {
      {"https://lists.example.org/a/b.txt?x=1#top", true, "https", "lists.example.org"},
      {"HTTPS://Lists.Example.org/list", true, "https", "Lists.Example.org"},
      {"http://example.com/list", true, "http", "example.com"},
      {"https://user@example.com:8443/l", true, "https", "example.com"},
      {"https://ex%41mple.com/", true, "https", "ex%41mple.com"},
      {"https:///no-host", true, "https", std::nullopt},
      {"https:no-host", true, "https", std::nullopt},
      {"https://example.com:99999/", true, "https", std::nullopt},  // unusable for a download
      {"/relative/path", true, std::nullopt, std::nullopt},
      {"list.txt", true, std::nullopt, std::nullopt},
      {"", false, {}, {}},
      {"https://exa mple.com/", false, {}, {}},
      {" https://example.com/", false, {}, {}},
      {"https://example.com/%zz", false, {}, {}},
      {"https://example.com/a#b#c", false, {}, {}},
      {"https://example.com/\xC3\xA9", false, {}, {}},
      {"1http://example.com/", false, {}, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = URL::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    // Rows that must be refused end here; their scheme and host columns are never compared.
    if (!parsed) continue;
    EXPECT_EQ(parsed->absoluteString(), c.text);
    EXPECT_EQ(parsed->scheme(), c.scheme) << c.text;
    EXPECT_EQ(parsed->host(), c.host) << c.text;
  }
}

TEST(Blocklists, DefaultSourcesAreFiveHTTPSListsInOrder) {
  const auto& sources = Blocklists::defaultSources();
  const std::vector<BlockCategory> expected{BlockCategory::adult, BlockCategory::gambling, BlockCategory::social,
                                            BlockCategory::doh, BlockCategory::vpnProxy};
  // Must stop the test on a mismatch, because the loop indexes expected by the position in
  // sources.
  ASSERT_EQ(sources.size(), expected.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(sources[i].category, expected[i]);
    EXPECT_EQ(sources[i].url.scheme(), "https");
    EXPECT_TRUE(sources[i].url.host()) << sources[i].url.absoluteString();
  }
  // Compares addresses, not contents: repeated calls must hand out the same list, so a reference
  // to it stays usable.
  EXPECT_EQ(&sources, &Blocklists::defaultSources());
}

TEST(Blocklists, BuiltInSetsHaveTheirCountsAndAreDisjointCanonicalNames) {
  const auto& sets = Blocklists::builtInDomains();
  const std::map<BlockCategory, std::size_t> expected{{BlockCategory::privateRelay, 2},
                                                      {BlockCategory::doh, 14},
                                                      {BlockCategory::unsafeSearch, 19},
                                                      {BlockCategory::games, 35},
                                                      {BlockCategory::social, 9}};
  ASSERT_EQ(sets.size(), expected.size());
  std::set<std::string> all;
  std::size_t total = 0;
  for (const auto& [category, count] : expected) {
    // Stops before at() would throw for a missing category, and names that category.
    ASSERT_TRUE(sets.contains(category)) << toStored(category);
    EXPECT_EQ(sets.at(category).size(), count) << toStored(category);
    for (const auto& name : sets.at(category)) {
      // Stored names must already be in normalized form; an entry with capitals, for example,
      // fails here if normalizing lowers them.
      EXPECT_EQ(DomainName::normalize(name), name);
      all.insert(name);
    }
    total += count;
  }
  EXPECT_EQ(total, 79u);
  // The set drops repeats while total counts them, so one name shared by two categories would give
  // 78 against 79.
  EXPECT_EQ(all.size(), total) << "a name occurs in two sets";
  EXPECT_TRUE(sets.at(BlockCategory::doh).contains("use-application-dns.net"));
}

TEST(BlocklistSource, EqualityAndHashingCoverBothFields) {
  const BlocklistSource a{BlockCategory::adult, url("https://example.com/a.txt")};
  const BlocklistSource b{BlockCategory::adult, url("https://example.com/b.txt")};
  const BlocklistSource c{BlockCategory::gambling, url("https://example.com/a.txt")};
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // The fourth element equals a. It collapses into it only if equal sources also hash alike, which
  // leaves three of the four.
  const std::unordered_set<BlocklistSource> set{
      a, b, c, BlocklistSource{BlockCategory::adult, url("https://example.com/a.txt")}};
  EXPECT_EQ(set.size(), 3u);
}

TEST(BlocklistSource, JsonRequiresBothKeysAndAValidURL) {
  const auto source =
      Json::parse(R"({"category":"doh","url":"https://example.com/doh.txt","extra":1})").get<BlocklistSource>();
  EXPECT_EQ(source, (BlocklistSource{BlockCategory::doh, url("https://example.com/doh.txt")}));
  // The unknown key "extra" is accepted when reading but is not carried into what is written.
  EXPECT_EQ(Json(source), Json::parse(R"({"category":"doh","url":"https://example.com/doh.txt"})"));

  // Each text breaks one rule: a missing key, null, a category in the wrong case, an unparsable or
  // empty address, a number, and a list in place of the object.
  for (const char* bad :
       {R"({"category":"doh"})", R"({"url":"https://example.com/"})", R"({"category":"doh","url":null})",
        R"({"category":"Doh","url":"https://example.com/"})", R"({"category":"doh","url":"not a url"})",
        R"({"category":"doh","url":""})", R"({"category":"doh","url":7})", R"(["doh","https://example.com/"])"}) {
    EXPECT_THROW(decodeDocument<BlocklistSource>(bad), DecodingError) << bad;
  }
}

TEST(BlocklistStatus, OptionalFieldsAreLeftOutAndReadBackAsNothing) {
  const auto status = decodeDocument<BlocklistStatus>(
      R"({"category":"social","url":"https://example.com/hosts","domainCount":42,"lastUpdated":null})");
  EXPECT_EQ(status.domainCount, 42);
  EXPECT_FALSE(status.lastUpdated);
  EXPECT_FALSE(status.lastError);
  // A null "lastUpdated" and a missing "lastError" both read as nothing, and neither key is
  // written back, not even as null.
  EXPECT_EQ(Json(status), Json::parse(R"({"category":"social","url":"https://example.com/hosts","domainCount":42})"));

  BlocklistStatus full = status;
  // The fraction makes the round trip below sensitive to a timestamp that loses digits in the
  // text.
  full.lastUpdated = Moment{760000000.123456789};
  full.lastError = "The list could not be downloaded.";
  const auto reread = decodeDocument<BlocklistStatus>(encodeDocument(full));
  EXPECT_EQ(reread, full);
  // Shows that equality looks at the optional fields; otherwise the comparison above could pass
  // with both of them lost.
  EXPECT_NE(reread, status);

  // An unknown category, a missing count and a fractional count must each fail, as the fields are
  // neither defaulted nor rounded.
  EXPECT_THROW(decodeDocument<BlocklistStatus>(R"({"category":"news","url":"https://e.com/","domainCount":1})"),
               DecodingError);
  EXPECT_THROW(decodeDocument<BlocklistStatus>(R"({"category":"social","url":"https://e.com/"})"), DecodingError);
  EXPECT_THROW(decodeDocument<BlocklistStatus>(R"({"category":"social","url":"https://e.com/","domainCount":1.5})"),
               DecodingError);
}

}  // namespace
}  // namespace hearthwall
