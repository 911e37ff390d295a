// TBackupFile: settings, error reporting and the archive writer (backup).
// The reader (restore and title) is in backup_restore.cpp.
#include "server/backup/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "server/backup/backup_block.h"
#include "server/backup/backup_file_list.h"
#include "server/backup/backup_format.h"
#include "server/backup/backup_io.h"
#include "server/backup/dos_time.h"
#include "server/backup/file_attributes.h"

using namespace backup;

namespace {

// Sets a flag for the lifetime of a scope (the busy flag of a run).
class FlagScope {
 public:
  // Paired with the destructor, busy_ reads true for exactly the life of runBackup, and is cleared
  // even when a stream throws out of it.
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// A temporary file removed when the scope ends.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) (void)::unlink(path.c_str());
  }
};

// Writes `text` into a new file "FIDxxxxxx" in the system's temporary
// folder; returns its path, or "" when it cannot be saved.
std::string saveFileIdList(const std::string& text) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return "";
  std::string path = (folder / "FIDXXXXXX").string();
  // mkstemp replaces the trailing XXXXXX in the path's own buffer with a unique name and creates
  // the file, so the returned path is the file written.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of 0 bytes counts as failure, so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

// Reads exactly `length` bytes; false at a read error or when the file
// ended early (it shrank while being archived).
bool readFully(int fd, uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::read(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended before `length` bytes, which fails the file rather
    // than padding it.
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* backupErrorText(int32_t code) {
  switch (code) {
    case beCannotReadFile: return "Cannot read file";
    case beOverwriteFailed: return "Overwriting file failed";
    case beCannotReadArchive: return "Cannot read archive";
    case beCannotWriteArchive: return "Cannot write to archive";
    case beInvalidArchive: return "Invalid archive type";
    case beCompressionError: return "Compression error";
    case beCannotSaveFileIds: return "Cannot create temporary file to save the file IDs";
    default: return "";
  }
}

TBackupFile::TBackupFile() : piece_(kPieceSize), block_(kPieceSize) {}

TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode mode) {
  backupMode_ = mode;
  if (mode == bmIncremental) SetArchiveFlag = true;
}

int32_t TBackupFile::CompressionRate() const {
  if (totalSize_ == 0) return 0;
  // Example: totalSize_ 1,000 and 250 archive bytes give 100 - 25 = 75; an archive larger than its
  // input gives a negative rate.
  return 100 - static_cast<int32_t>(std::lround(100.0 * archiveBytesWritten_ / totalSize_));
}

void TBackupFile::MessageError(int32_t code) {
  std::string text = backupErrorText(code);
  if (OnError) {
    OnError(*this, code, text);
  } else {
    std::cerr << "Backup archive: " << text << " (" << code << ")\n";
  }
}

void TBackupFile::fail(int32_t code) {
  if (errorCode_ == 0) errorCode_ = code;  // the first cause is the one told
  running_ = false;
}

void TBackupFile::progress(const std::string& fileName, int percent) {
  if (!OnProgress) return;
  bool proceed = true;
  OnProgress(*this, fileName, percent, proceed);
  // Only running_ is cleared: the run ends with no error code, so it returns false without raising
  // OnError.
  if (!proceed) running_ = false;
}

int TBackupFile::percentDone() const {
  // A total of 0 (only empty files, or a header that says so) is all done.
  if (totalSize_ == 0) return 100;
  long percent = std::lround(100.0 * bytesDone_ / totalSize_);
  // bytesDone_ can pass totalSize_ because each file's size is read again when it is opened, hence
  // the clamp; 500 of 2,000 bytes gives 25.
  return static_cast<int>(std::clamp(percent, 0L, 100L));
}

int TBackupFile::zlibLevel() const {
  switch (CompressionLevel) {
    case clNone: return 0;
    case clDefault: return Z_DEFAULT_COMPRESSION;
    case clMax: return 9;
    case clFastest: break;
  }
  return 1;
}

bool TBackupFile::Backup(const std::vector<std::string>& files, const std::string& archiveName) {
  return runBackup(files, archiveName, nullptr);
}

bool TBackupFile::BackupToStream(const std::vector<std::string>& files, std::ostream& out) {
  try {
    return runBackup(files, "", &out);
  } catch (const std::exception&) {
    // Dropped without finish(); the error is recorded only if none was, and OnError is not raised
    // from here.
    writer_.reset();
    fail(beCannotWriteArchive);
    return false;
  }
}

bool TBackupFile::runBackup(const std::vector<std::string>& files, const std::string& archiveName,
                            std::ostream* stream) {
  errorCode_ = 0;
  FlagScope busy(busy_);
  // An empty archiveName_ marks a stream: volumeFull() then never reports a full volume, so no
  // further volumes are made.
  archiveName_ = stream ? "" : archiveName;
  std::vector<std::string> list = expandFileList(files, archiveName_, backupMode_ == bmIncremental);
  filesListed_ = static_cast<int32_t>(list.size());

  running_ = true;
  progress("", 0);
  totalSize_ = 0;
  filesDone_ = 0;
  std::string fileIds;
  for (const std::string& path : list) {
    struct stat info {};
    // A file that cannot be stat'd adds nothing to the total but stays in the list and in
    // filesListed_; archiveFile skips it if still missing.
    if (::stat(path.c_str(), &info) != 0) continue;
    totalSize_ += static_cast<uint32_t>(info.st_size);  // sizes are 32-bit in the format
    if (SaveFileID) {
      int32_t age = static_cast<int32_t>(dosDateTimeFromTime(info.st_mtim.tv_sec));
      // One line per file, "path<TAB>age=size" ended by CR LF, age being the modification time as
      // a DOS date-time.
      fileIds += path + "\t" + std::to_string(age) + "=" + std::to_string(info.st_size) + "\r\n";
    }
  }

  TemporaryFile fileIdList;
  if (SaveFileID && running_) {
    fileIdList.path = saveFileIdList(fileIds);
    if (fileIdList.path.empty()) {
      fail(beCannotSaveFileIds);
    } else {
      // Put first so the loop below recognises it by index 0; its length joins the total, but
      // filesListed_ does not count it.
      list.insert(list.begin(), fileIdList.path);
      totalSize_ += static_cast<uint32_t>(fileIds.size());
    }
  }

  if (running_) {
    if (stream) {
      writer_ = std::make_unique<StreamArchiveWriter>(*stream);
    } else {
      auto file = std::make_unique<FileArchiveWriter>();
      if (file->create(archiveName)) writer_ = std::move(file);
    }
    // Header order: title length, title, total size, file count; a title over kMaxTextLength is
    // refused before anything is written, as is a null writer from a failed create.
    bool headerWritten = writer_ && BackupTitle.size() <= kMaxTextLength &&
                         writer_->writeInt32(static_cast<int32_t>(BackupTitle.size())) &&
                         writer_->writeText(BackupTitle) &&
                         writer_->writeInt32(static_cast<int32_t>(totalSize_)) &&
                         writer_->writeInt32(filesListed_);
    if (!headerWritten) fail(beCannotWriteArchive);
  }

  bytesDone_ = 0;
  archiveBytesWritten_ = 0;
  volume_ = 1;
  for (size_t i = 0; i < list.size() && running_; i++) {
    bool isFileIdList = !fileIdList.path.empty() && i == 0;
    archiveFile(list[i], isFileIdList ? std::string(kFileListName) : trimBlanks(list[i]),
                isFileIdList);
  }

  bool ok = false;
  if (running_) {
    // Written only by a run nobody stopped, so a stopped or failed archive lacks its end marker
    // and the result is false.
    ok = writer_->writeInt32(0);  // the archive's end
    if (!ok) fail(beCannotWriteArchive);
  }
  if (writer_) {
    // finish() still closes the writer of a failed run, but its failure is reported only when the
    // run had otherwise succeeded.
    if (!writer_->finish() && ok) {
      ok = false;
      fail(beCannotWriteArchive);
    }
    writer_.reset();
  }
  progress("", 100);
  if (errorCode_ != 0) MessageError(errorCode_);
  return ok;
}

void TBackupFile::archiveFile(const std::string& path, const std::string& storedName,
                              bool isFileIdList) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;  // gone since it was listed
  currentFile_ = path;
  // Each entry starts with its name's length and text; an empty or overlong name fails the whole
  // run, not just this file.
  if (storedName.empty() || storedName.size() > kMaxTextLength ||
      !writer_->writeInt32(static_cast<int32_t>(storedName.size())) ||
      !writer_->writeText(storedName)) {
    fail(beCannotWriteArchive);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Sizes come from the open descriptor, so the data written follows the file as it is now, not as
  // it was listed.
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    fail(beCannotReadFile);
    return;
  }
  int64_t remaining = info.st_size;
  if (writer_->writeInt32(static_cast<int32_t>(dosDateTimeFromTime(info.st_mtim.tv_sec)))) {
    // One pass per volume the file's data spreads over; an empty file still
    // gets its data mark and data end.
    do {
      writeDataPass(fd, remaining);
    } while (running_ && remaining > 0);
  } else {
    fail(beCannotWriteArchive);
  }
  ::close(fd);

  // Any error also stops the run, so a set errorCode_ here means this file was the one that
  // failed.
  bool complete = remaining == 0 && errorCode_ == 0;
  if (complete && !isFileIdList) {
    filesDone_++;
    if (SetArchiveFlag) clearArchiveAttribute(path);
  }
}

