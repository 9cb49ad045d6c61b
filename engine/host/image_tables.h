#pragma once
// The host's view of a staged database image: staging database files
// through the staging file system's write slots (with a catalog memento made
// from the files' own catalogue), listing the user tables of an image and
// printing a table's rows as text.
//
// Rows are printed as tab-separated lines: a header of column names, then
// one line per row in page order. Integers in decimal; money and smallmoney
// with four decimals, decimal and numeric with their scale; float and real
// in shortest round-trip form; bit as 0 or 1; datetime and smalldatetime as
// "YYYY-MM-DD hh:mm:ss.mmm"; date as "YYYY-MM-DD"; time(n) as "hh:mm:ss" with
// n fraction digits; datetime2(n) as "YYYY-MM-DD hh:mm:ss" with n digits;
// datetimeoffset(n) the same in its own zone, then " +hh:mm"; sql_variant as
// its base type's value; xml (the server's binary form) as hex; uniqueidentifier in upper case without braces;
// texts as UTF-8 with tab, newline, carriage return and backslash written
// \t \n \r \\; binary values as 0x-prefixed upper-case hex; NULL as \N.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "engine/host/engine.h"
#include "image/fileops.h"
#include "image/large_value.h"
#include "image/open_table.h"

namespace host {

// A table of a catalog memento: its index group and, when `columns` is not
// empty, a column group per column (in-row and stored offset alike, the
// first column the key).
struct MementoColumn {
  std::u16string name;
  int32_t offset;
  uint32_t type, length, nullBit;
};
struct MementoTable {
  std::u16string name;
  uint32_t firstIamFile, firstIamPage, firstFile, firstPage, rootFile, rootPage;
  uint32_t dataPages = 0;
  std::vector<MementoColumn> columns;
  uint32_t keyColumn = 1;  // the column id (1-based) marked as the key
};
// A catalog memento in its file form: the groups of `tables` (index id and
// file group 1), then one site group of `siteId` at "/" (none when `siteId`
// is null). It is written
// through a file "catalog.mem" in `scratch`, removed again. 0 or a status.
int32_t CatalogMementoBytes(const std::vector<MementoTable>& tables, const char16_t* siteId,
                            const std::string& scratch, std::vector<uint8_t>* out);

// Stages the pages of the database files (one database) into `dir` as a
// backup would: a catalog memento with one site group and one index group
// per user table, then each file's pages. 0 or the failing status; `error`
// says what failed.
int32_t StageDatabaseFiles(const std::vector<std::string>& files, const std::string& dir, std::string* error);

// Runs `stage` into `dir`, which is made when it is not there. Nothing is
// left behind when staging fails: a folder made here goes, one that was
// there (and empty) is emptied again. `stage`'s status, or a failure to make
// the folder (`error` says which).
int32_t StageIntoFolder(const std::string& dir, std::string* error, const std::function<int32_t()>& stage);

// Why `dir` cannot take a new image (its parent missing, not a folder,
// holding an image or other files); empty when it can.
std::string CheckStagingTarget(const std::string& dir);
// Hands `streams` to the staging file system's write slots as one object
// named `objectName` of the image directory `dir` (made when absent), as a
// staging job does. 0 or the failing status; `error` says what failed.
int32_t StageStreams(const std::vector<Stream>& streams, const std::string& objectName, const std::string& dir,
                     std::string* error);

// A staged image opened for reading tables.
class ImageReader {
 public:
  ImageReader();
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // Opens the image directory: its page files, catalog memento and system
  // catalogue. 0 or a status.
  int32_t Open(const std::string& dir);
  // The user tables, by name.
  int32_t Tables(std::vector<image::CatalogTable>* out);
  // Opens one table on a fresh cursor: 0 or the status of OpenTable.
  int32_t OpenTable(const std::u16string& name, std::unique_ptr<image::FileOps>* out);
  // A user table by the name a user gives: as the server resolves it,
  // without regard to case, with or without "dbo." and brackets. 0, or
  // kImagePageFailure when there is none.
  int32_t FindTable(const std::string& name, image::CatalogTable* out);
  // Every row of a table as text lines (the header first); a table without
  // pages gives its header alone. *rows receives the count. With `out` null
  // the rows are only counted; with a `sink`, the text is written there as
  // it grows (what is left stays in `out`). 0 or a status.
  int32_t ReadTable(const image::CatalogTable& table, std::string* out, uint64_t* rows, FILE* sink = nullptr);
  // Every row of an open table as text lines (the header first). *rows
  // receives the count of rows. 0 when the walk reached the end of the
  // table's page chain with every row decoded; otherwise kImagePageFailure,
  // after the rows that could be read (Problem says where and why).
  int32_t WriteRows(image::FileOps& ops, const std::u16string& table, std::string* out, uint64_t* rows,
                    FILE* sink = nullptr);
  // What went wrong in the last Open, Tables, OpenTable, ReadTable or
  // WriteRows, as "file F, page P: reason"; empty when nothing did, and after
  // an OpenTable that failed only because the table has no data page.
  const std::string& Problem() const { return problem_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::string problem_;
  std::string catalogProblem_;  // why the system catalogue could not be opened
};

// One value of the current row as text (see above); `scale` is the column's
// scale for decimal and numeric. Large values are read through `lob`; one
// that cannot be read is given as NULL and, when `problem` is given and
// still empty, said there ("file F, page P: ..."). `declared`: the scale is
// the catalogue's (else date and time types take theirs from the value's
// size).
std::string FormatValue(const image::ColumnLayout& c, uint16_t scale, image::LargeValueReader* lob,
                        bool declared = false, std::string* problem = nullptr);
// FormatValue appended to `out`; the common types are formatted in place.
void AppendValue(const image::ColumnLayout& c, uint16_t scale, image::LargeValueReader* lob, bool declared,
                 std::string& out, std::string* problem = nullptr);
// A text escaped for a row line.
std::string EscapeText(const std::string& utf8);

}  // namespace host
