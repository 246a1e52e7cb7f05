#include "platform/linux/linux_platform.h"

int main() {
  orvela::platform::install(orvela::platform::linux_backend::make_platform());
  return 0;
}
