// Opening regular files only.
#include "client/shell/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The message follows the file type bits of st_mode in the order tested; a type that none of the
// tests matches gets the general message.
QString notRegular(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("是資料夾, 不是檔案");
  if (S_ISFIFO(mode)) return QStringLiteral("是具名管道 (FIFO), 不是一般檔案");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("是裝置, 不是一般檔案");
  if (S_ISSOCK(mode)) return QStringLiteral("是通訊端 (socket), 不是一般檔案");
  return QStringLiteral("不是一般檔案");
}

}  // namespace

bool openRegularFile(const QString& path, QFile& file, QString& error) {
  // Non-blocking, so that opening a pipe does not wait for a writer.
  int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // errno is read here, before any later call can change it: ENOENT and EACCES get their own
  // messages, and any other error gets the system's text.
  if (fd < 0) {
    error = errno == ENOENT ? QStringLiteral("檔案不存在")
            : errno == EACCES ? QStringLiteral("沒有權限開啟檔案")
                              : QStringLiteral("無法開啟檔案 (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    error = QStringLiteral("無法讀取檔案資料 (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return false;
  }
  // fstat runs on the descriptor already open, so the type checked is that of the very file
  // opened, links followed, not of a name looked up again.
  if (!S_ISREG(status.st_mode)) {
    error = notRegular(status.st_mode);
    ::close(fd);
    return false;
  }
  // A regular file never blocks; the flag is dropped all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success `file` owns fd and closes it with itself (AutoCloseHandle), and the caller reads
  // through `file` from then on.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    error = QStringLiteral("無法開啟檔案 (%1)").arg(file.errorString());
    ::close(fd);
    return false;
  }
  return true;
}
