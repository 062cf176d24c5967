// The built-in description texts.
#include "TqApi/Genicam/inc/TqGcBuiltIn.h"

namespace {

// Each GigE setting is either a StringReg read straight from the TqDriver port, or an Integer,
// Float or Enumeration whose pValue names a TqDrv* register holding the raw big-endian word, so
// the Min/Max bounds live on the listed feature and not on the register. The TqDrv* registers are
// filed under no category, so they never become attributes. Their addresses must match
// TqGcDriverRegister. MulticastEnable and MulticastIPAddress take pIsImplemented from
// TqDrvReadWrite, the 0x24 register that reads 1 while the session holds control. A write of
// TqDrvHeartbeatInterval passes to the port and keeps the cached bytes, and lists HeartbeatTimeout
// and GvcpRetries as invalidated. The Port node is named TqDriver, as GcDriverPortName is.
const char* const driverText = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TqDriver" VendorName="Tarnwick" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0">
  <Category Name="Root"><pFeature>GigE</pFeature></Category>
  <Category Name="GigE">
    <pFeature>DeviceEthAddress</pFeature><pFeature>HostEthAddress</pFeature>
    <pFeature>DeviceIPAddress</pFeature><pFeature>HostIPAddress</pFeature>
    <pFeature>GvcpRetries</pFeature><pFeature>HeartbeatInterval</pFeature>
    <pFeature>HeartbeatTimeout</pFeature><pFeature>PacketSize</pFeature>
    <pFeature>MulticastEnable</pFeature><pFeature>MulticastIPAddress</pFeature>
    <pFeature>GvspSocketBuffersCount</pFeature><pFeature>GvspTimeout</pFeature>
    <pFeature>GvspLookbackWindow</pFeature><pFeature>GvspRetries</pFeature>
    <pFeature>GvspResendPercent</pFeature>
  </Category>
  <StringReg Name="DeviceEthAddress"><Address>0x0C</Address><Length>18</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort></StringReg>
  <StringReg Name="HostEthAddress"><Address>0x0D</Address><Length>18</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort></StringReg>
  <StringReg Name="DeviceIPAddress"><Address>0x0E</Address><Length>16</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort></StringReg>
  <StringReg Name="HostIPAddress"><Address>0x0F</Address><Length>16</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort></StringReg>
  <Integer Name="GvcpRetries"><pValue>TqDrvGvcpRetries</pValue><Min>1</Min><Max>100</Max></Integer>
  <Integer Name="HeartbeatInterval"><pValue>TqDrvHeartbeatInterval</pValue>
    <Min>250</Min><Max>3600000</Max></Integer>
  <Integer Name="HeartbeatTimeout"><pValue>TqDrvHeartbeatTimeout</pValue>
    <Min>500</Min><Max>3600000</Max></Integer>
  <Integer Name="PacketSize"><pValue>TqDrvPacketSize</pValue><Min>256</Min><Max>32768</Max></Integer>
  <Enumeration Name="MulticastEnable"><pIsImplemented>TqDrvReadWrite</pIsImplemented>
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <pValue>TqDrvMulticastEnable</pValue></Enumeration>
  <StringReg Name="MulticastIPAddress"><pIsImplemented>TqDrvReadWrite</pIsImplemented>
    <Address>0x15</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>TqDriver</pPort>
  </StringReg>
  <Enumeration Name="GvspSocketBuffersCount">
    <EnumEntry Name="256"><Value>256</Value></EnumEntry>
    <EnumEntry Name="512"><Value>512</Value></EnumEntry>
    <EnumEntry Name="1024"><Value>1024</Value></EnumEntry>
    <EnumEntry Name="2048"><Value>2048</Value></EnumEntry>
    <EnumEntry Name="4096"><Value>4096</Value></EnumEntry>
    <EnumEntry Name="8192"><Value>8192</Value></EnumEntry>
    <pValue>TqDrvGvspSocketBuffersCount</pValue></Enumeration>
  <Integer Name="GvspTimeout"><pValue>TqDrvGvspTimeout</pValue><Min>10</Min><Max>2500</Max></Integer>
  <Integer Name="GvspLookbackWindow"><pValue>TqDrvGvspLookbackWindow</pValue>
    <Min>0</Min><Max>3500</Max></Integer>
  <Integer Name="GvspRetries"><pValue>TqDrvGvspRetries</pValue><Min>1</Min><Max>10</Max></Integer>
  <Float Name="GvspResendPercent"><pValue>TqDrvGvspResendPercent</pValue>
    <Min>1.0</Min><Max>100.0</Max></Float>

