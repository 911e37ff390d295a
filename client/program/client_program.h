// How HalvenorClient is put together before its main window shows. One
// function does it, and both main() and every window test of the client
// run it (through ClientApplication), so that a test runs on the tables,
// screens and settings of the shipped program and a part the program
// forgets to wire fails a test.
//
// wireClientProgram (once per process; later calls do nothing):
//   - binds every table the client keeps in its local database to the
//     global `database`, before anything opens it: the shell's (the clinic
//     schema's client set, the column widths) and the label layouts'
//     (PrinterSetting, FieldRecord);
//   - registers the screens of the main window's modules, the record
//     editors, the consultation editor and the record pickers;
//   - ignores SIGPIPE: a server that vanishes mid-request is a failed
//     request, not the end of the process.
//
// ClientApplication is the program's QApplication. Its constructor installs
// Qt's Traditional Chinese translations and the Traditional Chinese font
// faces (useTraditionalChinese, common/dialogs/traditional_chinese.h) and
// runs wireClientProgram. An exception that an event handler lets escape into
// the event loop (an engine error of the local database, say) would end
// the process; here it is written to the error stream and shown to the user
// as a failure of what they were doing, and the client goes on.
//
// Thread-safety: GUI thread only, at program start.
#pragma once

#include <QApplication>

void wireClientProgram();

class ClientApplication : public QApplication {
  Q_OBJECT

 public:
  ClientApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};
