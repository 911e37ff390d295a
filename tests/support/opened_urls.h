// What the window tests need to see the pages and files a window hands the
// desktop to open (help pages, exported workbooks), and to check the help
// pages the programs ship. Linked into every Qt test program
// (halvenor_qt_tests).
//
//   OpenedUrls         while one lives, QDesktopServices::openUrl of a
//                      "file" URL lands in it instead of starting a viewer;
//                      `paths` keeps the local paths in order. Made with
//                      Launcher::missing it catches nothing: the desktop's
//                      own opener runs, on a machine with no launcher or
//                      browser (an empty PATH, no BROWSER), and fails as it
//                      does there (Qt keeps a launcher once it found one, so
//                      a test process never lets the real opener run
//                      otherwise).
//   helpPageProblem    what is wrong with the help page at `path` as a
//                      page the programs ship: missing, not UTF-8, no
//                      charset meta, no title; empty when it is sound.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace halvenor_test {

class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  enum class Launcher { caught, missing };

  explicit OpenedUrls(Launcher launcher = Launcher::caught);
  ~OpenedUrls() override;

  QStringList paths;

 public slots:
  void open(const QUrl& url);

 private:
  Launcher launcher;
  // The launcher search's variables as they were (missing launcher only).
  struct Variable {
    const char* name;
    bool set;
    QByteArray value;
  };
  QList<Variable> savedEnvironment;
};

QString helpPageProblem(const QString& path);

}  // namespace halvenor_test
