// Writes the demo's content database: a small SharePoint 2013 content
// database made by the content-image builder, the catalog memento a backup
// of it carries beside it, and the scripted SQL answers of the demo farm.
//
//   cmake --build build --target make_demo_content && build/bin/make_demo_content demo
//
// writes DEMO/sql/Portal_SITE.mdf, DEMO/sql/Portal_SITE.mdf.sps_table_info,
// DEMO/catalog.sql and the item-restore target's answers DEMO/restore.sql and
// DEMO/restore_held.sql. The output depends on nothing but this program.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/wtext.h"
#include "support/content_image.h"
#include "support/demo_content.h"

namespace {

using namespace testsupport;
using namespace testsupport::content;

// The farm's answers that are not about the database's tables. The farm's
// backup connects in the older schema's way first (the demo farm is found
// as a SharePoint 2003 farm), which asks the SystemVersion table: it
// answers the database's own version, so that the catalog stream of a
// backup describes the database's tables as they are.
std::string SystemVersionAnswer(const Description& d) {
  return "statement\n  match \"from SystemVersion\"\n  result Version:nvarchar Other:int\n  row \"" +
         text::ToUtf8(VersionText(d.schema)) + "\" 1\nend\n";
}
constexpr const char* kFarmAnswers = R"sql(statement
  match "from objects"
  result Id:nvarchar Name:nvarchar
  row "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" "Portal_SITE"
end
statement
  match "proc_getDatabases"
  result Id:nvarchar Name:nvarchar
  row "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" "Portal_SITE"
end
statement
  match "proc_getSites"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{00000001-4150-4000-8000-4D4F52564150}" "{00000001-0001-4000-8000-4D4F52560001}" "" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "select UseHostHeader from Globals"
  result UseHostHeader:smallint
  row 0
end
)sql";

// Tables a backup asks about that this database does not hold (the names
// of the older schema): the layout of one key column, as the demo has
// always answered them.
constexpr const char* kOtherTables = R"sql(statement
  match "is_sparse"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "Id" 1 4 8 37 0 16 4 36 0 0
end
statement
  match "COUNT(*)"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x9A0000000100 0x780000000100 0x0F0100000200 1 42 1 NULL 1
end
statement
  match "from sysindexkeys"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 5 1 1 1
end
)sql";

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_content DEMO_DIR\n");
    return 2;
  }
  const std::string demo = argv[1];
  const Description d = DemoDescription();
  const std::string mdf = demo + "/sql/Portal_SITE.mdf";
  if (WriteContentDatabase(d, mdf) != 0) {
    std::fprintf(stderr, "make_demo_content: cannot write %s\n", mdf.c_str());
    return 1;
  }
  ContentImage img(d);
  const Bytes file = img.Build();
  std::string script =
      "# The SQL answers of the demo's content database (written by\n"
      "# tests/tools/make_demo_content.cpp; format: docs/ARCHITECTURE.md, \"Scripted\n"
      "# ODBC driver\"): the farm's lists, then what the catalog stream of a backup\n"
      "# asks about the database: its version, sites and each table's columns,\n"
      "# index pages and key.\n";
  script += SystemVersionAnswer(d);
  script += kFarmAnswers;
  script += img.SqlAnswers(file);
  script += "# Any other table a backup asks about.\n";
  script += kOtherTables;
  if (!WriteFile(demo + "/catalog.sql", script)) {
    std::fprintf(stderr, "make_demo_content: cannot write %s/catalog.sql\n", demo.c_str());
    return 1;
  }
  for (const bool held : {false, true}) {
    const std::string name = demo + (held ? "/restore_held.sql" : "/restore.sql");
    const std::string head = held ? "# The item-restore target's answers when it holds the restored document's version\n"
                                  : "# The item-restore target's answers when it holds no such document\n";
    if (!WriteFile(name, head + "# (written by tests/tools/make_demo_content.cpp; fshost restore-item).\n" +
                             DemoRestoreAnswers(d, held))) {
      std::fprintf(stderr, "make_demo_content: cannot write %s\n", name.c_str());
      return 1;
    }
  }
  std::printf("wrote %s, %s.sps_table_info, %s/catalog.sql, restore.sql and restore_held.sql\n", mdf.c_str(),
              mdf.c_str(), demo.c_str());
  return 0;
}
