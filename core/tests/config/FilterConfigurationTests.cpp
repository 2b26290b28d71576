/*
 * Pins down how a filter configuration travels between JSON text and memory: which keys may be
 * missing, which input is refused and what gets written. Tests start from a JSON document with the
 * bare minimum or from a configuration with its optional parts filled in, alter a copy, and
 * compare it after decoding or encoding. Both fixtures are built afresh on each call, so the tests
 * share no mutable state and don't depend on their order. The last tests leave JSON aside and
 * check rule hashing, resolver addresses and the calendar.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

#include "core/FilterConfiguration.h"
#include "base/Json.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

using Policy = FilterConfiguration::Policy;
using DomainRule = FilterConfiguration::DomainRule;
using CategoryRule = FilterConfiguration::CategoryRule;
using DeviceEntry = FilterConfiguration::DeviceEntry;

// Upper case matters: profile keys are written that way, so tests can look up written["profiles"]
// with this very text.
constexpr const char* profileText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* deviceText = "5B1F0A4C-8E2D-4F7A-9C3B-1D2E3F405162";

// Leaves out safeSearch and schedules, so that policies built from it exercise their defaults.
const char* const emptyPolicy =
    R"({"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],"allowListMode":false})";

// A document with only the required keys.
Json minimalDocument() {
  // Copied into the default policy, the profile and the device; a test that edits one of them
  // leaves the other two alone.
  Json policy = Json::parse(emptyPolicy);
  Json device = {{"id", deviceText}, {"macs", {"3c:22:fb:01:a0:7e"}}, {"isBlocked", false}, {"policy", policy}};
  // The quarter second has an exact binary form, so the decoded moment can be compared without a
  // tolerance.
  return Json{{"schemaVersion", 1},      {"generatedAt", 760000000.25},
              {"dnsEnabled", true},      {"upstreamResolver", "1.1.1.1"},
              {"defaultPolicy", policy}, {"profiles", {{profileText, policy}}},
              {"devices", {device}}};
}

// value() throws on text that doesn't parse, so a mistyped literal ends the test instead of
// yielding an empty id.
UUID uuid(const char* text) { return UUID::parse(text).value(); }

// Goes through text, so the parser is exercised as well as the reading of fields. Broken syntax
// can't be held in a Json value and has to be handed to decodeFilterConfiguration directly.
FilterConfiguration decode(const Json& json) { return decodeFilterConfiguration(json.dump()); }

// A document using every field, for round trips and equality.
FilterConfiguration fullConfiguration() {
  Policy policy;
  // The two entries differ, and the swaps in EqualityFollowsFieldsAndListOrder depend on that:
  // swapping equal entries would leave the configuration unchanged. One rule carries an id and one
  // doesn't, so both forms get written.
  policy.blockedDomains = {DomainRule{"ads.example.com", uuid(profileText)}, DomainRule{"tracker.example", {}}};
  policy.allowedDomains = {DomainRule{"school.example.org", {}}};
  policy.blockedCategories = {CategoryRule{BlockCategory::games, {}},
                              CategoryRule{BlockCategory::vpnProxy, uuid(deviceText)}};
  // An explicit false isn't the same as unset, and a round trip has to bring back this one.
  policy.safeSearch = false;
  policy.allowListMode = true;
  // As minutes of the day, 1260 is 21:00 and 420 is 07:00, so the first window starts later than
  // it ends and runs over midnight; the second, 600 to 720, is 10:00 to 12:00.
  policy.schedules = {
      ScheduleWindow::make({2, 3, 4, 5, 6}, 1260, 420, ScheduleAction::block, uuid(profileText), "Bedtime"),
      ScheduleWindow::make({7}, 600, 720, ScheduleAction::allow, std::nullopt, "Saturday")};

  FilterConfiguration configuration;
  configuration.schemaVersion = 1;
  // More digits than a double holds: at this size neighbouring doubles are 2^-23 apart, about
  // 0.00000012. The tests ask for the nearest double back, not for these digits.
  configuration.generatedAt = Moment{786543210.123456789};
  configuration.dnsEnabled = true;
  configuration.upstreamResolver = "9.9.9.9";
  configuration.defaultPolicy = policy;
  // The second profile is a default-constructed policy beside the full one; the second device
  // likewise lacks MAC addresses, a profile and a pause.
  configuration.profiles = {{uuid(profileText), policy}, {uuid(deviceText), Policy{}}};
  configuration.devices = {
      DeviceEntry{uuid(deviceText),
                  {MACAddress::parse("3c:22:fb:01:a0:7e").value(), MACAddress::parse("02:00:00:00:00:01").value()},
                  uuid(profileText),
                  true,
                  Moment{-0.1},
                  policy},
      DeviceEntry{uuid(profileText), {}, std::nullopt, false, std::nullopt, Policy{}}};
  configuration.blocklistSources = {
      BlocklistSource{BlockCategory::doh, URL::parse("https://example.com/doh.txt").value()}};
  configuration.fallbackResolver = "1.0.0.1";
  // This and preventSleep are set to the opposite of what a missing key gives (closed and true),
  // so a writer that dropped either key would change the configuration in a round trip.
  configuration.failMode = FailMode::open;
  configuration.preventSleep = false;
  configuration.timeZone = "Europe/Berlin";
  return configuration;
}

TEST(FilterConfiguration, RequiredKeysAloneDecodeToTheStatedDefaults) {
  const auto configuration = decode(minimalDocument());
  EXPECT_EQ(configuration.schemaVersion, 1);
  EXPECT_EQ(configuration.generatedAt, Moment{760000000.25});
  EXPECT_TRUE(configuration.blocklistSources.empty());
  // On an optional field EXPECT_FALSE asks whether the value is missing, not whether it is false;
  // a stored false would fail the safeSearch check below.
  EXPECT_FALSE(configuration.fallbackResolver);
  EXPECT_EQ(configuration.failMode, FailMode::closed);
  EXPECT_TRUE(configuration.preventSleep);
  EXPECT_FALSE(configuration.timeZone);
  EXPECT_FALSE(configuration.defaultPolicy.safeSearch);
  EXPECT_TRUE(configuration.defaultPolicy.schedules.empty());
  ASSERT_EQ(configuration.profiles.size(), 1u);
  // ASSERT rather than EXPECT, because devices[0] is read next and a wrong size has to stop the
  // test first.
  ASSERT_EQ(configuration.devices.size(), 1u);
  EXPECT_FALSE(configuration.devices[0].profileID);
  EXPECT_FALSE(configuration.devices[0].pausedUntil);

  const Json written = configuration;
  // Fields with a default are written out even though the input lacked them, while optional fields
  // without a value get no key.
  EXPECT_EQ(written["blocklistSources"], Json::array());
  EXPECT_EQ(written["failMode"], "closed");
  EXPECT_EQ(written["preventSleep"], true);
  for (const char* absent : {"fallbackResolver", "timeZone"}) EXPECT_FALSE(written.contains(absent)) << absent;
  for (const Json* policy :
       {&written["defaultPolicy"], &written["profiles"][profileText], &written["devices"][0]["policy"]}) {
    EXPECT_EQ((*policy)["schedules"], Json::array());
    EXPECT_FALSE(policy->contains("safeSearch"));
  }
  EXPECT_FALSE(written["devices"][0].contains("profileID"));
  EXPECT_FALSE(written["devices"][0].contains("pausedUntil"));
  EXPECT_EQ(written.dump().find('\n'), std::string::npos);
  // Catches an empty optional written as null at a place not checked by name. A text search will
  // do because no string in the minimal document contains "null".
  EXPECT_EQ(written.dump().find("null"), std::string::npos);
}

// Null counts as a missing key for fields that may be missing; for a required one it is an error,
// as the null generatedAt case further down shows.
TEST(FilterConfiguration, NullReadsAsTheDefaultAndExplicitValuesStay) {
  auto document = minimalDocument();
  document["failMode"] = nullptr;
  document["preventSleep"] = nullptr;
  // The two lists set to null have no assertion of their own afterwards; for them the point is
  // that decoding doesn't throw.
  document["blocklistSources"] = nullptr;
  document["fallbackResolver"] = nullptr;
  document["timeZone"] = nullptr;
  document["defaultPolicy"]["safeSearch"] = nullptr;
  document["defaultPolicy"]["schedules"] = nullptr;
  auto configuration = decode(document);
  EXPECT_EQ(configuration.failMode, FailMode::closed);
  EXPECT_TRUE(configuration.preventSleep);
  EXPECT_FALSE(configuration.fallbackResolver);
  EXPECT_FALSE(configuration.timeZone);
  EXPECT_FALSE(configuration.defaultPolicy.safeSearch);

  document["preventSleep"] = false;
  document["failMode"] = "open";
  document["defaultPolicy"]["safeSearch"] = false;
  document["schemaVersion"] = 2;  // only validation refuses it
  configuration = decode(document);
  EXPECT_FALSE(configuration.preventSleep);
  EXPECT_EQ(configuration.failMode, FailMode::open);
  // An empty optional doesn't equal false, so this passes just when the explicit false was read
  // and kept.
  EXPECT_EQ(configuration.defaultPolicy.safeSearch, false);
  EXPECT_EQ(configuration.schemaVersion, 2);
  const Json written = configuration;
  EXPECT_EQ(written["defaultPolicy"]["safeSearch"], false);
  EXPECT_EQ(written["preventSleep"], false);
}

TEST(FilterConfiguration, UnknownKeysAreIgnoredAndNotWrittenBack) {
  auto document = minimalDocument();
  document["futureSwitch"] = true;
  document["defaultPolicy"]["colour"] = "blue";
  document["devices"][0]["nickname"] = "Tablet";
  const Json written = decode(document);
  // The minimal document is decoded and written too, because writing adds defaults and the raw
  // document wouldn't match. The stray keys sit at three levels: document, policy and device.
  EXPECT_EQ(written, Json(decode(minimalDocument())));
  EXPECT_FALSE(written.contains("futureSwitch"));
  EXPECT_FALSE(written["defaultPolicy"].contains("colour"));
  EXPECT_FALSE(written["devices"][0].contains("nickname"));
}

TEST(FilterConfiguration, MalformedDocumentsFailAsAWhole) {
  struct Case {
    const char* what;
    std::function<void(Json&)> damage;
  };
  // Each case damages one spot in a document that otherwise decodes, so the throw can be put down
  // to that damage.
  const std::vector<Case> cases{
      {"not an object", [](Json& d) { d = Json::array(); }},
      {"missing schemaVersion", [](Json& d) { d.erase("schemaVersion"); }},
      {"fractional schemaVersion", [](Json& d) { d["schemaVersion"] = 1.5; }},
      {"null generatedAt", [](Json& d) { d["generatedAt"] = nullptr; }},
      {"text generatedAt", [](Json& d) { d["generatedAt"] = "2024-01-01"; }},
      {"dnsEnabled as number", [](Json& d) { d["dnsEnabled"] = 1; }},
      {"missing upstreamResolver", [](Json& d) { d.erase("upstreamResolver"); }},
      {"missing devices", [](Json& d) { d.erase("devices"); }},
      {"missing profiles", [](Json& d) { d.erase("profiles"); }},
      {"failMode in another case", [](Json& d) { d["failMode"] = "Closed"; }},
      {"unknown failMode", [](Json& d) { d["failMode"] = "strict"; }},
      {"policy without allowListMode", [](Json& d) { d["defaultPolicy"].erase("allowListMode"); }},
      {"policy without blockedDomains", [](Json& d) { d["defaultPolicy"].erase("blockedDomains"); }},
      {"unknown category",
       [](Json& d) {
         // An unknown category refuses the document; the rule isn't dropped while the rest is
         // kept.
         d["defaultPolicy"]["blockedCategories"] = {{{"category", "news"}}};
       }},
      {"rule without domain",
       [](Json& d) {
         d["defaultPolicy"]["blockedDomains"] = {{{"ruleID", profileText}}};
       }},
      {"bad rule id",
       [](Json& d) {
         // A rule may lack its id, but an id that is present has to parse.
         d["defaultPolicy"]["allowedDomains"] = {{{"domain", "a.com"}, {"ruleID", "x"}}};
       }},
      {"bad schedule action",
       [](Json& d) {
         d["defaultPolicy"]["schedules"] = {
             {{"days", {1}}, {"startMinutes", 0}, {"endMinutes", 60}, {"action", "pause"}, {"name", "n"}}};
       }},
      {"device without isBlocked", [](Json& d) { d["devices"][0].erase("isBlocked"); }},
      {"device without policy", [](Json& d) { d["devices"][0].erase("policy"); }},
      {"device with bad id", [](Json& d) { d["devices"][0]["id"] = "not-a-uuid"; }},
      {"device with bad MAC", [](Json& d) { d["devices"][0]["macs"] = {"3c:22:fb:01:a0"}; }},
      {"source with bad url",
       [](Json& d) {
         // The blank keeps this from parsing as a URL at all; whether a parsed address uses HTTPS
         // is a matter for validation.
         d["blocklistSources"] = {{{"category", "doh"}, {"url", "a b"}}};
       }},
      {"profiles as array",
       [](Json& d) {
         // With a single pair of braces this is an array of a text and an object; the next case
         // needs a second pair to get an object with one key.
         d["profiles"] = {profileText, Json::parse(emptyPolicy)};
       }},
      {"profile key not a UUID",
       [](Json& d) {
         d["profiles"] = {{"kids", Json::parse(emptyPolicy)}};
       }},
      {"profile value not a policy",
       [](Json& d) {
         d["profiles"] = {{profileText, true}};
       }},
      {"one profile id in two cases",
       [](Json& d) {
         // Two different JSON keys but one UUID once parsed. Decoding refuses this rather than let
         // one policy displace the other.
         d["profiles"] = {{profileText, Json::parse(emptyPolicy)},
                          {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", Json::parse(emptyPolicy)}};
       }},
  };
  for (const auto& c : cases) {
    auto document = minimalDocument();
    c.damage(document);
    EXPECT_THROW(decode(document), DecodingError) << c.what;
  }
  // Cut off after the comma, so the parser itself fails; that surfaces as the same DecodingError
  // as a bad field.
  EXPECT_THROW(decodeFilterConfiguration("{\"schemaVersion\":1,"), DecodingError);
}

TEST(FilterConfiguration, RoundTripKeepsEveryFieldAndMomentsBitExact) {
  const auto configuration = fullConfiguration();
  const auto text = encodeDocument(configuration);
  const auto reread = decodeFilterConfiguration(text);
  EXPECT_EQ(reread, configuration);
  // Writing the reread configuration gives the same text, so a load and save without changes
  // leaves a document as it was.
  EXPECT_EQ(encodeDocument(reread), text);

  // 5e-324 is the smallest positive double and max() the largest finite one; nextafter gives the
  // double just above 760000000, which is lost if too few digits are printed. pausedUntil tries
  // each value negated.
  for (double value : {786543210.123456789, 0.1, -0.1, 1e-300, 5e-324, 63113904000.0, -63114076800.0,
                       std::nextafter(760000000.0, 1e10), std::numeric_limits<double>::max()}) {
    auto copy = configuration;
    copy.generatedAt = Moment{value};
    copy.devices[0].pausedUntil = Moment{-value};
    const auto back = decodeFilterConfiguration(encodeDocument(copy));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.generatedAt.sinceReference), std::bit_cast<std::uint64_t>(value));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.devices[0].pausedUntil->sinceReference),
              std::bit_cast<std::uint64_t>(-value));
  }

  auto document = minimalDocument();
  document["generatedAt"] = 760000000;  // an integer reads as a moment too
  EXPECT_EQ(decode(document).generatedAt, Moment{760000000.0});
}

// The saved file is written in pieces; it must be the very text encodeDocument gives, whatever
// the document holds, and no piece may be a whole list.
TEST(FilterConfiguration, EncodingInPiecesWritesTheSameText) {
  auto large = fullConfiguration();
  // Each rule holds a 36-character id, so this list alone takes over 36000 characters; staying
  // below 1000 a piece means splitting inside the list.
  large.defaultPolicy.blockedDomains.assign(1000, DomainRule{"ads.example.com", uuid(profileText)});
  auto noProfiles = fullConfiguration();
  // An empty map and an empty list test the pieces where there are no entries or separators to
  // write.
  noProfiles.profiles.clear();
  noProfiles.devices.clear();
  for (const auto& configuration : {fullConfiguration(), decode(minimalDocument()), large, noProfiles}) {
    std::string text;
    std::size_t largestPiece = 0;
    // The view is copied into text at once, so nothing refers to the piece after the callback
    // returns.
    encodeInPieces(configuration, [&](std::string_view piece) {
      text += piece;
      largestPiece = std::max(largestPiece, piece.size());
    });
    EXPECT_EQ(text, encodeDocument(configuration));
    EXPECT_LT(largestPiece, 1000u);
  }
  // Refused before the first byte, as encoding is.
  auto bad = fullConfiguration();
  // The bad moment sits in the last device, so an encoder that checked while writing would already
  // have handed over the parts before it.
  bad.devices[1].pausedUntil = Moment{std::numeric_limits<double>::infinity()};
  std::string written;
  EXPECT_THROW(encodeInPieces(bad, [&](std::string_view piece) { written += piece; }),
               FilterConfiguration::EncodingError);
  EXPECT_EQ(written, "");
}

TEST(FilterConfiguration, EncodingRefusesMomentsThatAreNotFinite) {
  // JSON has no number for NaN or infinity, so there is no text that could be read back as the
  // same moment.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto configuration = fullConfiguration();
    configuration.generatedAt = Moment{bad};
    EXPECT_THROW(encodeDocument(configuration), FilterConfiguration::EncodingError);
    // Start over, so that generatedAt is finite again and pausedUntil alone can cause the throw.
    // Negating turns infinity into minus infinity, while NaN stays NaN.
    configuration = fullConfiguration();
    configuration.devices[0].pausedUntil = Moment{-bad};
    EXPECT_THROW(encodeDocument(configuration), FilterConfiguration::EncodingError);
  }
}

TEST(FilterConfiguration, ProfileMapIsAnObjectKeyedByUpperCaseIds) {
  auto document = minimalDocument();
  // The same id in lower case. The lookup below works because the map is keyed by the parsed UUID,
  // not by its text.
  document["profiles"] = {{"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", Json::parse(emptyPolicy)}};
  const auto configuration = decode(document);
  ASSERT_TRUE(configuration.profiles.contains(uuid(profileText)));
  const Json written = configuration;
  EXPECT_TRUE(written["profiles"].contains(profileText));

  document["profiles"] = Json::object();
  const auto empty = decode(document);
  EXPECT_TRUE(empty.profiles.empty());
  // An empty map still has to be written as an object, since an array is refused when read back.
  EXPECT_EQ(Json(empty)["profiles"], Json::object());
}

TEST(FilterConfiguration, EqualityFollowsFieldsAndListOrder) {
  const auto base = fullConfiguration();
  auto later = base;
  later.generatedAt = base.generatedAt.adding(1);
  EXPECT_NE(later, base);
  // Putting the moment back restores equality, so generatedAt alone made the difference.
  later.generatedAt = base.generatedAt;
  EXPECT_EQ(later, base);

  // Profile pairs written in the other order are the same map.
  auto document = Json(base);
  // Json sorts its keys, so it can't hold the pairs in another order; they are joined as text from
  // last to first and spliced into the dumped document.
  std::string profiles = "{";
  for (auto it = document["profiles"].rbegin(); it != document["profiles"].rend(); ++it) {
    if (profiles.size() > 1) profiles += ",";
    profiles += Json(it.key()).dump() + ":" + it->dump();
  }
  profiles += "}";
  // A placeholder marks the spot in the text; the 10 below is its length, eight letters and two
  // quotes.
  document["profiles"] = "PROFILES";
  auto text = document.dump();
  text.replace(text.find("\"PROFILES\""), 10, profiles);
  // Sorted, the id starting with 5B1F comes first. Finding the E621 id right behind an opening
  // brace proves the reversal took place and the next check isn't reading the usual order again.
  ASSERT_NE(text.find(std::string("{\"") + profileText), std::string::npos) << "pairs not reordered";
  EXPECT_EQ(decodeFilterConfiguration(text), base);

  // Each change is made to its own copy of base. The order of a list counts, unlike the order of
  // the profile pairs above.
  const std::vector<std::pair<const char*, std::function<void(FilterConfiguration&)>>> changes{
      {"devices order", [](FilterConfiguration& c) { std::swap(c.devices[0], c.devices[1]); }},
      {"macs order", [](FilterConfiguration& c) { std::swap(c.devices[0].macs[0], c.devices[0].macs[1]); }},
      {"rule order",
       [](FilterConfiguration& c) { std::swap(c.defaultPolicy.blockedDomains[0], c.defaultPolicy.blockedDomains[1]); }},
      {"category order",
       [](FilterConfiguration& c) {
         std::swap(c.defaultPolicy.blockedCategories[0], c.defaultPolicy.blockedCategories[1]);
       }},
      {"schedule order",
       [](FilterConfiguration& c) { std::swap(c.defaultPolicy.schedules[0], c.defaultPolicy.schedules[1]); }},
      {"rule id absent", [](FilterConfiguration& c) { c.defaultPolicy.blockedDomains[0].ruleID.reset(); }},
      {"safeSearch none vs false", [](FilterConfiguration& c) { c.defaultPolicy.safeSearch.reset(); }},
      {"fallback absent", [](FilterConfiguration& c) { c.fallbackResolver.reset(); }},
      {"paused none", [](FilterConfiguration& c) { c.devices[0].pausedUntil.reset(); }},
      {"profile policy", [](FilterConfiguration& c) { c.profiles.begin()->second.allowListMode ^= true; }},
      {"source url",
       [](FilterConfiguration& c) { c.blocklistSources[0].url = URL::parse("https://example.com/other.txt").value(); }},
  };
  for (const auto& [what, change] : changes) {
    auto changed = base;
    change(changed);
    EXPECT_NE(changed, base) << what;
  }
}

TEST(FilterConfiguration, RuleHashingAgreesWithEquality) {
  const DomainRule a{"a.com", uuid(profileText)};
  // The first two rules are equal and collapse into one; the third lacks the id and stays apart,
  // which gives 2. If equal rules hashed differently, the set could keep both.
  const std::unordered_set<DomainRule> domains{a, DomainRule{"a.com", uuid(profileText)}, DomainRule{"a.com", {}}};
  EXPECT_EQ(domains.size(), 2u);
  const std::unordered_set<CategoryRule> categories{CategoryRule{BlockCategory::games, {}},
                                                    CategoryRule{BlockCategory::games, {}},
                                                    CategoryRule{BlockCategory::social, {}}};
  EXPECT_EQ(categories.size(), 2u);
}

TEST(FilterConfiguration, ResolverAddressesComeFromTheStrictParse) {
  FilterConfiguration configuration;
  configuration.upstreamResolver = "9.9.9.9";
  EXPECT_EQ(configuration.upstreamAddress(), IPv4::fromOctets(9, 9, 9, 9));
  EXPECT_FALSE(configuration.fallbackAddress());
  configuration.fallbackResolver = "149.112.112.112";
  EXPECT_EQ(configuration.fallbackAddress(), IPv4::fromOctets(149, 112, 112, 112));
  // The blank isn't trimmed. Text that fails the strict parse gives an empty result, the same as
  // an absent fallback, so the address alone doesn't tell a caller which it was.
  configuration.upstreamResolver = " 9.9.9.9";
  EXPECT_FALSE(configuration.upstreamAddress());
}

TEST(FilterConfiguration, CalendarUsesTheNamedZoneOrTheCurrentOne) {
  FilterConfiguration configuration;
  configuration.timeZone = "Asia/Tokyo";
  // Tokyo keeps no summer time, so the offset of 32400 seconds doesn't hang on the season of the
  // moment.
  EXPECT_EQ(configuration.calendar()->secondsFromGMT(Moment{760000000}), 9 * 3600);

  // Read from the system rather than written down, so the test holds whatever zone the machine is
  // in.
  const auto current = makeCurrentCalendar()->timeZoneIdentifier();
  configuration.timeZone.reset();
  EXPECT_EQ(configuration.calendar()->timeZoneIdentifier(), current);
  // A name that isn't a zone falls back to the current one, just like an absent name, and raises
  // no error.
  configuration.timeZone = "Not/AZone";
  EXPECT_EQ(configuration.calendar()->timeZoneIdentifier(), current);
}

}  // namespace
}  // namespace hearthwall
