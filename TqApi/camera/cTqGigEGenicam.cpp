// cTqGigEGenicam: the attribute tree is built at opening (the driver's
// settings first, so their names cannot be taken over by a description) and
// dropped at closing; the attribute operations answer from it under the
// object lock the caller holds.
#include "TqApi/camera/cTqGigEGenicam.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "TqApi/Genicam/inc/TqGcBuiltIn.h"
#include "TqApi/Genicam/inc/TqGcDescriptionFile.h"
#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"

namespace {

// The first firmware whose own description the library reads, and the
// newest description layout it understands.
constexpr uint32_t ownDescriptionMinor = 37;
// With any non-zero major, a firmware minor at or above this marks the camera name writable;
// Decide passes this to the built-in description.
constexpr uint32_t writableNameMinor = 30;
// Layouts up to 1.28 are read. A layout of 1.29 or 2.0 sets upgradeRequired.
constexpr uint32_t newestLayoutMajor = 1;
constexpr uint32_t newestLayoutMinor = 28;

// Only the trace line names the built-in description by this.
const char* const builtInName = "TqBuiltIn";

// The returned pointer is copied into the std::string before the buffer leaves scope, whichever of
// the two texts it points to.
std::string ErrorText(int error) {
  char buffer[128] = {};
  // The GNU form: the text may or may not be put in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

// *size is set before the buffer check, so a caller with a null or short buffer still learns the
// size needed. Example: "Mono8" needs 6; a bufferSize of 5 gives StatusArgument with *size of 6.
StatusCode CopyText(const std::string& text, char* buffer, uint32_t bufferSize, uint32_t* size) {
  const size_t need = text.size() + 1;
  if (size != nullptr) *size = static_cast<uint32_t>(need);
  if (buffer == nullptr || bufferSize < need) return StatusArgument;
  std::memcpy(buffer, text.c_str(), need);
  return StatusOk;
}

}  // namespace

// The device port is bound to this object and the driver port to the session; a null session gives
// a unique id of 0.
cTqGigEGenicam::cTqGigEGenicam(cTqGigESession* session)
    : pTqCamera(session, session != nullptr ? session->GetUniqueId() : 0),
      devicePort(*this),
      driverPort(session) {
  TQ_TRACE("cTqGigEGenicam::cTqGigEGenicam");
}

// Deletes the tree as well, so an object destroyed without Closing does not leak it.
cTqGigEGenicam::~cTqGigEGenicam() {
  TQ_TRACE("cTqGigEGenicam::~cTqGigEGenicam");
  delete tree;
}

// ------------------------------------------------------------ the tree

StatusCode cTqGigEGenicam::Opening(StatusCode status, uint32_t access) {
  // A failure status from an earlier opening step is passed back unchanged, and no tree is then
  // built.
  TQ_TRACE("cTqGigEGenicam::Opening");
  CheckLocked();
  if (status != StatusOk) return status;
  // The last open's tree is dropped first, so a reopen never answers from it. With
  // AccessNoAttributes the camera opens with no tree, and most attribute operations then give
  // StatusState.
  delete tree;
  tree = nullptr;
  source = SourceNone;
  if ((access & AccessNoAttributes) != 0) return StatusOk;
  Decide();
  return Build();
}

StatusCode cTqGigEGenicam::Closing() {
  TQ_TRACE("cTqGigEGenicam::Closing");
  CheckLocked();
  delete tree;
  tree = nullptr;
  return StatusOk;
}

void cTqGigEGenicam::Decide() {
  TQ_TRACE("cTqGigEGenicam::Decide");
  // Built-in is the default, so any failed or short register read below falls back to it.
  source = SourceBuiltIn;
  upgradeRequired = false;
  cameraNameWritable = false;
  const uint32_t versions[3] = {regFirmwareVersion, regFirmwareVersion + 4, regFirmwareVersion + 8};
  uint32_t v[3] = {};
  uint32_t n = 0;
  if (RegistersRead(3, versions, v, n) != StatusOk || n < 3) return;
  const uint32_t major = v[0], minor = v[1];
  // A major of 2 with minor 5 opens the camera's own description but leaves the name not writable,
  // because only the minor is compared.
  cameraNameWritable = major != 0 && minor >= writableNameMinor;
  if (major == 0 || (major == 1 && minor < ownDescriptionMinor)) return;

  const uint32_t layouts[3] = {regDescriptionVersion, regDescriptionVersion + 4,
                               regDescriptionVersion + 8};
  uint32_t w[3] = {};
  n = 0;
  // A failed or short read of the layout registers is treated like a layout that is too new.
  if (RegistersRead(3, layouts, w, n) != StatusOk || n < 3 || w[0] > newestLayoutMajor ||
      (w[0] == newestLayoutMajor && w[1] > newestLayoutMinor)) {
    // The camera's description is newer than this library reads.
    upgradeRequired = true;
    return;
  }
  source = SourceCamera;
}

// The driver's description is loaded before the camera's or the built-in one, both into the same
// tree, then Finish is called. Any failure, including a std::bad_alloc thrown by the loads or
// strings, deletes the whole tree.
StatusCode cTqGigEGenicam::Build() {
  TQ_TRACE("cTqGigEGenicam::Build");
  cGcTree* made = new (std::nothrow) cGcTree;
  if (made == nullptr) return StatusNoResources;
  // The tree is stored before loading because LoadCameraDescription loads through the member.
  tree = made;
  StatusCode r = StatusOk;
  try {
    char model[modelNameSize + 1] = {};
    // An unreadable model register gives an empty model name rather than failing the open.
    if (MemoryRead(BootstrapRegister::ModelName, model, modelNameSize) != StatusOk) model[0] = '\0';
    driverPort.Reset(model, upgradeRequired);
    cGcTree::uPortBinding ours;
    // The driver's description, like the built-in one, reaches the two ports only through their
    // names.
    ours.named = {{GcDevicePortName, &devicePort}, {GcDriverPortName, &driverPort}};
    const std::string driver = TqGcDriverDescription();
    r = tree->Load(driver.c_str(), driver.size(), ours);
    if (r == StatusOk && source == SourceCamera) {
      r = LoadCameraDescription();
    } else if (r == StatusOk) {
      const std::string builtIn = TqGcBuiltInDescription(cameraNameWritable, upgradeRequired);
      TqTrace("XML file is %s", builtInName);
      r = tree->Load(builtIn.c_str(), builtIn.size(), ours);
    }
    if (r == StatusOk) {
      r = tree->Finish();
      if (r == StatusNotSupported)
        TqReport(
            "Feature description of camera %06X refused: its attributes need more work "
            "than any camera's description",
            uniqueId);
    }
  } catch (const std::bad_alloc&) {
    r = StatusNoResources;
  }
  // No half-built tree is kept: attribute operations then see a null tree.
  if (r != StatusOk) {
    delete tree;
    tree = nullptr;
  }
  return r;
}

// Reads the description's location from the first URL register, copies that many bytes from device
// memory into a file of this open's own, loads the tree from it and only then renames it to the
// camera's file name.
StatusCode cTqGigEGenicam::LoadCameraDescription() {
  TQ_TRACE("cTqGigEGenicam::LoadCameraDescription");
  // Cleared first, so any failure leaves GetDescriptionFile() empty.
  descriptionFile.clear();
  // One byte more than the register, so the text read is always terminated.
  char url[GcUrlRegisterSize + 1] = {};
  if (MemoryRead(BootstrapRegister::FirstUrl, url, GcUrlRegisterSize) != StatusOk)
    return StatusPlatformFailure;
  uGcDescriptionUrl location;
  if (TqGcParseUrl(url, GcUrlRegisterSize, location) != StatusOk) return StatusPlatformFailure;
  // The camera names the file, but only a plain name in this directory is
  // taken from it: never a path, a hidden file or odd characters.
  std::string name;
  if (!TqGcSafeFileName(location.fileName, name)) {
    TqReport("Description file name of camera %06X refused", uniqueId);
    return StatusPlatformFailure;
  }
  // Cameras of one model give one name, and two of them may be opened at the
  // same time: each copy goes to a file of its own, is loaded from there and
  // only then takes the camera's name, so no open reads what another wrote.
  std::string own;
  std::FILE* file = CreateOwnFile(name, own);
  if (file == nullptr) return StatusPlatformFailure;
  TqTrace("XML file is %s", name.c_str());

  // Copies in pieces of descriptionPiece bytes. Example: a length of 1200 reads 536, 536, then
  // 128. The address is widened to 64 bits before adding the offset.
  std::vector<uint8_t> piece(descriptionPiece);
  StatusCode r = StatusOk;
  for (uint32_t at = 0; at < location.length && r == StatusOk;) {
    const uint32_t n = std::min(location.length - at, descriptionPiece);
    r = devicePort.Read(uint64_t{location.address} + at, piece.data(), n);
    if (r == StatusOk && std::fwrite(piece.data(), 1, n, file) != n) r = StatusPlatformFailure;
    at += n;
  }
  // The stream was opened for update: the C standard requires a flush or seek between writing and
  // reading, and the flush also reports a failed write.
  if (r == StatusOk && std::fflush(file) != 0) r = StatusPlatformFailure;
  if (r == StatusOk) {
    // The camera's description binds every port it names to the device port.
    cGcTree::uPortBinding camera;
    camera.others = &devicePort;
    r = tree->Load(file, camera);
  }
  // A close failure counts only when everything before it succeeded, so the first error is kept.
  if (std::fclose(file) != 0 && r == StatusOk) r = StatusPlatformFailure;
  // On POSIX, rename replaces an existing file of that name in one step, so another open reading
  // the old file is not cut short.
  if (r == StatusOk && std::rename(own.c_str(), name.c_str()) != 0) {
    TqReport("Description file %s of camera %06X cannot be written in the current directory: %s",
             name.c_str(), uniqueId, ErrorText(errno).c_str());
    r = StatusPlatformFailure;
  }
  if (r != StatusOk) {
    // Only this open's own copy: the named file may be another camera's.
    std::remove(own.c_str());
    // Every failure other than StatusNoResources becomes StatusPlatformFailure, as Opening's
    // callers expect.
    return r == StatusNoResources ? r : StatusPlatformFailure;
  }
  descriptionFile = name;
  source = SourceCamera;
  return StatusOk;
}

// Names like "name.PID-SERIAL". The process id separates processes, and the static counter, shared
// by every object of this class, separates opens within one process.
std::FILE* cTqGigEGenicam::CreateOwnFile(const std::string& name, std::string& own) {
  static std::atomic<uint32_t> serial{0};
  // Only a name already taken (EEXIST) is retried, up to 100 times. Any other open error stops at
  // once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    own = name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    // O_EXCL: never a file someone else made, nor one a link points to.
    const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    // fdopen does not truncate; O_EXCL already made the file new and empty.
    std::FILE* file = ::fdopen(fd, "w+");
    if (file != nullptr) return file;
    // errno is saved across close and remove so the trace line below reports the first error.
    const int error = errno;
    ::close(fd);
    std::remove(own.c_str());
    errno = error;
    break;
  }
  const int error = errno;
  TqReport("Description file %s of camera %06X cannot be written in the current directory: %s",
           name.c_str(), uniqueId, ErrorText(error).c_str());
  return nullptr;
}

