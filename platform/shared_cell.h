// Storage of a synchronisation object's state: inside the object itself
// when it has no name, or in named shared memory when processes share it.
#pragma once

#include <functional>
#include <new>

#include "platform/shared_memory.h"

namespace platform {

// Holds one Cell (a standard-layout struct of atomics that is valid when
// zero-filled). Unnamed: the cell is a member, so its storage lives as long
// as the owning object. Named: it lives in a SharedRegion whose role is
// `role`. Not copyable (the cell's address is handed to waiting threads).
template <class Cell>
class SharedCell {
 public:
  SharedCell() = default;
  SharedCell(const SharedCell&) = delete;
  SharedCell& operator=(const SharedCell&) = delete;

  // Opens the cell. A cell that nobody else uses (every unnamed one, and a
  // named one whose other users have all gone) starts zero-filled and is
  // given to `initialize` before anyone else can see it. False on failure.
  bool open(const char* name, const char* role, const std::function<void(Cell&)>& initialize) {
    close();
    if (name == nullptr) {
      new (&local_) Cell();
      initialize(local_);
      cell_ = &local_;
      return true;
    }
    auto setUp = [&initialize](void* memory) {
      initialize(*static_cast<Cell*>(memory));
      return true;
    };
    if (region_.open(name, sizeof(Cell), role, setUp) == SharedRegion::Opened::Failed)
      return false;
    cell_ = static_cast<Cell*>(region_.address());
    return true;
  }

  void close() {
    cell_ = nullptr;
    if (region_.isOpen()) region_.close();
  }

  // Null when not open.
  Cell* get() const { return cell_; }

 private:
  Cell local_{};
  Cell* cell_ = nullptr;
  SharedRegion region_;
};

}  // namespace platform
