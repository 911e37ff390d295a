// Archive writers and readers over files and streams; see backup_io.h.
#include "server/backup/backup_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/backup/backup_format.h"

namespace backup {

namespace {

// Volume files are written and read through a buffer of a few pieces, so
// the 4-byte fields do not each cost a system call.
constexpr size_t kBufferSize = 4 * kPieceSize;

}  // namespace

// Goes through the virtual write, so the subclass handles buffering and failure and the four bytes
// are counted in position_.
bool ArchiveWriter::writeInt32(int32_t value) {
  uint8_t bytes[4];
  storeInt32(bytes, value);
  return write(bytes, sizeof bytes);
}

bool ArchiveWriter::writeText(const std::string& text) {
  return write(text.data(), text.size());
}

FileArchiveWriter::~FileArchiveWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileArchiveWriter::create(const std::string& path) {
  // O_TRUNC empties an existing file. When the open fails, fd_ stays negative and every later
  // write and finish returns false.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  buffer_.reserve(kBufferSize);
  return fd_ >= 0;
}

bool FileArchiveWriter::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    // write may accept fewer bytes than asked, so the loop goes on from `done`. EINTR retries; any
    // other failure returns false and leaves the buffer uncleared.
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool FileArchiveWriter::write(const void* bytes, size_t length) {
  if (fd_ < 0 || failed_) return false;
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  buffer_.insert(buffer_.end(), data, data + length);
  // Bytes reach the file only once the buffer holds kBufferSize (65536) bytes, so a write can
  // succeed while its data is still in memory. A failed flush sets failed_, which makes every
  // later write fail and also finish.
  if (buffer_.size() >= kBufferSize && !flush()) failed_ = true;
  if (failed_) return false;
  // position_ also counts bytes still in the buffer, so the measure for the volume break does not
  // depend on when flushes happen.
  position_ += static_cast<int64_t>(length);
  return true;
}

bool FileArchiveWriter::finish() {
  if (fd_ < 0) return false;
  bool ok = !failed_ && flush() && ::fsync(fd_) == 0;
  // close is tried even after a failure so the descriptor is released. Setting fd_ to -1 makes
  // later calls fail and keeps the destructor from closing it again.
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  return ok;
}

bool StreamArchiveWriter::write(const void* bytes, size_t length) {
  out_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  if (!out_) return false;
  position_ += static_cast<int64_t>(length);
  return true;
}

bool StreamArchiveWriter::finish() {
  out_.flush();
  return static_cast<bool>(out_);
}

bool ArchiveReader::readInt32(int32_t& value) {
  uint8_t bytes[4];
  if (!read(bytes, sizeof bytes)) return false;
  value = loadInt32(bytes);
  return true;
}

FileArchiveReader::~FileArchiveReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileArchiveReader::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool FileArchiveReader::read(void* bytes, size_t length) {
  if (fd_ < 0) return false;
  uint8_t* out = static_cast<uint8_t*>(bytes);
  while (length > 0) {
    // Refills only when the buffer is used up. A field that spans the end of one chunk takes its
    // remaining bytes first and then the rest after the refill.
    if (next_ == buffer_.size()) {
      buffer_.resize(kBufferSize);
      ssize_t n;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      // On end or error the buffer is emptied, so next_ (0) equals its size and the next call
      // tries to read again.
      buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      next_ = 0;
      // Bytes already copied stay in the caller's buffer, but the result is false.
      if (n <= 0) return false;  // end of the volume or a read error
    }
    size_t take = std::min(length, buffer_.size() - next_);
    std::memcpy(out, buffer_.data() + next_, take);
    next_ += take;
    out += take;
    length -= take;
  }
  return true;
}

bool StreamArchiveReader::read(void* bytes, size_t length) {
  in_.read(static_cast<char*>(bytes), static_cast<std::streamsize>(length));
  // A read cut short at the end of the stream fills fewer bytes than asked, which gcount shows, so
  // it counts as failure.
  return in_.gcount() == static_cast<std::streamsize>(length);
}

}  // namespace backup
