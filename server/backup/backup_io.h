// Where an archive's bytes go to and come from: a volume file on disk or a
// stream the caller holds open.
//
// Writers count what they wrote (the position the volume break is measured
// by); readers read exactly what is asked or report failure, so a short
// archive is always noticed. Neither throws on its own, but a caller's
// stream may have been told to throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace backup {

class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  // Appends `length` bytes; false when they could not be written.
  virtual bool write(const void* bytes, size_t length) = 0;
  // Writes out what is buffered and, for a file, makes it durable and closes
  // it. False when any of that failed. Nothing may be written afterwards.
  virtual bool finish() = 0;
  // Bytes written so far.
  int64_t position() const { return position_; }

  bool writeInt32(int32_t value);
  bool writeText(const std::string& text);  // the bytes, no terminator

 protected:
  int64_t position_ = 0;
};

// A volume file, created anew (replacing a file of that name).
class FileArchiveWriter : public ArchiveWriter {
 public:
  FileArchiveWriter() = default;
  ~FileArchiveWriter() override;  // closes without syncing when not finished
  FileArchiveWriter(const FileArchiveWriter&) = delete;
  FileArchiveWriter& operator=(const FileArchiveWriter&) = delete;

  // Creates the file; false when it cannot be created.
  bool create(const std::string& path);
  bool write(const void* bytes, size_t length) override;
  bool finish() override;

 private:
  bool flush();

  int fd_ = -1;
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
};

class StreamArchiveWriter : public ArchiveWriter {
 public:
  explicit StreamArchiveWriter(std::ostream& out) : out_(out) {}
  bool write(const void* bytes, size_t length) override;
  bool finish() override;

 private:
  std::ostream& out_;
};

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // Reads exactly `length` bytes; false when the archive ends first or
  // cannot be read.
  virtual bool read(void* bytes, size_t length) = 0;

  bool readInt32(int32_t& value);
};

// A volume file, read from its start.
class FileArchiveReader : public ArchiveReader {
 public:
  FileArchiveReader() = default;
  ~FileArchiveReader() override;
  FileArchiveReader(const FileArchiveReader&) = delete;
  FileArchiveReader& operator=(const FileArchiveReader&) = delete;

  // Opens the file; false when it cannot be opened.
  bool open(const std::string& path);
  bool read(void* bytes, size_t length) override;

 private:
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;  // first unread byte of buffer_
};

class StreamArchiveReader : public ArchiveReader {
 public:
  explicit StreamArchiveReader(std::istream& in) : in_(in) {}
  bool read(void* bytes, size_t length) override;

 private:
  std::istream& in_;
};

}  // namespace backup
