// The target farm of a redirected restore, asked through a session client.
#include <memory>

#include "farm/find_by_path.h"
#include "farm/resolve_device.h"
#include "farm/sps_client.h"

std::unique_ptr<FarmComponentList> AskRedirectTargetFarm(const wchar* server, QD_CFG* cfg) {
  std::unique_ptr<SpsClient> client = NewJobSessionClient(server, cfg);
  if (!client || client->Connect(0) != 0) return nullptr;
  return client;
}
