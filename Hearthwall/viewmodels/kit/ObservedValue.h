#pragma once
// The thin QObject side of the services' observable values: an ObservedValue emits changed()
// whenever its Observable tells of a real change, so view models and widgets connect to it like
// to any Qt signal; follow() ties a reaction to a QObject's lifetime. Main thread only, like the
// values themselves. The service that owns the value must outlive its adapters (the app's
// services live for the whole run); the subscription ends when the adapter is destroyed.
#include <utility>

#include <QObject>

#include "Hearthwall/services/Observable.h"

namespace hearthwall {

// The signal half, shared by every value type (moc cannot take a template).
class ValueSignal : public QObject {
  Q_OBJECT

 public:
  explicit ValueSignal(QObject* parent = nullptr);
  ~ValueSignal() override;

 signals:
  // The value changed; read it from the adapter.
  void changed();

 protected:
  void hold(Observation observation) { observation_ = std::move(observation); }

 private:
  Observation observation_;
};

template <class T>
class ObservedValue final : public ValueSignal {
 public:
  explicit ObservedValue(const Observable<T>& source, QObject* parent = nullptr)
      : ValueSignal(parent), source_(source) {
    hold(source.observe([this](const T&) { emit changed(); }));
  }

  const T& value() const { return source_.get(); }

 private:
  const Observable<T>& source_;
};

// Calls `react` with every new value of `source` (never the initial one) until `context` is
// destroyed; the adapter is a child of `context`.
template <class T, class Reaction>
ObservedValue<T>* follow(const Observable<T>& source, QObject* context, Reaction react) {
  auto* adapter = new ObservedValue<T>(source, context);
  QObject::connect(adapter, &ValueSignal::changed, context,
                   [adapter, react = std::move(react)] { react(adapter->value()); });
  return adapter;
}

}  // namespace hearthwall
