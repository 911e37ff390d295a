// TBackupFile: the archive reader (restore and the archive's title).
//
// Everything read from an archive is checked before it is used: lengths of
// titles, names and blocks against the format's bounds (so nothing is
// allocated from an unchecked length), the data mark, each zlib block as one
// complete stream, and the end marker. Faults deep in the reading throw
// ArchiveError, which the public operations turn into an error code and a
// false result.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "server/backup/backup_block.h"
#include "server/backup/backup_file.h"
#include "server/backup/backup_format.h"
#include "server/backup/backup_io.h"
#include "server/backup/file_attributes.h"
#include "server/backup/restore_staging.h"

using namespace backup;

namespace {

// Ends the reading of an archive with an error code.
struct ArchiveError {
  int32_t code;
};

// Refuses a stored name that would lead out of the folder it is restored
// into: an empty path or file part, or a ".." part.
bool isSafeStoredPath(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) return part != ".";
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool hasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool TBackupFile::Restore(const std::string& archiveName, const std::string& targetFolder) {
  errorCode_ = 0;
  filesDone_ = 0;
  if (!fileExists(archiveName)) {
    errorCode_ = beCannotReadArchive;  // told by the result alone
    return false;
  }
  auto archive = std::make_unique<FileArchiveReader>();
  if (!archive->open(archiveName)) {
    fail(beCannotReadArchive);
    MessageError(errorCode_);
    return false;
  }
  return runRestore(std::move(archive), archiveName, targetFolder);
}

bool TBackupFile::RestoreFromStream(std::istream& in, const std::string& targetFolder) {
  errorCode_ = 0;
  filesDone_ = 0;
  try {
    return runRestore(std::make_unique<StreamArchiveReader>(in), "", targetFolder);
  } catch (const std::exception&) {
    reader_.reset();
    busy_ = false;
    fail(beCannotReadArchive);
    return false;
  }
}

bool TBackupFile::runRestore(std::unique_ptr<ArchiveReader> archive, const std::string& archiveName,
                             std::string targetFolder) {
  if (!targetFolder.empty() && targetFolder.back() != '/') targetFolder += '/';
  running_ = true;
  busy_ = true;
  reader_ = std::move(archive);
  archiveName_ = archiveName;
  volume_ = 1;
  bytesDone_ = 0;

  bool endSeen = false;
  {
    RestoreStaging staging;  // drops whatever is not committed below
    try {
      std::string title;
      readHeader(title, beCannotReadArchive);
      std::string name = readName();
      while (running_ && !name.empty()) name = restoreEntry(name, targetFolder, staging);
      endSeen = running_ && name.empty();
    } catch (const ArchiveError& error) {
      fail(error.code);
    }
    reader_.reset();
    if (endSeen && errorCode_ == 0 && !staging.commit()) fail(beCannotReadFile);
  }
  bool ok = endSeen && errorCode_ == 0;
  progress("", 100);
  busy_ = false;
  if (errorCode_ != 0) MessageError(errorCode_);
  return ok;
}

std::string TBackupFile::restoreEntry(const std::string& name, const std::string& targetFolder,
                                      RestoreStaging& staging) {
  // A break record belongs right after a file's data, never in its place.
  if (name.starts_with(kNextDiskPrefix)) throw ArchiveError{beInvalidArchive};
  int32_t fileDate = readInt32();

  bool isFileIdList = name == kFileListName;  // never restored
  std::string target;
  bool restore = false;
  if (!isFileIdList) {
    target = restoreTarget(name, targetFolder);
    restore = wantsRestore(target, fileDate);
    if (OnRestoreFile) OnRestoreFile(*this, target, fileDate, restore);
  }
  if (target.empty()) restore = false;
  if (restore) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) restore = false;
  }
  if (restore && !staging.begin(target)) throw ArchiveError{beCannotReadFile};
  currentFile_ = restore ? target : name;

  PieceTarget write;
  if (restore) {
    write = [&staging](const uint8_t* bytes, size_t length) {
      if (!staging.write(bytes, length)) throw ArchiveError{beCannotReadFile};
    };
  }
  std::string next = readEntryData(write, restore);
  if (!running_) return next;  // stopped: the staging drops the file

  if (restore) {
    if (OnFileRestored) OnFileRestored(*this, target, staging.fd());
    if (!staging.finish(target, static_cast<uint32_t>(fileDate))) {
      throw ArchiveError{beCannotReadFile};
    }
    filesDone_++;
  }
  return next;
}

