# The SQL answers of the demo's content database (written by
# tests/tools/make_demo_content.cpp; format: docs/ARCHITECTURE.md, "Scripted
# ODBC driver"): the farm's lists, then what the catalog stream of a backup
# asks about the database: its version, sites and each table's columns,
# index pages and key.
statement
  match "from SystemVersion"
  result Version:nvarchar Other:int
  row "15.0.4569.1000" 1
end
statement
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
statement
  match "proc_GetVersion"
  result v:nvarchar
  row "15.0.4569.1000"
end
statement
  match "from siteMap where DatabaseId = ?"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{00000001-4150-4000-8000-4D4F52564150}" "{00000001-0001-4000-8000-4D4F52560001}" "" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "is_sparse"
  match "name = 'AllDocVersions'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "Id" 2 20 8 37 1 16 20 36 0 0
  row 3 "UIVersion" 3 36 8 56 1 4 36 56 0 0
  row 4 "ETagVersion" 4 40 8 56 1 4 40 56 0 0
  row 5 "InternalVersion" 5 44 8 56 1 4 44 56 0 0
  row 6 "Level" 6 48 8 48 1 1 48 48 0 0
  row 7 "Size" 7 49 8 56 1 4 49 56 0 0
  row 8 "TimeCreated" 8 53 8 61 1 8 53 61 0 0
  row 9 "DocFlags" 9 61 8 56 1 4 61 56 0 0
  row 10 "MetaInfoSize" 10 65 8 56 1 4 65 56 0 0
  row 11 "CheckinComment" 11 -1 8 39 1 2046 -1 231 0 0
  row 12 "MetaInfo" 12 -2 8 37 1 -1 -2 165 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllDocVersions'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllDocVersions'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x120000000100 0x130000000100 0x130000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'AllDocVersions'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 65792 1 1 1
  row 65792 1 2 2
  row 65792 1 3 3
end
statement
  match "is_sparse"
  match "name = 'AllDocs'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "DirName" 2 -1 8 39 1 512 -1 231 0 0
  row 3 "LeafName" 3 -2 8 39 1 256 -2 231 0 0
  row 4 "Level" 4 20 8 48 1 1 20 48 0 0
  row 5 "Id" 5 21 8 37 1 16 21 36 0 0
  row 6 "WebId" 6 37 8 37 1 16 37 36 0 0
  row 7 "ListId" 7 53 8 37 1 16 53 36 0 0
  row 8 "DoclibRowId" 8 69 8 56 1 4 69 56 0 0
  row 9 "Type" 9 73 8 48 1 1 73 48 0 0
  row 10 "Size" 10 74 8 56 1 4 74 56 0 0
  row 11 "MetaInfoSize" 11 78 8 56 1 4 78 56 0 0
  row 12 "ETagVersion" 12 82 8 56 1 4 82 56 0 0
  row 13 "UIVersion" 13 86 8 56 1 4 86 56 0 0
  row 14 "InternalVersion" 14 90 8 56 1 4 90 56 0 0
  row 15 "NextBSN" 15 94 8 127 1 8 94 127 0 0
  row 16 "StreamSchema" 16 102 8 48 1 1 102 48 0 0
  row 17 "DocFlags" 17 103 8 56 1 4 103 56 0 0
  row 18 "IsCurrentVersion" 18 107 8 104 1 1 107 104 0 0
  row 19 "TimeCreated" 19 108 8 61 1 8 108 61 0 0
  row 20 "TimeLastModified" 20 116 8 61 1 8 116 61 0 0
  row 21 "SetupPath" 21 -3 8 39 1 510 -3 231 0 0
  row 22 "CheckoutUserId" 22 124 8 56 1 4 124 56 0 0
  row 23 "CharSet" 23 128 8 56 1 4 128 56 0 0
  row 24 "ScopeId" 24 132 8 37 1 16 132 36 0 0
  row 25 "ParentId" 25 148 8 37 1 16 148 36 0 0
  row 26 "Dirty" 26 107 8 104 1 1 107 104 0 0
  row 27 "CheckinComment" 27 -4 8 39 1 2046 -4 231 0 0
  row 28 "MetaInfoVersion" 28 164 8 56 1 4 164 56 0 0
  row 29 "BumpVersion" 29 168 8 48 1 1 168 48 0 0
  row 30 "ContentVersion" 30 169 8 56 1 4 169 56 0 0
  row 31 "SetUpPathVersion" 31 173 8 48 1 1 173 48 0 0
  row 32 "VirusVendorID" 32 174 8 56 1 4 174 56 0 0
  row 33 "VirusStatus" 33 178 8 56 1 4 178 56 0 0
  row 34 "MetaInfo" 34 -5 8 37 1 -1 -5 165 0 0
  row 35 "BuildDependencySet" 35 -6 8 37 1 -1 -6 165 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllDocs'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllDocs'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x100000000100 0x110000000100 0x110000000100 1 1 1 NULL 4
end
statement
  match "from sysindexkeys"
  match "name = 'AllDocs'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 65536 1 1 1
  row 65536 1 2 2
  row 65536 1 3 3
  row 65536 1 4 4
