// The table reader of a FileOps over the SQL client.
#include <new>
#include <vector>

#include "common/status.h"
#include "image/fileops.h"

namespace image {

void ClientTableReader::ClearColumnValues() {
  if (client_) client_->ClearColumnValues();
}

int32_t ClientTableReader::ReorderKeyColumnsFirst(bool enable) {
  return client_ ? client_->ReorderKeyColumnsFirst(enable ? 1 : 0) : status::kImagePageFailure;
}

int32_t ClientTableReader::KeepStoredColumns(bool enable) {
  return client_ ? client_->KeepStoredColumns(enable ? 1 : 0) : status::kImagePageFailure;
}

std::unique_ptr<ImageTableReader> ClientTableReader::Share() const {
  if (!client_) return nullptr;
  try {
    // The sharing copy clears the value pieces of the columns it borrows;
    // they belong to this reader's current row and are put back.
    FillRowValues(client_->columns);
    std::vector<ValuePiece*> pieces;
    for (ColumnLayout* c = client_->columns; c; c = c->next) pieces.push_back(c->pieces);
    std::unique_ptr<sqlclient::LayoutClient> copy(client_->NewSharingCopy());
    size_t i = 0;
    for (ColumnLayout* c = client_->columns; c; c = c->next) c->pieces = pieces[i++];
    if (copy->UnshareColumnLayouts() != status::kOk) return nullptr;
    return std::make_unique<ClientTableReader>(std::move(copy));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace image
