// The platform's INI file class: the flash part list, the layout file, the counter files and
// the few keys written beside the settings engine go through it. Profile-file rules:
// - a section starts at a line whose first non-blank character is "["; its name is what stands
//   up to "]", without surrounding blanks;
// - a key line is name "=" value; name and value lose their surrounding blanks and tabs, and one
//   pair of enclosing quotes ("..." or '...') is removed from the value;
// - section and key names compare case-insensitively (ASCII); the first matching section and
//   the first matching key in it win; lines before the first section, lines without "=" and
//   every line the class does not understand are kept as they are and otherwise ignored;
// - CR LF and LF line ends are both read; a write keeps every other line byte for byte and ends
//   the lines it adds like the file's first line (LF for a new file).
//
// The file is read when the object is made, only when it is a regular file of at most 16 MB
// (regular_file.h); each write replaces the whole file (file_replace.h) and creates it when it
// is missing. A file that exists but was not read (refused, unreadable) is never written: a
// write would lose its content. Not thread-safe: one object per user and file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regular_file.h"

namespace kx::platform {

class ProfileIni {
 public:
  explicit ProfileIni(std::string path);

  const std::string& Path() const { return path_; }
  // Whether the file could be read when the object was made.
  bool Exists() const { return exists_; }
  // What reading the file came to when the object was made (Refused or Failed: a debug line
  // said why, and writes fail).
  FileReadStatus ReadStatus() const { return read_status_; }

  // The value, or the default when the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // An optional sign and decimal digits, or "0x" and hexadecimal digits; the default when the
  // key is missing or its value empty; 0 when the value is no number. Saturates at the limits.
  int32_t ReadInt(std::string_view section, std::string_view key, int32_t def) const;

  // Sets the key in place, or adds it after the last line of its section, or adds the section
  // at the end of the file. False when the file cannot be written (the file and the object stay
  // as they were), when it was not read, or when a name or value holds a line end (or a name an
  // "=" or "]"), which would change the file's structure.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInt(std::string_view section, std::string_view key, int32_t value);
  // Removes the first section of the name with all its lines. True when nothing was to remove.
  bool EraseSection(std::string_view section);

  // Several changes in one write: between BeginBatch and CommitBatch the writes above change
  // only this object (each still refuses what would break the file's structure); CommitBatch
  // replaces the file once. A failed commit leaves the file and the object as they were before
  // the batch.
  void BeginBatch();
  bool CommitBatch();

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\n", "\r\n" or "" for a last line without one
  };
  struct Span {
    size_t header;  // index of the header line
    size_t end;     // one past the section's last line
  };

  bool FindSection(std::string_view section, Span& span) const;
  // Index of the key's line within the section, or npos.
  size_t FindKey(const Span& span, std::string_view key) const;
  // Writes the lines; on failure puts `before` back.
  bool Save(std::vector<Line> before);

  std::string path_;
  bool exists_ = false;
  FileReadStatus read_status_ = FileReadStatus::Missing;
  std::vector<Line> lines_;
  std::string newline_ = "\n";
  bool batching_ = false;
  std::vector<Line> before_batch_;
};

}  // namespace kx::platform
