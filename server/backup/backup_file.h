// TBackupFile: the writer and reader of the server's backup archives
// (".qbf"). One archive holds any number of files, each cut into pieces of
// 16,384 bytes compressed one by one with zlib, optionally split over several
// volume files; backup_format.h gives the stored layout.
//
// The component is non-visual: its settings are plain members, its events
// optional callbacks, and everything runs on the caller's thread. Stop() may
// be called from another thread (or from an event) to end a run early.
//
// What the earlier, Windows-based component did differently here:
//   - Archive attribute and file dates: see file_attributes.h (a user
//     extended attribute stands in for the archive attribute; file dates are
//     DOS date-times in local time, kept to 2 seconds).
//   - Masks: see backup_file_list.h (regular files match; " /s" at the end
//     of an entry takes subfolders).
//   - Stored names are full paths. Archives written on Windows hold names
//     such as "C:\Clinic\Halvenor.quor"; a restore takes the file part after
//     the last '\' or '/'. With RestoreFullPath the drive ("C:\") or else the
//     leading '/' is dropped and the rest placed under the target folder.
//     Without a target folder the stored path is used, '\' read as '/' and a
//     drive letter dropped. A stored name with a ".." part, or whose file
//     part is empty, is refused as a damaged archive (error 5), so a restore
//     never writes outside where it was asked to.
//   - Dialogs: without an OnNeedDisk handler a backup goes on to the next
//     volume (but fails with error 4 when MaxSize leaves no volume room for a
//     block), and a restore goes on when the next volume's file exists;
//     without an OnError handler errors are written to the error stream.
//   - Restore never raises exceptions: an unreadable header is error 3
//     ("Cannot read archive"); a wrong data mark, a truncated archive, a
//     missing end marker, a block or name length out of bounds are error 5
//     ("Invalid archive type"); an incomplete zlib block is error 6. Files
//     are written under temporary names beside their targets and replace
//     them only after the end marker was read and every block was sound
//     (restore_staging.h): a failed restore leaves the old files untouched.
//     OnFileRestored is raised once per file, after all of its data,
//     with the temporary file open for reading and writing; a handler that
//     finds the file unfit calls Stop(), and nothing is replaced.
//   - A file whose archiving failed keeps its archive attribute, so the next
//     incremental backup still takes it.
//   - Volume numbers stop at 999 (three digits): a backup that needs more
//     fails with error 4.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace backup {
class ArchiveReader;
class ArchiveWriter;
class RestoreStaging;
}  // namespace backup

enum TBackupMode { bmAll, bmIncremental };
// zlib level 1, 0, the zlib default and 9.
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };

// Error codes of a run; 0 is no error.
enum TBackupError : int32_t {
  beNone = 0,
  beCannotReadFile = 1,       // a file to archive, or a restore target, failed
  beOverwriteFailed = 2,      // reserved; nothing reports it
  beCannotReadArchive = 3,    // the archive (or a volume) cannot be opened or its header read
  beCannotWriteArchive = 4,   // the archive or a volume cannot be created or written
  beInvalidArchive = 5,       // the archive is damaged or truncated
  beCompressionError = 6,     // zlib failed, or a block is no complete zlib stream
  beCannotSaveFileIds = 7,    // the file-ID list cannot be saved
};

// The component's own English text for an error code ("" for unknown codes).
const char* backupErrorText(int32_t code);

class TBackupFile {
 public:
  // Events. `proceed` starts true; setting it false ends the run.
  using ProgressEvent = std::function<void(TBackupFile& sender, const std::string& fileName,
                                           int percent, bool& proceed)>;
  using NeedDiskEvent = std::function<void(TBackupFile& sender, uint16_t volume, bool& proceed)>;
  using RestoreFileEvent = std::function<void(TBackupFile& sender, std::string& fileName,
                                              int32_t fileDate, bool& restore)>;
  using FileRestoredEvent =
      std::function<void(TBackupFile& sender, std::string& fileName, int targetFd)>;
  using ErrorEvent =
      std::function<void(TBackupFile& sender, int32_t code, const std::string& text)>;

  TBackupFile();
  ~TBackupFile();
  TBackupFile(const TBackupFile&) = delete;
  TBackupFile& operator=(const TBackupFile&) = delete;

  // --- Settings (defaults are the server's) -------------------------------

  // Always "5.10".
  std::string Version() const { return "5.10"; }
  // Stored at the start of every archive; at most 65,536 bytes.
  std::string BackupTitle = "Backup Vexla";
  // Volume size limit in bytes; 0 = no limit (one file). Streams ignore it.
  int32_t MaxSize = 0;
  TCompressionLevel CompressionLevel = clFastest;
  TRestoreMode RestoreMode = rmAll;
  // After a file is archived completely, its archive attribute is cleared.
  bool SetArchiveFlag = true;
  // Restore under the stored path instead of the bare file name.
  bool RestoreFullPath = false;
  // Archive a file-ID list ("FILE:LIST") first.
  bool SaveFileID = false;
  // Which matching files are taken; bmIncremental also sets SetArchiveFlag.
  TBackupMode BackupMode() const { return backupMode_; }
  void SetBackupMode(TBackupMode mode);

  // --- Events (each optional) ----------------------------------------------

