#pragma once
// A datagram socket tests script: it records what is sent, fails sends as told, hands out queued
// datagrams, and moves a FakeClock by the time a wait asks for when nothing is queued, so time-outs
// pass without sleeping. Owned by one test thread.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/DatagramSocket.h"
#include "testing/FakeClock.h"

namespace hearthwall {

class FakeDatagramSocket final : public DatagramSocket {
 public:
  struct Sent {
    std::vector<std::uint8_t> bytes;
    std::uint32_t address = 0;  // network order
    std::uint16_t port = 0;
    std::uint32_t multicastInterface = 0;  // network order; 0 when none was set
  };

  explicit FakeDatagramSocket(FakeClock& clock) : clock_(clock) {}

  // Decides each send's result (0 or an errno); may queue replies. Default: every send succeeds.
  std::function<int(const Sent&)> onSend;
  std::vector<Sent> sent;
  std::deque<Datagram> incoming;
  // Milliseconds each wait asked for.
  std::vector<int> waits;

  int sendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port) override {
    sent.push_back({{bytes.begin(), bytes.end()}, address, port, multicastInterface_});
    return onSend ? onSend(sent.back()) : 0;
  }
  std::optional<Datagram> receive() override {
    if (incoming.empty()) return std::nullopt;
    Datagram next = std::move(incoming.front());
    incoming.pop_front();
    return next;
  }
  bool waitReadable(int milliseconds) override {
    waits.push_back(milliseconds);
    if (!incoming.empty()) return true;
    clock_.advance(milliseconds / 1000.0);
    return false;
  }
  int setMulticastInterface(std::uint32_t address) override {
    multicastInterface_ = address;
    return 0;
  }

  // A socket that forwards to this one, for code that takes ownership of the socket it opens:
  // the test keeps the fake and reads what happened after the code has dropped its handle.
  std::unique_ptr<DatagramSocket> borrow() {
    struct Borrowed final : DatagramSocket {
      explicit Borrowed(FakeDatagramSocket& owner) : owner(owner) {}
      int sendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port) override {
        return owner.sendTo(bytes, address, port);
      }
      std::optional<Datagram> receive() override { return owner.receive(); }
      bool waitReadable(int milliseconds) override { return owner.waitReadable(milliseconds); }
      int setMulticastInterface(std::uint32_t address) override { return owner.setMulticastInterface(address); }
      FakeDatagramSocket& owner;
    };
    return std::make_unique<Borrowed>(*this);
  }

 private:
  FakeClock& clock_;
  std::uint32_t multicastInterface_ = 0;
};

}  // namespace hearthwall
