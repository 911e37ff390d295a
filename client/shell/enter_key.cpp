// Enter in an edit.
#include "client/shell/enter_key.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

// The filter's Qt parent is the edit, so it is deleted together with the edit.
class EnterKeyFilter : public QObject {
 public:
  EnterKeyFilter(QObject* parent, std::function<void()> handler)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Both the main Return key and the keypad Enter key run the handler. Returning true stops
      // the key there, and every other event passes on unchanged.
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        handler_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

}  // namespace

void onEnterKey(QWidget* edit, std::function<void()> handler) {
  edit->installEventFilter(new EnterKeyFilter(edit, std::move(handler)));
}