end
statement
  match "is_sparse"
  match "name = 'AllLists'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "tp_WebId" 1 4 8 37 1 16 4 36 0 0
  row 2 "tp_ID" 2 20 8 37 1 16 20 36 0 0
  row 3 "tp_Title" 3 -1 8 39 1 510 -1 231 0 0
  row 4 "tp_ServerTemplate" 4 36 8 56 1 4 36 56 0 0
  row 5 "tp_BaseType" 5 40 8 56 1 4 40 56 0 0
  row 6 "tp_RootFolder" 6 44 8 37 1 16 44 36 0 0
  row 7 "tp_Flags" 7 60 8 127 1 8 60 127 0 0
  row 8 "tp_ItemCount" 8 68 8 56 1 4 68 56 0 0
  row 9 "tp_NextAvailableId" 9 72 8 56 1 4 72 56 0 0
  row 10 "tp_MaxRowOrdinal" 10 76 8 56 1 4 76 56 0 0
  row 11 "tp_Version" 11 80 8 56 1 4 80 56 0 0
  row 12 "tp_Author" 12 84 8 56 1 4 84 56 0 0
  row 13 "tp_Created" 13 88 8 61 1 8 88 61 0 0
  row 14 "tp_Modified" 14 96 8 61 1 8 96 61 0 0
  row 15 "tp_ScopeId" 15 104 8 37 1 16 104 36 0 0
  row 16 "tp_Direction" 16 120 8 56 1 4 120 56 0 0
  row 17 "tp_Template" 17 124 8 37 1 16 124 36 0 0
  row 18 "tp_Description" 18 -2 8 99 1 16 -2 99 0 0
  row 19 "tp_ContentTypes" 19 -3 8 37 1 -1 -3 165 0 0
  row 20 "tp_Fields" 20 -4 8 37 1 -1 -4 165 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllLists'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllLists'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x180000000100 0x190000000100 0x190000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'AllLists'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 66560 1 1 1
  row 66560 1 2 2
end
statement
  match "is_sparse"
  match "name = 'AllListsPlus'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "ListId" 2 20 8 37 1 16 20 36 0 0
  row 3 "WebId" 3 36 8 37 1 16 36 36 0 0
  row 4 "DataSource" 4 -1 8 99 1 16 -1 99 0 0
  row 5 "ValidationFormula" 5 -2 8 99 1 16 -2 99 0 0
  row 6 "ValidationMessage" 6 -3 8 39 1 2048 -3 231 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllListsPlus'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllListsPlus'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x1E0000000100 0x1F0000000100 0x1F0000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'AllListsPlus'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 67328 1 1 1
  row 67328 1 2 2
end
statement
  match "is_sparse"
  match "name = 'AllLookupRelationships'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "ListId" 2 20 8 37 1 16 20 36 0 0
  row 3 "FieldId" 3 36 8 37 1 16 36 36 0 0
  row 4 "WebId" 4 52 8 37 1 16 52 36 0 0
  row 5 "LookupListId" 5 68 8 37 1 16 68 36 0 0
  row 6 "DeleteBehavior" 6 84 8 48 1 1 84 48 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllLookupRelationships'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllLookupRelationships'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x200000000100 0x210000000100 0x210000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'AllLookupRelationships'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 67584 1 1 1
  row 67584 1 2 2
  row 67584 1 3 3
end
statement
  match "is_sparse"
  match "name = 'AllSites'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "Id" 1 4 8 37 1 16 4 36 0 0
  row 2 "FullUrl" 2 -1 8 39 1 510 -1 231 0 0
  row 3 "RootWebId" 3 20 8 37 1 16 20 36 0 0
  row 4 "NextUserOrGroupId" 4 36 8 56 1 4 36 56 0 0
  row 5 "OwnerID" 5 40 8 56 1 4 40 56 0 0
  row 6 "SecondaryContactID" 6 44 8 56 1 4 44 56 0 0
  row 7 "PortalURL" 7 -2 8 39 1 520 -2 231 0 0
  row 8 "PortalName" 8 -3 8 39 1 510 -3 231 0 0
  row 9 "HostHeader" 9 -4 8 39 1 256 -4 231 0 0
  row 10 "TimeCreated" 10 48 8 61 1 8 48 61 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllSites'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllSites'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x260000000100 0x270000000100 0x270000000100 1 1 1 NULL 1
end
statement
  match "from sysindexkeys"
  match "name = 'AllSites'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 68352 1 1 1
