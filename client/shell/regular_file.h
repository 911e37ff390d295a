// Opening a file the user named, or the client's own settings file, only
// when it is a regular file. A named pipe blocks whoever opens or reads it
// until someone writes, a device such as /dev/zero never ends, and a
// directory is no file: each is refused at once, without waiting.
//
// Thread-safety: touches only the file it is given; any thread.
#pragma once

#include <QFile>
#include <QString>

// Opens `path` (links followed) for reading into `file` when it is a
// regular file. False otherwise, with `error` saying why in Chinese (it
// reaches the user: "是資料夾, 不是檔案", "是具名管道 (FIFO), 不是一般檔案"...).
bool openRegularFile(const QString& path, QFile& file, QString& error);