  <IntReg Name="TqDrvGvcpRetries"><Address>0x10</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvHeartbeatInterval"><Address>0x11</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Cachable>WriteThrough</Cachable>
    <pInvalidator>HeartbeatTimeout</pInvalidator><pInvalidator>GvcpRetries</pInvalidator>
    <Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvHeartbeatTimeout"><Address>0x12</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvPacketSize"><Address>0x13</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvMulticastEnable"><Address>0x14</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvGvspSocketBuffersCount"><Address>0x16</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvGvspTimeout"><Address>0x17</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvGvspLookbackWindow"><Address>0x18</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqDrvGvspRetries"><Address>0x19</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <FloatReg Name="TqDrvGvspResendPercent"><Address>0x1A</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <IntReg Name="TqDrvReadWrite"><Address>0x24</Address><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="TqDriver"/>
</RegisterDescription>
)";

// The listed features hang under Info. Both Device and TqDriver are declared as ports, so a
// binding must supply both: ModelName (0x20) and TqDrvUpgradeRequired (0x25) reach the driver
// port, and the rest reach the camera's registers. GevTimestampTickFrequency joins two read-only
// 32-bit big-endian registers with HI * 4294967296 + LO. For example, HI=0 and LO=125000000 give
// 125000000, and HI=1 and LO=0 give 4294967296. The @NAMEACCESS@ and @UPGRADEVISIBILITY@ markers
// are not valid values; the text is complete only after TqGcBuiltInDescription has filled them.
const char* const builtInText = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TqBuiltIn" VendorName="Tarnwick" StandardNameSpace="GEV"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0">
  <Category Name="Root"><pFeature>Info</pFeature></Category>
  <Category Name="Info">
    <pFeature>ModelName</pFeature><pFeature>CameraName</pFeature>
    <pFeature>DeviceVendorName</pFeature><pFeature>DeviceVersion</pFeature>
    <pFeature>DeviceSerialNumber</pFeature><pFeature>GevTimestampTickFrequency</pFeature>
    <pFeature>TqAPIUpgradeRequired</pFeature>
  </Category>
  <StringReg Name="ModelName"><Address>0x20</Address><Length>32</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort></StringReg>
  <StringReg Name="CameraName"><Address>0xE8</Address><Length>16</Length>
    <AccessMode>@NAMEACCESS@</AccessMode><pPort>Device</pPort></StringReg>
  <StringReg Name="DeviceVendorName"><Address>0x48</Address><Length>32</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <StringReg Name="DeviceVersion"><Address>0x88</Address><Length>32</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <StringReg Name="DeviceSerialNumber"><Address>0xD8</Address><Length>16</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <IntConverter Name="GevTimestampTickFrequency">
    <pVariable Name="HI">TqTickFrequencyHigh</pVariable>
    <pVariable Name="LO">TqTickFrequencyLow</pVariable>
    <FormulaTo>FROM</FormulaTo><FormulaFrom>HI * 4294967296 + LO</FormulaFrom>
    <pValue>TqTickFrequencyLow</pValue></IntConverter>
  <IntReg Name="TqTickFrequencyHigh"><Address>0x93C</Address><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="TqTickFrequencyLow"><Address>0x940</Address><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="TqAPIUpgradeRequired"><Visibility>@UPGRADEVISIBILITY@</Visibility>
    <EnumEntry Name="Yes"><Value>1</Value></EnumEntry>
    <EnumEntry Name="No"><Value>0</Value></EnumEntry>
    <pValue>TqDrvUpgradeRequired</pValue></Enumeration>
  <IntReg Name="TqDrvUpgradeRequired"><Address>0x25</Address><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>TqDriver</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device"/>
  <Port Name="TqDriver"/>
</RegisterDescription>
)";

// Replaces only the first occurrence and does nothing when `what` is absent. Each marker appears
// once in builtInText, so a second copy of a marker would stay in the text unreplaced.
void Replace(std::string& text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

// Hands out a new copy of the fixed text on each call.
std::string TqGcDriverDescription() {
  return driverText;
}

// For example, (false, false) gives CameraName AccessMode RO and TqAPIUpgradeRequired Visibility
// Invisible. With (true, true) the results are RW and Beginner. The two markers do not overlap, so
// the order of the replacements does not matter.
std::string TqGcBuiltInDescription(bool cameraNameWritable, bool upgradeRequired) {
  std::string text = builtInText;
  Replace(text, "@NAMEACCESS@", cameraNameWritable ? "RW" : "RO");
  Replace(text, "@UPGRADEVISIBILITY@", upgradeRequired ? "Beginner" : "Invisible");
  return text;
}
