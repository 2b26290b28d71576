#pragma once
// A line in which callers take turns in the order they arrived: while one caller has its turn,
// the others wait, and they are served first come, first served. The router's block syncs queue
// in it, so two never interleave their rule changes and the set asked for last is the one the
// router ends with. Any thread may use it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hearthwall {

class TurnLine {
 public:
  // Held for the length of a turn; the next in line goes when it is dropped.
  class Turn {
   public:
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class TurnLine;
    explicit Turn(TurnLine& line) : line_(line) {}
    TurnLine& line_;
  };

  // A place in the line, taken at once.
  std::uint64_t ticket();
  // Blocks until the turn of `ticket` has come.
  Turn wait(std::uint64_t ticket);
  // ticket() then wait().
  Turn enter() { return wait(ticket()); }

 private:
  std::mutex mutex_;
  std::condition_variable next_;
  std::uint64_t issued_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace hearthwall
