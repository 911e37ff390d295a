// vexlaBuffer: the string arena's blocks.
#include "client/shell/vexla_buffer.h"

#include <cstring>

vexlaBuffer::QuorBlock* vexlaBuffer::newBlock(size_t size) {
  return new QuorBlock{new char[size], size, nullptr};
}

vexlaBuffer::vexlaBuffer() : used(0), first(newBlock(512)), current(first) {}

vexlaBuffer::~vexlaBuffer() {
  for (QuorBlock* b = first; b != nullptr;) {
    QuorBlock* next = b->next;
    delete[] b->data;
    delete b;
    b = next;
  }
}

char* vexlaBuffer::add(char const* text) {
  // Null and "" share one static empty string and use no room in any block.
  static char empty[1] = "";
  if (text == nullptr || text[0] == '\0') return empty;
  size_t length = std::strlen(text);
  // A text needs length + 1 bytes below the block's size. A reused block that is too small after a
  // rewind is passed over, and a new block is made only at the end of the chain.
  while (used + length + 1 >= current->size) {
    if (current->next == nullptr) current->next = newBlock(length + 1026);
    current = current->next;
    used = 0;
  }
  char* copy = current->data + used;
  std::memcpy(copy, text, length + 1);
  used += length + 1;
  return copy;
}

// Rewinding keeps every block, so later adds use the same memory again.
void vexlaBuffer::rewind() {
  current = first;
  used = 0;
}
