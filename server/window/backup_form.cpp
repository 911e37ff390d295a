// The backup dialog.
#include "server/window/backup_form.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <utility>

#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/folder_select_form.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "common/dialogs/progress_form.h"
#include "common/numbers/number_format.h"
#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "server/backup/backup_service.h"
#include "server/window/server_help_pages.h"
#include "service/schema.h"

namespace {

// Whether the folder named by the edit exists, found as the backups find
// it: by the code page 950 bytes that are stored, on the file system.
bool folderExists(const Cp950LineEdit* edit) {
  std::string bytes, folder;
  struct stat info;
  return edit->cp950(bytes) && !bytes.empty() && fileSystemPath(bytes, folder) &&
         stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The edit's text with the spaces around it removed.
QString trimmedText(const Cp950LineEdit* edit) { return edit->text().trimmed(); }

const QString backingUpText = QStringLiteral("資料庫備份中，請稍後.... ");

// What the progress window says about an archive run: the file being
// written and the kilobytes of the data file archived so far.
QString progressText(const BackupService::ArchiveProgress& where) {
  QString text = backingUpText + QStringLiteral("\n") + QFile::decodeName(where.archiveName.c_str());
  if (where.bytesTotal > 0) {
    auto kilobytes = [](uint64_t bytes) {
      return QString::fromStdString(groupThousands(std::to_string((bytes + 1023) / 1024)));
    };
    text += QStringLiteral("\n已完成 %1 / %2 KB").arg(kilobytes(where.bytesDone), kilobytes(where.bytesTotal));
  }
  return text;
}

// Hands every archive run of `backups` to `observer` while it lives; the
// observer it replaces comes back afterwards.
class ShownProgress {
 public:
  ShownProgress(BackupService& backups, BackupService::Progress observer)
      : backups(backups), previous(backups.setProgress(std::move(observer))) {}
  ~ShownProgress() { backups.setProgress(std::move(previous)); }
  ShownProgress(const ShownProgress&) = delete;
  ShownProgress& operator=(const ShownProgress&) = delete;

 private:
  BackupService& backups;
  BackupService::Progress previous;
};

}  // namespace

TBackupForm::TBackupForm(BackupService& backups, QWidget* owner) : QDialog(owner), backups(backups) {
  setObjectName(QStringLiteral("TBackupForm"));
  setWindowTitle(QStringLiteral("備份"));
  endProgram = [](int code) { QCoreApplication::exit(code); };

  auto* note = new QLabel(
      QStringLiteral("如果選擇兩個備份位置, 自動備份會建立兩份備份檔在兩個位置. "
                     "如果兩個都不選擇, 自動備份會在資料庫位置建立一份備份."),
      this);
  note->setWordWrap(true);

  everyday = new QCheckBox(QStringLiteral("每日"), this);
  everytime = new QCheckBox(QStringLiteral("每次離開"), this);
  totalBackup = new QSpinBox(this);
  totalBackup->setRange(1, 127);
  totalBackup->setValue(7);
  // Read-only text: the arrows set the number.
  totalBackup->findChild<QLineEdit*>()->setReadOnly(true);
  backupPath = new QCheckBox(QStringLiteral("備份位置一:"), this);
  path = new Cp950LineEdit(this);
  pathButton = new QPushButton(QStringLiteral("..."), this);
  backupPath2 = new QCheckBox(QStringLiteral("備份位置二:"), this);
  path2 = new Cp950LineEdit(this);
  path2Button = new QPushButton(QStringLiteral("..."), this);
  for (QPushButton* button : {pathButton, path2Button}) button->setFixedWidth(40);

  auto* automatic = new QGroupBox(QStringLiteral("自動備份"), this);
  auto* grid = new QGridLayout(automatic);
  auto* when = new QHBoxLayout;
  when->addWidget(everyday);
  when->addWidget(everytime);
  when->addSpacing(24);
  when->addWidget(new QLabel(QStringLiteral("保留數目:"), automatic));
  when->addWidget(totalBackup);
  when->addStretch(1);
  grid->addLayout(when, 0, 0, 1, 3);
  grid->addWidget(backupPath, 1, 0);
  grid->addWidget(path, 1, 1);
  grid->addWidget(pathButton, 1, 2);
  grid->addWidget(backupPath2, 2, 0);
  grid->addWidget(path2, 2, 1);
  grid->addWidget(path2Button, 2, 2);
  grid->setColumnStretch(1, 1);

  backup = new QPushButton(QStringLiteral("執行備份"), this);
  restore = new QPushButton(QStringLiteral("執行修復 (會取代現有資料庫)"), this);
  NoAction = addFormAction(this, QStringLiteral("關閉 Esc"), {Qt::Key_Escape},
                           [this] { NoActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1},
                             [this] { helpActionExecute(); });
  NoButton = actionButton(NoAction, this);
  helpButton = actionButton(helpAction, this);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {backup, restore, helpButton, NoButton}) {
    button->setMinimumHeight(36);
    buttons->addWidget(button);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->addWidget(note);
  layout->addWidget(automatic);
  layout->addLayout(buttons);
  setMinimumWidth(640);

  nameObjects({{everyday, "everyday"},
               {everytime, "everytime"},
               {totalBackup, "totalBackup"},
               {backupPath, "backupPath"},
               {path, "path"},
               {pathButton, "pathButton"},
               {backupPath2, "backupPath2"},
               {path2, "path2"},
               {path2Button, "path2Button"},
               {backup, "backup"},
               {restore, "restore"},
               {NoAction, "NoAction"},
               {helpAction, "helpAction"},
               {NoButton, "NoButton"},
               {helpButton, "helpButton"}});

  connect(backup, &QPushButton::clicked, this, &TBackupForm::backupClick);
  connect(restore, &QPushButton::clicked, this, &TBackupForm::restoreClick);
  connect(pathButton, &QPushButton::clicked, this, &TBackupForm::pathButtonClick);
  connect(path2Button, &QPushButton::clicked, this, &TBackupForm::path2ButtonClick);

  backups.ensureRecord();
  loadSettings();
}

void TBackupForm::loadSettings() {
  BackupService::Settings stored = backups.settings();
  everyday->setChecked(stored.everyday);
  everytime->setChecked(stored.everytime);
  totalBackup->setValue(stored.slotTotal);
  backupPath->setChecked(stored.backupPath);
  path->setCp950(stored.path);
  backupPath2->setChecked(stored.backupPath2);
  path2->setCp950(stored.path2);
}

bool TBackupForm::FormClose() {
  if (backupPath->isChecked() && !folderExists(path)) {
    messageBox(path->text() + QStringLiteral("資料夾不存在."), this);
    path->setFocus();
    return false;
  }
  if (backupPath2->isChecked() && !folderExists(path2)) {
    messageBox(path2->text() + QStringLiteral("資料夾不存在."), this);
    path2->setFocus();
    return false;
  }
  if (backupPath->isChecked() && backupPath2->isChecked() && path->text() == path2->text()) {
    messageBox(QStringLiteral("兩個備份位置不能相同."), this);
    return false;
  }
  saveSettings();
  return true;
}

void TBackupForm::saveSettings() {
  BackupService::Settings edited;
  edited.everyday = everyday->isChecked();
  edited.everytime = everytime->isChecked();
  edited.slotTotal = totalBackup->value();
  edited.backupPath = backupPath->isChecked();
  edited.backupPath2 = backupPath2->isChecked();
  // A folder text that code page 950 cannot hold was refused above when
  // ticked; unticked, it is kept as it was stored.
  bool firstHeld = path->cp950(edited.path);
  bool secondHeld = path2->cp950(edited.path2);
  if (!firstHeld || !secondHeld) {
    BackupService::Settings stored = backups.settings();
    if (!firstHeld) edited.path = stored.path;
    if (!secondHeld) edited.path2 = stored.path2;
  }
  backups.saveSettings(edited);
}

void TBackupForm::done(int result) {
  // After a restore the database is closed: nothing to check or save.
  if (!restored && !FormClose()) return;
  QDialog::done(result);
}

void TBackupForm::reject() { done(mrCancel); }

void TBackupForm::NoActionExecute() { close(); }

void TBackupForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centreOnScreen(this);
}