void TBackupFile::writeDataPass(int fd, int64_t& remaining) {
  if (!writer_->write(kDataMark, sizeof kDataMark)) {
    fail(beCannotWriteArchive);
    return;
  }
  archiveBytesWritten_ += sizeof kDataMark;
  // volumeFull() is checked before each block, so a pass can end right after its data mark when
  // the volume is already full.
  while (remaining > 0 && running_ && !volumeFull()) {
    // Pieces are at most kPieceSize bytes: a 40,000-byte file with 16,384-byte pieces becomes
    // 16,384, 16,384 and 7,232.
    size_t length = static_cast<size_t>(std::min<int64_t>(remaining, kPieceSize));
    if (!readFully(fd, piece_.data(), length)) {
      fail(beCannotReadFile);
      break;
    }
    remaining -= static_cast<int64_t>(length);
    bytesDone_ += static_cast<uint32_t>(length);

    int32_t count = packPiece(zlibLevel(), piece_.data(), length, block_.data());
    if (count == 0) {
      fail(beCompressionError);
      break;
    }
    // A negative count is written as it is, marking the block raw, followed by the uncompressed
    // piece of -count bytes.
    const uint8_t* data = count > 0 ? block_.data() : piece_.data();
    size_t size = count > 0 ? static_cast<size_t>(count) : length;
    if (!writer_->writeInt32(count) || !writer_->write(data, size)) {
      fail(beCannotWriteArchive);
      break;
    }
    // The 4 is the block's count field; names, dates and data ends are not counted in
    // archiveBytesWritten_.
    archiveBytesWritten_ += static_cast<uint32_t>(size + 4);
    progress(currentFile_, percentDone());
  }
  if (!writer_->writeInt32(0)) {  // the file's data end (in this volume)
    fail(beCannotWriteArchive);
    return;
  }
  // Only a successful volume break lets archiveFile's loop run another pass, which starts with a
  // new data mark in the next volume.
  if (remaining > 0 && running_) breakVolume();
}

