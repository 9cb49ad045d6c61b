#pragma once
// What several fuzz targets share: a folder of their own for the files they
// write, and a table reader over a column layout list that it owns.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "image/dbpage.h"

namespace fuzzsupport {

// A fresh folder under /tmp for one target's files; aborts when none can be made.
inline std::string TempDir(const std::string& tag) {
  std::string templ = "/tmp/" + tag + "-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

// The row decoder's table reader over a list of columns it owns; the table
// has variable-length columns and no version quirks.
class ListReader : public image::TableReader {
 public:
  explicit ListReader(bool hostHeader = false) : hostHeader_(hostHeader) {}
  ~ListReader() override {
    image::FreeValuePieces(head_);
    while (head_) {
      image::ColumnLayout* n = head_->next;
      delete head_;
      head_ = n;
    }
  }
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;
  // Appends a column (taken over) and gives it the next order.
  void Append(image::ColumnLayout* c) {
    c->order = ++count_;
    *tail_ = c;
    tail_ = &c->next;
  }
  image::ColumnLayout* ColumnList() override { return head_; }
  bool HasVariableColumns() const override { return true; }
  bool IsSps2003() const override { return false; }
  void ClearColumnValues() override { image::ClearColumnValues(head_); }
  int32_t ReorderKeyColumnsFirst(bool) override { return 0; }
  int32_t KeepStoredColumns(bool) override { return 0; }
  bool AnySiteIsHostHeader() override { return hostHeader_; }

 private:
  image::ColumnLayout* head_ = nullptr;
  image::ColumnLayout** tail_ = &head_;
  uint32_t count_ = 0;
  bool hostHeader_;
};

}  // namespace fuzzsupport
