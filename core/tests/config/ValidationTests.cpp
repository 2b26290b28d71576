/*
 * Checks what validation accepts and which single error it reports when a configuration has one
 * fault or several. The tests change a configuration that passes and compare the thrown error,
 * caught and returned as an optional, with the expected one. Together they fix an order of checks:
 * schema version before resolvers, upstream before fallback and domains, list bounds before
 * domains, and domains before blocklist addresses. Several cases carry a second fault just to show
 * that order, so moving a check changes which error they see.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "core/ConfigurationValidation.h"

namespace hearthwall {
namespace {

using Kind = FilterConfiguration::ValidationErrorKind;
using ValidationError = FilterConfiguration::ValidationError;
using DomainRule = FilterConfiguration::DomainRule;

// Leaves the schema version and other unset fields at their defaults. There is one profile and no
// device, so tests can use profiles.begin() at once but have to add a device before touching
// devices[0].
FilterConfiguration validConfiguration() {
  FilterConfiguration configuration;
  configuration.upstreamResolver = "1.1.1.1";
  configuration.defaultPolicy.blockedDomains = {DomainRule{"ads.example.com", {}}};
  // operator[] creates the profile with a default policy, and the rule is then set on that new
  // entry.
  configuration.profiles[UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value()].allowedDomains = {
      DomainRule{"school.example.org", {}}};
  // Taken as they are, so a default source that validation refused would fail the valid document
  // case.
  configuration.blocklistSources = Blocklists::defaultSources();
  return configuration;
}

// Turns the throw into a value that can be compared, with nullopt for a configuration that passes.
// An exception of another type isn't caught here and fails the test.
std::optional<ValidationError> validationError(const FilterConfiguration& configuration) {
  try {
    configuration.validate();
  } catch (const ValidationError& error) {
    return error;
  }
  return std::nullopt;
}

// value() throws if the text doesn't parse, so an address that validation refuses in these tests
// is one that did parse, such as lists/l.txt.
URL url(std::string_view text) { return URL::parse(text).value(); }

TEST(ConfigurationValidation, MessagesAreExact) {
  // Kind and text are listed separately, so the right message under the wrong kind is still
  // noticed. The offending value is quoted as given, even when it is empty.
  const struct {
    ValidationError error;
    Kind kind;
    const char* message;
  } cases[] = {
      {ValidationError::unsupportedSchema(2), Kind::unsupportedSchema, "Unsupported filter configuration version 2."},
      {ValidationError::unsupportedSchema(0), Kind::unsupportedSchema, "Unsupported filter configuration version 0."},
      {ValidationError::unsupportedSchema(-1), Kind::unsupportedSchema, "Unsupported filter configuration version -1."},
      {ValidationError::invalidUpstream("1.1.1"), Kind::invalidUpstream,
       "\u201C1.1.1\u201D isn't a valid upstream resolver IPv4 address."},
      {ValidationError::invalidUpstream(""), Kind::invalidUpstream,
       "\u201C\u201D isn't a valid upstream resolver IPv4 address."},
      {ValidationError::invalidDomain("Example.com"), Kind::invalidDomain,
       "\u201C"
       "Example.com\u201D isn't a valid domain."},
      {ValidationError::tooManyRules(200001), Kind::tooManyRules, "Too many domain rules (200001)."},
      {ValidationError::insecureBlocklistURL("http://e.com/l"), Kind::insecureBlocklistURL,
       "Blocklist URLs must use HTTPS (\u201Chttp://e.com/l\u201D)."},
      {ValidationError::tooManyEntries("devices", 4097, 4096), Kind::tooManyEntries,
       "Too many devices (4097; at most 4096)."},
      {ValidationError::invalidScheduleDay(8, "Bedtime"), Kind::invalidScheduleDay,
       "The schedule \u201C"
       "Bedtime\u201D lists 8 in \u201C"
       "days\u201D: weekdays are 1 (Sunday) to 7 (Saturday)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_STREQ(c.error.what(), c.message);
  }
  EXPECT_EQ(ValidationError::invalidDomain("a"), ValidationError::invalidDomain("a"));
  // Kind and payload both count: the same text under another kind differs, and so does another
  // number under the same kind. The tables below rely on this to tell which check fired and on
  // what.
  EXPECT_FALSE(ValidationError::invalidDomain("a") == ValidationError::invalidUpstream("a"));
  EXPECT_FALSE(ValidationError::tooManyRules(1) == ValidationError::tooManyRules(2));
}

TEST(ConfigurationValidation, FirstFailingCheckIsReported) {
  struct Case {
    const char* what;
    std::function<void(FilterConfiguration&)> change;
    // nullopt means that the configuration has to pass.
    std::optional<ValidationError> expected;
  };
  const std::vector<Case> cases{
      {"valid document", [](FilterConfiguration&) {}, std::nullopt},
      {"absent fallback, no sources", [](FilterConfiguration& c) { c.blocklistSources.clear(); }, std::nullopt},
      {"version 0", [](FilterConfiguration& c) { c.schemaVersion = 0; }, ValidationError::unsupportedSchema(0)},
      {"version before everything",
       [](FilterConfiguration& c) {
         c.schemaVersion = -1;
         c.upstreamResolver = "bad";
       },
       ValidationError::unsupportedSchema(-1)},
      {"upstream with blank", [](FilterConfiguration& c) { c.upstreamResolver = "1.1.1.1 "; },
       ValidationError::invalidUpstream("1.1.1.1 ")},
      {"empty upstream", [](FilterConfiguration& c) { c.upstreamResolver = ""; }, ValidationError::invalidUpstream("")},
      {"five pieces", [](FilterConfiguration& c) { c.upstreamResolver = "1.1.1.1.1"; },
       ValidationError::invalidUpstream("1.1.1.1.1")},
      {"host name upstream", [](FilterConfiguration& c) { c.upstreamResolver = "dns.google"; },
       ValidationError::invalidUpstream("dns.google")},
      {"bad upstream beats bad fallback",
       [](FilterConfiguration& c) {
         // A bad fallback is reported as invalidUpstream too, so the kind can't tell the two
         // apart; the distinct texts show which address was checked first.
         c.upstreamResolver = "x";
         c.fallbackResolver = "y";
       },
       ValidationError::invalidUpstream("x")},
      {"empty fallback", [](FilterConfiguration& c) { c.fallbackResolver = ""; }, ValidationError::invalidUpstream("")},
      {"good fallback", [](FilterConfiguration& c) { c.fallbackResolver = "9.9.9.9"; }, std::nullopt},
      {"bad upstream beats bad domain",
       [](FilterConfiguration& c) {
         // 256 is one above the largest value an octet can hold.
         c.upstreamResolver = "256.1.1.1";
         c.defaultPolicy.blockedDomains = {DomainRule{"BAD", {}}};
       },
       ValidationError::invalidUpstream("256.1.1.1")},
      {"upper case",
       [](FilterConfiguration& c) {
         // Rules have to be in canonical form already: upper case is refused rather than folded,
         // as is the trailing dot in the next case.
         c.defaultPolicy.blockedDomains = {DomainRule{"Ads.example.com", {}}};
       },
       ValidationError::invalidDomain("Ads.example.com")},
      {"trailing dot",
       [](FilterConfiguration& c) {
         c.defaultPolicy.allowedDomains = {DomainRule{"example.com.", {}}};
       },
       ValidationError::invalidDomain("example.com.")},
      {"scheme",
       [](FilterConfiguration& c) {
         // A rule isn't cut down to its host name; a scheme here, or a path in the next case,
         // makes it invalid.
         c.defaultPolicy.blockedDomains = {DomainRule{"https://example.com", {}}};
       },
       ValidationError::invalidDomain("https://example.com")},
      {"path",
       [](FilterConfiguration& c) {
         c.defaultPolicy.blockedDomains = {DomainRule{"example.com/x", {}}};
       },
       ValidationError::invalidDomain("example.com/x")},
      {"not a name at all",
       [](FilterConfiguration& c) {
         c.defaultPolicy.blockedDomains = {DomainRule{"", {}}};
       },
       ValidationError::invalidDomain("")},
      {"default policy before devices",
       [](FilterConfiguration& c) {
         // The device's bad rule is set first, but checking goes by place in the configuration,
         // and the default policy comes before the devices.
         c.devices.push_back({});
         c.devices[0].policy.blockedDomains = {DomainRule{"Device.com", {}}};
         c.defaultPolicy.allowedDomains = {DomainRule{"Default.com", {}}};
       },
       ValidationError::invalidDomain("Default.com")},
      {"blocked before allowed in one policy",
       [](FilterConfiguration& c) {
         // push_back below puts the bad name behind the valid ads.example.com, so the blocked list
         // has to be gone through to its end before the allowed one.
         c.defaultPolicy.allowedDomains = {DomainRule{"Allowed.com", {}}};
         c.defaultPolicy.blockedDomains.push_back(DomainRule{"Blocked.com", {}});
       },
       ValidationError::invalidDomain("Blocked.com")},
      {"device rule",
       [](FilterConfiguration& c) {
         c.devices.push_back({});
         // Two dots in a row leave an empty label between them.
         c.devices[0].policy.allowedDomains = {DomainRule{"a..com", {}}};
       },
       ValidationError::invalidDomain("a..com")},
      {"capital scheme passes",
       [](FilterConfiguration& c) {
         // The scheme is compared without regard to case, unlike the names in domain rules.
         c.blocklistSources = {{BlockCategory::adult, url("HTTPS://example.com/l.txt")}};
       },
       std::nullopt},
      {"plain http",
       [](FilterConfiguration& c) {
         // Added behind the default sources, so a check of the first entry alone would miss it.
         c.blocklistSources.push_back({BlockCategory::games, url("http://example.com/l.txt")});
       },
       ValidationError::insecureBlocklistURL("http://example.com/l.txt")},
      {"https without host",
       [](FilterConfiguration& c) {
         // The third slash leaves the host empty, so an https scheme isn't enough by itself.
         c.blocklistSources = {{BlockCategory::games, url("https:///l.txt")}};
       },
       ValidationError::insecureBlocklistURL("https:///l.txt")},
      {"relative address",
       [](FilterConfiguration& c) {
         c.blocklistSources = {{BlockCategory::games, url("lists/l.txt")}};
       },
       ValidationError::insecureBlocklistURL("lists/l.txt")},
      {"address the downloader cannot use",
       [](FilterConfiguration& c) {
         // A port can be at most 65535. Scheme and host are in order here, yet the address is
         // refused under the same kind as plain http.
         c.blocklistSources = {{BlockCategory::games, url("https://example.com:70000/")}};
       },
       ValidationError::insecureBlocklistURL("https://example.com:70000/")},
      {"bad domain before bad address",
       [](FilterConfiguration& c) {
         c.blocklistSources = {{BlockCategory::games, url("ftp://example.com/")}};
         c.defaultPolicy.blockedDomains = {DomainRule{"X.com", {}}};
       },
       ValidationError::invalidDomain("X.com")},
  };
  for (const auto& c : cases) {
    auto configuration = validConfiguration();
    c.change(configuration);
    // Copied after the change and compared after validation, to show that validate doesn't trim,
    // fold or repair what it is given.
    const auto before = configuration;
    EXPECT_EQ(validationError(configuration), c.expected) << c.what;
    EXPECT_EQ(configuration, before) << c.what;
  }
}

TEST(ConfigurationValidation, RuleLimitCountsEveryDomainRuleOfEveryPolicy) {
  // 200000 rules spread over the default policy, a profile and a device; category rules don't count.
  auto configuration = validConfiguration();
  // assign replaces the rules from validConfiguration, here and for the profile, so the sum is
  // exactly 100000 + 50000 + 50000 = 200000. Repeats of one domain count each time.
  configuration.defaultPolicy.blockedDomains.assign(100000, DomainRule{"a.example.com", {}});
  auto& profile = configuration.profiles.begin()->second;
  profile.allowedDomains.assign(50000, DomainRule{"b.example.com", {}});
  configuration.devices.push_back({});
  configuration.devices[0].policy.blockedDomains.assign(50000, DomainRule{"c.example.com", {}});
  // If these counted, the sum would be 200010 and the next check would fail.
  configuration.defaultPolicy.blockedCategories.assign(10, FilterConfiguration::CategoryRule{BlockCategory::games, {}});
  EXPECT_EQ(validationError(configuration), std::nullopt);

  // One more, and a bad domain too: the count is reported.
  configuration.devices[0].policy.allowedDomains = {DomainRule{"NOT canonical", {}}};
  const auto error = validationError(configuration);
  // Stops the test if nothing was thrown, since error is dereferenced next.
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, ValidationError::tooManyRules(200001));
  EXPECT_STREQ(error->what(), "Too many domain rules (200001).");
}

// Every other list has its bound too, counted over the whole document: exactly the bound passes,
// one more is refused naming the list, before any domain is normalized.
TEST(ConfigurationValidation, EveryListIsBoundedOverTheWholeDocument) {
  using Configuration = FilterConfiguration;
  // This value and the next two are captured by copy and repeated to fill lists: duplicates count
  // toward a bound and aren't refused for being equal.
  const auto window = ScheduleWindow::make({1}, 0, 60, ScheduleAction::block, std::nullopt, "w");
  const auto category = Configuration::CategoryRule{BlockCategory::games, {}};
  const auto mac = MACAddress::parse("02:00:00:00:00:01").value();
  struct Case {
    // Doubles as the list name expected in the error, so it has to match validation's wording
    // letter for letter.
    const char* what;
    std::int64_t bound;
    // Makes the document hold `count` of the list, spread over its places.
    std::function<void(FilterConfiguration&, std::int64_t count)> fill;
  };
  const std::vector<Case> cases{
      {"devices", Configuration::maxDevices,
       [](FilterConfiguration& c, std::int64_t n) { c.devices.resize(static_cast<std::size_t>(n)); }},
      {"profiles", Configuration::maxProfiles,
       [](FilterConfiguration& c, std::int64_t n) {
         // Drops the profile from validConfiguration, which would make the count one too high, and
         // lets the second call start from nothing.
         c.profiles.clear();
         for (std::int64_t i = 0; i < n; ++i) {
           UUID id;
           // The index is spread over two bytes, high part first: 300 gives 1 and 44. With the low
           // byte alone, ids would repeat after 256 and the map would hold fewer than n profiles.
           id.bytes[0] = static_cast<std::uint8_t>(i >> 8);
           id.bytes[1] = static_cast<std::uint8_t>(i);
           c.profiles[id];
         }
       }},
      {"MAC addresses", Configuration::maxMACs,
       [mac](FilterConfiguration& c, std::int64_t n) {
         c.devices.resize(2);
         // An odd count leaves the extra one to the second device: 5 becomes 2 + 3. Neither device
         // goes over the bound by itself, so it takes a sum over the document to refuse this.
         c.devices[0].macs.assign(static_cast<std::size_t>(n / 2), mac);
         c.devices[1].macs.assign(static_cast<std::size_t>(n - n / 2), mac);
       }},
      {"category rules", Configuration::maxCategoryRules,
       [category](FilterConfiguration& c, std::int64_t n) {
         // Adds the device on the first call and changes nothing on the second.
         c.devices.resize(1);
         c.defaultPolicy.blockedCategories.assign(static_cast<std::size_t>(n / 2), category);
         c.devices[0].policy.blockedCategories.assign(static_cast<std::size_t>(n - n / 2), category);
       }},
      {"schedule windows", Configuration::maxScheduleWindows,
       [window](FilterConfiguration& c, std::int64_t n) {
         // The halves go to a profile and the default policy here, where the category rules used a
         // device, so between them the cases reach all three places a policy can be.
         c.profiles.begin()->second.schedules.assign(static_cast<std::size_t>(n / 2), window);
         c.defaultPolicy.schedules.assign(static_cast<std::size_t>(n - n / 2), window);
       }},
      {"blocklist sources", Configuration::maxBlocklistSources,
       [](FilterConfiguration& c, std::int64_t n) {
         c.blocklistSources.assign(static_cast<std::size_t>(n), Blocklists::defaultSources().front());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto configuration = validConfiguration();
    // fill runs twice on the same configuration, so a filler has to set the list to a given size
    // rather than append to it.
    c.fill(configuration, c.bound);
    EXPECT_EQ(validationError(configuration), std::nullopt);
    c.fill(configuration, c.bound + 1);
    // Without this second fault the test couldn't tell whether bounds or domains are checked
    // first.
    configuration.defaultPolicy.blockedDomains.push_back(DomainRule{"NOT canonical", {}});
    EXPECT_EQ(validationError(configuration), ValidationError::tooManyEntries(c.what, c.bound + 1, c.bound));
  }
}

// Decoding takes days as written; validation refuses any outside the week, naming the schedule.
TEST(ConfigurationValidation, ScheduleDaysAreWeekdays) {
  // 0 and 8 lie just outside the range of 1 to 7; the other two are a negative number and a very
  // large one.
  for (const int day : {0, 8, -1, 3900000}) {
    auto configuration = validConfiguration();
    configuration.devices.resize(1);
    auto window = ScheduleWindow::make({1, 7}, 0, 60, ScheduleAction::block, std::nullopt, "Homework");
    // The window isn't in the configuration yet. This shows that the added device passes by
    // itself, so the error further down is due to the window.
    EXPECT_EQ(validationError(configuration), std::nullopt);
    // The bad day joins the valid 1 and 7, so a window isn't let off because some of its days are
    // in range.
    window.days.insert(day);
    configuration.devices[0].policy.schedules = {window};
    EXPECT_EQ(validationError(configuration), ValidationError::invalidScheduleDay(day, "Homework")) << day;
  }
}

TEST(ConfigurationValidation, AcceptedResolverTextsYieldTheAddressesTheDaemonUses) {
  // Whatever the strict parse accepts passes, and the address comes from that same parse.
  for (const auto& [text, address] :
       {std::pair{"01.1.1.1", IPv4::fromOctets(1, 1, 1, 1)}, std::pair{"+1.1.1.1", IPv4::fromOctets(1, 1, 1, 1)},
        std::pair{"192.168.001.010", IPv4::fromOctets(192, 168, 1, 10)}}) {
    auto configuration = validConfiguration();
    configuration.upstreamResolver = text;
    // The same text goes into both fields, to show that upstream and fallback follow the same
    // rules.
    configuration.fallbackResolver = text;
    EXPECT_EQ(validationError(configuration), std::nullopt) << text;
    EXPECT_EQ(configuration.upstreamAddress(), address) << text;
    EXPECT_EQ(configuration.fallbackAddress(), address) << text;
  }
}

}  // namespace
}  // namespace hearthwall
