// Named shared memory that behaves like a mapping of the paging file: all
// processes of the user that open the same name see the same bytes, and the
// first opener after every user has gone (closed, crashed or killed) gets
// fresh zero-filled memory, never what a dead process left.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Contract: open() once, close() once; address() is valid in between. An
// open region holds one file descriptor and one mapping; the destructor
// leaves them to close() or to the end of the process (threads that are
// never joined may still use the memory while static destructors run).
class SharedRegion {
 public:
  enum class Opened {
    Failed,    // nothing is open
    Fresh,     // this process is the only user: the memory is all zero
    Existing,  // other users have it: the memory is theirs as it stands
  };

  SharedRegion() = default;
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  // Sets up the memory of a fresh region before any other process can see
  // it; false fails the open.
  using Initializer = std::function<bool(void* memory)>;

  // Opens the region `name` of `size` bytes (size > 0) and maps it all,
  // read-write. An existing region smaller than `size` fails. `role` names
  // the kind of object that lives in it (see object_names.h), so that a
  // semaphore and a mapping of the same name stay apart. A fresh region is
  // zero-filled and then given to `initialize` (when set). With `mayCreate`
  // false a region nobody has open fails instead of being made.
  Opened open(const char* name, size_t size, const char* role = "memory",
              const Initializer& initialize = nullptr, bool mayCreate = true);
  // Unmaps and closes; the last user removes the region's files.
  void close();

  bool isOpen() const { return address_ != nullptr; }
  void* address() const { return address_; }
  size_t size() const { return size_; }

 private:
  void* address_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;  // holds a shared flock while open: "I am a user"
  std::string fileName_;
  std::string guardName_;
};

}  // namespace platform
