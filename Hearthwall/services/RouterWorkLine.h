#pragma once
// The line of the router sync's work. Everything that changes the router takes its turn here:
// first come first served, one step at a time, and nothing is cut short. A step ends when its work
// says so, whatever the work met; the line then tells those waiting for that step and starts the
// next. What a failure means (a retry, a text shown) is the step's own business: the line only
// moves on.
//
// Three rules keep the line short and its order sound:
// - a push asked for while one waits joins that one: a push is judged when its turn comes, with
//   the set and the router of then, so one is enough; it reads the router back if either asked;
// - a switch away from the router (to DNS-only) asked for while one waits joins it, and otherwise
//   goes ahead of the pushes waiting, so none of them reaches a router being left;
// - a retry of the owed removals waits in line at most once.
//
// Main thread only. A step whose line is gone by the time its work ends tells nobody.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace hearthwall {

class RouterWorkLine {
 public:
  using Done = std::function<void()>;
  // Given to a step's work: call it once, when the work has ended.
  using Finish = std::function<void()>;
  using Work = std::function<void(Finish)>;

  // How a push treats a set equal to the one the router last accepted.
  enum class Check {
    // Sends nothing: a save that left the set as it was.
    ifChanged,
    // Reads the router's rules back and puts right what differs (a rule disabled, deleted or
    // narrowed there by hand): one read when they match.
    always,
  };
  using PushWork = std::function<void(Check, Finish)>;

  RouterWorkLine();
  RouterWorkLine(const RouterWorkLine&) = delete;
  RouterWorkLine& operator=(const RouterWorkLine&) = delete;

  // A step at the end of the line; `done` is told once it has ended.
  void add(Work work, Done done = {});
  // A push, joining the one that waits if there is one (its work is then not used).
  void addPush(Check check, PushWork work, Done done = {});
  // The switch away from the router, joining the one that waits, else ahead of waiting pushes.
  void addSwitch(Work work, Done done = {});
  // A retry of the owed removals, unless one waits already.
  void addRemovalRetry(Work work);

  // Whether a step is under way.
  bool isBusy() const;
  // How many steps wait behind it.
  std::size_t waiting() const;

 private:
  enum class Kind { other, push, switchAway, removalRetry };
  struct Step {
    Kind kind = Kind::other;
    Work work;
    PushWork push;
    Check check = Check::ifChanged;
    std::vector<Done> waiters;
  };
  struct State {
    std::deque<Step> waiting;
    // The step under way (its serial), or none (0).
    std::uint64_t underWay = 0;
    std::uint64_t lastSerial = 0;
  };

  Step* find(Kind kind);
  // Starts the first step waiting, unless one is under way.
  static void pump(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace hearthwall
