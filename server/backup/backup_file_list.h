// The list of files a backup archives, expanded from names and masks.
//
// An entry is a file name or a mask whose last part may hold the wildcards
// '*' (any run of characters) and '?' (any one character); "*.*" matches
// every name, with or without a dot. Relative entries are taken from the
// working directory. An entry ending in a blank and "/s" ("/data/*.quor /s")
// also takes the matching files of every subfolder, at any depth; symbolic
// links to folders are not followed.
//
// Windows mapping: "normal, read-only, hidden and system files" are the
// regular files here (dot files included, as hidden files were); the "/s"
// switch needs its blank because a Linux path may itself contain "/s".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace backup {

// Expands `entries` in order. Subfolders of an entry's folder come first,
// in name order, then the entry's own matching files in name order. Every
// file is listed once, by its full path, and never the archive
// `archiveName` itself. With `onlyChanged` only files whose archive
// attribute is set are taken (file_attributes.h).
std::vector<std::string> expandFileList(const std::vector<std::string>& entries,
                                        const std::string& archiveName, bool onlyChanged);

// True when `name` matches the mask `mask` ('*' and '?' wildcards only).
bool matchesMask(std::string_view mask, std::string_view name);

// `text` without leading and trailing blanks and control characters.
std::string trimBlanks(std::string_view text);

}  // namespace backup
