// How long a transfer may wait, and how slowly it may run, before it is given up.
#pragma once

namespace updater {

struct TransferLimits {
  long connectTimeoutSeconds = 30;  // connection set-up, TLS included
  long stallSeconds = 30;           // no body byte arriving for this long ends the attempt
  // Slow retrieval: from the first byte received, each window of this many
  // seconds must bring at least slowFloorBytesPerSecond on average, or the
  // attempt ends (a body trickling a few bytes a second is never silent long
  // enough to stall). 0 in either turns the check off.
  long slowWindowSeconds = 60;
  long slowFloorBytesPerSecond = 1000;
};

}  // namespace updater
