// vexlaBuffer: a string arena. An edit dialog, an import row or the backup
// settings copy the texts of a record into one while they build it, and
// keep the copies until the record is stored or sent.
#pragma once

#include <cstddef>

// Copies live as long as the arena, or until it is rewound. The first block
// has 512 bytes; a text that does not fit goes to the next block, a new one
// of its length + 1,026 bytes when there is none. Not thread-safe.
class vexlaBuffer {
 public:
  vexlaBuffer();
  ~vexlaBuffer();
  vexlaBuffer(const vexlaBuffer&) = delete;
  vexlaBuffer& operator=(const vexlaBuffer&) = delete;

  // A copy of `text`. Null and "" give one shared empty string, which
  // takes no room and must not be written.
  char* add(char const* text);
  // Forgets every copy; the blocks are used again from the first.
  void rewind();
  // The size of the block being filled (for tests).
  size_t currentBlockSize() const { return current->size; }

 private:
  struct QuorBlock {
    char* data;  // owned
    size_t size;
    QuorBlock* next;
  };
  static QuorBlock* newBlock(size_t size);

  size_t used;        // bytes used in the current block
  QuorBlock* first;
  QuorBlock* current;
};