std::string TBackupFile::restoreTarget(const std::string& storedName,
                                       const std::string& targetFolder) const {
  std::string path = storedName;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string relative;
  if (targetFolder.empty()) {
    // Back where it came from; a Windows drive letter has no meaning here.
    if (hasDrive(path)) path.erase(0, 2);
    if (!isSafeStoredPath(path)) throw ArchiveError{beInvalidArchive};
    return path;
  }
  if (RestoreFullPath) {
    size_t start = hasDrive(path) ? 2 : 0;
    start = path.find_first_not_of('/', start);
    relative = start == std::string::npos ? "" : path.substr(start);
  } else {
    size_t slash = path.find_last_of('/');
    relative = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  if (!isSafeStoredPath(relative)) throw ArchiveError{beInvalidArchive};
  return targetFolder + relative;
}

bool TBackupFile::wantsRestore(const std::string& target, int32_t fileDate) const {
  std::optional<uint32_t> age = fileAge(target);
  // DOS date-times order as unsigned numbers (the year is in the top bits).
  bool older = age && *age < static_cast<uint32_t>(fileDate);
  switch (RestoreMode) {
    case rmAll: return true;
    case rmNoOverwrite: return !age;
    case rmNewer: return !age || older;
    case rmExisting: return age.has_value();
    case rmExistingNewer: return older;
  }
  return false;
}

bool TBackupFile::GetArchiveTitle(const std::string& archiveName,
                                  std::vector<std::string>* fileIds, std::string& title) {
  title.clear();
  if (fileIds) fileIds->clear();
  errorCode_ = 0;
  if (!fileExists(archiveName)) return false;
  auto archive = std::make_unique<FileArchiveReader>();
  if (!archive->open(archiveName)) {
    fail(beCannotReadArchive);
    MessageError(errorCode_);
    return false;
  }
  return readTitle(std::move(archive), archiveName, fileIds, title);
}

bool TBackupFile::GetArchiveTitleFromStream(std::istream& in, std::vector<std::string>* fileIds,
                                            std::string& title) {
  title.clear();
  if (fileIds) fileIds->clear();
  errorCode_ = 0;
  try {
    return readTitle(std::make_unique<StreamArchiveReader>(in), "", fileIds, title);
  } catch (const std::exception&) {
    reader_.reset();
    fail(beInvalidArchive);
    return false;
  }
}

bool TBackupFile::readTitle(std::unique_ptr<ArchiveReader> archive, const std::string& archiveName,
                            std::vector<std::string>* fileIds, std::string& title) {
  // The list is no file on disk, but it is bounded all the same.
  constexpr size_t kMaxFileIdListSize = 64u << 20;
  running_ = true;
  reader_ = std::move(archive);
  archiveName_ = archiveName;
  volume_ = 1;
  try {
    readHeader(title, beInvalidArchive);
    if (fileIds) {
      std::string name = readName();
      if (name == kFileListName) {
        readInt32();  // its date
        std::string text;
        readEntryData(
            [&text](const uint8_t* bytes, size_t length) {
              if (text.size() + length > kMaxFileIdListSize) throw ArchiveError{beInvalidArchive};
              text.append(reinterpret_cast<const char*>(bytes), length);
            },
            false);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          fileIds->push_back(line);
        }
      }
    }
  } catch (const ArchiveError& error) {
    fail(error.code);
  }
  reader_.reset();
  running_ = false;
  if (errorCode_ != 0) {
    MessageError(errorCode_);
    return false;
  }
  return true;
}