QString TBackupForm::rootPath() const { return QFile::decodeName(database.rootPath); }

QString TBackupForm::startFolder(const QString& fallback) const {
  if (backupPath->isChecked()) {
    return trimmedText(path).isEmpty() ? fallback : trimmedText(path);
  }
  return trimmedText(path2).isEmpty() ? fallback : trimmedText(path2);
}

QString TBackupForm::chooseArchive(bool forSaving) {
  QFileDialog dialog(this, forSaving ? QStringLiteral("請輸入備份檔案") : QString(),
                     startFolder(forSaving ? QString() : rootPath()),
                     QStringLiteral("備份檔案 (*.qbf)"));
  // The system's own dialog, the same on every desktop and in tests; the
  // question about an existing file is this dialog's own.
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(QStringLiteral("qbf"));
  dialog.selectFile(QFile::decodeName(database.databaseName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

void TBackupForm::backupClick() {
  QString file = chooseArchive(true);
  if (file.isEmpty()) return;
  std::string archiveName = QFile::encodeName(file).toStdString();
  if (backups.keepsFile(archiveName)) {
    messageBox(file + QStringLiteral("是資料庫使用中的檔案, 不能作為備份檔案."), this);
    return;
  }
  // The old archive is replaced only once the new one is complete
  // (BackupService writes under a temporary name), so it is not deleted
  // here first.
  if (QFileInfo::exists(file) &&
      !yesNoBox(file + QStringLiteral("已存在, 取代它嗎?"), this)) {
    return;
  }
  bool ok, stopped;
  {
    TProgressForm progress(windowTitle(), backingUpText, this, true);
    ShownProgress shown(backups, [&progress](const BackupService::ArchiveProgress& where) {
      return progress.step(where.percent, progressText(where));
    });
    ok = backups.backupToNamedFile(archiveName);
    stopped = progress.wasCanceled();
  }
  // A run that was complete when "取消" came is a backup all the same.
  messageBox(ok        ? QStringLiteral("備份完成.")
             : stopped ? QStringLiteral("備份已取消.")
                       : QStringLiteral("備份失敗."),
             this);
}

void TBackupForm::restoreClick() {
  QString file = chooseArchive(false);
  if (file.isEmpty()) return;
  if (!QFileInfo::exists(file)) {
    messageBox(QStringLiteral("檔案不存在."), this);
    return;
  }
  if (!warningBox(QStringLiteral("修復會取代現有的資料庫, 確定嗎?"), this, true)) return;
  // From here on the database is closed: nothing may use it, the opener's
  // timer and stop handling neither, while the result shows.
  restored = true;
  emit databaseClosing();
  bool ok;
  std::string keptFile;
  {
    // The restore reports no steps: the window is painted before it runs.
    TProgressForm progress(windowTitle(), QStringLiteral("資料庫修復中，請稍後...."), this, false);
    progress.setRange(0, 0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    progress.step(0);
    ok = backups.restore(QFile::encodeName(file).toStdString(), &keptFile);
    QApplication::restoreOverrideCursor();
  }
  QString result = ok ? QStringLiteral("修復完成. 請重新執行程式.") : QStringLiteral("修復失敗. 請重新執行程式.");
  // The replaced data file is not lost: say where it is.
  if (ok && !keptFile.empty()) {
    result += QStringLiteral("\n原來的資料庫檔案已保存為 ") + QFile::decodeName(keptFile.c_str()) + QStringLiteral(".");
  }
  messageBox(result, this);
  // The program ends, and every session with it.
  endProgram(0);
}

void TBackupForm::pickFolder(Cp950LineEdit* edit) {
  TFolderSelectForm picker(this);
  picker.setFolder(edit->text().trimmed());
  if (picker.exec() == mrOk) edit->setText(picker.chosenFolder());
}

void TBackupForm::pathButtonClick() { pickFolder(path); }

void TBackupForm::path2ButtonClick() { pickFolder(path2); }

void TBackupForm::helpActionExecute() {
  for (const char* page : backupFormHelpPages) openServerHelpPage(rootPath(), QLatin1String(page), this);
}

void TBackupForm::runAutomatic(QWidget* owner, BackupService& backups,
                               const std::function<void()>& work) {
  // Made when a backup starts archiving: a tick with nothing due shows
  // nothing.
  std::unique_ptr<TProgressForm> autoBackupPanel;
  ShownProgress shown(backups, [&](const BackupService::ArchiveProgress& where) {
    if (!autoBackupPanel) {
      autoBackupPanel = std::make_unique<TProgressForm>(QStringLiteral("備份"), backingUpText, owner, false);
    }
    autoBackupPanel->step(where.percent, progressText(where));
    return true;
  });
  work();
}