// Every attribute operation goes through here. When TakeRefresh answers true, the tree's
// Invalidate is called before it is used.
cGcTree* cTqGigEGenicam::Tree() {
  if (tree != nullptr && TakeRefresh()) tree->Invalidate();
  return tree;
}

// ------------------------------------------------------------ attributes

StatusCode cTqGigEGenicam::AttrsCount(uint32_t& count) {
  TQ_TRACE("cTqGigEGenicam::AttrsCount");
  CheckLocked();
  cGcTree* t = Tree();
  // Unlike most operations, a missing tree is not an error here: the count is 0.
  count = t != nullptr ? t->Count() : 0;
  return StatusOk;
}

StatusCode cTqGigEGenicam::AttrsList(const char* const*& list, uint32_t& count) {
  TQ_TRACE("cTqGigEGenicam::AttrsList");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  list = t->List();
  count = t->Count();
  return StatusOk;
}

StatusCode cTqGigEGenicam::AttrExists(const char* name) {
  TQ_TRACE("cTqGigEGenicam::AttrExists");
  CheckLocked();
  cGcTree* t = Tree();
  // A missing tree and an unknown name both give StatusNoDevice.
  return t != nullptr && t->Exists(name) ? StatusOk : StatusNoDevice;
}

StatusCode cTqGigEGenicam::AttrGetType(const char* name, uint32_t& type) {
  TQ_TRACE("cTqGigEGenicam::AttrGetType");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetType(name, type);
}

