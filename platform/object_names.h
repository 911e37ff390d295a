// Names and files of the named objects shared between processes.
//
// Every named object lives in POSIX shared memory (shm_open) under a name
// that holds the user id, so that all processes of one user share it and
// other users never see it:
//     /halvenor.<uid>.<object name>#<role>
// The role tells apart the several files of one object (its memory, its
// guard lock, its users lock). In the object name '/', '%' and '#' are
// written as %2F, %25 and %23, so different names never share a file.
#pragma once

#include <string>

namespace platform {

// The shm_open() name of one file of the object `name`; `role` is one of
// the fixed role words of the object kinds (no '#' in it).
std::string objectFileName(const char* name, const char* role);

// Opens the object file `fileName` read-write, creating it (mode 0600) when
// missing. The shm directory is writable by everyone, so a file that
// belongs to another user or that others may read or write is refused: it
// is not ours to share. Returns the descriptor (close-on-exec) or -1.
int openObjectFile(const std::string& fileName);

// Why the calling thread's last openObjectFile() failed: the file's path
// and the cause, for the open error of whoever needed the object (another
// user's file in the shm directory keeps every opener of its name out
// until it is removed, so the message must say which file and why).
// Empty after a success.
const std::string& lastObjectFileProblem();

// Whether the file-system path `path` names a file of a named object of
// this user, existing or not, however it is spelled (links, "." and ".."
// resolved). Such files belong to the databases of this user; nothing but
// openObjectFile may create or replace them.
bool isObjectFilePath(const std::string& path);

}  // namespace platform
