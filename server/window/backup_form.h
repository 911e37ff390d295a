// TBackupForm: the backup dialog ("備份"), opened by the server window's
// "資料庫維護 F3". It edits the automatic backup settings (the one
// BackupRecord row: daily and on-exit backups, the number of slots kept,
// up to two backup folders), makes a manual backup into a chosen file and
// restores the data file from an archive, after which the program ends.
//
// Closing it, however it is closed, checks the settings first and keeps
// the dialog open with a message when a ticked folder does not exist
// (folder + "資料夾不存在.") or both ticked folders are the same
// ("兩個備份位置不能相同."); otherwise the row is saved. The folders are
// stored as code page 950 text and looked up on the file system as the
// backups do (BackupService).
//
// A manual backup onto a file the database keeps (its data file, by
// whatever path) is refused with file + "是資料庫使用中的檔案, 不能作為備份檔案."
// before anything is asked or written.
//
// Every archive run happens on the GUI thread under the database's
// exclusive lock (BackupService): no command is served meanwhile. Its
// progress shows in a progress window (TProgressForm), and between the
// archive's blocks the event loop runs, so
// the windows keep painting. A manual backup can be stopped there
// ("取消"): the archive under way is removed and the old file, if any,
// stays ("備份已取消."). The automatic backups cannot be stopped. While a
// progress window shows, no other window takes input, and the server
// window puts its own database work off (TProgressForm::whenIdle).
//
// Object names: the boxes everyday, everytime, backupPath and backupPath2,
// the spin box totalBackup, the folder edits path and path2 with their
// pickers pathButton and path2Button ("..."), the buttons backup ("執行備
// 份"), restore ("執行修復 (會取代現有資料庫)"), helpButton ("說明 F1") and
// NoButton ("關閉 Esc"), and the actions helpAction and NoAction.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <functional>

class BackupService;
class Cp950LineEdit;
class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TBackupForm : public QDialog {
  Q_OBJECT

 public:
  // Creates the settings row when there is none, then shows it.
  TBackupForm(BackupService& backups, QWidget* owner);

  // Runs `work`, which may make automatic backups through `backups`; while
  // one archives, the panel "資料庫備份中，請稍後...." shows its progress
  // over `owner` (may be null), without "取消".
  static void runAutomatic(QWidget* owner, BackupService& backups,
                           const std::function<void()>& work);

  // Ends the program after a restore (exit code 0); set by the opener.
  std::function<void(int)> endProgram;

  // Every way of closing ends here: closes only when FormClose agrees.
  void done(int result) override;

 signals:
  // A restore was confirmed and is about to close the database for good:
  // the opener stops whatever would still use it.
  void databaseClosing();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // The checks and the save of closing (true: saved, the dialog may close).
  bool FormClose();
  void backupClick();
  void restoreClick();
  void pathButtonClick();
  void path2ButtonClick();
  void helpActionExecute();
  void NoActionExecute();
  void loadSettings();
  void saveSettings();
  // Where a file dialog starts: location 1 or 2 as the rules say, else
  // `fallback`.
  QString startFolder(const QString& fallback) const;
  // A file chosen in a save or open dialog; empty when cancelled.
  QString chooseArchive(bool forSaving);
  void pickFolder(Cp950LineEdit* edit);
  QString rootPath() const;

  BackupService& backups;
  bool restored = false;  // a restore ran: the database is closed

  QCheckBox* everyday;
  QCheckBox* everytime;
  QSpinBox* totalBackup;
  QCheckBox* backupPath;
  Cp950LineEdit* path;
  QPushButton* pathButton;
  QCheckBox* backupPath2;
  Cp950LineEdit* path2;
  QPushButton* path2Button;
  QPushButton* backup;
  QPushButton* restore;
  QAction* NoAction;
  QAction* helpAction;
  QPushButton* NoButton;
  QPushButton* helpButton;
};
