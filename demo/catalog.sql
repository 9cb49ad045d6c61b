# The SQL answers of the demo's content database: what the catalog stream of
# a backup asks about the database's tables (format: docs/ARCHITECTURE.md,
# "Scripted ODBC driver"). Every table answers with the same small layout.
statement
  match "from objects"
  result Id:nvarchar Name:nvarchar
  row "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" "Portal_SITE"
end
statement
  match "from siteMap where DatabaseId = ?"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{APP}" "{SITE}" "" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "from SystemVersion"
  result Version:nvarchar Other:int
  row "6.0.2.8165" 1
end
statement
  match "proc_GetVersion"
  result v:nvarchar
  row "14.0.4762.1000"
end
statement
  match "is_sparse"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "Id" 1 4 8 37 0 16 4 36 0 0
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
statement
  match "proc_getDatabases"
  result Id:nvarchar Name:nvarchar
  row "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" "Portal_SITE"
end
statement
  match "proc_getSites"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{APP}" "{SITE}" "" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "select UseHostHeader from Globals"
  result UseHostHeader:smallint
  row 0
end
