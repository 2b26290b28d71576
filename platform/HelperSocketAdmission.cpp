// The control socket's admission policy: slots, waiting places shared out per user, and the bound
// on the request bodies held at once (see the header).
#include "platform/HelperSocketAdmission.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace hearthwall {

namespace {

// Every decision is made under one mutex and wakes are called only after it is let go, so a wake
// may call back into this class. Whoever is woken with true is already counted, and must not ask
// again. A slot ends through leave, or inside reserveBody when that returns queued, so a queued
// connection must not also call leave. Body bytes go back through releaseBody with the size that
// was reserved. Users whose count falls to zero are erased from the per-user maps, and this lookup
// reads them as zero without adding an entry.
std::size_t countOf(const std::map<uid_t, std::size_t>& counts, uid_t peer) {
  const auto found = counts.find(peer);
  return found == counts.end() ? std::size_t{0} : found->second;
}

}  // namespace

HelperSocketAdmission::Entry HelperSocketAdmission::enter(uid_t uid, Wake wake) {
  Wake evicted;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Entry::refused;
    // Taking a free slot passes over nobody eligible: each freed slot is offered to the waiting
    // list first, so whoever still waits beside a free slot belongs to a user at its own limit.
    if (countOf(servedByPeer_, uid) < limits_.maxConnectionsPerPeer && served_ < limits_.maxConnections) {
      ++served_;
      ++servedByPeer_[uid];
      return Entry::served;
    }
    if (waiting_.size() >= limits_.maxWaitingConnections) {
      // With all places taken, three by A and one by B, a newcomer of B or C displaces A's newest,
      // while another of A is refused. On a tie the newcomer is refused, as it is when there are
      // no places at all.
      const auto most = std::max_element(waitingByPeer_.begin(), waitingByPeer_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      // A user who already waits as often as anyone makes room for nobody.
      if (most == waitingByPeer_.end() || countOf(waitingByPeer_, uid) >= most->second) return Entry::refused;
      // Its newest: the one that has waited least.
      const auto victim = std::find_if(waiting_.rbegin(), waiting_.rend(),
                                       [&](const Waiting& w) { return w.uid == most->first; });
      evicted = std::move(victim->wake);
      if (--waitingByPeer_[victim->uid] == 0) waitingByPeer_.erase(victim->uid);
      // A reverse iterator's base is the element after it, so stepping once more yields the victim
      // itself. Its wake and uid are used before this, since erasing destroys them.
      waiting_.erase(std::next(victim).base());
    }
    waiting_.push_back(Waiting{uid, std::move(wake)});
    ++waitingByPeer_[uid];
  }
  if (evicted) evicted(false);
  return Entry::waiting;
}

void HelperSocketAdmission::leave(uid_t uid) {
  Wake admitted;
  {
    std::lock_guard lock(mutex_);
    admitted = freeSlot(uid);
  }
  if (admitted) admitted(true);
}

HelperSocketAdmission::Wake HelperSocketAdmission::freeSlot(uid_t uid) {
  // The leaver is uncounted before the search, so a waiting connection of the same user can take
  // over its slot.
  --served_;
  if (--servedByPeer_[uid] == 0) servedByPeer_.erase(uid);
  auto next = waiting_.end();
  std::size_t fewest = 0;
  for (auto w = waiting_.begin(); w != waiting_.end(); ++w) {
    const std::size_t servedOfPeer = countOf(servedByPeer_, w->uid);
    if (servedOfPeer >= limits_.maxConnectionsPerPeer) continue;
    const std::size_t held = servedOfPeer + countOf(waitingByPeer_, w->uid);
    // A user with 2 served and 3 waiting holds 5 and goes after one with 0 served and 1 waiting.
    // The strict comparison keeps the earliest arrival among equals.
    if (next == waiting_.end() || held < fewest) {
      next = w;
      fewest = held;
    }
  }
  if (next == waiting_.end()) return {};
  Wake admitted = std::move(next->wake);
  if (--waitingByPeer_[next->uid] == 0) waitingByPeer_.erase(next->uid);
  ++served_;
  ++servedByPeer_[next->uid];
  waiting_.erase(next);
  return admitted;
}

