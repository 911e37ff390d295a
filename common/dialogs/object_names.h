// Object names of a window's controls: the names tests, the screenshot
// tool and accessibility tools find a window's controls by (findChild),
// each the name of the member that holds the control.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <initializer_list>
#include <utility>

inline void nameObjects(std::initializer_list<std::pair<QObject*, const char*>> named) {
  for (const auto& [object, name] : named) object->setObjectName(QString::fromLatin1(name));
}