void TBackupFile::readHeader(std::string& title, int32_t errorCode) {
  int32_t length = 0;
  if (!reader_->readInt32(length) || length < 0 || length > kMaxTextLength) {
    throw ArchiveError{errorCode};
  }
  title.assign(static_cast<size_t>(length), '\0');
  int32_t totalSize = 0, fileCount = 0;
  if (!reader_->read(title.data(), title.size()) || !reader_->readInt32(totalSize) ||
      !reader_->readInt32(fileCount)) {
    throw ArchiveError{errorCode};
  }
  totalSize_ = static_cast<uint32_t>(totalSize);
}

int32_t TBackupFile::readInt32() {
  int32_t value = 0;
  if (!reader_->readInt32(value)) throw ArchiveError{beInvalidArchive};
  return value;
}

std::string TBackupFile::readName() {
  int32_t length = readInt32();
  if (length == 0) return "";  // the archive's end
  if (length < 0 || length > kMaxTextLength) throw ArchiveError{beInvalidArchive};
  std::string name(static_cast<size_t>(length), '\0');
  if (!reader_->read(name.data(), name.size())) throw ArchiveError{beInvalidArchive};
  return name;
}

std::string TBackupFile::readEntryData(const PieceTarget& target, bool toFile) {
  // A file's data may go on in the next volume: its data end is then
  // followed by a break record instead of the next name.
  for (;;) {
    DeCompress(*reader_, target, toFile);
    if (!running_) return "";
    std::string next = readName();
    if (!next.starts_with(kNextDiskPrefix)) return next;
    std::optional<uint16_t> volume = parseNextDiskName(next);
    if (!volume) throw ArchiveError{beInvalidArchive};
    openNextVolume(*volume);
  }
}

void TBackupFile::DeCompress(ArchiveReader& archive, const PieceTarget& target, bool toFile) {
  char mark[sizeof kDataMark];
  if (!archive.read(mark, sizeof mark) || std::memcmp(mark, kDataMark, sizeof mark) != 0) {
    throw ArchiveError{beInvalidArchive};
  }
  while (running_) {
    int32_t count = 0;
    if (!archive.readInt32(count)) throw ArchiveError{beInvalidArchive};
    if (count == 0) return;  // the data end
    int64_t size = count > 0 ? count : -static_cast<int64_t>(count);
    if (size > static_cast<int64_t>(kPieceSize)) throw ArchiveError{beInvalidArchive};
    if (!archive.read(block_.data(), static_cast<size_t>(size))) {
      throw ArchiveError{beInvalidArchive};
    }
    if (!target) continue;  // skipping this file

    const uint8_t* piece = block_.data();
    size_t length = static_cast<size_t>(size);
    if (count > 0) {
      int32_t unpacked = unpackBlock(block_.data(), length, piece_.data());
      if (unpacked < 0) throw ArchiveError{beCompressionError};
      piece = piece_.data();
      length = static_cast<size_t>(unpacked);
    }
    target(piece, length);
    if (toFile) {
      bytesDone_ += static_cast<uint32_t>(length);
      progress(currentFile_, percentDone());
    }
  }
}

void TBackupFile::openNextVolume(uint16_t volume) {
  // Volumes follow one another; anything else (a stream has none) is damage
  // and, for a volume naming itself, would never end.
  if (archiveName_.empty() || volume != volume_ + 1) throw ArchiveError{beInvalidArchive};
  reader_.reset();
  volume_ = volume;
  std::string name = volumeFileName(archiveName_, volume);
  bool proceed = true;
  if (OnNeedDisk) {
    do {
      proceed = true;
      OnNeedDisk(*this, volume, proceed);
    } while (proceed && !fileExists(name));
  } else {
    proceed = fileExists(name);
  }
  auto next = std::make_unique<FileArchiveReader>();
  if (!proceed || !next->open(name)) throw ArchiveError{beCannotReadArchive};
  reader_ = std::move(next);
}
