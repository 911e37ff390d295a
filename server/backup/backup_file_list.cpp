// Expansion of file names and masks into the files to archive; see
// backup_file_list.h.
#include "server/backup/backup_file_list.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "server/backup/file_attributes.h"

namespace fs = std::filesystem;

namespace backup {

namespace {

// Its size, 3, is the shortest text that can hold the switch. The whole string is appended again
// when expand recurses into a subfolder.
constexpr std::string_view kSubfolderSwitch = " /s";

// Holds the state shared by every entry of one expansion. Files already taken stay in seen_, so an
// entry that repeats an earlier file adds nothing and the file keeps its first position.
class FileListBuilder {
 public:
  FileListBuilder(const std::string& archiveName, bool onlyChanged)
      : onlyChanged_(onlyChanged) {
    // The archive name is normalized the same way as expanded entries, so isArchive can compare
    // paths directly. An empty name leaves archive_ empty, and then no file is excluded.
    if (!archiveName.empty()) archive_ = fs::absolute(archiveName).lexically_normal();
  }

  void expand(const std::string& entry) {
    std::string text = trimBlanks(entry);
    bool subfolders = text.size() > kSubfolderSwitch.size() &&
                      std::string_view(text).ends_with("/s") &&
                      static_cast<unsigned char>(text[text.size() - 3]) <= ' ';
    // Drops the two characters "/s", then the blanks before them.
    std::string mask = subfolders ? trimBlanks(text.substr(0, text.size() - 2)) : text;
    if (mask.empty()) return;
    // Relative masks resolve against the working directory. A mask that ends in a separator has an
    // empty filename and is dropped below.
    fs::path full = fs::absolute(mask).lexically_normal();
    fs::path folder = full.parent_path();
    std::string pattern = full.filename().string();
    if (pattern.empty()) return;

    if (subfolders) {
      // Each subfolder gets the same pattern plus the switch, so the recursion is depth-first. A
      // folder's subfolders are listed before its own files, for example sub/deeper/e.quor before
      // sub/d.quor.
      for (const fs::path& sub : sortedEntries(folder, /*folders=*/true)) {
        expand((sub / pattern).string() + std::string(kSubfolderSwitch));
      }
    }
    // Without '*' or '?' the pattern names one file. add drops it if it is missing or is not a
    // regular file.
    if (pattern.find_first_of("*?") == std::string::npos) {
      add(full);  // a plain name: no need to read the folder
      return;
    }
    for (const fs::path& file : sortedEntries(folder, /*folders=*/false)) {
      if (matchesMask(pattern, file.filename().string())) add(file);
    }
  }

  // Moves the list out, so call it once, after the last expand.
  std::vector<std::string> take() { return std::move(files_); }

 private:
  // The folder's subfolders (not links to folders) or its regular files
  // (links to files included), in name order.
  static std::vector<fs::path> sortedEntries(const fs::path& folder, bool folders) {
    // A folder that cannot be opened gives an empty list. An error while advancing ends the walk
    // but keeps what was already found.
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code statError;
      // is_directory and is_regular_file follow links, so only the is_symlink test keeps links to
      // folders out. Any stat error drops the entry.
      bool wanted = folders ? it->is_directory(statError) && !it->is_symlink(statError)
                            : it->is_regular_file(statError);
      if (wanted && !statError) found.push_back(it->path());
    }
    // All entries share one folder, so path order is name order; ".hidden.quor" sorts before
    // "a.quor".
    std::sort(found.begin(), found.end());
    return found;
  }

  void add(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return;
    if (isArchive(file)) return;
    std::string name = file.string();
    // Files skipped here never enter seen_.
    if (onlyChanged_ && !hasArchiveAttribute(name)) return;
    // Names are normalized absolute paths, so two spellings that normalize alike count once.
    if (seen_.insert(name).second) files_.push_back(name);
  }

  bool isArchive(const fs::path& file) const {
    if (archive_.empty()) return false;
    // equivalent also catches the archive under another path, such as a link. Any error, for
    // example a missing file, counts as not the archive.
    if (file == archive_) return true;
    std::error_code error;
    return fs::equivalent(file, archive_, error) && !error;
  }

  bool onlyChanged_;
  fs::path archive_;
  std::set<std::string> seen_;
  std::vector<std::string> files_;
};

}  // namespace

std::vector<std::string> expandFileList(const std::vector<std::string>& entries,
                                        const std::string& archiveName, bool onlyChanged) {
  FileListBuilder builder(archiveName, onlyChanged);
  for (const std::string& entry : entries) builder.expand(entry);
  return builder.take();
}

bool matchesMask(std::string_view mask, std::string_view name) {
  // This case is checked first so that "*.*" also matches names without a dot, which the general
  // loop would refuse.
  if (mask == "*.*") return true;
  // Greedy matching with one backtrack point: the last '*' seen.
  size_t m = 0, n = 0;
  // Trace "a*b*c" on "aXbYbZc": after the second '*', each mismatch moves starName on by one. 'c'
  // is tried against 'Y', 'b' and 'Z', then matches 'c', and the mask is used up when the name
  // ends. Characters compare exactly, so case matters.
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      m++;
      n++;
    } else if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') m++;
  return m == mask.size();
}

std::string trimBlanks(std::string_view text) {
  // The unsigned cast keeps bytes of 0x80 and above from counting as blank.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) first++;
  while (last > first && blank(text[last - 1])) last--;
  // All-blank text gives an empty string.
  return std::string(text.substr(first, last - first));
}

}  // namespace backup
