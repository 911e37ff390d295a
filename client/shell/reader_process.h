// Running a file-reading program as a child process, bounded in time and
// in what it may write, so that whatever the program meets in a file (a
// crash, a hang, endless output) stays out of the client.
//
// The program gets the arguments, no standard input (/dev/null) and the
// client's environment; its standard output is collected, its standard
// error kept (the last few kilobytes) for the log. It is killed when it
// runs past the time limit or writes more than the output limit, and it is
// always waited for: no process is left behind. When a cancel flag is
// given, the program is killed soon after the flag becomes true.
//
// Thread-safety: may be called from any thread, several at a time; it
// touches no shared state and no widgets.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>

struct ReaderRun {
  enum class Outcome {
    Exited,         // ended by itself; exitCode holds its status
    Killed,         // ended by a signal (a crash); signal holds it
    TimedOut,       // killed at the time limit
    TooMuchOutput,  // killed at the output limit
    Cancelled,      // killed because the cancel flag was set
    NotStarted,     // startError says why
  };
  Outcome outcome = Outcome::NotStarted;
  int exitCode = -1;
  int signal = 0;
  QByteArray output;  // everything it wrote to standard output
  QByteArray errors;  // the end of what it wrote to standard error
  QString startError;
};

ReaderRun runReaderProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                           qint64 maxOutput, const std::atomic<bool>* cancel = nullptr);
