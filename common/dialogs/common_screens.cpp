// The shared dialogs as the screenshot tool shows them, with sample texts.
#include <QDir>

#include "common/dialogs/folder_select_form.h"
#include "common/dialogs/screenshot_hook.h"
#include "common/dialogs/warning_form.h"
#include "common/dialogs/yes_no_form.h"

// Each call registers a screen name with a factory that builds a fresh form with no parent, fills
// it with a sample text and hands it back as a QWidget the tool then owns.
void registerCommonScreens() {
  registerScreen(QStringLiteral("message-box"), []() -> std::unique_ptr<QWidget> {
    auto form = std::make_unique<TYesNoForm>(nullptr);
    form->setNotice(QStringLiteral("備份完成."));
    return form;
  });
  registerScreen(QStringLiteral("yes-no"), []() -> std::unique_ptr<QWidget> {
    auto form = std::make_unique<TYesNoForm>(nullptr);
    form->setQuestion(QStringLiteral("斷線了, 是否重新連線?"), false);
    return form;
  });
  registerScreen(QStringLiteral("warning"), []() -> std::unique_ptr<QWidget> {
    auto form = std::make_unique<TWarningForm>(nullptr);
    form->setWarning(QStringLiteral("修復會取代現有的資料庫, 確定嗎?"), true);
    return form;
  });
  registerScreen(QStringLiteral("folder-select"), []() -> std::unique_ptr<QWidget> {
    auto form = std::make_unique<TFolderSelectForm>(nullptr);
    // The picker opens on the home folder: setFolder picks the volume that holds it, selects it in
    // the tree and shows it as the chosen folder.
    form->setFolder(QDir::homePath());
    return form;
  });
}
