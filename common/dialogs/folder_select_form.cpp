// The folder picker.
#include "common/dialogs/folder_select_form.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/dialogs/form_actions.h"
#include "common/dialogs/object_names.h"

namespace {

// The roots of the mounted volumes a backup can go to: real filesystems,
// the root of the machine first.
QStringList volumeRoots() {
  // "/" goes first and stays even if no mounted volume reports it, so index 0 always exists as the
  // fallback volumeOf returns.
  QStringList roots = {QStringLiteral("/")};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    QString root = volume.rootPath();
    QByteArray type = volume.fileSystemType();
    // Kernel and memory filesystems hold nothing worth backing up to.
    if (type == "proc" || type == "sysfs" || type == "devtmpfs" || type == "tmpfs" ||
        type == "cgroup" || type == "cgroup2" || type == "overlay" || root.startsWith("/proc") ||
        root.startsWith("/sys") || root.startsWith("/dev") || root.startsWith("/run")) {
      continue;
    }
    // A root already listed, such as "/" itself or a path mounted twice, is kept only once.
    if (!roots.contains(root)) roots.append(root);
  }
  return roots;
}

// The root in `roots` that holds `path`: the longest that is a prefix.
int volumeOf(const QStringList& roots, const QString& path) {
  // Starting at 0 makes "/" the answer when no longer root holds the path. Example: with roots
  // {"/", "/mnt/usb"}, "/mnt/usb/backups" is held by both and "/mnt/usb" is longer, so 1;
  // "/mnt/usbx" gives 0.
  int best = 0;
  for (int i = 0; i < roots.size(); i++) {
    const QString& root = roots.at(i);
    // A trailing slash is added before the prefix test, so "/mnt/usb" does not hold "/mnt/usbx";
    // "/" already ends in one and is not doubled.
    bool holds = path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
    if (holds && root.size() > roots.at(best).size()) best = i;
  }
  return best;
}

}  // namespace

TFolderSelectForm::TFolderSelectForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TFolderSelectForm"));
  setWindowTitle(QStringLiteral("資料"));
  setFixedClientSize(this, 800, 600);

  // The model is rooted at "/" so that any volume root can be indexed; it lists directories only,
  // without . and ...
  model = new QFileSystemModel(this);
  model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  model->setRootPath(QStringLiteral("/"));

  drives = new QComboBox(this);
  drives->addItems(volumeRoots());
  folders = new QTreeView(this);
  folders->setModel(model);
  // Every column but the first, the name, is hidden.
  for (int column = 1; column < model->columnCount(); column++) folders->hideColumn(column);
  folders->header()->hide();
  folder = new QLabel(this);
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);

  saveAction = addFormAction(this, QStringLiteral("確定 F4"), {Qt::Key_F4},
                             [this] { saveActionExecute(); });
  exitAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape},
                             [this] { exitActionExecute(); });
  // The help action's handler is empty, so triggering it does nothing.
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [] {});

  auto* driveRow = new QHBoxLayout;
  driveRow->addWidget(new QLabel(QStringLiteral("磁碟:"), this));
  driveRow->addWidget(drives, 1);
  auto* chosenRow = new QHBoxLayout;
  chosenRow->addWidget(new QLabel(QStringLiteral("選擇:"), this));
  chosenRow->addWidget(folder, 1);

  actionPanel = new QWidget(this);
  auto* buttons = new QHBoxLayout(actionPanel);
  buttons->addStretch(1);
  QPushButton* saveButton = actionButton(saveAction, actionPanel);
  QPushButton* exitButton = actionButton(exitAction, actionPanel);
  QPushButton* helpButton = actionButton(helpAction, actionPanel);
  for (QPushButton* button : {saveButton, exitButton, helpButton}) {
    button->setMinimumSize(120, 33);
    buttons->addWidget(button);
  }
  nameObjects({{drives, "drives"},
               {folders, "folders"},
               {folder, "folder"},
               {actionPanel, "actionPanel"},
               {saveButton, "saveButton"},
               {exitButton, "exitButton"},
               {helpButton, "helpButton"},
               {saveAction, "saveAction"},
               {exitAction, "exitAction"},
               {helpAction, "helpAction"}});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(driveRow);
  layout->addWidget(new QLabel(QStringLiteral("資料夾:"), this));
  layout->addWidget(folders, 1);
  layout->addLayout(chosenRow);
  layout->addWidget(actionPanel);

  connect(drives, &QComboBox::currentIndexChanged, this, &TFolderSelectForm::driveChanged);
  connect(folders->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TFolderSelectForm::folderChanged);
  // The combo box picked its first item before the connect, so the handler is run once by hand to
  // root the tree and label there.
  driveChanged(drives->currentIndex());
}

void TFolderSelectForm::setFolder(const QString& path) {
  QFileInfo info(path);
  // An empty path or one that is not an existing directory leaves the form unchanged.
  if (path.isEmpty() || !info.isDir()) return;
  QString absolute = info.absoluteFilePath();
  QStringList roots;
  // The roots are read back from the combo box, so the index volumeOf returns is the combo box's
  // own.
  for (int i = 0; i < drives->count(); i++) roots.append(drives->itemText(i));
  // A changed index runs driveChanged, which roots the tree at that volume and sets the label to
  // the root; the lines after then select the folder and overwrite the label.
  drives->setCurrentIndex(volumeOf(roots, absolute));
  QModelIndex index = model->index(absolute);
  folders->setCurrentIndex(index);
  folders->scrollTo(index);
  folder->setText(absolute);
}

// The chosen folder is the label's text, so it follows whichever came last: a drive change, a tree
// selection or setFolder.
QString TFolderSelectForm::chosenFolder() const { return folder->text(); }

void TFolderSelectForm::saveActionExecute() { done(mrOk); }

void TFolderSelectForm::exitActionExecute() { done(mrCancel); }

void TFolderSelectForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centring comes after the base show handling.
  centreOnScreen(this);
}

// Closing the window ends the dialog with mrCancel, the same result as Esc.
void TFolderSelectForm::reject() { done(mrCancel); }

void TFolderSelectForm::driveChanged(int index) {
  // The index is -1 when the combo box has no current item.
  if (index < 0) return;
  QString root = drives->itemText(index);
  folders->setRootIndex(model->index(root));
  folder->setText(root);
}

void TFolderSelectForm::folderChanged() {
  QModelIndex current = folders->currentIndex();
  // Without a valid current index the label keeps its text.
  if (current.isValid()) folder->setText(model->filePath(current));
}
