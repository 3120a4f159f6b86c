#pragma once
// MD5 checksums (RFC 1321) of files, computed by the library's own MD5 code.
#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

// Makes md5 exactly 16 bytes long, then stores the file's digest in it. Failures are logged
// and return false.
bool CreateMd5FileChecksum(const std::string& file_name, std::vector<uint8_t>& md5);

// The file's MD5 digest as 32 upper-case hexadecimal digits; empty when it cannot be computed.
std::string Md5FileHexText(const std::string& file_name);

}  // namespace mdf
