#pragma once
// What every stored record of the household model shares: its unique identifier and its place in
// a ModelContext (which store it belongs to, where it stands in insertion order, whether it was
// deleted). Records are held by std::shared_ptr; the context that holds a record keeps it alive
// and owns its relationship links. Main thread only, like the context.
#include <cstdint>

#include "base/UUID.h"

namespace hearthwall {

class ModelContext;

class Record {
 public:
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Unique among the records of one type; fixed for the record's life.
  const UUID& id() const noexcept { return id_; }
  // Whether a context holds the record (inserted and not deleted since).
  bool isInserted() const noexcept { return context_ != nullptr; }
  // Whether the record was deleted from its context (and, once saved, from the store).
  bool isDeleted() const noexcept { return deleted_; }

 protected:
  explicit Record(UUID id) : id_(id) {}
  ~Record() = default;

 private:
  friend class ModelContext;
  UUID id_;
  ModelContext* context_ = nullptr;
  // Insertion order in the store, shared by all types; 0 until inserted.
  std::int64_t position_ = 0;
  bool deleted_ = false;
};

}  // namespace hearthwall