end
statement
  match "is_sparse"
  match "name = 'AllUserData'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "tp_ListId" 1 4 8 37 1 16 4 36 0 0
  row 2 "tp_ID" 2 20 8 56 1 4 20 56 0 0
  row 3 "tp_RowOrdinal" 3 24 8 48 1 1 24 48 0 0
  row 4 "tp_Version" 4 25 8 56 1 4 25 56 0 0
  row 5 "tp_Level" 5 29 8 48 1 1 29 48 0 0
  row 6 "tp_IsCurrentVersion" 6 30 8 104 1 1 30 104 0 0
  row 7 "tp_UIVersion" 7 31 8 56 1 4 31 56 0 0
  row 8 "tp_SiteId" 8 35 8 37 1 16 35 36 0 0
  row 9 "tp_GUID" 9 51 8 37 1 16 51 36 0 0
  row 10 "tp_DirName" 10 -1 8 39 1 512 -1 231 0 0
  row 11 "tp_LeafName" 11 -2 8 39 1 256 -2 231 0 0
  row 12 "tp_Author" 12 67 8 56 1 4 67 56 0 0
  row 13 "tp_Editor" 13 71 8 56 1 4 71 56 0 0
  row 14 "tp_Modified" 14 75 8 61 1 8 75 61 0 0
  row 15 "tp_Created" 15 83 8 61 1 8 83 61 0 0
  row 16 "tp_HasAttachment" 16 30 8 104 1 1 30 104 0 0
  row 17 "tp_ModerationStatus" 17 91 8 56 1 4 91 56 0 0
  row 18 "tp_IsCurrent" 18 30 8 104 1 1 30 104 0 0
  row 19 "tp_ItemOrder" 19 95 8 62 1 8 95 62 0 0
  row 20 "tp_InstanceID" 20 103 8 56 1 4 103 56 0 0
  row 21 "tp_Ordering" 21 -3 8 37 1 512 -3 165 0 0
  row 22 "tp_ThreadIndex" 22 -4 8 37 1 512 -4 165 0 0
  row 23 "tp_ContentType" 23 -5 8 39 1 510 -5 231 0 0
  row 24 "tp_ContentTypeId" 24 -6 8 37 1 512 -6 165 0 0
  row 25 "tp_Size" 25 107 8 56 1 4 107 56 0 0
  row 26 "tp_DocId" 26 111 8 37 1 16 111 36 0 0
  row 27 "tp_CalculatedVersion" 27 127 8 56 1 4 127 56 0 0
  row 28 "tp_ParentId" 28 131 8 37 1 16 131 36 0 0
  row 29 "nvarchar1" 29 -7 8 39 1 510 -7 231 0 0
  row 30 "nvarchar2" 30 0 8 39 1 510 0 231 0 1
  row 31 "nvarchar3" 31 0 8 39 1 510 0 231 0 1
  row 32 "nvarchar4" 32 0 8 39 1 510 0 231 0 1
  row 33 "nvarchar5" 33 0 8 39 1 510 0 231 0 1
  row 34 "nvarchar6" 34 0 8 39 1 510 0 231 0 1
  row 35 "nvarchar7" 35 0 8 39 1 510 0 231 0 1
  row 36 "nvarchar8" 36 0 8 39 1 510 0 231 0 1
  row 37 "nvarchar9" 37 0 8 39 1 510 0 231 0 1
  row 38 "nvarchar10" 38 0 8 39 1 510 0 231 0 1
  row 39 "nvarchar11" 39 0 8 39 1 510 0 231 0 1
  row 40 "nvarchar12" 40 0 8 39 1 510 0 231 0 1
  row 41 "nvarchar13" 41 0 8 39 1 510 0 231 0 1
  row 42 "nvarchar14" 42 0 8 39 1 510 0 231 0 1
  row 43 "nvarchar15" 43 0 8 39 1 510 0 231 0 1
  row 44 "nvarchar16" 44 0 8 39 1 510 0 231 0 1
  row 45 "nvarchar17" 45 0 8 39 1 510 0 231 0 1
  row 46 "nvarchar18" 46 0 8 39 1 510 0 231 0 1
  row 47 "nvarchar19" 47 0 8 39 1 510 0 231 0 1
  row 48 "nvarchar20" 48 0 8 39 1 510 0 231 0 1
  row 49 "nvarchar21" 49 0 8 39 1 510 0 231 0 1
  row 50 "nvarchar22" 50 0 8 39 1 510 0 231 0 1
  row 51 "nvarchar23" 51 0 8 39 1 510 0 231 0 1
  row 52 "nvarchar24" 52 0 8 39 1 510 0 231 0 1
  row 53 "nvarchar25" 53 0 8 39 1 510 0 231 0 1
  row 54 "nvarchar26" 54 0 8 39 1 510 0 231 0 1
  row 55 "nvarchar27" 55 0 8 39 1 510 0 231 0 1
  row 56 "nvarchar28" 56 0 8 39 1 510 0 231 0 1
  row 57 "nvarchar29" 57 0 8 39 1 510 0 231 0 1
  row 58 "nvarchar30" 58 0 8 39 1 510 0 231 0 1
  row 59 "nvarchar31" 59 0 8 39 1 510 0 231 0 1
  row 60 "nvarchar32" 60 0 8 39 1 510 0 231 0 1
  row 61 "nvarchar33" 61 0 8 39 1 510 0 231 0 1
  row 62 "nvarchar34" 62 0 8 39 1 510 0 231 0 1
  row 63 "nvarchar35" 63 0 8 39 1 510 0 231 0 1
  row 64 "nvarchar36" 64 0 8 39 1 510 0 231 0 1
  row 65 "nvarchar37" 65 0 8 39 1 510 0 231 0 1
  row 66 "nvarchar38" 66 0 8 39 1 510 0 231 0 1
  row 67 "nvarchar39" 67 0 8 39 1 510 0 231 0 1
  row 68 "nvarchar40" 68 0 8 39 1 510 0 231 0 1
  row 69 "nvarchar41" 69 0 8 39 1 510 0 231 0 1
  row 70 "nvarchar42" 70 0 8 39 1 510 0 231 0 1
  row 71 "nvarchar43" 71 0 8 39 1 510 0 231 0 1
  row 72 "nvarchar44" 72 0 8 39 1 510 0 231 0 1
  row 73 "nvarchar45" 73 0 8 39 1 510 0 231 0 1
  row 74 "nvarchar46" 74 0 8 39 1 510 0 231 0 1
  row 75 "nvarchar47" 75 0 8 39 1 510 0 231 0 1
  row 76 "nvarchar48" 76 0 8 39 1 510 0 231 0 1
  row 77 "nvarchar49" 77 0 8 39 1 510 0 231 0 1
  row 78 "nvarchar50" 78 0 8 39 1 510 0 231 0 1
  row 79 "nvarchar51" 79 0 8 39 1 510 0 231 0 1
  row 80 "nvarchar52" 80 0 8 39 1 510 0 231 0 1
  row 81 "nvarchar53" 81 0 8 39 1 510 0 231 0 1
  row 82 "nvarchar54" 82 0 8 39 1 510 0 231 0 1
  row 83 "nvarchar55" 83 0 8 39 1 510 0 231 0 1
  row 84 "nvarchar56" 84 0 8 39 1 510 0 231 0 1
  row 85 "nvarchar57" 85 0 8 39 1 510 0 231 0 1
  row 86 "nvarchar58" 86 0 8 39 1 510 0 231 0 1
  row 87 "nvarchar59" 87 0 8 39 1 510 0 231 0 1
  row 88 "nvarchar60" 88 0 8 39 1 510 0 231 0 1
  row 89 "nvarchar61" 89 0 8 39 1 510 0 231 0 1
  row 90 "nvarchar62" 90 0 8 39 1 510 0 231 0 1
  row 91 "nvarchar63" 91 0 8 39 1 510 0 231 0 1
  row 92 "nvarchar64" 92 0 8 39 1 510 0 231 0 1
  row 93 "int1" 93 0 8 56 1 4 0 56 0 1
  row 94 "int2" 94 0 8 56 1 4 0 56 0 1
  row 95 "int3" 95 0 8 56 1 4 0 56 0 1
  row 96 "int4" 96 0 8 56 1 4 0 56 0 1
  row 97 "int5" 97 0 8 56 1 4 0 56 0 1
  row 98 "int6" 98 0 8 56 1 4 0 56 0 1
  row 99 "int7" 99 0 8 56 1 4 0 56 0 1
  row 100 "int8" 100 0 8 56 1 4 0 56 0 1
  row 101 "int9" 101 0 8 56 1 4 0 56 0 1
  row 102 "int10" 102 0 8 56 1 4 0 56 0 1
  row 103 "int11" 103 0 8 56 1 4 0 56 0 1
  row 104 "int12" 104 0 8 56 1 4 0 56 0 1
  row 105 "int13" 105 0 8 56 1 4 0 56 0 1
  row 106 "int14" 106 0 8 56 1 4 0 56 0 1
  row 107 "int15" 107 0 8 56 1 4 0 56 0 1
  row 108 "int16" 108 0 8 56 1 4 0 56 0 1
  row 109 "float1" 109 0 8 62 1 8 0 62 0 1
  row 110 "float2" 110 0 8 62 1 8 0 62 0 1
  row 111 "float3" 111 0 8 62 1 8 0 62 0 1
  row 112 "float4" 112 0 8 62 1 8 0 62 0 1
  row 113 "float5" 113 0 8 62 1 8 0 62 0 1
  row 114 "float6" 114 0 8 62 1 8 0 62 0 1
  row 115 "float7" 115 0 8 62 1 8 0 62 0 1
  row 116 "float8" 116 0 8 62 1 8 0 62 0 1
  row 117 "float9" 117 0 8 62 1 8 0 62 0 1
  row 118 "float10" 118 0 8 62 1 8 0 62 0 1
  row 119 "float11" 119 0 8 62 1 8 0 62 0 1
  row 120 "float12" 120 0 8 62 1 8 0 62 0 1
  row 121 "datetime1" 121 0 8 61 1 8 0 61 0 1
  row 122 "datetime2" 122 0 8 61 1 8 0 61 0 1
  row 123 "datetime3" 123 0 8 61 1 8 0 61 0 1
  row 124 "datetime4" 124 0 8 61 1 8 0 61 0 1
  row 125 "datetime5" 125 0 8 61 1 8 0 61 0 1
  row 126 "datetime6" 126 0 8 61 1 8 0 61 0 1
  row 127 "datetime7" 127 0 8 61 1 8 0 61 0 1
  row 128 "datetime8" 128 0 8 61 1 8 0 61 0 1
  row 129 "bit1" 129 0 8 104 1 1 0 104 0 1
  row 130 "bit2" 130 0 8 104 1 1 0 104 0 1
  row 131 "bit3" 131 0 8 104 1 1 0 104 0 1
  row 132 "bit4" 132 0 8 104 1 1 0 104 0 1
  row 133 "bit5" 133 0 8 104 1 1 0 104 0 1
  row 134 "bit6" 134 0 8 104 1 1 0 104 0 1
  row 135 "bit7" 135 0 8 104 1 1 0 104 0 1
  row 136 "bit8" 136 0 8 104 1 1 0 104 0 1
  row 137 "bit9" 137 0 8 104 1 1 0 104 0 1
  row 138 "bit10" 138 0 8 104 1 1 0 104 0 1
  row 139 "bit11" 139 0 8 104 1 1 0 104 0 1
  row 140 "bit12" 140 0 8 104 1 1 0 104 0 1
  row 141 "bit13" 141 0 8 104 1 1 0 104 0 1
  row 142 "bit14" 142 0 8 104 1 1 0 104 0 1
  row 143 "bit15" 143 0 8 104 1 1 0 104 0 1
  row 144 "bit16" 144 0 8 104 1 1 0 104 0 1
  row 145 "uniqueidentifier1" 145 0 8 37 1 16 0 36 0 1
  row 146 "ntext1" 146 0 8 39 1 -1 0 231 0 1
  row 147 "ntext2" 147 0 8 39 1 -1 0 231 0 1
  row 148 "ntext3" 148 0 8 39 1 -1 0 231 0 1
  row 149 "ntext4" 149 0 8 39 1 -1 0 231 0 1
  row 150 "ntext5" 150 0 8 39 1 -1 0 231 0 1
  row 151 "ntext6" 151 0 8 39 1 -1 0 231 0 1
  row 152 "ntext7" 152 0 8 39 1 -1 0 231 0 1
  row 153 "ntext8" 153 0 8 39 1 -1 0 231 0 1
  row 154 "ntext9" 154 0 8 39 1 -1 0 231 0 1
  row 155 "ntext10" 155 0 8 39 1 -1 0 231 0 1
  row 156 "ntext11" 156 0 8 39 1 -1 0 231 0 1
  row 157 "ntext12" 157 0 8 39 1 -1 0 231 0 1
  row 158 "ntext13" 158 0 8 39 1 -1 0 231 0 1
  row 159 "ntext14" 159 0 8 39 1 -1 0 231 0 1
  row 160 "ntext15" 160 0 8 39 1 -1 0 231 0 1
  row 161 "ntext16" 161 0 8 39 1 -1 0 231 0 1
  row 162 "ntext17" 162 0 8 39 1 -1 0 231 0 1
  row 163 "ntext18" 163 0 8 39 1 -1 0 231 0 1
  row 164 "ntext19" 164 0 8 39 1 -1 0 231 0 1
  row 165 "ntext20" 165 0 8 39 1 -1 0 231 0 1
  row 166 "ntext21" 166 0 8 39 1 -1 0 231 0 1
  row 167 "ntext22" 167 0 8 39 1 -1 0 231 0 1
  row 168 "ntext23" 168 0 8 39 1 -1 0 231 0 1
  row 169 "ntext24" 169 0 8 39 1 -1 0 231 0 1
  row 170 "ntext25" 170 0 8 39 1 -1 0 231 0 1
  row 171 "ntext26" 171 0 8 39 1 -1 0 231 0 1
  row 172 "ntext27" 172 0 8 39 1 -1 0 231 0 1
  row 173 "ntext28" 173 0 8 39 1 -1 0 231 0 1
  row 174 "ntext29" 174 0 8 39 1 -1 0 231 0 1
  row 175 "ntext30" 175 0 8 39 1 -1 0 231 0 1
  row 176 "ntext31" 176 0 8 39 1 -1 0 231 0 1
  row 177 "ntext32" 177 0 8 39 1 -1 0 231 0 1
  row 178 "sql_variant1" 178 0 8 98 1 8016 0 98 0 1
  row 179 "sql_variant2" 179 0 8 98 1 8016 0 98 0 1
  row 180 "sql_variant3" 180 0 8 98 1 8016 0 98 0 1
  row 181 "sql_variant4" 181 0 8 98 1 8016 0 98 0 1
  row 182 "sql_variant5" 182 0 8 98 1 8016 0 98 0 1
  row 183 "sql_variant6" 183 0 8 98 1 8016 0 98 0 1
  row 184 "sql_variant7" 184 0 8 98 1 8016 0 98 0 1
  row 185 "sql_variant8" 185 0 8 98 1 8016 0 98 0 1
