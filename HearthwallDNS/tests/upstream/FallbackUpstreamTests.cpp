#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/DNSUpstream.h"
#include "support/ScriptedUpstream.h"
#include "testing/StubUpstream.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

using testsupport::ScriptedUpstream;

const DNSBytes query{0x12, 0x34, 0x01, 0x00};
const DNSBytes primaryReply{0xAA};
const DNSBytes secondaryReply{0xBB};

std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

struct FallbackCase {
  std::string name;
  std::vector<ScriptedUpstream::Outcome> primary;
  std::optional<std::vector<ScriptedUpstream::Outcome>> secondary;  // nothing: no secondary at all
  std::optional<DNSBytes> reply;                                    // nothing: the call fails
  std::string error;
  std::size_t secondaryCalls = 0;
};

TEST(FallbackUpstream, AsksTheSecondaryOnlyAfterThePrimaryFails) {
  const std::vector<FallbackCase> cases = {
      {"primary answers",
       {ScriptedUpstream::replying(primaryReply)},
       std::vector{ScriptedUpstream::replying(secondaryReply)},
       primaryReply,
       "",
       0},
      {"primary fails, no secondary",
       {ScriptedUpstream::failing(failure("primary down"))},
       std::nullopt,
       std::nullopt,
       "primary down",
       0},
      {"primary fails, secondary answers",
       {ScriptedUpstream::failing(failure("primary down"))},
       std::vector{ScriptedUpstream::replying(secondaryReply)},
       secondaryReply,
       "",
       1},
      {"both fail",
       {ScriptedUpstream::failing(failure("primary down"))},
       std::vector{ScriptedUpstream::failing(failure("secondary down"))},
       std::nullopt,
       "secondary down",
       1},
  };
  TestEventLoop loop(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto primary = std::make_shared<ScriptedUpstream>(c.primary);
    std::shared_ptr<ScriptedUpstream> secondary;
    if (c.secondary) secondary = std::make_shared<ScriptedUpstream>(*c.secondary);
    FallbackUpstream fallback(primary, secondary);

    if (c.reply) {
      EXPECT_EQ(loop.run(fallback.resolve(query)), *c.reply);
    } else {
      try {
        loop.run(fallback.resolve(query));
        ADD_FAILURE() << "resolve succeeded";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), c.error);
      }
    }
    EXPECT_EQ(primary->calls(), 1u);
    if (secondary) {
      EXPECT_EQ(secondary->calls(), c.secondaryCalls);
      for (const auto& asked : secondary->queries()) EXPECT_EQ(asked, query);
    }
  }
}

TEST(FallbackUpstream, RemembersNothingBetweenQueries) {
  TestEventLoop loop(1);
  auto primary = std::make_shared<ScriptedUpstream>(
      std::vector{ScriptedUpstream::failing(failure("primary down")), ScriptedUpstream::replying(primaryReply)});
  auto secondary = std::make_shared<ScriptedUpstream>(std::vector{ScriptedUpstream::replying(secondaryReply)});
  FallbackUpstream fallback(primary, secondary);

  EXPECT_EQ(loop.run(fallback.resolve(query)), secondaryReply);
  EXPECT_EQ(loop.run(fallback.resolve(query)), primaryReply);
  EXPECT_EQ(primary->calls(), 2u);
  EXPECT_EQ(secondary->calls(), 1u);
}

}  // namespace
}  // namespace hearthwall
