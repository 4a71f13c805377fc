// How long a transfer may wait before it is given up.
#pragma once

namespace updater {

struct TransferLimits {
  long connectTimeoutSeconds = 30;  // connection set-up, TLS included
  long stallSeconds = 30;           // no body byte arriving for this long ends the attempt
};

}  // namespace updater