end
statement
  match "COUNT(*)"
  match "name = 'AllUserData'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllUserData'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x1A0000000100 0x1B0000000100 0x1B0000000100 1 1 1 NULL 5
end
statement
  match "from sysindexkeys"
  match "name = 'AllUserData'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 66816 1 1 1
  row 66816 1 2 2
  row 66816 1 3 3
  row 66816 1 4 4
  row 66816 1 5 5
end
statement
  match "is_sparse"
  match "name = 'AllUserDataJunctions'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "tp_SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "tp_DirName" 2 -1 8 39 1 512 -1 231 0 0
  row 3 "tp_LeafName" 3 -2 8 39 1 256 -2 231 0 0
  row 4 "tp_FieldId" 4 20 8 37 1 16 20 36 0 0
  row 5 "tp_Ordinal" 5 36 8 56 1 4 36 56 0 0
  row 6 "tp_Level" 6 40 8 48 1 1 40 48 0 0
  row 7 "tp_UIVersion" 7 41 8 56 1 4 41 56 0 0
  row 8 "tp_Id" 8 45 8 56 1 4 45 56 0 0
  row 9 "tp_IsCurrentVersion" 9 49 8 104 1 1 49 104 0 0
  row 10 "tp_CalculatedVersion" 10 50 8 56 1 4 50 56 0 0
  row 11 "tp_DocId" 11 54 8 37 1 16 54 36 0 0
  row 12 "tp_SourceListId" 12 70 8 37 1 16 70 36 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllUserDataJunctions'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllUserDataJunctions'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x1C0000000100 0x1D0000000100 0x1D0000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'AllUserDataJunctions'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 67072 1 1 1
  row 67072 1 2 2
  row 67072 1 3 3
