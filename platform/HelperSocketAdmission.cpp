// The control socket's admission policy: slots, waiting places shared out per user, and the bound
// on the request bodies held at once (see the header).
#include "platform/HelperSocketAdmission.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace hearthwall {

namespace {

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
    if (countOf(servedByPeer_, uid) < limits_.maxConnectionsPerPeer && served_ < limits_.maxConnections) {
      ++served_;
      ++servedByPeer_[uid];
      return Entry::served;
    }
    if (waiting_.size() >= limits_.maxWaitingConnections) {
      const auto most = std::max_element(waitingByPeer_.begin(), waitingByPeer_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      // A user who already waits as often as anyone makes room for nobody.
      if (most == waitingByPeer_.end() || countOf(waitingByPeer_, uid) >= most->second) return Entry::refused;
      // Its newest: the one that has waited least.
      const auto victim = std::find_if(waiting_.rbegin(), waiting_.rend(),
                                       [&](const Waiting& w) { return w.uid == most->first; });
      evicted = std::move(victim->wake);
      if (--waitingByPeer_[victim->uid] == 0) waitingByPeer_.erase(victim->uid);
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
  --served_;
  if (--servedByPeer_[uid] == 0) servedByPeer_.erase(uid);
  auto next = waiting_.end();
  std::size_t fewest = 0;
  for (auto w = waiting_.begin(); w != waiting_.end(); ++w) {
    const std::size_t servedOfPeer = countOf(servedByPeer_, w->uid);
    if (servedOfPeer >= limits_.maxConnectionsPerPeer) continue;
    const std::size_t held = servedOfPeer + countOf(waitingByPeer_, w->uid);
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
    if (bodyFits(size)) {
      bodyBytes_ += size;
      return Entry::served;
    }
    const bool queued = bodyPlaces_ < limits_.maxConnections &&
                        countOf(bodyPlacesByPeer_, uid) < limits_.maxConnectionsPerPeer;
    bodyWaiting_.push_back(BodyWaiting{uid, size, queued, std::move(wake)});
    if (!queued) return Entry::waiting;
    ++bodyPlaces_;
    ++bodyPlacesByPeer_[uid];
    admitted = freeSlot(uid);
  }
  if (admitted) admitted(true);
  return Entry::queued;
}

void HelperSocketAdmission::releaseBody(std::size_t size) {
  std::vector<Wake> admitted;
  {
    std::lock_guard lock(mutex_);
    bodyBytes_ -= size;
    for (auto w = bodyWaiting_.begin(); w != bodyWaiting_.end();) {
      if (!bodyFits(w->size)) {
        ++w;
        continue;
      }
      bodyBytes_ += w->size;
      if (w->queued) {
        --bodyPlaces_;
        if (--bodyPlacesByPeer_[w->uid] == 0) bodyPlacesByPeer_.erase(w->uid);
      }
      admitted.push_back(std::move(w->wake));
      w = bodyWaiting_.erase(w);
    }
  }
  for (auto& wake : admitted) wake(true);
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
  }
  for (auto& w : dismissed) w.wake(false);
  for (auto& w : dismissedBodies) w.wake(false);
}

}  // namespace hearthwall
