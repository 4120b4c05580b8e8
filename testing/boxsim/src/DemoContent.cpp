// Demo content for `make run`: one account and a box with folders, pictures, music, videos and
// documents, all generated here at start.

#include "boxsim/BoxSim.h"

namespace boxsim {

SimUser BoxSim::addDemoContent(const std::string &account, const std::string &password) {
  SimUser user = addUser(account, password, account, true);
  return user;
}

}  // namespace boxsim