end
statement
  match "is_sparse"
  match "name = 'AllWebParts'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "tp_SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "tp_ID" 2 20 8 37 1 16 20 36 0 0
  row 3 "tp_WebId" 3 36 8 37 1 16 36 36 0 0
  row 4 "tp_ListId" 4 52 8 37 1 16 52 36 0 0
  row 5 "tp_PageUrlID" 5 68 8 37 1 16 68 36 0 0
  row 6 "tp_Type" 6 84 8 48 1 1 84 48 0 0
  row 7 "tp_Flags" 7 85 8 56 1 4 85 56 0 0
  row 8 "tp_BaseViewID" 8 89 8 48 1 1 89 48 0 0
  row 9 "tp_PartOrder" 9 90 8 56 1 4 90 56 0 0
  row 10 "tp_Level" 10 94 8 48 1 1 94 48 0 0
  row 11 "tp_UserID" 11 95 8 56 1 4 95 56 0 0
  row 12 "tp_Version" 12 99 8 56 1 4 99 56 0 0
  row 13 "tp_IsIncluded" 13 103 8 104 1 1 103 104 0 0
  row 14 "tp_WebPartTypeId" 14 104 8 37 1 16 104 36 0 0
  row 15 "tp_SolutionId" 15 120 8 37 1 16 120 36 0 0
  row 16 "tp_ZoneID" 16 -1 8 39 1 128 -1 231 0 0
  row 17 "tp_DisplayName" 17 -2 8 39 1 510 -2 231 0 0
  row 18 "tp_Assembly" 18 -3 8 39 1 510 -3 231 0 0
  row 19 "tp_Class" 19 -4 8 39 1 510 -4 231 0 0
  row 20 "tp_WebPartIdProperty" 20 -5 8 39 1 510 -5 231 0 0
  row 21 "tp_ContentTypeId" 21 -6 8 37 1 512 -6 165 0 0
  row 22 "tp_AllUsersProperties" 22 -7 8 37 1 -1 -7 165 0 0
  row 23 "tp_PerUserProperties" 23 -8 8 37 1 -1 -8 165 0 0
  row 24 "tp_View" 24 -9 8 99 1 16 -9 99 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllWebParts'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllWebParts'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x2A0000000100 0x2B0000000100 0x2B0000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'AllWebParts'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 68864 1 1 1
  row 68864 1 2 2