StatusCode cTqGigEGenicam::AttrGetType(uint32_t index, const char*& name, uint32_t& type) {
  TQ_TRACE("cTqGigEGenicam::AttrGetType");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  const char* n = t->NameAt(index);
  // NameAt answers null for an index with no attribute, which gives StatusNoDevice.
  if (n == nullptr) return StatusNoDevice;
  name = n;
  return t->GetType(n, type);
}

StatusCode cTqGigEGenicam::AttrGetPath(const char* name, const char*& path) {
  TQ_TRACE("cTqGigEGenicam::AttrGetPath");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetPath(name, path);
}

StatusCode cTqGigEGenicam::AttrGetFlags(const char* name, uint32_t& flags) {
  TQ_TRACE("cTqGigEGenicam::AttrGetFlags");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetFlags(name, flags);
}

StatusCode cTqGigEGenicam::AttrGetInfo(const char* name, tTqAttrInfo& info) {
  TQ_TRACE("cTqGigEGenicam::AttrGetInfo");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetInfo(name, info);
}

StatusCode cTqGigEGenicam::AttrGetSize(const char* name, uint32_t& size) {
  TQ_TRACE("cTqGigEGenicam::AttrGetSize");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetSize(name, size);
}

StatusCode cTqGigEGenicam::AttrGetImpact(const char* name, const char*& impact) {
  TQ_TRACE("cTqGigEGenicam::AttrGetImpact");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetImpact(name, impact);
}

