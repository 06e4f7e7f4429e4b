#include "platform/control_host.h"

namespace qv {

HostedControl::~HostedControl() = default;

}  // namespace qv