end
statement
  match "is_sparse"
  match "name = 'AllWebs'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "Id" 1 4 8 37 1 16 4 36 0 0
  row 2 "SiteId" 2 20 8 37 1 16 20 36 0 0
  row 3 "ParentWebId" 3 36 8 37 1 16 36 36 0 0
  row 4 "FullUrl" 4 -1 8 39 1 512 -1 231 0 0
  row 5 "WebTemplate" 5 52 8 56 1 4 52 56 0 0
  row 6 "ProvisionConfig" 6 56 8 52 1 2 56 52 0 0
  row 7 "Language" 7 58 8 56 1 4 58 56 0 0
  row 8 "Locale" 8 62 8 56 1 4 62 56 0 0
  row 9 "Collation" 9 66 8 52 1 2 66 52 0 0
  row 10 "Title" 10 -2 8 39 1 510 -2 231 0 0
  row 11 "Description" 11 -3 8 99 1 16 -3 99 0 0
  row 12 "SiteLogoUrl" 12 -4 8 39 1 520 -4 231 0 0
  row 13 "SiteLogoDescription" 13 -5 8 39 1 510 -5 231 0 0
  row 14 "Author" 14 68 8 56 1 4 68 56 0 0
  row 15 "Flags" 15 72 8 56 1 4 72 56 0 0
  row 16 "DefTheme" 16 -6 8 39 1 128 -6 231 0 0
  row 17 "TimeCreated" 17 76 8 61 1 8 76 61 0 0
  row 18 "ScopeId" 18 84 8 37 1 16 84 36 0 0
  row 19 "FirstUniqueAncestorWebId" 19 100 8 37 1 16 100 36 0 0
end
statement
  match "COUNT(*)"
  match "name = 'AllWebs'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'AllWebs'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x280000000100 0x290000000100 0x290000000100 1 1 1 NULL 1
end
statement
  match "from sysindexkeys"
  match "name = 'AllWebs'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 68608 1 1 1
end
statement
  match "is_sparse"
  match "name = 'DocStreams'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "DocId" 2 20 8 37 1 16 20 36 0 0
  row 3 "BSN" 3 36 8 127 1 8 36 127 0 0
  row 4 "Size" 4 44 8 56 1 4 44 56 0 0
  row 5 "RbsId" 5 -1 8 37 1 800 -1 165 0 0
  row 6 "Content" 6 -2 8 37 1 -1 -2 165 0 0
end
statement
  match "COUNT(*)"
  match "name = 'DocStreams'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'DocStreams'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x140000000100 0x150000000100 0x150000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'DocStreams'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 66048 1 1 1
  row 66048 1 2 2
  row 66048 1 3 3
end
statement
  match "is_sparse"
  match "name = 'DocsToStreams'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "DocId" 2 20 8 37 1 16 20 36 0 0
  row 3 "Level" 3 36 8 48 1 1 36 48 0 0
  row 4 "HistVersion" 4 37 8 56 1 4 37 56 0 0
  row 5 "Partition" 5 41 8 48 1 1 41 48 0 0
  row 6 "BSN" 6 42 8 127 1 8 42 127 0 0
  row 7 "StreamId" 7 50 8 127 1 8 50 127 0 0
