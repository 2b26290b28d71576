// Documents read and written while memory runs out. However far a read or a write got, a lasting
// shortage must come out of the call as std::bad_alloc (or the call's own failure), not as a
// destructor asking for memory and ending the process: a daemon ended while it loads its saved
// rules counts that against the household's file, and two such ends set the file aside.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "base/Json.h"
#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "core/QueryLogPayloads.h"

namespace {
// While set, the allocation after `allocationsLeft` more and every one after it fail, as they do
// on a computer out of memory whose shortage lasts.
std::atomic<bool> shortage{false};
std::atomic<long> allocationsLeft{0};

void* allocate(std::size_t size) {
  if (shortage.load(std::memory_order_relaxed) && allocationsLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

// Replaced for this test program only; memory comes from malloc and goes back to free, as the
// sanitizers expect of a replacement.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace hearthwall {
namespace {

// Runs `attempt` with memory running out after 0, 1, 2, … allocations, until it gets through
// (returns true). Every attempt before must have thrown std::bad_alloc, or, where `mayDecline`,
// returned false: a call that reports failure in its result. Returns the allocations a whole
// attempt takes.
long shortAtEveryStep(const std::function<bool()>& attempt, bool mayDecline = false) {
  for (long allowed = 0; allowed < 1'000'000; ++allowed) {
    bool through = false;
    bool outOfMemory = false;
    std::string otherFailure;
    allocationsLeft = allowed;
    shortage = true;
    try {
      through = attempt();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (const std::exception& error) {
      shortage = false;  // before the message is copied
      otherFailure = error.what();
    }
    shortage = false;
    if (through) return allowed;
    if (!outOfMemory && !mayDecline) {
      ADD_FAILURE() << "after " << allowed
                    << " allocations: " << (otherFailure.empty() ? "a wrong result" : otherFailure);
      return allowed;
    }
  }
  ADD_FAILURE() << "never got through";
  return -1;
}

HelperBlob blob(const std::string& text) { return HelperBlob(text.begin(), text.end()); }

const std::string configurationText =
    R"({"schemaVersion":1,"generatedAt":760000000.25,"dnsEnabled":true,"upstreamResolver":"1.1.1.1",)"
    R"("defaultPolicy":{"blockedDomains":[{"domain":"ads.example.com"}],"allowedDomains":[],)"
    R"("blockedCategories":[{"category":"doh"}],"allowListMode":false},)"
    R"("profiles":{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F":{"blockedDomains":[)"
    R"({"domain":"games.example.com","ruleID":"5B1F0A4C-8E2D-4F7A-9C3B-000000000001"},)"
    R"({"domain":"video.example.net","ruleID":"5B1F0A4C-8E2D-4F7A-9C3B-000000000002"}],)"
    R"("allowedDomains":[{"domain":"school.example.org"}],"blockedCategories":[{"category":"adult"}],)"
    R"("allowListMode":false,"schedules":[{"days":[2,3,4,5,6],"startMinutes":1260,"endMinutes":420,)"
    R"("action":"block","name":"Bedtime"}]}},)"
    R"("devices":[{"id":"0F0E0D0C-0B0A-4908-8706-000000000001","macs":["aa:bb:cc:dd:ee:01","aa:bb:cc:dd:ee:02"],)"
    R"("profileID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isBlocked":false,)"
    R"("policy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],"allowListMode":false}}],)"
    R"("blocklistSources":[{"category":"adult","url":"https://lists.example.org/adult.txt"}],)"
    R"("fallbackResolver":"9.9.9.9","failMode":"closed","preventSleep":false,"timeZone":"Europe/Berlin"})";

const std::string statusText =
    R"({"blocklists":[{"category":"adult","domainCount":120000,"lastError":"Could not resolve host",)"
    R"("lastUpdated":819216000.5,"url":"https://lists.example.org/adult.txt"}],)"
    R"("configurationGeneratedAt":786543210.5,"dnsEnabled":true,"dnsPort":53,"dnsServerRunning":true,)"
    R"("failMode":"closed","firewallState":"unknown","helperVersion":"0.1.0",)"
    R"("lastLookupByMAC":{"aa:bb:cc:dd:ee:01":819216100.0,"aa:bb:cc:dd:ee:02":819216101.0},)"
    R"("preventingSleep":false,"processID":21448,"protocolVersion":8,"queriesAnswered":12,)"
    R"("queriesFiltered":3,"startedAt":819216119.3625896,"upstreamResolver":"9.9.9.9"})";

TEST(DocumentsShortOfMemory, ReadsEndInBadAllocAndNeverInADestructor) {
  const FilterConfiguration expected = decodeFilterConfiguration(configurationText);
  const struct {
    const char* what;
    std::function<bool()> attempt;
  } reads[] = {
      // The daemon's own read of its saved file and of an apply, as it goes, without a tree.
      {"configuration, as read",
       [&] { return decodeFilterConfiguration(configurationText, FilterConfiguration::readingLimits()) == expected; }},
      // The tree decoder every other document takes.
      {"configuration, built", [&] { return decodeBuiltDocument<FilterConfiguration>(configurationText) == expected; }},
      {"status", [&] { return HelperCoding::decode<HelperStatus>(blob(statusText)).processID == 21448; }},
      {"query log request",
       [&] {
         const std::string text = R"({"limit":50,"domainContains":"example","result":"blocked","since":819000000})";
         return decodeDocument<QueryLogRequest>(text).limit == 50;
       }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.what);
    EXPECT_GT(shortAtEveryStep(read.attempt), 10);
  }
}

const std::string pageText =
    R"({"entries":[{"timestamp":819216100.5,"deviceID":"0F0E0D0C-0B0A-4908-8706-000000000001",)"
    R"("clientIP":"192.168.1.20","domain":"games.example.com","result":"blocked",)"
    R"("ruleID":"5B1F0A4C-8E2D-4F7A-9C3B-000000000001"},)"
    R"({"timestamp":819216101.5,"clientIP":"192.168.1.21","domain":"adult.example.net","result":"blocked",)"
    R"("category":"adult"}]})";

const std::string statsText =
    R"({"total":40,"topDomains":[{"key":"games.example.com","count":30},{"key":"adult.example.net","count":10}],)"
    R"("byDevice":[{"key":"0F0E0D0C-0B0A-4908-8706-000000000001","count":30}],)"
    R"("byResult":[{"key":"blocked","count":40}],"byCategory":[{"key":"adult","count":10}]})";

TEST(DocumentsShortOfMemory, WritesEndInBadAllocOrTheirOwnFailureAndNeverInADestructor) {
  const FilterConfiguration configuration = decodeFilterConfiguration(configurationText);
  const std::string written = encodeDocument(configuration);
  const HelperStatus status = HelperCoding::decode<HelperStatus>(blob(statusText));
  const HelperBlob statusBlob = HelperCoding::encode(status);
  const QueryLogPage page = HelperCoding::decode<QueryLogPage>(blob(pageText));
  const HelperBlob pageBlob = HelperCoding::encode(page);
  const QueryStats stats = HelperCoding::decode<QueryStats>(blob(statsText));
  const HelperBlob statsBlob = HelperCoding::encode(stats);
  ASSERT_EQ(page.entries.size(), 2u);
  ASSERT_EQ(stats.topDomains.size(), 2u);
  const struct {
    const char* what;
    std::function<bool()> attempt;
    bool mayDecline = false;
  } writes[] = {
      // What the daemon saves, a record at a time.
      {"configuration, in pieces",
       [&] {
         std::string text;
         encodeInPieces(configuration, [&](std::string_view piece) { text += piece; });
         return text == written;
       }},
      {"configuration, whole", [&] { return encodeDocument(configuration) == written; }},
      // A reply the daemon could not encode is empty, which the app reads as such.
      {"status reply", [&] { return HelperCoding::encode(status) == statusBlob; }, true},
      {"activity page reply", [&] { return HelperCoding::encode(page) == pageBlob; }, true},
      {"statistics reply", [&] { return HelperCoding::encode(stats) == statsBlob; }, true},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.what);
    EXPECT_GT(shortAtEveryStep(write.attempt, write.mayDecline), 10);
  }
}

}  // namespace
}  // namespace hearthwall
