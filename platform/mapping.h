#pragma once
// Named file mappings over a backing file, with the semantics of the Windows
// calls: a file created anew in the temporary folder and deleted when it is
// closed, a mapping of a fixed size over it that other processes open by
// name, and views of the whole mapping.
//
// The mapping's name is a small record of ours in the shared-memory namespace
// (see shared_object.h) that holds the backing file's path and identity; an
// opener checks both, so a name can only lead to the creator's own private
// file. The record disappears when the creating mapping is closed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/wtext.h"

namespace platform {

// The temporary folder ("%TEMP%\"): TMPDIR when set, else /tmp, ending in "/".
std::string TempFolder();

// A file opened with delete-on-close: created exclusively (never over an
// existing file or link), readable and writable only by the user.
class BackingFile {
 public:
  // Null, with the thread's last error, when the file cannot be created
  // (ERROR_ALREADY_EXISTS when the path is taken).
  static std::unique_ptr<BackingFile> CreateNew(const std::string& path);
  ~BackingFile();  // closes the file and deletes it
  BackingFile(const BackingFile&) = delete;
  BackingFile& operator=(const BackingFile&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

 private:
  BackingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// One mapped view of a mapping (MapViewOfFile); unmapped when destroyed.
class MappedView {
 public:
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  friend class FileMapping;
  MappedView(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

class FileMapping {
 public:
  // CreateFileMappingW (read/write pages) of `size` bytes over the file,
  // which grows to that size. Null, with the last error, when the name is
  // taken or invalid or the file cannot grow.
  static std::unique_ptr<FileMapping> Create(const BackingFile& file, uint64_t size, wview name);
  // OpenFileMappingW with full access: the mapping of that name made by the
  // current user over a private file of the user.
  static std::unique_ptr<FileMapping> Open(wview name);

  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  uint64_t Size() const { return size_; }
  // MapViewOfFile with full access over the whole mapping; null on failure.
  std::unique_ptr<MappedView> MapView() const;

 private:
  FileMapping(int fd, uint64_t size, std::string posix_name, bool owner)
      : fd_(fd), size_(size), posix_name_(std::move(posix_name)), owner_(owner) {}
  int fd_;
  uint64_t size_;
  std::string posix_name_;
  bool owner_;
};

}  // namespace platform
