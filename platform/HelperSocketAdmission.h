#pragma once
// The control socket's admission policy, apart from any socket: which connections are served at
// once (slots in all and of each user), which wait for a slot and which give their waiting place
// up, and the bound on the request bodies the served connections hold at once, with the places of
// the connections waiting for it (in all and of each user: the slots' numbers) and the order the
// users' waiting bodies take turns in. The server's
// connections ask from their own strands, so every call may come from any thread; a wake is called
// with no lock held, on the thread whose call let the waiting connection go on (or sent it away).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>

namespace hearthwall {

class HelperSocketAdmission {
 public:
  // As HelperSocketOptions sets them.
  struct Limits {
    // Connections served at once, and of them of one user.
    std::size_t maxConnections;
    std::size_t maxConnectionsPerPeer;
    // Connections waiting for a slot, of all users.
    std::size_t maxWaitingConnections;
    // Bytes of request bodies the served connections hold at once.
    std::size_t maxBodyBytes;
  };

  // Where a connection of a known peer goes: served now, waiting, or turned away; `queued`: waiting
  // for its body in a place of the body queue, its slot given up.
  enum class Entry { served, waiting, queued, refused };
  // Wakes a waiting connection: true when it is served now, false when it must go.
  using Wake = std::function<void(bool served)>;

  explicit HelperSocketAdmission(Limits limits) : limits_(limits) {}

  // A connection of `uid` asks to be served. With its user's slots or all slots taken it waits
  // (`wake` tells it later); with every waiting place taken too, one of the user holding the most
  // places gives its place up, unless that user is this one: no user can keep another waiting.
  Entry enter(uid_t uid, Wake wake);

  // A served connection of `uid` ended: a waiting connection whose user has a slot free now is
  // served, of the user holding the fewest connections (the longest waiting of them): a user with
  // many connections waiting goes after one with few.
  void leave(uid_t uid);

  // A served connection of `uid` asks to hold a body of `size` bytes: served when it may read it
  // now; otherwise it waits, and `wake` tells it later (false: the server stopped). A body over the
  // whole bound fits only when no other is held. Waiting bodies go by user in turn, not in the
  // order they came: the next to go is the oldest of the user whose body went least recently (a
  // user who has had none goes first), so one user's many requests, or a slow one of theirs, put
  // each other user behind one of them, not behind all.
  // While it waits it gives its slot up for a place in the body queue (`queued`), so connections
  // waiting for a large body keep no one's small request out; told it may read, it goes on without
  // a slot (what it holds is counted by the bound). The places are as many as the slots, in all and
  // of each user, so waiting bodies stay as bounded as served connections and one user's flood
  // takes no more of them than of the slots. With no place for it, it waits keeping its slot
  // (`waiting`): a user's overflow holds only that user's own slots.
  Entry reserveBody(uid_t uid, std::size_t size, Wake wake);

  // A connection of `uid` that held a body of `size` bytes ended: the waiting bodies that fit now
  // go on, by user in turn.
  void releaseBody(uid_t uid, std::size_t size);

  // Whether some body waits for room: a connection holding room while its peer sends nothing
  // then keeps someone out.
  bool bodiesWaiting();

  // The server stops: every waiting connection goes, and every later one is refused.
  void stop();

 private:
  struct Waiting {
    uid_t uid;
    Wake wake;
  };
  struct BodyWaiting {
    uid_t uid;
    std::size_t size;
    // Whether it gave its slot up for a place.
    bool queued;
    Wake wake;
  };

  // A user's part in the body bound: the bodies it holds and waits for, and when one of its bodies
  // last went (0: never), which decides whose waiting body goes next. Kept while it holds or waits.
  struct BodyUser {
    std::size_t held = 0;
    std::size_t waiting = 0;
    std::uint64_t lastTurn = 0;
  };

  // Called with mutex_ held. A served connection of `uid` gives its slot up: the wake of the
  // waiting connection served in its stead, if any, to call once the lock is let go.
  Wake freeSlot(uid_t uid);
  // Called with mutex_ held. `uid` holds a body of `size` bytes from now on.
  void holdBody(uid_t uid, std::size_t size);
  // Called with mutex_ held. Forgets a user that neither holds nor waits for a body.
  void forgetIfIdle(std::map<uid_t, BodyUser>::iterator user);
  // Whether a body of `size` bytes may be held now.
  bool bodyFits(std::size_t size) const { return bodyBytes_ == 0 || bodyBytes_ + size <= limits_.maxBodyBytes; }

  const Limits limits_;
  std::mutex mutex_;
  bool stopped_ = false;
  // Served connections, in all and by user.
  std::size_t served_ = 0;
  std::map<uid_t, std::size_t> servedByPeer_;
  // Waiting connections in the order they came, and their number by user.
  std::list<Waiting> waiting_;
  std::map<uid_t, std::size_t> waitingByPeer_;
  // Bytes of bodies the served connections hold, and those waiting to read theirs, in order, with
  // the places of the body queue they hold, in all and by user.
  std::size_t bodyBytes_ = 0;
  std::list<BodyWaiting> bodyWaiting_;
  std::size_t bodyPlaces_ = 0;
  std::map<uid_t, std::size_t> bodyPlacesByPeer_;
  std::map<uid_t, BodyUser> bodyUsers_;
  // Counts the bodies that went, to order the users' turns.
  std::uint64_t bodyTurns_ = 0;
};

}  // namespace hearthwall
