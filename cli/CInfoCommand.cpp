// One device in detail. The information block is read only from a device
// already in its boot loader: opening a running camera's loader would
// restart the camera.
#include "cli/CInfoCommand.h"

#include <cstdio>
#include <cstring>

#include "cli/CDeviceChoice.h"
#include "cli/CDeviceText.h"
#include "update/CResultText.h"

namespace {

// strnlen stops at the first NUL or at the array size. A field that fills its whole array without
// a terminator therefore still gives at most that many characters and never reads past the field.
std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// A part version: 65..90 stand for 'A'..'Z'.
std::string VersionText(uint32_t version) {
  // Other values are printed as decimal numbers, so 66 gives "B" and 3 gives "3".
  if (version >= 'A' && version <= 'Z') return std::string(1, char(version));
  return std::to_string(version);
}

// Only the three part fields of a fresh record are set. The device's parts are then formatted by
// the same routine that formats the firmware bundle's model records.
std::string PartText(uint32_t partClass, uint32_t number, uint32_t version) {
  CFirmwareBundle::tModelRecord record;
  record.partClass = partClass;
  record.partNumber = number;
  record.partVersion = version;
  return CFirmwareBundle::PartText(record);
}

// Each part is written twice: once as the formatted text, and once as raw class, number and
// version, with the version shown as a letter when it falls in 'A'..'Z'.
tJson ConfigJson(const tTqLoaderConfig& config) {
  tJson block;
  block["configVersion"] = config.configVersion;
  block["basePart"] = PartText(config.basePartClass, config.basePartNumber, config.basePartVersion);
  block["basePartClass"] = config.basePartClass;
  block["basePartNumber"] = config.basePartNumber;
  block["basePartVersion"] = VersionText(config.basePartVersion);
  block["serialNumber"] = config.serialNumber;
  // A variant part number of 0 means no variant, so "variantPart" becomes null. The raw variant
  // fields below are written in either case.
  if (config.variantPartNumber != 0) {
    block["variantPart"] =
        PartText(config.variantPartClass, config.variantPartNumber, config.variantPartVersion);
  } else {
    block["variantPart"] = nullptr;
  }
  block["variantPartClass"] = config.variantPartClass;
  block["variantPartNumber"] = config.variantPartNumber;
  block["variantPartVersion"] = VersionText(config.variantPartVersion);
  uint32_t words[64];
  // The first 64 32-bit words (256 bytes) of the block are copied out, so that the JSON carries
  // the block as plain numbers next to the named fields.
  std::memcpy(words, &config, sizeof words);
  block["words"] = tJson::array();
  for (uint32_t word : words) block["words"].push_back(word);
  return block;
}

tJson LoaderInfoJson(const tTqLoaderInfo& info) {
  tJson block;
  // The fixed arrays are listed element by element: three numbers here and four in numbers19To22.
  block["numbers0To2"] = {info.numbers0To2[0], info.numbers0To2[1], info.numbers0To2[2]};
  block["text12"] = Text(info.text12, sizeof info.text12);
  block["numbers19To22"] = {info.numbers19To22[0], info.numbers19To22[1], info.numbers19To22[2],
                            info.numbers19To22[3]};
  block["text92"] = Text(info.text92, sizeof info.text92);
  block["number39"] = info.number39;
  block["text160"] = Text(info.text160, sizeof info.text160);
  return block;
}

void PrintLine(const std::string& name, const std::string& value) {
  // The name plus its colon is left-aligned in 20 columns, so the values line up. For example: "
  // Serial:              " followed by the serial.
  std::printf("  %-20s %s\n", (name + ":").c_str(), value.c_str());
}

void PrintDevice(const tDevice& device) {
  std::printf("Device %s\n", CDeviceText::Label(device).c_str());
  PrintLine("Unique id",
            std::to_string(device.uniqueId) + " (" + CDeviceText::HexId(device.uniqueId) + ")");
  PrintLine("Serial", device.serial);
  PrintLine("Name", device.displayName.empty() ? "-" : device.displayName);
  PrintLine("Mode", CDeviceText::ModeText(device.mode));
  PrintLine("MAC", device.mac ? CAddressCheck::MacText(*device.mac) : "not known");
  if (device.address) {
    std::string address = CAddressCheck::AddressText(*device.address);
    if (device.mask) address += " / " + CAddressCheck::AddressText(*device.mask);
    if (device.gateway && *device.gateway != 0)
      address += ", gateway " + CAddressCheck::AddressText(*device.gateway);
    PrintLine("Address", address);
  } else {
    PrintLine("Address", "not known");
  }
  PrintLine("Adapter", device.adapter.empty() ? "not known" : device.adapter);
  PrintLine("Firmware running", device.firmware.value_or("not known"));
  PrintLine("Catalogue", device.status);
}

void PrintConfig(const tTqLoaderConfig& config) {
  std::printf("Configuration block:\n");
  PrintLine("Layout version", std::to_string(config.configVersion));
  PrintLine("Base part",
            PartText(config.basePartClass, config.basePartNumber, config.basePartVersion) +
                " (class " + std::to_string(config.basePartClass) + ", number " +
                std::to_string(config.basePartNumber) + ", version " +
                VersionText(config.basePartVersion) + ")");
  // Here a variant part number of 0 prints as "none", as it gives null in the JSON.
  PrintLine("Variant part", config.variantPartNumber == 0
                                ? std::string("none")
                                : PartText(config.variantPartClass, config.variantPartNumber,
                                           config.variantPartVersion));
  PrintLine("Serial number", std::to_string(config.serialNumber));
  uint32_t words[64];
  std::memcpy(words, &config, sizeof words);
  std::printf("  Words:\n");
  // The 64 words print as 8 rows of 8. Each row is labelled with its first index (0, 8, … 56), and
  // each word shows as eight upper-case hex digits.
  for (int row = 0; row < 64; row += 8) {
    std::printf("    %2d:", row);
    for (int i = row; i < row + 8; ++i) std::printf(" %08X", words[i]);
    std::printf("\n");
  }
}

void PrintLoaderInfo(const tTqLoaderInfo& info) {
  std::printf("Boot loader information block:\n");
  PrintLine("Words 0-2", std::to_string(info.numbers0To2[0]) + " " +
                             std::to_string(info.numbers0To2[1]) + " " +
                             std::to_string(info.numbers0To2[2]));
  PrintLine("Text at 12", Text(info.text12, sizeof info.text12));
  PrintLine("Words 19-22", std::to_string(info.numbers19To22[0]) + " " +
                               std::to_string(info.numbers19To22[1]) + " " +
                               std::to_string(info.numbers19To22[2]) + " " +
                               std::to_string(info.numbers19To22[3]));
  PrintLine("Text at 92", Text(info.text92, sizeof info.text92));
  PrintLine("Word 39", std::to_string(info.number39));
  PrintLine("Text at 160", Text(info.text160, sizeof info.text160));
}

}  // namespace

