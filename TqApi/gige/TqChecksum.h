// The Internet checksum of RFC 1071 over a byte range. The library uses it
// only to notice that something changed (an adapter's address and mask, a
// device's discovery data), never to validate a packet.
#pragma once

#include <cstddef>
#include <cstdint>

// The one's complement of the one's-complement sum of the 16-bit words of the
// range, the words read as the bytes lie in memory; an odd last byte is padded
// with a zero byte. The result is in the same memory order as the words.
uint16_t TqInternetChecksum(const void* data, size_t size);