HelperSocketAdmission::Entry HelperSocketAdmission::reserveBody(uid_t uid, std::size_t size, Wake wake) {
  Wake admitted;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Entry::refused;
    // A body that fits goes at once, even past larger ones already waiting: with a bound of 100
    // and 60 held, 40 goes and 41 waits.
    if (bodyFits(size)) {
      holdBody(uid, size);
      return Entry::served;
    }
    const bool queued = bodyPlaces_ < limits_.maxConnections &&
                        countOf(bodyPlacesByPeer_, uid) < limits_.maxConnectionsPerPeer;
    bodyWaiting_.push_back(BodyWaiting{uid, size, queued, std::move(wake)});
    ++bodyUsers_[uid].waiting;
    if (!queued) return Entry::waiting;
    ++bodyPlaces_;
    ++bodyPlacesByPeer_[uid];
    // The slot passes on under the same lock that took the place, so no other call sees this
    // connection holding both or neither.
    admitted = freeSlot(uid);
  }
  if (admitted) admitted(true);
  return Entry::queued;
}

void HelperSocketAdmission::holdBody(uid_t uid, std::size_t size) {
  bodyBytes_ += size;
  BodyUser& user = bodyUsers_[uid];
  ++user.held;
  // Counting up first makes the first turn 1, which leaves 0 to mean a user who has had none.
  user.lastTurn = ++bodyTurns_;
}

void HelperSocketAdmission::forgetIfIdle(std::map<uid_t, BodyUser>::iterator user) {
  // A forgotten user who returns starts again at turn 0, ahead of users with a recorded turn.
  if (user != bodyUsers_.end() && user->second.held == 0 && user->second.waiting == 0) bodyUsers_.erase(user);
}

void HelperSocketAdmission::releaseBody(uid_t uid, std::size_t size) {
  std::vector<Wake> admitted;
  {
    std::lock_guard lock(mutex_);
    bodyBytes_ -= size;
    if (const auto user = bodyUsers_.find(uid); user != bodyUsers_.end()) {
      --user->second.held;
      forgetIfIdle(user);
    }
    // One release can make room for several bodies, and each one admitted changes both the room
    // and the turns, so the search restarts. If A last went at turn 7 and B at turn 4, B's body
    // goes first as turn 8, then A's oldest, as long as they fit.
    for (;;) {
      // The oldest body that fits of the user whose turn came longest ago: the list is in the
      // order the bodies came, and only a strictly earlier turn displaces the one found.
      auto next = bodyWaiting_.end();
      std::uint64_t turn = 0;
      for (auto w = bodyWaiting_.begin(); w != bodyWaiting_.end(); ++w) {
        if (!bodyFits(w->size)) continue;
        const std::uint64_t lastTurn = bodyUsers_[w->uid].lastTurn;
        if (next == bodyWaiting_.end() || lastTurn < turn) {
          next = w;
          turn = lastTurn;
        }
      }
      if (next == bodyWaiting_.end()) break;
      // Only a queued body took a place; one that kept its slot has none to give back.
      if (next->queued) {
        --bodyPlaces_;
        if (--bodyPlacesByPeer_[next->uid] == 0) bodyPlacesByPeer_.erase(next->uid);
      }
      --bodyUsers_[next->uid].waiting;
      holdBody(next->uid, next->size);
      admitted.push_back(std::move(next->wake));
      bodyWaiting_.erase(next);
    }
  }
  for (auto& wake : admitted) wake(true);
}

bool HelperSocketAdmission::bodiesWaiting() {
  std::lock_guard lock(mutex_);
  return !bodyWaiting_.empty();
}

void HelperSocketAdmission::stop() {
  std::list<Waiting> dismissed;
  std::list<BodyWaiting> dismissedBodies;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dismissed.swap(waiting_);
    waitingByPeer_.clear();
    dismissedBodies.swap(bodyWaiting_);
    bodyPlaces_ = 0;
    bodyPlacesByPeer_.clear();
    // Users still holding bodies keep their entries, because their connections finish and call
    // releaseBody later. The served counts stay for the same reason.
    for (auto user = bodyUsers_.begin(); user != bodyUsers_.end();) {
      user->second.waiting = 0;
      user = user->second.held == 0 ? bodyUsers_.erase(user) : std::next(user);
    }
  }
  for (auto& w : dismissed) w.wake(false);
  for (auto& w : dismissedBodies) w.wake(false);
}

}  // namespace hearthwall
