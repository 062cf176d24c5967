// The GigE camera object: a camera over a control session whose attributes
// come from a feature description: the camera's own, copied from its memory
// into a file in the current directory, or the built-in one when the
// camera's version registers say its own cannot be used. The library's
// settings are attributes on the driver port in either case. The copy is
// written under a name of this open's own and renamed to the camera's name
// once loaded, so that cameras of one model opened at the same time (one
// name) each load their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "TqApi/Genicam/inc/cGcTree.h"
#include "TqApi/camera/cTqGigEGenicamDevicePort.h"
#include "TqApi/camera/cTqGigEGenicamDriverPort.h"
#include "TqApi/camera/pTqCamera.h"
#include "TqApi/gige/cTqGigESession.h"

class cTqGigEGenicam : public pTqCamera {
 public:
  // The camera maker's registers of the description decision.
  static constexpr uint32_t regFirmwareVersion = 0xF110;     // major, minor, build
  static constexpr uint32_t regDescriptionVersion = 0xF300;  // layout major, minor, sub-minor
  static constexpr uint32_t modelNameSize = 32;
  // Pieces of the description read at once (the largest memory read).
  static constexpr uint32_t descriptionPiece = 536;

  // Which description the attribute tree was built from.
  enum Source : uint32_t { SourceNone, SourceCamera, SourceBuiltIn };

  explicit cTqGigEGenicam(cTqGigESession* session);
  ~cTqGigEGenicam() override;

  // 13. Builds the attribute tree unless AccessNoAttributes is set.
  // StatusNotSupported for a camera description whose attributes need more
  // work than the tree allows (cGcTree::maxFinishWork; AccessNoAttributes still
  // opens the camera); any other failure of the camera's own description gives
  // StatusPlatformFailure, among them a current directory the copy cannot be
  // written to (the trace log says so).
  StatusCode Opening(StatusCode status, uint32_t access) override;
  // 14. Drops the attribute tree.
  StatusCode Closing() override;

  StatusCode AttrsCount(uint32_t& count) override;
  StatusCode AttrsList(const char* const*& list, uint32_t& count) override;
  StatusCode AttrExists(const char* name) override;
  StatusCode AttrGetType(const char* name, uint32_t& type) override;
  StatusCode AttrGetType(uint32_t index, const char*& name, uint32_t& type) override;
  StatusCode AttrGetPath(const char* name, const char*& path) override;
  StatusCode AttrGetFlags(const char* name, uint32_t& flags) override;
  StatusCode AttrGetInfo(const char* name, tTqAttrInfo& info) override;
  StatusCode AttrGetSize(const char* name, uint32_t& size) override;
  StatusCode AttrGetImpact(const char* name, const char*& impact) override;
  StatusCode AttrGetRange(const char* name, char* buffer, uint32_t bufferSize,
                          uint32_t* size) override;
  StatusCode AttrGetRange(const char* name, uint32_t& min, uint32_t& max) override;
  StatusCode AttrGetRange(const char* name, float& min, float& max) override;
  StatusCode AttrGetRange(const char* name, int64_t& min, int64_t& max) override;
  StatusCode AttrSetValue(const char* name, uint32_t type, const char* text) override;
  StatusCode AttrSetValue(const char* name, uint32_t value) override;
  StatusCode AttrSetValue(const char* name, float value) override;
  StatusCode AttrSetValue(const char* name, int64_t value) override;
  StatusCode AttrSetValue(const char* name, bool value) override;
  StatusCode AttrGetValue(const char* name, uint32_t type, char* buffer, uint32_t bufferSize,
                          uint32_t* size) override;
  StatusCode AttrGetValue(const char* name, uint32_t& value) override;
  StatusCode AttrGetValue(const char* name, float& value) override;
  StatusCode AttrGetValue(const char* name, int64_t& value) override;
  StatusCode AttrGetValue(const char* name, bool& value) override;
  StatusCode AttrInvoke(const char* name) override;
  StatusCode AttrIsFaulty(const char* name) override;

  // What the last opening decided.
  Source GetSource() const { return source; }
  bool IsUpgradeRequired() const { return upgradeRequired; }
  bool IsCameraNameWritable() const { return cameraNameWritable; }
  // The local file the camera's own description went to ("" when none).
  const std::string& GetDescriptionFile() const { return descriptionFile; }

 private:
  // Step 1: the version registers decide between the camera's description
  // and the built-in one.
  void Decide();
  StatusCode Build();
  StatusCode LoadCameraDescription();
  // A new file beside `name` for this open's copy (its name in `own`), or
  // null after the trace line that says why.
  std::FILE* CreateOwnFile(const std::string& name, std::string& own);
  // The tree, after a refresh the camera asked for; null when there is none
  // (the operation then answers StatusState).
  cGcTree* Tree();

  cTqGigEGenicamDevicePort devicePort;
  cTqGigEGenicamDriverPort driverPort;
  cGcTree* tree = nullptr;
  Source source = SourceNone;
  bool upgradeRequired = false;
  bool cameraNameWritable = false;
  std::string descriptionFile;
};