end
statement
  match "COUNT(*)"
  match "name = 'DocsToStreams'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'DocsToStreams'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x160000000100 0x170000000100 0x170000000100 1 1 1 NULL 5
end
statement
  match "from sysindexkeys"
  match "name = 'DocsToStreams'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 66304 1 1 1
  row 66304 1 2 2
  row 66304 1 3 3
  row 66304 1 4 4
  row 66304 1 5 5
end
statement
  match "is_sparse"
  match "name = 'EventReceivers'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "Id" 2 20 8 37 1 16 20 36 0 0
  row 3 "WebId" 3 36 8 37 1 16 36 36 0 0
  row 4 "HostId" 4 52 8 37 1 16 52 36 0 0
  row 5 "HostType" 5 68 8 56 1 4 68 56 0 0
  row 6 "ItemId" 6 72 8 56 1 4 72 56 0 0
  row 7 "Name" 7 -1 8 39 1 512 -1 231 0 0
  row 8 "Type" 8 76 8 56 1 4 76 56 0 0
  row 9 "SequenceNumber" 9 80 8 56 1 4 80 56 0 0
  row 10 "Assembly" 10 -2 8 39 1 512 -2 231 0 0
  row 11 "Class" 11 -3 8 39 1 512 -3 231 0 0
  row 12 "Data" 12 -4 8 39 1 512 -4 231 0 0
  row 13 "Filter" 13 -5 8 39 1 512 -5 231 0 0
  row 14 "SourceId" 14 -6 8 39 1 128 -6 231 0 0
  row 15 "SourceType" 15 84 8 56 1 4 84 56 0 0
  row 16 "Synchronization" 16 88 8 56 1 4 88 56 0 0
end
statement
  match "COUNT(*)"
  match "name = 'EventReceivers'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'EventReceivers'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x240000000100 0x250000000100 0x250000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'EventReceivers'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 68096 1 1 1
  row 68096 1 2 2
end
statement
  match "is_sparse"
  match "name = 'Features'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "WebId" 2 20 8 37 1 16 20 36 0 0
  row 3 "FeatureId" 3 36 8 37 1 16 36 36 0 0
  row 4 "SolutionId" 4 52 8 37 1 16 52 36 0 0
  row 5 "TimeActivated" 5 68 8 61 1 8 68 61 0 0
  row 6 "Version" 6 -1 8 39 1 128 -1 231 0 0
  row 7 "Properties" 7 -2 8 99 1 16 -2 99 0 0
end
statement
  match "COUNT(*)"
  match "name = 'Features'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'Features'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x300000000100 0x310000000100 0x310000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'Features'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 69632 1 1 1
  row 69632 1 2 2
  row 69632 1 3 3
end
statement
  match "is_sparse"
  match "name = 'GroupMembership'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "GroupId" 2 20 8 56 1 4 20 56 0 0
  row 3 "MemberId" 3 24 8 56 1 4 24 56 0 0
end
statement
  match "COUNT(*)"
  match "name = 'GroupMembership'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'GroupMembership'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x3C0000000100 0x3D0000000100 0x3D0000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'GroupMembership'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 71168 1 1 1
  row 71168 1 2 2
  row 71168 1 3 3
end
statement
  match "is_sparse"
  match "name = 'Groups'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "ID" 2 20 8 56 1 4 20 56 0 0
  row 3 "Owner" 3 24 8 56 1 4 24 56 0 0
  row 4 "OwnerIsUser" 4 28 8 104 1 1 28 104 0 0
  row 5 "Flags" 5 29 8 56 1 4 29 56 0 0
  row 6 "Title" 6 -1 8 39 1 510 -1 231 0 0
  row 7 "Description" 7 -2 8 39 1 1024 -2 231 0 0
end
statement
  match "COUNT(*)"
  match "name = 'Groups'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'Groups'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x3A0000000100 0x3B0000000100 0x3B0000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'Groups'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 70912 1 1 1
  row 70912 1 2 2
end
statement
  match "is_sparse"
  match "name = 'NameValuePair'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "ListId" 2 20 8 37 1 16 20 36 0 0
  row 3 "ItemId" 3 36 8 56 1 4 36 56 0 0
  row 4 "Level" 4 40 8 48 1 1 40 48 0 0
  row 5 "FieldId" 5 41 8 37 1 16 41 36 0 0
  row 6 "WebId" 6 57 8 37 1 16 57 36 0 0
  row 7 "Value" 7 -1 8 98 1 8016 -1 98 0 0
end
statement
  match "COUNT(*)"
  match "name = 'NameValuePair'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'NameValuePair'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x220000000100 0x230000000100 0x230000000100 1 1 1 NULL 5
end
statement
  match "from sysindexkeys"
  match "name = 'NameValuePair'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 67840 1 1 1
  row 67840 1 2 2
  row 67840 1 3 3
  row 67840 1 4 4
  row 67840 1 5 5
end
statement
  match "is_sparse"
  match "name = 'NavNodes'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "WebId" 2 20 8 37 1 16 20 36 0 0
  row 3 "Eid" 3 36 8 56 1 4 36 56 0 0
  row 4 "EidParent" 4 40 8 56 1 4 40 56 0 0
  row 5 "ElementType" 5 44 8 48 1 1 44 48 0 0
  row 6 "DocId" 6 45 8 37 1 16 45 36 0 0
  row 7 "NameResource" 7 61 8 37 1 16 61 36 0 0
  row 8 "NonNavPage" 8 77 8 104 1 1 77 104 0 0
  row 9 "NavSequence" 9 77 8 104 1 1 77 104 0 0
  row 10 "RankChild" 10 78 8 56 1 4 78 56 0 0
  row 11 "Url" 11 -1 8 39 1 520 -1 231 0 0
  row 12 "Name" 12 -2 8 39 1 512 -2 231 0 0
  row 13 "NodeMetainfo" 13 -3 8 37 1 -1 -3 165 0 0