// The steps run in order, and each failure returns at once with its own exit code: the device text
// is checked, then the context is prepared, then the library starts, then recovery starts only if
// requested. Once one device is found, its configuration block is read, and its information block
// is read only if it is in its boot loader. Read failures after that point are collected rather
// than returned, so whatever was read is still printed.
int CInfoCommand::Run(CCliContext& context) {
  tJson document{{"command", "info"}};
  std::string error;
  CDeviceSelector selector;
  // The device text is checked before anything starts, so a malformed argument is a usage error
  // and not a device failure.
  if (!CDeviceSelector::Parse(context.Options().device, selector, error))
    return context.Finish(document, ExitUsage, error);
  if (!context.Prepare(error)) return context.Finish(document, ExitUsage, error);
  if (!context.StartLibrary(error)) return context.Finish(document, ExitDeviceFailed, error);
  if (context.Options().recovery && !context.StartRecovery(error))
    return context.Finish(document, ExitDeviceFailed, error);

  CDeviceDirectory directory(context.Library(), context.Catalogue(), context.Log());
  tDevice device;
  // FindOne's own exit code, such as no device or several matches, passes straight through to
  // Finish.
  if (const int code =
          CDeviceChoice::FindOne(context, directory, context.Options().device, device, error);
      code != ExitSuccess)
    return context.Finish(document, code, error);
  // The boot loader stays in command mode once caught; capture is not needed
  // any more.
  if (context.Options().recovery) context.SetCapture(false);
  document["device"] = CDeviceText::Json(device);

  const std::string label = CDeviceText::Label(device);
  tTqLoaderConfig config{};
  // The configuration block is read in either mode. A failure only adds a problem and sets
  // "config" to null, so the device entry is still shown.
  const tTqResult configResult = context.Library().BldrCameraConfig(device.uniqueId, &config);
  document["config"] = configResult == TqOk ? ConfigJson(config) : tJson(nullptr);
  document["loaderInfo"] = nullptr;
  std::vector<std::string> problems;
  if (configResult != TqOk)
    problems.push_back("Could not read the configuration block of " + label + ": " +
                       ResultWords(configResult) +
                       ". Try again; 'tarnwick-cli doctor' checks "
                       "the network.");

  tTqLoaderInfo info{};
  tTqResult infoResult = TqOk;
  // Only a device already in its boot loader is opened; for a running camera, "loaderInfo" stays
  // null and no problem is added.
  if (device.mode == tDevice::tMode::BootLoader) {
    tTqHandle handle = nullptr;
    infoResult = context.Library().BldrCameraOpen(device.uniqueId, &handle);
    if (infoResult == TqOk) {
      infoResult = BldrGetInfo(handle, &info);
      // The handle is closed only after a successful open, and it is closed before the result is
      // checked, so a failed BldrGetInfo still releases it.
      context.Library().BldrCameraClose(handle);
    }
    if (infoResult == TqOk) {
      document["loaderInfo"] = LoaderInfoJson(info);
    } else {
      problems.push_back("Could not read the boot loader information block of " + label + ": " +
                         ResultWords(infoResult) +
                         ". The boot loader may have left recovery mode; catch it again with "
                         "'tarnwick-cli update --recovery --dry-run'.");
    }
  }

  // With JSON output, nothing is printed here; the document alone goes to Finish.
  if (!context.Json()) {
    PrintDevice(device);
    if (configResult == TqOk) PrintConfig(config);
    if (device.mode == tDevice::tMode::BootLoader && infoResult == TqOk) PrintLoaderInfo(info);
  }
  std::string joined;
  // The problems are joined with newlines. With both reads failing, the message has two lines and
  // the exit is ExitDeviceFailed; with none, the message is empty and the exit is ExitSuccess.
  for (const std::string& problem : problems) joined += (joined.empty() ? "" : "\n") + problem;
  return context.Finish(document, problems.empty() ? ExitSuccess : ExitDeviceFailed, joined);
}
