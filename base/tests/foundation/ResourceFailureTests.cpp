#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "base/ResourceFailure.h"

namespace hearthwall {
namespace {

// asio's own system category as Debian's asio is built: its codes are errno values, and it names
// no portable condition for them.
class AsioSystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "asio.system"; }
  std::string message(int value) const override { return std::generic_category().message(value); }
};

// Another library's system category: its codes are errno values, and it names the portable
// condition each stands for.
class LibrarySystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "library.system"; }
  std::string message(int value) const override { return std::generic_category().message(value); }
  std::error_condition default_error_condition(int value) const noexcept override {
    return {value, std::generic_category()};
  }
};

// A category whose codes are not errno values at all.
class OtherCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "other"; }
  std::string message(int) const override { return "other"; }
};

TEST(ResourceFailureTest, ShortagesAreToldFromFaultsInAnyCategory) {
  static const AsioSystemCategory asio;
  static const LibrarySystemCategory library;
  static const OtherCategory other;
  const std::string memory = "there wasn't enough memory";
  const std::string task = "there wasn't enough memory to start a task";
  const std::string files = "too many files were open";
  struct Case {
    std::error_code code;
    std::optional<std::string> expected;
  };
  for (const auto& [code, expected] : {
           Case{{ENOMEM, std::system_category()}, memory},
           Case{{ENOBUFS, std::generic_category()}, memory},
           Case{{EAGAIN, std::system_category()}, task},
           Case{{EMFILE, std::system_category()}, files},
           Case{{ENFILE, std::generic_category()}, files},
           // asio's "thread: Resource temporarily unavailable" when a thread can't be made.
           Case{{EAGAIN, asio}, task},
           Case{{ENOBUFS, asio}, memory},
           Case{{ECONNRESET, asio}, std::nullopt},
           Case{{EAGAIN, library}, task},
           Case{{ENOMEM, library}, memory},
           Case{{ENOENT, std::system_category()}, std::nullopt},
           Case{{EACCES, library}, std::nullopt},
           Case{{ENOMEM, other}, std::nullopt},
       }) {
    SCOPED_TRACE(code.category().name() + std::string(" ") + std::to_string(code.value()));
    EXPECT_EQ(resourceShortage(std::system_error(code, "thread")), expected);
    EXPECT_EQ(describeFailure(std::make_exception_ptr(std::system_error(code, "thread"))),
              expected.value_or(std::system_error(code, "thread").what()));
  }
  EXPECT_EQ(resourceShortage(std::bad_alloc()), memory);
  EXPECT_EQ(resourceShortage(std::runtime_error("not a shortage")), std::nullopt);
  EXPECT_EQ(describeFailure(std::exception_ptr()), "an unknown error");
  EXPECT_EQ(describeFailure(std::make_exception_ptr(42)), "an unknown error");
}

}  // namespace
}  // namespace hearthwall
