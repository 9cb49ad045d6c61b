// The security restore end to end: a user's principal block through the
// working request library (bin/liblorquin.so), its reply proxy and the
// helper process (fenwarth), which logs the request it received.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/orbisk.h"
#include "common/wtext.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/sps_request.h"
#include "farm/resource_dle.h"
#include "itemfs/object_security.h"
#include "itemfs/v2b_context.h"
#include "platform/dynload.h"
#include "platform/registry.h"
#include "sqlclient/odbcclient.h"
#include "support/farm_fixture.h"
#include "support/paths.h"

namespace {

// The principal block of a user, laid out here from its drawing, byte by
// byte, independently of the plug-in's writer.
std::vector<uint8_t> UserBlock(const std::u16string& site, const std::u16string& login, const std::u16string& email,
                               const std::u16string& title) {
  std::vector<uint8_t> b(11788, 0);
  b[0] = 1;
  auto put = [&](size_t offset, const std::u16string& t) {
    for (size_t k = 0; k < t.size(); ++k) {
      b[offset + 2 * k] = static_cast<uint8_t>(t[k] & 0xFF);
      b[offset + 2 * k + 1] = static_cast<uint8_t>(t[k] >> 8);
    }
  };
  put(4, site);
  put(1028, login);
  put(3076, email);
  put(3586, title);
  put(7682, u"notes");
  return b;
}

uint32_t Fnv1a(const std::vector<uint8_t>& v) {
  uint32_t h = 2166136261u;
  for (uint8_t c : v) h = (h ^ c) * 16777619u;
  return h;
}

TEST(SecurityChannel, AUsersPrincipalBlockReachesTheHelper) {
  testsupport::HelperFarm farm("security");
  farm.SetTopology(testsupport::SampleTopology());
  orbisk::SetComputerName(u"WEB1");
  platform::registry::CreateMachineStore(u"SQL1");

  void* library = platform::LoadLibraryFrom(testsupport::BinDir(), "lorquin.dll");
  ASSERT_TRUE(library);
  auto get = reinterpret_cast<GetSpsReqFn>(platform::GetProcAddress(library, "GetSpsReq"));
  auto del = reinterpret_cast<DeleteSpsReqFn>(platform::GetProcAddress(library, "DeleteSpsReq"));
  ASSERT_TRUE(get && del);

  itemfs::V2BContext* v = itemfs::NewV2BContext();
  v->request = get(u"job-7");
  v->deleteSpsReq = del;
  ASSERT_TRUE(v->request);
  auto* cfg = static_cast<QD_CFG*>(std::calloc(1, sizeof(QD_CFG)));
  text::CopyTo(cfg->logonAccount, 1024, u"DOMAIN\\backup");
  std::strcpy(cfg->storedPassword, "stored-credential");
  wchar servers[] = {u'W', u'E', u'B', u'1', 0, 0};
  FarmDlePrivate farmRecord{};
  farmRecord.server_list = servers;
  GENERIC_DLE dle{};
  dle.os_id = 'G';
  dle.private_record = &farmRecord;
  FSYS_HAND_STRUCT hand{};
  hand.dle = &dle;
  hand.cfg = cfg;
  hand.fsContext = v;
  _FILE_HAND_STRUCT fh{};
  fh.hand = &hand;

  sqlclient::ODBCClient client;  // not connected: the user is not found afterwards
  sqlclient::ObjectIdCacheEntry user;
  user.kind = sqlclient::kCachedUser;
  user.name = u"CONTOSO\\ann.lee";
  user.email = u"ann@contoso.com";
  user.title = u"Ann Lee";
  const itemfs::SecurityTexts site{u"http://web1/sites/a", u"{S}", u"{W}", u"", u""};
  EXPECT_EQ(itemfs::AddUserToTopLevelSite(&fh, client, site, u"", user), 0);

  const auto lines = farm.Requests(spschannel::kRequest31);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<uint8_t> block = UserBlock(site.siteUrl, user.name, user.email, user.title);
  EXPECT_NE(lines[0].find(" number1=4 "), std::string::npos) << lines[0];
  char data[64];
  std::snprintf(data, sizeof data, "length=11788 data=fnv1a:%08X", Fnv1a(block));
  EXPECT_NE(lines[0].find(data), std::string::npos) << lines[0];

  // The helper ends with the stop key; the request object goes with the context.
  const wstr key = SpsHelperStopKey();
  v->request->Request32(1, servers, cfg->logonAccount, cfg->storedPassword, u"", key.c_str(), u"", u"", u"", u"", 0,
                        nullptr);
  itemfs::ReleaseV2BContext(v);
  std::free(cfg);
  orbisk::SetComputerName(u"");
}

}  // namespace
