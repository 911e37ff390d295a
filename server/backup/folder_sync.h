// Making a rename durable: a file renamed into a folder is there after a
// power loss only once the folder itself has been written to the disk.
#pragma once

#include <string>

namespace backup {

// Writes the folder `folder` ("" = the working folder) to the disk and
// waits for it (fsync of the folder). 0, or the error that kept it.
int syncFolder(const std::string& folder);

}  // namespace backup