StatusCode cTqGigEGenicam::AttrGetRange(const char* name, char* buffer, uint32_t bufferSize,
                                        uint32_t* size) {
  TQ_TRACE("cTqGigEGenicam::AttrGetRange");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  // The text is built whole first, so a std::bad_alloc becomes StatusNoResources instead of
  // leaving this method.
  try {
    std::string entries;
    const StatusCode r = t->RangeEnum(name, entries);
    return r != StatusOk ? r : CopyText(entries, buffer, bufferSize, size);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
}

// Bounds that do not fit 32 bits are clamped, not refused. Example: -5 and 5000000000 give 0 and
// 4294967295.
StatusCode cTqGigEGenicam::AttrGetRange(const char* name, uint32_t& min, uint32_t& max) {
  TQ_TRACE("cTqGigEGenicam::AttrGetRange");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  int64_t lo = 0, hi = 0;
  const StatusCode r = t->RangeInt(name, lo, hi);
  if (r != StatusOk) return r;
  constexpr int64_t top = std::numeric_limits<uint32_t>::max();
  min = static_cast<uint32_t>(std::clamp<int64_t>(lo, 0, top));
  max = static_cast<uint32_t>(std::clamp<int64_t>(hi, 0, top));
  return StatusOk;
}

StatusCode cTqGigEGenicam::AttrGetRange(const char* name, float& min, float& max) {
  TQ_TRACE("cTqGigEGenicam::AttrGetRange");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  double lo = 0, hi = 0;
  const StatusCode r = t->RangeFloat(name, lo, hi);
  if (r != StatusOk) return r;
  // Clamped first because converting a double outside float's range is undefined; 1e40 gives
  // FLT_MAX.
  min = static_cast<float>(std::clamp<double>(lo, -FLT_MAX, FLT_MAX));
  max = static_cast<float>(std::clamp<double>(hi, -FLT_MAX, FLT_MAX));
  return StatusOk;
}

StatusCode cTqGigEGenicam::AttrGetRange(const char* name, int64_t& min, int64_t& max) {
  TQ_TRACE("cTqGigEGenicam::AttrGetRange");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->RangeInt(name, min, max);
}

StatusCode cTqGigEGenicam::AttrSetValue(const char* name, uint32_t type, const char* text) {
  TQ_TRACE("cTqGigEGenicam::AttrSetValue");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  // Only enumeration and string attributes take text; any other type gives StatusArgument.
  if (type == TqAttrEnum) return t->SetEnum(name, text);
  if (type == TqAttrString) return t->SetString(name, text);
  return StatusArgument;
}

StatusCode cTqGigEGenicam::AttrSetValue(const char* name, uint32_t value) {
  TQ_TRACE("cTqGigEGenicam::AttrSetValue");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->SetInt(name, value);
}

StatusCode cTqGigEGenicam::AttrSetValue(const char* name, float value) {
  TQ_TRACE("cTqGigEGenicam::AttrSetValue");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->SetFloat(name, value);
}

StatusCode cTqGigEGenicam::AttrSetValue(const char* name, int64_t value) {
  TQ_TRACE("cTqGigEGenicam::AttrSetValue");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->SetInt(name, value);
}

StatusCode cTqGigEGenicam::AttrSetValue(const char* name, bool value) {
  TQ_TRACE("cTqGigEGenicam::AttrSetValue");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->SetBoolean(name, value);
}

StatusCode cTqGigEGenicam::AttrGetValue(const char* name, uint32_t type, char* buffer,
                                        uint32_t bufferSize, uint32_t* size) {
  TQ_TRACE("cTqGigEGenicam::AttrGetValue");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  // The type is checked before anything is formatted, so a wrong type never touches the buffer.
  if (type != TqAttrEnum && type != TqAttrString) return StatusArgument;
  try {
    std::string text;
    const StatusCode r = type == TqAttrEnum ? t->GetEnum(name, text) : t->GetString(name, text);
    return r != StatusOk ? r : CopyText(text, buffer, bufferSize, size);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
}

StatusCode cTqGigEGenicam::AttrGetValue(const char* name, uint32_t& value) {
  TQ_TRACE("cTqGigEGenicam::AttrGetValue");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  int64_t v = 0;
  const StatusCode r = t->GetInt(name, v);
  if (r != StatusOk) return r;
  // A value outside 32 bits must be read in the 64-bit form.
  if (v < 0 || v > int64_t{std::numeric_limits<uint32_t>::max()}) return StatusArgument;
  value = static_cast<uint32_t>(v);
  return StatusOk;
}

StatusCode cTqGigEGenicam::AttrGetValue(const char* name, float& value) {
  TQ_TRACE("cTqGigEGenicam::AttrGetValue");
  CheckLocked();
  cGcTree* t = Tree();
  if (t == nullptr) return StatusState;
  double v = 0;
  const StatusCode r = t->GetFloat(name, v);
  // value is written only on success.
  if (r == StatusOk) value = static_cast<float>(v);
  return r;
}

StatusCode cTqGigEGenicam::AttrGetValue(const char* name, int64_t& value) {
  TQ_TRACE("cTqGigEGenicam::AttrGetValue");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetInt(name, value);
}

StatusCode cTqGigEGenicam::AttrGetValue(const char* name, bool& value) {
  TQ_TRACE("cTqGigEGenicam::AttrGetValue");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->GetBoolean(name, value);
}

StatusCode cTqGigEGenicam::AttrInvoke(const char* name) {
  TQ_TRACE("cTqGigEGenicam::AttrInvoke");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->Invoke(name);
}

StatusCode cTqGigEGenicam::AttrIsFaulty(const char* name) {
  TQ_TRACE("cTqGigEGenicam::AttrIsFaulty");
  CheckLocked();
  cGcTree* t = Tree();
  return t == nullptr ? StatusState : t->IsFaulty(name);
}