bool TBackupFile::volumeFull() const {
  if (archiveName_.empty() || MaxSize == 0) return false;
  return writer_->position() >= static_cast<int64_t>(MaxSize) - kVolumeMargin;
}

void TBackupFile::breakVolume() {
  if (volume_ >= kMaxVolume) {
    fail(beCannotWriteArchive);
    return;
  }
  volume_++;
  // The current volume ends with a record naming the next one, written with a length like a stored
  // file name.
  std::string record = nextDiskName(volume_);
  if (!writer_->writeInt32(static_cast<int32_t>(record.size())) || !writer_->writeText(record)) {
    fail(beCannotWriteArchive);
    return;
  }
  // From here every failed or declined path leaves writer_ null and also clears running_, so
  // neither archiveFile nor runBackup touches the missing writer.
  bool closed = writer_->finish();
  writer_.reset();
  if (!closed) {
    fail(beCannotWriteArchive);
    return;
  }

  bool proceed = true;
  if (OnNeedDisk) {
    OnNeedDisk(*this, volume_, proceed);
  } else if (static_cast<int64_t>(MaxSize) - kVolumeMargin <= static_cast<int64_t>(sizeof kDataMark)) {
    // Nobody to ask, and no volume could ever take a block after its data
    // mark: going on would only make empty volumes.
    fail(beCannotWriteArchive);
    return;
  }
  // A handler that declines ends the run with no error code, so Backup returns false without
  // OnError.
  if (!proceed) {
    running_ = false;
    return;
  }
  auto next = std::make_unique<FileArchiveWriter>();
  if (!next->create(volumeFileName(archiveName_, volume_))) {
    fail(beCannotWriteArchive);
    return;
  }
  writer_ = std::move(next);
}
