// The registries of record editors and of the list pickers: see
// record_edit_form.h.
#include "client/records/record_edit_form.h"

#include <QHash>

namespace {

// Each registry is a function-local static, built on first use whatever the order of static
// initialisation.
QHash<QString, RecordEditorFactory>& editors() {
  static QHash<QString, RecordEditorFactory> registry;
  return registry;
}

RecordPicker& picker() {
  static RecordPicker registered;
  return registered;
}

ListInserter& inserter() {
  static ListInserter registered;
  return registered;
}

FullListOpener& opener() {
  static FullListOpener registered;
  return registered;
}

}  // namespace

void setRecordEditor(const QString& table, RecordEditorFactory factory) {
  // A second factory for the same table replaces the first.
  editors().insert(table, std::move(factory));
}

// QHash::value gives a default-constructed, empty function for an unknown table.
RecordEditorFactory recordEditor(const QString& table) { return editors().value(table); }

// Only one picker is held; a later one replaces the earlier one.
void setRecordPicker(RecordPicker p) { picker() = std::move(p); }

RecordPicker recordPicker() { return picker(); }

void setListInserter(ListInserter i) { inserter() = std::move(i); }

ListInserter listInserter() { return inserter(); }

void setFullListOpener(FullListOpener o) { opener() = std::move(o); }

FullListOpener fullListOpener() { return opener(); }

void nameControls(std::initializer_list<std::pair<QObject*, const char*>> controls) {
  // The names are read as Latin-1 text.
  for (const auto& [control, name] : controls) control->setObjectName(QString::fromLatin1(name));
}
