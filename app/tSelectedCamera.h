// A camera ticked on the camera page, as the upload page receives it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "catalogue/CFirmwareBundle.h"

struct tSelectedCamera {
  std::string serialString;                 // as the library reported it
  const CFirmwareBundle* bundle = nullptr;  // the firmware chosen for the camera
  bool clearUcFirst = false;                // Uc flash overwritten with zeros before the erase
};

// The sheet's selection, ordered by unique id.
using tSelection = std::map<uint32_t, tSelectedCamera>;
