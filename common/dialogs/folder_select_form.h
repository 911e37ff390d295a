// TFolderSelectForm: the server's folder picker. Caption "資料", 800 x 600.
// A list of the machine's volumes ("磁碟:") drives a tree of folders
// ("資料夾:"); the folder chosen in the tree is shown after "選擇:" in the
// label `folder`, which the caller reads when the result is mrOk. "確定 F4"
// gives mrOk, "取消 Esc" mrCancel; "說明 F1" does nothing.
//
// Object names: drives, folders (the tree), folder, actionPanel with
// saveButton, exitButton and helpButton, and their actions saveAction,
// exitAction and helpAction.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>

class QAction;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QTreeView;
class QWidget;

class TFolderSelectForm : public QDialog {
  Q_OBJECT

 public:
  explicit TFolderSelectForm(QWidget* owner);

  // Shows `path` chosen (its volume in the drive list, the folder selected
  // in the tree); an empty or missing path leaves the first volume's root.
  void setFolder(const QString& path);
  // The folder chosen, as `folder` shows it.
  QString chosenFolder() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void saveActionExecute();
  void exitActionExecute();
  // The drive list chose another volume: the tree shows its folders.
  void driveChanged(int index);
  // The tree's current folder changed: `folder` shows it.
  void folderChanged();

  QFileSystemModel* model;
  QComboBox* drives;
  QTreeView* folders;
  QLabel* folder;
  QWidget* actionPanel;
  QAction* saveAction;
  QAction* exitAction;
  QAction* helpAction;
};
