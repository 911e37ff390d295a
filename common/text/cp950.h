// Conversion between code page 950 (Big5 as Windows writes it), the coding
// of every text the system stores and sends, and UTF-8, the coding of the
// console, of the window toolkit and of the file system's names. No Qt
// here: the headless log uses it too; the windows go through
// common/dialogs/cp950_codec.h on top of it.
//
// Paths: a path the system stores (the backup folders of BackupRecord)
// stays code page 950 bytes in the data; every use of it on the file
// system goes through fileSystemPath, and a file-system path on its way
// into a text of the system (the log) through cp950FromFileSystemPath.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 form of a code page 950 text. Every byte that does not start a
// valid code page 950 sequence (or a sequence cut off at the end) becomes
// `replacement`, and the conversion goes on after that byte, so no later
// character is lost.
std::string cp950ToUtf8(std::string_view text, std::string_view replacement);

// The UTF-16 unit of the two bytes `lead`, `trail` when together they are
// one code page 950 character of the basic plane, as cp950ToUtf8 reads them
// anywhere in a text; 0 otherwise (a byte alone, an invalid pair). Learnt
// from the converter once per lead byte, then looked up.
char16_t cp950PairToUtf16(unsigned char lead, unsigned char trail);

// The code page 950 form of a UTF-8 text; false (and `out` incomplete) when
// some character has no code page 950 form or the UTF-8 is invalid.
bool utf8ToCp950(std::string_view text, std::string& out);

// The file system's name of the stored code page 950 path `cp950`; false
// (and `out` incomplete) when the bytes are not code page 950, so that no
// file can have that name.
bool fileSystemPath(std::string_view cp950, std::string& out);

// The code page 950 form of the file-system path `path`, for the log: a
// byte that does not start a character with a code page 950 form becomes
// '?'.
std::string cp950FromFileSystemPath(std::string_view path);
