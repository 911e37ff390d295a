// The registry of the modules' screens.
#include "client/shell/module_screens.h"

#include <map>

namespace {

// A function-local static, so the map exists on first use, whichever file registers an opener
// first.
std::map<ClientModule, ScreenOpener>& openers() {
  static std::map<ClientModule, ScreenOpener> registered;
  return registered;
}

MessageListOpener& messageList() {
  static MessageListOpener registered;
  return registered;
}

}  // namespace

// operator[] replaces an opener already registered for the module, so the last registration wins.
void setScreenOpener(ClientModule module, ScreenOpener opener) { openers()[module] = std::move(opener); }

ScreenOpener screenOpener(ClientModule module) {
  auto found = openers().find(module);
  // An unregistered module gives an empty ScreenOpener, which callers must test before calling it.
  return found != openers().end() ? found->second : ScreenOpener();
}

void setMessageListOpener(MessageListOpener opener) { messageList() = std::move(opener); }

MessageListOpener messageListOpener() { return messageList(); }

QString screenNotAvailableText() { return QStringLiteral("此功能尚未提供."); }
