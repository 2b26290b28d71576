/*
 * Keeps the steps in a shared State and runs them one at a time. The add functions append a step
 * or join one that waits, and an appended step goes through pump, which takes the front step out,
 * marks it under way by its serial and hands its work a Finish. Calling that Finish clears the
 * mark, tells the waiters and pumps again. The Finish holds the State weakly, so a line that is
 * gone is neither kept alive nor touched by work that ends late.
 */
#include "Hearthwall/services/RouterWorkLine.h"

#include <utility>

namespace hearthwall {

RouterWorkLine::RouterWorkLine() = default;

void RouterWorkLine::add(Work work, Done done) {
  Step step;
  step.work = std::move(work);
  if (done) step.waiters.push_back(std::move(done));
  state_->waiting.push_back(std::move(step));
  pump(state_);
}

void RouterWorkLine::addPush(Check check, PushWork work, Done done) {
  // A step under way has left the deque, so a push asked for during a running push gets a step of
  // its own and sees the newer set.
  if (Step* waiting = find(Kind::push)) {
    // The check is only ever raised: a later ifChanged must not cancel the read back an earlier
    // caller asked for.
    if (check == Check::always) waiting->check = Check::always;
    if (done) waiting->waiters.push_back(std::move(done));
    return;
  }
  Step step;
  step.kind = Kind::push;
  step.push = std::move(work);
  step.check = check;
  if (done) step.waiters.push_back(std::move(done));
  state_->waiting.push_back(std::move(step));
  pump(state_);
}

void RouterWorkLine::addSwitch(Work work, Done done) {
  if (Step* waiting = find(Kind::switchAway)) {
    if (done) waiting->waiters.push_back(std::move(done));
    return;
  }
  // The pushes waiting go behind it: they are judged after the switch, when there is no router to
  // send to.
  std::vector<Step> pushes;
  auto& line = state_->waiting;
  // The other steps keep their places: push, other, retry becomes other, retry, switch, push.
  for (auto step = line.begin(); step != line.end();) {
    if (step->kind == Kind::push) {
      pushes.push_back(std::move(*step));
      step = line.erase(step);
    } else {
      ++step;
    }
  }
  Step step;
  step.kind = Kind::switchAway;
  step.work = std::move(work);
  if (done) step.waiters.push_back(std::move(done));
  line.push_back(std::move(step));
  for (auto& push : pushes) line.push_back(std::move(push));
  pump(state_);
}

void RouterWorkLine::addRemovalRetry(Work work) {
  if (find(Kind::removalRetry)) return;
  Step step;
  step.kind = Kind::removalRetry;
  step.work = std::move(work);
  state_->waiting.push_back(std::move(step));
  pump(state_);
}

bool RouterWorkLine::isBusy() const { return state_->underWay != 0; }

std::size_t RouterWorkLine::waiting() const { return state_->waiting.size(); }

RouterWorkLine::Step* RouterWorkLine::find(Kind kind) {
  for (auto& step : state_->waiting) {
    if (step.kind == kind) return &step;
  }
  return nullptr;
}

void RouterWorkLine::pump(const std::shared_ptr<State>& state) {
  if (state->underWay != 0 || state->waiting.empty()) return;
  Step step = std::move(state->waiting.front());
  state->waiting.pop_front();
  const std::uint64_t serial = ++state->lastSerial;
  // Marked before the work is called, since the work may finish or add steps within that very
  // call.
  state->underWay = serial;
  Finish finish = [weak = std::weak_ptr<State>(state), serial, waiters = std::move(step.waiters)]() mutable {
    const auto line = weak.lock();
    // Gone, or told twice: the step has ended already.
    if (!line || line->underWay != serial) return;
    // Cleared before the waiters are told: a step added by a waiter may start at once, and the
    // pump below then finds the line busy.
    line->underWay = 0;
    for (const auto& done : waiters) {
      if (done) done();
    }
    pump(line);
  };
  if (step.kind == Kind::push) {
    step.push(step.check, std::move(finish));
  } else {
    step.work(std::move(finish));
  }
}

}  // namespace hearthwall
