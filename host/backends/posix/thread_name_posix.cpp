#include <pthread.h>

#include <string>

#include "host/contracts/app.h"

namespace plink {

void name_this_thread(std::string_view name) {
  // The kernel keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace plink