end
statement
  match "COUNT(*)"
  match "name = 'NavNodes'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'NavNodes'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x2E0000000100 0x2F0000000100 0x2F0000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'NavNodes'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 69376 1 1 1
  row 69376 1 2 2
  row 69376 1 3 3
end
statement
  match "is_sparse"
  match "name = 'Perms'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "ScopeId" 2 20 8 37 1 16 20 36 0 0
  row 3 "RoleDefWebId" 3 36 8 37 1 16 36 36 0 0
  row 4 "WebId" 4 52 8 37 1 16 52 36 0 0
  row 5 "AnonymousPermMask" 5 68 8 127 1 8 68 127 0 0
  row 6 "ScopeUrl" 6 -1 8 39 1 520 -1 231 0 0
  row 7 "ACL" 7 -2 8 37 1 -1 -2 165 0 0
end
statement
  match "COUNT(*)"
  match "name = 'Perms'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'Perms'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x340000000100 0x350000000100 0x350000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'Perms'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 70144 1 1 1
  row 70144 1 2 2
end
statement
  match "is_sparse"
  match "name = 'RoleAssignment'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "ScopeId" 2 20 8 37 1 16 20 36 0 0
  row 3 "RoleId" 3 36 8 56 1 4 36 56 0 0
  row 4 "PrincipalId" 4 40 8 56 1 4 40 56 0 0
end
statement
  match "COUNT(*)"
  match "name = 'RoleAssignment'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'RoleAssignment'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x380000000100 0x390000000100 0x390000000100 1 1 1 NULL 4
end
statement
  match "from sysindexkeys"
  match "name = 'RoleAssignment'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 70656 1 1 1
  row 70656 1 2 2
  row 70656 1 3 3
  row 70656 1 4 4
end
statement
  match "is_sparse"
  match "name = 'Roles'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "WebId" 2 20 8 37 1 16 20 36 0 0
  row 3 "RoleId" 3 36 8 56 1 4 36 56 0 0
  row 4 "PermMask" 4 40 8 127 1 8 40 127 0 0
  row 5 "PermMaskDeny" 5 48 8 127 1 8 48 127 0 0
  row 6 "Type" 6 56 8 48 1 1 56 48 0 0
  row 7 "WebGroupId" 7 57 8 56 1 4 57 56 0 0
  row 8 "Title" 8 -1 8 39 1 510 -1 231 0 0
  row 9 "Description" 9 -2 8 39 1 1024 -2 231 0 0
end
statement
  match "COUNT(*)"
  match "name = 'Roles'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'Roles'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x360000000100 0x370000000100 0x370000000100 1 1 1 NULL 3
end
statement
  match "from sysindexkeys"
  match "name = 'Roles'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 70400 1 1 1
  row 70400 1 2 2
  row 70400 1 3 3
end
statement
  match "is_sparse"
  match "name = 'SiteDeletion'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "SiteId" 1 4 8 37 1 16 4 36 0 0
  row 2 "Restorable" 2 20 8 104 1 1 20 104 0 0
  row 3 "InDeletion" 3 20 8 104 1 1 20 104 0 0
  row 4 "TimeDeleted" 4 21 8 61 1 8 21 61 0 0
end
statement
  match "COUNT(*)"
  match "name = 'SiteDeletion'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'SiteDeletion'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x320000000100 0x330000000100 0x330000000100 1 1 1 NULL 1
end
statement
  match "from sysindexkeys"
  match "name = 'SiteDeletion'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 69888 1 1 1
end
statement
  match "is_sparse"
  match "name = 'UserInfo'"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "tp_SiteID" 1 4 8 37 1 16 4 36 0 0
  row 2 "tp_ID" 2 20 8 56 1 4 20 56 0 0
  row 3 "tp_GUID" 3 24 8 37 1 16 24 36 0 0
  row 4 "tp_Deleted" 4 40 8 56 1 4 40 56 0 0
  row 5 "tp_DomainGroup" 5 44 8 104 1 1 44 104 0 0
  row 6 "tp_SiteAdmin" 6 44 8 104 1 1 44 104 0 0
  row 7 "tp_SystemID" 7 -1 8 37 1 512 -1 165 0 0
  row 8 "tp_Login" 8 -2 8 39 1 510 -2 231 0 0
  row 9 "tp_Title" 9 -3 8 39 1 510 -3 231 0 0
  row 10 "tp_Email" 10 -4 8 39 1 510 -4 231 0 0
  row 11 "tp_Notes" 11 -5 8 39 1 2046 -5 231 0 0
end
statement
  match "COUNT(*)"
  match "name = 'UserInfo'"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  match "name = 'UserInfo'"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x2C0000000100 0x2D0000000100 0x2D0000000100 1 1 1 NULL 2
end
statement
  match "from sysindexkeys"
  match "name = 'UserInfo'"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 69120 1 1 1
  row 69120 1 2 2
end
# Any other table a backup asks about.
statement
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
