// One refresh of the camera list, with the application log's lines for it.
#include "update/CCameraMatcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace {

// Base part numbers (part class 2) whose boot loader erases a Uc block only
// when it holds zeros: their upload begins by writing zeros over the Uc area.
constexpr uint32_t clearUcPartClass = 2;
constexpr std::array<uint32_t, 14> clearUcPartNumbers = {2000, 2001, 2010, 2011, 2020, 2021, 2030,
                                                         2031, 2040, 2041, 2050, 2051, 2060, 2061};

// Configurations before layout version 2 carry no variant part number.
constexpr uint32_t variantConfigVersion = 2;

bool IsLetter(uint32_t value) {
  return value >= 'A' && value <= 'Z';
}

}  // namespace

CCameraMatcher::CCameraMatcher(CDeviceLibrary& library, const CFirmwareCatalogue& catalogue,
                               CLogFile& log)
    : library(library), catalogue(catalogue), log(log) {}

const CCameraMatcher::tCameraData* CCameraMatcher::Find(uint32_t uniqueId) const {
  auto found = cameras.find(uniqueId);
  return found == cameras.end() ? nullptr : &found->second;
}

bool CCameraMatcher::NeedsUcCleared(uint32_t basePartClass, uint32_t basePartNumber) {
  return basePartClass == clearUcPartClass &&
         std::find(clearUcPartNumbers.begin(), clearUcPartNumbers.end(), basePartNumber) !=
             clearUcPartNumbers.end();
}

std::string CCameraMatcher::ReadyText(const CFirmwareBundle& bundle) {
  return "Ready to load firmware " + bundle.FirmwareVersionText() + ".";
}

bool CCameraMatcher::Match(uint32_t uniqueId, tCameraData& data) {
  tTqLoaderConfig config;
  const tTqResult result = library.BldrCameraConfig(uniqueId, &config);
  const bool read = result == TqOk;
  if (!read) {
    std::memset(&config, 0, sizeof config);
    log.Print("  Getting camera config failed with reason %u!\n", result);
  }
  if (config.configVersion < variantConfigVersion) config.variantPartNumber = 0;
  data.config = config;
  data.configRead = read;
  data.bundle =
      catalogue.Find(config.basePartClass, config.basePartNumber, config.basePartVersion,
                     config.variantPartClass, config.variantPartNumber, config.variantPartVersion);
  data.clearUcFirst = NeedsUcCleared(config.basePartClass, config.basePartNumber);
  return read;
}

void CCameraMatcher::LogNewCamera(uint32_t uniqueId, const tCameraData& data) {
  const tTqLoaderConfig& c = data.config;
  log.Print("  New camera found:\n");
  log.Print("    uniqueId:             %u\n", uniqueId);
  log.Print("    serialString:         '%s'\n", data.info.serialString);
  log.Print("    basePartClass:        %u\n", c.basePartClass);
  log.Print("    basePartNumber:       %u\n", c.basePartNumber);
  if (IsLetter(c.basePartVersion))
    log.Print("    basePartVersion:      '%c'\n", char(c.basePartVersion));
  else
    log.Print("    basePartVersion:      %u\n", c.basePartVersion);
  log.Print("    variantPartClass:     %u\n", c.variantPartClass);
  log.Print("    variantPartNumber:    %u\n", c.variantPartNumber);
  if (IsLetter(c.variantPartVersion))
    log.Print("    variantPartVersion:   '%c'\n", char(c.variantPartVersion));
  else
    log.Print("    variantPartVersion:   %u\n", c.variantPartVersion);
}

void CCameraMatcher::ShowListed(uint32_t uniqueId, const tTqCameraListEntry& entry, bool asLoader,
                                tCameraData& data) {
  log.Print("  Firmware for camera:\n");
  log.Print("    uniqueId:             %u\n", uniqueId);
  log.Print("    serialString:         '%s'\n", entry.serialString);
  if (data.bundle != nullptr) {
    data.selectable = true;
    data.status =
        (asLoader ? std::string(recoveryPrefix) : std::string()) + ReadyText(*data.bundle);
    log.Print("    firmwareFileVersion:  '%s'\n", data.bundle->FirmwareVersionText().c_str());
  } else {
    data.selectable = false;
    data.status = noFirmwareText;
    log.Print("    <no valid firmware file found>\n");
  }
}

CCameraMatcher::tRefresh CCameraMatcher::Refresh() {
  tRefresh refresh;
  log.Print("Camera list page activated.\n");

  // The loader list names running cameras too (they answer the loader
  // command as well), so the running cameras get room of their own: in one
  // shared array, more than 50 of them would crowd each other out of the
  // second list and show as boot loaders.
  std::array<tTqCameraListEntry, maxLoaders + maxDevices> entries{};
  refresh.loaderCount =
      std::min(library.BldrCameraList(entries.data(), maxLoaders, nullptr), maxLoaders);
  refresh.normalCount = std::min(
      library.TqCameraList(entries.data() + refresh.loaderCount, maxDevices, nullptr), maxDevices);
  const uint32_t total = refresh.loaderCount + refresh.normalCount;
  log.Print("  %u cameras found via loader command.\n", refresh.loaderCount);
  log.Print("  %u cameras found normally.\n", refresh.normalCount);

  for (auto& [id, data] : cameras) {
    data.listedAsLoader = false;
    data.listedAsCamera = false;
  }

  std::set<uint32_t> listed;
  for (uint32_t i = 0; i < total; ++i) {
    const tTqCameraListEntry& entry = entries[i];
    const uint32_t id = entry.uniqueId;
    const bool asLoader = i < refresh.loaderCount;
    auto found = cameras.find(id);
    if (found == cameras.end()) {
      tCameraData data;
      data.info = entry;
      Match(id, data);
      data.selectable = true;
      found = cameras.emplace(id, data).first;
      refresh.events.push_back({tChange::Added, id});
      LogNewCamera(id, found->second);
    } else if (!found->second.configRead) {
      // A configuration that could not be read on first sight (the device
      // was not reachable yet, or the request was lost) is asked for again:
      // deciding "no firmware" from zeros for the whole run would hide a
      // camera that the catalogue serves.
      if (Match(id, found->second)) refresh.events.push_back({tChange::Resolved, id});
    }
    tCameraData& data = found->second;
    data.present = true;
    (asLoader ? data.listedAsLoader : data.listedAsCamera) = true;
    listed.insert(id);
    ShowListed(id, entry, asLoader, data);
    refresh.events.push_back({tChange::Listed, id});
  }

  for (auto& [id, data] : cameras) {
    if (listed.count(id) != 0) continue;
    data.status = unavailableText;
    data.present = false;
    data.selectable = false;
    refresh.events.push_back({tChange::Vanished, id});
  }
  return refresh;
}
