# The item-restore target's answers when it holds no such document
# (written by tests/tools/make_demo_content.cpp; fshost restore-item).
statement
  match "proc_getSites"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{00000001-4150-4000-8000-4D4F52564150}" "{5A000000-0000-4000-8000-000000000001}" "/sites/a" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "from siteMap where DatabaseId = ?"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{00000001-4150-4000-8000-4D4F52564150}" "{5A000000-0000-4000-8000-000000000001}" "/sites/a" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "exec proc_SecGetPrincipalByLogin ?, ?"
  result tp_ID:int
  row 7
end
statement
  match "ISNULL(DoclibRowId,-1)"
  result Size0:int
end
statement
  match "convert(nvarchar(32), tp_Flags)"
  result f:nvarchar
  row "128"
end
statement
  match "select 'V'"
  result k:nvarchar ui:int lvl:int ver:int id:nvarchar
end
statement
  match "select top 1 ETagVersion"
  result ETagVersion:int MetaInfoVersion:int InternalVersion:int Id:uniqueidentifier NextBSN:int
  row 4 2 7 "7A1B2C3D-0000-4000-8000-0000000000DD" 3
end
statement
  match "Webs.FullUrl,Webs.siteId from Webs,Sites"
  result FullUrl:nvarchar SiteId:uniqueidentifier
  row "sites/a" "5A000000-0000-4000-8000-000000000001"
end
statement
  match "select Id from Webs where FullUrl = ?"
  result Id:uniqueidentifier
  row "5A000000-0000-4000-8000-000000000002"
end
statement
  match "select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?"
  param 2 "Shared Documents"
  result tp_Id:uniqueidentifier tp_Version:int
  row "5A000000-0000-4000-8000-000000000003" 1
end
statement
  match "select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?"
  param 2 "News"
  result tp_Id:uniqueidentifier tp_Version:int
  row "5A000000-0000-4000-8000-000000000004" 1
end
statement
  match "select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?"
  param 2 "Policies"
  result tp_Id:uniqueidentifier tp_Version:int
  row "5A000000-0000-4000-8000-000000000005" 1
end
statement
  match "proc_GenerateNextId"
  output 1 int 4
end
statement
  match "select tp_ID from AllUserData where tp_GUID = ?"
  times 1
  result tp_ID:int
end
statement
  match "select tp_ID from AllUserData where tp_GUID = ?"
  result tp_ID:int
  row 4
end
statement
  match "select LeafName"
  result l:nvarchar
end
statement
  match "HostHeader"
  result h:nvarchar
end