  // At the start of a backup (""/0), after every block, at the end (""/100).
  ProgressEvent OnProgress;
  // A volume is full (backup) or the next volume is needed (restore).
  NeedDiskEvent OnNeedDisk;
  // Before a stored file is restored or skipped; may change the target name
  // and the decision. Not raised for the file-ID list.
  RestoreFileEvent OnRestoreFile;
  // After a restored file's data was written, before it is closed; a change
  // of the name changes where the file is put.
  FileRestoredEvent OnFileRestored;
  // An error code is reported (at the end of a failed run).
  ErrorEvent OnError;

  // --- Operations -----------------------------------------------------------

  // Archives the files named or matched by `files` (backup_file_list.h)
  // into `archiveName`, replacing it; further volumes are named by
  // backup::volumeFileName(). True only when the archive was completed with
  // its end marker and synced to disk.
  bool Backup(const std::vector<std::string>& files, const std::string& archiveName);
  // Restores the files of `archiveName` into `targetFolder` (under the bare
  // file names) or, when it is empty, to their stored paths; RestoreMode and
  // OnRestoreFile decide which. True when the whole archive was sound and
  // every restored file is in place. A missing archive gives false at once.
  bool Restore(const std::string& archiveName, const std::string& targetFolder);
  // The same with the archive held in an open stream: no volumes, and an
  // exception from the stream gives false.
  bool BackupToStream(const std::vector<std::string>& files, std::ostream& out);
  bool RestoreFromStream(std::istream& in, const std::string& targetFolder);

  // Reads the archive's title and, when `fileIds` is given and the archive
  // starts with a file-ID list, its lines ("path<TAB>age=size"). False when
  // the archive is missing (no error), cannot be opened (error 3) or is
  // damaged (error 5). Not while a run is under way.
  bool GetArchiveTitle(const std::string& archiveName, std::vector<std::string>* fileIds,
                       std::string& title);
  bool GetArchiveTitleFromStream(std::istream& in, std::vector<std::string>* fileIds,
                                 std::string& title);

  // 100 minus the rounded percentage of archive bytes written to the total
  // size (0 when the total is 0).
  int32_t CompressionRate() const;
  // True while Backup or Restore runs.
  bool Busy() const { return busy_; }
  // Ends the run under way after its current block.
  void Stop() { running_ = false; }
  // Passes `code` to OnError, or writes it to the error stream.
  void MessageError(int32_t code);

  // --- State of the last run ------------------------------------------------

  int32_t ErrorCode() const { return errorCode_; }
  // The header's total size: sizes of the files (each taken as 32 bits) plus
  // the length of the file-ID list.
  uint32_t TotalSize() const { return totalSize_; }
  uint32_t BytesDone() const { return bytesDone_; }
  uint32_t ArchiveBytesWritten() const { return archiveBytesWritten_; }
  int32_t FilesDone() const { return filesDone_; }
  int32_t FilesListed() const { return filesListed_; }
  const std::string& CurrentFile() const { return currentFile_; }
  // 1 for the first volume.
  uint16_t VolumeNumber() const { return volume_; }

 private:
  // Receives one piece of a file's data; throws to end the run.
  using PieceTarget = std::function<void(const uint8_t* bytes, size_t length)>;

  // Backup side (backup_file.cpp).
  bool runBackup(const std::vector<std::string>& files, const std::string& archiveName,
                 std::ostream* stream);
  void archiveFile(const std::string& path, const std::string& storedName, bool isFileIdList);
  void writeDataPass(int fd, int64_t& remaining);
  bool volumeFull() const;
  void breakVolume();
  int zlibLevel() const;

  // Restore side (backup_restore.cpp).
  bool runRestore(std::unique_ptr<backup::ArchiveReader> archive, const std::string& archiveName,
                  std::string targetFolder);
  std::string restoreEntry(const std::string& name, const std::string& targetFolder,
                           backup::RestoreStaging& staging);
  std::string restoreTarget(const std::string& storedName, const std::string& targetFolder) const;
  bool wantsRestore(const std::string& target, int32_t fileDate) const;
  bool readTitle(std::unique_ptr<backup::ArchiveReader> archive, const std::string& archiveName,
                 std::vector<std::string>* fileIds, std::string& title);
  void readHeader(std::string& title, int32_t errorCode);
  std::string readName();
  int32_t readInt32();
  std::string readEntryData(const PieceTarget& target, bool toFile);
  void DeCompress(backup::ArchiveReader& archive, const PieceTarget& target, bool toFile);
  void openNextVolume(uint16_t volume);

  // Both sides.
  void fail(int32_t code);
  void progress(const std::string& fileName, int percent);
  int percentDone() const;

  TBackupMode backupMode_ = bmAll;

  std::atomic<bool> running_{false};
  std::atomic<bool> busy_{false};
  int32_t errorCode_ = 0;
  uint32_t totalSize_ = 0;
  uint32_t bytesDone_ = 0;
  uint32_t archiveBytesWritten_ = 0;
  int32_t filesDone_ = 0;
  int32_t filesListed_ = 0;
  std::string currentFile_;
  uint16_t volume_ = 1;

  // The archive of the run under way; archiveName_ is empty for a stream,
  // which has no further volumes.
  std::string archiveName_;
  std::unique_ptr<backup::ArchiveWriter> writer_;
  std::unique_ptr<backup::ArchiveReader> reader_;

  // One piece and one block: all the memory a run needs for data.
  std::vector<uint8_t> piece_;
  std::vector<uint8_t> block_;
};
