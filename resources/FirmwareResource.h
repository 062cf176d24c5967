// The firmware catalogue blob linked into the programs: the bytes the
// catalogue reader builds the global catalogue from at start-up.
#pragma once

const unsigned char* FirmwareResourceData();
unsigned long FirmwareResourceSize();
